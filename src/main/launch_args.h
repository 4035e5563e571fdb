#pragma once
// The program's command-line arguments, recorded once by `main` at start-up.
#include <string>
#include <vector>

namespace zc {

// Records argv[0..argc) (the program's own path included). Called by `main` before
// anything else runs; calling it again replaces the record.
void set_launch_args(int argc, const char* const* argv);
void set_launch_args(std::vector<std::string> args);

// Whether one of the recorded arguments is exactly "--quiet" (whole argument,
// case-sensitive). False when nothing was recorded.
bool launched_quiet();

}  // namespace zc
