// The program. Until the window shell is built it only marks its start in the log.
#include "store/log.h"

int main() {
  zc::store::log_line("app started");
  return 0;
}
