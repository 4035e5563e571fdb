#pragma once
// One WebSocket-over-TLS client connection (Boost.Beast on asio::ssl), kept behind this
// small header so that only wss.cpp pays for compiling Beast.
//
// Every operation runs on the connection's own strand on the relay's own I/O thread, so the
// one reader (the connection task) and the writers may call from any thread. A writer
// resumes on that I/O thread when its frame is written.
//
// Writing: a FIFO queue owned by the strand. A frame handed over while another is being
// written waits in the queue; the next frame starts from the previous write's completion,
// so one frame is on the wire at a time, frames never interleave, and they go out in the
// order in which they were handed over. Each writer is woken when its own frame has been
// written. A frame not written within the write limit ends the connection (the socket is
// closed, the read reports "write timed out after ..."), and every queued frame fails.
//
// Pings from the peer: Beast answers every Ping with a Pong of the same payload from inside
// the pending read and has no switch to turn that off. That reply takes Beast's own write
// block, so it waits for the frame being written at that moment and never interleaves with
// it; it goes out right after that frame, ahead of frames still queued. Sending a second
// Pong of our own would answer every Ping twice, so we don't.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "runtime/result.h"
#include "runtime/runtime.h"

namespace zc::relay {

// What one read of the connection gave.
struct ReadItem {
  enum class Kind { message, close, error, end };
  Kind kind = Kind::message;
  // close: the peer's status code (none without one) and reason; `bad_code` when Beast
  // refused the frame's code as one that may not appear on the wire.
  std::optional<std::uint16_t> code;
  std::string reason;
  bool bad_code = false;
  std::string error;  // error: the library's display text
};

class WsConnection {
 public:
  struct Impl;
  WsConnection();
  ~WsConnection();
  WsConnection(const WsConnection&) = delete;
  WsConnection& operator=(const WsConnection&) = delete;

  // Phase 1: looks `host` up (the system resolver, on Asio's resolver thread) and keeps the
  // first address with `port`. Answers its text ("1.2.3.4:443", "[::1]:443"), or none when
  // the look-up answered no address; an error text on failure.
  rt::Task<Result<std::optional<std::string>>> resolve(std::string host, std::uint16_t port);
  // The write limit and how long our Close waits for the peer's answer. Set before the
  // first frame.
  void set_limits(std::chrono::milliseconds write, std::chrono::milliseconds close);

  // Phase 2: TCP connect to the kept address (with TCP_NODELAY once connected: each frame
  // is one write, nothing is gained by holding it back).
  rt::Task<Status> connect();
  // Phase 3: TLS (default verify paths, SNI and host-name check on `host`) and the client
  // handshake for `target`, with the Host header `host` and no further header.
  rt::Task<Status> handshake(std::string host, std::string target);

  // One frame each, through the write queue; completes when written and flushed. A Ping
  // whose `stop` fires while it is still queued leaves the queue unsent.
  rt::Task<Status> send_text(std::string text);
  rt::Task<Status> send_ping(std::string payload, rt::StopToken stop = nullptr);
  // Queues a Close frame without status code and returns at once. Frames handed over after
  // it fail. The peer's answer ends the pending read as a close; a peer that does not
  // answer within the close limit has its TCP connection dropped (the read then reports
  // "close not answered within ...").
  void request_close();
  // The next item that matters: Pings (answered by Beast), Pongs and data messages are
  // all `message`.
  rt::Task<ReadItem> read();

  // Abandons whatever is under way: cancels the look-up and closes the TCP socket at once.
  void abort();

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace zc::relay
