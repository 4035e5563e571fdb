#pragma once
// The one door from the page to the program: 22 named commands.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "json/json.h"
#include "main/close_hides.h"
#include "platform/app_window.h"

namespace zc {

// What a call answers: a value (compact JSON text) or an error text.
struct Answer {
  bool ok = false;
  std::string text;
  bool operator==(const Answer&) const = default;
};

// One call as the shell hands it over. `reply` is called exactly once, on the calling
// thread for inline commands and on a run-time worker for task commands.
struct Call {
  std::string name;
  std::optional<Json> args;                       // none: the arguments came as raw bytes
  std::shared_ptr<const platform::AppWindow> window;  // none: the shell could not name it
  CloseHides* close_hides = nullptr;               // none: not in the managed state
  std::function<void(Answer)> reply;
};

// Handles every call to one of the 22 commands (true) and no other (false, the call left
// untouched for the shell). Inline commands are answered before it returns; task commands
// are started on the run time and answered from there.
bool invoke_handler(Call call);

// The shell's error text for a name that no command has.
std::string unknown_command_text(const std::string& name);

}  // namespace zc
