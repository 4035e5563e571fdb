#include "update/install.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace zc::update {

namespace fs = std::filesystem;

namespace {
std::string sys_error() { return std::strerror(errno); }
}  // namespace

Result<fs::path> running_program() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error{"cannot find the running program: " + ec.message()};
  return p;
}

Status replace_program_file(const fs::path& target, std::string_view bytes) {
  fs::path dir = target.parent_path();
  std::string temp = (dir / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // no child started meanwhile inherits it
  if (fd < 0) return Error{"cannot write the update beside the program in " + dir.string() + ": " + sys_error()};
  auto fail = [&](const std::string& what) {
    std::string text = what + ": " + sys_error();
    ::close(fd);
    ::unlink(temp.c_str());
    return Error{text};
  };
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("cannot write the update to " + temp);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fchmod(fd, 0755) != 0) return fail("cannot make the update executable");
  if (::fsync(fd) != 0) return fail("cannot flush the update to disk");
  if (::close(fd) != 0) {
    std::string text = "cannot write the update to " + temp + ": " + sys_error();
    ::unlink(temp.c_str());
    return Error{text};
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    std::string text = "cannot put the update in place of " + target.string() + ": " + sys_error();
    ::unlink(temp.c_str());
    return Error{text};
  }
  // The rename itself reaches the disk with the folder's entry.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return ok_status();
}

Result<std::vector<std::string>> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return Error{"cannot read the program's arguments"};
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    auto nul = all.find('\0', start);
    if (nul == std::string::npos) nul = all.size();
    args.push_back(all.substr(start, nul - start));
    start = nul + 1;
  }
  if (args.empty()) return Error{"cannot read the program's arguments"};
  return args;
}

namespace {

// Marks every descriptor above the standard three close-on-exec: at once where the kernel
// can (5.11 on), else one by one from /proc/self/fd. They are marked, not closed, as other
// threads may still be using them until the exec.
void close_on_exec_above_stderr() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2 || fd == ::dirfd(d)) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(d);
}

}  // namespace

Error restart_as(const fs::path& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Nothing this process holds open (sockets, the display, the bus, libcurl's connections)
  // passes to the new program: it opens its own.
  close_on_exec_above_stderr();
  ::execv(program.c_str(), argv.data());
  return Error{"the update is installed but the program could not restart: " + sys_error()};
}

}  // namespace zc::update
