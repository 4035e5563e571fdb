// The window, application and event operations of the window "main".
#include <gtk/gtk.h>

#include <set>
#include <string>
#include <utility>

#include "shell/built_in_config.h"
#include "shell/gtk_app_window.h"
#include "shell/operations.h"

namespace zc::shell {
namespace {

// The three answer forms: a value as compact JSON, the JSON null, and an error text.
Answer value(const Json& v) { return Answer{true, write_compact(v)}; }
Answer nothing() { return Answer{true, "null"}; }
Answer failure(std::string text) { return Answer{false, std::move(text)}; }

// An operation that only acts on the window and answers nothing.
Operation act(void (*step)(GtkWindow*)) {
  // The window check comes first; the reply follows the step, so it reports success only after the
  // step has run.
  return [step](const Json&, const OperationContext& c, OperationReply reply) {
    if (!c.window) return reply(failure("the window is gone"));
    step(c.window);
    reply(nothing());
  };
}

// An operation that reads the window.
Operation read(Json (*get)(GtkWindow*)) {
  // The getter runs only on a live window; its JSON is sent as the answer.
  return [get](const Json&, const OperationContext& c, OperationReply reply) {
    if (!c.window) return reply(failure("the window is gone"));
    reply(value(get(c.window)));
  };
}

std::optional<bool> flag_arg(const Json& args) {
  // Expects {"value": true or false}; a non-object, a missing key or {"value": "yes"} all give
  // none.
  auto v = args.is_object() ? args.find("value") : args.end();
  if (v == args.end() || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

Operation set_flag(void (*step)(GtkWindow*, bool)) {
  // The arguments are checked before the window, so a malformed call is refused even when the
  // window is gone.
  return [step](const Json& args, const OperationContext& c, OperationReply reply) {
    auto on = flag_arg(args);
    if (!on) return reply(failure("invalid args `value` for command: expected a boolean"));
    if (!c.window) return reply(failure("the window is gone"));
    step(c.window, *on);
    reply(nothing());
  };
}

std::optional<std::pair<int, int>> int_pair(const Json& args, const char* a, const char* b) {
  if (!args.is_object()) return std::nullopt;
  auto x = args.find(a), y = args.find(b);
  // Both keys must be integers within 32 bits; {"x": 3000000000, "y": 0} gives none.
  if (x == args.end() || y == args.end() || !x->is_number_integer() || !y->is_number_integer()) return std::nullopt;
  auto in_range = [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (!in_range(x->get<std::int64_t>()) || !in_range(y->get<std::int64_t>())) return std::nullopt;
  return std::pair{static_cast<int>(x->get<std::int64_t>()), static_cast<int>(y->get<std::int64_t>())};
}

bool state_has(GtkWindow* w, GdkWindowState bit) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // False while the window has no GdkWindow yet, e.g. before it is realized.
  return gdk && (gdk_window_get_state(gdk) & bit);
}

// GTK's integer scale factor: 2 on a doubled display, so physical pixels are logical ones times
// this.
int scale(GtkWindow* w) { return gtk_widget_get_scale_factor(GTK_WIDGET(w)); }

// What X can show. A position travels as a signed 16-bit number (40000 would arrive as
// -25536), and a window larger than the screen only costs the web process its memory (at
// 40000 by 40000 it ends): both are refused rather than clamped, so the page learns of it.
constexpr int POSITION_LIMIT = 32767;

std::string position_refusal() {
  // Reads "between -32767 and 32767".
  return "invalid args for command: `x` and `y` must lie between -" + std::to_string(POSITION_LIMIT) + " and " +
         std::to_string(POSITION_LIMIT);
}

// The screen's size in physical pixels.
std::pair<int, int> screen_size(GtkWindow* w) {
  GdkWindow* root = gdk_screen_get_root_window(gtk_window_get_screen(w));
  // The root window's logical size times the scale: 1920 by 1080 at scale 2 gives 3840 by 2160.
  return {gdk_window_get_width(root) * scale(w), gdk_window_get_height(root) * scale(w)};
}

std::string size_refusal(std::pair<int, int> screen) {
  return "invalid args for command: `width` and `height` must be at most the screen's size, " +
         std::to_string(screen.first) + " by " + std::to_string(screen.second);
}

// A monitor as the page sees it, in physical pixels like the window's position: its whole
// area and its work area (without panels and docks).
Json rect_json(const GdkRectangle& r, int s) {
  // Each coordinate is multiplied by s: a geometry x of 1920 at s = 2 becomes 3840.
  return Json{{"position", Json{{"x", r.x * s}, {"y", r.y * s}}},
              {"size", Json{{"height", r.height * s}, {"width", r.width * s}}}};
}

// Every monitor is reported with the window's scale factor s, as a number, both in its sizes and
// in scaleFactor.
Json monitor_json(GdkMonitor* m, int s) {
  GdkRectangle area, work;
  gdk_monitor_get_geometry(m, &area);
  gdk_monitor_get_workarea(m, &work);
  const char* model = gdk_monitor_get_model(m);
  Json out = rect_json(area, s);
  // A monitor without a model gets a null name.
  out["name"] = model ? Json(model) : Json(nullptr);
  out["scaleFactor"] = static_cast<double>(s);
  out["workArea"] = rect_json(work, s);
  return out;
}

Json available_monitors(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  Json list = Json::array();
  // Monitors are listed in the display's own order.
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    list.push_back(monitor_json(gdk_display_get_monitor(display, i), scale(w)));
  }
  return list;
}

// The monitor the display calls primary; the first one where none is marked.
Json primary_monitor(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* m = gdk_display_get_primary_monitor(display);
  if (!m && gdk_display_get_n_monitors(display) > 0) m = gdk_display_get_monitor(display, 0);
  // With no monitors at all the answer is null.
  return m ? monitor_json(m, scale(w)) : Json(nullptr);
}

void toggle_maximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else gtk_window_maximize(w);
}

// The window's resize listeners: each sends {"width","height"} (physical inner size) to its
// page channel whenever the size changes.
struct ResizeListener {
  // A copy of the context's emit, so the listener keeps working after the operation's context is
  // gone.
  std::function<void(std::uint64_t, std::string)> emit;
  std::uint64_t channel = 0;
  // The last size sent; a configure event at this size sends nothing.
  int width = 0, height = 0;
  // Written after connecting, since the id exists only then; the destroy notify reads it.
  gulong id = 0;  // the signal handler's id, the page's event id
};

// The ids of the live resize listeners (main thread only): the page may stop these and no
// other handler of the window, whatever number it sends.
std::set<gulong>& resize_listener_ids() {
  // Entries are added in listen and removed by each handler's destroy notify, so the set follows
  // the live handlers.
  static std::set<gulong> ids;
  return ids;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* l = static_cast<ResizeListener*>(data);
  int s = gtk_widget_get_scale_factor(widget);
  // Event sizes are logical: 800 by 600 at scale 2 becomes 1600 by 1200 before the compare, so a
  // pure move sends nothing.
  int w = event->width * s, h = event->height * s;
  if (w != l->width || h != l->height) {
    l->width = w;
    l->height = h;
    l->emit(l->channel, write_compact(Json{{"height", h}, {"width", w}}));
  }
  // FALSE lets the window's other configure handlers run as well.
  return FALSE;
}

void listen(const Json& args, const OperationContext& c, OperationReply reply) {
  if (!args.is_object() || !args.contains("event") || !args["event"].is_string()) {
    return reply(failure("invalid args `event` for command: expected a string"));
  }
  if (!args.contains("handler") || !args["handler"].is_number_unsigned()) {
    return reply(failure("invalid args `handler` for command: expected a channel id"));
  }
  // "resized" is the only event; any other name is refused by name.
  if (args["event"] != "resized") return reply(failure("unknown event " + args["event"].get<std::string>()));
  if (!c.window) return reply(failure("the window is gone"));
  auto size = inner_size(c.window);
  // Seeded with the current inner size (0 by 0 when there is none), so the first configure event
  // at that size sends nothing.
  auto* l = new ResizeListener{c.emit, args["handler"].get<std::uint64_t>(), size ? size->width : 0,
                               size ? size->height : 0};
  gulong id = g_signal_connect_data(
      c.window, "configure-event", G_CALLBACK(on_configure), l,
      [](gpointer data, GClosure*) {
        auto* listener = static_cast<ResizeListener*>(data);
        resize_listener_ids().erase(listener->id);
        delete listener;
      },
      G_CONNECT_DEFAULT);
  l->id = id;
  resize_listener_ids().insert(id);
  // The handler id is also the page's event id for unlisten.
  reply(value(static_cast<std::uint64_t>(id)));
}

void unlisten(const Json& args, const OperationContext& c, OperationReply reply) {
  if (!args.is_object() || !args.contains("eventId") || !args["eventId"].is_number_unsigned()) {
    return reply(failure("invalid args `eventId` for command: expected an event id"));
  }
  auto id = args["eventId"].get<std::uint64_t>();
  // Only ids in the set that are still connected to this window are disconnected; any other
  // number, or a gone window, still answers null.
  if (c.window && resize_listener_ids().count(static_cast<gulong>(id)) &&
      g_signal_handler_is_connected(c.window, static_cast<gulong>(id))) {
    g_signal_handler_disconnect(c.window, static_cast<gulong>(id));
  }
  reply(nothing());
}

OperationGroup window_group() {
  OperationGroup g{"window", {}, {}};
  auto& o = g.operations;
  // show and hide act at once and answer null.
  o["show"] = act([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
  o["hide"] = act([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
  // A close request, as from the window's own close button: the close-to-hide rule applies.
  o["close"] = [](const Json&, const OperationContext& c, OperationReply reply) {
    if (!c.window) return reply(failure("the window is gone"));
    // The answer goes out first; the close runs later from the main loop, holding a reference so
    // the window outlives the wait.
    reply(nothing());
    g_idle_add(
        [](gpointer w) -> gboolean {
          gtk_window_close(GTK_WINDOW(w));
          g_object_unref(w);
          return G_SOURCE_REMOVE;
        },
        g_object_ref(c.window));
  };
  o["minimize"] = act([](GtkWindow* w) { gtk_window_iconify(w); });
  o["unminimize"] = act([](GtkWindow* w) { gtk_window_deiconify(w); });
  o["maximize"] = act([](GtkWindow* w) { gtk_window_maximize(w); });
  o["unmaximize"] = act([](GtkWindow* w) { gtk_window_unmaximize(w); });
  o["toggle_maximize"] = act(toggle_maximize);
  // Same action as toggle_maximize under a second name.
  o["internal_toggle_maximize"] = act(toggle_maximize);
  // Presenting the window raises it and asks for focus.
  o["set_focus"] = act([](GtkWindow* w) { gtk_window_present(w); });
  o["request_user_attention"] = [](const Json& args, const OperationContext& c, OperationReply reply) {
    auto kind = args.is_object() && args.contains("value") ? args["value"] : Json(nullptr);
    // Both kinds set the same urgency hint; null clears it.
    if (!kind.is_null() && kind != "critical" && kind != "informational") {
      return reply(failure("invalid args `value` for command: expected \"critical\", \"informational\" or null"));
    }
    if (!c.window) return reply(failure("the window is gone"));
    gtk_window_set_urgency_hint(c.window, !kind.is_null());
    reply(nothing());
  };
  o["set_position"] = [](const Json& args, const OperationContext& c, OperationReply reply) {
    auto p = int_pair(args, "x", "y");
    if (!p) return reply(failure("invalid args for command: expected whole numbers `x` and `y`"));
    // Checked before the window: x = 40000 is refused here, not wrapped.
    auto shown = [](int v) { return v >= -POSITION_LIMIT && v <= POSITION_LIMIT; };
    if (!shown(p->first) || !shown(p->second)) {
      return reply(failure(position_refusal()));
    }
    if (!c.window) return reply(failure("the window is gone"));
    // Physical to logical by integer division: x = 1001 at scale 2 moves to 500.
    gtk_window_move(c.window, p->first / scale(c.window), p->second / scale(c.window));
    reply(nothing());
  };
  o["set_size"] = [](const Json& args, const OperationContext& c, OperationReply reply) {
    auto p = int_pair(args, "width", "height");
    // Zero, negative or non-integer sizes are refused before the window is checked.
    if (!p || p->first <= 0 || p->second <= 0) {
      return reply(failure("invalid args for command: expected positive whole numbers `width` and `height`"));
    }
    if (!c.window) return reply(failure("the window is gone"));
    auto screen = screen_size(c.window);
    // Against a 3840 by 2160 screen, a width of 4000 is refused.
    if (p->first > screen.first || p->second > screen.second) return reply(failure(size_refusal(screen)));
    gtk_window_resize(c.window, p->first / scale(c.window), p->second / scale(c.window));
    reply(nothing());
  };
  o["set_always_on_top"] = set_flag([](GtkWindow* w, bool on) { gtk_window_set_keep_above(w, on); });
  // Skipping the taskbar also skips the pager, with one flag for both.
  o["set_skip_taskbar"] = set_flag([](GtkWindow* w, bool on) {
    gtk_window_set_skip_taskbar_hint(w, on);
    gtk_window_set_skip_pager_hint(w, on);
  });
  // A window without a title answers "".
  o["title"] = read([](GtkWindow* w) { return Json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""); });
  o["scale_factor"] = read([](GtkWindow* w) { return Json(static_cast<double>(scale(w))); });
  o["is_visible"] = read([](GtkWindow* w) { return Json(static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w)))); });
  o["is_minimized"] = read([](GtkWindow* w) { return Json(state_has(w, GDK_WINDOW_STATE_ICONIFIED)); });
  o["is_maximized"] = read([](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_is_maximized(w))); });
  o["is_fullscreen"] = read([](GtkWindow* w) { return Json(state_has(w, GDK_WINDOW_STATE_FULLSCREEN)); });
  o["is_focused"] = read([](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_is_active(w))); });
  o["is_decorated"] = read([](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_decorated(w))); });
  o["is_resizable"] = read([](GtkWindow* w) { return Json(static_cast<bool>(gtk_window_get_resizable(w))); });
  // Reads GDK's window state, so it shows what the window has, not what set_always_on_top asked
  // for.
  o["is_always_on_top"] = read([](GtkWindow* w) { return Json(state_has(w, GDK_WINDOW_STATE_ABOVE)); });
  o["outer_position"] = read([](GtkWindow* w) {
    auto p = outer_position(w);
    // Null when the position is not available.
    return p ? Json{{"x", p->x}, {"y", p->y}} : Json(nullptr);
  });
  o["outer_size"] = read([](GtkWindow* w) {
    auto s = outer_size(w);
    return s ? Json{{"height", s->height}, {"width", s->width}} : Json(nullptr);
  });
  o["available_monitors"] = read(available_monitors);
  o["primary_monitor"] = read(primary_monitor);
  o["inner_size"] = read([](GtkWindow* w) {
    auto s = inner_size(w);
    return s ? Json{{"height", s->height}, {"width", s->width}} : Json(nullptr);
  });
  return g;
}

OperationGroup app_group(const BuiltInConfig& config) {
  OperationGroup g{"app", {}, {}};
  // Each operation answers a fixed string taken from the built-in configuration when it is
  // registered.
  auto answer = [](std::string text) {
    return [text](const Json&, const OperationContext&, OperationReply reply) { reply(value(Json(text))); };
  };
  g.operations["version"] = answer(config.identity.version);
  g.operations["name"] = answer(config.identity.product_name);
  g.operations["identifier"] = answer(config.identity.identifier);
  return g;
}

}  // namespace

void register_window_operations(OperationRegistry& registry) {
  registry.add(window_group());
  registry.add(app_group(built_in_config()));
  // The event group carries listen and unlisten, the only way the page subscribes to resizes.
  registry.add(OperationGroup{"event", {{"listen", listen}, {"unlisten", unlisten}}, {}});
}

}  // namespace zc::shell
