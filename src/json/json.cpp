#include "json/json.h"

namespace zc {

std::string write_compact(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<Json> parse_json(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Any failure of the reader, a syntax error or a number beyond the range of a double
    // ("1e400", out_of_range.406) alike: "[json.exception.parse_error.101] parse error at
    // line 1, column 2: ..." without the library's bracketed prefix.
    std::string what = e.what();
    if (auto end = what.find("] "); what.starts_with("[json.exception") && end != std::string::npos)
      what.erase(0, end + 2);
    return Error{what};
  }
}

}  // namespace zc
