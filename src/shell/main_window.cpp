#include "shell/main_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/connector_scripts.h"
#include "shell/gtk_app_window.h"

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

struct WindowState {
  App* app = nullptr;
  HeldPress press;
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
  state->app->main = {};
  delete state;
}

// Opens nothing but the local page in the window itself: a top-level navigation elsewhere
// (a link without a target, a script setting location) is ignored, so the bridge never
// serves another origin; frames may load what they like.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

std::string page_script(const App& app) {
  std::string available = "{\"global-shortcut\":";
  available += app.operations.available("global-shortcut") ? "true" : "false";
  available += ",\"autostart\":";
  available += app.operations.available("autostart") ? "true" : "false";
  available += "}";
  std::string script(CONNECTOR_PAGE_JS);
  auto at = script.find("__AVAILABLE__");
  if (at != std::string::npos) script.replace(at, std::string_view("__AVAILABLE__").size(), available);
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
  webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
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

  auto* state = new WindowState{&app, {}};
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
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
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
