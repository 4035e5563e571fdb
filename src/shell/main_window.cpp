#include "shell/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/connector_scripts.h"
#include "shell/gtk_app_window.h"
#include "store/log.h"

namespace zc::shell {
namespace {

// The last primary-button press on the web view that is still held: a drag region asks to
// move the window with it.
struct HeldPress {
  bool held = false;
  gint button = 0;
  gint x_root = 0, y_root = 0;
  guint32 time = 0;
};

// Reloads of the page after its web process ended. A process that ends again before the
// reloaded page has run for QUICK_END is not reloaded at once: each such end doubles the wait
// (1 s, 2 s, 4 s, up to a minute), so a page whose process cannot live is not reloaded in a
// loop. The time counts from the end of the page's load, however slowly the machine started
// the process, to the process's end, or, for a process ended as hung, to when it fell silent:
// a page that hangs on every load, during the load or soon after it, is backed off alike.
struct Reloads {
  gint64 last_us = 0;       // monotonic time of the last reload, 0 before the first
  gint64 loaded_us = 0;     // when the page last finished loading
  gint64 silent_us = 0;     // when the process that the hang watch is ending fell silent, 0 when none
  guint wait_s = 0;         // the wait before the next reload after a quick end
  guint timer = 0;          // the pending reload's source, 0 when none
  guint longest_wait_s = watch_timings().longest_reload_wait_s;  // a minute
};
constexpr gint64 QUICK_END_US = 10 * G_USEC_PER_SEC;
constexpr guint FIRST_WAIT_S = 1;

// A web process that stops answering (a page or frame spinning in script, in its load or
// after it, a stopped process) holds the whole window, whose own buttons are in the page. Two
// signs tell: WebKit's own verdict (is-web-process-responsive, which WebKit forms only around
// input, the start of loads and, for a hidden page, every so often), and a probe: a script of
// nothing sent to the page's document every fifth of the hang limit (10 s) once a load has
// committed, whose answer comes only from a process whose main thread is free. A process that
// shows either sign for the limit is ended, and its end reloads the page as any other end
// does; one that answers again within it is left alone.
//
// The silence counts only time in which an answer could have been handled: the UI process
// handles the web process's messages in the order they were sent, on the main loop, so an
// answer waits behind every message sent before it (a burst of calls from the page holds an
// idle process's answer for as long as the main loop takes to handle them), and behind
// whatever else keeps the main loop from running. So a check counts at most one period, however
// late it runs, and the silence starts again after each message of the web process that the
// main loop handles.
struct Silence {
  gint64 since_us = 0;    // when the sign appeared, 0 while it is not shown
  gint64 counted_us = 0;  // the silence counted since then
};

struct HangWatch {
  gint64 limit_us = gint64{watch_timings().hang_limit_s} * G_USEC_PER_SEC;
  guint every_ms = watch_timings().hang_limit_s * 200;
  guint timer = 0;             // the periodic check, for the window's life
  gint64 checked_us = 0;       // when the last check ran
  gint64 heard_us = 0;         // when the main loop last handled a message of the web process
  bool document = false;       // the view holds a committed document to probe
  std::uint64_t probe = 0;     // the probe's number: answers of older probes are stale
  Silence unanswered;          // the probe out, unanswered
  Silence unresponsive;        // WebKit's verdict
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);  // false once the window is gone
};

struct WindowState {
  App* app = nullptr;
  HeldPress press;
  Reloads reloads;
  HangWatch hang;
};

void serve_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto asset = serve_asset(packed_assets(), uri ? uri : "");
  std::string bytes = asset ? std::move(asset->bytes) : std::string("not found");
  std::string type = asset ? asset->content_type : std::string("text/plain; charset=utf-8");
  GBytes* body = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  // Also as a header, so that the page's own requests (fetch) see the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  if (!asset) webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

bool is_local_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  std::string origin = std::string(LOCAL_ORIGIN) + "/";
  return uri && std::string_view(uri).starts_with(origin);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->hang.heard_us = g_get_monotonic_time();
  App& app = *state->app;
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  Caller caller{app.config.window.label, app.main.web_view && is_local_page(app.main.web_view)};
  webkit_script_message_reply_ref(reply);
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  app.bridge->handle(text, caller, [reply, context](std::string answer) {
    JSCValue* result = jsc_value_new_string(context, answer.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    g_object_unref(context);
    webkit_script_message_reply_unref(reply);
  });
  return TRUE;
}

void on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  state->hang.heard_us = g_get_monotonic_time();
  App& app = *state->app;
  if (!app.main.window || !state->press.held || !is_local_page(app.main.web_view)) return;
  state->press.held = false;
  gtk_window_begin_move_drag(app.main.window, state->press.button, state->press.x_root, state->press.y_root,
                             state->press.time);
}

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    state->press = {true, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                    static_cast<gint>(event->y_root), event->time};
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  if (event->button == GDK_BUTTON_PRIMARY) static_cast<WindowState*>(data)->press.held = false;
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  App& app = *static_cast<WindowState*>(data)->app;
  WindowEvent event{WindowEvent::Kind::CloseRequested};
  if (app.hooks.on_window_event) app.hooks.on_window_event(app, event);
  return event.prevent_close ? TRUE : FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  if (state->reloads.timer) g_source_remove(state->reloads.timer);
  if (state->hang.timer) g_source_remove(state->hang.timer);
  *state->hang.alive = false;
  state->app->main = {};
  delete state;
}

// Whether `uri` is the window's own page (with any query or fragment): the one document
// the top frame may hold.
bool is_page_uri(const App& app, const char* uri) {
  if (!uri) return false;
  std::string page = page_url(app.config.window);
  std::string_view u(uri);
  return u.starts_with(page) && (u.size() == page.size() || u[page.size()] == '?' || u[page.size()] == '#');
}

// The top frame holds the local page and nothing else, whatever starts a navigation away
// from it (a dropped link, a link aimed at the top, a script or a frame setting
// top.location): the bridge and the page's own window controls must stay, or the
// undecorated window could not even be closed. WebKitGTK does not tell which frame a
// navigation action is for, so a top-frame navigation elsewhere is stopped at the response
// of its main resource; a failure before any response shows no error page (on_load_failed),
// and a load that commits without a response (about:blank) brings the page back
// (on_load_changed). Frames navigate as they like; new windows are never opened.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const App& app = *static_cast<WindowState*>(data)->app;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
        !is_page_uri(app, webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A refused or failed navigation away from the page leaves the page as it is, without the
// web view's error page in its place.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
  return is_page_uri(*static_cast<WindowState*>(data)->app, failing_uri) ? FALSE : TRUE;
}

// Forgets the signs of a hang: the process they were about is gone, or a new load starts.
void reset_hang_watch(HangWatch& h) {
  h.unanswered = {};
  ++h.probe;
  h.unresponsive = {};
}

// Adds to each sign shown the silence since the last check: at most one period (a late check's
// lateness was the main loop's), and only since the last message of the web process that the
// main loop handled, behind which the answer may have waited.
void count_silence(HangWatch& h, gint64 now) {
  const bool heard = h.heard_us > h.checked_us;
  const gint64 from = std::max(h.checked_us, h.heard_us);
  const gint64 period = gint64{h.every_ms} * 1000;
  for (Silence* s : {&h.unanswered, &h.unresponsive}) {
    if (s->since_us == 0) continue;
    const gint64 quiet = std::clamp(now - std::max(from, s->since_us), gint64{0}, period);
    s->counted_us = (heard ? 0 : s->counted_us) + quiet;
  }
  h.checked_us = now;
}

struct ProbeReply {
  std::weak_ptr<bool> alive;
  WindowState* state;
  std::uint64_t probe;
};

void on_probe_answered(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ProbeReply> reply(static_cast<ProbeReply*>(data));
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
  if (value) g_object_unref(value);
  auto alive = reply->alive.lock();
  if (!alive || !*alive) return;
  HangWatch& h = reply->state->hang;
  if (h.probe == reply->probe) h.unanswered = {};  // an answer, or a failure that is not a hang
}

// Ends the web process after the hang limit of either sign (WebKit reports the end as
// WEBKIT_WEB_PROCESS_TERMINATED_BY_API, and on_web_process_terminated loads the page again);
// otherwise sends the next probe.
gboolean check_web_process(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  HangWatch& h = state->hang;
  WebKitWebView* view = state->app->main.web_view;
  if (!view) return G_SOURCE_CONTINUE;
  const gint64 now = g_get_monotonic_time();
  count_silence(h, now);
  const gint64 silent = std::max(h.unanswered.counted_us, h.unresponsive.counted_us);
  if (silent >= h.limit_us) {
    zc::store::log_line("web process not answering for " + std::to_string(h.limit_us / G_USEC_PER_SEC) +
                        " s; ending it");
    reset_hang_watch(h);
    state->reloads.silent_us = now - silent;
    webkit_web_view_terminate_web_process(view);
    return G_SOURCE_CONTINUE;
  }
  // No probe before a load has committed, however long a slow machine takes to start the
  // process: WebKit watches that part of a load itself. From the commit on, the probe reaches
  // the loading document, and a page that spins before its load has finished holds it.
  if (h.unanswered.since_us == 0 && h.document) {
    h.unanswered.since_us = now;
    auto* reply = new ProbeReply{h.alive, state, ++h.probe};
    webkit_web_view_evaluate_javascript(view, "0", -1, BRIDGE_WORLD, nullptr, nullptr, on_probe_answered, reply);
  }
  return G_SOURCE_CONTINUE;
}

void on_responsiveness_changed(GObject* view, GParamSpec*, gpointer data) {
  HangWatch& h = static_cast<WindowState*>(data)->hang;
  if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) h.unresponsive = {};
  else if (h.unresponsive.since_us == 0) h.unresponsive.since_us = g_get_monotonic_time();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  App& app = *state->app;
  if (event == WEBKIT_LOAD_STARTED) {
    state->hang.document = false;
    reset_hang_watch(state->hang);
    state->reloads.silent_us = 0;  // belonged to an end that has been handled
  }
  if (event == WEBKIT_LOAD_FINISHED) state->reloads.loaded_us = g_get_monotonic_time();
  if (event != WEBKIT_LOAD_COMMITTED) return;
  state->hang.document = true;
  if (!is_page_uri(app, webkit_web_view_get_uri(view))) {
    webkit_web_view_load_uri(view, page_url(app.config.window).c_str());
    return;
  }
  // A new document of the page: the calls of the one before it are no longer its own.
  if (app.bridge) app.bridge->page_replaced();
}

void reload_page(WindowState& state) {
  state.reloads.last_us = g_get_monotonic_time();
  if (WebKitWebView* view = state.app->main.web_view) {
    webkit_web_view_load_uri(view, page_url(state.app->config.window).c_str());
  }
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended";
  }
  return "was ended";
}

// The page's web process ended (a crash, the memory limit, or killed from outside): the
// page is loaded again, so that its polling and the bridge come back.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  reset_hang_watch(state->hang);  // the process it watched is gone
  state->hang.document = false;   // no probe before the page is loaded again
  Reloads& r = state->reloads;
  const gint64 lived_until = r.silent_us != 0 ? r.silent_us : g_get_monotonic_time();
  r.silent_us = 0;
  if (r.timer) return;  // a reload is already waiting
  std::string line = std::string("web process ") + termination_text(reason) + "; loading the page again";
  bool quick = r.last_us != 0 && (r.loaded_us < r.last_us || lived_until - r.loaded_us < QUICK_END_US);
  if (!quick) {
    r.wait_s = 0;
    zc::store::log_line(line);
    reload_page(*state);
    return;
  }
  r.wait_s = r.wait_s == 0 ? FIRST_WAIT_S : std::min(r.wait_s * 2, r.longest_wait_s);
  zc::store::log_line(line + " in " + std::to_string(r.wait_s) + " s");
  r.timer = g_timeout_add_seconds(
      r.wait_s,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<WindowState*>(data);
        s->reloads.timer = 0;
        reload_page(*s);
        return G_SOURCE_REMOVE;
      },
      state);
}

void replace_all(std::string& text, std::string_view what, const std::string& with) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

std::string page_script(const App& app) {
  std::string available = "{\"global-shortcut\":";
  available += app.operations.available("global-shortcut") ? "true" : "false";
  available += ",\"autostart\":";
  available += app.operations.available("autostart") ? "true" : "false";
  available += "}";
  std::string script(CONNECTOR_PAGE_JS);
  replace_all(script, "__AVAILABLE__", available);
  replace_all(script, "__MESSAGE_LIMIT__", std::to_string(MESSAGE_LIMIT));
  replace_all(script, "__MESSAGE_TOO_LARGE__", write_compact(Json(std::string(MESSAGE_TOO_LARGE_TEXT))));
  return script;
}

void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  static const char* const ALLOW[] = {"app://localhost/*", nullptr};
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, ALLOW, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, ALLOW, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void register_scheme_once() {
  static bool done = false;
  if (done) return;
  done = true;
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, std::string(ASSET_SCHEME).c_str(), serve_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(ASSET_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(ASSET_SCHEME).c_str());
}

WebKitSettings* web_settings(const WindowSettings& w) {
  WebKitSettings* s = webkit_settings_new();
  webkit_settings_set_enable_javascript(s, w.scripts);
  webkit_settings_set_enable_developer_extras(s, w.developer_tools);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  // The hardware acceleration policy stays WebKit's default (accelerated compositing): the
  // page's never-ending animations (the wordmark's pulse while the client is reached) then
  // move a composited layer on the GPU instead of repainting in software on every frame,
  // and the transparent window and the drag region work the same as without it. Where GL
  // is Mesa's software rasterizer (llvmpipe: a desktop without a GPU, a virtual machine)
  // compositing costs more CPU than software painting; WEBKIT_DISABLE_COMPOSITING_MODE=1
  // is WebKit's own switch for such a desktop.
  webkit_settings_set_enable_write_console_messages_to_stdout(s, g_getenv("ZOBRIN_DEBUG_CONSOLE") != nullptr);
  return s;
}

void set_icon(GtkWindow* window, const BuiltInConfig& config) {
  if (config.icon_rgba.size() != static_cast<std::size_t>(config.icon_size * config.icon_size * 4)) return;
  GBytes* bytes = g_bytes_new_static(config.icon_rgba.data(), config.icon_rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config.icon_size,
                                                config.icon_size, config.icon_size * 4);
  gtk_window_set_icon(window, pixbuf);
  g_object_unref(pixbuf);
  g_bytes_unref(bytes);
}

// Delivers an event to the page's channel, from any thread: the script runs in the
// bridge's world on the main thread, while the window lives.
struct PendingEvent {
  App* app;
  std::string script;
};

std::function<void(std::uint64_t, std::string)> event_sender(App& app) {
  App* a = &app;  // the App outlives the event loop
  return [a](std::uint64_t channel, std::string payload) {
    auto parsed = parse_json(payload);
    Json event = {{"channel", channel}, {"payload", parsed ? *parsed : Json(nullptr)}};
    auto* pending = new PendingEvent{a, "__zobrinDeliver(" + write_compact(Json(write_compact(event))) + ")"};
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* e = static_cast<PendingEvent*>(data);
          if (e->app->main.web_view) {
            webkit_web_view_evaluate_javascript(e->app->main.web_view, e->script.c_str(), -1, BRIDGE_WORLD, nullptr,
                                                nullptr, nullptr, nullptr);
          }
          delete e;
          return G_SOURCE_REMOVE;
        },
        pending);
  };
}

}  // namespace

Status create_main_window(App& app) {
  const WindowSettings& w = app.config.window;
  register_scheme_once();

  GtkWidget* widget = gtk_application_window_new(app.gtk);
  GtkWindow* window = GTK_WINDOW(widget);
  if (!window) return Error{"the window could not be created"};
  gtk_window_set_title(window, w.title.c_str());
  gtk_window_set_default_size(window, w.width, w.height);
  gtk_window_set_decorated(window, w.decorations);
  gtk_window_set_resizable(window, w.resizable);
  gtk_window_set_deletable(window, w.closable);
  gtk_window_set_keep_above(window, w.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, w.skip_taskbar);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, w.focus);
  if (w.centred) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  set_icon(window, app.config);
  if (w.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(widget);
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(widget, rgba);
    gtk_widget_set_app_paintable(widget, TRUE);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, page_script(app), nullptr);
  add_script(content, std::string(CONNECTOR_WORLD_JS), BRIDGE_WORLD);

  auto* state = new WindowState{&app, {}, {}, {}};
  g_signal_connect(content, "script-message-with-reply-received::connector", G_CALLBACK(on_bridge_message), state);
  g_signal_connect(content, "script-message-received::connectorDrag", G_CALLBACK(on_drag_message), state);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "connector", BRIDGE_WORLD);
  webkit_user_content_manager_register_script_message_handler_in_world(content, "connectorDrag", BRIDGE_WORLD);
  install_test_hooks(app, content);

  WebKitSettings* settings = web_settings(w);
  GtkWidget* view_widget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);
  if (w.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), state);
  g_signal_connect(view, "button-release-event", G_CALLBACK(on_button_release), state);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  g_signal_connect(view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), state);
  state->hang.timer = g_timeout_add(state->hang.every_ms, check_web_process, state);
  // Nothing dropped on the window reaches the page: a dropped link would navigate it.
  gtk_drag_dest_unset(view_widget);
  gtk_container_add(GTK_CONTAINER(window), view_widget);
  gtk_widget_show(view_widget);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), state);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), state);
  app.main = {window, view};

  BridgeHost host;
  host.operations = &app.operations;
  host.context = OperationContext{window, event_sender(app)};
  host.window = std::make_shared<GtkAppWindow>(&app);
  host.close_hides = &app.close_hides;
  host.post_to_main = [](std::function<void()> task) {
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* t = static_cast<std::function<void()>*>(data);
          (*t)();
          delete t;
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(task)));
  };
  host.commands = app.hooks.command_handler;
  app.bridge = std::make_shared<Bridge>(std::move(host));

  // The window exists (unmapped) from the start, so that it can be found and measured
  // while hidden.
  gtk_widget_realize(widget);
  webkit_web_view_load_uri(view, page_url(w).c_str());
  return ok_status();
}

}  // namespace zc::shell
