#pragma once
// The fake web service: HTTPS on the API host of the loopback settings, with a
// certificate of the test CA (trusted for the scope through SSL_CERT_FILE). Replies are
// scripted per endpoint (the "endpoint" query key of "/index.php") and for device
// registration ("/auth/device.php"); every request is logged.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/http_server.h"
#include "support/test_ca.h"

namespace zc::test {

// The port of a "host:port" setting.
std::uint16_t port_of_host(std::string_view host);

class FakeService {
 public:
  FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Replies to "/index.php?endpoint=<name>"; an endpoint without a script answers 404.
  void on(const std::string& endpoint, HttpServer::Handler h);
  void on(const std::string& endpoint, Reply r);
  // Replies to the device registration; by default {"token": "device-token-1"}.
  void on_device(HttpServer::Handler h);
  void on_device(Reply r);

  // Every request in arrival order; the ones of one endpoint ("device" for registration).
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  std::vector<RecordedRequest> requests_for(const std::string& endpoint) const;
  // The endpoint name of every request, in order ("device" for registration).
  std::vector<std::string> endpoints() const;
  void clear() { server_.clear_requests(); }
  HttpServer& server() { return server_; }

 private:
  TrustTestCa trust_;
  HttpServer server_;
  mutable std::mutex m_;
  std::map<std::string, HttpServer::Handler> endpoints_;
  HttpServer::Handler device_;
};

// The endpoint name of a request to the fake service.
std::string endpoint_of(const RecordedRequest& r);

}  // namespace zc::test
