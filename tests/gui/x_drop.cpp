/*
 * Plays the source side of an XDND drag for the tests: a 1×1 window off screen owns XdndSelection,
 * sends Enter and Position to the target, waits for its Status, then sends Drop and waits for
 * Finished, or sends Leave. While it waits, it answers the target's selection requests by writing
 * the URI into the requested property and notifying the requestor, which sets data_sent. The event
 * `e` is shared, so the Status that wait_for returns on is still in it for the accept check.
 */
#include "x_drop.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>

#include <chrono>

namespace zc::test {

using namespace std::chrono_literals;

DropResult drop_uri(Display* d, unsigned long target, int x, int y, const std::string& uri) {
  DropResult result;
  Window root = DefaultRootWindow(d);
  Window source = XCreateSimpleWindow(d, root, -10, -10, 1, 1, 0, 0, 0);
  XSelectInput(d, source, PropertyChangeMask);
  auto atom = [d](const char* name) { return XInternAtom(d, name, False); };
  // A server time stamp for the selection and the messages.
  XChangeProperty(d, source, atom("ZOBRIN_TIME"), XA_STRING, 8, PropModeReplace, nullptr, 0);
  XEvent e;
  // Blocks until the PropertyNotify of the zero-length change arrives; its time is the server's
  // and is reused for the selection and the messages.
  XWindowEvent(d, source, PropertyChangeMask, &e);
  Time now = e.xproperty.time;
  XSetSelectionOwner(d, atom("XdndSelection"), source, now);
  auto send = [&](const char* type, long l1, long l2, long l3, long l4) {
    XEvent m{};
    m.xclient.type = ClientMessage;
    m.xclient.window = target;
    m.xclient.message_type = atom(type);
    m.xclient.format = 32;
    m.xclient.data.l[0] = static_cast<long>(source);
    m.xclient.data.l[1] = l1;
    m.xclient.data.l[2] = l2;
    m.xclient.data.l[3] = l3;
    m.xclient.data.l[4] = l4;
    XSendEvent(d, target, False, NoEventMask, &m);
    XFlush(d);
  };
  // The next event for the source window of `type` (a ClientMessage of `message` when given),
  // answering the selection requests on the way; false at the time-out.
  auto wait_for = [&](int type, const char* message, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      while (XPending(d)) {
        XNextEvent(d, &e);
        // Any target the requestor asks for gets the URI bytes, as 8-bit data.
        if (e.type == SelectionRequest && e.xselectionrequest.owner == source) {
          const XSelectionRequestEvent& req = e.xselectionrequest;
          XChangeProperty(d, req.requestor, req.property, req.target, 8, PropModeReplace,
                          reinterpret_cast<const unsigned char*>(uri.data()), static_cast<int>(uri.size()));
          XEvent notify{};
          notify.xselection.type = SelectionNotify;
          notify.xselection.requestor = req.requestor;
          notify.xselection.selection = req.selection;
          notify.xselection.target = req.target;
          notify.xselection.property = req.property;
          notify.xselection.time = req.time;
          XSendEvent(d, req.requestor, False, NoEventMask, &notify);
          XFlush(d);
          result.data_sent = true;
          continue;
        }
        if (e.type != type || e.xany.window != source) continue;
        if (message && e.xclient.message_type != atom(message)) continue;
        return true;
      }
      // Sleeps up to 20 ms on the connection so the loop does not spin until the deadline.
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      ::poll(&p, 1, 20);
    }
    return false;
  };
  Atom uri_list = atom("text/uri-list");
  // 5L << 24 puts XDND version 5 in the top byte; bit 0 stays clear because the one type fits in
  // l[2].
  send("XdndEnter", 5L << 24, static_cast<long>(uri_list), 0, 0);
  // Root coordinates packed x high, y low: (300, 200) gives 0x012C00C8.
  send("XdndPosition", 0, (static_cast<long>(x) << 16) | y, static_cast<long>(now),
       static_cast<long>(atom("XdndActionCopy")));
  result.answered = wait_for(ClientMessage, "XdndStatus", 20s);
  // Bit 0 of the Status's second field is the target's accept flag.
  result.accepted = result.answered && (e.xclient.data.l[1] & 1);
  if (result.accepted) {
    send("XdndDrop", 0, static_cast<long>(now), 0, 0);
    wait_for(ClientMessage, "XdndFinished", 20s);
  } else {
    send("XdndLeave", 0, 0, 0, 0);
  }
  XDestroyWindow(d, source);
  XFlush(d);
  return result;
}

}  // namespace zc::test
