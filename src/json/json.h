#pragma once
// JSON values: nlohmann::json, whose objects are std::map, so every object the program
// builds or passes on is written with its keys in ascending byte order.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace zc {

using Json = nlohmann::json;

// The deepest nesting of arrays and objects that `parse_json` takes. Real documents (the
// client's champion select, the game's live data, match history) stay under 20 levels; the
// bound keeps the library's recursive copy and write-out far from the end of the stack.
inline constexpr std::size_t JSON_MAX_DEPTH = 512;

// The compact form: no white space, keys in ascending byte order, minimal string escapes,
// non-ASCII as UTF-8; invalid UTF-8 in a string becomes U+FFFD instead of failing.
std::string write_compact(const Json& value);

// Reads one JSON text: the value, with only JSON white space (space, tab, line feed,
// carriage return) around it. Every outside JSON the program reads comes through here.
// Any failure of the reader is an error whose text ends with where reading stopped: a
// syntax error, a number beyond the range of a double ("1e400"), a byte-order mark (not
// white space), or nesting deeper than JSON_MAX_DEPTH.
Result<Json> parse_json(std::string_view text);

}  // namespace zc
