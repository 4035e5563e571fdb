#pragma once
// The native half of window.connector, free of any toolkit: reads one message of the page
// (JSON text {"id": N, "name": TEXT, "args": {...}}), routes it to the dispatcher or, after
// the grant check, to a platform operation, and answers it as JSON text carrying its id.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "command/call.h"
#include "shell/grants.h"
#include "shell/operations.h"

namespace zc::shell {

struct BridgeMessage {
  std::uint64_t id = 0;
  std::string name;
  Json args;  // an object or another JSON value, {} when the page sent none
};

// Reads a message; an error text when it is not JSON, not an object, has no positive whole
// id or no name.
Result<BridgeMessage> parse_bridge_message(std::string_view text);

// The id and name at the top level of a message, read without building its value (0 and ""
// where they are missing or not a positive whole number and a text). Answers a message that
// `parse_bridge_message` refuses, so that its call still settles.
struct CallEnvelope {
  std::uint64_t id = 0;
  std::string name;
};
CallEnvelope read_call_envelope(std::string_view text);

// The refusal of a call whose message the reader refused: names the command and the reason.
std::string bad_message_text(const std::string& name, const std::string& why);

// {"id":N,"ok":true,"value":VALUE} or {"id":N,"ok":false,"error":TEXT}; id 0 when the
// message had none.
std::string reply_text(std::uint64_t id, const Answer& answer);

// What the bridge needs from the shell around it.
struct BridgeHost {
  const OperationRegistry* operations = nullptr;
  OperationContext context;
  std::shared_ptr<const platform::AppWindow> window;
  CloseHides* close_hides = nullptr;
  // The program's commands (the dispatcher): true when it took the call.
  std::function<bool(Call)> commands;
  // Runs `task` on the main thread later (the GTK shell: g_idle_add).
  std::function<void(std::function<void()> task)> post_to_main;
};

class Bridge {
 public:
  explicit Bridge(BridgeHost host) : host_(std::move(host)) {}

  // Handles one message on the main thread. `respond` gets the reply text exactly once, on
  // the main thread and never before this returns; a second message with the id of a call
  // still in flight is refused and leaves the first alone.
  void handle(std::string_view text, const Caller& caller, std::function<void(std::string)> respond);

  std::size_t in_flight() const { return in_flight_->size(); }

  // The page was loaded again (a reload, or after its web process ended): its new document
  // numbers its calls from 1 again, so the calls of the old one no longer hold their ids.
  // Their answers still go out, to a document that is gone.
  void page_replaced();

 private:
  void route(BridgeMessage message, const Caller& caller, std::function<void(Answer)> answer);
  void refuse(std::string_view text, std::string why, bool name_it, const std::function<void(std::string)>& respond);
  BridgeHost host_;
  std::shared_ptr<std::set<std::uint64_t>> in_flight_ = std::make_shared<std::set<std::uint64_t>>();
};

inline constexpr std::string_view NOT_LOCAL_PAGE_TEXT = "message refused: it does not come from the local page";
inline constexpr std::string_view DUPLICATE_CALL_TEXT = "a call with this id is already in flight";

// The largest message the bridge reads, the relay's frame limit: a larger one is refused
// before it is parsed, so that the main loop never waits on a message's size. The page's
// half refuses a message of more characters before it leaves the page.
inline constexpr std::size_t MESSAGE_LIMIT = 16 * 1024 * 1024;
inline constexpr std::string_view MESSAGE_TOO_LARGE_TEXT = "message refused: larger than 16 MiB";

}  // namespace zc::shell
