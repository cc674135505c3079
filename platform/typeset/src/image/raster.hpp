#pragma once
// The decoded form of a picture and the two readers behind it: PNG through libpng (any bit depth,
// palette, grey, alpha, interlaced) and JPEG through libjpeg (baseline or progressive, grey, RGB,
// CMYK), each with the file's density and the bounds every picture is held to.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ov_typeset/font.hpp"

namespace ov_typeset::img {

constexpr std::uint32_t kMaxSide = 16384;
constexpr std::uint64_t kMaxPixels = 64ull * 1000 * 1000;

struct Picture {
  enum class Format : std::uint8_t { png, jpeg } format = Format::png;
  std::uint32_t width = 0, height = 0;  // pixels
  double dpi_x = 72, dpi_y = 72;        // from the file's density, else 72
  int components = 3;                   // 1 grey, 3 RGB, 4 CMYK (JPEG only)
  bool inverted = false;                // JPEG: Adobe CMYK, stored inverted
  std::vector<std::uint8_t> pixels;     // PNG: 8-bit grey or RGB rows; JPEG CMYK: the pixels as RGB
  std::vector<std::uint8_t> alpha;      // PNG with transparency: 8-bit alpha; otherwise empty
  Bytes bytes;                          // the file as read
  std::array<std::uint64_t, 2> key{};   // hash of the bytes

  // The natural size in points.
  double natural_width() const { return double(width) * 72.0 / dpi_x; }
  double natural_height() const { return double(height) * 72.0 / dpi_y; }
};
// Each fills `out` from the file's bytes and answers "" or why it could not; the reason completes
// "could not read image /x.png: …".
std::string read_png(const std::vector<std::uint8_t>& bytes, Picture& out);
std::string read_jpeg(const std::vector<std::uint8_t>& bytes, Picture& out);

}  // namespace ov_typeset::img
