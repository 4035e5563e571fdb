// The data folder on a disk that is full or read-only: a tiny tmpfs mounted on it in a mount
// namespace of the test's own (the tests run as root in namespaces of their own; where the
// process cannot have one, the tests skip).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "auth/auth_callback.h"
#include "store/log.h"
#include "store/session.h"
#include "support/call_command.h"
#include "support/temp_env.h"

namespace zc::test {
namespace {

namespace fs = std::filesystem;

// Why this process cannot mount a disk of its own, or none when it can. The first call
// moves the process into a mount namespace of its own whose mounts reach no other.
std::optional<std::string> own_mounts_unavailable() {
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0) return "not root";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("mounts not private: ") + std::strerror(errno);
    return std::nullopt;
  }();
  return reason;
}

// A tmpfs of `bytes` on `folder`, unmounted at the end of the scope.
class SmallDisk {
 public:
  SmallDisk(fs::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    fs::create_directories(folder_);
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("zobrin-small", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

  // Takes every free block with a file of its own.
  void fill() {
    int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  void free_filler() { fs::remove(folder_ / "filler"); }

  void make_read_only() {
    ASSERT_EQ(::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
  }

 private:
  fs::path folder_;
  bool mounted_ = false;
};

#define SKIP_WITHOUT_OWN_MOUNTS()                                                            \
  if (auto why = own_mounts_unavailable()) GTEST_SKIP() << "cannot mount a disk: " << *why; \
  static_assert(true)

std::uint16_t start_listener() {
  Answer a = call_command("start_auth_flow");
  EXPECT_TRUE(a.ok) << a.text;
  return a.ok ? static_cast<std::uint16_t>(Json::parse(a.text).get<unsigned>()) : 0;
}

std::string call_listener(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return "<not connected>";
  }
  timeval tv{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string out;
  char buf[8192];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A sign-in whose session cannot be written is answered with a page that says so and why;
// the stored sign-in stays as it was and the failure is logged where the log still fits.
TEST(FullDisk, ASignInThatCannotBeSavedSaysSo) {
  SKIP_WITHOUT_OWN_MOUNTS();
  struct Case {
    const char* what;
    bool read_only;
    const char* reason;
  };
  const Case cases[] = {
      {"full", false, "No space left on device"},
      {"read-only", true, "Read-only file system"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempAppData appdata;
    SmallDisk disk(appdata.folder(), 64 * 1024);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    const store::Session old{"old-token", 1, "Old Name", "old"};
    ASSERT_TRUE(store::save_session(old));
    store::log_line("before");  // the log's first block: later lines fit in it
    if (c.read_only) disk.make_read_only();
    else disk.fill();
    const auto before = names_in(appdata.folder());

    std::uint16_t port = start_listener();
    ASSERT_GT(port, 0);
    std::string answer = call_listener(port, "GET /?token=new-token&user_id=2&display_name=New HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer, auth::sign_in_not_saved_answer(c.reason));
    EXPECT_NE(answer.find(auth::SIGN_IN_NOT_SAVED_TEXT), std::string::npos);
    EXPECT_NE(answer.find(c.reason), std::string::npos);
    EXPECT_EQ(answer.find("Signed in!"), std::string::npos);

    EXPECT_EQ(store::load_session(), old) << "the old sign-in is kept whole";
    EXPECT_EQ(names_in(appdata.folder()), before) << "no copy of the new token is left";
    Answer a = call_command("get_session");
    EXPECT_EQ(a.text, R"({"display_name":"Old Name","user_id":1,"username":"old"})");
    auto log = log_messages(appdata.folder());
    if (!c.read_only)
      EXPECT_EQ(log, (std::vector<std::string>{"before", std::string("sign-in could not be saved: ") + c.reason}));
    else
      EXPECT_EQ(log, std::vector<std::string>{"before"});
  }
}

// A line that the full disk cut short does not swallow the next one.
TEST(FullDisk, ALogLineAfterACutOneStartsOnALineOfItsOwn) {
  SKIP_WITHOUT_OWN_MOUNTS();
  TempAppData appdata;
  SmallDisk disk(appdata.folder(), 64 * 1024);
  ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
  // A log whose block has room for a few bytes only.
  const fs::path log = appdata.folder() / "connector.log";
  write_text(log, "[1] " + std::string(4096 - 4 - 1 - 8, 'x') + "\n");
  disk.fill();
  store::log_line("this line does not fit in what is left");
  const std::string cut = read_text(log).value_or("");
  ASSERT_GT(cut.size(), 4096u - 8) << "part of the line went in";
  ASSERT_NE(cut.back(), '\n') << "the disk cut the line short";

  disk.free_filler();
  store::log_line("the disk has room again");
  const std::string text = read_text(log).value_or("");
  ASSERT_EQ(text.rfind(cut, 0), 0u);
  const std::string rest = text.substr(cut.size());
  EXPECT_TRUE(std::regex_match(rest, std::regex("\n\\[[0-9]+\\] the disk has room again\n"))) << rest;
  EXPECT_EQ(log_messages(appdata.folder()).back(), "the disk has room again");
}

}  // namespace
}  // namespace zc::test
