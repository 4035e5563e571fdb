// Beast lives here alone: a TU with Beast, asio::ssl and coroutines is slow to compile.
#include "relay/wss.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <atomic>

#include "relay/state.h"

namespace zc::relay {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Strand = asio::strand<rt::Executor>;
using error_code = boost::system::error_code;

namespace {
std::atomic<int> connection_count{0};
}  // namespace
int live_connections() { return connection_count.load(); }

// The system's trust store (OpenSSL's default paths honour SSL_CERT_FILE and SSL_CERT_DIR);
// the peer must present a certificate that chains to it. Made before the stream, whose
// TLS session takes the verify mode from the context when it is created.
ssl::context make_client_context() {
  ssl::context ctx(ssl::context::tls_client);
  error_code ignored;
  ctx.set_default_verify_paths(ignored);
  ctx.set_verify_mode(ssl::verify_peer);
  return ctx;
}

struct WsConnection::Impl {
  Strand strand{rt::executor()};
  ssl::context tls{make_client_context()};
  tcp::resolver resolver{strand};
  tcp::endpoint endpoint;
  websocket::stream<ssl::stream<tcp::socket>> ws{strand, tls};
  beast::flat_buffer buffer;
  // Our own Close: Beast aborts a pending read when a close starts and reads the peer's
  // answer inside the close itself; the aborted read then reports how the close ended.
  bool closing = false;
  std::optional<error_code> close_result;
  std::function<void()> after_close;

  Impl() {
    ++connection_count;
    ws.auto_fragment(false);  // one message, one frame
  }
  ~Impl() { --connection_count; }
};

namespace {

// Public members are plain functions returning this coroutine, so that what it needs is
// copied into its frame at the call (a member coroutine would keep only `this`).
// Starts `init(done)` on `strand` and resumes the awaiting coroutine on the pool with the
// value given to `done`. Beast's completions run on the strand (the socket's executor).
template <class R, class Init>
rt::Task<R> on_strand(Strand strand, Init init) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(R)>(
      [](auto handler, Strand strand, std::shared_ptr<Init> init) {
        auto h = std::make_shared<decltype(handler)>(std::move(handler));
        asio::dispatch(strand, [init, h]() {
          (*init)([h](R r) {
            auto ex = asio::get_associated_executor(*h, rt::executor());
            asio::post(ex, [h, r = std::move(r)]() mutable { (*h)(std::move(r)); });
          });
        });
      },
      asio::use_awaitable, strand, std::make_shared<Init>(std::move(init)));
}

Status status_of(const error_code& ec) {
  if (ec) return Error{ec.message()};
  return ok_status();
}

// What a finished read (or our own close, `by_close`) means to the reader.
ReadItem read_item(WsConnection::Impl& impl, const error_code& ec, bool by_close) {
  ReadItem item;
  if (!ec && !by_close) {
    item.kind = ReadItem::Kind::message;
  } else if (ec == websocket::error::closed || (!ec && by_close)) {
    item.kind = ReadItem::Kind::close;
    const auto& cr = impl.ws.reason();
    if (cr.code != websocket::close_code::none) item.code = static_cast<std::uint16_t>(cr.code);
    item.reason.assign(cr.reason.data(), cr.reason.size());
  } else if (ec == websocket::error::bad_close_code) {
    item.kind = ReadItem::Kind::close;
    item.bad_code = true;
  } else if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
    item.kind = ReadItem::Kind::end;
  } else {
    item.kind = ReadItem::Kind::error;
    item.error = ec.message();
  }
  return item;
}

}  // namespace

WsConnection::WsConnection() : impl_(std::make_shared<Impl>()) {}
WsConnection::~WsConnection() {
  // Pending operations keep the Impl alive; closing the socket ends them.
  abort();
}

rt::Task<Result<std::optional<std::string>>> WsConnection::resolve(std::string host, std::uint16_t port) {
  using R = Result<std::optional<std::string>>;
  auto impl = impl_;
  return on_strand<R>(impl->strand, [impl, host, port](auto done) {
    impl->resolver.async_resolve(host, std::to_string(port),
        [impl, done](const error_code& ec, tcp::resolver::results_type results) {
          if (ec) return done(R(Error{ec.message()}));
          if (results.empty()) return done(R(std::optional<std::string>()));
          impl->endpoint = results.begin()->endpoint();
          auto addr = impl->endpoint.address();
          std::string text = addr.is_v6() ? "[" + addr.to_string() + "]" : addr.to_string();
          text += ":" + std::to_string(impl->endpoint.port());
          done(R(std::optional<std::string>(std::move(text))));
        });
  });
}

rt::Task<Status> WsConnection::connect() {
  auto impl = impl_;
  return on_strand<Status>(impl->strand, [impl](auto done) {
    beast::get_lowest_layer(impl->ws).async_connect(impl->endpoint,
        [impl, done](const error_code& ec) { done(status_of(ec)); });
  });
}

rt::Task<Status> WsConnection::handshake(std::string host, std::string target) {
  auto impl = impl_;
  return on_strand<Status>(impl->strand, [impl, host, target](auto done) {
    auto& tls_stream = impl->ws.next_layer();
    error_code ec;
    asio::ip::make_address(host, ec);
    bool is_ip = !ec;
    // SNI carries host names only, never an address literal.
    if (!is_ip && !SSL_set_tlsext_host_name(tls_stream.native_handle(), host.c_str()))
      return done(Status(Error{"could not set the TLS server name"}));
    // Name (or address) check on the peer's certificate, on top of the chain check.
    tls_stream.set_verify_mode(ssl::verify_peer);
    tls_stream.set_verify_callback(ssl::host_name_verification(host));
    tls_stream.async_handshake(ssl::stream_base::client, [impl, host, target, done](const error_code& ec) {
      if (ec) return done(status_of(ec));
      // The request carries Host, Connection, Upgrade, Sec-WebSocket-Version and
      // Sec-WebSocket-Key only: no User-Agent of Beast's own.
      impl->ws.set_option(websocket::stream_base::decorator(
          [](websocket::request_type& req) { req.erase(beast::http::field::user_agent); }));
      impl->ws.async_handshake(host, target, [impl, done](const error_code& ec) { done(status_of(ec)); });
    });
  });
}

rt::Task<Status> WsConnection::send_text(std::string text) {
  auto impl = impl_;
  auto data = std::make_shared<std::string>(std::move(text));
  return on_strand<Status>(impl->strand, [impl, data](auto done) {
    impl->ws.text(true);
    impl->ws.async_write(asio::buffer(*data),
        [impl, data, done](const error_code& ec, std::size_t) { done(status_of(ec)); });
  });
}

rt::Task<Status> WsConnection::send_ping(std::string payload) {
  auto impl = impl_;
  return on_strand<Status>(impl->strand, [impl, payload](auto done) {
    if (payload.size() > 125)
      return done(Status(Error{"ping payload too long"}));
    impl->ws.async_ping(websocket::ping_data(payload.data(), payload.size()),
        [impl, done](const error_code& ec) { done(status_of(ec)); });
  });
}

rt::Task<Status> WsConnection::close() {
  auto impl = impl_;
  return on_strand<Status>(impl->strand, [impl](auto done) {
    // A default close_reason has no code: Beast then sends a Close frame without payload.
    impl->closing = true;
    impl->ws.async_close(websocket::close_reason{}, [impl, done](const error_code& ec) {
      impl->close_result = ec;
      if (auto f = std::exchange(impl->after_close, nullptr)) f();
      done(status_of(ec));
    });
  });
}

rt::Task<ReadItem> WsConnection::read() {
  auto impl = impl_;
  return on_strand<ReadItem>(impl->strand, [impl](auto done) {
    impl->ws.async_read(impl->buffer, [impl, done](error_code ec, std::size_t) {
      impl->buffer.clear();
      if (ec == asio::error::operation_aborted && impl->closing) {
        // Our Close took over the reading: its outcome is this read's.
        if (impl->close_result) return done(read_item(*impl, *impl->close_result, true));
        impl->after_close = [impl, done] { done(read_item(*impl, *impl->close_result, true)); };
        return;
      }
      done(read_item(*impl, ec, false));
    });
  });
}

void WsConnection::abort() {
  auto impl = impl_;
  asio::dispatch(impl->strand, [impl] {
    impl->resolver.cancel();
    error_code ignored;
    beast::get_lowest_layer(impl->ws).close(ignored);
  });
}

}  // namespace zc::relay
