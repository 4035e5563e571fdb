// Test builds only. Requests to hosts off loopback go to a proxy on a closed loopback port
// and fail at once, so that no test reaches a host of the outside world (the page's web
// fonts, for one). ZOBRIN_TEST_PAGE_SCRIPT names a script file that runs in the local
// page's top frame at document start, and may report lines through
// window.webkit.messageHandlers.zobrinTest.postMessage(text): each is written to the
// standard output as "ZOBRIN-TEST " + text. ZOBRIN_TEST_HANG_LIMIT_S and
// ZOBRIN_TEST_LONGEST_RELOAD_WAIT_S (whole seconds, at least 1) shorten the hang watch's
// limit and the longest wait between reloads. The shipped program has none of this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "shell/main_window.h"

namespace zc::shell {
namespace {

// A whole number of seconds from the environment, at least 1; `fallback` when unset or not one.
unsigned seconds_from_env(const char* name, unsigned fallback) {
  const char* text = g_getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  return *end == '\0' && v >= 1 && v <= 3600 ? static_cast<unsigned>(v) : fallback;
}

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("ZOBRIN-TEST %s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

WatchTimings watch_timings() {
  WatchTimings t;
  t.hang_limit_s = seconds_from_env("ZOBRIN_TEST_HANG_LIMIT_S", t.hang_limit_s);
  t.longest_reload_wait_s = seconds_from_env("ZOBRIN_TEST_LONGEST_RELOAD_WAIT_S", t.longest_reload_wait_s);
  return t;
}

void install_test_hooks(App&, WebKitUserContentManager* content) {
  static const char* const LOOPBACK[] = {"localhost", "127.0.0.0/8", "::1", nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new("http://127.0.0.1:9", LOOPBACK);
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(webkit_web_context_get_default());
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);

  const char* path = g_getenv("ZOBRIN_TEST_PAGE_SCRIPT");
  if (!path || !*path) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  WebKitUserScript* script = webkit_user_script_new(text.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::zobrinTest", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "zobrinTest");
}

}  // namespace zc::shell
