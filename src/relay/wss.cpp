// Beast lives here alone: a TU with Beast, asio::ssl and coroutines is slow to compile.
#include "relay/wss.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/defer.hpp>
#include <boost/asio/io_context.hpp>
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
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <deque>
#include <functional>
#include <thread>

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

// The relay's own I/O thread. Its sockets, timers and Beast's operations run there, so the
// write queue never waits behind the work queued on the shared pool (a burst of sends
// queues hundreds of handlers there), and a writer woken there sends its next frame with no
// thread switch at all.
rt::Executor relay_io() {
  static const rt::Executor io = rt::start_io_thread();
  return io;
}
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

// The TLS stream under the WebSocket. A type of our own so that the WebSocket's teardown
// (after the Close handshake, or after Beast failed the connection for a bad frame) is ours:
// the TLS shutdown is made as usual, but its outcome is not the connection's. The read then
// reports why the connection ended (a message over the size limit, a text that is not
// UTF-8, the peer's Close) instead of the TLS layer's complaint about bytes the peer sent
// after its close_notify; and a peer that never finishes the shutdown has the TCP
// connection closed after `teardown_limit` instead of holding the read.
class TlsStream : public ssl::stream<tcp::socket> {
 public:
  using ssl::stream<tcp::socket>::stream;
  std::chrono::milliseconds teardown_limit{5000};
};

template <class Handler>
void async_teardown(beast::role_type, TlsStream& stream, Handler&& handler) {
  auto timer = std::make_shared<asio::steady_timer>(stream.get_executor(), stream.teardown_limit);
  timer->async_wait([&stream](const error_code& ec) {
    error_code ignored;
    if (!ec) stream.next_layer().close(ignored);
  });
  auto ex = asio::get_associated_executor(handler, stream.get_executor());
  stream.async_shutdown(asio::bind_executor(ex, [&stream, timer, h = std::forward<Handler>(handler)](const error_code&) mutable {
    timer->cancel();
    error_code ignored;
    stream.next_layer().close(ignored);
    h(error_code{});
  }));
}

namespace {

// Wakes one writer with the outcome of its frame. It resumes on the relay's I/O thread once
// the strand's handler has returned (never on the strand): waking a pool thread for every
// frame would cost more than what a writer does next (answer its caller, or hand over its
// next frame). Writers free their message before they wait, so what runs there is small.
struct Completion {
  virtual ~Completion() = default;
  virtual void complete(Status s) = 0;
};
template <class Handler>
struct HandlerCompletion final : Completion {
  explicit HandlerCompletion(Handler h) : handler(std::move(h)) {}
  void complete(Status s) override {
    asio::defer(relay_io(), [h = std::move(handler), s = std::move(s)]() mutable { h(std::move(s)); });
  }
  Handler handler;
};

// One frame in the write queue.
struct Outgoing {
  enum class Kind { text, ping, close };
  Kind kind = Kind::text;
  std::string data;
  rt::StopToken stop;                // a Ping that may leave the queue unsent
  std::unique_ptr<Completion> done;  // none: nobody waits (the Close)
};

void finish(Outgoing& e, Status s) {
  if (auto d = std::move(e.done)) d->complete(std::move(s));
}

constexpr std::size_t WRITE_BUFFER_BYTES = 64 * 1024;      // a whole frame per TLS record
constexpr std::size_t READ_MESSAGE_MAX = 16 * 1024 * 1024;  // larger messages end the connection

}  // namespace

struct WsConnection::Impl : std::enable_shared_from_this<WsConnection::Impl> {
  Strand strand{relay_io()};
  ssl::context tls{make_client_context()};
  tcp::resolver resolver{strand};
  tcp::endpoint endpoint;
  websocket::stream<TlsStream> ws{strand, tls};
  beast::flat_buffer buffer;
  std::chrono::milliseconds write_limit{10000};
  std::chrono::milliseconds close_limit{5000};

  // The write queue; everything below is touched on the strand only.
  std::deque<Outgoing> queue;
  std::optional<Outgoing> current;  // the frame being written
  bool writing = false;
  rt::Clock::time_point write_started;
  asio::steady_timer watchdog{strand};
  bool watchdog_armed = false;
  // Set when the connection cannot take frames any more: frames handed over fail with it.
  std::optional<std::string> failed;
  // Why we dropped the connection ourselves (a write or our Close not done in time).
  std::optional<std::string> ended_by;
  // The error of a failed write: Beast then fails the connection and cancels the pending
  // read, which reports this cause instead of "Operation canceled".
  std::optional<std::string> write_error;

  // Our own Close: Beast aborts a pending read when a close starts and reads the peer's
  // answer inside the close itself; the aborted read then reports how the close ended.
  bool close_requested = false;
  bool closing = false;
  std::optional<error_code> close_result;
  std::function<void()> after_close;
  asio::steady_timer close_timer{strand};

  Impl() {
    ++connection_count;
    ws.auto_fragment(false);  // one message, one frame
    ws.write_buffer_bytes(WRITE_BUFFER_BYTES);
    ws.read_message_max(READ_MESSAGE_MAX);
  }
  ~Impl() {
    // Nobody may be left waiting on a frame (no operation is pending any more).
    if (current) finish(*current, Error{"connection closed"});
    for (auto& e : queue) finish(e, Error{"connection closed"});
    --connection_count;
  }

  std::string failure_text(const error_code& ec) const { return ended_by ? *ended_by : ec.message(); }

  void push(Outgoing e) {
    if (failed) return finish(e, Error{*failed});
    if (close_requested)
      return finish(e, Error{error_code(asio::error::shut_down).message()});
    queue.push_back(std::move(e));
    if (!writing) start_next();
  }

  void start_next() {
    while (!queue.empty() && queue.front().stop && queue.front().stop->stop_requested()) {
      finish(queue.front(), Error{"stopped"});
      queue.pop_front();
    }
    if (queue.empty()) {
      writing = false;
      return;
    }
    current = std::move(queue.front());
    queue.pop_front();
    writing = true;
    auto self = shared_from_this();
    switch (current->kind) {
      case Outgoing::Kind::text:
        ws.text(true);
        ws.async_write(asio::buffer(current->data), [self](const error_code& ec, std::size_t) { self->written(ec); });
        break;
      case Outgoing::Kind::ping:
        ws.async_ping(websocket::ping_data(current->data.data(), current->data.size()),
                      [self](const error_code& ec) { self->written(ec); });
        break;
      case Outgoing::Kind::close:
        start_close();
        return;  // bounded by the close limit, not the write limit
    }
    write_started = rt::Clock::now();
    arm_watchdog();
  }

  void written(const error_code& ec) {
    Outgoing done = std::move(*current);
    current.reset();
    writing = false;
    if (ec) {
      if (!write_error && ec != asio::error::operation_aborted) write_error = ec.message();
      fail(failure_text(ec));
      return finish(done, Error{*failed});
    }
    finish(done, ok_status());
    start_next();
  }

  // Fails the queued frames and every frame handed over from now on.
  void fail(std::string text) {
    if (!failed) failed = std::move(text);
    for (auto& e : queue) finish(e, Error{*failed});
    queue.clear();
  }

  // One timer for the writes: it fires at the current frame's deadline, or re-arms for the
  // deadline of the frame written meanwhile, so a steady stream of frames costs no timer
  // operation per frame.
  void arm_watchdog() {
    if (watchdog_armed) return;
    watchdog_armed = true;
    watchdog.expires_at(write_started + write_limit);
    watchdog.async_wait([self = shared_from_this()](const error_code& ec) {
      self->watchdog_armed = false;
      if (!ec) self->check_write();
    });
  }
  void check_write() {
    if (!writing || failed || !current || current->kind == Outgoing::Kind::close) return;
    if (rt::Clock::now() >= write_started + write_limit) {
      drop("write timed out after " + duration_text(write_limit));
      return;
    }
    arm_watchdog();
  }

  void start_close() {
    closing = true;
    ws.async_close(websocket::close_reason{}, [self = shared_from_this()](const error_code& ec) {
      self->close_timer.cancel();
      self->close_result = ec;
      self->current.reset();
      self->writing = false;
      if (auto f = std::exchange(self->after_close, nullptr)) f();
    });
  }

  void request_close() {
    if (close_requested || failed) return;
    push(Outgoing{Outgoing::Kind::close, {}, nullptr, nullptr});
    close_requested = true;
    close_timer.expires_after(close_limit);
    close_timer.async_wait([self = shared_from_this()](const error_code& ec) {
      if (ec || self->close_result) return;
      self->drop("close not answered within " + duration_text(self->close_limit));
    });
  }

  // Leaves the queued Pings of `stop` unsent.
  void drop_queued(const rt::StopToken& stop) {
    std::erase_if(queue, [&](Outgoing& e) {
      if (e.stop != stop) return false;
      finish(e, Error{"stopped"});
      return true;
    });
  }

  // Closes the TCP connection at once: pending operations end with an error, queued
  // frames fail. `why` is what the read and the writers report (none: the library's text).
  void drop(std::optional<std::string> why) {
    if (why && !ended_by) ended_by = std::move(why);
    resolver.cancel();
    error_code ignored;
    beast::get_lowest_layer(ws).close(ignored);
    watchdog.cancel();
    close_timer.cancel();
    if (ended_by) fail(*ended_by);
    else fail(error_code(asio::error::operation_aborted).message());
  }
};

namespace {

// Public members are plain functions returning these coroutines, so that what they need is
// copied into the frame at the call (a member coroutine would keep only `this`).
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

// Hands one frame to the write queue and waits until it has been written (or has failed).
rt::Task<Status> queue_frame(std::shared_ptr<WsConnection::Impl> impl, Outgoing::Kind kind, std::string data,
                             rt::StopToken stop) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(Status)>(
      [](auto handler, std::shared_ptr<WsConnection::Impl> impl, Outgoing::Kind kind, std::string data,
         rt::StopToken stop) {
        Outgoing e{kind, std::move(data), std::move(stop),
                   std::make_unique<HandlerCompletion<decltype(handler)>>(std::move(handler))};
        asio::dispatch(impl->strand, [impl, e = std::move(e)]() mutable { impl->push(std::move(e)); });
      },
      asio::use_awaitable, std::move(impl), kind, std::move(data), std::move(stop));
}

rt::Task<Status> queue_ping(std::shared_ptr<WsConnection::Impl> impl, std::string payload, rt::StopToken stop) {
  if (payload.size() > 125) co_return Error{"ping payload too long"};
  std::uint64_t id = 0;
  // A stop while the Ping is queued takes it out of the queue at once.
  if (stop)
    id = stop->add([impl, weak = std::weak_ptr<rt::StopState>(stop)] {
      asio::dispatch(impl->strand, [impl, weak] {
        if (auto stop = weak.lock()) impl->drop_queued(stop);
      });
    });
  auto sent = co_await queue_frame(impl, Outgoing::Kind::ping, std::move(payload), stop);
  if (stop && id) stop->remove(id);
  co_return sent;
}

Status status_of(const error_code& ec) {
  if (ec) return Error{ec.message()};
  return ok_status();
}

// Opens the TCP socket close-on-exec before the connect, which would otherwise open it
// without: a process the program starts later (the web view's next web process after a
// crash, the URL opener) would hold the relay connection open for its whole life. Made so
// at creation, so that no fork on another thread can come between.
Status open_socket(tcp::socket& socket, const tcp::endpoint& endpoint) {
  if (socket.is_open()) return ok_status();
  int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) return status_of(error_code(errno, boost::system::system_category()));
  error_code ec;
  socket.assign(endpoint.protocol(), fd, ec);
  if (ec) ::close(fd);
  return status_of(ec);
}

// What a finished read (or our own close, `by_close`) means to the reader.
ReadItem read_item(WsConnection::Impl& impl, const error_code& ec, bool by_close) {
  ReadItem item;
  if (!ec && !by_close) {
    item.kind = ReadItem::Kind::message;
  } else if (ec && impl.ended_by) {
    // We dropped the connection ourselves: that is the cause, not the socket's error.
    item.kind = ReadItem::Kind::error;
    item.error = *impl.ended_by;
  } else if (ec == websocket::error::closed || (!ec && by_close)) {
    item.kind = ReadItem::Kind::close;
    const auto& cr = impl.ws.reason();
    if (cr.code != websocket::close_code::none) item.code = static_cast<std::uint16_t>(cr.code);
    item.reason.assign(cr.reason.data(), cr.reason.size());
  } else if (ec == websocket::error::bad_close_code) {
    item.kind = ReadItem::Kind::close;
    item.bad_code = true;
  } else if (ec == asio::error::operation_aborted && impl.write_error) {
    item.kind = ReadItem::Kind::error;
    item.error = *impl.write_error;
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

void WsConnection::set_limits(std::chrono::milliseconds write, std::chrono::milliseconds close) {
  auto impl = impl_;
  asio::dispatch(impl->strand, [impl, write, close] {
    impl->write_limit = write;
    impl->close_limit = close;
    impl->ws.next_layer().teardown_limit = close;
  });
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
    if (auto opened = open_socket(beast::get_lowest_layer(impl->ws), impl->endpoint); !opened) return done(opened);
    beast::get_lowest_layer(impl->ws).async_connect(impl->endpoint, [impl, done](const error_code& ec) {
      if (!ec) {
        error_code ignored;
        beast::get_lowest_layer(impl->ws).set_option(tcp::no_delay(true), ignored);
      }
      done(status_of(ec));
    });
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
  return queue_frame(impl_, Outgoing::Kind::text, std::move(text), nullptr);
}

rt::Task<Status> WsConnection::send_ping(std::string payload, rt::StopToken stop) {
  return queue_ping(impl_, std::move(payload), std::move(stop));
}

void WsConnection::request_close() {
  auto impl = impl_;
  asio::dispatch(impl->strand, [impl] { impl->request_close(); });
}

rt::Task<ReadItem> WsConnection::read() {
  auto impl = impl_;
  return on_strand<ReadItem>(impl->strand, [impl](auto done) {
    impl->ws.async_read(impl->buffer, [impl, done](error_code ec, std::size_t) {
      impl->buffer.clear();
      // A large message from the relay leaves no large buffer behind.
      if (impl->buffer.capacity() > 1024 * 1024) impl->buffer.shrink_to_fit();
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
  asio::dispatch(impl->strand, [impl] { impl->drop(std::nullopt); });
}

}  // namespace zc::relay
