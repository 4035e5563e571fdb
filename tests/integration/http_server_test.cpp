// The test HTTP server itself: what it records, how it answers, and that a slow or dropped
// reply touches nothing but its own connection. Driven with raw sockets and the curl tool,
// so these checks do not lean on the program's own HTTP client.
#include "support/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "config/config.h"
#include "support/test_ca.h"

namespace zc::test {
namespace {

// A blocking loopback connection with a receive limit, so a test never hangs.
class RawConn {
 public:
  // Connects at once to 127.0.0.1. The 20 s receive limit makes every read below return instead of
  // waiting forever. A failed connect is kept in connected_, and the destructor still closes fd_.
  explicit RawConn(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{20, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawConn() { ::close(fd_); }
  bool connected() const { return connected_; }
  // Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
  // error return instead of a SIGPIPE that would end the test, and any error just stops sending.
  void send(const std::string& s) {
    std::size_t off = 0;
    while (off < s.size()) {
      ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
  // Everything until the peer closes (or the receive limit passes).
  std::string read_all() {
    std::string out;
    char buf[4096];
    for (;;) {
      // 0 means the peer closed, and a negative value means an error or the receive limit. Either
      // one ends the read with what has come so far.
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }
  // Reads until `needle` has been seen.
  std::string read_until(const std::string& needle) {
    std::string out;
    char buf[4096];
    while (out.find(needle) == std::string::npos) {
      // Reads in 4096-byte blocks, so the result can run past needle. A close or the receive limit
      // returns whatever has arrived.
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

std::size_t occurrences(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  // Restarts one byte after each match, so overlapping matches count: "aa" occurs twice in "aaa".
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST(HttpServer, RecordsRequestsOnOneKeptAliveConnection) {
  HttpServer server;
  server.route("/a", Reply{201, "made", {{"X-Reply", "yes"}}});
  RawConn c(server.port());
  ASSERT_TRUE(c.connected());
  // Two requests pipelined in one send. The first has a 5-byte body sent by Content-Length; the
  // second has a chunked body of 5 and 6 bytes that joins to "hello world". The second asks to
  // close, which lets read_all end.
  c.send(
      "POST /a?x=1%202&y=b+c&empty HTTP/1.1\r\nHost: h\r\nX-Custom: Value\r\nContent-Length: 5\r\n\r\nhello"
      "PUT /a HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  std::string wire = c.read_all();
  EXPECT_EQ(occurrences(wire, "HTTP/1.1 201"), 2u) << wire;
  EXPECT_EQ(occurrences(wire, "X-Reply: yes"), 2u);
  EXPECT_EQ(occurrences(wire, "made"), 2u);

  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/a?x=1%202&y=b+c&empty");
  EXPECT_EQ(log[0].path, "/a");
  EXPECT_EQ(log[0].query, "x=1%202&y=b+c&empty");
  // Query values are decoded, %20 and + both to a space. A name without = reads as an empty value,
  // unlike a name that is absent.
  EXPECT_EQ(log[0].query_param("x"), "1 2");
  EXPECT_EQ(log[0].query_param("y"), "b c");
  EXPECT_EQ(log[0].query_param("empty"), "");
  EXPECT_EQ(log[0].query_param("z"), std::nullopt);
  // Header names are looked up without regard to case.
  EXPECT_EQ(log[0].header("x-custom"), "Value");
  EXPECT_EQ(log[0].body, "hello");
  EXPECT_EQ(log[1].method, "PUT");
  EXPECT_EQ(log[1].query, "");
  EXPECT_EQ(log[1].body, "hello world");
  EXPECT_EQ(log[1].header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(log[0].connection, log[1].connection);
  EXPECT_EQ(server.connection_count(), 1u);
}

TEST(HttpServer, RoutesByExactPathLaterRoutesWinFallbackElse) {
  HttpServer server;
  server.route("/p", Reply{200, "first", {}});
  // Registering /p again replaces the first route, so /p answers 202 from the handler.
  server.route("/p", [](const RecordedRequest& r) { return Reply{202, "second " + r.method, {}}; });
  server.route("/j", Reply::json(Json{{"b", 1}, {"a", "x"}}, 418));
  struct Case {
    std::string request, status, body;
  } cases[] = {
      {"GET /p HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "HTTP/1.1 202", "second GET"},
      {"GET /p/ HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "HTTP/1.1 404", ""},
      {"GET /j HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "HTTP/1.1 418", "{\"a\":\"x\",\"b\":1}"},
  };
  for (const auto& tc : cases) {
    RawConn c(server.port());
    c.send(tc.request);
    std::string wire = c.read_all();
    // rfind at position 0 is a prefix test: the status line must start the answer.
    EXPECT_EQ(wire.rfind(tc.status, 0), 0u) << wire;
    EXPECT_EQ(wire.substr(wire.find("\r\n\r\n") + 4), tc.body);
  }
  server.fallback([](const RecordedRequest& r) { return Reply{299, "fb " + r.path, {}}; });
  RawConn c(server.port());
  c.send("GET /other HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  std::string wire = c.read_all();
  EXPECT_EQ(wire.rfind("HTTP/1.1 299", 0), 0u) << wire;
  // The three cases plus the fallback request.
  EXPECT_EQ(server.request_count(), 4u);
  server.clear_requests();
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpServer, DropClosesWithoutAnswerButLogsTheRequest) {
  HttpServer server;
  Reply drop;
  drop.drop = true;
  server.route("/gone", drop);
  RawConn c(server.port());
  c.send("GET /gone HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_EQ(c.read_all(), "");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpServer, ADelayedReplyHoldsOnlyItsOwnConnectionAndStopsWithTheServer) {
  auto server = std::make_unique<HttpServer>();
  Reply slow{200, "late", {}};
  slow.delay = std::chrono::hours(1);
  server->route("/slow", slow);
  server->route("/fast", Reply{200, "now", {}});
  RawConn a(server->port());
  // The slow reply holds connection a for an hour, while b, on its own connection, is answered at
  // once.
  a.send("GET /slow HTTP/1.1\r\nHost: h\r\n\r\n");
  RawConn b(server->port());
  b.send("GET /fast HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  std::string wire = b.read_all();
  EXPECT_NE(wire.find("now"), std::string::npos) << wire;
  // The fast connection's close and its bookkeeping race with our read: poll for it.
  for (int i = 0; i < 2000 && server->open_connections() != 1; ++i) ::usleep(5000);
  // The poll above allows 2000 × 5 ms, 10 s in all, for the count to settle to a's connection
  // alone.
  EXPECT_EQ(server->open_connections(), 1u);
  // Stopping the server ends the pending delay and closes its connection unanswered.
  server.reset();
  // a gets no bytes: the server closed it without the delayed answer.
  EXPECT_EQ(a.read_all(), "");
}

TEST(HttpServer, AnswersExpectContinueBeforeTheBody) {
  HttpServer server;
  server.route("/up", Reply{200, "ok", {}});
  RawConn c(server.port());
  c.send("POST /up HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 3\r\nConnection: close\r\n\r\n");
  // Reading stops at the end of the interim head, before the body is sent. The server has to
  // answer 100 without seeing the body, or this read waits out the 20 s limit.
  std::string first = c.read_until("\r\n\r\n");
  EXPECT_EQ(first.rfind("HTTP/1.1 100", 0), 0u) << first;
  // Only now does the body go out, and the final answer follows it.
  c.send("abc");
  std::string rest = c.read_all();
  EXPECT_NE(rest.find("HTTP/1.1 200"), std::string::npos) << rest;
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].body, "abc");
}

TEST(HttpServer, BindsAFixedPort) {
  std::string_view host = zc::config::API_HOST;
  // Takes the port after the last ':' of API_HOST: a host ending in ":8443" gives 8443.
  auto port = static_cast<std::uint16_t>(std::stoi(std::string(host.substr(host.rfind(':') + 1))));
  HttpServer server(Tls::trusted, port);
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(server.base_url(), "https://127.0.0.1:" + std::to_string(port));
}

// The curl tool's exit status and the status it got ("000" when none).
std::pair<int, std::string> curl_tool(const std::string& args) {
  // -s silences progress, -o /dev/null drops the body, and -w prints only the status code. stderr
  // is discarded, so out holds just that code.
  std::string cmd = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string out;
  char buf[64];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  int rc = ::pclose(p);
  // pclose gives a wait status: the result is the exit code when curl exited normally, and -1 when
  // it ended any other way.
  return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, out};
}

TEST(HttpServer, TlsModesPresentTrustedOrUntrustedCertificates) {
  const std::string ca = TestCa::shared().ca_file().string();
  HttpServer trusted(Tls::trusted), untrusted(Tls::untrusted);
  trusted.route("/x", Reply{200, "t", {}});
  untrusted.route("/x", Reply{200, "u", {}});
  struct Case {
    std::string args;
    int rc;
    std::string status;
  } cases[] = {
      {"--cacert " + ca + " " + trusted.base_url() + "/x", 0, "200"},
      {"--cacert " + ca + " https://localhost:" + std::to_string(trusted.port()) + "/x", 0, "200"},
      {"--cacert " + ca + " " + untrusted.base_url() + "/x", 60, "000"},
      {"-k " + untrusted.base_url() + "/x", 0, "200"},
  };
  for (const auto& tc : cases) EXPECT_EQ(curl_tool(tc.args), std::make_pair(tc.rc, tc.status)) << tc.args;
  // Both trusted requests arrive. The untrusted server logs only the -k request but sees two
  // connections, because the refused handshake still connected.
  EXPECT_EQ(trusted.request_count(), 2u);
  EXPECT_EQ(untrusted.request_count(), 1u);
  EXPECT_EQ(untrusted.connection_count(), 2u);
}

}  // namespace
}  // namespace zc::test
