// The start-up entry: where it lives, its Exec line's quoting, and enable / is_enabled /
// disable on a configuration folder of the test's own.
#include "platform/autostart.h"
#include "store/data_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "support/temp_env.h"

namespace zc::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::ScopedEnv;
using test::TempDir;

// The identifier becomes the entry's file name with ".desktop" appended, and the single argument
// follows the program in the Exec line.
const AutostartEntry ENTRY{"app.zobrin.Connector", "Zobrin Connector", {"--quiet"}};

TEST(AutostartExecArg, QuotesAndEscapesAsTheDesktopEntryRulesSay) {
  struct Case {
    std::string arg;
    std::string written;
  } cases[] = {
      {"/usr/bin/zobrin-connector", R"("/usr/bin/zobrin-connector")"},
      {"/home/a b/zobrin", R"("/home/a b/zobrin")"},
      {R"(/x/"q")", R"("/x/\\"q\\"")"},  // quote: \" then the string escape of '\'
      {R"(/x/a\b)", R"("/x/a\\\\b")"},   // a literal backslash is four
      {"/x/$HOME", R"("/x/\\$HOME")"},
      {"/x/`id`", R"("/x/\\`id\\`")"},
      {"/x/100%f", R"("/x/100%%f")"},  // not a field code
      {"/x/tab\there", R"("/x/tab\there")"},
      {"/x/new\nline", R"("/x/new\nline")"},
      {"--quiet", R"("--quiet")"},
      {"", R"("")"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_arg(c.arg), c.written) << c.arg;
}

TEST(AutostartEntryText, NamesTheProgramAndItsQuietStart) {
  // The program path is quoted as an argument like any other, so the space in "my apps" survives.
  // The text ends with a newline.
  std::string text = autostart_entry_text(ENTRY, "/opt/my apps/zobrin-connector");
  EXPECT_EQ(text,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Zobrin Connector\n"
            "Exec=\"/opt/my apps/zobrin-connector\" \"--quiet\"\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
}

// XDG_CONFIG_HOME is used only when it is set, nonempty and absolute. Otherwise the folder is
// HOME/.config.
TEST(AutostartPath, FollowsXdgConfigHomeElseTheHomeFolder) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  {
    ScopedEnv x("XDG_CONFIG_HOME", "/srv/conf");
    EXPECT_EQ(autostart_entry_path("app.zobrin.Connector"), fs::path("/srv/conf/autostart/app.zobrin.Connector.desktop"));
  }
  // The three rows are unset, empty and relative, and each falls back to the home folder.
  for (std::optional<std::string> xdg : {std::optional<std::string>(), std::optional<std::string>(""),
                                         std::optional<std::string>("relative/conf")}) {
    ScopedEnv x("XDG_CONFIG_HOME", xdg);
    EXPECT_EQ(autostart_entry_path("app.zobrin.Connector"),
              home.path() / ".config/autostart/app.zobrin.Connector.desktop")
        << xdg.value_or("<unset>");
  }
}

// The start-up entry and the data folder read the user's configuration folder by one rule.
TEST(AutostartPath, SameConfigFolderAsTheDataFolder) {
  TempDir home, xdg;
  // A value that is not UTF-8 falls back just as a relative one does, for both the entry and the
  // data folder.
  struct Case {
    const char* what;
    std::optional<std::string> xdg;
    fs::path folder;
  } cases[] = {
      {"an absolute XDG_CONFIG_HOME", xdg.path().string(), xdg.path()},
      {"XDG_CONFIG_HOME unset", std::nullopt, home.path() / ".config"},
      {"XDG_CONFIG_HOME empty", "", home.path() / ".config"},
      {"a relative XDG_CONFIG_HOME", "relative/conf", home.path() / ".config"},
      {"XDG_CONFIG_HOME not UTF-8", xdg.path().string() + "/\xff", home.path() / ".config"},
  };
  // APPDATA is unset for the whole test, so only HOME and XDG_CONFIG_HOME decide both folders.
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv h("HOME", home.path().string());
  for (const auto& c : cases) {
    ScopedEnv x("XDG_CONFIG_HOME", c.xdg);
    EXPECT_EQ(autostart_entry_path("app.zobrin.Connector"), c.folder / "autostart/app.zobrin.Connector.desktop")
        << c.what;
    EXPECT_EQ(store::data_folder(), c.folder / "zobrin-connector") << c.what;
  }
}

// Members initialise in declaration order, so config_ exists before xdg_ points XDG_CONFIG_HOME at
// it and before entry_ is built from its path.
class Autostart : public ::testing::Test {
 protected:
  TempDir config_;
  ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
  fs::path entry_ = config_.path() / "autostart" / "app.zobrin.Connector.desktop";
};

TEST_F(Autostart, EnableWritesTheEntryForThisProgramDisableRemovesIt) {
  // A fresh configuration folder has no entry, so the check succeeds and reports false.
  ASSERT_EQ(autostart_enabled(ENTRY.identifier).value(), false);
  auto enabled = enable_autostart(ENTRY);
  ASSERT_TRUE(enabled.ok()) << enabled.error();
  EXPECT_EQ(autostart_enabled(ENTRY.identifier).value(), true);

  // The entry must name the running test binary, read through /proc/self/exe.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(read_text(entry_), autostart_entry_text(ENTRY, exe));
  struct stat st {};
  ASSERT_EQ(::stat(entry_.c_str(), &st), 0);
  // Only the permission bits are compared: readable by all, writable by the owner.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Enabling again replaces the entry and leaves no temporary file beside it.
  ASSERT_TRUE(enable_autostart(ENTRY).ok());
  // After the second enable the folder holds just the entry, so the replacement left nothing
  // beside it.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(entry_.parent_path())) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"app.zobrin.Connector.desktop"});

  ASSERT_TRUE(disable_autostart(ENTRY.identifier).ok());
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_EQ(autostart_enabled(ENTRY.identifier).value(), false);
  // Disabling what is not there is no failure.
  EXPECT_TRUE(disable_autostart(ENTRY.identifier).ok());
}

TEST_F(Autostart, ReplacesAnOldEntryWhole) {
  fs::create_directories(entry_.parent_path());
  // 10000 bytes of filler. Together with the size check below 1000, this shows the old file was
  // replaced whole, with no leftover tail.
  test::write_text(entry_, std::string(10000, 'x'));
  ASSERT_TRUE(enable_autostart(ENTRY).ok());
  EXPECT_EQ(read_text(entry_)->rfind("[Desktop Entry]\n", 0), 0u);
  EXPECT_LT(read_text(entry_)->size(), 1000u);
}

TEST_F(Autostart, FailuresAreTextsNamingTheEntry) {
  // The autostart folder cannot be made: a file stands where it would be.
  test::write_text(config_.path() / "autostart", "not a folder");
  auto enabled = enable_autostart(ENTRY);
  ASSERT_FALSE(enabled.ok());
  // The error text must contain the blocked folder's path.
  EXPECT_NE(enabled.error().find((config_.path() / "autostart").string()), std::string::npos) << enabled.error();
  EXPECT_EQ(autostart_enabled(ENTRY.identifier).value(), false);
  // With a file blocking the folder, disabling still succeeds.
  EXPECT_TRUE(disable_autostart(ENTRY.identifier).ok()) << "no entry can be there";
}

}  // namespace
}  // namespace zc::platform
