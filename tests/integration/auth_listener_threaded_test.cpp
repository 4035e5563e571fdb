// The browser sign-in over real TCP (the listener on a thread of its own, also run under
// ThreadSanitizer): `start_auth_flow` through the dispatcher, the account
// site's address handed to a recording opener, and real clients calling the listener back:
// curl (standing in for the browser) and raw sockets for malformed and hostile requests.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <thread>

#include "auth/auth_callback.h"
#include "config/config.h"
#include "main/dispatch.h"
#include "platform/url_opener.h"
#include "store/session.h"
#include "support/recording_opener.h"
#include "support/temp_env.h"

extern char** environ;

namespace fs = std::filesystem;
namespace zc {
using namespace std::chrono_literals;

namespace {

// Runs one call and waits for its answer: `start_auth_flow` answers from the URL opener's
// thread once the opener has reported.
Answer call_bounded(const std::string& name, Json args = Json::object()) {
  auto done = std::make_shared<std::promise<Answer>>();
  auto answer = done->get_future();
  Call c;
  c.name = name;
  c.args = std::move(args);
  c.reply = [done](Answer a) { done->set_value(std::move(a)); };
  EXPECT_TRUE(invoke_handler(std::move(c)));
  if (answer.wait_for(30s) != std::future_status::ready) return Answer{false, name + " was not answered"};
  return answer.get();
}

std::uint16_t start_listener() {
  Answer a = call_bounded("start_auth_flow");
  EXPECT_TRUE(a.ok) << a.text;
  if (!a.ok) return 0;
  auto port = Json::parse(a.text).get<unsigned>();
  EXPECT_GT(port, 0u);
  EXPECT_LT(port, 65536u);
  return static_cast<std::uint16_t>(port);
}

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  timeval tv{20, 0};  // a broken listener fails the test instead of hanging it
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the listener may have closed already
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Everything the listener sends until it closes (a reset after the answer counts as the end).
std::string read_to_end(int fd) {
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string call_listener(std::uint16_t port, std::string_view request) {
  int fd = connect_to(port);
  EXPECT_GE(fd, 0) << "listener on " << port;
  if (fd < 0) return {};
  send_all(fd, request);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

// The listener takes one connection: once it has answered, the port refuses (polled, as the
// thread closes the listener right after the connection).
bool refuses_soon(std::uint16_t port) {
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connect_to(port);
    if (fd < 0) {
      // A reset means the listener closed with this connection still pending: look again.
      if (errno == ECONNRESET) continue;
      return errno == ECONNREFUSED;
    }
    ::close(fd);
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Runs a program (no shell) with stdout and stderr to files; its exit status.
int run_program(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int e = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (e != 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class AuthListener : public ::testing::Test {
 protected:
  test::TempAppData appdata;
  test::RecordingOpener opener;
  test::TempDir scratch;

  fs::path session_file() const { return appdata.folder() / "session.json"; }
  std::optional<std::string> saved() const { return test::read_text(session_file()); }

  // Asserts what a listener must never do with the request: echo it, log it, keep listening.
  void expect_one_shot_fixed_answer(std::uint16_t port, const std::string& answer) {
    EXPECT_EQ(answer, auth::signed_in_answer()) << "the fixed page, nothing of the request in it";
    EXPECT_TRUE(refuses_soon(port)) << "one connection only";
    EXPECT_FALSE(fs::exists(appdata.folder() / "connector.log")) << "the listener logs nothing";
  }
};

TEST_F(AuthListener, StartsOnLoopbackAndOpensTheSignInPage) {
  std::uint16_t a = start_listener();
  std::uint16_t b = start_listener();
  EXPECT_NE(a, b) << "each call listens on a port of its own";
  auto calls = opener.calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::string base = std::string(config::ACCOUNT_URL) + "/login/signin.php?connector_port=";
  EXPECT_EQ(calls[0], std::vector<std::string>{base + std::to_string(a)});
  EXPECT_EQ(calls[1], std::vector<std::string>{base + std::to_string(b)});

  // Both keep waiting; each answers its own callback once.
  EXPECT_EQ(call_listener(b, "GET /?token=b HTTP/1.1\r\n\r\n"), auth::signed_in_answer());
  EXPECT_EQ(call_listener(a, "GET /?token=a HTTP/1.1\r\n\r\n"), auth::signed_in_answer());
  EXPECT_TRUE(refuses_soon(a));
  EXPECT_TRUE(refuses_soon(b));
  EXPECT_EQ(store::load_session().value_or(store::Session{}).token, "a");
}

TEST_F(AuthListener, StillAnswersThePortWhenNoBrowserStarts) {
  platform::set_url_opener_program_for_tests((scratch.path() / "no-such-opener").string());
  std::uint16_t port = start_listener();
  ASSERT_GT(port, 0);
  EXPECT_EQ(call_listener(port, "GET /?token=t HTTP/1.1\r\n\r\n"), auth::signed_in_answer());
}

TEST_F(AuthListener, CurlSignInSavesTheSessionByteForByte) {
  std::uint16_t port = start_listener();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) +
                          "/callback?token=tok%2Fen.x&user_id=42&display_name=Zo%C3%AB+the+%22Best%22"
                          "&username=zo%5Cp&extra=1&noequals";
  const fs::path out = scratch.path() / "out", err = scratch.path() / "err";
  // -i: headers and body as received; --noproxy: straight to the loopback listener.
  int rc = run_program({"curl", "-s", "-S", "-i", "--noproxy", "*", "--max-time", "20", "-o", out.string(), url}, out, err);
  ASSERT_EQ(rc, 0) << test::read_text(err).value_or("");
  EXPECT_EQ(test::read_text(out).value_or(""), auth::signed_in_answer());
  EXPECT_EQ(saved().value_or("<none>"),
            "{\n"
            "  \"token\": \"tok%2Fen.x\",\n"
            "  \"user_id\": 42,\n"
            "  \"display_name\": \"Zo\xC3\xAB the \\\"Best\\\"\",\n"
            "  \"username\": \"zo\\\\p\"\n"
            "}");
  struct stat st;
  ASSERT_EQ(::stat(session_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the token is readable by the user alone";
  EXPECT_TRUE(refuses_soon(port));

  // A second browser call finds nothing listening.
  rc = run_program({"curl", "-s", "--noproxy", "*", "--max-time", "20", "-o", out.string(), url}, out, err);
  EXPECT_EQ(rc, 7) << "curl: could not connect";

  // The stored sign-in reads back through get_session, without its token.
  Answer a = call_bounded("get_session");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"display_name":"Zoë the \"Best\"","user_id":42,"username":"zo\\p"})");
}

TEST_F(AuthListener, ALaterSignInReplacesTheSession) {
  std::uint16_t first = start_listener();
  std::uint16_t second = start_listener();
  call_listener(first, "GET /?token=one&user_id=1 HTTP/1.1\r\n\r\n");
  call_listener(second, "GET /?token=two&user_id=-2&username=b HTTP/1.1\r\n\r\n");
  EXPECT_EQ(saved().value_or(""),
            "{\n  \"token\": \"two\",\n  \"user_id\": -2,\n  \"display_name\": \"\",\n  \"username\": \"b\"\n}");
}

// Requests sent in one piece. `token` is what the saved session holds afterwards: a
// request with a token is the callback (the fixed page, then nothing listens); one without
// is answered an empty 400, nothing is saved, and the listener waits on for the callback.
struct RawCase {
  const char* what;
  std::string request;
  std::optional<std::string> token;
};

std::string binary_bytes() {
  std::string s;
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) s.push_back(static_cast<char>(rng() & 0xFF));
  // No space at all: whatever the bytes are, there is no target.
  for (auto& c : s)
    if (c == ' ') c = 'x';
  return s + "\r\n\r\n";
}

const std::string BAD_REQUEST = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

TEST_F(AuthListener, MalformedAndHostileRequests) {
  const RawCase cases[] = {
      {"no space", "GET/?token=nospace\r\n\r\n", std::nullopt},
      {"no query", "GET /callback HTTP/1.1\r\n\r\n", std::nullopt},
      {"a query without the token", "GET /?user_id=1&display_name=x HTTP/1.1\r\n\r\n", std::nullopt},
      {"two ?", "GET /cb?token=first?token=second HTTP/1.1\r\n\r\n", "first"},
      {"garbage", "\x16\x03\x01 hello there ?? & = &&== \r\n\r\n", std::nullopt},
      {"garbage with a token", "%%% ?token=%zz&&= junk\r\n\r\n", "%zz"},
      {"binary", binary_bytes(), std::nullopt},
      {"binary inside the token", std::string("GET /?token=a\xC3\x28\x00z HTTP/1.1\r\n\r\n", 30), std::string("a\xEF\xBF\xBD(\0z", 7)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(session_file(), ec);
    std::uint16_t port = start_listener();
    ASSERT_GT(port, 0);
    std::string answer = call_listener(port, c.request);
    if (!c.token) {
      EXPECT_EQ(answer, BAD_REQUEST) << "nothing of the request in it";
      EXPECT_FALSE(fs::exists(session_file()));
      // Still listening: the callback that follows is the one answered.
      expect_one_shot_fixed_answer(port, call_listener(port, "GET /?token=after HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(store::load_session().value_or(store::Session{}).token, "after");
      continue;
    }
    expect_one_shot_fixed_answer(port, answer);
    auto s = store::load_session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->token, *c.token);
  }
}

// A long request whose body the listener never reads: the answer must still arrive whole and
// end in an orderly close, not a reset that may throw the answer away before the browser
// reads it (read here only after the listener is done).
TEST_F(AuthListener, ALongRequestGetsItsAnswerAndAnOrderlyClose) {
  std::uint16_t port = start_listener();
  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  send_all(fd, "POST /?token=long&user_id=3 HTTP/1.1\r\nCookie: " + std::string(20000, 'c') +
                   "\r\nContent-Length: 30000\r\n\r\n" + std::string(30000, 'b'));
  // The browser then closes its sending side, as a finished request allows.
  ::shutdown(fd, SHUT_WR);
  ASSERT_TRUE(refuses_soon(port));
  std::this_thread::sleep_for(100ms);
  std::string answer;
  char buf[8192];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  int e = errno;
  ::close(fd);
  EXPECT_EQ(n, 0) << "the connection ended with: " << std::strerror(e);
  EXPECT_EQ(answer, auth::signed_in_answer());
  auto s = store::load_session();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->token, "long");
}

// Browsers open spare connections ahead of need, and probes connect without a word: none of
// them may stand between the listener and the callback.
TEST_F(AuthListener, SpareConnectionsAndProbesDoNotHideTheCallback) {
  std::uint16_t port = start_listener();
  int idle = connect_to(port);  // open, and never a byte
  ASSERT_GE(idle, 0);
  for (bool reset : {false, true}) {
    int probe = connect_to(port);
    ASSERT_GE(probe, 0);
    if (reset) {
      linger l{1, 0};
      ::setsockopt(probe, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(probe);
  }
  // The browser's callback, curl standing in for it.
  const fs::path out = scratch.path() / "out", err = scratch.path() / "err";
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/?token=tok-1&user_id=7&display_name=Ann+B";
  int rc = run_program({"curl", "-s", "-S", "-i", "--noproxy", "*", "--max-time", "20", "-o", out.string(), url}, out, err);
  ASSERT_EQ(rc, 0) << test::read_text(err).value_or("");
  EXPECT_EQ(test::read_text(out).value_or(""), auth::signed_in_answer());
  EXPECT_EQ(store::load_session().value_or(store::Session{}).token, "tok-1");
  Answer a = call_bounded("get_session");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"display_name":"Ann B","user_id":7,"username":""})");
  EXPECT_TRUE(refuses_soon(port));
  // The spare connection is closed with the listener, unanswered.
  EXPECT_EQ(read_to_end(idle), "");
  ::close(idle);
}

// Connections are read side by side: while one says nothing yet, another's request is
// answered, and the first may still bring the callback.
TEST_F(AuthListener, ConnectionsAreServedSideBySide) {
  std::uint16_t port = start_listener();
  int first = connect_to(port);
  ASSERT_GE(first, 0);
  EXPECT_EQ(call_listener(port, "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), BAD_REQUEST);
  send_all(first, "GET /?token=from-the-first&user_id=2 HTTP/1.1\r\n\r\n");
  std::string answer = read_to_end(first);
  ::close(first);
  expect_one_shot_fixed_answer(port, answer);
  EXPECT_EQ(store::load_session().value_or(store::Session{}).token, "from-the-first");
}

// A connection that sends nothing is closed after its read limit, unanswered, and however
// many of them come at once, the callback behind them is still answered. One that began a
// request and never ended its head is answered 400 at that limit, and nothing of it saved.
TEST_F(AuthListener, SilentConnectionsEndAndTheCallbackBehindThemIsAnswered) {
  std::uint16_t port = start_listener();
  int unfinished = connect_to(port);
  ASSERT_GE(unfinished, 0);
  send_all(unfinished, "GET /?token=unfinished&user_id=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  std::vector<int> silent;
  for (int i = 0; i < 20; ++i) {  // more than are read at once
    int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    timeval tv{60, 0};  // past the read limit, which ends them first
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    silent.push_back(fd);
  }
  int callback = connect_to(port);
  ASSERT_GE(callback, 0);
  timeval tv{60, 0};
  ::setsockopt(callback, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  send_all(callback, "GET /?token=patient HTTP/1.1\r\n\r\n");
  std::string answer = read_to_end(callback);
  ::close(callback);
  expect_one_shot_fixed_answer(port, answer);
  EXPECT_EQ(store::load_session().value_or(store::Session{}).token, "patient");
  EXPECT_EQ(read_to_end(unfinished), BAD_REQUEST);
  ::close(unfinished);
  for (int fd : silent) {
    char byte;
    errno = 0;
    ssize_t n = ::recv(fd, &byte, 1, 0);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "closed unanswered, not left open: " << n << " "
                                                           << std::strerror(errno);
    ::close(fd);
  }
}

// A request as it may come over the network: in pieces, a pause between them, or longer
// than any one read. The listener reads on until the empty line that ends the head and
// parses only a head read whole. `saved`: the session the request saves (the fixed page, then
// nothing listens). None: nothing is saved, the answer is the empty 400, and the listener
// waits on for the callback.
struct PiecesCase {
  const char* what;
  std::vector<std::string> pieces;
  std::chrono::milliseconds pause;
  bool closes = false;  // the client ends its side after the last piece
  std::optional<store::Session> saved;
};

std::vector<std::string> one_byte_pieces(const std::string& bytes) {
  std::vector<std::string> out;
  for (char c : bytes) out.emplace_back(1, c);
  return out;
}

// Token characters of every kind that a token holds, none special to the query.
std::string long_token(std::size_t n) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  std::string t;
  for (std::size_t i = 0; i < n; ++i) t.push_back(alphabet[(i * 7) % alphabet.size()]);
  return t;
}

std::string call_in_pieces(std::uint16_t port, const PiecesCase& c) {
  int fd = connect_to(port);
  EXPECT_GE(fd, 0) << "listener on " << port;
  if (fd < 0) return {};
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // each piece a segment of its own
  for (std::size_t i = 0; i < c.pieces.size(); ++i) {
    if (i > 0) std::this_thread::sleep_for(c.pause);
    send_all(fd, c.pieces[i]);
  }
  if (c.closes) ::shutdown(fd, SHUT_WR);
  std::string answer = read_to_end(fd);
  ::close(fd);
  return answer;
}

TEST_F(AuthListener, ARequestIsReadWholeHoweverItArrives) {
  const std::string host = "Host: 127.0.0.1:1234\r\nAccept: text/html\r\n\r\n";
  const std::string token5000 = long_token(5000);
  const PiecesCase cases[] = {
      {"1-byte pieces", one_byte_pieces("GET /cb?token=t-1&user_id=12&display_name=A+B HTTP/1.1\r\n" + host), 3ms,
       false, store::Session{"t-1", 12, "A B", ""}},
      {"split inside the token",
       {"GET /cb?token=SPLIT", "TOKEN-T&user_id=3&display_name=Ann+Lee&username=ann HTTP/1.1\r\n" + host}, 50ms,
       false, store::Session{"SPLITTOKEN-T", 3, "Ann Lee", "ann"}},
      {"split after the path", {"GET /cb", "?token=after-path&user_id=4 HTTP/1.1\r\n" + host}, 50ms, false,
       store::Session{"after-path", 4, "", ""}},
      {"split inside the empty line", {"GET /?token=crlf&user_id=5 HTTP/1.1\r\nHost: x\r\n\r", "\n"}, 50ms, false,
       store::Session{"crlf", 5, "", ""}},
      {"bare LF line ends", {"GET /?token=lf&user_id=8 HTTP/1.1\nHost: x\n\n"}, 0ms, false,
       store::Session{"lf", 8, "", ""}},
      {"a 5000-character token", {"GET /cb?token=" + token5000 + "&user_id=7&username=u HTTP/1.1\r\n" + host}, 0ms,
       false, store::Session{token5000, 7, "", "u"}},
      {"a token after a 6000-character parameter",
       {"GET /?pad=" + std::string(6000, 'x') + "&token=late&user_id=6 HTTP/1.1\r\nCookie: " +
        std::string(8000, 'c') + "\r\n" + host},
       0ms, false, store::Session{"late", 6, "", ""}},
      {"a head over the bound",
       {"GET /?token=too-long&user_id=1 HTTP/1.1\r\nCookie: " + std::string(70000, 'c') + "\r\n" + host}, 0ms,
       false, std::nullopt},
      {"a head the client ends before its empty line",
       {"GET /?token=never-ended&user_id=2 HTTP/1.1\r\n", "Host: 127.0.0.1\r\n"}, 50ms, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(session_file(), ec);
    std::uint16_t port = start_listener();
    ASSERT_GT(port, 0);
    std::string answer = call_in_pieces(port, c);
    if (!c.saved) {
      EXPECT_EQ(answer, BAD_REQUEST);
      EXPECT_FALSE(fs::exists(session_file())) << "nothing of a request not read whole is saved";
      expect_one_shot_fixed_answer(port, call_listener(port, "GET /?token=after HTTP/1.1\r\n\r\n"));
      EXPECT_EQ(store::load_session().value_or(store::Session{}).token, "after");
      continue;
    }
    expect_one_shot_fixed_answer(port, answer);
    EXPECT_EQ(store::load_session(), c.saved);
  }
}

TEST_F(AuthListener, NeverShowsTheTokenOutsideTheSessionFile) {
  const std::string token = "SECRET-token-7f3a";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::uint16_t port = start_listener();
  std::string answer = call_listener(port, "GET /?token=" + token + "&user_id=1 HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(refuses_soon(port));
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.find(token), std::string::npos);
  EXPECT_EQ(out.find(token), std::string::npos);
  EXPECT_EQ(err.find(token), std::string::npos);
  for (const auto& entry : fs::recursive_directory_iterator(appdata.base())) {
    if (!entry.is_regular_file() || entry.path() == session_file()) continue;
    EXPECT_EQ(test::read_text(entry.path()).value_or("").find(token), std::string::npos) << entry.path();
  }
  EXPECT_EQ(store::load_session().value_or(store::Session{}).token, token);
  EXPECT_EQ(call_bounded("get_session").text.find(token), std::string::npos);
}

}  // namespace

}  // namespace zc
