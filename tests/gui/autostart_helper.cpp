// The start-up entry tests' stand-in program. "enable" / "disable": switches the entry for
// this program (its own path, "--quiet") and prints "ok" or the failure. Started any other
// way (as the desktop starts it from the entry), it writes its own path and then each
// argument, one a line, to the file named by ZOBRIN_TEST_LAUNCH_OUT.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/autostart.h"

int main(int argc, char** argv) {
  const zc::platform::AutostartEntry entry{"app.zobrin.Connector", "Zobrin Connector", {"--quiet"}};
  std::string verb = argc > 1 ? argv[1] : "";
  if (verb == "enable" || verb == "disable") {
    auto done = verb == "enable" ? zc::platform::enable_autostart(entry) : zc::platform::disable_autostart(entry.identifier);
    std::printf("%s\n", done.ok() ? "ok" : done.error().c_str());
    return done.ok() ? 0 : 1;
  }
  const char* out = std::getenv("ZOBRIN_TEST_LAUNCH_OUT");
  if (!out) return 2;
  std::ofstream file(out);
  file << std::filesystem::read_symlink("/proc/self/exe").string() << "\n";
  for (int i = 1; i < argc; ++i) file << argv[i] << "\n";
  return 0;
}
