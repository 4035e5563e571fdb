#pragma once
// The stored sign-in, "session.json": pretty JSON in the field order of `Session`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"

namespace zc::store {

struct Session {
  std::string token;
  std::int64_t user_id = 0;
  std::string display_name;
  std::string username;
  bool operator==(const Session&) const = default;
};

// Reads a `Session` from JSON text: an object (members in any order, other keys allowed,
// no key twice) or an array of the four members in order. Error texts are the reader's,
// ending with " at line L column C".
Result<Session> parse_session(std::string_view text);

// The file form: "{\n  \"token\": ...,\n ... \n}" without a final line break.
std::string session_file_text(const Session& s);

// A missing, unreadable, non-UTF-8 or malformed file reads as no session.
std::optional<Session> load_session();

// Writes "session.json" (mode 0600), replacing any old file atomically.
Status save_session(const Session& s);

}  // namespace zc::store
