#pragma once
// A stand-in for the desktop's URL opener: a small script that records every call's
// arguments (one file line per call) and exits with a chosen status. Installed as the URL
// opener for the scope, so tests never open a real browser.
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_env.h"

namespace zc::test {

class RecordingOpener {
 public:
  explicit RecordingOpener(int exit_status = 0);
  ~RecordingOpener();
  RecordingOpener(const RecordingOpener&) = delete;
  RecordingOpener& operator=(const RecordingOpener&) = delete;

  // Every call so far, each as its list of arguments (the program's own name not included).
  std::vector<std::vector<std::string>> calls() const;
  const std::filesystem::path& script() const { return script_; }

 private:
  TempDir dir_;
  std::filesystem::path script_;
  std::filesystem::path record_;
};

}  // namespace zc::test
