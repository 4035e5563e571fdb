#pragma once
// A drop from another program, as a file manager or browser makes it: the XDND protocol
// spoken from a window of the test's own.
#include <string>

typedef struct _XDisplay Display;

namespace zc::test {

struct DropResult {
  bool answered = false;   // the target sent a status
  bool accepted = false;   // and took the drop
  bool data_sent = false;  // the target asked for the dropped data
};

// Drops `uri` as text/uri-list at root (x, y) on the top-level window `target`: enter and
// position, then the drop when the target accepts it, or leave when it does not.
DropResult drop_uri(Display* d, unsigned long target, int x, int y, const std::string& uri);

}  // namespace zc::test
