#include "platform/autostart.h"

#include "store/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace zc::platform {
namespace fs = std::filesystem;
namespace {

// The user's configuration folder; without XDG_CONFIG_HOME and HOME, the account's home
// folder from the password database.
fs::path config_home() {
  if (auto folder = store::user_config_folder()) return *folder;
  const passwd* pw = getpwuid(getuid());
  return fs::path(pw && pw->pw_dir ? pw->pw_dir : "/") / ".config";
}

std::string errno_text(int e) { return std::strerror(e); }

// The running program's absolute path. A program file replaced while it runs reads as
// "PATH (deleted)"; the entry names PATH, where the new program now is.
Result<std::string> own_program_path() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"the program's own path is unknown: " + ec.message()};
  std::string text = exe.string();
  const std::string deleted = " (deleted)";
  if (text.size() > deleted.size() && text.ends_with(deleted) && !fs::exists(exe, ec)) {
    text.resize(text.size() - deleted.size());
  }
  return text;
}

// Writes `text` to `path` atomically: a crash leaves the old entry or the new, never half.
Status write_atomically(const fs::path& path, const std::string& text) {
  auto written = store::write_file_atomic(path, text, 0644);
  if (!written) return Error{"could not write the start-up entry " + path.string() + ": " + written.error()};
  return ok_status();
}

}  // namespace

fs::path autostart_entry_path(const std::string& identifier) {
  return config_home() / "autostart" / (identifier + ".desktop");
}

std::string desktop_exec_arg(const std::string& arg) {
  // Quoting rule: inside double quotes, '"', '`', '$' and '\' take a backslash. Then the
  // string escapes of the file format apply on top ('\' becomes "\\", so a literal
  // backslash ends up as four), and '%' is doubled: a lone one starts a field code.
  std::string quoted;
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  std::string out = "\"";
  for (char c : quoted) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string autostart_entry_text(const AutostartEntry& entry, const std::string& exe) {
  std::string exec = desktop_exec_arg(exe);
  for (const auto& arg : entry.args) exec += " " + desktop_exec_arg(arg);
  std::string name;
  for (char c : entry.name) name += (c == '\n' || c == '\r') ? ' ' : c;
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + name + "\n"
         "Exec=" + exec + "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Status enable_autostart(const AutostartEntry& entry) {
  auto exe = own_program_path();
  if (!exe.ok()) return Error{exe.error()};
  fs::path path = autostart_entry_path(entry.identifier);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return Error{"could not make the folder " + path.parent_path().string() + ": " + ec.message()};
  return write_atomically(path, autostart_entry_text(entry, *exe));
}

Status disable_autostart(const std::string& identifier) {
  fs::path path = autostart_entry_path(identifier);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR)
    return Error{"could not remove the start-up entry " + path.string() + ": " + errno_text(errno)};
  return ok_status();
}

Result<bool> autostart_enabled(const std::string& identifier) {
  fs::path path = autostart_entry_path(identifier);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode) != 0;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return Error{"could not read the start-up entry " + path.string() + ": " + errno_text(errno)};
}

}  // namespace zc::platform
