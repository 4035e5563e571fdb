#pragma once
// The X tray of the tray tests: `trayer` started on a display, and the XEmbed icon found
// where the tray embedded it.
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace zc::test {

struct Docked {
  Window window = 0;
  int x = 0, y = 0, width = 0, height = 0;  // root coordinates
};

inline bool has_property(Display* d, Window w, Atom property) {
  int count = 0;
  Atom* props = XListProperties(d, w, &count);
  bool found = false;
  for (int i = 0; i < count; ++i) found = found || props[i] == property;
  if (props) XFree(props);
  return found;
}

// A viewable window that speaks XEmbed (_XEMBED_INFO) inside another client's window:
// the icon as the tray embedded it.
inline std::optional<Docked> find_docked(Display* d, Window w, Window root, Atom xembed_info, int depth = 0) {
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, w, &r, &parent, &children, &n)) return std::nullopt;
  std::optional<Docked> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    Window c = children[i];
    XWindowAttributes a;
    if (!XGetWindowAttributes(d, c, &a)) continue;
    if (depth > 0 && a.map_state == IsViewable && has_property(d, c, xembed_info) && a.width > 1 && a.height > 1) {
      Window child = 0;
      Docked docked{c, 0, 0, a.width, a.height};
      XTranslateCoordinates(d, c, root, 0, 0, &docked.x, &docked.y, &child);
      found = docked;
    } else {
      found = find_docked(d, c, root, xembed_info, depth + 1);
    }
  }
  if (children) XFree(children);
  return found;
}

// The docked icon once there is one (within 10 s), or none.
inline std::optional<Docked> wait_docked(Display* d) {
  using namespace std::chrono_literals;
  Atom xembed_info = XInternAtom(d, "_XEMBED_INFO", False);
  Window root = DefaultRootWindow(d);
  for (int i = 0; i < 200; ++i) {
    if (auto docked = find_docked(d, root, root, xembed_info)) return docked;
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// The viewable pop-ups at the top level: override-redirect windows that draw (a menu; not
// GTK's input-only window that holds a menu's grab).
inline int viewable_popups(Display* d) {
  Window r = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &r, &parent, &children, &n)) return 0;
  int count = 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
        a.c_class == InputOutput)
      ++count;
  }
  if (children) XFree(children);
  return count;
}

// Whether more than `before` pop-ups became viewable within 10 s: a menu has opened. GTK
// takes the keyboard before it maps a menu, so keys sent from then on reach the menu.
inline bool wait_popup(Display* d, int before) {
  using namespace std::chrono_literals;
  for (int i = 0; i < 200; ++i) {
    if (viewable_popups(d) > before) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// trayer's system tray at the top left, once it owns the tray selection; none when it does
// not start or never takes the selection.
inline std::unique_ptr<OutputChild> start_trayer(Display* d, const std::map<std::string, std::string>& env) {
  using namespace std::chrono_literals;
  auto trayer = std::make_unique<OutputChild>(
      "trayer", std::vector<std::string>{"--edge", "top", "--align", "left", "--widthtype", "request", "--height",
                                         "32", "--SetDockType", "false", "--SetPartialStrut", "false"},
      env);
  if (!trayer->started()) return nullptr;
  Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
  for (int i = 0; i < 200 && XGetSelectionOwner(d, selection) == None; ++i) std::this_thread::sleep_for(50ms);
  if (XGetSelectionOwner(d, selection) == None) return nullptr;
  return trayer;
}

}  // namespace zc::test
