#pragma once
// Global keyboard shortcuts on X11: passive key grabs on the root window of a display
// connection of their own, so they fire whichever window has the focus.
//
// Not thread-safe: one thread (the GTK main thread in the program) uses an instance. Its
// connection's file descriptor is meant to be watched by that thread's loop, which calls
// `dispatch` when it becomes readable and after each call here (requests may read events
// into Xlib's queue without the descriptor becoming readable again).
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/result.h"

typedef struct _XDisplay Display;

namespace zc::platform {

// A chord: modifier masks (X11 ShiftMask, ControlMask, Mod1Mask, Mod4Mask) and a keysym.
struct Accelerator {
  unsigned modifiers = 0;
  unsigned long keysym = 0;
  bool operator==(const Accelerator&) const = default;
};

// Reads "CommandOrControl+Shift+L": modifiers CommandOrControl, CmdOrCtrl, Control, Ctrl
// (all Control), Shift, Alt, Super, Meta, then one key: a letter, digit or other single
// character, F1 to F24, or a key name of the browser's keyboard events ("ArrowUp",
// "Enter", "Tab", "Space", "Home", "PageDown", ...). Case-insensitive. Fails with a text
// naming what is wrong.
Result<Accelerator> parse_accelerator(std::string_view text);

enum class ShortcutState { Pressed, Released };
inline const char* state_name(ShortcutState s) { return s == ShortcutState::Pressed ? "Pressed" : "Released"; }

class GlobalShortcuts {
 public:
  // Called with the accelerator text as registered. A held key gives one Pressed, then one
  // Released when it goes up; its auto-repeat gives nothing.
  using Handler = std::function<void(const std::string& accelerator, ShortcutState state)>;

  // Opens its own connection to `display` (null: $DISPLAY). Fails where there is no X11
  // display; the facility is then absent.
  static Result<std::unique_ptr<GlobalShortcuts>> open(const char* display = nullptr);
  ~GlobalShortcuts();
  GlobalShortcuts(const GlobalShortcuts&) = delete;
  GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

  // Grabs the chord (with every Caps Lock and Num Lock state). Fails for a malformed
  // accelerator, a chord this program has already registered, and a chord another
  // program holds.
  Status register_shortcut(const std::string& accelerator, Handler handler);
  // Releases one chord; false when it was not registered.
  bool unregister(const std::string& accelerator);
  void unregister_all();
  bool is_registered(const std::string& accelerator) const;

  // The connection's file descriptor, to watch for input.
  int fd() const;
  // Reads every event that has arrived and calls the handlers.
  void dispatch();

 private:
  struct Grab {
    std::string accelerator;
    Accelerator chord;
    int keycode = 0;
    Handler handler;
    bool down = false;
  };
  explicit GlobalShortcuts(Display* d);
  std::vector<unsigned> lock_variants() const;
  Status grab(int keycode, unsigned modifiers);
  void ungrab(int keycode, unsigned modifiers);
  std::vector<Grab>::iterator find(const Accelerator& chord);

  Display* d_;
  std::vector<Grab> grabs_;
};

}  // namespace zc::platform
