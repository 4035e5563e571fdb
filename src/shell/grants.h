#pragma once
// The shell operations that the local page of the window "main" may call, and the one
// check that every platform operation passes before it runs.
#include <span>
#include <string>
#include <string_view>

namespace zc::shell {

// The granted operations, each named "plugin:GROUP|OP".
std::span<const std::string_view> main_window_grants();

// Who is calling: the window's label and whether the caller is the local page (the page
// served from the asset table, top frame).
struct Caller {
  std::string_view window_label;
  bool local_page = false;
};

// Whether `caller` may run the operation `name`.
bool is_granted(std::string_view name, const Caller& caller);

// Whether a call's name is a platform operation ("plugin:" followed by anything).
bool is_platform_operation(std::string_view name);

// The refusal of an operation the caller may not run; it names the operation.
std::string refusal_text(std::string_view name);

}  // namespace zc::shell
