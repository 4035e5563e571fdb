#pragma once
#include <string_view>

namespace zc::store {

// Appends "[<unix seconds>] <message>\n" to "connector.log" with one write in append mode,
// so that lines of concurrent callers never interleave. When the file does not end with a
// line feed (an earlier line was cut short), the line is written after one, on a line of
// its own. Every failure is ignored.
void log_line(std::string_view message);

}  // namespace zc::store
