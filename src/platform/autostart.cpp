#include "platform/autostart.h"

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

fs::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = getpwuid(getuid())) home = pw->pw_dir;
  }
  return fs::path(home ? home : "/") / ".config";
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

// Writes `text` to `path` through a temporary file in the same folder, flushed to disk
// before it replaces the old file, so a crash leaves the old entry or the new, never half.
Status write_atomically(const fs::path& path, const std::string& text) {
  std::string temp = path.string() + ".XXXXXX";
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return Error{"could not write the start-up entry " + path.string() + ": " + errno_text(errno)};
  auto fail = [&](int e) -> Status {
    ::close(fd);
    ::unlink(temp.c_str());
    return Error{"could not write the start-up entry " + path.string() + ": " + errno_text(e)};
  };
  if (::fchmod(fd, 0644) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Error{"could not write the start-up entry " + path.string() + ": " + errno_text(e)};
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(temp.c_str());
    return Error{"could not write the start-up entry " + path.string() + ": " + errno_text(e)};
  }
  // The rename itself reaches the disk with the folder.
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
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
