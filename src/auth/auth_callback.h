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

// Largest request the listener reads: one receive of at most this many bytes, never more.
inline constexpr std::size_t CALLBACK_RECEIVE_LIMIT = 4096;

// Takes a bound, listening TCP socket on 127.0.0.1 and owns it. Accepts connections and
// reads each once (one receive), several at a time, until one carries a request with a
// token: that one's `Session` is saved and answered, then every connection and the listener
// are closed. A connection that sends nothing within 10 s is closed unanswered; one whose
// request holds no token is answered an empty 400 and closed. Blocks without a time-out
// until the callback arrives; a failure of the listener itself ends it.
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

// The answer when the session could not be written: the page names the failure, the
// system's text (e.g. "No space left on device"), under SIGN_IN_NOT_SAVED_TEXT.
std::string sign_in_not_saved_answer(std::string_view reason);
std::string sign_in_not_saved_page(std::string_view reason);
inline constexpr const char* SIGN_IN_NOT_SAVED_TEXT = "The sign-in could not be saved";

}  // namespace zc::auth
