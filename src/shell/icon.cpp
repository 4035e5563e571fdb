/*
 * Serves the compiled-in icon pixels and PNG bytes as spans into static storage, without copying
 * them.
 */
#include "shell/icon.h"

#include "shell/icon_data.h"

namespace zc::shell {

const Icon& default_window_icon() {
  static const Icon icon{16, 16, std::span<const std::uint8_t>(icon_data::rgba16, sizeof icon_data::rgba16)};
  return icon;
}

std::span<const std::uint8_t> icon_png(int size) {
  for (const auto& png : icon_data::pngs)
    if (png.size == size) return {png.bytes, png.length};
  // A size missing from the table, such as 24, gives an empty span.
  return {};
}

std::span<const int> icon_png_sizes() {
  static const int sizes[] = {16, 32, 48, 64, 128, 256};
  return sizes;
}

}  // namespace zc::shell
