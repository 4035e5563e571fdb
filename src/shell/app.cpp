#include "shell/app.h"

#include <cstdio>

#include "platform/window_lookup.h"
#include "shell/main_window.h"

// After our headers: Xlib defines Status as a macro.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace zc::shell {
namespace {

void on_startup(GApplication*, gpointer data) {
  App& app = *static_cast<App*>(data);
  if (auto made = create_main_window(app); !made) {
    app.startup_error = made.error();
    return;
  }
  if (app.hooks.setup) {
    if (auto set = app.hooks.setup(app); !set) {
      app.startup_error = set.error();
      return;
    }
  }
  app.started = true;
}

// The running instance sees its own launch here first, then each later launch's command
// line and working folder.
int on_command_line(GApplication* gapp, GApplicationCommandLine* line, gpointer data) {
  App& app = *static_cast<App*>(data);
  if (!app.startup_error.empty()) {
    g_application_quit(gapp);
    return 1;
  }
  static bool own_launch_seen = false;
  if (!own_launch_seen && !g_application_command_line_get_is_remote(line)) {
    own_launch_seen = true;
    return 0;
  }
  std::vector<std::string> args;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(line);
  if (app.hooks.on_second_instance) app.hooks.on_second_instance(app, std::move(args), cwd ? cwd : "");
  return 0;
}

void clean_up(App& app) {
  app.tray.reset();
  if (app.main.window) gtk_widget_destroy(GTK_WIDGET(app.main.window));
  app.main = {};
}

// Everything of the program that reaches the window system goes to the display the window
// opens on (the one --display named, otherwise $DISPLAY): $DISPLAY is set to its name
// before anything else reads it (the hotkey's connection, the URL opener's children), and
// the window look-ups ask GDK's own connection on this thread instead of opening one per
// call.
void use_one_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  g_setenv("DISPLAY", gdk_display_get_name(display), TRUE);
  platform::share_display_for_lookups(GDK_DISPLAY_XDISPLAY(display));
}

}  // namespace

MainWindowRef get_main_window(const App& app) { return app.main; }

void exit_app(App& app, int code) {
  g_object_set_data(G_OBJECT(app.gtk), "zobrin-exit-code", GINT_TO_POINTER(code));
  g_application_quit(G_APPLICATION(app.gtk));
}

int run_app(App& app, int argc, char** argv) {
  // The window's class is the application identifier (both parts of WM_CLASS).
  g_set_prgname(app.config.identity.identifier.c_str());
  g_set_application_name(app.config.identity.product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    // The display GTK tried: the one named by --display when given, otherwise $DISPLAY.
    const char* display = gdk_get_display_arg_name();
    if (!display) display = g_getenv("DISPLAY");
    std::fprintf(stderr, "Zobrin Connector could not start: cannot open display %s\n", display ? display : "(unset)");
    return 1;
  }
  use_one_display();
  gdk_set_program_class(app.config.identity.identifier.c_str());
  app.gtk = gtk_application_new(app.config.identity.identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app.gtk, "startup", G_CALLBACK(on_startup), &app);
  g_signal_connect(app.gtk, "command-line", G_CALLBACK(on_command_line), &app);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app.gtk), nullptr, &error)) {
    std::fprintf(stderr, "Zobrin Connector could not start: %s\n", error ? error->message : "registration failed");
    g_clear_error(&error);
    g_object_unref(app.gtk);
    return 1;
  }
  int status = g_application_run(G_APPLICATION(app.gtk), argc, argv);
  if (!app.startup_error.empty()) {
    clean_up(app);
    std::fprintf(stderr, "Zobrin Connector could not start: %s\n", app.startup_error.c_str());
    g_object_unref(app.gtk);
    return 1;
  }
  int code = status;
  if (gpointer set = g_object_get_data(G_OBJECT(app.gtk), "zobrin-exit-code")) code = GPOINTER_TO_INT(set);
  clean_up(app);
  g_object_unref(app.gtk);
  return code;
}

}  // namespace zc::shell
