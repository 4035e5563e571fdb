#pragma once
// Close-on-exec for descriptors that a library opens without it and offers no way to open
// with it: set right after the call that opens them, so that a child the program starts
// later (the web view's next web process, the URL opener) does not inherit them.
#include <vector>

namespace zc::net {

// The numbers of this process's open descriptors, in ascending order.
std::vector<int> open_descriptors();

// Sets close-on-exec on every descriptor open now that `before` does not list.
void set_close_on_exec_since(const std::vector<int>& before);

}  // namespace zc::net
