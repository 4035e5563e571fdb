/*
 * Reads and writes the saved session record. parse_session runs SessionReader, a strict one-pass
 * JSON reader. It accepts either an object with exactly the four fields token, user_id,
 * display_name and username, where unknown keys are syntax-checked and skipped, or an array of
 * those four values in that order. Each error it reports carries a line and column.
 * session_file_text writes the record back as an indented JSON object. save_session stores that
 * text with write_file_atomic, and load_session reads it with read_file, checks UTF-8 and parses
 * it, turning any failure into no session.
 */
#include "store/session.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

#include "store/data_folder.h"

namespace zc::store {

namespace {

// A small strict JSON reader for the one record, with the error texts of a typed reader:
// "invalid type: integer `5`, expected a string at line 1 column 12" and so on.
class SessionReader {
 public:
  explicit SessionReader(std::string_view s) : s_(s) {}

  // The top-level value must be an object or an array, and after it only whitespace may follow.
  // The cursor i_ only moves forward, and every helper leaves it just past what it read.
  Result<Session> read() {
    skip_ws();
    if (at_end()) return fail_at("EOF while parsing a value", i_);
    char c = s_[i_];
    Result<Session> r = Error{};
    if (c == '{') r = read_object();
    else if (c == '[') r = read_array();
    else {
      auto v = read_scalar();
      if (!v) return std::move(v).take_error();
      return fail_here("invalid type: " + v.value() + ", expected struct Session");
    }
    if (!r) return r;
    skip_ws();
    // Passing i_ + 1 makes the column count the offending byte itself; `{…} x` points at the x.
    if (!at_end()) return fail_at("trailing characters", i_ + 1);
    return r;
  }

 private:
  // TOKEN to USERNAME are 0 to 3 and index both NAMES and the seen flags; OTHER marks a key that
  // is not one of the four.
  enum Field { TOKEN, USER_ID, DISPLAY_NAME, USERNAME, OTHER };
  static constexpr const char* NAMES[] = {"token", "user_id", "display_name", "username"};

  std::string_view s_;
  std::size_t i_ = 0;

  bool at_end() const { return i_ >= s_.size(); }
  void skip_ws() {
    while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }

  // Line and column of the byte before `pos` (the last one read), 1-based lines.
  Error fail_at(const std::string& what, std::size_t pos) const {
    std::size_t line = 1, col = 0;
    for (std::size_t k = 0; k < pos && k < s_.size(); ++k) {
      if (s_[k] == '\n') { ++line; col = 0; }
      else ++col;
    }
    return Error{what + " at line " + std::to_string(line) + " column " + std::to_string(col)};
  }
  Error fail_here(const std::string& what) const { return fail_at(what, i_); }

  Result<Session> read_object() {
    ++i_;  // '{'
    Session s;
    // Indexed by Field. A flag is set only once that field's value has been read successfully.
    bool seen[4] = {false, false, false, false};
    skip_ws();
    if (!at_end() && s_[i_] == '}') {
      ++i_;
      // An empty object fails in missing with "missing field `token`", the first name in NAMES.
      return missing(seen, s);
    }
    for (;;) {
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (s_[i_] != '"') return fail_at("key must be a string", i_ + 1);
      auto key = read_string();
      if (!key) return std::move(key).take_error();
      Field f = OTHER;
      for (int k = 0; k < 4; ++k)
        if (key.value() == NAMES[k]) f = static_cast<Field>(k);
      // The duplicate check runs right after the key, before its value, so the position is just
      // past the key. Unknown keys may repeat freely.
      if (f != OTHER && seen[f]) return fail_here(std::string("duplicate field `") + NAMES[f] + "`");
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (s_[i_] != ':') return fail_at("expected `:`", i_ + 1);
      ++i_;
      skip_ws();
      if (auto st = read_field(f, s); !st) return std::move(st).take_error();
      if (f != OTHER) seen[f] = true;
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing an object");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        // `{"token":"a",}` is refused here rather than being read as a key.
        if (!at_end() && s_[i_] == '}') return fail_at("trailing comma", i_ + 1);
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        return missing(seen, s);
      }
      return fail_at("expected `,` or `}`", i_ + 1);
    }
  }

  // Fields are checked in NAMES order, so only the first absent one is named. The position is just
  // past the closing brace.
  Result<Session> missing(const bool seen[4], Session& s) const {
    for (int k = 0; k < 4; ++k)
      if (!seen[k]) return fail_here(std::string("missing field `") + NAMES[k] + "`");
    return std::move(s);
  }

  // Elements map to fields by position: token, user_id, display_name, username. `["t",1]` gives
  // "invalid length 2, expected struct Session with 4 elements".
  Result<Session> read_array() {
    ++i_;  // '['
    Session s;
    for (int k = 0; k < 4; ++k) {
      skip_ws();
      if (at_end()) return fail_here("EOF while parsing a list");
      if (s_[i_] == ']') {
        ++i_;
        return fail_here("invalid length " + std::to_string(k) + ", expected struct Session with 4 elements");
      }
      if (k > 0) {
        if (s_[i_] != ',') return fail_at("expected `,` or `]`", i_ + 1);
        ++i_;
        skip_ws();
        if (!at_end() && s_[i_] == ']') return fail_at("trailing comma", i_ + 1);
      }
      if (auto st = read_field(static_cast<Field>(k), s); !st) return std::move(st).take_error();
    }
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      return s;
    }
    // A fifth element fails with "trailing characters", while a comma followed directly by `]`
    // reports a trailing comma instead.
    if (s_[i_] == ',') {
      ++i_;
      skip_ws();
      if (!at_end() && s_[i_] == ']') return fail_at("trailing comma", i_ + 1);
    }
    return fail_at("trailing characters", i_ + 1);
  }

  // Unknown fields are skipped with a syntax check. user_id must be an integer that fits i64, and
  // the other three must be strings.
  Status read_field(Field f, Session& s) {
    if (at_end()) return fail_here("EOF while parsing a value");
    if (f == OTHER) return skip_value(0);
    if (f == USER_ID) {
      if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) {
        std::size_t start = i_;
        auto num = read_number();
        if (!num) return std::move(num).take_error();
        if (auto* v = std::get_if<std::int64_t>(&num.value())) {
          s.user_id = *v;
          return ok_status();
        }
        // Non-negative integers above the i64 maximum come back as uint64, so 9223372036854775808
        // gives "invalid value: integer `9223372036854775808`, expected i64".
        if (std::holds_alternative<std::uint64_t>(num.value()))
          return fail_here("invalid value: integer `" + std::string(s_.substr(start, i_ - start)) +
                           "`, expected i64");
        // Any number with a fraction or exponent lands here, so `1.0` gives "invalid type:
        // floating point `1.0`, expected i64".
        return fail_here("invalid type: floating point `" + float_text(std::get<double>(num.value())) +
                         "`, expected i64");
      }
      // A string, boolean, null or container gets the typed reader's wording, such as "invalid
      // type: string \"5\", expected i64".
      auto v = read_scalar_or_container();
      if (!v) return std::move(v).take_error();
      return fail_here("invalid type: " + v.value() + ", expected i64");
    }
    // f is TOKEN, DISPLAY_NAME or USERNAME here, because OTHER and USER_ID have already returned.
    std::string* target = f == TOKEN ? &s.token : f == DISPLAY_NAME ? &s.display_name : &s.username;
    if (s_[i_] == '"') {
      auto str = read_string();
      if (!str) return std::move(str).take_error();
      *target = std::move(str.value());
      return ok_status();
    }
    auto v = read_scalar_or_container();
    if (!v) return std::move(v).take_error();
    return fail_here("invalid type: " + v.value() + ", expected a string");
  }

  // Describes the value at the cursor ("integer `5`", "map") after reading past it.
  Result<std::string> read_scalar_or_container() {
    // Only called with a byte at the cursor, which read_field checks. A container is not read
    // through, so the error position falls just after its bracket.
    char c = s_[i_];
    if (c == '{' || c == '[') {
      std::string what = c == '{' ? "map" : "sequence";
      // The typed reader stops at the opening bracket.
      ++i_;
      return what;
    }
    return read_scalar();
  }

  Result<std::string> read_scalar() {
    char c = s_[i_];
    if (c == '"') {
      auto str = read_string();
      if (!str) return std::move(str).take_error();
      // The decoded string is quoted again with only `"` and `\` escaped.
      return "string " + Json_quote(str.value());
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      std::size_t start = i_;
      auto num = read_number();
      if (!num) return std::move(num).take_error();
      if (std::holds_alternative<double>(num.value()))
        return "floating point `" + float_text(std::get<double>(num.value())) + "`";
      return "integer `" + std::string(s_.substr(start, i_ - start)) + "`";
    }
    // These match as prefixes, so `nulls` reads `null` and leaves the `s` for the caller to
    // reject.
    for (const char* lit : {"true", "false", "null"}) {
      std::string_view l(lit);
      if (s_.substr(i_, l.size()) == l) {
        i_ += l.size();
        return l == "null" ? std::string("null") : "boolean `" + std::string(l) + "`";
      }
    }
    // A word that starts like a literal but differs, such as `tru`, gives "expected ident". Any
    // other byte gives "expected value".
    if (c == 't' || c == 'f' || c == 'n') return fail_at("expected ident", i_ + 1);
    return fail_at("expected value", i_ + 1);
  }

  static std::string Json_quote(const std::string& s) {
    std::string out = "\"";
    for (char ch : s) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    return out + "\"";
  }

  // Whole numbers below 1e16 print with one decimal, so 3e0 becomes "3.0". Others use the shortest
  // round-trip form from to_chars, so 0.5 becomes "0.5".
  static std::string float_text(double d) {
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e16) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.1f", d);
      return buf;
    }
    char buf[64];
    auto [p, ec] = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, p);
  }

  // Follows the JSON number grammar. Negative integers parse as int64, and non-negative ones as
  // uint64, narrowed to int64 when they fit. An integer that fits neither falls through to strtod
  // and comes back as a double.
  Result<std::variant<std::int64_t, std::uint64_t, double>> read_number() {
    std::size_t start = i_;
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    if (at_end() || s_[i_] < '0' || s_[i_] > '9') return fail_at("invalid number", i_ + 1);
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero followed by a digit, as in `01`, is refused.
      if (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') return fail_at("invalid number", i_ + 1);
    } else {
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    bool is_float = false;
    if (!at_end() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (at_end() || s_[i_] < '0' || s_[i_] > '9') return fail_at("invalid number", i_ + 1);
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (!at_end() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (at_end() || s_[i_] < '0' || s_[i_] > '9') return fail_at("invalid number", i_ + 1);
      while (!at_end() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    std::string text(s_.substr(start, i_ - start));
    if (!is_float) {
      if (neg) {
        std::int64_t v;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc()) return {v};
      } else {
        std::uint64_t v;
        auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        if (ec == std::errc()) {
          if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return {static_cast<std::int64_t>(v)};
          return {v};
        }
      }
    }
    double d = std::strtod(text.c_str(), nullptr);
    // `1e400` overflows to infinity and is refused, while a value too small to represent is kept.
    if (!std::isfinite(d)) return fail_here("number out of range");
    return {d};
  }

  // Called with the cursor on the opening quote. Raw bytes, including non-ASCII ones, are copied
  // unchanged, and the whole text is checked as UTF-8 before parsing.
  Result<std::string> read_string() {
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      if (at_end()) return fail_here("EOF while parsing a string");
      auto c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) return fail_at("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      if (c != '\\') {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      ++i_;
      if (at_end()) return fail_here("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          auto cp = read_hex4();
          if (!cp) return std::move(cp).take_error();
          std::uint32_t code = cp.value();
          // A code from the low half of a pair, met first, is refused with this text.
          if (code >= 0xDC00 && code <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (s_.substr(i_, 2) != "\\u") return fail_here("unexpected end of hex escape");
            i_ += 2;
            auto lo = read_hex4();
            if (!lo) return std::move(lo).take_error();
            if (lo.value() < 0xDC00 || lo.value() > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (lo.value() - 0xDC00);
          }
          append_utf8(out, code);
          break;
        }
        default:
          return fail_here("invalid escape");
      }
    }
  }

  Result<std::uint32_t> read_hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return fail_here("EOF while parsing a string");
      char h = s_[i_++];
      // Hex digits are accepted in either case, and anything else is "invalid escape".
      int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10 : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
      if (d < 0) return fail_here("invalid escape");
      v = v * 16 + static_cast<std::uint32_t>(d);
    }
    return v;
  }

  // Picks one to four bytes by range, and cp is at most 0x10FFFF. For 0xE9: 0xC0 | 3 = 0xC3, then
  // 0x80 | 0x29 = 0xA9.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Reads past any JSON value, checking its syntax; nesting is bounded.
  Status skip_value(int depth) {
    // Each nested container adds one to depth, so the recursion into skip_value stays bounded
    // however deeply an unknown field nests.
    if (depth > 128) return fail_here("recursion limit exceeded");
    skip_ws();
    if (at_end()) return fail_here("EOF while parsing a value");
    char c = s_[i_];
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++i_;
      skip_ws();
      if (!at_end() && s_[i_] == close) {
        ++i_;
        return ok_status();
      }
      for (;;) {
        skip_ws();
        if (c == '{') {
          if (at_end()) return fail_here("EOF while parsing an object");
          if (s_[i_] != '"') return fail_at("key must be a string", i_ + 1);
          if (auto k = read_string(); !k) return std::move(k).take_error();
          skip_ws();
          if (at_end()) return fail_here("EOF while parsing an object");
          if (s_[i_] != ':') return fail_at("expected `:`", i_ + 1);
          ++i_;
        }
        if (auto st = skip_value(depth + 1); !st) return st;
        skip_ws();
        if (at_end()) return fail_here(c == '{' ? "EOF while parsing an object" : "EOF while parsing a list");
        if (s_[i_] == ',') {
          ++i_;
          skip_ws();
          if (!at_end() && s_[i_] == close) return fail_at("trailing comma", i_ + 1);
          continue;
        }
        if (s_[i_] == close) {
          ++i_;
          return ok_status();
        }
        return fail_at(c == '{' ? "expected `,` or `}`" : "expected `,` or `]`", i_ + 1);
      }
    }
    auto v = read_scalar();
    if (!v) return std::move(v).take_error();
    return ok_status();
  }
};

void append_json_string(std::string& out, const std::string& s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

}  // namespace

Result<Session> parse_session(std::string_view text) { return SessionReader(text).read(); }

// Fixed field order with two-space indents and no final newline; the result is the object form
// that read_object accepts.
std::string session_file_text(const Session& s) {
  std::string out = "{\n  \"token\": ";
  append_json_string(out, s.token);
  out += ",\n  \"user_id\": " + std::to_string(s.user_id) + ",\n  \"display_name\": ";
  append_json_string(out, s.display_name);
  out += ",\n  \"username\": ";
  append_json_string(out, s.username);
  out += "\n}";
  return out;
}

// A missing or oversized file, text that is not UTF-8, and a parse error all give no session, and
// the error text is dropped.
std::optional<Session> load_session() {
  auto text = read_file(session_json_path());
  if (!text || !is_valid_utf8(text.value())) return std::nullopt;
  auto s = parse_session(text.value());
  if (!s) return std::nullopt;
  return std::move(s.value());
}

Status save_session(const Session& s) {
  // Mode 0600 keeps the file, which holds the token, readable and writable by its owner only.
  return write_file_atomic(session_json_path(), session_file_text(s), 0600);
}

}  // namespace zc::store
