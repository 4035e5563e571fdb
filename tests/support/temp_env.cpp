/*
 * Makes and removes temporary folders, swaps environment variables for a scope, reads and writes
 * whole files, and finds fixtures and log lines; TempDir and ScopedEnv undo their effect in their
 * destructors.
 */
#include "support/temp_env.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zc::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "zobrin-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX of the template in place, so the buffer must be writable and
  // afterwards holds the created name.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions go back first, so a folder a test made read-only is still removed; errors
  // are ignored, as a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is captured before the change, so the destructor can restore it, or unset the
  // variable when there was none.
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::optional<std::string> read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}

std::filesystem::path fixtures_dir() {
  if (const char* dir = std::getenv("ZOBRIN_FIXTURES_DIR"); dir && *dir) return dir;
  return ZOBRIN_FIXTURES_DIR;
}

std::string fixture(const std::string& relative) {
  auto dir = fixtures_dir();
  auto text = read_text(dir / relative);
  if (!text) {
    throw std::runtime_error("missing fixture " + relative + " in " + dir.string() +
                             " (ZOBRIN_FIXTURES_DIR names another folder of fixtures)");
  }
  return *text;
}

std::vector<std::string> log_messages(const std::filesystem::path& folder) {
  std::vector<std::string> out;
  std::string text = read_text(folder / "connector.log").value_or("");
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    auto stamp = line.find("] ");
    // "[12:00:01] started" gives "started"; a line without "] " is kept whole, and a final newline
    // adds no empty entry.
    out.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    pos = end + 1;
  }
  return out;
}

}  // namespace zc::test
