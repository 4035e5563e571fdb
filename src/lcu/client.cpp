/*
 * Builds the local client's base address and Basic authorisation, and runs the two sync reads,
 * match history and replay metadata. Both reads go through get_with, which makes a fresh HTTP
 * client for each call and applies the time-out held in g_read_timeout_ms. Both treat a transport
 * failure or a body that is not JSON as an error, and a status other than 200 as an empty answer.
 * The testing hooks write the time-out that every later get_with reads.
 */
#include "lcu/client.h"

#include <openssl/evp.h>

#include <atomic>

#include "net/http.h"

namespace zc::lcu {

namespace {

// Atomic, so a test can change the time-out while reads on other threads load it.
std::atomic<std::int64_t> g_read_timeout_ms{LCU_READ_TIMEOUT.count()};

// GET `url` with the client's authorisation and the read time-out.
rt::Task<Result<net::HttpResponse>> get_with(const LcuCredentials& creds, std::string url) {
  auto client = net::HttpClient::make(net::lcu_http_client());
  if (!client) co_return Error{client.error()};
  net::HttpRequest req;
  req.url = std::move(url);
  req.header("Authorization", lcu_auth_header(creds));
  // Read at each request, so a new time-out applies to the next read, not to requests already
  // sent.
  req.timeout = testing::read_timeout();
  req.read_body = net::ReadBody::if_200;  // another status answers without the body
  co_return co_await client->send(std::move(req));
}

}  // namespace

std::string lcu_base_url(const LcuCredentials& creds) {
  return std::string(mock_lcu_value() ? "http://127.0.0.1:" : "https://127.0.0.1:") + std::to_string(creds.port);
}

std::string lcu_auth_header(const LcuCredentials& creds) {
  std::string plain = "riot:" + creds.token;
  // Base64 gives 4 characters per 3 input bytes, rounded up, and the extra byte holds the
  // terminating NUL that EVP_EncodeBlock writes; for example "riot:abc" is 8 bytes, so 4*((8+2)/3)
  // = 12, plus 1 = 13.
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // The returned count leaves out the NUL, so this resize drops it; a result that is not positive
  // leaves an empty encoding.
  encoded.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return "Basic " + encoded;
}

rt::Task<Result<std::vector<Json>>> fetch_match_history(LcuCredentials creds, std::string puuid,
                                                        std::uint32_t count) {
  std::string url = lcu_base_url(creds) + "/lol-match-history/v1/products/lol/" + puuid +
                    "/matches?begIndex=0&endIndex=" + std::to_string(count > 0 ? count - 1 : 0);
  auto resp = co_await get_with(creds, std::move(url));
  if (!resp) co_return std::move(resp).take_error();
  // An unsuccessful status is an empty history, not an error.
  if (resp->status != 200) co_return std::vector<Json>{};
  auto body = parse_json(resp->body);
  if (!body) co_return std::move(body).take_error();
  const Json& reply = *body;
  std::vector<Json> games;
  if (reply.is_object()) {
    // The list sits at "games" inside "games"; any other shape leaves it empty.
    auto outer = reply.find("games");
    if (outer != reply.end() && outer->is_object()) {
      auto inner = outer->find("games");
      if (inner != outer->end() && inner->is_array()) games.assign(inner->begin(), inner->end());
    }
  }
  co_return games;
}

rt::Task<Result<std::optional<Json>>> fetch_replay_metadata(LcuCredentials creds, std::uint64_t game_id) {
  std::string url = lcu_base_url(creds) + "/lol-replays/v1/metadata/" + std::to_string(game_id);
  auto resp = co_await get_with(creds, std::move(url));
  if (!resp) co_return std::move(resp).take_error();
  // Missing metadata is no value rather than an error.
  if (resp->status != 200) co_return std::optional<Json>{};
  auto body = parse_json(resp->body);
  if (!body) co_return std::move(body).take_error();
  co_return std::optional<Json>(std::move(body).value());
}

namespace testing {
void set_read_timeout(std::optional<std::chrono::milliseconds> timeout) {
  // None puts back LCU_READ_TIMEOUT.
  g_read_timeout_ms.store((timeout ? *timeout : LCU_READ_TIMEOUT).count());
}
std::chrono::milliseconds read_timeout() { return std::chrono::milliseconds(g_read_timeout_ms.load()); }
}  // namespace testing

}  // namespace zc::lcu
