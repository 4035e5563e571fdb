#pragma once
// UTF-8: the one rule by which the program turns outside bytes into text (process names and
// command lines, the sign-in request, the client's gameflow text, refusing replies).
//
// The rule: every well-formed sequence is kept as it is (no overlong forms, no surrogates,
// nothing above U+10FFFF); every maximal subpart of an ill-formed sequence (the longest
// start of a valid sequence, or else a single byte) becomes one U+FFFD. It is the
// Unicode Standard's recommended practice (ch. 3, "U+FFFD Substitution of Maximal
// Subparts"), the one the WHATWG Encoding Standard and most libraries follow.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zc::text {

// The length of the well-formed sequence at `s[i]` (1 to 4), its code point in `*cp`; 0 when
// none starts there.
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t* cp = nullptr);

// Whether `s` is well-formed UTF-8 throughout.
bool is_valid_utf8(std::string_view s);

// `bytes` as UTF-8 text by the rule above.
std::string utf8_lossy(std::string_view bytes);

}  // namespace zc::text
