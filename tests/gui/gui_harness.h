#pragma once
// The GUI tests' desktop: an X server of the test's own (Xvfb, -displayfd), a private
// session bus (dbus-daemon) and a compositing manager (xcompmgr), with the real
// zobrin-connector-loopback run inside it and looked at from outside through Xlib.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "processes.h"
#include "support/temp_env.h"
#include "support/x_display.h"

typedef struct _XDisplay Display;

namespace zc::test {

using namespace std::chrono_literals;

class Desktop {
 public:
  // ready() false and error() say why when a part could not start. `audit_x`: the X server
  // logs its clients' connections (Xvfb::connections_from).
  explicit Desktop(bool audit_x = false);
  ~Desktop();
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& display() const { return x_.display(); }
  const std::string& bus() const { return bus_.address(); }
  Display* x() const { return d_; }
  const Xvfb& server() const { return x_; }

 private:
  Xvfb x_;
  SessionBus bus_;
  Spawned compositor_;
  std::string error_;
  Display* d_ = nullptr;
};

// The program running on a desktop with a data folder and a config folder of its own.
class Program {
 public:
  // `page_script`: a test script file (ZOBRIN_TEST_PAGE_SCRIPT), or empty for none.
  // `exe`: another program that honours the same hooks (a benchmark's bare window), or
  // empty for zobrin-connector-loopback. `extra_env` replaces or adds environment entries
  // (DISPLAY among them) after the desktop's own.
  Program(const Desktop& desktop, std::vector<std::string> args, const std::filesystem::path& page_script = {},
          const std::filesystem::path& home = {}, const std::filesystem::path& exe = {},
          const std::map<std::string, std::string>& extra_env = {});
  ~Program();
  pid_t pid() const { return pid_; }
  // The exit status once the process has ended within `timeout`, or none.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  // The first reported line (after "ZOBRIN-TEST ") that starts with `prefix`, or none.
  std::optional<std::string> wait_report(const std::string& prefix, std::chrono::milliseconds timeout = 90s);
  std::string output() const;  // everything the program wrote so far
  const std::filesystem::path& home() const { return home_; }
  void stop();

 private:
  void read_output(int fd);
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::filesystem::path home_;
  std::unique_ptr<TempDir> own_home_;
  std::thread reader_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::string out_;
  std::deque<std::string> reports_;
};

std::filesystem::path loopback_program();

// The program's top-level window as X sees it.
struct XWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0, depth = 0;
  bool mapped = false;
  std::string title, instance, cls;
};

// The top-level window of class `cls` that carries a title (the leader window has none
// of size), or none.
std::optional<XWindow> find_window(Display* d, const std::string& cls = "app.zobrin.Connector");
// Waits until `pred` holds for the window (or it is absent when `pred` gets none).
std::optional<XWindow> wait_window(Display* d, bool (*pred)(const std::optional<XWindow>&),
                                   std::chrono::milliseconds timeout = 20s);
inline bool is_mapped(const std::optional<XWindow>& w) { return w && w->mapped; }
inline bool is_unmapped(const std::optional<XWindow>& w) { return w && !w->mapped; }

// _MOTIF_WM_HINTS as five longs, or none.
std::optional<std::vector<long>> motif_hints(Display* d, unsigned long window);
// Sends WM_DELETE_WINDOW, the close request of a window manager or taskbar.
void request_close(Display* d, unsigned long window);
// The composited screen's pixel at root (x, y) as 0xRRGGBB.
unsigned long screen_pixel(Display* d, int x, int y);

// Runs a command line (through /bin/sh) with DISPLAY of the desktop; its exit status.
int run_tool(const Desktop& desktop, const std::string& command);

// The page helpers (report, settle, sleep, testLayout) and `body`, run once the page's own
// script has run, as a test page script file.
std::filesystem::path page_script(const std::filesystem::path& dir, const std::string& body);

// Writes `text` to a file in `dir` and answers its path.
std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name, const std::string& text);

}  // namespace zc::test
