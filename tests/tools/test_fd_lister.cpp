// A stand-in URL opener for tests: it writes the descriptors it was started with into the
// file that $ZOBRIN_FD_LIST names, one line each ("N -> what it refers to"), and exits 0.
// The directory handle it reads /proc/self/fd with and the list file are its own and not
// listed.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

int main() {
  const char* out = std::getenv("ZOBRIN_FD_LIST");
  if (!out || !*out) return 2;
  std::string list;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return 3;
  const int own = ::dirfd(dir);
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    if (std::atoi(e->d_name) == own) continue;
    char target[PATH_MAX];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    list += std::string(e->d_name) + " -> " + (n >= 0 ? std::string(target, static_cast<std::size_t>(n)) : "?") + "\n";
  }
  ::closedir(dir);
  int fd = ::open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 4;
  bool written = ::write(fd, list.data(), list.size()) == static_cast<ssize_t>(list.size());
  ::close(fd);
  return written ? 0 : 5;
}
