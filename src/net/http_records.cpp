// The records' own small rules.
#include "net/http_records.h"

#include <algorithm>
#include <cctype>

namespace zc::net {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  auto lower = [](unsigned char c) { return std::tolower(c); };
  for (const auto& [k, v] : headers) {
    // Compares lengths first, then each byte lower-cased, so "content-type" matches
    // "Content-Type"; the first match in received order wins.
    if (k.size() == name.size() &&
        std::equal(k.begin(), k.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
      return v;
  }
  return std::nullopt;
}

}  // namespace zc::net
