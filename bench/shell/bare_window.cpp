// The bare web view the shell benchmark compares the program with: a 300x300 GTK window
// holding one WebKitGTK web view with WebKit's default settings, showing the page file
// given on the command line. Like the program's test build it runs the script named by
// ZOBRIN_TEST_PAGE_SCRIPT at document start and writes the lines that script reports as
// "ZOBRIN-TEST " + text, and sends requests off loopback nowhere.
//
// The page finds a stand-in `window.connector` whose `invoke` crosses to this process as a
// script message with a reply, as the program's calls do, and is answered at once from the
// ANSWERS file: one line per command, "NAME<TAB>ok<TAB>JSON" or "NAME<TAB>err<TAB>TEXT".
// Every other call is refused. With --hidden the window is never shown, as the program's
// with --quiet.
//   bench_bare_window PAGE.html [ANSWERS] [--hidden]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* STAND_IN = R"js(
(() => {
  const native = window.webkit.messageHandlers.bare;
  const reject = () => Promise.reject("not in the bare window");
  const invoke = (name) => native.postMessage(String(name)).then((text) => JSON.parse(text));
  const group = new Proxy({}, { get: () => reject });
  window.connector = new Proxy({}, {
    get: (_, key) => key === "invoke" ? invoke : (key === "globalShortcut" || key === "autostart") ? undefined : group,
  });
})();
)js";

struct Answer {
  bool ok;
  std::string text;  // the answer's JSON, or the error text
};
std::map<std::string, Answer> answers;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void read_answers(const char* path) {
  std::istringstream lines(read_file(path));
  for (std::string line; std::getline(lines, line);) {
    auto tab = line.find('\t'), second = line.find('\t', tab + 1);
    if (tab == std::string::npos || second == std::string::npos) continue;
    answers[line.substr(0, tab)] = {line.substr(tab + 1, second - tab - 1) == "ok", line.substr(second + 1)};
  }
}

void add_script(WebKitUserContentManager* content, const std::string& text) {
  WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* name = jsc_value_to_string(value);
  auto it = answers.find(name ? name : "");
  g_free(name);
  if (it == answers.end() || !it->second.ok) {
    webkit_script_message_reply_return_error_message(
        reply, it == answers.end() ? "not in the bare window" : it->second.text.c_str());
    return TRUE;
  }
  JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), it->second.text.c_str());
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("ZOBRIN-TEST %s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  bool hidden = false;
  std::vector<const char*> files;
  if (gtk_init_check(&argc, &argv)) {
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--hidden") == 0) hidden = true;
      else files.push_back(argv[i]);
    }
  }
  if (files.empty() || files.size() > 2) {
    std::fprintf(stderr, "usage: %s PAGE.html [ANSWERS] [--hidden] (with a display)\n", argv[0]);
    return 2;
  }
  if (files.size() == 2) read_answers(files[1]);
  // As in the program's test build: requests off loopback (the page's web fonts) go to a
  // closed loopback port and fail at once.
  static const char* const LOOPBACK[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", LOOPBACK);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  add_script(content, STAND_IN);
  if (const char* path = g_getenv("ZOBRIN_TEST_PAGE_SCRIPT"); path && *path) add_script(content, read_file(path));
  g_signal_connect(content, "script-message-received::zobrinTest", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "zobrinTest");
  g_signal_connect(content, "script-message-with-reply-received::bare", G_CALLBACK(on_call), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 300, 300);
  gtk_window_set_title(GTK_WINDOW(window), "Bare web view");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  gchar* uri = g_filename_to_uri(files[0], nullptr, nullptr);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  g_free(uri);
  if (hidden) gtk_widget_show(view);
  else gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
