/*
 * Sets close-on-exec on descriptors opened since an earlier snapshot: take open_descriptors(),
 * make the opening call, then pass that snapshot to set_close_on_exec_since.
 */
#include "net/close_on_exec.h"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <cstdlib>

namespace zc::net {

std::vector<int> open_descriptors() {
  std::vector<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");  // opened close-on-exec by the C library
  if (!dir) return fds;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    int fd = std::atoi(entry->d_name);
    // Skips the listing's own descriptor, which closedir releases.
    if (fd != own) fds.push_back(fd);
  }
  ::closedir(dir);
  // Sorted so set_close_on_exec_since can binary_search the snapshot.
  std::sort(fds.begin(), fds.end());
  return fds;
}

void set_close_on_exec_since(const std::vector<int>& before) {
  for (int fd : open_descriptors()) {
    if (std::binary_search(before.begin(), before.end(), fd)) continue;
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

}  // namespace zc::net
