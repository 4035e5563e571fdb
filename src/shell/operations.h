#pragma once
// The shell's platform operations: what the page reaches as "plugin:GROUP|OP" once the
// grant check has let the call through. Each facility fills its group from its own .cpp
// through one registration function, which `main` calls at start-up on the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "command/call.h"
#include "json/json.h"

typedef struct _GtkWindow GtkWindow;

namespace zc::shell {

// What an operation reaches. Valid for the whole run; use it on the main thread only,
// except `emit`, which may be called from any thread.
struct OperationContext {
  GtkWindow* window = nullptr;  // the window "main"
  // Sends one event (JSON text) to the page on a channel that the page made; the page's
  // wrapper passes the channel's id in the call's arguments (e.g. {"handler": 7}). The event
  // reaches the page on the main thread; events for a channel the page has dropped are lost.
  std::function<void(std::uint64_t channel, std::string payload)> emit;
};

// Answers a call exactly once, from any thread; the bridge hands the answer to the page on
// the main thread. Answer{true, "<JSON text>"} is a value, Answer{false, "text"} a failure.
using OperationReply = std::function<void(Answer)>;

// One operation: its JSON arguments (an object, {} when the page gave none).
// Runs on the main thread.
using Operation = std::function<void(const Json& args, const OperationContext& context, OperationReply reply)>;

// The operations of one group, e.g. "window", "updater", "global-shortcut", "autostart".
struct OperationGroup {
  std::string group;
  std::map<std::string, Operation> operations;  // by OP, e.g. "register"
  // Whether the facility exists on this machine (checked once, when the page loads); false
  // leaves the page's wrapper undefined (window.connector.globalShortcut, .autostart).
  // Empty: always there.
  std::function<bool()> available;
};

// The answer of a granted operation that no group provides.
inline constexpr std::string_view NOT_SUPPORTED_TEXT = "not supported on this platform";

// The operations that the shell can run, filled at start-up before the window is built.
class OperationRegistry {
 public:
  // Adds a group's operations (a second group of the same name adds to the first).
  void add(OperationGroup group);
  // The operation named "plugin:GROUP|OP", or null.
  const Operation* find(std::string_view name) const;
  // Whether the group exists on this machine: false when its `available` says so; true for
  // a group that was never added (its operations then answer NOT_SUPPORTED_TEXT).
  bool available(std::string_view group) const;

 private:
  std::map<std::string, Operation, std::less<>> operations_;       // by "plugin:GROUP|OP"
  std::map<std::string, std::function<bool()>, std::less<>> checks_;  // by GROUP
};

// The page's wrappers (window.connector) call these operations with these arguments:
//   "plugin:updater|check" {}: null, or {"version","currentVersion","date","body"}
//   "plugin:updater|download_and_install" {"handler": channel, "version": the update's}: the
//     update of that version that a check found (the latest found without "version"); events on the channel
//     {"event":"Started","data":{"contentLength":N|null}}, {"event":"Progress","data":
//     {"chunkLength":N}} per chunk, {"event":"Finished"}; then the updater installs
//   "plugin:global-shortcut|register" {"shortcut": accelerator, "handler": channel}: events
//     {"shortcut": accelerator, "state": "Pressed"|"Released"}
//   "plugin:global-shortcut|unregister_all" {}
//   "plugin:autostart|enable", "|disable" {}: null; "plugin:autostart|is_enabled" {}: a boolean

// The registration functions of the facilities, each defined in its own .cpp of src/shell
// (window_ops.cpp, updater_ops.cpp, shortcut_ops.cpp, autostart_ops.cpp). Weak: a facility
// whose file is not built is simply absent, and `main` skips it.
[[gnu::weak]] void register_window_operations(OperationRegistry& registry);
[[gnu::weak]] void register_updater_operations(OperationRegistry& registry);
[[gnu::weak]] void register_shortcut_operations(OperationRegistry& registry);
[[gnu::weak]] void register_autostart_operations(OperationRegistry& registry);

}  // namespace zc::shell
