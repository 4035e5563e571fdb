// Global shortcuts on an X server of the test's own: xdotool presses the chord, another
// X client competes for it, Num Lock is on.
#include <X11/Xlib.h>
#undef Status
#undef None
#undef Bool

#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/global_shortcut.h"
#include "support/x_display.h"

extern char** environ;

namespace zc::platform {
namespace {

using namespace std::chrono_literals;

struct GlobalShortcut : ::testing::Test {
  static void SetUpTestSuite() { server_ = new test::Xvfb(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // A missing X server is a failure here, not a reason to skip.
    ASSERT_TRUE(server_->running()) << "no X server could be started: " << server_->error();
    auto s = GlobalShortcuts::open(server_->display().c_str());
    ASSERT_TRUE(s) << s.error();
    shortcuts = std::move(*s);
  }

  // xdotool with the test's display.
  int xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_text{"DISPLAY=" + server_->display()};
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("DISPLAY=", 0) != 0) env_text.push_back(*e);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    if (posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int st = 0;
    ::waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // Waits on the connection the way the main loop does, dispatching, until `count` events
  // have arrived or `limit` has passed.
  void pump(std::size_t count, std::chrono::milliseconds limit = 3000ms) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    shortcuts->dispatch();
    while (events.size() < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{shortcuts->fd(), POLLIN, 0};
      ::poll(&p, 1, 50);
      shortcuts->dispatch();
    }
  }

  GlobalShortcuts::Handler recorder() {
    return [this](const std::string& accel, ShortcutState s) { events.push_back(accel + " " + state_name(s)); };
  }

  // Another X client's passive grab of Ctrl+Shift+L: answers whether the server let it.
  static bool other_client_grabs(Display* other) {
    static bool failed;
    failed = false;
    auto old = XSetErrorHandler([](Display*, XErrorEvent* e) {
      if (e->error_code == BadAccess) failed = true;
      return 0;
    });
    XGrabKey(other, XKeysymToKeycode(other, 'l'), ControlMask | ShiftMask, DefaultRootWindow(other), False,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    XSetErrorHandler(old);
    return !failed;
  }

  static test::Xvfb* server_;
  std::unique_ptr<GlobalShortcuts> shortcuts;
  std::vector<std::string> events;
};
test::Xvfb* GlobalShortcut::server_ = nullptr;

TEST_F(GlobalShortcut, ThePressedChordGivesPressedThenReleased) {
  ASSERT_TRUE(shortcuts->register_shortcut("CommandOrControl+Shift+L", recorder()));
  EXPECT_TRUE(shortcuts->is_registered("ctrl+shift+l"));
  EXPECT_FALSE(shortcuts->is_registered("ctrl+l"));
  ASSERT_EQ(xdotool({"key", "ctrl+shift+l"}), 0);
  pump(2);
  EXPECT_EQ(events, (std::vector<std::string>{"CommandOrControl+Shift+L Pressed", "CommandOrControl+Shift+L Released"}));
  // Other chords are not ours.
  events.clear();
  ASSERT_EQ(xdotool({"key", "ctrl+l", "shift+l", "l"}), 0);
  pump(1, 500ms);
  EXPECT_TRUE(events.empty());
  // A held key repeats; the handler hears it once.
  ASSERT_TRUE(shortcuts->register_shortcut("Alt+F5", recorder()));
  ASSERT_EQ(xdotool({"keydown", "alt+F5"}), 0);
  ASSERT_EQ(xdotool({"keydown", "F5"}), 0);  // what the auto-repeat sends
  ASSERT_EQ(xdotool({"keydown", "F5"}), 0);
  ASSERT_EQ(xdotool({"keyup", "F5", "keyup", "alt"}), 0);
  pump(2);
  pump(3, 300ms);
  EXPECT_EQ(events, (std::vector<std::string>{"Alt+F5 Pressed", "Alt+F5 Released"}));
  EXPECT_FALSE(shortcuts->register_shortcut("Ctrl+Shift+L", recorder()));  // already ours
  EXPECT_FALSE(shortcuts->register_shortcut("Ctrl+Shift+Nothing", recorder()));
}

TEST_F(GlobalShortcut, StillFiresWithNumLockOn) {
  ASSERT_TRUE(shortcuts->register_shortcut("CommandOrControl+Shift+L", recorder()));
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);
  ASSERT_EQ(xdotool({"key", "ctrl+shift+l"}), 0);
  pump(2);
  ASSERT_EQ(xdotool({"key", "Num_Lock"}), 0);  // off again for the other tests
  EXPECT_EQ(events, (std::vector<std::string>{"CommandOrControl+Shift+L Pressed", "CommandOrControl+Shift+L Released"}));
}

TEST_F(GlobalShortcut, AChordAnotherClientHoldsFails) {
  Display* other = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(other_client_grabs(other));
  auto r = shortcuts->register_shortcut("CommandOrControl+Shift+L", recorder());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("taken by another program"), std::string::npos) << r.error();
  EXPECT_FALSE(shortcuts->is_registered("CommandOrControl+Shift+L"));
  XCloseDisplay(other);  // its grabs go with it
  EXPECT_TRUE(shortcuts->register_shortcut("CommandOrControl+Shift+L", recorder()));
}

TEST_F(GlobalShortcut, UnregisterAllFreesTheChordForOthers) {
  ASSERT_TRUE(shortcuts->register_shortcut("CommandOrControl+Shift+L", recorder()));
  ASSERT_TRUE(shortcuts->register_shortcut("Super+Space", recorder()));
  Display* other = XOpenDisplay(server_->display().c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_FALSE(other_client_grabs(other));
  shortcuts->unregister_all();
  EXPECT_FALSE(shortcuts->is_registered("CommandOrControl+Shift+L"));
  EXPECT_TRUE(other_client_grabs(other));
  XCloseDisplay(other);
  // Nothing fires for this program any more.
  ASSERT_EQ(xdotool({"key", "ctrl+shift+l"}), 0);
  pump(1, 300ms);
  EXPECT_TRUE(events.empty());
}

TEST(GlobalShortcutWithoutDisplay, IsAbsent) {
  auto s = GlobalShortcuts::open(":4097");  // no server there
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("no X11 display"), std::string::npos);
}

}  // namespace
}  // namespace zc::platform
