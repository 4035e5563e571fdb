#pragma once
// The browser sign-in listener: the account web site sends the browser back to a local port
// with the sign-in result in the query string; this waits for the request that carries a
// token, stores the `Session` and answers a fixed "Signed in!" page (or, when the session
// could not be written, a page that says so).
#include <optional>
#include <string>
#include <string_view>

#include "store/session.h"

namespace zc::auth {

// Largest request head the listener reads, the empty line that ends it included. A head
// that has not ended by then is not read on.
inline constexpr std::size_t REQUEST_HEAD_LIMIT = 65536;

// Takes a bound, listening TCP socket on 127.0.0.1 and owns it. Accepts connections and
// reads each, several at a time, until the empty line that ends its request's head, until
// one carries a request with a token: that one's `Session` is saved and answered, then every
// connection and the listener are closed. A connection that sends nothing within 10 s is
// closed unanswered. One whose request holds no token, or whose head does not end within
// REQUEST_HEAD_LIMIT bytes, before the connection closes or within those 10 s, is answered
// an empty 400 and closed: nothing of a request not read whole is saved. Blocks without a
// time-out until the callback arrives; a failure of the listener itself ends it.
void serve_auth_callback(int listener_fd);

// The length of the request head at the start of `bytes`, through the empty line that ends
// it, or none while it has not ended. A line ends with LF, the CR before it optional:
// browsers send CRLF, and HTTP lets a recipient take a bare LF. `searched`: how many of the
// bytes were searched before and held no end (the search goes on from there).
std::optional<std::size_t> request_head_length(std::string_view bytes, std::size_t searched = 0);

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

// The answer when the session could not be written: the page names the failure, the
// system's text (e.g. "No space left on device"), under SIGN_IN_NOT_SAVED_TEXT.
std::string sign_in_not_saved_answer(std::string_view reason);
std::string sign_in_not_saved_page(std::string_view reason);
inline constexpr const char* SIGN_IN_NOT_SAVED_TEXT = "The sign-in could not be saved";

}  // namespace zc::auth
