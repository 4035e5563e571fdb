#pragma once
// How many threads this process has right now (the entries of /proc/self/task).
#include <cstddef>

namespace zc::test {
std::size_t thread_count();
}  // namespace zc::test
