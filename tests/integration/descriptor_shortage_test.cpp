// With every descriptor of the process taken, the commands that open a socket say so with
// the system's own text, not as a server that cannot be reached.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/call_command.h"
#include "support/fake_service.h"
#include "support/http_calls.h"
#include "support/mock_client.h"
#include "support/sanitized.h"
#include "support/tcp_sockets.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

// Takes every free descriptor but `left` for the scope (under a lowered soft limit, so that
// it is quick), and gives them back at its end.
class AllDescriptorsTaken {
 public:
  explicit AllDescriptorsTaken(std::size_t left = 0) {
    ::getrlimit(RLIMIT_NOFILE, &old_);
    rlimit low = old_;
    low.rlim_cur = std::min<rlim_t>(old_.rlim_cur, 1024);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
    for (; left > 0 && !held_.empty(); --left) {
      ::close(held_.back());
      held_.pop_back();
    }
  }
  ~AllDescriptorsTaken() {
    for (int fd : held_) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &old_);
  }

 private:
  rlimit old_{};
  std::vector<int> held_;
};

// Whether every TCP socket this process holds is a listening one. A call's connections are
// closed after its answer, by the client and by the in-process peers, on threads of their
// own: one closed once every descriptor is taken would give the next call a descriptor.
bool only_listening_sockets() {
  const auto tcp = tcp_sockets();
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    auto it = tcp.find(std::filesystem::read_symlink(e.path(), ec).string());
    if (!ec && it != tcp.end() && it->second.state != "0A") return false;
  }
  return true;
}

TEST(DescriptorShortage, CommandsThatOpenASocketNameIt) {
#ifdef ZOBRIN_SANITIZED
  // Their checks open descriptors too (UndefinedBehaviorSanitizer tests whether memory can be
  // read through a pipe): with none free they report objects that are sound as broken.
  GTEST_SKIP() << "sanitizer runtimes need free descriptors of their own";
#endif
  TempAppData appdata;
  FakeService service;
  MockClient client;
  sign_in("sess-fd");
  const Json link{{"puuid", "p"}, {"gameName", "g"}, {"tagLine", "t"}, {"summonerLevel", 1},
                  {"gamePhase", "idle"}, {"requiresCode", false}};
  service.on("link_account", Reply::json({{"ok", true}}));
  client.route("/lol-summoner/v1/current-summoner", Reply::json({{"puuid", "p"}}));
  // The run time and the HTTP client are up before the descriptors run out.
  ASSERT_TRUE(call_command("link_account", link).ok);

  struct Case {
    const char* name;
    Json args;
  };
  const Case cases[] = {
      {"link_account", link},
      {"get_current_summoner", Json::object()},
      {"start_auth_flow", Json::object()},
  };
  std::vector<Answer> answers;
  ASSERT_TRUE(wait_for(only_listening_sockets)) << "a connection of the first call stayed open";
  {
    AllDescriptorsTaken taken;
    for (const auto& c : cases) answers.push_back(call_command(c.name, c.args));
  }
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_FALSE(answers[i].ok);
    EXPECT_NE(answers[i].text.find("Too many open files"), std::string::npos) << answers[i].text;
  }
  // With descriptors back, the same call goes through.
  EXPECT_TRUE(call_command("link_account", link).ok);
}

// One descriptor left: the web service's connection takes it, and the TLS trust file that
// the connection then opens finds none. That is the same shortage, named the same way.
TEST(DescriptorShortage, TheTrustFileThatCannotBeOpenedNamesIt) {
#ifdef ZOBRIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes need free descriptors of their own";
#endif
  TempAppData appdata;
  FakeService service;
  sign_in("sess-fd");
  const Json link{{"puuid", "p"}, {"gameName", "g"}, {"tagLine", "t"}, {"summonerLevel", 1},
                  {"gamePhase", "idle"}, {"requiresCode", false}};
  service.on("link_account", Reply::json({{"ok", true}}));
  ASSERT_TRUE(call_command("link_account", link).ok);

  Answer answer;
  ASSERT_TRUE(wait_for(only_listening_sockets)) << "a connection of the first call stayed open";
  {
    AllDescriptorsTaken taken(1);
    answer = call_command("link_account", link);
  }
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("Too many open files"), std::string::npos) << answer.text;
  EXPECT_TRUE(call_command("link_account", link).ok);
}

}  // namespace
}  // namespace zc::test
