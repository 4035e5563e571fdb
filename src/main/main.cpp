// The program: the window shell around the page, with the dispatcher as its command
// handler. The event loop owns the main thread until the program ends.
#include "main/dispatch.h"
#include "main/launch_args.h"
#include "main/process_start.h"
#include "main/setup.h"
#include "shell/app.h"
#include "shell/operations.h"
#include "store/log.h"

int main(int argc, char** argv) {
  zc::start_process();  // first: before anything opens a descriptor
  zc::set_launch_args(argc, argv);
  zc::store::log_line("app started");

  zc::shell::App app;
  app.config = zc::shell::built_in_config();
  // The facilities, in this order: updater, global shortcut, single instance (the
  // application's uniqueness, below), start-up entry; then the window's own operations.
  auto& ops = app.operations;
  if (zc::shell::register_updater_operations) zc::shell::register_updater_operations(ops);
  if (zc::shell::register_shortcut_operations) zc::shell::register_shortcut_operations(ops);
  app.hooks.on_second_instance = zc::on_second_instance;
  if (zc::shell::register_autostart_operations) zc::shell::register_autostart_operations(ops);
  if (zc::shell::register_window_operations) zc::shell::register_window_operations(ops);
  app.close_hides.on = false;
  app.hooks.setup = zc::setup;
  app.hooks.on_window_event = zc::on_window_event;
  app.hooks.command_handler = zc::invoke_handler;
  int code = zc::shell::run_app(app, argc, argv);
  // The command pool and the HTTP reactor may still be serving the page's last requests.
  zc::end_process(code);
}
