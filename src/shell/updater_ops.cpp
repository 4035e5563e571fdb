// "plugin:updater|check" and "|download_and_install": the page's update check against the
// built-in manifest address and key, and the download, signature check, installation and
// restart of the update that the last check found, with progress events on the page's
// channel.
#include <mutex>
#include <optional>

#include "shell/operations.h"
#include "update/updater.h"

namespace zc::shell {
namespace {

// The update the last check found: the page's download goes for it (the page checks again
// right before it downloads, so this is the newest release at that moment).
struct HeldUpdate {
  std::mutex m;
  std::optional<update::Update> update;
};
HeldUpdate& held_update() {
  static HeldUpdate h;
  return h;
}

void check(const Json&, const OperationContext&, OperationReply reply) {
  rt::spawn([](OperationReply reply) -> rt::Task<void> {
    auto found = co_await update::check_for_update(update::builtin_updater_settings());
    if (!found) co_return reply(Answer{false, found.error()});
    if (!*found) co_return reply(Answer{true, "null"});
    std::string value = write_compact(update::update_json(**found));
    {
      std::lock_guard lock(held_update().m);
      held_update().update = **found;
    }
    reply(Answer{true, std::move(value)});
  }(std::move(reply)));
}

void download_and_install(const Json& args, const OperationContext& context, OperationReply reply) {
  auto handler = args.find("handler");
  if (handler == args.end() || !handler->is_number_unsigned())
    return reply(Answer{false, "download_and_install needs the page's event channel"});
  std::uint64_t channel = handler->get<std::uint64_t>();
  std::optional<update::Update> target;
  {
    std::lock_guard lock(held_update().m);
    target = held_update().update;
  }
  if (!target) return reply(Answer{false, "no update to install: check for one first"});
  auto emit = context.emit;
  auto events = [emit, channel](const Json& event) { emit(channel, write_compact(event)); };
  rt::spawn([](update::Update target, update::DownloadEvents events, OperationReply reply) -> rt::Task<void> {
    // Answers only when it fails: a successful installation restarts the program.
    auto failed = co_await update::download_and_install(update::builtin_updater_settings(), std::move(target),
                                                        std::move(events));
    reply(Answer{false, failed.error()});
  }(std::move(*target), std::move(events), std::move(reply)));
}

}  // namespace

void register_updater_operations(OperationRegistry& registry) {
  OperationGroup group;
  group.group = "updater";
  group.operations["check"] = check;
  group.operations["download_and_install"] = download_and_install;
  registry.add(std::move(group));
}

}  // namespace zc::shell
