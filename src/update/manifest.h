#pragma once
// The update manifest: what the service says about the newest release.
//   {"version": "0.2.54", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64>"}}}
#include <optional>
#include <string>
#include <string_view>

#include "runtime/result.h"
#include "update/semver.h"

namespace zc::update {

// The manifest's key of this build's package.
inline constexpr std::string_view PLATFORM_KEY = "linux-x86_64";

struct Manifest {
  std::string version;                 // as written without a leading "v": "0.2.54" for "v0.2.54"
  SemVer semver;                       // the version read
  std::optional<std::string> notes;    // "notes", when given
  std::optional<std::string> pub_date; // "pub_date", when given
  std::string url;                     // the package of `platform`
  std::string signature;               // Base64 of the package's minisign signature file
};

// Reads a manifest body for `platform`. Fails with a text that names what is wrong: not
// JSON, not an object, a member missing or of the wrong type, a version that is not a
// semantic version, no package for the platform.
Result<Manifest> read_manifest(std::string_view body, std::string_view platform = PLATFORM_KEY);

}  // namespace zc::update
