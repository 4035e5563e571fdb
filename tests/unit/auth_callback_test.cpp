// The sign-in callback's request rules, `url_decode` and the fixed answer.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>

#include <limits>
#include <optional>
#include <string>

#include "auth/auth_callback.h"

using zc::auth::session_from_request;
using zc::auth::url_decode;
using zc::store::Session;

namespace {

// The three bytes are the UTF-8 form of U+FFFD, the replacement character. Expected outputs are
// built by joining it with other text, one copy for each rejected run of bytes.
const std::string FFFD = "\xEF\xBF\xBD";

// Each row pins the exact bytes that url_decode returns. Rows cover the escape rules first, then
// the UTF-8 repair. For example, "%ED%A0%80" gives three replacements and not one, because a
// surrogate's lead byte is rejected and each following byte is then rejected on its own.
TEST(UrlDecode, Cases) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a+b", "a b"},
      {"%41", "A"},
      {"%4a%4A", "JJ"},
      {"x%zzy", "xy"},            // not two hex digits: the escape and its two bytes vanish
      {"x%4zy", "xy"},
      {"%", std::string("\0", 1)},  // a missing byte counts as "0": %00
      {"ab%4", "ab@"},           // %40
      {"%%41", "1"},             // "%%4" vanishes, "1" stays
      {"plain-text_.~", "plain-text_.~"},
      {"100%25", "100%"},
      {"%2B+", "+ "},
      {"", ""},
      // Bytes of 0x80 and above, escaped or raw, are read as UTF-8 in their order.
      {"Zo%C3%AB", "Zo\xC3\xAB"},
      {"Zo\xC3\xAB", "Zo\xC3\xAB"},
      {"%C3\xAB", "\xC3\xAB"},  // half escaped, half raw: still one character
      {"%E2%82%AC%F0%9F%98%80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a%FFb", "a" + FFFD + "b"},
      {"%C3", FFFD},
      {"%C3%28", FFFD + "("},
      {"%ED%A0%80", FFFD + FFFD + FFFD},  // a surrogate is no UTF-8
      {"%C0%80", FFFD + FFFD},             // nor an overlong form
      {"%E2%82", FFFD},                    // a cut sequence is one replacement
      {"%F4%90%80%80", FFFD + FFFD + FFFD + FFFD},
  };
  // EXPECT rather than ASSERT lets every row run, and the streamed input names the row that
  // failed.
  for (const auto& c : cases) EXPECT_EQ(url_decode(c.in), c.out) << "input: " << c.in;
}

// Wraps session_from_request so the cases compare a whole request string against an optional
// Session.
std::optional<Session> from(const std::string& request) { return session_from_request(request); }

// Only the target between the first and second space is read, and of it only the query after the
// first '?'. The query is split on '&' and then on the first '='. Keys are matched undecoded. The
// token keeps its percent escapes ("ab%41c"), while display_name and username are url-decoded.
TEST(CallbackRequest, SessionFromTheQuery) {
  struct Case {
    const char* what;
    std::string request;
    std::optional<Session> session;
  };
  // The tail ends the target with a space, as a real request line does, so the second space bounds
  // the query.
  const std::string tail = " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // Only the token key is required. A missing user_id, display_name or username leaves 0 or an
  // empty string, and an empty token still makes a session.
  const Case cases[] = {
      {"all four keys", "GET /cb?token=ab%41c&user_id=42&display_name=Zo%C3%AB+The%21&username=z+p" + tail,
       Session{"ab%41c", 42, "Zo\xC3\xAB The!", "z p"}},
      {"other order, other keys, pieces without =",
       "GET /cb?junk&username=z+p&x=1&display_name=Zo%C3%AB+The%21&flag&user_id=42&token=ab%41c" + tail,
       Session{"ab%41c", 42, "Zo\xC3\xAB The!", "z p"}},
      {"no token", "GET /cb?user_id=42&display_name=a&username=b" + tail, std::nullopt},
      {"key compared exactly", "GET /cb?Token=a&token%3D=b&tok%65n=c" + tail, std::nullopt},
      {"empty token", "GET /cb?token=" + tail, Session{"", 0, "", ""}},
      {"token given twice: the last wins", "GET /cb?token=one&token=two" + tail, Session{"two", 0, "", ""}},
      {"further = belong to the value", "GET /cb?token=a=b==&display_name=x=y" + tail, Session{"a=b==", 0, "x=y", ""}},
      {"two ?: the query ends at the second", "GET /cb?token=a&user_id=7?username=b" + tail, Session{"a", 7, "", ""}},
      {"query ends at the second ? even inside a value", "GET /?token=ab?cd" + tail, Session{"ab", 0, "", ""}},
      {"no space at all", "GET/cb?token=a", std::nullopt},
      {"no second space: the target runs to the end", "GET /cb?token=abc&user_id=-5", Session{"abc", -5, "", ""}},
      {"tabs do not separate", "GET\t/cb?token=a", std::nullopt},
      {"line break ends nothing, only a space does", "GET /cb?token=a\r\nX: y z", Session{"a\r\nX:", 0, "", ""}},
      {"no ?", "GET /cb/token=a" + tail, std::nullopt},
      {"empty request", "", std::nullopt},
      {"method and headers not looked at", "BREW /x?token=t" + tail, Session{"t", 0, "", ""}},
      {"invalid UTF-8 in the token becomes U+FFFD", "GET /?token=a\xFF" "b" + tail, Session{"a" + FFFD + "b", 0, "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(from(c.request), c.session) << c.what;
}

// Where the request's head ends: the first empty line, its line ends CRLF or a bare LF.
TEST(CallbackRequest, HeadLength) {
  struct Case {
    const char* what;
    std::string bytes;
    // How many leading bytes an earlier call already searched. An end that began inside them must
    // still be found.
    std::size_t searched;
    // nullopt means no empty line has arrived yet, so the caller has to read more bytes.
    std::optional<std::size_t> length;
  };
  const std::string line = "GET /?token=a HTTP/1.1";  // 22 bytes
  // Worked example for "CRLF CRLF": 22 + 2 + 9 ("Host: x\r\n") + 2 = 35. The length includes the
  // final line end.
  const Case cases[] = {
      {"CRLF CRLF", line + "\r\nHost: x\r\n\r\n", 0, 35},
      {"the body after it is not part of it", line + "\r\n\r\nbody \r\n\r\n", 0, 26},
      {"bare LF LF", line + "\nHost: x\n\n", 0, 32},
      {"LF then CRLF", line + "\n\r\n", 0, 25},
      {"CRLF then LF", line + "\r\n\n", 0, 25},
      {"no empty line yet", line + "\r\nHost: x\r\n", 0, std::nullopt},
      {"a CR short of it", line + "\r\nHost: x\r\n\r", 0, std::nullopt},
      {"CR CR is no line end", line + "\r\r\r\r", 0, std::nullopt},
      {"only the request line, no line end", line, 0, std::nullopt},
      {"nothing", "", 0, std::nullopt},
      // Read in pieces: the end may have begun in the bytes searched before.
      {"LF | LF", line + "\n\n", 23, 24},
      {"LF CR | LF", line + "\n\r\n", 24, 25},
      {"CRLF CR | LF", line + "\r\n\r\n", 25, 26},
      {"an end well past the searched part", line + "\r\nA: b\r\n\r\n", 10, 32},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zc::auth::request_head_length(c.bytes, c.searched), c.length) << c.what;
}

// user_id accepts only an optional sign followed by decimal digits that fit in int64. Any other
// text, including overflow and percent escapes, gives 0, while the session itself is still
// returned.
TEST(CallbackRequest, UserIdRules) {
  struct Case {
    std::string raw;
    std::int64_t id;
  };
  // "9223372036854775808" is one past the int64 maximum, so it becomes 0 rather than wrapping
  // around.
  const Case cases[] = {
      {"42", 42},
      {"+42", 42},
      {"-42", -42},
      {"0042", 42},
      {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775808", 0},
      {"-9223372036854775809", 0},
      {"", 0},
      {"+", 0},
      {"-", 0},
      {"+-4", 0},
      {"4.0", 0},
      {"1e3", 0},
      {"x1", 0},
      {"12x", 0},
      {"%34%32", 0},  // not decoded
      {" 4", 0},
  };
  for (const auto& c : cases) {
    // No tail is added: with no second space, the target runs to the end and the raw value is
    // taken whole.
    auto s = from("GET /?token=t&user_id=" + c.raw);
    ASSERT_TRUE(s) << c.raw;
    EXPECT_EQ(s->user_id, c.id) << "user_id=" << c.raw;
  }
  // An absent user_id also yields 0, the same value as an invalid one.
  auto missing = from("GET /?token=t");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->user_id, 0);
}

// The answer must be exactly a head whose Content-Length equals the page's size, followed by the
// page itself.
TEST(CallbackAnswer, FixedBytesWithTheRightLength) {
  const std::string& page = zc::auth::signed_in_page();
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(zc::auth::signed_in_answer(), head + page);
  // rfind at position 0 is a starts-with test.
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<title>Zobrin</title>"), std::string::npos);
  EXPECT_NE(page.find("Z<span>o</span>brin"), std::string::npos);
  EXPECT_NE(page.find("<h1>Signed in!</h1>"), std::string::npos);
  EXPECT_NE(page.find("This tab will close in <span id=\"t\">5</span>s..."), std::string::npos);
  EXPECT_NE(page.find("family=Indie+Flower&family=Nothing+You+Could+Do&family=Caveat:wght@700&display=swap"),
            std::string::npos);
  EXPECT_NE(page.find("window.close()"), std::string::npos);
}

// The socket is fresh and never bound or listening, so accept fails at once and
// serve_auth_callback has to return instead of waiting.
TEST(CallbackListener, AFailedAcceptClosesTheListenerAndEnds) {
  // A socket that is not listening: accepting fails at once.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  zc::auth::serve_auth_callback(fd);
  // errno is cleared first so that a stale EBADF cannot pass the check below.
  errno = 0;
  // F_GETFD on a closed descriptor fails with EBADF, which shows that serve_auth_callback closed
  // the listener itself.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << "the listener is closed";
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
