// "plugin:updater|check" and "|download_and_install": the page's update check against the
// built-in manifest address and key, and the download, signature check, installation and
// restart of an update a check found, with progress events on the page's channel.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "shell/main_window.h"
#include "shell/operations.h"
#include "update/updater.h"

namespace zc::shell {
namespace {

// The updates the checks found, by version, and the latest of them. The page installs the
// update it was given: its version picks it here, so an update found later never takes the
// place of the one the page asked for.
struct FoundUpdates {
  std::mutex m;
  std::map<std::string, update::Update> by_version;
  std::optional<std::string> latest;
};
FoundUpdates& found_updates() {
  static FoundUpdates f;
  return f;
}

void remember(const update::Update& u) {
  auto& f = found_updates();
  std::lock_guard lock(f.m);
  f.by_version.insert_or_assign(u.manifest.version, u);
  f.latest = u.manifest.version;
}

// The found update of `version` (the latest found when none is named), or none.
std::optional<update::Update> found(const std::optional<std::string>& version) {
  auto& f = found_updates();
  std::lock_guard lock(f.m);
  const std::optional<std::string>& key = version ? version : f.latest;
  if (!key) return std::nullopt;
  auto it = f.by_version.find(*key);
  if (it == f.by_version.end()) return std::nullopt;
  return it->second;
}

void check(const Json&, const OperationContext&, OperationReply reply) {
  rt::spawn([](OperationReply reply) -> rt::Task<void> {
    auto checked = co_await update::check_for_update(update::builtin_updater_settings());
    if (!checked) co_return reply(Answer{false, checked.error()});
    if (!*checked) co_return reply(Answer{true, "null"});
    remember(**checked);
    reply(Answer{true, write_compact(update::update_json(**checked))});
  }(std::move(reply)));
}

// The restart once the page has had every event of the download: the events go out as
// scripts in the bridge's world from the main loop, so a script queued after them finishes
// after their handlers ran. Without a web view, or when that script never answers, the
// program restarts all the same.
struct Restart {
  GtkWindow* window;
  update::ProgramTarget target;
  OperationReply reply;
  bool done = false;
};
constexpr guint RESTART_WAIT_MS = 3000;

void restart_now(Restart& r) {
  if (r.done) return;
  r.done = true;
  // A program started quietly and opened since comes back with its window.
  bool shown = r.window && gtk_widget_get_visible(GTK_WIDGET(r.window));
  r.target.args = update::restart_arguments(std::move(r.target.args), shown);
  auto failed = update::restart_into(r.target);  // answers only when it failed
  r.reply(Answer{false, failed.text});
}

WebKitWebView* web_view_of(GtkWindow* window) {
  GtkWidget* child = window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Main thread, queued behind the download's events.
gboolean restart_when_delivered(gpointer data) {
  // Shared by the script's answer and the time limit; the last one to run frees it.
  auto* r = new std::shared_ptr<Restart>(static_cast<Restart*>(data));
  WebKitWebView* view = web_view_of((*r)->window);
  if (!view) {
    restart_now(**r);
    delete r;
    return G_SOURCE_REMOVE;
  }
  auto* for_timer = new std::shared_ptr<Restart>(*r);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, RESTART_WAIT_MS,
      [](gpointer d) -> gboolean {
        restart_now(**static_cast<std::shared_ptr<Restart>*>(d));
        return G_SOURCE_REMOVE;
      },
      for_timer, [](gpointer d) { delete static_cast<std::shared_ptr<Restart>*>(d); });
  webkit_web_view_evaluate_javascript(
      view, "void 0", -1, BRIDGE_WORLD, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer d) {
        std::unique_ptr<std::shared_ptr<Restart>> r(static_cast<std::shared_ptr<Restart>*>(d));
        if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
          g_object_unref(v);
        restart_now(**r);
      },
      r);
  return G_SOURCE_REMOVE;
}

std::optional<std::string> version_arg(const Json& args) {
  auto it = args.find("version");
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

void download_and_install(const Json& args, const OperationContext& context, OperationReply reply) {
  auto handler = args.find("handler");
  if (handler == args.end() || !handler->is_number_unsigned())
    return reply(Answer{false, "download_and_install needs the page's event channel"});
  std::uint64_t channel = handler->get<std::uint64_t>();
  auto version = version_arg(args);
  auto target = found(version);
  if (!target)
    return reply(Answer{false, version ? "no update " + *version + " was found: check for updates again"
                                       : "no update to install: check for one first"});
  auto emit = context.emit;
  auto events = [emit, channel](const Json& event) { emit(channel, write_compact(event)); };
  rt::spawn([](GtkWindow* window, update::Update target, update::DownloadEvents events,
               OperationReply reply) -> rt::Task<void> {
    auto installed = co_await update::download_verify_install(update::builtin_updater_settings(), std::move(target),
                                                              std::move(events));
    if (!installed) co_return reply(Answer{false, installed.error()});
    g_idle_add(restart_when_delivered, new Restart{window, std::move(*installed), std::move(reply)});
  }(context.window, std::move(*target), std::move(events), std::move(reply)));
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
