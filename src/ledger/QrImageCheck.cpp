#include "ledger/QrImageCheck.h"

#include <png.h>
#include <zbar.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace qrv::ledger {

namespace {

// The tool writes labels of a few hundred pixels a side; a larger image is
// not one of ours and is not read.
constexpr png_uint_32 kMaxSide = 8192;

struct Gray {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<unsigned char> pixels;
};

std::optional<Gray> readGrayPng(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return std::nullopt;
  // A file that is not a PNG is an answer (no), not a message on the console.
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp p, png_const_charp) { png_longjmp(p, 1); },
      [](png_structp, png_const_charp) {});
  if (!png) return std::nullopt;
  png_infop info = png_create_info_struct(png);
  Gray image;
  std::vector<png_bytep> rows;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  png_init_io(png, file.get());
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  // Whatever the file's colour form, read it as 8-bit gray.
  png_set_strip_16(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_strip_alpha(png);
  if (png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR)
    png_set_rgb_to_gray_fixed(png, 1, -1, -1);
  png_read_update_info(png, info);
  image.width = width;
  image.height = height;
  image.pixels.resize(static_cast<std::size_t>(width) * height);
  rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y)
    rows[y] = &image.pixels[static_cast<std::size_t>(y) * width];
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

// Every `factor`-th pixel in both directions.
Gray subsampled(const Gray& g, unsigned factor) {
  Gray s;
  s.width = g.width / factor;
  s.height = g.height / factor;
  s.pixels.resize(static_cast<std::size_t>(s.width) * s.height);
  for (unsigned y = 0; y < s.height; ++y)
    for (unsigned x = 0; x < s.width; ++x)
      s.pixels[static_cast<std::size_t>(y) * s.width + x] =
          g.pixels[static_cast<std::size_t>(y) * factor * g.width + x * factor];
  return s;
}

std::optional<std::string> scan(Gray& gray);

}  // namespace

std::optional<std::string> decodeQrImage(const std::string& path) {
  std::optional<Gray> gray = readGrayPng(path);
  if (!gray) return std::nullopt;
  // Labels are drawn with several pixels a module; the scanner reads them
  // as well, and several times faster, from a copy of about this many pixels
  // a side. The full image is the fall-back.
  constexpr unsigned kQuickSide = 200;
  if (const unsigned factor = std::min(gray->width, gray->height) / kQuickSide; factor > 1) {
    Gray quick = subsampled(*gray, factor);
    if (std::optional<std::string> text = scan(quick)) return text;
  }
  return scan(*gray);
}

namespace {

std::optional<std::string> scan(Gray& gray) {
  std::unique_ptr<zbar::zbar_image_scanner_t, void (*)(zbar::zbar_image_scanner_t*)> scanner(
      zbar::zbar_image_scanner_create(), zbar::zbar_image_scanner_destroy);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_NONE, zbar::ZBAR_CFG_ENABLE, 0);
  zbar::zbar_image_scanner_set_config(scanner.get(), zbar::ZBAR_QRCODE, zbar::ZBAR_CFG_ENABLE, 1);
  std::unique_ptr<zbar::zbar_image_t, void (*)(zbar::zbar_image_t*)> image(
      zbar::zbar_image_create(), zbar::zbar_image_destroy);
  zbar::zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar::zbar_image_set_size(image.get(), gray.width, gray.height);
  // The scanner only reads the pixels; they stay owned by `gray`.
  zbar::zbar_image_set_data(image.get(), gray.pixels.data(), gray.pixels.size(), nullptr);
  if (zbar::zbar_scan_image(scanner.get(), image.get()) <= 0) return std::nullopt;
  const zbar::zbar_symbol_t* symbol = zbar::zbar_image_first_symbol(image.get());
  if (!symbol) return std::nullopt;
  return std::string(zbar::zbar_symbol_get_data(symbol), zbar::zbar_symbol_get_data_length(symbol));
}

}  // namespace
}  // namespace qrv::ledger
