#pragma once
// Runs one command through the dispatcher, as the shell does, and waits for its answer.
#include <string>

#include "json/json.h"
#include "main/dispatch.h"

namespace zc::test {

Answer call_command(const std::string& name, const Json& args = Json::object());

// The answer's value (parsed), or a failure of the test when it is an error.
Json ok_value(const Answer& a);

}  // namespace zc::test
