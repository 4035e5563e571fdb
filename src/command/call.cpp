/*
 * Builds the error text the shell answers for a call naming no command.
 */
#include "command/call.h"

namespace zc {

// The name goes in as it is, unquoted and unescaped.
std::string unknown_command_text(const std::string& name) { return "command " + name + " not found"; }

}  // namespace zc
