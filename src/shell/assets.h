#pragma once
// The page's files compiled into the program, Brotli-compressed, served by the private
// scheme: the exact path of a table entry answers its bytes, every other request not found.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zc::shell {

struct PackedAsset {
  std::string_view path;                // "/index.html"
  std::span<const unsigned char> brotli;
  std::size_t size = 0;                 // decoded size
};

// The table of the build (generated from the assembled page folder).
std::span<const PackedAsset> packed_assets();

struct ServedAsset {
  std::string bytes;
  std::string content_type;
};

// The content type of a path by its extension ("text/html; charset=utf-8" for ".html").
std::string content_type_for(std::string_view path);

// Decodes one entry; none when the stream is damaged or its size is not the recorded one.
std::optional<std::string> decode_asset(const PackedAsset& asset);

// The answer to a request of the private origin: `uri` is the whole address, e.g.
// "app://localhost/index.html". Only an exact table path (a query or fragment after it is
// ignored) answers; anything else, encoded characters and ".." segments included, is none.
std::optional<ServedAsset> serve_asset(std::span<const PackedAsset> table, std::string_view uri);

}  // namespace zc::shell
