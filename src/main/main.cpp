// The program. Until the window shell is built it only marks its start in the log.
#include "main/launch_args.h"
#include "store/log.h"

int main(int argc, char** argv) {
  zc::set_launch_args(argc, argv);
  zc::store::log_line("app started");
  return 0;
}
