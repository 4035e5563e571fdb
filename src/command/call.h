#pragma once
// A call of one of the program's commands as the shell hands it to the dispatcher, and its
// answer: what both sides share, below both.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "command/close_hides.h"
#include "json/json.h"
#include "platform/app_window.h"

namespace zc {

// What a call answers: a value (compact JSON text) or an error text.
struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};

// One call as the shell hands it over. `reply` is called exactly once: on the calling
// thread for inline commands, on a run-time worker for task commands, and on the URL
// opener's thread for the inline commands that open the browser (`open_browser`,
// `start_auth_flow`), which answer once the opener has reported.
struct Call {
  std::string name;
  std::optional<Json> args;                       // none: the arguments came as raw bytes
  std::shared_ptr<const platform::AppWindow> window;  // none: the shell could not name it
  CloseHides* close_hides = nullptr;               // none: not in the managed state
  std::function<void(Answer)> reply;
};

// The shell's error text for a name that no command has.
std::string unknown_command_text(const std::string& name);

}  // namespace zc
