// A program that updates itself, for the updater's tests: started as
//   zobrin-test-updatable LOG [ARGS...]
// it appends "old started" to LOG, checks the loopback service for an update and installs
// it over its own file, which restarts it with the same arguments. A failure is appended
// to LOG as "update failed: TEXT" and ends it with exit code 3.
#include <cstdlib>
#include <fstream>
#include <string>

#include "update/updater.h"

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
  auto failed = rt::block_on(update::download_and_install(settings, **found, {}));
  log << "update failed: " << failed.error() << std::endl;
  std::_Exit(3);
}
