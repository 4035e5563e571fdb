// The HTTP client. `send` hands a request to the local HTTPS transport where that serves it
// (net/local_https.h) and to libcurl otherwise, which the rest of this file drives.
//
// One reactor thread owns one curl multi handle and drives every transfer of the process
// with curl_multi_perform / curl_multi_poll. `send` hands a transfer to it through a queue
// and a curl_multi_wakeup, then suspends on a one-shot signal; the reactor completes the
// signal on the run time when the transfer ends. No worker thread ever waits on a socket.
//
// Every easy handle is set up, performed and cleaned up on the reactor thread. Each client
// owns a curl share of connections, DNS entries and TLS sessions, so connections are reused
// between the requests of one client but never across clients; the share lives until the
// client and the last of its transfers are gone, and is then closed on the reactor thread.
#include "net/http.h"

#include "net/local_https.h"
#include "net/request_checks.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>

#include "net/close_on_exec.h"

namespace zc::net {

HttpClientConfig lcu_http_client(std::optional<milliseconds> client_timeout) {
  return HttpClientConfig{false, client_timeout};
}

HttpClientConfig service_http_client(std::optional<milliseconds> client_timeout) {
  return HttpClientConfig{true, client_timeout};
}

namespace {

// One client's connections, DNS entries and TLS sessions, with the locks libcurl asks for.
struct Share {
  CURLSH* handle = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  ~Share() {
    if (handle) curl_share_cleanup(handle);
  }
};

// Hands a share to the reactor thread, which closes its connections there.
void retire(std::unique_ptr<Share> share);

}  // namespace

struct HttpClient::State {
  HttpClientConfig config;
  std::unique_ptr<Share> share;
  // The client's connections to https://127.0.0.1 while verification is off (the local
  // client, the live data): over the process's one TLS context (net/local_https.h).
  std::shared_ptr<local_https::Connections> local;
  // The trust store when verification is on: OpenSSL's default verify paths, read when
  // the client is built (SSL_CERT_FILE / SSL_CERT_DIR, else OpenSSL's compiled-in ones).
  std::optional<std::string> ca_file, ca_dir;

  // The last transfer of the client has ended (each holds the state until then).
  ~State() {
    if (share) retire(std::move(share));
  }
};

namespace {

std::string curl_text(CURLcode rc, const char* errbuf) {
  std::string text = errbuf && errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Whether the process is out of descriptors: a socket cannot be opened for that reason.
std::optional<std::string> descriptor_shortage() {
  int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    ::close(probe);
    return std::nullopt;
  }
  if (errno == EMFILE || errno == ENFILE) return std::string(std::strerror(errno));
  return std::nullopt;
}

// A failed transfer's text. Where libcurl could not open a socket it says only "Couldn't
// connect to server"; a shortage of descriptors is named by its own text ("Too many open
// files").
std::string failure_text(CURL* easy, CURLcode rc, const char* errbuf) {
  if (rc == CURLE_COULDNT_CONNECT) {
    long os_errno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno);
    if (os_errno == EMFILE || os_errno == ENFILE) return std::strerror(static_cast<int>(os_errno));
    if (os_errno == 0)
      if (auto shortage = descriptor_shortage()) return *shortage;
  }
  return curl_text(rc, errbuf);
}

bool is_file(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// What one request needs while the reactor performs it. Shared between the awaiting
// coroutine and the reactor, so either may go first.
struct Transfer {
  std::shared_ptr<HttpClient::State> client;
  HttpRequest request;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};
  HttpResponse response;
  bool body_too_large = false;     // the body went past MAX_RESPONSE_BODY
  bool out_of_memory = false;      // the body could not be held
  bool ended_at_status = false;    // ended on purpose once the status was in
  std::optional<Result<HttpResponse>> result;
  rt::detail::Signal done;
  bool head_seen = false;  // the sink's on_head has run
  bool in_redirect = false;  // the answer under way is a redirect that libcurl follows
  std::optional<std::string> trust_file_failure;  // why the trust file could not be loaded

  void release_handle() {
    if (easy) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(headers);
    headers = nullptr;
  }
  ~Transfer() { release_handle(); }
};

// Hands the head to the request's sink once; answers false when the sink stops the transfer.
bool deliver_head(Transfer& t) {
  if (t.head_seen) return true;
  t.head_seen = true;
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = status;
  return !t.request.sink->on_head || t.request.sink->on_head(t.response);
}

size_t take_body(char* p, size_t size, size_t n, Transfer* t);

// No exception may cross libcurl's frames: a body that cannot be held (a huge answer under a
// memory limit) ends the transfer with the system's text for it.
size_t on_body(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  try {
    return take_body(p, size, n, t);
  } catch (const std::bad_alloc&) {
    t->out_of_memory = true;
    return 0;
  }
}

size_t take_body(char* p, size_t size, size_t n, Transfer* t) {
  if (t->in_redirect) return size * n;  // a followed redirect's own body is nobody's
  if (const auto& sink = t->request.sink) {
    // libcurl reads any answer other than size * n as a failed write and stops.
    if (!deliver_head(*t)) return 0;
    if (sink->on_chunk && !sink->on_chunk(std::string_view(p, size * n))) return 0;
    return size * n;
  }
  if (size * n > MAX_RESPONSE_BODY - t->response.body.size()) {
    t->body_too_large = true;
    return 0;  // libcurl ends the transfer
  }
  t->response.body.append(p, size * n);
  return size * n;
}

size_t on_header(char* p, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(p, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.empty()) {
    // The end of one answer's headers. An interim answer (1xx) is followed by the real one.
    long status = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    // libcurl follows a 3xx answer that names a Location; the next answer is the one that counts.
    t->in_redirect = t->request.max_redirects > 0 && status >= 300 && status < 400 && t->response.header("Location");
    if (t->in_redirect) return size * n;
    if (status >= 200 && !wants_body(t->request.read_body, status)) {
      t->ended_at_status = true;
      return 0;  // libcurl ends the transfer before the body
    }
    // A sink hears of the final head (not of 1xx answers) before its body.
    if (t->request.sink && status >= 200 && !deliver_head(*t)) return 0;
  } else if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after a 100 Continue or a proxy's CONNECT answer).
    t->response.headers.clear();
    t->in_redirect = false;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * n;
}

// Opens every socket of a transfer close-on-exec; libcurl 7.88 opens its own without, and a
// process the program starts later (the web view's next web process after a crash, the URL
// opener) would hold the program's connections open for its whole life.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// Loads the client's trust file into a new connection's TLS context; libcurl calls it for
// each connection it makes. libcurl's own loading names every failure "error setting
// certificate file: PATH", a file that could not be opened for want of descriptors too:
// here that shortage is named by its own text ("Too many open files"), as where a socket
// cannot be opened.
CURLcode load_trust_file(CURL*, void* ssl_ctx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::optional<std::string>& file = t->client->ca_file;
  if (!file) return CURLE_OK;
  ERR_clear_error();
  if (X509_STORE_load_file(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), file->c_str()) == 1)
    return CURLE_OK;
  t->trust_file_failure = "error setting certificate file: " + *file;
  for (unsigned long e; (e = ERR_get_error()) != 0;) {
    if (!ERR_SYSTEM_ERROR(e)) continue;
    const int sys = ERR_GET_REASON(e);
    if (sys == EMFILE || sys == ENFILE) t->trust_file_failure = std::strerror(sys);
  }
  return CURLE_SSL_CACERT_BADFILE;
}

void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Share*>(user)->locks[data].lock();
}

void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Share*>(user)->locks[data].unlock();
}

bool has_header(const HttpRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return true;
  }
  return false;
}

// Sets up the easy handle of `t`; answers the failure's text, or none.
std::optional<std::string> prepare(Transfer& t) {
  t.easy = curl_easy_init();
  if (!t.easy) return curl_text(CURLE_OUT_OF_MEMORY, nullptr);
  CURL* e = t.easy;
  const HttpClient::State& client = *t.client;
  const HttpRequest& req = t.request;
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };

  set(CURLOPT_ERRORBUFFER, t.errbuf);
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SHARE, client.share->handle);
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);

  if (client.config.verify_tls) {
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The trust file is loaded by load_trust_file, into each connection's own store (no store
    // kept between connections), rather than by libcurl.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    set(CURLOPT_SSL_CTX_FUNCTION, &load_trust_file);
    set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&t));
    set(CURLOPT_CAPATH, client.ca_dir ? client.ca_dir->c_str() : static_cast<const char*>(nullptr));
  } else {
    set(CURLOPT_SSL_VERIFYPEER, 0L);
    set(CURLOPT_SSL_VERIFYHOST, 0L);
  }

  // The request's own limit replaces the client-wide one. libcurl reads 0 as "none".
  if (auto limit = req.timeout ? req.timeout : client.config.client_timeout)
    set(CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<milliseconds::rep>(1, limit->count())));
  if (req.connect_timeout)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<milliseconds::rep>(1, req.connect_timeout->count())));
  if (req.low_speed) {
    set(CURLOPT_LOW_SPEED_LIMIT, std::max(1L, req.low_speed->bytes_per_second));
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<std::chrono::seconds::rep>(1, req.low_speed->period.count())));
  }
  if (req.max_redirects > 0) {
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, req.max_redirects);
  }
  if (!req.protocols.empty()) {
    set(CURLOPT_PROTOCOLS_STR, req.protocols.c_str());
    set(CURLOPT_REDIR_PROTOCOLS_STR, req.protocols.c_str());
  }

  bool has_body = !req.body.empty();
  if (has_body) {
    const Body& b = req.body;
    if (b.offset > b.whole.size() || b.size > b.whole.size() - b.offset)
      return std::string("request body slice out of range");
  }
  bool posts = false;
  if (req.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (req.method == "GET" && !has_body) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    posts = has_body || req.method == "POST";
    if (posts) {
      // The body is sent straight from the shared buffer, which the transfer keeps alive.
      const char* data = has_body ? req.body.whole.data() + req.body.offset : "";
      curl_off_t size = has_body ? static_cast<curl_off_t>(req.body.size) : 0;
      set(CURLOPT_POSTFIELDSIZE_LARGE, size);
      set(CURLOPT_POSTFIELDS, data);
    }
    if (req.method != "POST") set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }

  if (auto refused = refused_header(req)) return refused;
  for (const auto& [name, value] : req.headers) {
    // "Name;" is libcurl's way to send a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(t.headers, line.c_str());
    if (!next) return curl_text(CURLE_OUT_OF_MEMORY, nullptr);
    t.headers = next;
  }
  // A body goes out with the caller's Content-Type or none, never libcurl's form type.
  if (posts && !has_header(req, "Content-Type")) {
    curl_slist* next = curl_slist_append(t.headers, "Content-Type:");
    if (!next) return curl_text(CURLE_OUT_OF_MEMORY, nullptr);
    t.headers = next;
  }
  // libcurl would add "Expect: 100-continue" to a large body and wait up to a second for
  // an interim answer before sending it; an empty "Expect:" removes the header.
  if (!has_header(req, "Expect")) {
    curl_slist* next = curl_slist_append(t.headers, "Expect:");
    if (!next) return curl_text(CURLE_OUT_OF_MEMORY, nullptr);
    t.headers = next;
  }
  if (t.headers) set(CURLOPT_HTTPHEADER, t.headers);

  if (rc != CURLE_OK) return curl_text(rc, nullptr);
  return std::nullopt;
}

class Reactor {
 public:
  Reactor() {
    if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      error_ = curl_text(rc, nullptr);
      return;
    }
    // libcurl 7.88 makes the multi handle's wake-up socket pair without close-on-exec and
    // has no option to make it with.
    const auto before = open_descriptors();
    multi_ = curl_multi_init();
    set_close_on_exec_since(before);
    if (!multi_) {
      error_ = curl_text(CURLE_OUT_OF_MEMORY, nullptr);
      return;
    }
    std::thread([this] { run(); }).detach();
  }

  const std::optional<std::string>& error() const { return error_; }

  void submit(std::shared_ptr<Transfer> t) {
    {
      std::lock_guard lock(m_);
      queue_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_);
  }

  void retire(std::unique_ptr<Share> share) {
    {
      std::lock_guard lock(m_);
      retired_.push_back(std::move(share));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  void run() {
    for (;;) {
      std::deque<std::shared_ptr<Transfer>> batch;
      std::vector<std::unique_ptr<Share>> retired;
      {
        std::lock_guard lock(m_);
        batch.swap(queue_);
        retired.swap(retired_);
      }
      retired.clear();  // closes the connections of clients that are gone
      for (auto& t : batch) start(std::move(t));
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode rc = msg->data.result;
        finish(easy, rc);
      }
      // Waits for socket activity, libcurl's next timer or a wake-up from `submit`.
      curl_multi_poll(multi_, nullptr, 0, 10000, nullptr);
    }
  }

  void start(std::shared_ptr<Transfer> t) {
    if (auto failed = prepare(*t)) {
      complete(*t, Error{*failed});
      return;
    }
    if (CURLMcode mc = curl_multi_add_handle(multi_, t->easy); mc != CURLM_OK) {
      complete(*t, Error{curl_multi_strerror(mc)});
      return;
    }
    CURL* easy = t->easy;
    active_.emplace(easy, std::move(t));
  }

  void finish(CURL* easy, CURLcode rc) {
    auto it = active_.find(easy);
    if (it == active_.end()) return;
    std::shared_ptr<Transfer> t = std::move(it->second);
    active_.erase(it);
    curl_multi_remove_handle(multi_, easy);
    if (t->body_too_large) {
      complete(*t, Error{BODY_TOO_LARGE_TEXT});
      return;
    }
    if (t->out_of_memory) {
      t->response.body = std::string();
      complete(*t, Error{std::strerror(ENOMEM)});
      return;
    }
    if (rc == CURLE_UNSUPPORTED_PROTOCOL && t->in_redirect) {
      // libcurl's own text ("not supported or disabled in libcurl") hides that the
      // request's protocols refused the redirect.
      complete(*t, Error{"Redirect to " + t->response.header("Location").value_or("") + " refused (allowed: " +
                         t->request.protocols + ")"});
      return;
    }
    if (rc == CURLE_SSL_CACERT_BADFILE && t->trust_file_failure) {
      complete(*t, Error{*t->trust_file_failure});
      return;
    }
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && t->ended_at_status)) {
      complete(*t, Error{failure_text(easy, rc, t->errbuf)});
      return;
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    t->response.status = status;
    complete(*t, std::move(t->response));
  }

  // Hands the outcome to the awaiting coroutine. The handle and the client's share are
  // let go here, on the reactor thread, before the coroutine resumes.
  static void complete(Transfer& t, Result<HttpResponse> r) {
    t.release_handle();
    t.client.reset();
    t.request.body = Body{};
    t.result.emplace(std::move(r));
    t.done.fire(true);
  }

  std::optional<std::string> error_;
  CURLM* multi_ = nullptr;
  std::mutex m_;
  std::deque<std::shared_ptr<Transfer>> queue_;
  std::vector<std::unique_ptr<Share>> retired_;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> active_;  // reactor thread only
};

Reactor& reactor() {
  // Never destroyed: its thread serves transfers until the process ends.
  static Reactor* r = new Reactor;
  return *r;
}

void retire(std::unique_ptr<Share> share) { reactor().retire(std::move(share)); }

rt::Task<Result<HttpResponse>> perform(std::shared_ptr<HttpClient::State> client, HttpRequest request) {
  if (!client) co_return Error{"HTTP client not built"};
  auto t = std::make_shared<Transfer>();
  t->client = std::move(client);
  t->request = std::move(request);
  reactor().submit(t);
  co_await t->done.wait();
  co_return std::move(*t->result);
}

}  // namespace

Result<HttpClient> HttpClient::make(HttpClientConfig config) {
  Reactor& r = reactor();
  if (r.error()) return Error{*r.error()};
  auto s = std::make_shared<State>();
  s->config = config;
  auto share = std::make_unique<Share>();
  share->handle = curl_share_init();
  if (!share->handle) return Error{curl_share_strerror(CURLSHE_NOMEM)};
  CURLSHcode rc = CURLSHE_OK;
  auto set = [&](CURLSHoption opt, auto value) {
    if (rc == CURLSHE_OK) rc = curl_share_setopt(share->handle, opt, value);
  };
  set(CURLSHOPT_LOCKFUNC, &share_lock);
  set(CURLSHOPT_UNLOCKFUNC, &share_unlock);
  set(CURLSHOPT_USERDATA, static_cast<void*>(share.get()));
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  set(CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (rc != CURLSHE_OK) return Error{curl_share_strerror(rc)};
  s->share = std::move(share);
  if (!config.verify_tls) s->local = local_https::make_connections();

  if (config.verify_tls) {
    // The same store as OpenSSL's SSL_CTX_set_default_verify_paths, which the WebSocket
    // client uses: the variables when set, else the compiled-in file and folder.
    // Like OpenSSL, a file or folder that does not exist adds nothing (libcurl would fail
    // the transfer instead).
    std::string file = env(X509_get_default_cert_file_env()).value_or(X509_get_default_cert_file());
    if (is_file(file)) s->ca_file = file;
    std::string dir = env(X509_get_default_cert_dir_env()).value_or(X509_get_default_cert_dir());
    if (is_dir(dir)) s->ca_dir = dir;
  }
  return HttpClient(std::move(s));
}

rt::Task<Result<HttpResponse>> HttpClient::send(HttpRequest request) const {
  if (state_ && state_->local && local_https::serves(state_->config, request)) {
    auto limit = request.timeout ? request.timeout : state_->config.client_timeout;
    return local_https::send(state_->local, std::move(request), limit);
  }
  return perform(state_, std::move(request));
}

}  // namespace zc::net
