/*
 * Builds and inspects the GUI tests' world. Desktop starts an X server, a session bus and a
 * compositing manager in that order, stopping at the first failure with error_ set, then opens its
 * own Xlib connection. Program launches the program under test with an environment aimed at that
 * desktop and a home folder. A reader thread gathers the program's stdout and stderr and splits
 * out tagged report lines, which wait_report consumes under the same mutex and condition variable.
 * The free functions inspect windows and the screen through a Display, run shell tools with the
 * desktop's DISPLAY, and write the page script file.
 */
#include "gui_harness.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace zc::test {
namespace {

// Reads at most 1024 32-bit units; gives "" when the property is absent, the read fails, or the
// type is neither UTF8_STRING nor STRING.
std::string property_text(Display* d, Window w, const char* name) {
  Atom prop = XInternAtom(d, name, False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data) != Success ||
      !data) {
    return "";
  }
  std::string text = (type == utf8 || type == XA_STRING) ? std::string(reinterpret_cast<char*>(data), n) : "";
  XFree(data);
  return text;
}

// The program's windows come and go while the tests look at them (a window that vanished
// between a tree query and a property read gives BadWindow). Xlib's default handler ends
// the test for it; every look-up checks its own result instead.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

}  // namespace

// Each failing step returns at once, leaving the later parts unstarted and error_ set, so ready()
// is false.
Desktop::Desktop(bool audit_x) : x_(audit_x) {
  if (!x_.running()) {
    error_ = "no X server: " + x_.error();
    return;
  }
  if (bus_.address().empty()) {
    error_ = bus_.error();
    return;
  }
  compositor_.pid = spawn_child({"xcompmgr"}, {{"DISPLAY", display()}}, {{1, -1}, {2, -1}});
  if (compositor_.pid <= 0) {
    error_ = "could not start xcompmgr";
    return;
  }
  d_ = XOpenDisplay(display().c_str());
  if (!d_) {
    error_ = "cannot open " + display();
    return;
  }
  // The handler is process-wide, so it also covers the connections the tests open themselves.
  XSetErrorHandler(ignore_x_error);
  // xcompmgr has taken the screen once it selects the composite redirection; give it a
  // moment, then make sure it still runs.
  std::this_thread::sleep_for(300ms);
  // A nonzero result means the compositor has already been reaped, or waitpid failed; both count
  // as a failed start.
  if (::waitpid(compositor_.pid, nullptr, WNOHANG) != 0) error_ = "xcompmgr ended at once";
}

Desktop::~Desktop() {
  if (d_) XCloseDisplay(d_);
  compositor_.kill_now();
}

std::filesystem::path loopback_program() { return binary_dir() / "zobrin-connector-loopback"; }

Program::Program(const Desktop& desktop, std::vector<std::string> args, const std::filesystem::path& page_script,
                 const std::filesystem::path& home, const std::filesystem::path& exe,
                 const std::map<std::string, std::string>& extra_env) {
  // With no home given, a private TempDir is created, and it lives as long as this Program.
  if (home.empty()) {
    own_home_ = std::make_unique<TempDir>();
    home_ = own_home_->path();
  } else {
    home_ = home;
  }
  std::map<std::string, std::string> env = {
      {"DISPLAY", desktop.display()},
      {"DBUS_SESSION_BUS_ADDRESS", desktop.bus()},
      {"GDK_BACKEND", "x11"},
      {"NO_AT_BRIDGE", "1"},
      {"HOME", home_.string()},
      {"APPDATA", (home_ / "appdata").string()},
      {"XDG_CONFIG_HOME", (home_ / "config").string()},
      {"XDG_DATA_HOME", (home_ / "data").string()},
      {"XDG_CACHE_HOME", (home_ / "cache").string()},
      {"ZOBRIN_TEST_PAGE_SCRIPT", page_script.string()},
  };
  // Entries from extra_env override the desktop's own, DISPLAY among them.
  for (const auto& [key, value] : extra_env) env[key] = value;
  int fds[2];
  // If the pipe cannot be made, pid_ stays -1 and no reader starts; wait_exit then gives none and
  // stop does nothing.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  args.insert(args.begin(), (exe.empty() ? loopback_program() : exe).string());
  // stdout and stderr share one write end, so output() keeps their interleaving.
  pid_ = spawn_child(args, env, {{1, fds[1]}, {2, fds[1]}});
  ::close(fds[1]);
  reader_ = std::thread([this, fd = fds[0]] { read_output(fd); });
}

Program::~Program() {
  // stop comes before the join because the reader ends only on EOF, which arrives once the process
  // group holding the pipe is gone.
  stop();
  if (reader_.joinable()) reader_.join();
}

void Program::read_output(int fd) {
  std::string line;
  char buf[4096];
  for (;;) {
    // Reads arrive in arbitrary chunks; `line` carries a partial line across them, so a report
    // split between two reads is still put together.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    std::lock_guard lock(m_);
    for (ssize_t i = 0; i < n; ++i) {
      out_.push_back(buf[i]);
      // out_ keeps every byte, but a final line with no newline is never checked for the tag.
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      static const std::string TAG = "ZOBRIN-TEST ";
      // A line made of the tag followed by "checked {...}" queues "checked {...}", which
      // wait_report then matches by prefix.
      if (line.starts_with(TAG)) reports_.push_back(line.substr(TAG.size()));
      line.clear();
    }
    cv_.notify_all();
  }
  ::close(fd);
}

std::optional<std::string> Program::wait_report(const std::string& prefix, std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // A matched report is removed, so each is returned once; earlier reports that did not match
    // stay queued for other prefixes.
    for (auto it = reports_.begin(); it != reports_.end(); ++it) {
      if (it->starts_with(prefix)) {
        std::string r = *it;
        reports_.erase(it);
        return r;
      }
    }
    // A wake-up, spurious or not, rescans the whole queue before waiting again until the same
    // deadline.
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
  }
}

std::string Program::output() const {
  std::lock_guard lock(m_);
  return out_;
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  // The status is cached, so a call after the first returns it at once, even with a zero timeout.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    int st = 0;
    if (::waitpid(pid_, &st, WNOHANG) == pid_) {
      // Death by a signal is reported as 128 plus the signal number, as a shell does; SIGKILL
      // gives 137.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      // The web processes belong to the group; end them with it.
      ::kill(-pid_, SIGKILL);
      return status_;
    }
    std::this_thread::sleep_for(10ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void Program::stop() {
  // Does nothing if the process never started or has already been reaped.
  if (pid_ <= 0 || status_) return;
  ::kill(-pid_, SIGKILL);
  int st = 0;
  ::waitpid(pid_, &st, 0);
  // Records the kill as 137, the same form wait_exit uses.
  status_ = 128 + SIGKILL;
}

std::optional<XWindow> find_window(Display* d, const std::string& cls) {
  Window root = DefaultRootWindow(d), parent, *children = nullptr;
  unsigned n = 0;
  // Only direct children of the root are examined; XQueryTree overwrites root with the tree's
  // root.
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return std::nullopt;
  std::optional<XWindow> found;
  for (unsigned i = 0; i < n && !found; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(d, children[i], &hint)) continue;
    std::string instance = hint.res_name ? hint.res_name : "", klass = hint.res_class ? hint.res_class : "";
    // The hint strings are copied first and then freed, as XGetClassHint allocates them.
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (klass != cls) continue;
    XWindowAttributes at;
    // Skip the leader window (10x10) and the tray's XEmbed icon (16x16, same class and title).
    if (!XGetWindowAttributes(d, children[i], &at) || at.width <= 16) continue;
    std::string title = property_text(d, children[i], "_NET_WM_NAME");
    if (title.empty()) title = property_text(d, children[i], "WM_NAME");
    // mapped is true only for IsViewable, so a window mapped under an unmapped parent would count
    // as unmapped.
    found = XWindow{children[i], at.x, at.y, at.width, at.height, at.depth, at.map_state == IsViewable, title,
                    instance, klass};
  }
  if (children) XFree(children);
  return found;
}

std::optional<XWindow> wait_window(Display* d, bool (*pred)(const std::optional<XWindow>&),
                                   std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto w = find_window(d);
    // Returns the last look even on timeout, so callers check the predicate again themselves.
    if (pred(w) || std::chrono::steady_clock::now() > deadline) return w;
    std::this_thread::sleep_for(20ms);
  }
}

std::optional<std::vector<long>> motif_hints(Display* d, unsigned long window) {
  Atom prop = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  // Asks for five items; with format 32, Xlib hands the data back as C longs, so the cast below
  // matches.
  if (XGetWindowProperty(d, window, prop, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data) !=
          Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return std::nullopt;
  }
  auto* longs = reinterpret_cast<long*>(data);
  std::vector<long> v(longs, longs + n);
  XFree(data);
  return v;
}

void request_close(Display* d, unsigned long window) {
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  // WM_DELETE_WINDOW goes in l[0] with a timestamp in l[1], the layout of a WM_PROTOCOLS message.
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  // With an empty event mask, the event goes to the client that created the window, which is its
  // owner.
  XSendEvent(d, window, False, NoEventMask, &e);
  XFlush(d);
}

unsigned long screen_pixel(Display* d, int x, int y) {
  XImage* image = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
  // ~0ul marks failure; it lies outside any 0xRRGGBB value.
  if (!image) return ~0ul;
  // The mask keeps the low 24 bits, dropping anything above the RGB channels.
  unsigned long p = XGetPixel(image, 0, 0) & 0xffffff;
  XDestroyImage(image);
  return p;
}

int run_tool(const Desktop& desktop, const std::string& command) {
  // The tool's output is discarded; only its exit status is kept, and death by a signal gives -1.
  std::string line = "DISPLAY=" + desktop.display() + " " + command + " >/dev/null 2>&1";
  int st = std::system(line.c_str());
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name, const std::string& text) {
  auto p = dir / name;
  std::ofstream(p, std::ios::binary) << text;
  return p;
}

}  // namespace zc::test

namespace zc::test {
std::filesystem::path page_script(const std::filesystem::path& dir, const std::string& body) {
  // The helpers are read from the source tree; if the file is missing, the helpers are empty and
  // only the body is written.
  std::ifstream in(std::string(ZOBRIN_SOURCE_DIR) + "/tests/gui/page_helpers.js");
  std::string helpers((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // In a scope of its own, so that nothing clashes with the page's globals.
  // The hook runs it at document start; the body waits until the page's own script has run.
  return write_script(dir, "page.js",
                      "(() => {\n" + helpers + "\ndocument.addEventListener('DOMContentLoaded', () => {\n" + body +
                          "\n});\n})();\n");
}
}  // namespace zc::test
