// The program an update installs, in the updater's tests. A package is a script whose
// first line names this program ("#!/path/zobrin-test-restarted"), so the restart runs it
// with the script's path and the arguments the restart passed. It prints two report
// lines before it opens anything of its own:
//   ZOBRIN-TEST restarted PID ARGS...    the process and the arguments it was given
//   ZOBRIN-TEST descriptors 0 1 2 ...    every descriptor it was started with
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<int> fds;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = std::atoi(e->d_name);
      if (fd != own) fds.push_back(fd);
    }
    ::closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  // argv[1] is the script's path; the restart's own arguments follow it.
  std::string line = "ZOBRIN-TEST restarted " + std::to_string(::getpid());
  for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
  line += "\nZOBRIN-TEST descriptors";
  for (int fd : fds) line += " " + std::to_string(fd);
  line += "\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return 0;
}
