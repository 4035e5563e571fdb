// A program that updates itself, for the updater's tests: started as
//   zobrin-test-updatable LOG [ARGS...]
// it appends "old started" to LOG, checks the loopback service for an update and installs
// it over its own file, which restarts it with the same arguments. A failure is appended
// to LOG as "update failed: TEXT" and ends it with exit code 3. Before the installation it
// appends "inheritable descriptors: N", the number of its descriptors above 2 that lack
// close-on-exec (the log's own among them), which a restart must not hand on.
#include <dirent.h>
#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "update/updater.h"

namespace {

int inheritable_descriptors() {
  int count = 0;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return -1;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != ::dirfd(d) && !(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) ++count;
  }
  ::closedir(d);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::ofstream log(argv[1], std::ios::app);
  log << "old started" << std::endl;
  using namespace zc;
  auto settings = update::builtin_updater_settings();
  auto found = rt::block_on(update::check_for_update(settings));
  if (!found || !*found) {
    log << "update failed: " << (found ? std::string("no update") : found.error()) << std::endl;
    std::_Exit(3);  // the run time's threads are still up: no exit handlers
  }
  log << "inheritable descriptors: " << inheritable_descriptors() << std::endl;
  auto failed = rt::block_on(update::download_and_install(settings, **found, {}));
  log << "update failed: " << failed.error() << std::endl;
  std::_Exit(3);
}
