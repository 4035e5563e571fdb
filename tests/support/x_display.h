#pragma once
// An X server of the test's own (Xvfb on a free display number, no TCP) and a small client
// that maps top-level windows with a given WM_CLASS and title and changes them the way
// the game and a window manager would: move, resize, iconify (WM_STATE Iconic), unmap, and
// a frame around the client window as a reparenting window manager makes one.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/temp_env.h"

typedef struct _XDisplay Display;

namespace zc::test {

class Xvfb {
 public:
  // Starts "Xvfb -displayfd FD -screen 0 1280x800x24 -nolisten tcp": the server picks a
  // display number no other server holds and reports it; waits until it accepts
  // connections. `error()` says why (with the server's own messages) when it did not come up.
  // `audit`: the server also logs every client connection with the client's process id
  // ("-audit 2"), which `connections_from` counts.
  explicit Xvfb(bool audit = false);
  ~Xvfb();
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool running() const { return pid_ > 0 && !display_.empty(); }
  const std::string& display() const { return display_; }  // ":N"
  const std::string& error() const { return error_; }
  // How many connections the process `pid` has opened to this server so far (audit only).
  std::size_t connections_from(pid_t pid) const;

 private:
  pid_t pid_ = -1;
  std::string display_;
  std::string error_;
  TempDir log_dir_;
};

class TestWindows {
 public:
  using Id = unsigned long;  // an X window id
  explicit TestWindows(const std::string& display);
  ~TestWindows();
  TestWindows(const TestWindows&) = delete;
  TestWindows& operator=(const TestWindows&) = delete;

  // Both parts of WM_CLASS, as a program sets them (res_name, res_class).
  struct WmClass {
    std::string instance, cls;
  };

  // A mapped top-level window (child of the root) with WM_CLASS ("instance-of-" + `cls`,
  // `cls`) or the given WM_CLASS and, when given, the title as _NET_WM_NAME and WM_NAME
  // (`wm_name` alone when `net_wm_name` is false).
  Id map(const std::string& cls, std::optional<std::string> title, int x, int y, int width, int height,
         bool net_wm_name = true);
  Id map(const WmClass& wm_class, std::optional<std::string> title, int x, int y, int width, int height,
         bool net_wm_name = true);
  // Like `map`, but the window sits inside a frame window of its own at (dx, dy), as a
  // reparenting window manager places it, and carries WM_STATE Normal. The frame is at (x, y).
  Id map_framed(const std::string& cls, std::optional<std::string> title, int x, int y, int dx, int dy, int width,
                int height);
  Id map_framed(const WmClass& wm_class, std::optional<std::string> title, int x, int y, int dx, int dy, int width,
                int height);
  // A top-level window like `map`'s that is never mapped, as a program's hidden windows are.
  Id create_hidden(const WmClass& wm_class, std::optional<std::string> title, int x, int y, int width, int height);
  Id frame_of(Id client) const;

  void move(Id w, int x, int y);
  void resize(Id w, int width, int height);
  void iconify(Id w);    // WM_STATE Iconic, still mapped
  void normal(Id w);     // WM_STATE Normal
  void unmap(Id w);
  void remap(Id w);
  void raise(Id w);
  void destroy(Id w);

 private:
  Id create(const WmClass& wm_class, const std::optional<std::string>& title, int x, int y, int width, int height,
           bool net_wm_name);
  void set_wm_state(Id w, long state);
  void sync();
  Display* d_ = nullptr;
  std::vector<Id> created_;
};

}  // namespace zc::test
