/*
 * Serves the page's compressed files: `serve_asset` strips the private origin from an address,
 * cuts off any query or fragment, finds the entry whose path matches exactly, decompresses it with
 * `decode_asset` and labels it by `content_type_for`. Each request decodes again; nothing is
 * cached.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "shell/built_in_config.h"

namespace zc::shell {

std::string content_type_for(std::string_view path) {
  struct Kind {
    std::string_view extension, type;
  };
  static constexpr Kind KINDS[] = {
      {".html", "text/html; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".png", "image/png"},
  };
  for (const auto& k : KINDS) {
    // First match wins, and the match is case-sensitive, so ".HTML" falls through to octet-stream.
    if (path.ends_with(k.extension)) return std::string(k.type);
  }
  return "application/octet-stream";
}

std::optional<std::string> decode_asset(const PackedAsset& asset) {
  // The buffer is sized to the recorded size, so a stream needing more room fails rather than
  // grows, and a shorter one fails the size check.
  std::string out(asset.size, '\0');
  std::size_t decoded = out.size();
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &decoded,
                                    reinterpret_cast<std::uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

std::optional<ServedAsset> serve_asset(std::span<const PackedAsset> table, std::string_view uri) {
  std::string origin = std::string(LOCAL_ORIGIN);
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.starts_with('/')) return std::nullopt;
  // "/index.html?v=2#top" gives "/index.html"; with neither mark, npos keeps the whole rest.
  std::string_view path = rest.substr(0, rest.find_first_of("?#"));
  for (const auto& asset : table) {
    if (asset.path != path) continue;
    auto bytes = decode_asset(asset);
    // A damaged entry answers none at once; later entries are not tried.
    if (!bytes) return std::nullopt;
    return ServedAsset{std::move(*bytes), content_type_for(path)};
  }
  return std::nullopt;
}

}  // namespace zc::shell
