#include "auth/device_token.h"

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>

#include "json/json.h"
#include "config/config.h"
#include "net/http.h"
#include "store/data_folder.h"

namespace zc::auth {

namespace {

// Serialises read-or-register inside the process: a caller that waited here reads the
// record the holder wrote and sends nothing; when the holder failed, the callers that were
// waiting for it answer its failure instead of each trying (and maybe stalling) in turn.
struct Registration {
  rt::AsyncMutex lock;
  std::atomic<std::uint64_t> ended{0};    // registrations that have ended so far
  std::optional<std::string> last_error;  // of the last one to end; under `lock`
};

Registration& registration() {
  static Registration r;
  return r;
}

std::optional<std::string> stored_token() {
  auto text = store::read_file(store::device_json_path());
  if (!text || !store::is_valid_utf8(*text)) return std::nullopt;
  return parse_device_record(*text);
}

}  // namespace

std::optional<std::string> parse_device_record(std::string_view text) {
  auto v = parse_json(text);
  if (!v || !v->is_object()) return std::nullopt;
  auto it = v->find("token");
  if (it == v->end() || !it->is_string()) return std::nullopt;
  auto token = it->get<std::string>();
  if (token.empty()) return std::nullopt;
  return token;
}

std::string device_record_text(const std::string& token) {
  return write_compact(Json{{"token", token}});
}

std::string device_label() {
  if (const char* name = std::getenv("COMPUTERNAME"); name && store::is_valid_utf8(name))
    return name;
  char host[HOST_NAME_MAX + 1] = {};
  if (::gethostname(host, sizeof host - 1) != 0) return "";
  std::string h(host);
  return store::is_valid_utf8(h) ? h : "";
}

namespace {

rt::Task<Result<std::string>> register_device() {
  auto client = net::HttpClient::make(net::service_http_client());
  if (!client) co_return Error{client.error()};
  net::HttpRequest req;
  req.method = "POST";
  req.url = std::string(config::SERVICE_AUTH_BASE) + "/device.php";
  req.json_body(write_compact(Json{{"label", device_label()}}));
  req.timeout = REGISTRATION_TIMEOUT;
  auto resp = co_await client->send(std::move(req));
  if (!resp) co_return Error{resp.error()};

  // The status does not matter: the body says whether a token was issued.
  auto reply = parse_json(resp->body);
  if (!reply) co_return Error{reply.error()};
  if (reply->is_object()) {
    auto tok = reply->find("token");
    if (tok != reply->end() && tok->is_string() && !tok->get<std::string>().empty()) {
      std::string token = tok->get<std::string>();
      auto written = store::write_file_atomic(store::device_json_path(), device_record_text(token), 0600);
      if (!written) co_return Error{written.error()};
      co_return token;
    }
    auto err = reply->find("error");
    if (err != reply->end() && err->is_string()) co_return Error{err->get<std::string>()};
  }
  co_return Error{REGISTER_FAILED_TEXT};
}

}  // namespace

rt::Task<Result<std::string>> device_token() {
  if (auto t = stored_token()) co_return *t;

  Registration& reg = registration();
  const std::uint64_t ended_before = reg.ended.load();
  auto guard = co_await reg.lock.lock();
  // Someone may have registered while this call waited.
  if (auto t = stored_token()) co_return *t;
  if (reg.ended.load() != ended_before && reg.last_error) co_return Error{*reg.last_error};

  auto result = co_await register_device();
  reg.last_error = result ? std::nullopt : std::optional<std::string>(result.error());
  reg.ended.fetch_add(1);
  co_return result;
}

}  // namespace zc::auth
