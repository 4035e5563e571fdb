// The program's icon as compiled in: the 16x16 RGBA window icon, and the PNG of each size,
// decoded by gdk-pixbuf; the 16 px PNG and the raw pixels are one picture.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "shell/icon.h"

namespace zc::shell {
namespace {

GdkPixbuf* decode(std::span<const std::uint8_t> png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  return pixbuf;
}

TEST(ProgramIcon, WindowIconIs16By16RgbaOf1024Bytes) {
  const Icon& icon = default_window_icon();
  EXPECT_EQ(icon.width, 16);
  EXPECT_EQ(icon.height, 16);
  ASSERT_EQ(icon.rgba.size(), 1024u);
  // Opaque in the middle (the mark), see-through in the rounded corners.
  EXPECT_EQ(icon.rgba[(8 * 16 + 8) * 4 + 3], 255);
  EXPECT_LT(icon.rgba[3], 255);
}

TEST(ProgramIcon, EveryPngDecodesAtItsSize) {
  std::vector<int> sizes(icon_png_sizes().begin(), icon_png_sizes().end());
  EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
  for (int size : sizes) {
    GdkPixbuf* pixbuf = decode(icon_png(size));
    ASSERT_NE(pixbuf, nullptr) << size;
    EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), size);
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf), size);
    EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf)) << size;
    g_object_unref(pixbuf);
  }
  EXPECT_TRUE(icon_png(24).empty());
}

TEST(ProgramIcon, The16PixelPngIsTheWindowIcon) {
  GdkPixbuf* pixbuf = decode(icon_png(16));
  ASSERT_NE(pixbuf, nullptr);
  const auto rgba = default_window_icon().rgba;
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(pixels[y * stride + x * 4 + c], rgba[(y * 16 + x) * 4 + c]) << x << "," << y << " channel " << c;
  g_object_unref(pixbuf);
}

}  // namespace
}  // namespace zc::shell
