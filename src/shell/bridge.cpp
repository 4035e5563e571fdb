#include "shell/bridge.h"

#include <mutex>

namespace zc::shell {

namespace {

// Reads only the top level of a message, building no value: the library's event reader keeps
// its nesting on the heap, so a message too deep for `parse_json` can still be read this far.
class EnvelopeReader : public nlohmann::json_sax<Json> {
 public:
  CallEnvelope envelope;

  bool null() override { return value_done(); }
  bool boolean(bool) override { return value_done(); }
  bool number_integer(number_integer_t) override { return value_done(); }
  bool number_unsigned(number_unsigned_t v) override {
    if (top_level_key("id")) envelope.id = v;
    return value_done();
  }
  bool number_float(number_float_t, const string_t&) override { return value_done(); }
  bool string(string_t& v) override {
    if (top_level_key("name")) envelope.name = v;
    return value_done();
  }
  bool binary(binary_t&) override { return value_done(); }
  bool start_object(std::size_t) override { return open(); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (depth_ == 1) key_ = k;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool top_level_key(std::string_view k) const { return depth_ == 1 && key_ == k; }
  bool value_done() {
    if (depth_ == 1) key_.clear();
    return true;
  }
  bool open() {
    if (depth_ == 0 && seen_top_) return false;
    seen_top_ = true;
    if (depth_ == 1) key_.clear();  // the value of this key is deeper than the top level
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
  bool seen_top_ = false;
  std::string key_;
};

}  // namespace

CallEnvelope read_call_envelope(std::string_view text) {
  EnvelopeReader reader;
  Json::sax_parse(text.begin(), text.end(), &reader, nlohmann::detail::input_format_t::json, true);
  return reader.envelope;
}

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

std::string bad_message_text(const std::string& name, const std::string& why) {
  return "invalid args for command `" + name + "`: " + why;
}

std::string reply_text(std::uint64_t id, const Answer& answer) {
  std::string head = "{\"id\":" + std::to_string(id);
  if (answer.ok) return head + ",\"ok\":true,\"value\":" + (answer.text.empty() ? "null" : answer.text) + "}";
  return head + ",\"ok\":false,\"error\":" + write_compact(Json(answer.text)) + "}";
}

// The id and name of a refused message are read from at most this much of its start, where
// the page's half writes them.
constexpr std::size_t ENVELOPE_PREFIX = 4096;

// Answers a message that is refused as a whole: to its own call when its id can be read and
// no other call in flight holds it (the page's promise settles with the reason instead of
// waiting for good), else with id 0. `name_it`: the reason names the command, when there is
// one.
void Bridge::refuse(std::string_view text, std::string why, bool name_it,
                    const std::function<void(std::string)>& respond) {
  auto envelope = read_call_envelope(text.size() > MESSAGE_LIMIT ? text.substr(0, ENVELOPE_PREFIX) : text);
  std::uint64_t id = 0;
  if (envelope.id != 0 && !in_flight_->contains(envelope.id)) {
    id = envelope.id;
    if (name_it && !envelope.name.empty()) why = bad_message_text(envelope.name, why);
  }
  host_.post_to_main([respond, reply = reply_text(id, Answer{false, std::move(why)})] { respond(reply); });
}

void Bridge::handle(std::string_view text, const Caller& caller, std::function<void(std::string)> respond) {
  auto post = host_.post_to_main;
  if (text.size() > MESSAGE_LIMIT) return refuse(text, std::string(MESSAGE_TOO_LARGE_TEXT), false, respond);
  if (!caller.local_page) return refuse(text, std::string(NOT_LOCAL_PAGE_TEXT), false, respond);
  auto message = parse_bridge_message(text);
  // A message the reader refuses as a whole (its arguments nested too deep, a number past
  // the range of a double, a name that is no text) still answers its own call.
  if (!message) return refuse(text, message.error(), true, respond);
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

void Bridge::page_replaced() { in_flight_ = std::make_shared<std::set<std::uint64_t>>(); }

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
