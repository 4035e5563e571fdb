#include "json/json.h"

#include <charconv>

#include "text/utf8.h"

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

// The library's own compact form of `value`, the reference for everything below.
std::string library_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The escape the library writes for a byte that cannot stand in a JSON string as it is.
void append_escape(std::string& out, unsigned char c) {
  static constexpr char HEX[] = "0123456789abcdef";
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: {
      const char u[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xF]};
      out.append(u, sizeof u);
    }
  }
}

// Appends `s` as a JSON string, byte for byte as the library writes it: well-formed UTF-8
// as it is, only quotes, backslashes and control characters escaped. A string with
// ill-formed UTF-8 is left to the library, whose U+FFFD substitution stays the rule.
void append_string(std::string& out, const std::string& s) {
  const std::size_t start = out.size();
  out += '"';
  std::size_t copied = 0;  // bytes of `s` before this are in `out`
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = text::utf8_sequence(s, i);
      if (n == 0) {
        out.resize(start);
        out += library_compact(Json(s));
        return;
      }
      i += n;
    } else if (c < 0x20 || c == '"' || c == '\\') {
      out.append(s, copied, i - copied);
      append_escape(out, c);
      copied = ++i;
    } else {
      ++i;
    }
  }
  out.append(s, copied, std::string::npos);
  out += '"';
}

template <class Int>
void append_integer(std::string& out, Int n) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, end);
}

// The library's writer goes through an output adapter a character at a time and costs as
// much as a large message's TLS and socket work together; this walk appends whole runs of
// bytes and leaves only the rare cases (floating-point numbers, binary values, ill-formed
// UTF-8) to the library, so that its output is the library's exactly.
void append_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_value(out, member);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_ref<const Json::array_t&>()) {
        if (!first) out += ',';
        first = false;
        append_value(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::string: append_string(out, value.get_ref<const std::string&>()); return;
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return;
    case Json::value_t::null: out += "null"; return;
    case Json::value_t::number_integer: append_integer(out, value.get<Json::number_integer_t>()); return;
    case Json::value_t::number_unsigned: append_integer(out, value.get<Json::number_unsigned_t>()); return;
    default: out += library_compact(value); return;  // floating point, binary, discarded
  }
}

}  // namespace

std::string write_compact(const Json& value) {
  std::string out;
  append_value(out, value);
  return out;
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
