// Client discovery against real processes: stand-in client processes started under the
// client's names with its switches on their command lines, found through /proc. The test
// runs in a pid namespace of its own (support/isolated), so its processes are the only ones
// it sees. Time is a fake monotonic clock, so the cache and scan-interval rules are checked
// to the nanosecond without sleeping.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "lcu/discovery.h"
#include "platform/process_table.h"
#include "support/child_process.h"
#include "support/discovery_clock.h"
#include "support/temp_env.h"

namespace zc::lcu {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

MonotonicClock::time_point throwing_now() { throw std::runtime_error("clock failed"); }
void advance(std::chrono::nanoseconds d) { test::DiscoveryClock::advance(d); }

class Discovery : public ::testing::Test {
 protected:
  test::DiscoveryClock clock_;

  // A stand-in started from a file named `name`, with `args` after argv[0].
  ChildProcess client(const std::string& name, std::vector<std::string> args) {
    auto exe = dir_.path() / name;
    if (!std::filesystem::exists(exe, ec_)) test::sleeper_named(dir_.path(), name);
    args.insert(args.begin(), exe.string());
    return ChildProcess(exe, std::move(args));
  }
  ChildProcess client_as(const std::string& name, std::string argv0, std::vector<std::string> args) {
    auto exe = dir_.path() / name;
    if (!std::filesystem::exists(exe, ec_)) test::sleeper_named(dir_.path(), name);
    args.insert(args.begin(), std::move(argv0));
    return ChildProcess(exe, std::move(args));
  }

  // A fresh scan: far enough after the last one that neither cache nor interval holds.
  std::optional<LcuCredentials> scan_now() {
    advance(1s);
    return lcu_credentials();
  }

  test::ScopedEnv no_mock_{MOCK_LCU_VAR, std::nullopt};
  test::TempDir dir_;
  std::error_code ec_;
};

TEST_F(Discovery, FindsTheClientUnderEachKindOfName) {
  for (std::string name : {"LeagueClientUx.exe", "leagueclientux", "MyLeagueClientUxHelper",
                           "LEAGUECLIENTUX", "LeagueClientUx"}) {
    SCOPED_TRACE(name);
    auto c = client(name, {"--app-port=44909", "--remoting-auth-token=tok-" + name});
    auto found = scan_now();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (LcuCredentials{"tok-" + name, 44909}));
    c.stop();
    EXPECT_FALSE(scan_now());
  }
}

TEST_F(Discovery, ReadsARealClientCommandLineUnderWine) {
  // Under Wine argv[0] is a Windows path, and the kernel cuts the name to 15 bytes.
  auto c = client_as("LeagueClientUx.exe", "C:/Riot Games/League of Legends/LeagueClientUx.exe",
                     {"--riotclient-auth-token=aLaSSoX6p0V5rMX9uDrKHg", "--riotclient-app-port=36419",
                      "--no-rads", "--disable-self-update", "--region=EUW", "--locale=en_GB",
                      "--remoting-auth-token=OvkO1Pdlt2NcTCRrW18zPg", "--respawn-command=LeagueClient.exe",
                      "--app-port=44909", "--install-directory=C:\\Riot Games\\League of Legends",
                      "--app-name=LeagueClient", "--ux-name=LeagueClientUx", "--app-pid=4432"});
  auto found = scan_now();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (LcuCredentials{"OvkO1Pdlt2NcTCRrW18zPg", 44909}));

  auto w = client_as("LeagueClientUx.exe", "C:\\Riot Games\\League of Legends\\LeagueClientUx.exe",
                     {"--app-port=1", "--remoting-auth-token=x"});
  platform::ProcessTable table;
  table.refresh();
  ASSERT_TRUE(table.processes().count(w.pid()));
  EXPECT_EQ(table.processes().at(w.pid()).name, "LeagueClientUx.exe");
}

TEST_F(Discovery, PassesOverUnfitProcessesAndGoesOn) {
  // Started first, so they come first in the table's (pid) order.
  std::vector<ChildProcess> unfit;
  unfit.push_back(client("LeagueClient.exe", {"--app-port=1000", "--remoting-auth-token=a"}));
  unfit.push_back(client("LeagueClientUx.exe", {"--app-port=1001"}));
  unfit.push_back(client("LeagueClientUx.exe", {"--remoting-auth-token=c"}));
  unfit.push_back(client("LeagueClientUx.exe", {"--app-port=", "--remoting-auth-token=d"}));
  unfit.push_back(client("LeagueClientUx.exe", {"--app-port=65536", "--remoting-auth-token=e"}));
  unfit.push_back(client("LeagueClientUx.exe", {"--app-port=-1", "--remoting-auth-token=f"}));
  unfit.push_back(client("LeagueClientUx.exe", {"--riotclient-app-port=1006", "--remoting-auth-token=g"}));
  EXPECT_FALSE(scan_now());

  auto good = client("LeagueClientUx.exe", {"--remoting-auth-token=good", "--app-port=+007"});
  auto found = scan_now();
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, (LcuCredentials{"good", 7}));
}

TEST_F(Discovery, FirstInTableOrderWins) {
  auto first = client("LeagueClientUx.exe", {"--app-port=1111", "--remoting-auth-token=first"});
  auto second = client("leagueclientux", {"--app-port=2222", "--remoting-auth-token=second"});
  ASSERT_LT(first.pid(), second.pid());
  EXPECT_EQ(scan_now(), (LcuCredentials{"first", 1111}));
  first.stop();
  EXPECT_EQ(scan_now(), (LcuCredentials{"second", 2222}));
}

TEST_F(Discovery, ValuesFromTheJoinedCommandLine) {
  // Switches repeated: the first counts. A value ends at a double quote. Invalid UTF-8 in an
  // argument becomes U+FFFD. The switch may sit inside an argument, after a space.
  auto c = client("LeagueClientUx.exe", {"--app-port=3000", "--app-port=4000",
                                         "--remoting-auth-token=ab\xFF" "cd\"ef"});
  EXPECT_EQ(scan_now(), (LcuCredentials{"ab\xEF\xBF\xBD" "cd", 3000}));
  c.stop();
  auto d = client("LeagueClientUx.exe", {"x --app-port=5000", "y --remoting-auth-token=in side"});
  EXPECT_EQ(scan_now(), (LcuCredentials{"in", 5000}));
  d.stop();
  auto e = client("LeagueClientUx.exe", {"--app-port=6000", "--remoting-auth-token="});
  EXPECT_EQ(scan_now(), (LcuCredentials{"", 6000}));
}

TEST_F(Discovery, CacheAnswersFor800msAfterAFoundClient) {
  auto c = client("LeagueClientUx.exe", {"--app-port=5555", "--remoting-auth-token=t"});
  ASSERT_TRUE(scan_now());
  const auto scans = testing::scan_count();

  advance(100ms);
  EXPECT_TRUE(lcu_credentials());
  EXPECT_EQ(testing::scan_count(), scans);  // two calls 100 ms apart: one scan

  c.stop();  // the client leaves; the cache still answers until it is 800 ms old
  advance(699ms + 999999ns);  // 799.999999 ms after the scan
  EXPECT_EQ(lcu_credentials(), (LcuCredentials{"t", 5555}));
  EXPECT_EQ(testing::scan_count(), scans);

  advance(1ns);  // 800 ms: a new scan, which forgets the client
  EXPECT_FALSE(lcu_credentials());
  EXPECT_EQ(testing::scan_count(), scans + 1);
}

TEST_F(Discovery, AfterAFailedScanWaits200msBeforeTheNext) {
  EXPECT_FALSE(scan_now());
  const auto scans = testing::scan_count();
  auto c = client("LeagueClientUx.exe", {"--app-port=5556", "--remoting-auth-token=t"});

  advance(150ms);
  EXPECT_FALSE(lcu_credentials());  // too soon: none, no scan
  advance(49ms + 999999ns);         // 199.999999 ms
  EXPECT_FALSE(lcu_credentials());
  EXPECT_EQ(testing::scan_count(), scans);

  advance(1ns);  // 200 ms
  EXPECT_EQ(lcu_credentials(), (LcuCredentials{"t", 5556}));
  EXPECT_EQ(testing::scan_count(), scans + 1);

  // 250 ms after a failed scan: scans again.
  c.stop();
  EXPECT_FALSE(scan_now());
  advance(250ms);
  EXPECT_FALSE(lcu_credentials());
  EXPECT_EQ(testing::scan_count(), scans + 3);
}

TEST_F(Discovery, ClockGoingBackCountsAsNoTimePassed) {
  auto c = client("LeagueClientUx.exe", {"--app-port=5557", "--remoting-auth-token=t"});
  ASSERT_TRUE(scan_now());
  const auto scans = testing::scan_count();
  c.stop();
  advance(-10s);
  EXPECT_EQ(lcu_credentials(), (LcuCredentials{"t", 5557}));
  EXPECT_EQ(testing::scan_count(), scans);
}

TEST_F(Discovery, ValidMockIsAnsweredWithoutAScan) {
  auto c = client("LeagueClientUx.exe", {"--app-port=5558", "--remoting-auth-token=real"});
  test::ScopedEnv mock(MOCK_LCU_VAR, "2999:a:b");
  const auto scans = testing::scan_count();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(scan_now(), (LcuCredentials{"a:b", 2999}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::scan_count(), scans);
}

TEST_F(Discovery, InvalidMockWarnsOnEveryCallAndDiscoveryRuns) {
  auto c = client("LeagueClientUx.exe", {"--app-port=5559", "--remoting-auth-token=real"});
  for (std::string value : {"", "2999", ":t", "65536:t", "+:t", "-1:t", " 1:t", "1 2:t", "1a:t"}) {
    SCOPED_TRACE(value);
    test::ScopedEnv mock(MOCK_LCU_VAR, value);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(scan_now(), (LcuCredentials{"real", 5559}));
    advance(1ms);
    EXPECT_EQ(lcu_credentials(), (LcuCredentials{"real", 5559}));  // from the cache, still warned
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              std::string(MOCK_LCU_INVALID_LINE) + std::string(MOCK_LCU_INVALID_LINE));
  }
}

TEST_F(Discovery, MockThatIsNotUnicodeCountsAsUnset) {
  auto c = client("LeagueClientUx.exe", {"--app-port=5560", "--remoting-auth-token=real"});
  test::ScopedEnv mock(MOCK_LCU_VAR, "2999:\xFF");
  EXPECT_FALSE(mock_lcu_value());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(scan_now(), (LcuCredentials{"real", 5560}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(Discovery, BrokenLockAnswersNoneButTheMockStillAnswers) {
  auto c = client("LeagueClientUx.exe", {"--app-port=5561", "--remoting-auth-token=t"});
  testing::set_clock(&throwing_now);
  EXPECT_FALSE(lcu_credentials());  // the holder failed while holding the lock
  test::DiscoveryClock::install();
  EXPECT_FALSE(scan_now());
  EXPECT_FALSE(scan_now());
  test::ScopedEnv mock(MOCK_LCU_VAR, "1234:m");
  EXPECT_EQ(lcu_credentials(), (LcuCredentials{"m", 1234}));
}

}  // namespace
}  // namespace zc::lcu

namespace zc::platform {
namespace {

class Table : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(Table, NamesArgumentsAndRefreshInPlace) {
  auto exe = test::sleeper_named(dir_.path(), "LeagueClientUx.exe");
  auto plain = test::sleeper_named(dir_.path(), "plain-helper");
  test::ChildProcess a(exe, {exe.string(), "--app-port=1", "", "two words"});
  test::ChildProcess b(plain, {"renamed-argv0", "x"});

  ProcessTable table;
  table.refresh();
  const auto& procs = table.processes();
  ASSERT_TRUE(procs.count(a.pid()));
  ASSERT_TRUE(procs.count(b.pid()));
  EXPECT_EQ(procs.at(a.pid()).name, "LeagueClientUx.exe");
  EXPECT_EQ(procs.at(a.pid()).args, (std::vector<std::string>{exe.string(), "--app-port=1", "", "two words"}));
  EXPECT_EQ(procs.at(b.pid()).name, "plain-helper");  // the file's name, not argv[0]
  EXPECT_EQ(procs.at(b.pid()).args, (std::vector<std::string>{"renamed-argv0", "x"}));
  EXPECT_EQ(procs.at(a.pid()).memory_bytes, 0u);  // memory is read only when asked
  ASSERT_TRUE(procs.count(::getpid()));

  // The test's own process is in it too, with its own command line.
  EXPECT_FALSE(procs.at(::getpid()).args.empty());

  // Gone processes leave, new ones come, kept ones stay.
  b.stop();
  test::ChildProcess c(plain, {plain.string()});
  table.refresh();
  EXPECT_TRUE(procs.count(a.pid()));
  EXPECT_FALSE(procs.count(b.pid()));
  EXPECT_TRUE(procs.count(c.pid()));
  EXPECT_EQ(procs.at(a.pid()).name, "LeagueClientUx.exe");
  EXPECT_TRUE(std::is_sorted(procs.begin(), procs.end(),
                             [](const auto& x, const auto& y) { return x.first < y.first; }));
}

TEST_F(Table, MemoryRefreshReadsResidentMemory) {
  ProcessTable table;
  table.refresh(ProcessTable::Read::memory);
  ASSERT_TRUE(table.processes().count(::getpid()));
  EXPECT_GT(table.processes().at(::getpid()).memory_bytes, 1u << 20);
  table.refresh();
  EXPECT_EQ(table.processes().at(::getpid()).memory_bytes, 0u);
}

bool only_helpers(std::string_view name) { return name == "wanted-helper"; }

TEST_F(Table, ReadsOnlyTheCommandLinesAsked) {
  auto wanted = test::sleeper_named(dir_.path(), "wanted-helper");
  auto other = test::sleeper_named(dir_.path(), "other-helper");
  test::ChildProcess a(wanted, {wanted.string(), "--a"});
  test::ChildProcess b(other, {other.string(), "--b"});
  ProcessTable table;
  table.refresh();
  EXPECT_FALSE(table.processes().at(b.pid()).args.empty());
  table.refresh(ProcessTable::Read::command_lines, &only_helpers);
  EXPECT_EQ(table.processes().at(a.pid()).args, (std::vector<std::string>{wanted.string(), "--a"}));
  EXPECT_TRUE(table.processes().at(b.pid()).args.empty());
  EXPECT_EQ(table.processes().at(b.pid()).name, "other-helper");
}

}  // namespace
}  // namespace zc::platform

namespace zc::platform {
namespace {

TEST(TableNames, ProcessCaughtBeforeItsExecGetsItsNameLater) {
  // Right after posix_spawn the child may still show the parent's name; a refresh soon
  // after reads the name again.
  test::TempDir dir;
  auto exe = test::sleeper_named(dir.path(), "LeagueClientUx.exe");
  ProcessTable table;
  for (int i = 0; i < 20; ++i) {
    std::vector<char*> args{const_cast<char*>(exe.c_str()), nullptr};
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(fds[0], 0);
      ::execv(exe.c_str(), args.data());
      ::_exit(127);
    }
    ::close(fds[0]);
    table.refresh();  // often between fork and exec
    auto cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    while (test::read_text(cmdline).value_or("") != exe.string() + std::string(1, '\0'))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    table.refresh();
    ASSERT_TRUE(table.processes().count(pid));
    EXPECT_EQ(table.processes().at(pid).name, "LeagueClientUx.exe");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(fds[1]);
  }
}

}  // namespace
}  // namespace zc::platform
