// Test builds only: ZOBRIN_TEST_PAGE_SCRIPT names a script file that runs in the local
// page's top frame after the page's own script, and may report lines through
// window.webkit.messageHandlers.zobrinTest.postMessage(text): each is written to the
// standard output as "ZOBRIN-TEST " + text. The shipped program has none of this.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "shell/main_window.h"

namespace zc::shell {
namespace {

void on_report(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::printf("ZOBRIN-TEST %s\n", text ? text : "");
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

void install_test_hooks(App&, WebKitUserContentManager* content) {
  const char* path = g_getenv("ZOBRIN_TEST_PAGE_SCRIPT");
  if (!path || !*path) return;
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  WebKitUserScript* script = webkit_user_script_new(text.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_signal_connect(content, "script-message-received::zobrinTest", G_CALLBACK(on_report), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "zobrinTest");
}

}  // namespace zc::shell
