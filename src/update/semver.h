#pragma once
// Semantic versions (semver.org 2.0.0) as update manifests and the program carry them.
#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zc::update {

struct SemVer {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  // Build metadata is read and dropped: it takes no part in the order.
};

// Reads "1.2.3", "v1.2.3-rc.1+build.5" (an optional leading "v"); none when the text is not a
// semantic version (missing parts, leading zeros, empty identifiers, stray characters).
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence order: numbers first, then a pre-release below its release, pre-release
// identifiers compared one by one (numeric ones as numbers and below alphanumeric ones).
std::strong_ordering compare(const SemVer& a, const SemVer& b);
inline bool operator<(const SemVer& a, const SemVer& b) { return compare(a, b) < 0; }

}  // namespace zc::update
