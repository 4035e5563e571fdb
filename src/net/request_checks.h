#pragma once
// The checks every request passes before it goes out, whichever transport sends it.
#include <optional>
#include <string>
#include <string_view>

#include "net/http_records.h"

namespace zc::net {

// Whether a header name or value would break out of its line: any control character but
// the horizontal tab (which a value may hold), DEL included.
inline bool holds_control(std::string_view s) {
  for (unsigned char c : s)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return true;
  return false;
}

// The text that refuses `request` for a header that would not go out as one header line,
// or none. The value is never part of the text: it may be a token.
inline std::optional<std::string> refused_header(const HttpRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (holds_control(name)) return std::string("Request not sent: a header name holds a control character");
    if (holds_control(value)) return "Request not sent: the value of header " + name + " holds a control character";
  }
  return std::nullopt;
}

}  // namespace zc::net
