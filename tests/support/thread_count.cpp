/*
 * Counts the entries of /proc/self/task other than "." and "..", one per thread; 0 when the folder
 * cannot be opened.
 */
#include "support/thread_count.h"

#include <dirent.h>

namespace zc::test {

std::size_t thread_count() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace zc::test
