/*
 * Fake API service on the HTTPS test server. Requests to "/index.php" are dispatched by their
 * "endpoint" query value, and requests to "/auth/device.php" go to a replaceable device handler.
 * The scripts live in a map guarded by m_; each route copies its handler out under the lock and
 * calls it after releasing the lock. The request log is the server's own, and endpoint_of turns
 * each logged request into a name for filtering.
 */
#include "support/fake_service.h"

#include <stdexcept>

#include "config/config.h"

namespace zc::test {

std::uint16_t port_of_host(std::string_view host) {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) throw std::runtime_error("setting without a port");
  return static_cast<std::uint16_t>(std::stoul(std::string(host.substr(colon + 1))));
}

std::string endpoint_of(const RecordedRequest& r) {
  if (r.path == "/auth/device.php") return "device";
  // A request without an endpoint key, or to any other path, maps to "", so requests_for("")
  // collects those requests.
  return r.query_param("endpoint").value_or("");
}

// trust_ is declared before server_, so it is constructed before the server and destroyed after
// it.
FakeService::FakeService() : server_(Tls::trusted, port_of_host(config::API_HOST)) {
  device_ = [](const RecordedRequest&) { return Reply::json({{"token", "device-token-1"}}); };
  server_.route("/index.php", [this](const RecordedRequest& r) {
    HttpServer::Handler h;
    {
      std::lock_guard lock(m_);
      auto it = endpoints_.find(r.query_param("endpoint").value_or(""));
      if (it != endpoints_.end()) h = it->second;
    }
    // The handler was copied under the lock and runs outside it, so a handler may itself call on()
    // without deadlocking on m_.
    if (!h) return Reply::json({{"error", "unknown endpoint"}}, 404);
    return h(r);
  });
  server_.route("/auth/device.php", [this](const RecordedRequest& r) {
    HttpServer::Handler h;
    {
      std::lock_guard lock(m_);
      h = device_;
    }
    return h(r);
  });
}

void FakeService::on(const std::string& endpoint, HttpServer::Handler h) {
  std::lock_guard lock(m_);
  endpoints_[endpoint] = std::move(h);
}
void FakeService::on(const std::string& endpoint, Reply r) {
  // The Reply is captured by value, so every request gets its own copy of the same reply.
  on(endpoint, [r](const RecordedRequest&) { return r; });
}
void FakeService::on_device(HttpServer::Handler h) {
  std::lock_guard lock(m_);
  device_ = std::move(h);
}
void FakeService::on_device(Reply r) {
  on_device([r](const RecordedRequest&) { return r; });
}

std::vector<RecordedRequest> FakeService::requests_for(const std::string& endpoint) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (endpoint_of(r) == endpoint) out.push_back(r);
  return out;
}

std::vector<std::string> FakeService::endpoints() const {
  std::vector<std::string> out;
  for (auto& r : server_.requests()) out.push_back(endpoint_of(r));
  return out;
}

}  // namespace zc::test
