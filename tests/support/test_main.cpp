// The main of every test program. Before any test runs, the three variables that decide the
// data folder (APPDATA, XDG_CONFIG_HOME, HOME) point into a fresh temporary folder of this
// run, so a test that forgets to set a data folder of its own writes there, never into the
// user's, and child processes the tests start inherit the same folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/temp_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  zc::test::TempDir root;
  const auto set = [&](const char* name, const char* sub) {
    auto dir = root.path() / sub;
    std::filesystem::create_directories(dir);
    ::setenv(name, dir.c_str(), 1);
  };
  set("APPDATA", "appdata");
  set("XDG_CONFIG_HOME", "config");
  set("HOME", "home");
  return RUN_ALL_TESTS();
}
