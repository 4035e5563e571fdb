#pragma once
// The one door from the page to the program: 22 named commands.
#include "command/call.h"

namespace zc {

// Handles every call to one of the 22 commands (true) and no other (false, the call left
// untouched for the shell). Inline commands are answered before it returns, except the two
// that open the browser, which answer once the URL opener has reported; task commands
// are started on the run time and answered from there.
bool invoke_handler(Call call);

}  // namespace zc
