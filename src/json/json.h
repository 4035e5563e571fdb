#pragma once
// JSON values: nlohmann::json, whose objects are std::map, so every object the program
// builds or passes on is written with its keys in ascending byte order.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "runtime/result.h"

namespace zc {

using Json = nlohmann::json;

// The compact form: no white space, keys in ascending byte order, minimal string escapes,
// non-ASCII as UTF-8; invalid UTF-8 in a string becomes U+FFFD instead of failing.
std::string write_compact(const Json& value);

// Reads one JSON text. The error is the reader's text, ending with the line and column.
Result<Json> parse_json(std::string_view text);

}  // namespace zc
