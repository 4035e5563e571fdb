/*
 * Turns accelerator text such as "Ctrl+Shift+K" into an X modifier mask and keysym, grabs that key
 * on the root window, and turns the key events that arrive into Pressed and Released calls of the
 * registered handler. GlobalShortcuts owns its Display from open() until its destructor, which
 * first releases every grab. A caller watches fd() and calls dispatch() when it is readable.
 * grabs_ is the shared state: register_shortcut adds an entry only after the X grab succeeds,
 * unregister removes it, and dispatch flips each entry's down flag. The error trap keeps its state
 * in file-scope variables, so one trap runs at a time.
 */
#include "platform/global_shortcut.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
// Xlib defines Status as a macro; the program's own Status is meant below.
#undef Status

#include <algorithm>
#include <cctype>
#include <map>

namespace zc::platform {
namespace {

// Lowers each byte on its own; both lookup tables are keyed in lower case, so "CTRL" and "Ctrl"
// find the same entry.
std::string lower_text(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::optional<unsigned> modifier_mask(std::string_view name) {
  static const std::map<std::string, unsigned, std::less<>> masks = {
      {"commandorcontrol", ControlMask}, {"cmdorctrl", ControlMask}, {"control", ControlMask},
      {"ctrl", ControlMask},             {"shift", ShiftMask},       {"alt", Mod1Mask},
      {"super", Mod4Mask},               {"meta", Mod4Mask},
  };
  auto it = masks.find(lower_text(name));
  if (it == masks.end()) return std::nullopt;
  return it->second;
}

// Named keys: the browser's key values and their usual short forms.
std::optional<unsigned long> named_key(std::string_view name) {
  static const std::map<std::string, unsigned long, std::less<>> keys = {
      {"arrowup", XK_Up}, {"up", XK_Up}, {"arrowdown", XK_Down}, {"down", XK_Down},
      {"arrowleft", XK_Left}, {"left", XK_Left}, {"arrowright", XK_Right}, {"right", XK_Right},
      {"enter", XK_Return}, {"return", XK_Return}, {"tab", XK_Tab}, {"space", XK_space},
      {"backspace", XK_BackSpace}, {"delete", XK_Delete}, {"del", XK_Delete}, {"insert", XK_Insert},
      {"home", XK_Home}, {"end", XK_End}, {"pageup", XK_Page_Up}, {"pagedown", XK_Page_Down},
      {"escape", XK_Escape}, {"esc", XK_Escape}, {"capslock", XK_Caps_Lock}, {"numlock", XK_Num_Lock},
      {"scrolllock", XK_Scroll_Lock}, {"printscreen", XK_Print}, {"pause", XK_Pause}, {"contextmenu", XK_Menu},
      {"plus", XK_plus}, {"minus", XK_minus}, {"equal", XK_equal}, {"comma", XK_comma}, {"period", XK_period},
      {"slash", XK_slash}, {"backslash", XK_backslash}, {"semicolon", XK_semicolon}, {"quote", XK_apostrophe},
      {"backquote", XK_grave}, {"bracketleft", XK_bracketleft}, {"bracketright", XK_bracketright},
      {"audiovolumeup", XF86XK_AudioRaiseVolume}, {"audiovolumedown", XF86XK_AudioLowerVolume},
      {"audiovolumemute", XF86XK_AudioMute}, {"mediaplaypause", XF86XK_AudioPlay},
      {"mediastop", XF86XK_AudioStop}, {"mediatracknext", XF86XK_AudioNext},
      {"mediatrackprevious", XF86XK_AudioPrev},
  };
  std::string key = lower_text(name);
  if (auto it = keys.find(key); it != keys.end()) return it->second;
  // F1 to F24.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' && std::all_of(key.begin() + 1, key.end(), ::isdigit) &&
      key[1] != '0') {
    // Only "f" followed by one or two digits with no leading zero gets here, so stoi cannot throw.
    // "f12" gives XK_F1 + 11, while "f25" and "f99" fall through to none.
    int n = std::stoi(key.substr(1));
    if (n >= 1 && n <= 24) return XK_F1 + static_cast<unsigned long>(n - 1);
  }
  return std::nullopt;
}

// One UTF-8 character: its code point, or none.
std::optional<char32_t> single_char(std::string_view s) {
  if (s.empty()) return std::nullopt;
  auto b = static_cast<unsigned char>(s[0]);
  // The lead byte fixes the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and 11110xxx is 4.
  // A stray continuation byte gives 0 and is refused, as is any text longer than that one
  // character.
  std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
  if (len == 0 || s.size() != len) return std::nullopt;
  char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
  for (std::size_t i = 1; i < len; ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if ((c >> 6) != 0x2) return std::nullopt;
    // Each continuation byte must be 10xxxxxx and adds six bits. For "é" (C3 A9) the lead gives
    // 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    cp = (cp << 6) | (c & 0x3f);
  }
  return cp;
}

std::optional<unsigned long> key_of(std::string_view name) {
  if (auto cp = single_char(name)) {
    // Control characters and DEL name no key.
    if (*cp < 0x20 || *cp == 0x7f) return std::nullopt;
    // Letters grab the key whatever the case; keysyms of printable ASCII and Latin-1 are
    // their code points, the rest of Unicode sits at 0x1000000 + code point.
    if (*cp < 0x80) return static_cast<unsigned long>(std::tolower(static_cast<int>(*cp)));
    if (*cp <= 0xff) return static_cast<unsigned long>(*cp);
    // For example, U+20AC becomes keysym 0x10020AC.
    return 0x1000000ul + *cp;
  }
  return named_key(name);
}

// The only bits compared with a grab's chord; dispatch masks away the lock bits and any others.
constexpr unsigned CHORD_MODIFIERS = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Grab failures of the display being worked on; others go to the handler that was there.
Display* trapped_display = nullptr;
int trapped_error = 0;
XErrorHandler previous_handler = nullptr;

// Keeps only the first error of the trapped display, and returns 0 so that Xlib does not end the
// program. Errors of other displays go to the handler that was installed before.
int trap_error(Display* d, XErrorEvent* e) {
  if (d == trapped_display) {
    if (!trapped_error) trapped_error = e->error_code;
    return 0;
  }
  return previous_handler ? previous_handler(d, e) : 0;
}

// Runs `requests` and waits until the server has handled them; answers the first error.
template <class F>
int with_error_trap(Display* d, F requests) {
  // XSync waits until the server has answered the asynchronous requests, so their errors reach
  // trap_error before the previous handler is put back.
  trapped_display = d;
  trapped_error = 0;
  previous_handler = XSetErrorHandler(&trap_error);
  requests();
  XSync(d, False);
  XSetErrorHandler(previous_handler);
  trapped_display = nullptr;
  return trapped_error;
}

}  // namespace

// Splits on '+'. "Ctrl++" becomes parts ["Ctrl", "+"], a lone "+" becomes ["+"], and "Ctrl+"
// becomes ["Ctrl", ""], which fails as an empty part. Modifiers given twice are ORed in
// harmlessly.
Result<Accelerator> parse_accelerator(std::string_view text) {
  std::string quoted = "invalid accelerator \"" + std::string(text) + "\": ";
  if (trim(text).empty()) return Error{quoted + "it is empty"};
  std::vector<std::string_view> parts;
  std::string_view rest = text;
  // A trailing "+" after a separator is the plus key itself: "Ctrl++".
  std::optional<std::string_view> plus_key;
  if (rest == "+") {
    plus_key = "+";
    rest = {};
  } else if (rest.size() >= 2 && rest.substr(rest.size() - 2) == "++") {
    plus_key = "+";
    rest = rest.substr(0, rest.size() - 2);
  }
  // The split is skipped only when the text was just the plus key. Otherwise "+" would also add an
  // empty part.
  if (!rest.empty() || !plus_key) {
    std::size_t start = 0;
    for (;;) {
      auto sep = rest.find('+', start);
      parts.push_back(rest.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
      if (sep == std::string_view::npos) break;
      start = sep + 1;
    }
  }
  if (plus_key) parts.push_back(*plus_key);

  Accelerator acc;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    bool last = i + 1 == parts.size();
    // The space key is a part of spaces only; elsewhere spaces around a part are dropped.
    std::string_view part = last && !parts[i].empty() && trim(parts[i]).empty() ? std::string_view(" ") : trim(parts[i]);
    if (part.empty()) return Error{quoted + "it has an empty part"};
    if (auto mask = modifier_mask(part)) {
      // A chord made only of modifiers, such as "Ctrl+Shift", names no key.
      if (last) return Error{quoted + "it has no key after its modifiers"};
      acc.modifiers |= *mask;
      continue;
    }
    if (!last) {
      // A known key in a middle position gets its own message, so "A+Ctrl" is not reported as an
      // unknown modifier.
      if (key_of(part)) return Error{quoted + "the key \"" + std::string(part) + "\" is not the last part"};
      return Error{quoted + "unknown modifier \"" + std::string(part) + "\""};
    }
    auto key = key_of(part);
    if (!key) return Error{quoted + "unknown key \"" + std::string(part) + "\""};
    acc.keysym = *key;
  }
  return acc;
}

GlobalShortcuts::GlobalShortcuts(Display* d) : d_(d) {}

Result<std::unique_ptr<GlobalShortcuts>> GlobalShortcuts::open(const char* display) {
  // A null name opens the display that the environment names.
  Display* d = XOpenDisplay(display);
  if (!d) return Error{"no X11 display for global shortcuts"};
  // A held key then repeats its presses without releases in between.
  Bool supported = False;
  // Whether the server supports this is not checked. dispatch also drops the paired release and
  // press that auto-repeat sends without it.
  XkbSetDetectableAutoRepeat(d, True, &supported);
  return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(d));
}

GlobalShortcuts::~GlobalShortcuts() {
  // The grabs are released while the display is still open.
  unregister_all();
  XCloseDisplay(d_);
}

// The socket of the display connection. When it is readable, dispatch() drains the events.
int GlobalShortcuts::fd() const { return ConnectionNumber(d_); }

// X matches a grab against the exact modifier state, so with Caps Lock or Num Lock on, a bare grab
// would not fire. Each lock combination is grabbed as well. The result has two variants, or four
// when some modifier row holds the Num Lock key.
std::vector<unsigned> GlobalShortcuts::lock_variants() const {
  // The modifier that Num Lock sets, as the server's modifier map says.
  unsigned num_lock = 0;
  KeyCode num_code = XKeysymToKeycode(d_, XK_Num_Lock);
  if (XModifierKeymap* map = XGetModifierMapping(d_)) {
    // The loop does not run when no keycode produces Num Lock (num_code 0), and then only the Caps
    // Lock variants are used.
    for (int m = 0; m < 8 && num_code; ++m)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[m * map->max_keypermod + k] == num_code) num_lock = 1u << m;
    XFreeModifiermap(map);
  }
  std::vector<unsigned> out{0, LockMask};
  if (num_lock && num_lock != LockMask) {
    out.push_back(num_lock);
    out.push_back(num_lock | LockMask);
  }
  return out;
}

Status GlobalShortcuts::grab(int keycode, unsigned modifiers) {
  Window root = DefaultRootWindow(d_);
  auto variants = lock_variants();
  // All variants go out under one trap, so one error stands for the whole set.
  int error = with_error_trap(d_, [&] {
    for (unsigned v : variants) XGrabKey(d_, keycode, modifiers | v, root, False, GrabModeAsync, GrabModeAsync);
  });
  if (error == 0) return ok_status();
  // Another client holds one of the variants: release those that were taken.
  ungrab(keycode, modifiers);
  // "taken" is a marker that register_shortcut compares against.
  if (error == BadAccess) return Error{"taken"};
  char text[128] = {};
  XGetErrorText(d_, error, text, sizeof text);
  return Error{text};
}

void GlobalShortcuts::ungrab(int keycode, unsigned modifiers) {
  Window root = DefaultRootWindow(d_);
  auto variants = lock_variants();
  with_error_trap(d_, [&] {
    for (unsigned v : variants) XUngrabKey(d_, keycode, modifiers | v, root);
  });
}

// Matches by parsed chord, not by text, so "ctrl+a" and "Control+A" are the same shortcut.
std::vector<GlobalShortcuts::Grab>::iterator GlobalShortcuts::find(const Accelerator& chord) {
  return std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.chord == chord; });
}

Status GlobalShortcuts::register_shortcut(const std::string& accelerator, Handler handler) {
  auto chord = parse_accelerator(accelerator);
  if (!chord) return std::move(chord).take_error();
  if (find(*chord) != grabs_.end()) return Error{"the shortcut \"" + accelerator + "\" is already registered"};
  int keycode = XKeysymToKeycode(d_, static_cast<KeySym>(chord->keysym));
  // Keycode 0 means no key on the current keyboard map produces the keysym.
  if (keycode == 0) return Error{"the key of \"" + accelerator + "\" is not on this keyboard"};
  if (auto grabbed = grab(keycode, chord->modifiers); !grabbed) {
    if (grabbed.error() == "taken")
      return Error{"the shortcut \"" + accelerator + "\" is already taken by another program"};
    return Error{"the shortcut \"" + accelerator + "\" could not be registered: " + grabbed.error()};
  }
  // Stored with down false, and only once the grab holds, so grabs_ lists only keys that are
  // actually grabbed.
  grabs_.push_back(Grab{accelerator, *chord, keycode, std::move(handler), false});
  return ok_status();
}

bool GlobalShortcuts::unregister(const std::string& accelerator) {
  auto chord = parse_accelerator(accelerator);
  // Text that does not parse was never registered: false, as for an unknown chord.
  if (!chord) return false;
  auto it = find(*chord);
  if (it == grabs_.end()) return false;
  ungrab(it->keycode, it->chord.modifiers);
  grabs_.erase(it);
  return true;
}

void GlobalShortcuts::unregister_all() {
  for (const auto& g : grabs_) ungrab(g.keycode, g.chord.modifiers);
  grabs_.clear();
}

bool GlobalShortcuts::is_registered(const std::string& accelerator) const {
  auto chord = parse_accelerator(accelerator);
  return chord && std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.chord == *chord; });
}

void GlobalShortcuts::dispatch() {
  // Handles only what is already pending and never blocks waiting for the server.
  while (XPending(d_) > 0) {
    XEvent ev;
    XNextEvent(d_, &ev);
    if (ev.type != KeyPress && ev.type != KeyRelease) continue;
    const XKeyEvent& key = ev.xkey;
    // Only events already read are checked, so the matching press must be in the queue already.
    if (ev.type == KeyRelease && XEventsQueued(d_, QueuedAfterReading) > 0) {
      // Without detectable auto-repeat a held key sends release and press at one time:
      // both are dropped.
      XEvent next;
      XPeekEvent(d_, &next);
      if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
        XNextEvent(d_, &next);
        continue;
      }
    }
    std::string accelerator;
    Handler handler;
    ShortcutState state;
    if (ev.type == KeyPress) {
      // Lock bits are masked away here, so the chord fires whether or not Caps Lock or Num Lock is
      // on.
      unsigned mods = key.state & CHORD_MODIFIERS;
      auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) {
        return g.keycode == static_cast<int>(key.keycode) && g.chord.modifiers == mods;
      });
      // down stays set until the release, so repeated presses of a held key call the handler only
      // once.
      if (it == grabs_.end() || it->down) continue;  // not ours, or auto-repeat
      it->down = true;
      state = ShortcutState::Pressed;
      accelerator = it->accelerator;
      handler = it->handler;
    } else {
      // The modifiers may be up already: the release belongs to the chord whose key is down.
      auto it = std::find_if(grabs_.begin(), grabs_.end(),
                             [&](const Grab& g) { return g.keycode == static_cast<int>(key.keycode) && g.down; });
      if (it == grabs_.end()) continue;
      it->down = false;
      state = ShortcutState::Released;
      accelerator = it->accelerator;
      handler = it->handler;
    }
    // A handler may register or unregister shortcuts: it gets its own copies.
    if (handler) handler(accelerator, state);
  }
}

}  // namespace zc::platform
