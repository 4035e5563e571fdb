#include "shell/bridge.h"

#include <mutex>

namespace zc::shell {

Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return Error{"message is not JSON: " + parsed.error()};
  const Json& m = *parsed;
  if (!m.is_object()) return Error{"message is not a JSON object"};
  auto id = m.find("id");
  if (id == m.end() || !id->is_number_unsigned() || id->get<std::uint64_t>() == 0) {
    return Error{"message has no call id"};
  }
  auto name = m.find("name");
  if (name == m.end() || !name->is_string() || name->get<std::string>().empty()) {
    return Error{"message names no command"};
  }
  auto args = m.find("args");
  return BridgeMessage{id->get<std::uint64_t>(), name->get<std::string>(),
                       args == m.end() || args->is_null() ? Json::object() : *args};
}

std::string reply_text(std::uint64_t id, const Answer& answer) {
  std::string head = "{\"id\":" + std::to_string(id);
  if (answer.ok) return head + ",\"ok\":true,\"value\":" + (answer.text.empty() ? "null" : answer.text) + "}";
  return head + ",\"ok\":false,\"error\":" + write_compact(Json(answer.text)) + "}";
}

void Bridge::handle(std::string_view text, const Caller& caller, std::function<void(std::string)> respond) {
  auto post = host_.post_to_main;
  if (!caller.local_page) {
    post([respond, reply = reply_text(0, Answer{false, std::string(NOT_LOCAL_PAGE_TEXT)})] { respond(reply); });
    return;
  }
  auto message = parse_bridge_message(text);
  if (!message) {
    post([respond, reply = reply_text(0, Answer{false, message.error()})] { respond(reply); });
    return;
  }
  std::uint64_t id = message->id;
  if (!in_flight_->insert(id).second) {
    post([respond, reply = reply_text(id, Answer{false, std::string(DUPLICATE_CALL_TEXT)})] { respond(reply); });
    return;
  }
  // Called once, on the main thread or on a run-time worker; the reply goes out from the
  // main thread either way, and the id is free again once it has.
  auto once = std::make_shared<std::once_flag>();
  auto answer = [post, respond, id, once, in_flight = in_flight_](Answer a) {
    std::call_once(*once, [&] {
      post([respond, in_flight, id, reply = reply_text(id, a)] {
        in_flight->erase(id);
        respond(reply);
      });
    });
  };
  route(std::move(*message), caller, std::move(answer));
}

void Bridge::route(BridgeMessage message, const Caller& caller, std::function<void(Answer)> answer) {
  if (is_platform_operation(message.name)) {
    if (!is_granted(message.name, caller)) return answer(Answer{false, refusal_text(message.name)});
    const Operation* op = host_.operations ? host_.operations->find(message.name) : nullptr;
    if (!op) return answer(Answer{false, std::string(NOT_SUPPORTED_TEXT)});
    (*op)(message.args, host_.context, answer);
    return;
  }
  Call call{message.name, std::move(message.args), host_.window, host_.close_hides, answer};
  if (!host_.commands || !host_.commands(std::move(call))) answer(Answer{false, unknown_command_text(message.name)});
}

}  // namespace zc::shell
