#include "support/recording_opener.h"

#include <sys/stat.h>

#include "platform/url_opener.h"

namespace zc::test {

namespace {

// Single quotes for a path inside the script (the temporary folder's name has none).
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

RecordingOpener::RecordingOpener(int exit_status) {
  script_ = dir_.path() / "opener";
  record_ = dir_.path() / "calls";
  std::filesystem::create_directories(record_);
  // Each call goes to a file of its own, named by its number: every argument followed by NUL.
  write_text(script_,
             "#!/bin/sh\n"
             "f=" + quoted(record_) + "/$(ls " + quoted(record_) + " | wc -l)\n"
             ": > \"$f\"\n"
             "for a in \"$@\"; do printf '%s\\0' \"$a\" >> \"$f\"; done\n"
             "exit " + std::to_string(exit_status) + "\n");
  ::chmod(script_.c_str(), 0700);
  platform::set_url_opener_program_for_tests(script_.string());
}

RecordingOpener::~RecordingOpener() { platform::set_url_opener_program_for_tests(""); }

std::vector<std::vector<std::string>> RecordingOpener::calls() const {
  std::vector<std::vector<std::string>> out;
  for (std::size_t n = 0;; ++n) {
    auto text = read_text(record_ / std::to_string(n));
    if (!text) break;
    std::vector<std::string> args;
    std::size_t i = 0;
    while (i < text->size()) {
      std::size_t nul = text->find('\0', i);
      if (nul == std::string::npos) nul = text->size();
      args.push_back(text->substr(i, nul - i));
      i = nul + 1;
    }
    out.push_back(std::move(args));
  }
  return out;
}

}  // namespace zc::test
