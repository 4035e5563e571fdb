// Placeholder until the HTTP client is built: delete this file when src/net has its own
// implementation. Every request fails with "not implemented yet".
#include "net/http.h"
namespace zc::net {
HttpClientConfig lcu_http_client(std::optional<milliseconds> t) { return HttpClientConfig{false, t}; }
HttpClientConfig service_http_client(std::optional<milliseconds> t) { return HttpClientConfig{true, t}; }
Result<HttpClient> HttpClient::make(HttpClientConfig) { return Error{"not implemented yet"}; }
rt::Task<Result<HttpResponse>> HttpClient::send(HttpRequest) const { co_return Error{"not implemented yet"}; }
}  // namespace zc::net
