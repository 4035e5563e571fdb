#include "store/data_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace zc::store {

namespace fs = std::filesystem;

namespace {

const char* env_utf8(const char* name) {
  const char* v = std::getenv(name);
  return v && is_valid_utf8(v) ? v : nullptr;
}

// Between a data file's name and the digits of its temporary copy.
constexpr const char* TEMPORARY_INFIX = ".tmp-";

fs::path base_folder() {
  if (const char* appdata = env_utf8("APPDATA")) return fs::path(appdata);
  return user_config_folder().value_or(fs::path("."));
}

fs::path file_in_data_folder(const char* name) {
  fs::path folder = data_folder();
  std::error_code ec;
  fs::create_directories(folder, ec);  // failure ignored: the open that follows fails on its own
  return folder / name;
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

bool is_valid_utf8(std::string_view s) { return text::is_valid_utf8(s); }

std::optional<fs::path> user_config_folder() {
  // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
  if (const char* xdg = env_utf8("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
  if (const char* home = env_utf8("HOME"); home && *home) return fs::path(home) / ".config";
  return std::nullopt;
}

fs::path data_folder() {
  // An empty base gives the bare component, relative to the working directory.
  fs::path base = base_folder();
  return base.empty() ? fs::path("zobrin-connector") : base / "zobrin-connector";
}

fs::path session_json_path() { return file_in_data_folder("session.json"); }
fs::path device_json_path() { return file_in_data_folder("device.json"); }
fs::path connector_log_path() { return file_in_data_folder("connector.log"); }

Status write_file_atomic(const fs::path& path, std::string_view bytes, unsigned mode) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  fs::path tmp = path;
  tmp += TEMPORARY_INFIX + std::to_string(rng());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Error{errno_text(errno)};
  auto fail = [&](int e) -> Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return Error{errno_text(e)};
  };
  ::fchmod(fd, mode);  // the umask may have narrowed it; never widen beyond `mode`
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error{errno_text(e)};
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return Error{errno_text(e)};
  }
  // The rename itself reaches the disk with the folder.
  fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

namespace {

// Whether `name` is a temporary name that write_file_atomic gives `file`.
bool is_temporary_of(std::string_view name, std::string_view file) {
  const std::string prefix = std::string(file) + TEMPORARY_INFIX;
  if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

void remove_stale_temporaries(std::chrono::seconds min_age) {
  const fs::path folder = data_folder();
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;  // no folder, nothing left behind
  DIR* listing = ::fdopendir(dir);
  if (!listing) {
    ::close(dir);
    return;
  }
  // Names first, removal after: the listing is not changed while it is read.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view name = entry->d_name;
    if (is_temporary_of(name, "session.json") || is_temporary_of(name, "device.json")) stale.emplace_back(name);
  }
  for (const auto& name : stale) {
    struct stat st {};
    // The entry itself, never what a link names.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::time(nullptr) - st.st_mtime < min_age.count()) continue;
    ::unlinkat(dir, name.c_str(), 0);
  }
  ::closedir(listing);  // closes `dir` too
}

Result<OpenFile> open_regular_file(const fs::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return Error{errno_text(errno)};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return Error{errno_text(e)};
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error{NOT_REGULAR_TEXT};
  }
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
    ::close(fd);
    return Error{TOO_LARGE_TEXT};
  }
  return OpenFile{fd, static_cast<std::size_t>(st.st_size)};
}

Result<std::string> read_file(const fs::path& path, std::size_t max_bytes) {
  auto file = open_regular_file(path, max_bytes);
  if (!file) return std::move(file).take_error();
  const int fd = file->fd;
  std::string out;
  out.reserve(file->size);
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return Error{errno_text(e)};
    }
    if (n == 0) break;
    // A file that grows while it is read is held to the same bound.
    if (static_cast<std::size_t>(n) > max_bytes - out.size()) {
      ::close(fd);
      return Error{TOO_LARGE_TEXT};
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace zc::store
