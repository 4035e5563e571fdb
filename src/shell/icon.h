#pragma once
// The program's icon, compiled in: the 16x16 window icon as raw pixels and the PNG
// images of the sizes a desktop asks for.
#include <cstddef>
#include <cstdint>
#include <span>

namespace zc::shell {

// Pixels of 8-bit RGBA, row by row from the top left, not premultiplied.
struct Icon {
  int width = 0;
  int height = 0;
  std::span<const std::uint8_t> rgba;  // width * height * 4 bytes
};

// The default window icon: 16 by 16 pixels, 1024 bytes. Also the tray's icon.
const Icon& default_window_icon();

// The PNG file of the icon at `size` pixels square (16, 32, 48, 64, 128 or 256); empty
// for any other size.
std::span<const std::uint8_t> icon_png(int size);

// The sizes `icon_png` knows, smallest first.
std::span<const int> icon_png_sizes();

}  // namespace zc::shell
