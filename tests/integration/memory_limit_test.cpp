// A huge answer from a peer under a memory limit: the command answers an error text and the
// program lives. Through the built zobrin-invoke, whose address space is held to 300 MB.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_service.h"
#include "support/mock_client.h"
#include "support/sanitized.h"
#include "support/temp_env.h"


namespace zc::test {
namespace {

namespace fs = std::filesystem;

struct Ended {
  int exit_code = -1;  // -1: ended by a signal
  int signal = 0;
  std::string out;
};

// zobrin-invoke NAME ARGS with its address space held to `limit` bytes.
Ended invoke_limited(const std::string& name, const std::string& args, rlim_t limit, const fs::path& out) {
  const std::string exe = (fs::path(ZOBRIN_BINARY_DIR) / "zobrin-invoke").string();
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), const_cast<char*>(name.c_str()),
                          const_cast<char*>(args.c_str()), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0) ::_exit(126);
    rlimit as{limit, limit};
    if (::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(126);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  Ended e;
  int st = 0;
  ::waitpid(pid, &st, 0);
  if (WIFEXITED(st)) e.exit_code = WEXITSTATUS(st);
  if (WIFSIGNALED(st)) e.signal = WTERMSIG(st);
  e.out = read_text(out).value_or("");
  return e;
}

TEST(MemoryLimit, AHugeReplyIsAnErrorAndTheProgramLives) {
#ifdef ZOBRIN_SANITIZED
  GTEST_SKIP() << "sanitizer runtimes reserve more address space than the limit";
#endif
  TempAppData appdata;
  TempDir scratch;
  MockClient client;
  FakeService service;
  sign_in("sess-big");
  const std::string huge(100 * 1000 * 1000, '7');  // a JSON number of 100 MB
  client.route("/lol-summoner/v1/current-summoner", Reply{200, huge, {}});
  service.on("link_account", Reply{200, huge, {}});

  struct Case {
    const char* name;
    const char* args;
  };
  const Case cases[] = {
      {"get_current_summoner", "{}"},
      {"link_account",
       R"({"puuid":"p","gameName":"g","tagLine":"t","summonerLevel":1,"gamePhase":"idle","requiresCode":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ended e = invoke_limited(c.name, c.args, 300u * 1024 * 1024, scratch.path() / "out");
    EXPECT_EQ(e.signal, 0) << "ended by signal " << e.signal;
    EXPECT_EQ(e.exit_code, 0);
    auto line = parse_json(e.out);
    ASSERT_TRUE(line) << e.out;
    ASSERT_TRUE(line->is_object() && line->contains("err")) << e.out;
    EXPECT_FALSE((*line)["err"].get<std::string>().empty());
  }
}

}  // namespace
}  // namespace zc::test
