#include "platform/window_lookup.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zc::platform {

namespace {

// X errors (a window that vanished between two requests, say) are reported through a
// process-wide handler whose default ends the program. While a look-up runs, errors are
// ignored; every call checks its own result instead. The look-ups take one lock so that
// the handler swap never races.
std::mutex& lookup_mutex() {
  static std::mutex m;
  return m;
}

int ignore_x_error(Display*, XErrorEvent*) { return 0; }

class IgnoreXErrors {
 public:
  IgnoreXErrors() : old_(XSetErrorHandler(ignore_x_error)) {}
  ~IgnoreXErrors() { XSetErrorHandler(old_); }
  IgnoreXErrors(const IgnoreXErrors&) = delete;
  IgnoreXErrors& operator=(const IgnoreXErrors&) = delete;

 private:
  XErrorHandler old_;
};

// The connection that look-ups on one thread share, with that thread; guarded by the look-up
// lock.
struct SharedDisplay {
  Display* display = nullptr;
  std::thread::id thread;
};
SharedDisplay& shared_display() {
  static SharedDisplay s;
  return s;
}

class DisplayConnection {
 public:
  DisplayConnection() : d_(XOpenDisplay(nullptr)) {}
  ~DisplayConnection() {
    if (d_) XCloseDisplay(d_);
  }
  DisplayConnection(const DisplayConnection&) = delete;
  DisplayConnection& operator=(const DisplayConnection&) = delete;
  Display* get() const { return d_; }

 private:
  Display* d_;
};

// One property's raw bytes (format 8) or 32-bit items, with its type; none when absent.
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;   // format 8
  std::vector<unsigned long> items;   // format 32 (Xlib hands them over as longs)
};

std::optional<Property> get_property(Display* d, Window w, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, name, 0, 65536, False, AnyPropertyType, &type, &format, &count, &after, &data) != Success)
    return std::nullopt;
  if (type == None) {
    if (data) XFree(data);
    return std::nullopt;
  }
  Property p;
  p.type = type;
  p.format = format;
  if (data) {
    if (format == 8) p.bytes.assign(data, data + count);
    else if (format == 32) {
      auto* longs = reinterpret_cast<unsigned long*>(data);
      p.items.assign(longs, longs + count);
    }
    XFree(data);
  }
  return p;
}

std::string latin1_to_utf8(const std::vector<unsigned char>& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c < 0x80) out.push_back(static_cast<char>(c));
    else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// The window's title: _NET_WM_NAME (UTF-8) when set, otherwise WM_NAME.
std::optional<std::string> window_title(Display* d, Window w) {
  Atom net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  if (auto p = get_property(d, w, net_wm_name); p && p->type == utf8 && p->format == 8)
    return std::string(p->bytes.begin(), p->bytes.end());
  auto p = get_property(d, w, XA_WM_NAME);
  if (!p || p->format != 8) return std::nullopt;
  if (p->type == XA_STRING) return latin1_to_utf8(p->bytes);
  if (p->type == utf8) return std::string(p->bytes.begin(), p->bytes.end());
  // Compound text and the like: let Xlib convert it.
  XTextProperty tp;
  tp.value = p->bytes.data();
  tp.encoding = p->type;
  tp.format = 8;
  tp.nitems = p->bytes.size();
  char** list = nullptr;
  int n = 0;
  std::optional<std::string> out;
  if (Xutf8TextPropertyToTextList(d, &tp, &list, &n) >= Success && list) {
    std::string joined;
    for (int i = 0; i < n; ++i) joined += list[i];
    out = std::move(joined);
    XFreeStringList(list);
  }
  return out;
}

// Both parts of WM_CLASS; a part the window leaves out is empty.
struct ClassHintText {
  std::string instance, cls;
};
std::optional<ClassHintText> window_class_hint(Display* d, Window w) {
  XClassHint hint{nullptr, nullptr};
  if (!XGetClassHint(d, w, &hint)) return std::nullopt;
  ClassHintText out;
  if (hint.res_name) out.instance = hint.res_name;
  if (hint.res_class) out.cls = hint.res_class;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return out;
}

// ASCII letters only, whatever the locale: the names compared are ASCII.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  const auto same = [&](char x, char y) { return lower(x) == lower(y); };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same);
}

std::vector<Window> children_of(Display* d, Window w) {
  Window root = None, parent = None;
  Window* kids = nullptr;
  unsigned int n = 0;
  std::vector<Window> out;
  if (XQueryTree(d, w, &root, &parent, &kids, &n) && kids) {
    out.assign(kids, kids + n);  // bottom of the stacking order first
  }
  if (kids) XFree(kids);
  return out;
}

// The application's own window for a child of the root: the window itself when it carries
// WM_STATE, otherwise the first descendant that does (a reparenting window manager's frame
// holds the client inside), otherwise the window itself (no window manager).
Window client_window(Display* d, Window top, Atom wm_state) {
  if (get_property(d, top, wm_state)) return top;
  std::deque<std::pair<Window, int>> queue;
  for (Window c : children_of(d, top)) queue.emplace_back(c, 1);
  while (!queue.empty()) {
    auto [w, depth] = queue.front();
    queue.pop_front();
    if (get_property(d, w, wm_state)) return w;
    if (depth < 4)
      for (Window c : children_of(d, w)) queue.emplace_back(c, depth + 1);
  }
  return top;
}

bool is_iconic(Display* d, Window w, Atom wm_state) {
  auto p = get_property(d, w, wm_state);
  return p && p->format == 32 && !p->items.empty() && p->items[0] == IconicState;
}

}  // namespace

std::optional<WindowRect> client_rect_of(const FoundWindow& w) {
  if (!w.viewable || w.iconic) return std::nullopt;
  if (w.client.width <= 0 || w.client.height <= 0) return std::nullopt;
  return w.client;
}

ClassMatch match_class(const WindowQuery& query, const WindowClassHint& hint) {
  if (hint.cls == query.class_name) return ClassMatch::by_class;
  if (!query.wine_executable.empty() && equal_ignoring_ascii_case(hint.instance, query.wine_executable))
    return ClassMatch::by_wine_executable;
  return ClassMatch::none;
}

std::optional<WindowRect> find_window_rect(std::string_view class_name, std::optional<std::string_view> title) {
  return find_window_rect(WindowQuery{class_name, {}, title});
}

void share_display_for_lookups(Display* display) {
  std::lock_guard lock(lookup_mutex());
  shared_display() = SharedDisplay{display, std::this_thread::get_id()};
}

namespace {

std::optional<WindowRect> look_up(Display* d, const WindowQuery& query) {
  Window root = DefaultRootWindow(d);
  Atom wm_state = XInternAtom(d, "WM_STATE", False);

  auto top_level = children_of(d, root);
  for (auto it = top_level.rbegin(); it != top_level.rend(); ++it) {  // topmost first
    Window w = client_window(d, *it, wm_state);
    auto hint = window_class_hint(d, w);
    if (!hint) continue;
    const ClassMatch how = match_class(query, WindowClassHint{hint->instance, hint->cls});
    if (how == ClassMatch::none) continue;
    if (query.title) {
      auto t = window_title(d, w);
      if (!t || *t != *query.title) continue;
    }
    // A window named by its class: the first match decides, as a look-up by class and
    // title does. One named by its Wine executable may be one of that program's hidden
    // windows (same WM_CLASS): those are passed over.
    const bool by_class = how == ClassMatch::by_class;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, w, &attrs)) {
      if (by_class) return std::nullopt;
      continue;
    }
    FoundWindow found;
    found.viewable = attrs.map_state == IsViewable;
    if (!by_class && !found.viewable) continue;
    found.iconic = is_iconic(d, w, wm_state);
    int x = 0, y = 0;
    Window child = None;
    if (!XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child)) return std::nullopt;
    found.client = WindowRect{x, y, attrs.width, attrs.height};
    return client_rect_of(found);
  }
  return std::nullopt;
}

}  // namespace

std::optional<WindowRect> find_window_rect(const WindowQuery& query) {
  std::lock_guard lock(lookup_mutex());
  IgnoreXErrors ignore;  // outlives the connection: errors may arrive up to its close
  const SharedDisplay& shared = shared_display();
  if (shared.display && shared.thread == std::this_thread::get_id()) {
    auto found = look_up(shared.display, query);
    // Every error these requests caused has arrived, while errors are still ignored: the
    // connection's owner never sees one of them.
    XSync(shared.display, False);
    return found;
  }
  DisplayConnection conn;
  if (!conn.get()) return std::nullopt;
  return look_up(conn.get(), query);
}

}  // namespace zc::platform
