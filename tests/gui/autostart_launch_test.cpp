// The start-up entry as the desktop reads it: a program in a folder whose name holds a
// space, quotes, a backslash, "$", "`" or "%" writes its entry; read back as the Desktop
// Entry rules say (GLib's key-file string unescaping, then GLib's shell-style argument
// parsing, then "%%" as "%"), its Exec line is exactly its own path and "--quiet"; and
// GLib's desktop-entry launcher (what GNOME's session starts autostart entries with) runs it
// from the entry. GLib looks for the program before it expands "%%", so it cannot launch a
// path holding "%" whatever the entry says: that folder is only read back.
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_env.h"
#include "processes.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(AutostartLaunch, TheDesktopStartsTheProgramFromItsEntry) {
  TempDir root;
  fs::path config = root.path() / "config";
  const std::string folder_names[] = {"my apps", R"(odd "quoted" \back $HOME `x`)", "100% sure"};
  for (const auto& name : folder_names) {
    fs::path folder = root.path() / name;
    fs::create_directories(folder);
    fs::path program = folder / "zobrin connector";
    fs::copy_file(binary_dir() / "zobrin-test-autostart", program);

    OutputChild enable(program.string(), {"enable"}, {{"XDG_CONFIG_HOME", config.string()}});
    ASSERT_EQ(enable.next_line(10s), std::optional<std::string>("ok")) << name;
    ASSERT_EQ(enable.wait_exit(10s), 0);
    fs::path entry = config / "autostart" / "app.zobrin.Connector.desktop";
    ASSERT_TRUE(fs::exists(entry));

    GKeyFile* keys = g_key_file_new();
    ASSERT_TRUE(g_key_file_load_from_file(keys, entry.c_str(), G_KEY_FILE_NONE, nullptr));
    gchar* exec = g_key_file_get_string(keys, "Desktop Entry", "Exec", nullptr);
    g_key_file_free(keys);
    ASSERT_NE(exec, nullptr);
    gint argc = 0;
    gchar** argv = nullptr;
    ASSERT_TRUE(g_shell_parse_argv(exec, &argc, &argv, nullptr)) << exec;
    std::vector<std::string> args;
    for (gint i = 0; i < argc; ++i) {
      std::string arg;
      for (const char* c = argv[i]; *c; ++c) {
        arg += *c;
        if (c[0] == '%' && c[1] == '%') ++c;
      }
      args.push_back(arg);
    }
    g_strfreev(argv);
    g_free(exec);
    EXPECT_EQ(args, (std::vector<std::string>{program.string(), "--quiet"}));

    if (name.find('%') == std::string::npos) {
    fs::path out = root.path() / "launched.txt";
    fs::remove(out);
    g_setenv("ZOBRIN_TEST_LAUNCH_OUT", out.c_str(), TRUE);
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
    ASSERT_NE(info, nullptr) << "GLib does not read the entry:\n" << read_text(entry).value_or("");
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error)) << (error ? error->message : "");
    g_object_unref(info);
    for (int i = 0; i < 200 && !read_text(out).value_or("").ends_with("--quiet\n"); ++i)
      std::this_thread::sleep_for(25ms);
    EXPECT_EQ(read_text(out), program.string() + "\n--quiet\n") << read_text(entry).value_or("");
    }

    OutputChild disable(program.string(), {"disable"}, {{"XDG_CONFIG_HOME", config.string()}});
    ASSERT_EQ(disable.next_line(10s), std::optional<std::string>("ok"));
    EXPECT_EQ(disable.wait_exit(10s), 0);
    EXPECT_FALSE(fs::exists(entry));
  }
}

}  // namespace
}  // namespace zc::test
