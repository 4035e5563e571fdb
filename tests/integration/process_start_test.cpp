// How the program starts, through the built zobrin-invoke (which starts as the program
// does): whatever state the launcher leaves the standard streams and the data folder in.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "store/session.h"
#include "support/call_command.h"
#include "support/http_calls.h"
#include "support/mock_client.h"
#include "support/temp_env.h"

extern char** environ;

namespace zc::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path invoke_path() { return fs::path(ZOBRIN_BINARY_DIR) / "zobrin-invoke"; }

// A started zobrin-invoke; `closed_streams` starts it with descriptors 0-2 closed.
struct Started {
  pid_t pid = -1;
  // How it ended: the exit code, or none when a signal ended it (then `signal` says which).
  std::optional<int> exit_code;
  int signal = 0;

  // Waits for it to end, for `limit` at most; a program still running then is killed and
  // the wait fails, so that a hang fails the test with what it waited for.
  [[nodiscard]] bool wait(std::chrono::seconds limit = 60s) {
    int st = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    pid_t ended = 0;
    while ((ended = ::waitpid(pid, &st, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    if (ended == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &st, 0);
      return false;
    }
    if (ended != pid) return false;
    if (WIFEXITED(st)) exit_code = WEXITSTATUS(st);
    if (WIFSIGNALED(st)) signal = WTERMSIG(st);
    return true;
  }
};

Started start_invoke(const std::vector<std::string>& args, bool closed_streams, const fs::path& out = "/dev/null") {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (closed_streams) {
    for (int fd = 0; fd <= 2; ++fd) posix_spawn_file_actions_addclose(&fa, fd);
  } else {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> all{invoke_path().string()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  Started s;
  if (posix_spawn(&s.pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) s.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// What the peer sends until it closes the connection, or until 30 s have passed without a byte.
std::string read_to_end(int fd) {
  timeval limit{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

// Every file of the data folder (and below) whose bytes hold `secret`.
std::vector<fs::path> files_holding(const fs::path& folder, const std::string& secret) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_regular_file() && !it->is_symlink() && read_text(it->path()).value_or("").find(secret) != std::string::npos)
      found.push_back(it->path());
  }
  return found;
}

// What an interrupted save leaves beside the data files, and what only looks like it.
struct Leftovers {
  fs::path folder, outside;
  const std::string token = "TOKEN-left-in-a-copy";

  explicit Leftovers(fs::path data, fs::path elsewhere) : folder(std::move(data)), outside(std::move(elsewhere)) {
    fs::create_directories(folder);
    for (const char* old : {"session.json.tmp-", "session.json.tmp-12ab", "connector.log.tmp-5", "notes.json.tmp-5",
                            "device.json.tmp-42", "session.json.tmp-99"})
      fs::remove_all(folder / old);
    write_text(folder / "session.json.tmp-8274619023", "{\n  \"token\": \"" + token + "\",");
    write_text(folder / "device.json.tmp-17", "{\"token\":\"" + token + "\"}");
    ::chmod((folder / "session.json.tmp-8274619023").c_str(), 0600);
    // What killed saves left is older than a save takes.
    for (const char* left : {"session.json.tmp-8274619023", "device.json.tmp-17"}) {
      const timespec two_minutes_ago[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
      ::utimensat(AT_FDCWD, (folder / left).c_str(), two_minutes_ago, 0);
    }
    // Not the program's temporaries: left alone.
    write_text(folder / "session.json.tmp-", "x");
    write_text(folder / "session.json.tmp-12ab", "x");
    write_text(folder / "connector.log.tmp-5", "x");
    write_text(folder / "notes.json.tmp-5", "x");
    fs::create_directory(folder / "device.json.tmp-42");
    // A link of such a name is neither followed nor removed.
    write_text(outside, "someone else's file");
    fs::create_symlink(outside, folder / "session.json.tmp-99");
  }

  void expect_only_the_temporaries_gone() const {
    EXPECT_FALSE(fs::exists(folder / "session.json.tmp-8274619023"));
    EXPECT_FALSE(fs::exists(folder / "device.json.tmp-17"));
    for (const char* kept : {"session.json.tmp-", "session.json.tmp-12ab", "connector.log.tmp-5", "notes.json.tmp-5",
                             "device.json.tmp-42"})
      EXPECT_TRUE(fs::exists(folder / kept)) << kept;
    EXPECT_TRUE(fs::is_symlink(folder / "session.json.tmp-99"));
    EXPECT_EQ(read_text(outside).value_or(""), "someone else's file");
  }
};

TEST(ProcessStart, TemporariesOfInterruptedSavesGoAtStartAndAtSignOut) {
  TempAppData appdata;
  TempDir scratch;
  const fs::path saving = appdata.folder() / "session.json.tmp-31337";
  {
    SCOPED_TRACE("start");
    Leftovers left(appdata.folder(), scratch.path() / "outside-1");
    // A save the running instance makes this moment, while a second launch starts: kept.
    write_text(saving, "{\"token\":\"TOKEN-being-saved\"");
    Started s = start_invoke({"launched_quiet"}, false);
    ASSERT_GT(s.pid, 0);
    ASSERT_TRUE(s.wait()) << "zobrin-invoke did not end within 60 s";
    EXPECT_EQ(s.exit_code, 0);
    left.expect_only_the_temporaries_gone();
    EXPECT_EQ(files_holding(appdata.folder(), left.token), std::vector<fs::path>{});
    EXPECT_TRUE(fs::exists(saving));
  }
  {
    SCOPED_TRACE("sign-out");
    sign_in("TOKEN-left-in-a-copy");
    Leftovers left(appdata.folder(), scratch.path() / "outside-2");
    Answer a = call_command("signout");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_FALSE(fs::exists(appdata.folder() / "session.json"));
    left.expect_only_the_temporaries_gone();
    EXPECT_EQ(files_holding(appdata.folder(), left.token), std::vector<fs::path>{});
    // Signing out leaves no copy of any age.
    EXPECT_FALSE(fs::exists(saving));
  }
}

// Started with its standard streams closed, as some launchers do: the program's own sockets
// must not take their numbers, or what it writes to standard output goes to a peer (here
// the browser's connection to the sign-in listener) and a peer that is gone ends it.
TEST(ProcessStart, ClosedStandardStreams) {
  TempAppData appdata;
  TempDir scratch;
  // The stand-in browser writes the address it was given to a file.
  const fs::path bin = scratch.path() / "bin", opened = scratch.path() / "opened";
  fs::create_directories(bin);
  write_text(bin / "xdg-open", "#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".part'\nmv '" +
                                   opened.string() + ".part' '" + opened.string() + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  ScopedEnv path_env("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));

  // A device token, so that the relay is asked for (and logs it) before anyone signs in.
  write_text(appdata.folder() / "device.json", R"({"token":"dev-closed"})");
  // Sign in, write to standard output while a spare connection of the browser is open, and
  // write to the log; then what the program does after the peer has gone.
  const fs::path script = scratch.path() / "script";
  write_text(script,
             "start_auth_flow {}\n"
             "sleep 2000\n"
             "get_session {}\n"
             "relay_connect {\"sessionCode\":\"abcd\"}\n"
             "sleep 8000\n"
             "get_session {}\n"
             "relay_status {}\n");
  Started s = start_invoke({"--script", script.string()}, true);
  ASSERT_GT(s.pid, 0);

  ASSERT_TRUE(wait_for([&] { return fs::exists(opened); })) << "the sign-in page was not opened";
  const std::string url = read_text(opened).value_or("");
  const auto at = url.rfind('=');
  ASSERT_NE(at, std::string::npos) << url;
  const auto port = static_cast<std::uint16_t>(std::stoi(url.substr(at + 1)));

  // The browser's spare connection, open before the program writes its answers.
  int spare = connect_to(port);
  ASSERT_GE(spare, 0);
  // The log shows the relay was asked for: the answers before it have been written.
  ASSERT_TRUE(wait_for([&] {
    auto log = log_messages(appdata.folder());
    return std::find(log.begin(), log.end(), "connect() called") != log.end();
  })) << "nothing was logged";
  pollfd p{spare, POLLIN, 0};
  ASSERT_GE(::poll(&p, 1, 200), 0);
  char byte;
  const bool got_bytes = (p.revents & POLLIN) && ::recv(spare, &byte, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
  EXPECT_FALSE(got_bytes) << "the program's output went to the browser's connection";
  // The browser gives up on it at once.
  linger l{1, 0};
  ::setsockopt(spare, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(spare);

  // The callback itself.
  int callback = connect_to(port);
  ASSERT_GE(callback, 0);
  const std::string request = "GET /?token=tok-closed&user_id=3 HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(callback, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
  EXPECT_NE(read_to_end(callback).find("Signed in!"), std::string::npos);
  ::close(callback);
  EXPECT_EQ(store::load_session().value_or(store::Session{}).token, "tok-closed");

  ASSERT_TRUE(s.wait()) << "zobrin-invoke did not end within 60 s of its script";
  EXPECT_EQ(s.signal, 0) << "ended by signal " << s.signal;
  EXPECT_EQ(s.exit_code, 0);
}

}  // namespace
}  // namespace zc::test
