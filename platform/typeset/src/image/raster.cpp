// PNG and JPEG reading. Both libraries report errors by a long jump back into the function that
// set it up; nothing with a destructor is created between the jump's target and the library calls.
#include "image/raster.hpp"

#include <png.h>
// jpeglib.h needs the standard types declared first
#include <cstddef>
#include <cstdio>
#include <csetjmp>
#include <cstring>
#include <jpeglib.h>

namespace ov_typeset::img {

namespace {

// Reads PNG and JPEG data into a Picture, returning an empty string on success and a message
// otherwise. Each reader takes the size from the header and checks it before allocating pixel
// storage, then decodes and fills in the dimensions last. Library errors and the readers' own
// checks leave by the same jump, whose target frees the decoder and picks the message from fail.
// PNG samples are stored with alpha split off; of JPEG pictures, only CMYK ones get stored pixels,
// converted to RGB.
bool too_large(std::uint64_t w, std::uint64_t h) { return w > kMaxSide || h > kMaxSide || w * h > kMaxPixels; }

// ---------------------------------------------------------------------------------------- PNG

struct PngReader {
  const std::uint8_t* data;
  std::size_t size, pos;
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  // pos never passes size, so the subtraction cannot wrap, as adding n to pos might. png_error
  // does not return.
  if (n > r->size - r->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, r->data + r->pos, n);
  r->pos += n;
}
void png_quiet(png_structp, png_const_charp) {}
// libpng requires that an error handler does not return; the library's message is dropped for the
// reader's own.
void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// Set before a jump, so that its target can tell the reasons apart.
enum class Fail { none, damaged, too_large, depth };

}  // namespace

std::string read_png(const std::vector<std::uint8_t>& bytes, Picture& out) {
  Picture* pic = &out;
  pic->format = Picture::Format::png;
  PngReader reader{bytes.data(), bytes.size(), 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
  if (!png) return std::string("there is not enough memory to read it");
  png_infop info = png_create_info_struct(png);
  // No jump target is set yet, so this failure is cleaned up by hand.
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return std::string("there is not enough memory to read it");
  }
  std::vector<png_bytep> rows;
  std::vector<std::uint8_t> raw;
  // Volatile because a plain local changed after setjmp has an indeterminate value after the jump.
  // Starting as damaged covers errors raised inside libpng.
  volatile Fail fail = Fail::damaged;
  volatile int channels = 0;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (fail == Fail::too_large) return std::string("the picture is too large");
    return std::string("its PNG data is damaged");
  }
  png_set_read_fn(png, &reader, png_read_bytes);
  // Lifts libpng's own limits on the sides, leaving the decision and its message to too_large.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_set_chunk_malloc_max(png, 64u << 20);
  // By default a bad checksum is an error in a critical chunk, while an ancillary chunk is dropped
  // with a warning, silenced here.
  png_set_crc_action(png, PNG_CRC_DEFAULT, PNG_CRC_DEFAULT);
  png_read_info(png, info);
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  if (too_large(w, h)) {
    fail = Fail::too_large;
    png_longjmp(png, 1);
  }
  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  // Pixels per metre become pixels per inch: 2835 gives about 72. Without a unit the values give
  // only an aspect ratio, so the resolution is left alone.
  if (png_get_pHYs(png, info, &rx, &ry, &unit) && unit == PNG_RESOLUTION_METER && rx > 0 && ry > 0) {
    pic->dpi_x = double(rx) * 0.0254;
    pic->dpi_y = double(ry) * 0.0254;
  }
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  png_set_strip_16(png);
  png_set_interlace_handling(png);
  // Must follow the transformations above, so that the channels and row size read next describe
  // the converted output.
  png_read_update_info(png, info);
  channels = png_get_channels(png, info);
  std::size_t stride = png_get_rowbytes(png, info);
  // The split below relies on this layout: one byte per sample, one to four channels, no padding
  // in a row.
  if (png_get_bit_depth(png, info) != 8 || channels < 1 || channels > 4 || stride != std::size_t(w) * channels)
    png_longjmp(png, 1);
  raw.resize(stride * h);
  rows.resize(h);
  // The rows point into raw, which must not be resized until reading ends.
  for (png_uint_32 y = 0; y < h; ++y) rows[y] = raw.data() + std::size_t(y) * stride;
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);

  pic->width = w;
  pic->height = h;
  const int ch = channels;
  // Two channels are grey with alpha, four are RGB with alpha.
  const bool has_alpha = ch == 2 || ch == 4;
  const int colour = has_alpha ? ch - 1 : ch;
  pic->components = colour;
  const std::size_t n = std::size_t(w) * h;
  if (!has_alpha) {
    pic->pixels = std::move(raw);
  } else {
    pic->pixels.resize(n * std::size_t(colour));
    pic->alpha.resize(n);
    bool opaque = true;
    // An RGBA pixel 10 20 30 128 puts 10 20 30 in pixels and 128 in alpha.
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* px = raw.data() + i * std::size_t(ch);
      for (int c = 0; c < colour; ++c) pic->pixels[i * std::size_t(colour) + std::size_t(c)] = px[c];
      pic->alpha[i] = px[colour];
      opaque = opaque && px[colour] == 255;
    }
    // Alpha left empty stands for a fully opaque picture.
    if (opaque) pic->alpha.clear();
  }
  return {};
}

// --------------------------------------------------------------------------------------- JPEG

namespace {

// mgr must stay the first member: jpeg_fail casts the library's pointer to it back to the whole
// struct.
struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};
void jpeg_fail(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_no_output(j_common_ptr) {}

}  // namespace

std::string read_jpeg(const std::vector<std::uint8_t>& bytes, Picture& out) {
  Picture* pic = &out;
  pic->format = Picture::Format::jpeg;
  jpeg_decompress_struct cinfo;
  JpegError err;
  // Fills in all the default handlers, so the replacements must come after it.
  cinfo.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = jpeg_fail;
  err.mgr.emit_message = jpeg_quiet;
  err.mgr.output_message = jpeg_no_output;
  std::vector<std::uint8_t> row;
  volatile Fail fail = Fail::damaged;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    if (fail == Fail::too_large) return std::string("the picture is too large");
    if (fail == Fail::depth) return std::string("its JPEG colour space is not grey, RGB or CMYK");
    return std::string("its JPEG data is damaged");
  }
  jpeg_create_decompress(&cinfo);
  // The memory manager exists only once the decompressor is created.
  cinfo.mem->max_memory_to_use = 512l << 20;
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  if (too_large(cinfo.image_width, cinfo.image_height)) {
    fail = Fail::too_large;
    std::longjmp(err.jump, 1);
  }
  // Chosen between reading the header and starting decompression, so that the library converts to
  // it. Other counts, such as two components, are refused.
  switch (cinfo.num_components) {
    case 1: cinfo.out_color_space = JCS_GRAYSCALE; break;
    case 3: cinfo.out_color_space = JCS_RGB; break;
    case 4: cinfo.out_color_space = JCS_CMYK; break;
    default: fail = Fail::depth; std::longjmp(err.jump, 1);
  }
  if (cinfo.saw_JFIF_marker && cinfo.X_density > 0 && cinfo.Y_density > 0 &&
      (cinfo.density_unit == 1 || cinfo.density_unit == 2)) {
    // Unit 2 is dots per centimetre: 118 becomes about 300 per inch.
    double k = cinfo.density_unit == 2 ? 2.54 : 1.0;
    pic->dpi_x = cinfo.X_density * k;
    pic->dpi_y = cinfo.Y_density * k;
  }
  const bool cmyk = cinfo.num_components == 4;
  pic->inverted = cmyk && cinfo.saw_Adobe_marker;
  jpeg_start_decompress(&cinfo);
  const std::uint32_t w = cinfo.output_width, h = cinfo.output_height;
  const int comps = cinfo.output_components;
  row.resize(std::size_t(w) * std::size_t(comps));
  // a CMYK picture keeps its pixels as RGB for the writers that cannot pass CMYK through
  if (cmyk) pic->pixels.resize(std::size_t(w) * h * 3);
  std::uint32_t y = 0;
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW r = row.data();
    // Grey and RGB rows are decoded and then overwritten; a fatal error in the data still surfaces
    // here.
    if (jpeg_read_scanlines(&cinfo, &r, 1) != 1) std::longjmp(err.jump, 1);
    if (cmyk) {
      std::uint8_t* out = pic->pixels.data() + std::size_t(y) * w * 3;
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint8_t* p = row.data() + std::size_t(x) * 4;
        // ink amounts 0..255; inverted Adobe data stores 255 - ink
        unsigned c = pic->inverted ? 255u - p[0] : p[0], m = pic->inverted ? 255u - p[1] : p[1];
        unsigned yy = pic->inverted ? 255u - p[2] : p[2], k = pic->inverted ? 255u - p[3] : p[3];
        // Each channel is the light left by its ink and by black; adding 127 rounds to nearest.
        // Ink 100 with black 50 gives 155 * 205 / 255, about 124.6, stored as 125.
        out[x * 3 + 0] = std::uint8_t(((255u - c) * (255u - k) + 127u) / 255u);
        out[x * 3 + 1] = std::uint8_t(((255u - m) * (255u - k) + 127u) / 255u);
        out[x * 3 + 2] = std::uint8_t(((255u - yy) * (255u - k) + 127u) / 255u);
      }
    }
    ++y;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  pic->width = w;
  pic->height = h;
  // Stays 4 for CMYK, although pixels then holds three bytes per pixel.
  pic->components = comps;
  return {};
}


}  // namespace ov_typeset::img
