// "plugin:autostart|enable", "|disable", "|is_enabled": the page switches the per-user
// start-up entry, which starts the program with "--quiet" at log-in.
#include "platform/autostart.h"
#include "shell/built_in_config.h"
#include "shell/operations.h"

namespace zc::shell {
namespace {

// Failures carry the status's error text; success carries the JSON literal null as the answer's
// value.
Answer answer_of(const Status& status) {
  if (!status.ok()) return Answer{false, status.error()};
  return Answer{true, "null"};
}

}  // namespace

void register_autostart_operations(OperationRegistry& registry) {
  OperationGroup group;
  group.group = "autostart";
  group.operations["enable"] = [](const Json&, const OperationContext&, OperationReply reply) {
    // Every operation reads the same built-in identifier, so the entry that enable writes is the
    // one that disable removes and is_enabled looks up.
    const BuiltInConfig config = built_in_config();
    platform::AutostartEntry entry{config.identity.identifier, config.identity.product_name, {"--quiet"}};
    reply(answer_of(platform::enable_autostart(entry)));
  };
  group.operations["disable"] = [](const Json&, const OperationContext&, OperationReply reply) {
    reply(answer_of(platform::disable_autostart(built_in_config().identity.identifier)));
  };
  group.operations["is_enabled"] = [](const Json&, const OperationContext&, OperationReply reply) {
    auto enabled = platform::autostart_enabled(built_in_config().identity.identifier);
    // A failed look-up answers its error; otherwise the JSON literal true or false.
    if (!enabled.ok()) return reply(Answer{false, enabled.error()});
    reply(Answer{true, *enabled ? "true" : "false"});
  };
  registry.add(std::move(group));
}

}  // namespace zc::shell
