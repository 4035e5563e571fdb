#include "relay/connection_loop.h"

#include <cstdio>

#include "json/json.h"
#include "config/config.h"
#include "relay/keepalive.h"
#include "relay/state.h"
#include "relay/wss.h"
#include "store/log.h"

namespace zc::relay {

namespace {

using store::log_line;

constexpr std::string_view RELAY_PATH = "/ws";

enum class CycleEnd { retry, stop };

// The two stop paths and the end of an attempt that may not go live: read the token under
// the config lock and, when it is empty, clear `running` while still holding it.
rt::Task<CycleEnd> stop_decision() {
  auto config = co_await state_config().lock();
  if (!config->token.empty()) co_return CycleEnd::retry;
  auto running = co_await state_running().lock();
  *running = false;
  co_return CycleEnd::stop;  // `running` is released before `config`
}

rt::Task<CycleEnd> retry_pause();

struct Failure {
  std::string log;
  std::string last_error;
};

// Reads the live connection until it ends; answers the line to log and the last error.
rt::Task<Failure> read_loop(std::shared_ptr<WsConnection> conn) {
  for (;;) {
    ReadItem item = co_await conn->read();
    switch (item.kind) {
      case ReadItem::Kind::message:
        // Text, binary and Pong messages are dropped; Beast has answered Pings already.
        continue;
      case ReadItem::Kind::close: {
        auto text = close_frame_text(item.code, item.reason, item.bad_code);
        co_return Failure{"connection closed by server: " + text, "closed by server: " + text};
      }
      case ReadItem::Kind::error:
        co_return Failure{"stream error: " + item.error, "stream error: " + item.error};
      case ReadItem::Kind::end:
        co_return Failure{"stream ended (no close frame)", "stream ended"};
    }
  }
}

// Closes a connection that must not go live: a Close frame without status, then the
// relay's answer awaited, or the connection dropped after the close limit.
rt::Task<void> close_unpublished(std::shared_ptr<WsConnection> conn) {
  conn->request_close();
  for (;;) {
    ReadItem item = co_await conn->read();
    if (item.kind != ReadItem::Kind::message) break;
  }
  conn->abort();
}

// Whether the configuration is still the one that the attempt copied: an attempt goes live
// only with the credentials and code current when it does.
rt::Task<bool> still_current(std::uint64_t generation) {
  auto config = co_await state_config().lock();
  co_return config->generation == generation;
}

// An attempt whose configuration was replaced or cleared meanwhile: closed, then the task
// stops (token cleared) or goes on with the current configuration after the pause.
rt::Task<CycleEnd> abandon_stale(std::shared_ptr<WsConnection> conn) {
  bool empty = false;
  {
    auto config = co_await state_config().lock();
    empty = config->token.empty();
  }
  log_line(empty ? "abort: empty token" : "abort: configuration changed");
  co_await close_unpublished(conn);
  if (co_await stop_decision() == CycleEnd::stop) co_return CycleEnd::stop;
  co_return co_await retry_pause();
}

// The retry step: the pause, then a wake-up of our own for the next attempt.
rt::Task<CycleEnd> retry_pause() {
  co_await rt::sleep(relay_timings().retry);
  state_wake().notify_one();
  co_return CycleEnd::retry;
}

// One cycle, from the look-up to the end of the connection, the retry pause included, so
// that what the cycle holds (the connection above all) is released only after the pause.
// Answers whether the task waits for the next attempt or stops.
rt::Task<CycleEnd> run_cycle(RelayConfig cfg) {
  const auto t = relay_timings();
  const std::string host(config::RELAY_HOST);
  const std::uint16_t port = config::RELAY_PORT;
  auto conn = std::make_shared<WsConnection>();
  conn->set_limits(t.write, t.close);

  auto fail = [](std::string line, std::string error) -> rt::Task<CycleEnd> {
    log_line(line);
    co_await set_last_error(std::move(error));
    co_return co_await retry_pause();
  };

  // Phase 1: host look-up, first address only.
  log_line("phase 1: resolving dns");
  // (Each awaited operation is built in a statement of its own: GCC 12 mishandles capturing
  // lambdas that are temporaries of a co_await expression.)
  const std::function<void()> abort_conn = [conn] { conn->abort(); };
  auto resolving = limited(t.dns, conn->resolve(host, port), abort_conn);
  auto resolved = co_await std::move(resolving);
  if (!resolved) {
    auto failing = fail("phase 1 failed: dns timed out after " + duration_text(t.dns),
                            "dns timed out after " + duration_text(t.dns));
    co_return co_await std::move(failing);
  }
  if (!*resolved) {
    const auto& e = resolved->error();
    auto failing = fail("phase 1 failed: dns error " + e, "dns failed: " + e);
    co_return co_await std::move(failing);
  }
  if (!resolved->value()) {
    auto failing = fail("phase 1 failed: no addresses returned", "dns resolved zero addresses");
    co_return co_await std::move(failing);
  }
  const std::string address = *resolved->value();
  log_line("phase 1 ok: resolved " + host + " -> " + address);

  // Phase 2: TCP to that one address.
  log_line("phase 2: tcp connect to " + address);
  auto connecting = limited(t.tcp, conn->connect(), abort_conn);
  auto connected = co_await std::move(connecting);
  if (!connected) {
    auto failing = fail("phase 2 failed: tcp timed out after " + duration_text(t.tcp),
                            "tcp connect timed out after " + duration_text(t.tcp));
    co_return co_await std::move(failing);
  }
  if (!*connected) {
    conn->abort();
    const auto& e = connected->error();
    auto failing = fail("phase 2 failed: tcp error " + e, "tcp connect failed: " + e);
    co_return co_await std::move(failing);
  }
  log_line("phase 2 ok: tcp connected");

  // Phase 3: TLS and WebSocket upgrade under one limit.
  log_line("phase 3: tls handshake + ws upgrade");
  auto upgrading = limited(t.handshake, conn->handshake(host, std::string(RELAY_PATH)), abort_conn);
  auto upgraded = co_await std::move(upgrading);
  if (!upgraded) {
    auto failing = fail("phase 3 failed: timed out after " + duration_text(t.handshake),
                            "tls/upgrade timed out after " + duration_text(t.handshake));
    co_return co_await std::move(failing);
  }
  if (!*upgraded) {
    conn->abort();
    const auto& e = upgraded->error();
    auto failing = fail("phase 3 failed: " + e, "tls/upgrade failed: " + e);
    co_return co_await std::move(failing);
  }
  log_line("phase 3 ok: ws connected");
  auto sink = std::make_shared<RelaySink>(conn);

  // A relay_connect, relay_update_code or relay_disconnect during the attempt: the copied
  // credentials are not sent at all.
  if (!co_await still_current(cfg.generation)) co_return co_await abandon_stale(conn);

  // Phase 4: the "auth" message, first frame on the connection (nobody else can reach the
  // connection before it is published).
  auto sent = co_await conn->send_text(write_compact(auth_message(cfg)));
  if (!sent) {
    log_line("phase 4 failed: auth send error " + sent.error());
    co_await set_last_error("auth send failed: " + sent.error());
    co_return co_await retry_pause();
  }

  // Going live, only if the configuration is still the one the "auth" message carried.
  // Publishing under the same lock means that a later change finds the connection
  // published (relay_disconnect then closes it), and an earlier one keeps it unpublished.
  bool publish = false;
  {
    auto config = co_await state_config().lock();
    if (config->generation == cfg.generation) {
      publish = true;
      log_line("phase 4 ok: auth sent, connection live");
      auto connection = co_await state_connection().lock();
      set_connection(*connection, sink);
    }
  }
  if (!publish) co_return co_await abandon_stale(conn);
  co_await set_last_error("");
  auto keepalive = rt::spawn_abortable([sink](rt::StopToken stop) { return keepalive_task(sink, stop); });

  Failure end = co_await read_loop(conn);
  log_line(end.log);
  co_await set_last_error(std::move(end.last_error));

  // Connection end.
  keepalive.abort();
  {
    auto connection = co_await state_connection().lock();
    // relay_disconnect may have cleared it already; a newer connection cannot exist.
    set_connection(*connection, nullptr);
  }
  if (co_await stop_decision() == CycleEnd::stop) co_return CycleEnd::stop;
  co_return co_await retry_pause();
}

}  // namespace

rt::Task<void> connection_loop() {
  log_line("connection_loop entered, waiting for notify");
  for (;;) {
    co_await state_wake().wait();
    log_line("notified, starting connect attempt");
    RelayConfig cfg;
    {
      auto config = co_await state_config().lock();
      if (config->token.empty()) {
        log_line("abort: empty token");
        auto running = co_await state_running().lock();
        *running = false;
        co_return;
      }
      cfg = *config;
    }
    if (co_await run_cycle(std::move(cfg)) == CycleEnd::stop) co_return;
  }
}

// ---- close frame text ----

namespace {

// The name of a close status code; `wire_ok` false for codes that may not appear on the wire.
std::string close_code_name(std::uint16_t c, bool& wire_ok) {
  wire_ok = true;
  switch (c) {
    case 1000: return "Normal";
    case 1001: return "Away";
    case 1002: return "Protocol";
    case 1003: return "Unsupported";
    case 1007: return "Invalid";
    case 1008: return "Policy";
    case 1009: return "Size";
    case 1010: return "Extension";
    case 1011: return "Error";
    case 1012: return "Restart";
    case 1013: return "Again";
    case 1005: wire_ok = false; return "Status";
    case 1006: wire_ok = false; return "Abnormal";
    case 1015: wire_ok = false; return "Tls";
    default: break;
  }
  auto num = "(" + std::to_string(c) + ")";
  if (c >= 1016 && c <= 2999) { wire_ok = false; return "Reserved" + num; }
  if (c >= 3000 && c <= 3999) return "Iana" + num;
  if (c >= 4000 && c <= 4999) return "Library" + num;
  wire_ok = false;
  return "Bad" + num;
}

// Characters shown as \u{..}: controls, format characters, separators, private use,
// non-characters, and combining marks.
bool needs_unicode_escape(char32_t c) {
  if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
  if (c == 0xad || c == 0x34f || c == 0x61c || c == 0x180e) return true;
  if ((c >= 0x300 && c <= 0x36f) || (c >= 0x483 && c <= 0x489) || (c >= 0x591 && c <= 0x5bd)) return true;
  if ((c >= 0x1ab0 && c <= 0x1aff) || (c >= 0x1dc0 && c <= 0x1dff) || (c >= 0x20d0 && c <= 0x20ff)) return true;
  if ((c >= 0xfe00 && c <= 0xfe0f) || (c >= 0xfe20 && c <= 0xfe2f)) return true;
  if ((c >= 0x200b && c <= 0x200f) || (c >= 0x2028 && c <= 0x202e) || (c >= 0x2060 && c <= 0x206f)) return true;
  if (c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) || (c >= 0xfdd0 && c <= 0xfdef)) return true;
  if ((c & 0xfffe) == 0xfffe) return true;
  if ((c >= 0xe000 && c <= 0xf8ff) || c >= 0xf0000) return true;
  if (c >= 0xe0000 && c <= 0xe0fff) return true;
  return false;
}

// Decodes one UTF-8 sequence at `i`; invalid bytes decode as U+FFFD, one byte each.
char32_t next_code_point(std::string_view s, std::size_t& i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) { len = 1; return 0xfffd; }
  char32_t c = n == 1 ? b : b & (0x7f >> n);
  for (int k = 1; k < n; ++k) {
    auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xc0) != 0x80) { len = 1; return 0xfffd; }
    c = (c << 6) | (cb & 0x3f);
  }
  len = static_cast<std::size_t>(n);
  return c;
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    char32_t c = next_code_point(text, i, len);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      default:
        if (needs_unicode_escape(c)) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else if (c == 0xfffd && !(len == 3 && text.substr(i, 3) == "\xef\xbf\xbd")) {
          out += "\xef\xbf\xbd";
        } else {
          out.append(text.substr(i, len));
        }
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string close_frame_text(std::optional<std::uint16_t> code, std::string_view reason, bool bad_code) {
  if (bad_code) return "Some(CloseFrame { code: Protocol, reason: \"Protocol violation\" })";
  if (!code) return "None";
  bool wire_ok = true;
  std::string name = close_code_name(*code, wire_ok);
  if (!wire_ok) return "Some(CloseFrame { code: Protocol, reason: \"Protocol violation\" })";
  return "Some(CloseFrame { code: " + name + ", reason: " + debug_quoted(reason) + " })";
}

}  // namespace zc::relay
