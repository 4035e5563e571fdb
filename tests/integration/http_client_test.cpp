// The HTTP client against the real test server: what goes over the wire, statuses and
// bodies, time-outs, certificate checks, proxies from the environment and connection reuse.
#include "net/http.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_calls.h"
#include "support/http_server.h"
#include "support/temp_env.h"
#include "support/test_ca.h"

namespace zc::test {
namespace {

using namespace std::chrono_literals;
using net::Body;
using net::HttpClient;
using net::HttpRequest;
using net::HttpResponse;

// Any HTTP status is a successful result that carries its status and body; only transport failures
// are errors. An unrouted path gets the server's 404 with an empty body.
TEST(HttpClient, AnswersStatusHeadersAndBodyOfEveryStatus) {
  HttpServer server;
  server.route("/ok", Reply{200, "hello", {{"X-One", "1"}, {"Set-Cookie", "a=b"}}});
  server.route("/err", Reply{500, "boom", {}});
  server.route("/json", Reply::json(Json{{"k", "v"}}, 201));
  struct Case {
    std::string path;
    long status;
    std::string body;
  } cases[] = {{"/ok", 200, "hello"}, {"/err", 500, "boom"}, {"/json", 201, "{\"k\":\"v\"}"}, {"/none", 404, ""}};
  auto client = make_client(net::lcu_http_client());
  for (const auto& tc : cases) {
    auto r = send_request(client, get_request(server.base_url() + tc.path));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, tc.status) << tc.path;
    EXPECT_EQ(r->body, tc.body) << tc.path;
  }
  auto r = send_request(client, get_request(server.base_url() + "/ok"));
  ASSERT_TRUE(r);
  // Header names match regardless of case, and an absent header is nullopt.
  EXPECT_EQ(r->header("x-one"), "1");
  EXPECT_EQ(r->header("Content-Length"), "5");
  EXPECT_EQ(r->header("X-Missing"), std::nullopt);
  // A cookie the server set never comes back: no cookie store.
  for (const auto& req : server.requests()) EXPECT_EQ(req.header("Cookie"), std::nullopt);
}

TEST(HttpClient, SendsExactlyTheGivenHeadersAndNoUserAgent) {
  HttpServer server;
  server.route("/h", Reply{200, "", {}});
  auto client = make_client(net::service_http_client());
  // The query's percent-escape must reach the server unchanged.
  HttpRequest basic = get_request(server.base_url() + "/h?a=1&b=x%20y");
  // A header with an empty value is still sent, and values keep their case.
  basic.header("Authorization", "Basic cmlvdDpzZWNyZXQ=").header("X-Empty", "").header("X-Case", "MiXeD");
  ASSERT_TRUE(send_request(client, basic));
  HttpRequest bearer;
  bearer.method = "POST";
  bearer.url = server.base_url() + "/h";
  // bearer() yields an Authorization: Bearer header, and json_body() adds the application/json
  // content type.
  bearer.bearer("tok-123").json_body("{\"a\":1}");
  ASSERT_TRUE(send_request(client, bearer));

  auto log = server.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].target, "/h?a=1&b=x%20y");
  EXPECT_EQ(log[0].header("Authorization"), "Basic cmlvdDpzZWNyZXQ=");
  EXPECT_EQ(log[0].header("X-Empty"), "");
  EXPECT_EQ(log[0].header("X-Case"), "MiXeD");
  EXPECT_EQ(log[1].method, "POST");
  EXPECT_EQ(log[1].header("Authorization"), "Bearer tok-123");
  EXPECT_EQ(log[1].header("Content-Type"), "application/json");
  EXPECT_EQ(log[1].body, "{\"a\":1}");
  // Neither request carries a User-Agent or a Cookie header.
  for (const auto& r : log) {
    EXPECT_EQ(r.header("User-Agent"), std::nullopt);
    EXPECT_EQ(r.header("Cookie"), std::nullopt);
  }
}

TEST(HttpClient, SendsRawBodySlicesByteForByteWithEveryMethod) {
  HttpServer server;
  server.fallback([](const RecordedRequest&) { return Reply{200, "", {}}; });
  // Binary bytes with NULs, and a replay-sized part that goes through "Expect: 100-continue".
  std::string bytes;
  // Since 131 is odd, (i * 131) % 256 is 0 exactly when i is a multiple of 256, so a NUL byte
  // appears every 256 bytes. For example, i = 2 gives 262 % 256 = 6.
  for (int i = 0; i < 9 * 1024 * 1024; ++i) bytes += static_cast<char>((i * 131) % 256);
  auto buf = std::make_shared<const std::string>(std::move(bytes));
  // With 4 MiB parts, the slice cases take bytes 3 to 19, the second 4 MiB, and the last 1 MiB
  // from 8 MiB to the end. The remaining cases are text with an embedded NUL, an empty body, a
  // zero-length slice and a DELETE.
  const std::size_t part = 4 * 1024 * 1024;
  struct Case {
    std::string method;
    Body body;
    std::string expect;
  } cases[] = {
      {"POST", Body::slice(buf, 3, 17), buf->substr(3, 17)},
      {"PUT", Body::slice(buf, part, part), buf->substr(part, part)},
      {"POST", Body::slice(buf, 2 * part, buf->size() - 2 * part), buf->substr(2 * part)},
      {"PATCH", Body::text(std::string("a\0b", 3)), std::string("a\0b", 3)},
      {"POST", Body{}, ""},
      {"POST", Body::slice(buf, 5, 0), ""},
      {"DELETE", Body{}, ""},
  };
  auto client = make_client(net::service_http_client());
  for (const auto& tc : cases) {
    HttpRequest r;
    r.method = tc.method;
    r.url = server.base_url() + "/up";
    r.body = tc.body;
    auto resp = send_request(client, r);
    ASSERT_TRUE(resp) << resp.error();
  }
  auto log = server.requests();
  ASSERT_EQ(log.size(), std::size(cases));
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].method, cases[i].method) << i;
    // The comparison uses == inside EXPECT_TRUE, so a mismatch reports a size instead of printing
    // megabytes.
    EXPECT_TRUE(log[i].body == cases[i].expect) << i << ": " << log[i].body.size() << " bytes";
    // Raw bytes carry no content type of the library's choosing.
    EXPECT_EQ(log[i].header("Content-Type"), std::nullopt) << i;
    // For POST the length is always declared, 0 included.
    if (cases[i].method == "POST") {
      EXPECT_EQ(log[i].header("Content-Length"), std::to_string(cases[i].expect.size()));
    }
  }
  // A slice past the end of its buffer is refused, not read.
  HttpRequest bad;
  bad.method = "POST";
  bad.url = server.base_url() + "/up";
  // Offset size-1 with length 2 reaches one byte past the end.
  bad.body = Body::slice(buf, buf->size() - 1, 2);
  EXPECT_FALSE(send_request(client, bad));
  // The request count is unchanged, because the bad slice failed before anything was sent.
  EXPECT_EQ(server.request_count(), std::size(cases));
}

TEST(HttpClient, TimeOutsEndTheTransferWithLibcurlsTextAndCloseItsConnection) {
  HttpServer server;
  Reply hang{200, "late", {}};
  hang.delay = 1h;
  server.route("/hang", hang);
  Reply slowish{200, "fine", {}};
  slowish.delay = 300ms;
  server.route("/slowish", slowish);

  struct Case {
    std::optional<std::chrono::milliseconds> client_wide, per_request;
  } cases[] = {{std::nullopt, 150ms}, {150ms, std::nullopt}, {1h, 150ms}};
  for (const auto& tc : cases) {
    auto client = make_client(net::lcu_http_client(tc.client_wide));
    HttpRequest r = get_request(server.base_url() + "/hang");
    r.timeout = tc.per_request;
    auto resp = send_request(client, r);
    ASSERT_FALSE(resp);
    // The error text must start with libcurl's time-out message.
    EXPECT_EQ(resp.error().rfind("Operation timed out after ", 0), 0u) << resp.error();
    // The request is abandoned: its connection goes away.
    EXPECT_TRUE(wait_for([&] { return server.open_connections() == 0; })) << server.open_connections();
  }
  // The request's own limit replaces the client-wide one.
  auto client = make_client(net::lcu_http_client(100ms));
  HttpRequest r = get_request(server.base_url() + "/slowish");
  // A 60 s request limit lifts the 100 ms client limit, so the 300 ms reply succeeds.
  r.timeout = 60s;
  auto resp = send_request(client, r);
  ASSERT_TRUE(resp) << resp.error();
  EXPECT_EQ(resp->body, "fine");
}

TEST(HttpClient, VerifiesCertificatesOnlyWhenAskedAgainstTheTrustStoreOfSslCertFile) {
  HttpServer trusted(Tls::trusted), untrusted(Tls::untrusted);
  trusted.route("/x", Reply{200, "t", {}});
  untrusted.route("/x", Reply{200, "u", {}});
  std::string localhost = "https://localhost:" + std::to_string(trusted.port()) + "/x";
  // SSL_CERT_FILE: the test CA, a file that does not exist (a store that cannot know the
  // test certificates), or a file that holds no certificate.
  enum class Store { test_ca, missing, not_pem };
  // The service client verifies certificates and the LCU client does not. With verification, a
  // wrong CA, a missing store and a store that is not PEM each fail; without it, an untrusted
  // certificate or a junk store still succeeds.
  struct Case {
    bool verify;
    Store store;
    std::string url;
    bool ok;
    std::string error_start;
  } cases[] = {
      {true, Store::test_ca, trusted.base_url() + "/x", true, ""},
      {true, Store::test_ca, localhost, true, ""},
      {true, Store::test_ca, untrusted.base_url() + "/x", false, "SSL certificate problem"},
      {true, Store::missing, trusted.base_url() + "/x", false, "SSL certificate problem"},
      {true, Store::not_pem, trusted.base_url() + "/x", false, "error setting certificate file: "},
      {false, Store::missing, untrusted.base_url() + "/x", true, ""},
      {false, Store::not_pem, trusted.base_url() + "/x", true, ""},
  };
  for (const auto& tc : cases) {
    std::optional<TrustTestCa> trust;
    std::optional<ScopedEnv> other_store;
    // A fresh empty directory for each case holds the junk file and the missing store's path.
    TempDir empty;
    const std::filesystem::path junk = empty.path() / "junk.pem";
    if (tc.store == Store::test_ca) trust.emplace();
    else if (tc.store == Store::missing) other_store.emplace("SSL_CERT_FILE", (empty.path() / "none.pem").string());
    else {
      std::ofstream(junk) << "not a certificate\n";
      other_store.emplace("SSL_CERT_FILE", junk.string());
    }
    // An empty SSL_CERT_DIR leaves SSL_CERT_FILE as the only source of trust.
    ScopedEnv no_dir("SSL_CERT_DIR", empty.path().string());
    auto client = make_client(tc.verify ? net::service_http_client() : net::lcu_http_client());
    auto r = send_request(client, get_request(tc.url));
    EXPECT_EQ(r.ok(), tc.ok) << tc.url << " verify=" << tc.verify << ": " << (r ? "" : r.error());
    if (!r) {
      EXPECT_EQ(r.error().rfind(tc.error_start, 0), 0u) << r.error();
      if (tc.store == Store::not_pem) {
        // A store that is not PEM gives an exact message naming the file.
        EXPECT_EQ(r.error(), "error setting certificate file: " + junk.string());
      }
    }
  }
}

TEST(HttpClient, ReusesConnectionsWithinOneClientOnly) {
  for (Tls tls : {Tls::off, Tls::trusted}) {
    TrustTestCa trust;
    HttpServer server(tls);
    server.route("/r", Reply{200, "r", {}});
    {
      auto a = make_client(net::service_http_client());
      // Requests 0 to 2 go through client a, 3 and 4 through client b, and 5 through a again.
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(send_request(a, get_request(server.base_url() + "/r")));
      auto b = make_client(net::service_http_client());
      for (int i = 0; i < 2; ++i) ASSERT_TRUE(send_request(b, get_request(server.base_url() + "/r")));
      ASSERT_TRUE(send_request(a, get_request(server.base_url() + "/r")));
    }
    auto log = server.requests();
    ASSERT_EQ(log.size(), 6u);
    // There are two connections in all, one per client, each reused across that client's requests.
    EXPECT_EQ(server.connection_count(), 2u);
    for (std::size_t i : {1, 2, 5}) EXPECT_EQ(log[i].connection, log[0].connection);
    EXPECT_NE(log[3].connection, log[0].connection);
    EXPECT_EQ(log[4].connection, log[3].connection);
    // Dropping the clients closes their connections.
    EXPECT_TRUE(wait_for([&] { return server.open_connections() == 0; }));
  }
}

TEST(HttpClient, TransportFailuresAreErrorsWithLibcurlsText) {
  HttpServer server;
  Reply drop;
  drop.drop = true;
  server.route("/drop", drop);
  std::uint16_t closed_port;
  {
    // A server that existed only in this block leaves a port that no longer listens.
    HttpServer gone;
    closed_port = gone.port();
  }
  auto client = make_client(net::lcu_http_client());
  auto dropped = send_request(client, get_request(server.base_url() + "/drop"));
  ASSERT_FALSE(dropped);
  // A connection closed without a reply gives libcurl's text verbatim.
  EXPECT_EQ(dropped.error(), "Empty reply from server");
  auto refused = send_request(client, get_request("http://127.0.0.1:" + std::to_string(closed_port) + "/x"));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Couldn't connect to server"), std::string::npos) << refused.error();
  // An unknown scheme fails with some non-empty text.
  auto bad = send_request(client, get_request("nope://x"));
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().empty());
}

// The pending send must keep what it needs after its client is replaced, and the reply must still
// arrive.
TEST(HttpClient, ARequestOutlivesItsDroppedClient) {
  HttpServer server;
  Reply late{200, "still here", {}};
  late.delay = 100ms;
  server.route("/late", late);
  // The request is taken by value, so it lives in the coroutine frame while the send is awaited.
  auto task = [](HttpRequest r) -> rt::Task<Result<HttpResponse>> {
    auto client = make_client(net::lcu_http_client());
    auto pending = client.send(std::move(r));
    client = make_client(net::lcu_http_client());  // the first client is gone before the send starts
    co_return co_await std::move(pending);
  };
  auto r = block_on_result(task(get_request(server.base_url() + "/late")));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->body, "still here");
}

TEST(HttpClient, TakesProxiesFromTheEnvironment) {
  HttpServer target, proxy;
  // The proxy echoes the target it was asked for, so the body shows the full absolute URL.
  proxy.fallback([](const RecordedRequest& r) { return Reply{200, "via proxy " + r.target, {}}; });
  std::string url = target.base_url() + "/p?q=1";
  {
    ScopedEnv p("http_proxy", proxy.base_url());
    // Both spellings of the no-proxy variable are cleared, so nothing bypasses the proxy.
    ScopedEnv n("NO_PROXY", std::nullopt), n2("no_proxy", std::nullopt);
    auto client = make_client(net::lcu_http_client());
    auto r = send_request(client, get_request(url));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "via proxy " + url);
  }
  {
    ScopedEnv p("http_proxy", proxy.base_url());
    ScopedEnv n("NO_PROXY", "127.0.0.1");
    auto client = make_client(net::lcu_http_client());
    auto r = send_request(client, get_request(url));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 404);
  }
  // Each server saw exactly one request, one from each block.
  EXPECT_EQ(proxy.request_count(), 1u);
  EXPECT_EQ(target.request_count(), 1u);
}

}  // namespace
}  // namespace zc::test
