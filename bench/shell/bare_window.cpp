// The bare web view the shell benchmark compares the program with: a 300x300 GTK window
// holding one WebKitGTK web view with WebKit's default settings, showing the page file
// given on the command line. Like the program's test build it runs the script named by
// ZOBRIN_TEST_PAGE_SCRIPT at document start and writes the lines that script reports as
// "ZOBRIN-TEST " + text, and sends requests off loopback nowhere. The page finds a stand-in `window.connector` whose every call
// rejects, so its script runs its timers as it does when its calls fail.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

constexpr const char* STAND_IN = R"js(
(() => {
  const reject = () => Promise.reject("not in the bare window");
  const group = new Proxy({}, { get: () => reject });
  window.connector = new Proxy({}, {
    get: (_, key) => key === "invoke" ? reject : (key === "globalShortcut" || key === "autostart") ? undefined : group,
  });
})();
)js";

void add_script(WebKitUserContentManager* content, const std::string& text) {
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("ZOBRIN-TEST %s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv) || argc != 2) {
    std::fprintf(stderr, "usage: %s PAGE.html (with a display)\n", argv[0]);
    return 2;
  }
  // As in the program's test build: requests off loopback (the page's web fonts) go to a
  // closed loopback port and fail at once.
  static const char* const LOOPBACK[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", LOOPBACK);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, STAND_IN);
  if (const char* path = g_getenv("ZOBRIN_TEST_PAGE_SCRIPT"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    add_script(content, text.str());
  }
  g_signal_connect(content, "script-message-received::zobrinTest", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "zobrinTest");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
