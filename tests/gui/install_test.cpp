// `cmake --install` into a prefix of the test's own whose path holds a space and a quote:
// the program, its desktop entry (read by GLib as a desktop reads it) and the hicolor icons.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_env.h"
#include "processes.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Install, ProgramDesktopEntryAndIconsUnderThePrefix) {
  TempDir root;
  fs::path prefix = root.path() / "my \"local\" prefix";
  OutputChild install(ZOBRIN_CMAKE_COMMAND, {"--install", binary_dir().string(), "--prefix", prefix.string()});
  ASSERT_TRUE(install.started());
  ASSERT_EQ(install.wait_exit(120s), 0);

  fs::path exe = prefix / "bin/zobrin-connector";
  ASSERT_TRUE(fs::exists(exe));
  EXPECT_EQ(fs::file_size(exe), fs::file_size(binary_dir() / "zobrin-connector"));
  EXPECT_NE(fs::status(exe).permissions() & fs::perms::owner_exec, fs::perms::none);

  for (int size : {16, 32, 48, 64, 128, 256}) {
    std::string dim = std::to_string(size) + "x" + std::to_string(size);
    fs::path png = prefix / "share/icons/hicolor" / dim / "apps/app.zobrin.Connector.png";
    int w = 0, h = 0;
    ASSERT_NE(gdk_pixbuf_get_file_info(png.c_str(), &w, &h), nullptr) << png;
    EXPECT_EQ(w, size);
    EXPECT_EQ(h, size);
  }

  fs::path entry = prefix / "share/applications/app.zobrin.Connector.desktop";
  // GLib refuses an entry whose program it cannot find, so this also checks the Exec path.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << read_text(entry).value_or("<no entry>");
  EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Zobrin Connector");
  EXPECT_STREQ(g_desktop_app_info_get_startup_wm_class(info), "app.zobrin.Connector");
  gchar* icon = g_icon_to_string(g_app_info_get_icon(G_APP_INFO(info)));
  EXPECT_STREQ(icon, "app.zobrin.Connector");
  g_free(icon);
  gint argc = 0;
  gchar** argv = nullptr;
  ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), &argc, &argv, nullptr));
  ASSERT_EQ(argc, 1);
  EXPECT_EQ(fs::path(argv[0]), exe);
  g_strfreev(argv);
  g_object_unref(info);
}

}  // namespace
}  // namespace zc::test
