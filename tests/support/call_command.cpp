#include "support/call_command.h"

#include <gtest/gtest.h>

#include <future>

namespace zc::test {

Answer call_command(const std::string& name, const Json& args) {
  static CloseHides close_hides;
  auto done = std::make_shared<std::promise<Answer>>();
  auto fut = done->get_future();
  Call call;
  call.name = name;
  call.args = args;
  call.close_hides = &close_hides;
  call.reply = [done](Answer a) { done->set_value(std::move(a)); };
  if (!invoke_handler(std::move(call))) return Answer{false, "unhandled"};
  return fut.get();
}

Json ok_value(const Answer& a) {
  EXPECT_TRUE(a.ok) << a.text;
  if (!a.ok) return Json();
  return Json::parse(a.text);
}

}  // namespace zc::test
