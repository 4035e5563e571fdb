#pragma once
// A fresh temporary folder, removed at the end, and scoped environment variables.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zc::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with none, unsets) a variable for the scope and restores the old value after.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// A temporary data folder: APPDATA points at a fresh folder for the scope.
class TempAppData {
 public:
  TempAppData() : env_("APPDATA", dir_.path().string()) {}
  std::filesystem::path folder() const { return dir_.path() / "zobrin-connector"; }
  const std::filesystem::path& base() const { return dir_.path(); }

 private:
  TempDir dir_;
  ScopedEnv env_;
};

// The text of a file, or none.
std::optional<std::string> read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& text);

// The folder of the captured fixtures: ZOBRIN_FIXTURES_DIR from the environment when set,
// otherwise ../shared/fixtures beside the source tree.
std::filesystem::path fixtures_dir();

// A fixture file (path relative to `fixtures_dir()`). A missing one throws an error that
// names the folder looked in and the variable that points elsewhere.
std::string fixture(const std::string& relative);

// The messages of "connector.log" in `folder` (each line without its "[time] " stamp), in
// order; none when there is no log.
std::vector<std::string> log_messages(const std::filesystem::path& folder);

}  // namespace zc::test
