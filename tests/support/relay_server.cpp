// The test relay: Beast over asio::ssl on one io thread, one coroutine per connection.
#include "support/relay_server.h"

#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <boost/asio/steady_timer.hpp>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "config/config.h"
#include "support/test_ca.h"

namespace zc::test {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Ws = websocket::stream<ssl::stream<tcp::socket>>;

// Unlike the enum, the returned name is readable in test output; a value outside the enum gives
// "?".
const char* op_name(RelayFrame::Op op) {
  switch (op) {
    case RelayFrame::Op::text: return "text";
    case RelayFrame::Op::binary: return "binary";
    case RelayFrame::Op::ping: return "ping";
    case RelayFrame::Op::pong: return "pong";
    case RelayFrame::Op::close: return "close";
  }
  return "?";
}

// The state below is shared between the io thread and the test's thread and guarded by m; sessions
// hold a shared_ptr to the Impl so it outlives every coroutine.
struct RelayServer::Impl : std::enable_shared_from_this<RelayServer::Impl> {
  asio::io_context io;
  // Two server contexts: one with the leaf certificate of the test CA and one with a certificate
  // the client does not trust, chosen per session by Options::untrusted.
  ssl::context trusted{ssl::context::tls_server};
  ssl::context untrusted{ssl::context::tls_server};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex m;
  Options options;
  std::vector<RelayFrame> frames;
  std::vector<RelayHandshake> handshakes;
  // Upgraded sessions by connection id; find looks only here.
  std::map<int, std::shared_ptr<Ws>> live;
  std::map<int, std::shared_ptr<Ws>> sessions;  // every session, upgraded or not
  // Sockets accepted but never served, kept here so they stay open until the destructor closes
  // them.
  std::vector<std::shared_ptr<tcp::socket>> stalled;
  std::vector<std::shared_ptr<asio::steady_timer>> parked;  // sessions that stopped reading
  std::vector<std::shared_ptr<asio::steady_timer>> held;    // upgrades not answered yet
  // Ids come from accepted, starting at 1; open counts stalled sockets too; max_open is its
  // highest value; newest is the last id that upgraded.
  int accepted = 0, upgraded = 0, open = 0, max_open = 0, newest = 0;

  void record(RelayFrame f) {
    f.at = std::chrono::steady_clock::now();
    std::lock_guard lock(m);
    frames.push_back(std::move(f));
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      error_code ec;
      // The error that ends the loop comes from the destructor closing the acceptor.
      tcp::socket sock = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      int id;
      Options o;
      {
        std::lock_guard lock(m);
        id = ++accepted;
        // Options are copied at accept time, so set_options changes only connections accepted
        // afterwards.
        o = options;
        ++open;
        if (open > max_open) max_open = open;
      }
      if (o.stall) {
        std::lock_guard lock(m);
        stalled.push_back(std::make_shared<tcp::socket>(std::move(sock)));
        continue;
      }
      asio::co_spawn(io, session(std::move(sock), id, o), asio::detached);
    }
  }

  void closed() {
    std::lock_guard lock(m);
    --open;
  }

  asio::awaitable<void> session(tcp::socket sock, int id, Options o) {
    // Keeps the Impl alive while this coroutine is suspended.
    auto self = shared_from_this();
    auto ws = std::make_shared<Ws>(std::move(sock), o.untrusted ? untrusted : trusted);
    {
      std::lock_guard lock(m);
      sessions[id] = ws;
    }
    // On every return path below this lowers open and drops the session from both maps.
    struct Closed {
      Impl* impl;
      int id;
      ~Closed() {
        impl->closed();
        std::lock_guard lock(impl->m);
        impl->live.erase(id);
        impl->sessions.erase(id);
      }
    } on_end{this, id};
    error_code ec;
    // A failed TLS handshake, such as a client rejecting the untrusted certificate, ends the
    // session before any handshake is recorded.
    co_await ws->next_layer().async_handshake(ssl::stream_base::server, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    // The upgrade request is read here by hand rather than inside async_accept, so its headers can
    // be recorded and a status other than 101 can be sent.
    co_await http::async_read(ws->next_layer(), buffer, req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      RelayHandshake h;
      h.connection = id;
      h.method = std::string(req.method_string());
      h.target = std::string(req.target());
      for (const auto& f : req) h.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
      std::lock_guard lock(m);
      handshakes.push_back(std::move(h));
    }
    if (o.upgrade_delay.count() > 0) {
      asio::steady_timer wait(io, o.upgrade_delay);
      co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // The gate timer never expires; release_upgrades or the destructor cancels it, and the aborted
    // wait just lets the upgrade go on.
    if (o.hold_upgrade) {
      auto gate = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
      {
        std::lock_guard lock(m);
        held.push_back(gate);
      }
      co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    // Any other status is sent as a plain response with a body, then TLS is shut down without
    // upgrading.
    if (o.upgrade_status != 101) {
      http::response<http::string_body> res{static_cast<http::status>(o.upgrade_status), req.version()};
      res.body() = "no relay here";
      res.prepare_payload();
      co_await http::async_write(ws->next_layer(), res, asio::redirect_error(asio::use_awaitable, ec));
      co_await ws->next_layer().async_shutdown(asio::redirect_error(asio::use_awaitable, ec));
      co_return;
    }
    // Records Ping and Pong frames the client sends, which Beast handles itself and never returns
    // from async_read.
    ws->control_callback([this, id](websocket::frame_type kind, beast::string_view payload) {
      if (kind == websocket::frame_type::ping) record({id, RelayFrame::Op::ping, std::string(payload), {}, {}, {}});
      if (kind == websocket::frame_type::pong) record({id, RelayFrame::Op::pong, std::string(payload), {}, {}, {}});
    });
    // Accepts using the request already read, answering 101.
    co_await ws->async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    {
      std::lock_guard lock(m);
      ++upgraded;
      newest = id;
      live[id] = ws;
    }
    // The hand-written parser reads from here on, so Beast answers no Ping or Close.
    if (o.deaf_to_close) {
      co_await raw_frames(ws, id);
      co_return;
    }
    if (o.stop_reading_after >= 0) {
      error_code ignored;
      // A small receive buffer makes the client's unread data back up sooner once this session
      // parks.
      beast::get_lowest_layer(*ws).set_option(asio::socket_base::receive_buffer_size(16 * 1024), ignored);
    }
    // With stop_reading_after at 2 the session reads two messages and parks; a negative value
    // never equals the count, so it reads until the connection ends.
    for (int read = 0;; ++read) {
      if (read == o.stop_reading_after) {
        co_await park();
        co_return;
      }
      beast::flat_buffer msg;
      co_await ws->async_read(msg, asio::redirect_error(asio::use_awaitable, ec));
      if (ec == websocket::error::closed) {
        RelayFrame f{id, RelayFrame::Op::close, {}, {}, {}, {}};
        const auto& cr = ws->reason();
        // A close frame without a status leaves code empty.
        if (cr.code != websocket::close_code::none) f.code = static_cast<std::uint16_t>(cr.code);
        f.reason.assign(cr.reason.data(), cr.reason.size());
        record(std::move(f));
        co_return;
      }
      if (ec) {
        beast::get_lowest_layer(*ws).close(ec);
        co_return;
      }
      record({id, ws->got_text() ? RelayFrame::Op::text : RelayFrame::Op::binary,
              beast::buffers_to_string(msg.data()), {}, {}, {}});
    }
  }

  // Waits until the server shuts down, reading nothing.
  asio::awaitable<void> park() {
    auto timer = std::make_shared<asio::steady_timer>(io, asio::steady_timer::time_point::max());
    {
      std::lock_guard lock(m);
      parked.push_back(timer);
    }
    error_code ec;
    co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ec));
  }

  // Reads the client's frames off the TLS stream with a parser of our own, so that Beast
  // answers nothing (a Ping, a Close); records them like the normal sessions do.
  asio::awaitable<void> raw_frames(std::shared_ptr<Ws> ws, int id) {
    std::string buf;
    char chunk[16384];
    auto byte = [&buf](std::size_t i) { return static_cast<unsigned char>(buf[i]); };
    for (;;) {
      error_code ec;
      std::size_t n = co_await ws->next_layer().async_read_some(asio::buffer(chunk),
                                                                asio::redirect_error(asio::use_awaitable, ec));
      if (ec) {
        beast::get_lowest_layer(*ws).close(ec);
        co_return;
      }
      buf.append(chunk, n);
      for (;;) {
        if (buf.size() < 2) break;
        // Length: seven bits; 126 means a 16-bit length follows and 127 a 64-bit one; for example,
        // a second byte of 0xFE is masked with a 16-bit length in bytes 2 and 3.
        std::size_t len = byte(1) & 0x7f, pos = 2;
        if (len == 126) {
          if (buf.size() < 4) break;
          len = (std::size_t{byte(2)} << 8) | byte(3);
          pos = 4;
        } else if (len == 127) {
          if (buf.size() < 10) break;
          len = 0;
          for (std::size_t k = 0; k < 8; ++k) len = (len << 8) | byte(2 + k);
          pos = 10;
        }
        const bool masked = byte(1) & 0x80;
        const std::size_t key_at = pos;
        if (masked) pos += 4;
        // An incomplete frame waits for more bytes from the next read.
        if (buf.size() < pos + len) break;
        std::string payload = buf.substr(pos, len);
        if (masked)
          for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>(payload[k] ^ buf[key_at + k % 4]);
        const int opcode = byte(0) & 0x0f;
        // The frame is consumed before its opcode is looked at, so skipping an unknown opcode with
        // continue cannot loop on the same bytes.
        buf.erase(0, pos + len);
        RelayFrame f{id, RelayFrame::Op::text, {}, {}, {}, {}};
        switch (opcode) {
          case 1: f.op = RelayFrame::Op::text; f.payload = payload; break;
          case 2: f.op = RelayFrame::Op::binary; f.payload = payload; break;
          case 8:
            f.op = RelayFrame::Op::close;
            // A close payload holds a big-endian code in its first two bytes and the reason after
            // them; an empty payload leaves both unset.
            if (payload.size() >= 2) {
              f.code = static_cast<std::uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                                  static_cast<unsigned char>(payload[1]));
              f.reason = payload.substr(2);
            }
            break;
          case 9: f.op = RelayFrame::Op::ping; f.payload = payload; break;
          case 10: f.op = RelayFrame::Op::pong; f.payload = payload; break;
          default: continue;
        }
        record(std::move(f));
      }
    }
  }

  std::shared_ptr<Ws> find(int connection) {
    std::lock_guard lock(m);
    // Connection 0 means the newest upgraded one; an id that is not live throws on the caller's
    // thread.
    int id = connection ? connection : newest;
    auto it = live.find(id);
    if (it == live.end()) throw std::runtime_error("relay test server: no live connection " + std::to_string(id));
    return it->second;
  }

  // Runs `op` on the io thread and waits for it (at most a few seconds).
  void run(std::function<asio::awaitable<void>()> op) {
    // The operation runs on the io thread, where the stream lives; after 8 seconds the caller
    // returns without it and errors are dropped.
    auto fut = asio::co_spawn(io, std::move(op), asio::use_future);
    if (fut.wait_for(std::chrono::seconds(8)) != std::future_status::ready) return;
    try { fut.get(); } catch (...) {}
  }
};

RelayServer::RelayServer(Options options) : impl_(std::make_shared<Impl>()) {
  const auto& ca = TestCa::shared();
  auto load = [](ssl::context& ctx, const std::string& cert, const std::string& key) {
    ctx.use_certificate_chain(asio::buffer(cert));
    ctx.use_private_key(asio::buffer(key), ssl::context::pem);
  };
  load(impl_->trusted, ca.leaf_cert_pem(), ca.leaf_key_pem());
  load(impl_->untrusted, ca.untrusted_cert_pem(), ca.untrusted_key_pem());
  impl_->options = options;
  // The relay listens on the fixed configured port on loopback, so only one RelayServer can exist
  // at a time.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), config::RELAY_PORT);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  // The accept loop is spawned before run starts, so the io context has work and run does not
  // return at once.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([impl = impl_] { impl->io.run(); });
}

RelayServer::~RelayServer() {
  // The closing is posted to the io thread, where the sockets and timers are used; failed
  // operations and cancelled timers end every coroutine, and run returns.
  asio::post(impl_->io, [impl = impl_] {
    error_code ec;
    impl->acceptor.close(ec);
    std::lock_guard lock(impl->m);
    for (auto& [id, ws] : impl->sessions) beast::get_lowest_layer(*ws).close(ec);
    for (auto& s : impl->stalled) s->close(ec);
    impl->stalled.clear();
    for (auto& t : impl->parked) t->cancel();
    impl->parked.clear();
    for (auto& t : impl->held) t->cancel();
    impl->held.clear();
  });
  // Sessions end once their sockets are closed; then the io context runs out of work.
  impl_->thread.join();
}

std::uint16_t RelayServer::port() const { return config::RELAY_PORT; }
void RelayServer::set_options(Options options) {
  std::lock_guard lock(impl_->m);
  impl_->options = options;
}
// Posted to the io thread; cancelling the gates lets every held upgrade continue to its answer.
void RelayServer::release_upgrades() {
  asio::post(impl_->io, [impl = impl_] {
    std::lock_guard lock(impl->m);
    for (auto& t : impl->held) t->cancel();
    impl->held.clear();
  });
}
std::vector<RelayFrame> RelayServer::frames() const {
  std::lock_guard lock(impl_->m);
  return impl_->frames;
}
std::vector<RelayFrame> RelayServer::frames_of(int connection) const {
  std::lock_guard lock(impl_->m);
  std::vector<RelayFrame> out;
  for (const auto& f : impl_->frames)
    if (f.connection == connection) out.push_back(f);
  return out;
}
std::vector<RelayHandshake> RelayServer::handshakes() const {
  std::lock_guard lock(impl_->m);
  return impl_->handshakes;
}
int RelayServer::accepted() const { std::lock_guard l(impl_->m); return impl_->accepted; }
int RelayServer::upgraded() const { std::lock_guard l(impl_->m); return impl_->upgraded; }
int RelayServer::open() const { std::lock_guard l(impl_->m); return impl_->open; }
int RelayServer::max_open() const { std::lock_guard l(impl_->m); return impl_->max_open; }
int RelayServer::newest() const { std::lock_guard l(impl_->m); return impl_->newest; }

// Polls every 5 ms; false once the timeout passes with pred still false.
bool RelayServer::wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Counts frames of all connections together.
bool RelayServer::wait_frames(std::size_t n, std::chrono::milliseconds timeout) const {
  return wait_until([&] { std::lock_guard l(impl_->m); return impl_->frames.size() >= n; }, timeout);
}

void RelayServer::ping(std::string payload, int connection) {
  auto ws = impl_->find(connection);
  impl_->run([ws, payload]() -> asio::awaitable<void> {
    error_code ec;
    co_await ws->async_ping(websocket::ping_data(payload.data(), payload.size()),
                            asio::redirect_error(asio::use_awaitable, ec));
  });
}

void RelayServer::send_text(std::string text, int connection) {
  auto ws = impl_->find(connection);
  impl_->run([ws, text]() -> asio::awaitable<void> {
    error_code ec;
    // Marks the next write as a text message.
    ws->text(true);
    co_await ws->async_write(asio::buffer(text), asio::redirect_error(asio::use_awaitable, ec));
  });
}

void RelayServer::close(std::uint16_t code, std::string reason, int connection) {
  auto ws = impl_->find(connection);
  impl_->run([ws, code, reason]() -> asio::awaitable<void> {
    error_code ec;
    websocket::close_reason cr(static_cast<websocket::close_code>(code), reason);
    // Sends a Close with the code and reason and waits for the client's reply through async_close.
    co_await ws->async_close(cr, asio::redirect_error(asio::use_awaitable, ec));
  });
}

void RelayServer::close_no_status(int connection) {
  auto ws = impl_->find(connection);
  impl_->run([ws]() -> asio::awaitable<void> {
    error_code ec;
    // An empty close_reason sends a Close frame with no payload, so no status code.
    co_await ws->async_close(websocket::close_reason{}, asio::redirect_error(asio::use_awaitable, ec));
  });
}

void RelayServer::drop(int connection) {
  auto ws = impl_->find(connection);
  impl_->run([ws]() -> asio::awaitable<void> {
    error_code ec;
    // Closes the TCP socket with neither a TLS close nor a WebSocket Close.
    beast::get_lowest_layer(*ws).close(ec);
    co_return;
  });
}

}  // namespace zc::test
