/*
 * Runs a private Xvfb child and a small Xlib client for window tests. Xvfb spawns the server with
 * its stderr in a log folder, reads the display number from a pipe, then retries connecting until
 * one succeeds; a failure leaves error_ set and display_ empty instead of throwing. TestWindows
 * records each window it creates in created_ so its destructor removes them, and each changing
 * call ends with XSync so the server has applied it before the code under test queries.
 */
#include "support/x_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

extern char** environ;

namespace zc::test {

using namespace std::chrono_literals;

Xvfb::Xvfb(bool audit) {
  // -displayfd: the server picks a display number that no other server holds and writes it
  // to the pipe once it accepts connections.
  int fds[2];
  // With close-on-exec on both ends, the read end never reaches Xvfb; only the write end does, as
  // descriptor 3.
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 3);  // dup2 clears close-on-exec
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // The server's own messages, kept for the error text when it does not come up.
  const std::string log_path = (log_dir_.path() / "xvfb.log").string();
  posix_spawn_file_actions_addopen(&fa, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto with_log = [&](std::string text) {
    std::string log = read_text(log_path).value_or("");
    // Only the last 600 characters of the log go into the error text.
    if (log.size() > 600) log = log.substr(log.size() - 600);
    return log.empty() ? text : text + "; Xvfb said: " + log;
  };
  std::vector<const char*> argv{"Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
  if (audit) argv.insert(argv.end(), {"-audit", "2"});
  argv.push_back(nullptr);
  pid_t pid = -1;
  int e = posix_spawnp(&pid, "Xvfb", &fa, nullptr, const_cast<char**>(argv.data()), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (e != 0) {
    ::close(fds[0]);
    error_ = std::string("could not start Xvfb: ") + std::strerror(e);
    return;
  }
  pid_ = pid;
  std::string number;
  // One 30-second deadline covers both the number report and the connect loop below.
  auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or failed poll just tries again until the deadline.
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[32];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;  // the server ended before it was ready
    number.append(buf, static_cast<std::size_t>(n));
    // The server writes the number followed by a newline; reading stops at the first newline, and
    // trailing CR and LF are stripped below.
    if (number.find('\n') != std::string::npos) break;
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) {
    error_ = with_log("Xvfb did not report a display");
    return;
  }
  // Wait until a client gets through.
  std::string name = ":" + number;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Display* d = XOpenDisplay(name.c_str())) {
      XCloseDisplay(d);
      display_ = name;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  // The server process is left running here; the destructor still stops it, since pid_ is already
  // set.
  error_ = with_log("Xvfb on " + name + " accepts no connection");
}

std::size_t Xvfb::connections_from(pid_t pid) const {
  // "AUDIT: <date>: <server pid>: client N connected from local host ( uid=U gid=G pid=P )"
  const std::string text = read_text(log_dir_.path() / "xvfb.log").value_or("");
  const std::string mark = " pid=" + std::to_string(pid) + " )";
  std::size_t n = 0;
  // A hit of " pid=P )" counts only when its line starts with "AUDIT:" and has " connected from "
  // before the mark, so other lines carrying the same pid are skipped.
  for (std::size_t pos = 0; (pos = text.find(mark, pos)) != std::string::npos; pos += mark.size()) {
    const std::size_t line = text.rfind('\n', pos);
    const std::size_t from = line == std::string::npos ? 0 : line + 1;
    if (text.compare(from, 6, "AUDIT:") == 0 && text.find(" connected from ", from) < pos) ++n;
  }
  return n;
}

Xvfb::~Xvfb() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int st;
    ::waitpid(pid_, &st, 0);
  }
}

TestWindows::TestWindows(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
  if (!d_) throw std::runtime_error("cannot open display " + display);
}

TestWindows::~TestWindows() {
  if (!d_) return;
  // Destroyed and synced before the connection goes, so that the next test's look-up never
  // sees windows of this one.
  for (auto it = created_.rbegin(); it != created_.rend(); ++it) XDestroyWindow(d_, *it);
  XSync(d_, False);
  XCloseDisplay(d_);
}

void TestWindows::sync() {
  // Every request is processed by the server before the code under test asks it anything.
  XSync(d_, False);
}

TestWindows::Id TestWindows::create(const WmClass& wm_class, const std::optional<std::string>& title, int x, int y,
                                    int width, int height, bool net_wm_name) {
  Window w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, width, height, 0, 0, 0);
  created_.push_back(w);
  // The hint holds res_name first and res_class second, the order WM_CLASS stores them in.
  XClassHint hint{const_cast<char*>(wm_class.instance.c_str()), const_cast<char*>(wm_class.cls.c_str())};
  XSetClassHint(d_, w, &hint);
  if (title) {
    if (net_wm_name) {
      // _NET_WM_NAME carries the title as UTF8_STRING; WM_NAME below is set too whenever there is
      // a title, so readers of either property find it.
      XChangeProperty(d_, w, XInternAtom(d_, "_NET_WM_NAME", False), XInternAtom(d_, "UTF8_STRING", False), 8,
                      PropModeReplace, reinterpret_cast<const unsigned char*>(title->data()),
                      static_cast<int>(title->size()));
    }
    XChangeProperty(d_, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title->data()), static_cast<int>(title->size()));
  }
  return w;
}

TestWindows::Id TestWindows::map(const std::string& cls, std::optional<std::string> title, int x, int y, int width,
                                 int height, bool net_wm_name) {
  return map(WmClass{"instance-of-" + cls, cls}, std::move(title), x, y, width, height, net_wm_name);
}

TestWindows::Id TestWindows::map(const WmClass& wm_class, std::optional<std::string> title, int x, int y, int width,
                                 int height, bool net_wm_name) {
  Window w = create(wm_class, title, x, y, width, height, net_wm_name);
  XMapWindow(d_, w);
  // Without a window manager nothing may move it: put it where asked once more.
  XMoveWindow(d_, w, x, y);
  sync();
  return w;
}

TestWindows::Id TestWindows::create_hidden(const WmClass& wm_class, std::optional<std::string> title, int x, int y,
                                           int width, int height) {
  Window w = create(wm_class, title, x, y, width, height, true);
  sync();
  return w;
}

TestWindows::Id TestWindows::map_framed(const std::string& cls, std::optional<std::string> title, int x, int y, int dx,
                                        int dy, int width, int height) {
  return map_framed(WmClass{"instance-of-" + cls, cls}, std::move(title), x, y, dx, dy, width, height);
}

TestWindows::Id TestWindows::map_framed(const WmClass& wm_class, std::optional<std::string> title, int x, int y,
                                        int dx, int dy, int width, int height) {
  // The frame adds dx on the left and right, dy above and dx below: dx 4, dy 20 and an 800x600
  // client give an 808x624 frame.
  Window frame = XCreateSimpleWindow(d_, DefaultRootWindow(d_), x, y, width + 2 * dx, height + dx + dy, 0, 0, 0);
  created_.push_back(frame);
  // The client is mapped at the origin and then reparented to (dx, dy) inside the frame, before
  // the frame itself is mapped.
  Id client = map(wm_class, std::move(title), 0, 0, width, height);
  XReparentWindow(d_, client, frame, dx, dy);
  set_wm_state(client, NormalState);
  XMapWindow(d_, frame);
  sync();
  return client;
}

TestWindows::Id TestWindows::frame_of(Id client) const {
  Window root, parent, *kids = nullptr;
  unsigned int n;
  // For a map_framed client the parent is its frame; for a plain top-level window it is the root.
  XQueryTree(d_, client, &root, &parent, &kids, &n);
  if (kids) XFree(kids);
  return parent;
}

void TestWindows::set_wm_state(Id w, long state) {
  Atom wm_state = XInternAtom(d_, "WM_STATE", False);
  // WM_STATE holds two 32-bit items, the state and an icon window (None here); Xlib takes
  // format-32 data as longs.
  long data[2] = {state, static_cast<long>(None)};
  XChangeProperty(d_, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
  sync();
}

void TestWindows::move(Id w, int x, int y) {
  XMoveWindow(d_, w, x, y);
  sync();
}
void TestWindows::resize(Id w, int width, int height) {
  XResizeWindow(d_, w, width, height);
  sync();
}
void TestWindows::iconify(Id w) { set_wm_state(w, IconicState); }
void TestWindows::normal(Id w) { set_wm_state(w, NormalState); }
void TestWindows::unmap(Id w) {
  XUnmapWindow(d_, w);
  sync();
}
void TestWindows::remap(Id w) {
  XMapWindow(d_, w);
  sync();
}
void TestWindows::raise(Id w) {
  XRaiseWindow(d_, w);
  sync();
}
void TestWindows::destroy(Id w) {
  XDestroyWindow(d_, w);
  // Dropped from created_ so the destructor does not destroy it a second time.
  std::erase(created_, w);
  sync();
}

}  // namespace zc::test
