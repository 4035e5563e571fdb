// "plugin:global-shortcut|register", "|unregister", "|unregister_all", "|is_registered":
// X11 key grabs on a display connection of their own, whose input the GTK main loop
// watches; each press and release goes to the page on the channel given at registration.
#include <glib.h>

#include <memory>

#include "platform/global_shortcut.h"
#include "shell/operations.h"

namespace zc::shell {
namespace {

gboolean on_x_input(GIOChannel*, GIOCondition, gpointer data) {
  static_cast<platform::GlobalShortcuts*>(data)->dispatch();
  return G_SOURCE_CONTINUE;
}

// The grabs, opened on first use on the main thread; null where there is no X11 display.
platform::GlobalShortcuts* shortcuts() {
  static std::unique_ptr<platform::GlobalShortcuts> instance = [] {
    auto opened = platform::GlobalShortcuts::open();
    if (!opened) return std::unique_ptr<platform::GlobalShortcuts>{};
    auto s = std::move(*opened);
    GIOChannel* channel = g_io_channel_unix_new(s->fd());
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &on_x_input, s.get());
    g_io_channel_unref(channel);  // the watch keeps it
    return s;
  }();
  return instance.get();
}

// Requests may have read events into Xlib's queue without the connection turning readable.
void dispatch_soon() {
  g_idle_add(
      [](gpointer) -> gboolean {
        if (auto* s = shortcuts()) s->dispatch();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

std::optional<std::string> shortcut_arg(const Json& args) {
  auto it = args.find("shortcut");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

const Answer NO_SHORTCUT{false, "the call needs a \"shortcut\" text"};
const Answer ABSENT{false, "global shortcuts need an X11 display"};

void register_one(const Json& args, const OperationContext& context, OperationReply reply) {
  auto* s = shortcuts();
  if (!s) return reply(ABSENT);
  auto accel = shortcut_arg(args);
  if (!accel) return reply(NO_SHORTCUT);
  auto handler = args.find("handler");
  if (handler == args.end() || !handler->is_number_unsigned())
    return reply(Answer{false, "register needs the page's event channel"});
  std::uint64_t channel = handler->get<std::uint64_t>();
  auto emit = context.emit;
  auto registered = s->register_shortcut(*accel, [emit, channel](const std::string& a, platform::ShortcutState st) {
    emit(channel, write_compact(Json{{"shortcut", a}, {"state", platform::state_name(st)}}));
  });
  dispatch_soon();
  reply(registered ? Answer{true, "null"} : Answer{false, registered.error()});
}

void unregister_one(const Json& args, const OperationContext&, OperationReply reply) {
  auto* s = shortcuts();
  if (!s) return reply(ABSENT);
  auto accel = shortcut_arg(args);
  if (!accel) return reply(NO_SHORTCUT);
  s->unregister(*accel);
  dispatch_soon();
  reply(Answer{true, "null"});
}

void unregister_all(const Json&, const OperationContext&, OperationReply reply) {
  auto* s = shortcuts();
  if (!s) return reply(ABSENT);
  s->unregister_all();
  dispatch_soon();
  reply(Answer{true, "null"});
}

void is_registered(const Json& args, const OperationContext&, OperationReply reply) {
  auto* s = shortcuts();
  if (!s) return reply(ABSENT);
  auto accel = shortcut_arg(args);
  if (!accel) return reply(NO_SHORTCUT);
  reply(Answer{true, s->is_registered(*accel) ? "true" : "false"});
}

}  // namespace

void register_shortcut_operations(OperationRegistry& registry) {
  OperationGroup group;
  group.group = "global-shortcut";
  group.operations["register"] = register_one;
  group.operations["unregister"] = unregister_one;
  group.operations["unregister_all"] = unregister_all;
  group.operations["is_registered"] = is_registered;
  group.available = [] { return shortcuts() != nullptr; };
  registry.add(std::move(group));
}

}  // namespace zc::shell
