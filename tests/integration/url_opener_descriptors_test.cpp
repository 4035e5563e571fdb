// What the URL opener's child inherits. A stand-in "xdg-open" first in PATH lists the
// descriptors it was started with while the program holds a live relay connection, an HTTP
// request to the web service in flight and, for the sign-in, a listening socket: it must
// see the standard streams and nothing else.
#include "relay_support.h"

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>

#include "main/dispatch.h"
#include "support/call_command.h"
#include "support/fake_service.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;

fs::path fd_lister_path() {
  const char* dir = std::getenv("ZOBRIN_BINARY_DIR");
  return fs::path(dir && *dir ? dir : ZOBRIN_BINARY_DIR) / "zobrin-test-fd-lister";
}

class OpenerDescriptors : public RelayTest {
 protected:
  void SetUp() override {
    RelayTest::SetUp();
    fs::create_symlink(fd_lister_path(), bin_.path() / "xdg-open");
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin"));
    list_env_.emplace("ZOBRIN_FD_LIST", list_file().string());
  }
  fs::path list_file() const { return bin_.path() / "descriptors"; }

  // The lines of the stand-in's list for descriptors above 2.
  std::vector<std::string> inherited_beyond_stdio() const {
    std::vector<std::string> out;
    auto text = read_text(list_file());
    EXPECT_TRUE(text.has_value()) << "the stand-in opener did not run";
    std::size_t pos = 0;
    while (text && pos < text->size()) {
      auto nl = text->find('\n', pos);
      std::string line = text->substr(pos, nl - pos);
      if (std::atoi(line.c_str()) > 2) out.push_back(line);
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    return out;
  }

  TempDir bin_;
  std::optional<ScopedEnv> path_, list_env_;
};

TEST_F(OpenerDescriptors, TheOpenerGetsOnlyTheStandardStreams) {
  std::future<Answer> answer;
  {
    RelayServer relay;
    FakeService service;
    ASSERT_TRUE(call_command("relay_connect", Json{{"sessionCode", "c0de"}}).ok);
    ASSERT_TRUE(eventually(relay_live));
    answer = hold_a_service_request(service);

    struct Case {
      const char* command;
      Json args;
    };
    const Case cases[] = {
        {"open_browser", Json{{"url", "https://example.test/"}}},
        {"start_auth_flow", Json::object()},  // its listener is open while the opener starts
    };
    for (const Case& c : cases) {
      fs::remove(list_file());
      Answer a = call_command(c.command, c.args);
      ASSERT_TRUE(a.ok) << c.command << ": " << a.text;
      auto extra = inherited_beyond_stdio();
      std::string listed;
      for (const auto& line : extra) listed += "\n  " + line;
      EXPECT_TRUE(extra.empty()) << c.command << ": the opener inherited" << listed;
    }
    EXPECT_TRUE(relay_live()) << "the relay stayed live throughout";
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the service's request was still in flight";
  }
  // The service has gone, and with it the held request.
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace zc::test
