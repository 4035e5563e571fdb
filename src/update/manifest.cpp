/*
 * Parses the service's update manifest for one platform into a Manifest, failing on the first
 * problem with a text that names the member and the type it had. The top-level version, notes and
 * pub_date are read first. Then url and signature, both required, are read from that platform's
 * entry under platforms.
 */
#include "update/manifest.h"

#include "json/json.h"

namespace zc::update {
namespace {

const char* type_name(const Json& j) { return j.type_name(); }

// A text member: none when absent or null (only where the member is optional).
Result<std::optional<std::string>> text_member(const Json& obj, const std::string& where, const std::string& key,
                                               bool required) {
  // An absent member fails only when required. A null counts as absent only for optional members,
  // so a required null falls through to the not-a-text error below.
  auto it = obj.find(key);
  if (it == obj.end() || (!required && it->is_null())) {
    // `where` is either empty or "platform KEY " with a trailing space, so the text reads like:
    // update manifest: platform linux-x86_64 has no "url".
    if (required) return Error{"update manifest: " + where + "has no \"" + key + "\""};
    return std::optional<std::string>{};
  }
  if (!it->is_string())
    return Error{"update manifest: " + where + "\"" + key + "\" is " + type_name(*it) + ", not a text"};
  return std::optional<std::string>{it->get<std::string>()};
}

}  // namespace

Result<Manifest> read_manifest(std::string_view body, std::string_view platform) {
  auto parsed = parse_json(body);
  if (!parsed) return Error{"update manifest is not JSON: " + parsed.error()};
  const Json& root = *parsed;
  if (!root.is_object()) return Error{std::string("update manifest is ") + type_name(root) + ", not an object"};

  Manifest m;
  auto version = text_member(root, "", "version", true);
  if (!version) return std::move(version).take_error();
  auto semver = parse_semver(**version);
  // parse_semver itself accepts a leading v, so "v0.2.54" passes here and semver holds 0.2.54.
  if (!semver) return Error{"update manifest: version \"" + **version + "\" is not a semantic version"};
  m.semver = *semver;
  // The page writes "v" before the version itself.
  m.version = **version;
  if (m.version.starts_with('v')) m.version.erase(0, 1);
  auto notes = text_member(root, "", "notes", false);
  if (!notes) return std::move(notes).take_error();
  // notes and pub_date stay empty optionals when the member is absent or null.
  m.notes = *notes;
  auto date = text_member(root, "", "pub_date", false);
  if (!date) return std::move(date).take_error();
  m.pub_date = *date;

  auto platforms = root.find("platforms");
  if (platforms == root.end()) return Error{"update manifest has no \"platforms\""};
  if (!platforms->is_object())
    return Error{std::string("update manifest: \"platforms\" is ") + type_name(*platforms) + ", not an object"};
  std::string key(platform);
  auto entry = platforms->find(key);
  // Only the requested platform's entry is checked; other entries under platforms may hold
  // anything.
  if (entry == platforms->end()) return Error{"update manifest has no package for " + key};
  if (!entry->is_object())
    return Error{"update manifest: platform " + key + " is " + type_name(*entry) + ", not an object"};
  std::string where = "platform " + key + " ";
  auto url = text_member(*entry, where, "url", true);
  if (!url) return std::move(url).take_error();
  m.url = **url;
  auto signature = text_member(*entry, where, "signature", true);
  if (!signature) return std::move(signature).take_error();
  m.signature = **signature;
  return m;
}

}  // namespace zc::update
