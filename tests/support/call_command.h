#pragma once
// Runs one command through the dispatcher, as the shell does, and waits for its answer.
#include <string>

#include "json/json.h"
#include "main/dispatch.h"

namespace zc::test {

Answer call_command(const std::string& name, const Json& args = Json::object());

// Runs zobrin-invoke (in ZOBRIN_BINARY_DIR of the environment, or of the build) with `args`,
// through the shell, and answers its standard output.
std::string run_invoke_tool(const std::string& args);

// The answer's value (parsed), or a failure of the test when it is an error.
Json ok_value(const Answer& a);

}  // namespace zc::test
