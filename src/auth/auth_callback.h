#pragma once
// The browser sign-in listener: the account web site sends the browser back to a local port
// with the sign-in result in the query string; this takes exactly one request, stores the
// `Session` when the query holds a token and answers a fixed "Signed in!" page.
#include <optional>
#include <string>
#include <string_view>

#include "store/session.h"

namespace zc::auth {

// Largest request the listener reads: one receive of at most this many bytes, never more.
inline constexpr std::size_t CALLBACK_RECEIVE_LIMIT = 4096;

// Takes a bound, listening TCP socket on 127.0.0.1 and owns it: accepts one connection,
// receives once, saves the `Session` (result ignored), answers the fixed page, closes the
// connection and then the listener. Blocks without a time-out until a client connects.
void serve_auth_callback(int listener_fd);

// The `Session` that a request's bytes carry, or none when the request has no target, no
// query or no "token" key. Nothing here echoes or logs the request.
std::optional<store::Session> session_from_request(std::string_view request_bytes);

// Decodes one query value: "+" is a space, "%" with two hexadecimal digits the byte of that
// code (other "%" escapes vanish with the two bytes they take). The resulting bytes are read
// as UTF-8 by the program's one rule (text/utf8.h), in their order.
std::string url_decode(std::string_view value);

// The whole fixed answer: status line, headers and the "Signed in!" page.
const std::string& signed_in_answer();
// The page alone (the body of the answer).
const std::string& signed_in_page();

}  // namespace zc::auth
