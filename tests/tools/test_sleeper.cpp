// A stand-in process for tests: it ignores its arguments and lives until its standard input
// reaches end of file (its parent closed the pipe or ended) or it is killed. Tests start it
// under the names and with the command lines they need.
#include <unistd.h>

#include <cerrno>

int main() {
  char c;
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, &c, 1);
    if (r > 0 || (r < 0 && errno == EINTR)) continue;
    return 0;
  }
}
