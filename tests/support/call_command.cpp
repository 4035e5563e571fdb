/*
 * Runs commands as the shell does. call_command passes invoke_handler a Call whose reply fulfils a
 * promise, then blocks on the matching future, so a handler may answer later from another thread.
 * run_invoke_tool collects the output of the zobrin-invoke helper, and ok_value parses a
 * successful answer's text as JSON.
 */
#include "support/call_command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>

namespace zc::test {

Answer call_command(const std::string& name, const Json& args) {
  // A single CloseHides, shared by every call for the life of the process.
  static CloseHides close_hides;
  auto done = std::make_shared<std::promise<Answer>>();
  auto fut = done->get_future();
  Call call;
  call.name = name;
  call.args = args;
  call.close_hides = &close_hides;
  call.reply = [done](Answer a) { done->set_value(std::move(a)); };
  // An unhandled name answers at once; otherwise this waits, with no limit, until the reply is
  // set.
  if (!invoke_handler(std::move(call))) return Answer{false, "unhandled"};
  return fut.get();
}

std::string run_invoke_tool(const std::string& args) {
  const char* dir = std::getenv("ZOBRIN_BINARY_DIR");
  // An unset or empty ZOBRIN_BINARY_DIR falls back to the build's directory; args go to the shell
  // unquoted.
  std::string cmd = std::string(dir && *dir ? dir : ZOBRIN_BINARY_DIR) + "/zobrin-invoke " + args;
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  // A failed popen gives an empty string, the same as a tool that printed nothing.
  if (!p) return out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

Json ok_value(const Answer& a) {
  EXPECT_TRUE(a.ok) << a.text;
  // After recording the failure, an error answer yields a default-constructed Json instead of
  // parsing its text.
  if (!a.ok) return Json();
  return Json::parse(a.text);
}

}  // namespace zc::test
