#include "json/json.h"

namespace zc {

namespace {

// Line and column (both from 1) of byte `at`, as the library counts them.
std::string position_text(std::string_view text, std::size_t at) {
  std::size_t line = 1, column = 1;
  for (std::size_t i = 0; i < at && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The offset of the first opening bracket that goes deeper than `max_depth`, or npos.
//
// A scan of brackets outside strings: within the part of a text that is valid JSON it
// counts exactly the nesting the parser would reach, and the parser stops at the first
// byte that is not valid, so a text that passes here cannot take the parser deeper. It
// costs a small fraction of the parse itself (see bench/json_depth.cpp).
std::size_t too_deep_at(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  const char* p = text.data();
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (in_string) {
      if (c == '\\') ++i;  // the escaped byte cannot end the string
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > max_depth) return i;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return std::string_view::npos;
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the
// library's bracketed prefix.
std::string reader_text(const Json::exception& e) {
  std::string what = e.what();
  if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
    what.erase(0, end + 2);
  return what;
}

}  // namespace

std::string write_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_json(std::string_view text) {
  // The library skips a UTF-8 byte-order mark; JSON allows only white space around the value.
  if (text.starts_with("\xEF\xBB\xBF"))
    return Error{"parse error at line 1, column 1: syntax error while parsing value - a byte-order mark is not JSON"};
  if (auto at = too_deep_at(text, JSON_MAX_DEPTH); at != std::string_view::npos)
    return Error{"parse error at " + position_text(text, at + 1) + ": nesting deeper than " +
                 std::to_string(JSON_MAX_DEPTH) + " levels"};
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Parse errors and the others alike: a number beyond the double range is out_of_range.
    return Error{reader_text(e)};
  }
}

}  // namespace zc
