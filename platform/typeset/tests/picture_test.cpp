// Pictures: PNG and JPEG fixtures made here with libpng and libjpeg, laid out, drawn into PDF (each
// picture once, JPEG passed through, PNG with a soft mask, CMYK converted for PDF/A-2b) and SVG,
// and the warnings of pictures that cannot be read.
#include <gtest/gtest.h>
#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <fstream>
#include <jpeglib.h>
#include <regex>
#include <set>

#include "image/picture.hpp"
#include "support.hpp"

namespace ov_typeset {
namespace {

namespace fs = std::filesystem;
using test::run;

// Builds small PNG and JPEG files in memory with libpng and libjpeg and follows them through the
// engine. The two makers turn a spec into encoded bytes, which bytes_of wraps as shared, immutable
// data. Those bytes go either straight to img::decode, to check the decoded fields and error
// texts, or into an in-memory world that an Engine compiles. The resulting document is then read
// back as a dump, as SVG and as PDF. The outside tools qpdf, pdfimages and chromium are used only
// where the shell finds them, and files for them go to a scratch folder.
Bytes bytes_of(std::vector<std::uint8_t> v) { return std::make_shared<const std::vector<std::uint8_t>>(std::move(v)); }

// The defaults give a 4 × 3 RGB picture of 8 bits with no density. Tests set fields with
// designated initialisers, which C++ accepts only in declaration order, so moving a field breaks
// the calls.
struct PngSpec {
  std::uint32_t w = 4, h = 3;
  int color = PNG_COLOR_TYPE_RGB;
  int depth = 8;
  bool interlaced = false;
  std::uint32_t ppm = 0;  // pHYs pixels per metre, 0 for none
  bool trns = false;      // palette: a transparent entry
};

// libpng calls this with each piece of output as it produces it. Appending keeps the pieces in
// file order, and the vector to append to is the pointer that make_png handed to png_set_write_fn.
void png_write_vec(png_structp png, png_bytep data, png_size_t n) {
  auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + n);
}

// Encodes the spec in libpng's required order: header, palette, transparency and density first,
// then png_write_info, then the pixels. The pixel values come from a formula, so the same spec
// gives the same picture on each run.
std::vector<std::uint8_t> make_png(const PngSpec& s) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here instead of returning from the call that failed.
  // The maker then frees its structures and returns an empty vector, which a test that expects a
  // picture sees as an empty file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, png_write_vec, nullptr);
  png_set_IHDR(png, info, s.w, s.h, s.depth, s.color, s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (s.color == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    png_set_PLTE(png, info, pal, 4);
    if (s.trns) {
      // One alpha value for each palette entry: red and blue are opaque, green is half transparent
      // and white is fully transparent. This is what must give the decoded palette picture an
      // alpha channel.
      png_byte t[4] = {255, 128, 255, 0};
      png_set_tRNS(png, info, t, 4, nullptr);
    }
  }
  // The unit is pixels per metre, so 5669 means 5669 × 0.0254 = 143.99 dpi, as near to 144 as a
  // whole number gets.
  if (s.ppm) png_set_pHYs(png, info, s.ppm, s.ppm, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // PNG stores 16-bit samples with the high byte first, and this makes libpng swap the two bytes
  // of each sample while writing. It is a row transformation, so it is set after png_write_info
  // and before the first row.
  if (s.depth == 16) png_set_swap(png);
  int channels = s.color == PNG_COLOR_TYPE_RGB ? 3 : s.color == PNG_COLOR_TYPE_RGBA ? 4
               : s.color == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
  std::size_t bps = s.depth == 16 ? 2 : 1;
  // Palette rows are counted in bits and rounded up to whole bytes, so 5 pixels of 8 bits take 5
  // bytes. Other kinds get at least one byte a sample: a grey 2-bit row of 9 pixels has 9 bytes
  // here, though libpng reads only the 3 that the packed row needs.
  std::size_t stride = s.color == PNG_COLOR_TYPE_PALETTE ? (s.w * std::size_t(s.depth) + 7) / 8
                                                         : std::size_t(s.w) * channels * bps;
  std::vector<std::uint8_t> img(stride * s.h);
  // Gives a repeatable, varied pattern that wraps at 256: 11, 48, 85, 122 and so on. In an RGBA
  // picture the first pixel's alpha is therefore 122, so the picture really is translucent and
  // needs a soft mask.
  for (std::size_t i = 0; i < img.size(); ++i) img[i] = std::uint8_t(i * 37 + 11);
  // The general pattern would point outside the four palette entries, so the indexes cycle through
  // 0 to 3 instead. A picture 4 pixels wide and 1 high thus shows red, green, blue and white once
  // each.
  if (s.color == PNG_COLOR_TYPE_PALETTE)
    for (std::size_t i = 0; i < img.size(); ++i) img[i] = std::uint8_t(i % 4);  // 8-bit palette indexes
  std::vector<png_bytep> rows(s.h);
  // png_write_image takes the whole picture as row pointers, because an interlaced file goes over
  // the rows in several passes. The pointers lead into img, which must stay alive and unmoved
  // until the call returns.
  for (std::uint32_t y = 0; y < s.h; ++y) rows[y] = img.data() + y * stride;
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct JpegSpec {
  std::uint32_t w = 8, h = 8;
  J_COLOR_SPACE space = JCS_RGB;
  bool progressive = false;
  int density_unit = 0;  // 0 none, 1 dpi, 2 dots per cm
  int density = 0;
};

// Encodes the spec into a buffer that libjpeg allocates, then copies it into a vector. The
// standard error handler ends the process on a fatal error, so a spec must be one that libjpeg
// accepts; there is no empty result to test for, unlike in make_png.
std::vector<std::uint8_t> make_jpeg(const JpegSpec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buf = nullptr;
  unsigned long len = 0;
  jpeg_mem_dest(&c, &buf, &len);
  c.image_width = s.w;
  c.image_height = s.h;
  // The component count must agree with the input colour space: 1 for grey, 4 for CMYK, 3 for RGB.
  // Both are set before jpeg_set_defaults, which derives the file's colour space from the input
  // one.
  c.input_components = s.space == JCS_GRAYSCALE ? 1 : s.space == JCS_CMYK ? 4 : 3;
  c.in_color_space = s.space;
  jpeg_set_defaults(&c);
  if (s.space == JCS_CMYK) jpeg_set_colorspace(&c, JCS_CMYK);  // writes the Adobe marker
  // This must follow jpeg_set_defaults, which resets the density to unit 0. Both axes get the same
  // value, so the pixels stay square.
  if (s.density_unit) {
    c.write_JFIF_header = TRUE;
    c.density_unit = UINT8(s.density_unit);
    c.X_density = UINT16(s.density);
    c.Y_density = UINT16(s.density);
  }
  // The scan script depends on the components and the colour space, so it is made once those are
  // settled. A progressive file carries a different start-of-frame marker from a baseline one.
  if (s.progressive) jpeg_simple_progression(&c);
  // TRUE caps the quantisation values at 255, as baseline JPEG requires. The tests that damage a
  // JPEG search for the baseline start-of-frame bytes FF C0, so their fixture must stay baseline.
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<std::uint8_t> row(std::size_t(s.w) * c.input_components);
  while (c.next_scanline < c.image_height) {
    // Each row shifts the pattern by 7, so rows differ: row 0 starts 0, 29, 58 and row 1 starts 7,
    // 36, 65. For CMYK the values are then halved into ink amounts, black is set to 0 and the
    // result is stored inverted: 29 becomes 14 and is written as 241, while each black byte is
    // written as 255.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t((i * 29 + c.next_scanline * 7) & 0xFF);
    // an Adobe CMYK file stores 255 - ink, as Photoshop writes it
    if (s.space == JCS_CMYK)
      for (std::size_t i = 0; i < row.size(); ++i) row[i] = std::uint8_t(255 - (i % 4 == 3 ? 0 : row[i] / 2));
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  // buf and len hold the final address and length only after jpeg_finish_compress, since libjpeg
  // replaces the buffer as it grows.
  std::vector<std::uint8_t> out(buf, buf + len);
  jpeg_destroy_compress(&c);
  // The memory destination leaves its buffer to the caller, and jpeg_destroy_compress does not
  // release it.
  std::free(buf);
  return out;
}

// Compiles a source against files held in memory, with a new engine each time, so nothing decoded
// in one call carries over to the next. A document that compiles also goes through
// test::check_output, while a failure is handed back for the test to inspect. The document is used
// after the engine and the world here are gone. main_path matters to tests of relative picture
// paths.
std::expected<Document, Failure> compile_with(const std::string& src,
                                              std::vector<std::pair<std::string, Bytes>> files,
                                              std::string main_path = "/main.ov") {
  MemoryWorld w(test::fonts(), std::move(main_path));
  w.set_main(src);
  w.set_files(std::move(files));
  Engine e;
  auto doc = e.compile(w);
  if (doc) test::check_output(*doc);
  return doc;
}

std::vector<std::string> warnings_of(const Document& d) {
  std::vector<std::string> out;
  for (const auto& w : d.warnings()) out.push_back(w.message);
  return out;
}

// Picks the lines of a dump that begin with "image ", in dump order, so tests can index them by
// drawing order. A match later in a line does not count, and a last line without a newline is
// still read.
std::vector<std::string> image_records(const std::string& dump) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < dump.size()) {
    std::size_t nl = dump.find('\n', at);
    std::string line = dump.substr(at, nl - at);
    if (line.rfind("image ", 0) == 0) out.push_back(line);
    at = nl == std::string::npos ? dump.size() : nl + 1;
  }
  return out;
}

fs::path scratch(const std::string& name) { return test::scratch_in("ov-typeset-picture-", name); }
// Binary mode keeps PDF bytes unchanged. The stream is a temporary that closes at the end of the
// statement, so the file is complete before an outside tool opens it.
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
std::string as_string(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Every kind of picture the readers take, with what decoding must give.
TEST(Pictures, ReadersTakeEveryKind) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t w, h;
    int components;
    bool alpha;
    double dpi;
  };
  // A palette picture must decode to 3 components, transparency must show as alpha and not as a
  // further component, and a file without a density must count as 72 dpi. The grey JPEG has 100
  // dots per cm, which is 100 × 2.54 = 254 dpi.
  std::vector<Case> cases = {
      {"palette", make_png({.w = 5, .h = 2, .color = PNG_COLOR_TYPE_PALETTE}), 5, 2, 3, false, 72},
      {"palette with transparency", make_png({.w = 5, .h = 2, .color = PNG_COLOR_TYPE_PALETTE, .trns = true}), 5, 2,
       3, true, 72},
      {"grey and alpha", make_png({.color = PNG_COLOR_TYPE_GRAY_ALPHA}), 4, 3, 1, true, 72},
      {"grey 2-bit", make_png({.w = 9, .h = 2, .color = PNG_COLOR_TYPE_GRAY, .depth = 2}), 9, 2, 1, false, 72},
      {"16-bit RGB at 144 dpi", make_png({.depth = 16, .ppm = 5669}), 4, 3, 3, false, 5669 * 0.0254},
      {"interlaced RGBA", make_png({.w = 11, .h = 9, .color = PNG_COLOR_TYPE_RGBA, .interlaced = true}), 11, 9, 3,
       true, 72},
      {"baseline JPEG at 300 dpi", make_jpeg({.density_unit = 1, .density = 300}), 8, 8, 3, false, 300},
      {"progressive grey JPEG, dots per cm", make_jpeg({.space = JCS_GRAYSCALE, .progressive = true,
                                                        .density_unit = 2, .density = 100}),
       8, 8, 1, false, 254},
      {"Adobe CMYK JPEG", make_jpeg({.space = JCS_CMYK}), 8, 8, 4, false, 72},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = img::decode(bytes_of(c.bytes));
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ((*p)->width, c.w);
    EXPECT_EQ((*p)->height, c.h);
    EXPECT_EQ((*p)->components, c.components);
    EXPECT_EQ(!(*p)->alpha.empty(), c.alpha);
    EXPECT_NEAR((*p)->dpi_x, c.dpi, 1e-9);
    // PNG pixels are held as one byte a sample with alpha kept apart, whatever the depth of the
    // file. The interlaced RGBA picture must give 11 × 9 × 3 = 297 bytes, and the 2-bit grey one 9
    // × 2 = 18.
    if ((*p)->format == img::Picture::Format::png) {
      EXPECT_EQ((*p)->pixels.size(), std::size_t(c.w) * c.h * std::size_t(c.components));
    }
  }
  // palette entries come out as their colours; an inverted Adobe CMYK picture as RGB
  auto pal = img::decode(bytes_of(make_png({.w = 4, .h = 1, .color = PNG_COLOR_TYPE_PALETTE})));
  ASSERT_TRUE(pal);
  EXPECT_EQ((*pal)->pixels, (std::vector<std::uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255}));
  auto cmyk = img::decode(bytes_of(make_jpeg({.space = JCS_CMYK})));
  ASSERT_TRUE(cmyk);
  EXPECT_TRUE((*cmyk)->inverted);
  // The picture reports 4 components, as the file has, yet its decoded pixels are RGB: 8 × 8 × 3 =
  // 192 bytes. Code that sizes a buffer from components alone would be wrong for CMYK.
  EXPECT_EQ((*cmyk)->pixels.size(), 8u * 8u * 3u);
}

TEST(Pictures, DamagedAndOversizedFilesAreRefused) {
  auto png = make_png({.w = 40, .h = 40});
  // Half of the file keeps the signature and header, so it is still taken for a PNG and must fail
  // while its data is read.
  std::vector<std::uint8_t> truncated(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
  auto jpeg = make_jpeg({});
  // Only the first FF C0 pair in the copy is changed. The search starts at 2, behind the
  // start-of-image marker, so the file is still recognised as a JPEG and the failure comes from
  // its reader.
  std::vector<std::uint8_t> bad_markers = jpeg;
  // the start-of-frame marker replaced by a marker no decoder knows
  for (std::size_t i = 2; i + 1 < bad_markers.size(); ++i)
    if (bad_markers[i] == 0xFF && bad_markers[i + 1] == 0xC0) { bad_markers[i + 1] = 0x01; break; }
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* error;
  };
  // The two oversized pictures have one very long side but few pixels, 20,000 and 17,000, so the
  // fixtures stay cheap to make. The two that hold only the opening bytes show that these suffice
  // to choose a reader, whose own message is then expected.
  std::vector<Case> cases = {
      {"truncated PNG", truncated, "its PNG data is damaged"},
      {"JPEG with a bad marker", bad_markers, "its JPEG data is damaged"},
      {"PNG 20000 pixels wide", make_png({.w = 20000, .h = 1, .color = PNG_COLOR_TYPE_GRAY}), "the picture is too large"},
      {"JPEG 17000 pixels high", make_jpeg({.w = 1, .h = 17000, .space = JCS_GRAYSCALE}), "the picture is too large"},
      {"neither", {'G', 'I', 'F', '8', '9', 'a'}, "it is neither a PNG nor a JPEG picture"},
      {"empty", {}, "the file is empty"},
      {"PNG signature alone", std::vector<std::uint8_t>(png.begin(), png.begin() + 8), "its PNG data is damaged"},
      {"JPEG start alone", {0xFF, 0xD8, 0xFF}, "its JPEG data is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = img::decode(bytes_of(c.bytes));
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error);
  }
}

// Checks each way of sizing a picture: natural size, one side given, both sides given, a
// percentage, and a fit taken from a set rule. The page is 200pt wide with 10pt margins, so 50% of
// the remaining 180pt is the 90pt expected below.
TEST(Pictures, SizesFitsAndTheDump) {
  auto png = bytes_of(make_png({.w = 100, .h = 50, .ppm = 5669}));  // 144 dpi: 50 × 25 pt
  auto jpg = bytes_of(make_jpeg({.w = 150, .h = 75, .density_unit = 1, .density = 300}));  // 36 × 18 pt
  std::string src =
      "#set page(width: 200pt, height: 300pt, margin: 10pt)\n"
      "#image(\"/a.png\")\n"
      "#image(\"a.png\", width: 100pt)\n"
      "#image(\"/b.jpg\", height: 36pt, fit: \"contain\")\n"
      "#image(\"/b.jpg\", width: 50%, height: 20pt, fit: \"stretch\")\n"
      "#set image(fit: \"contain\")\n"
      "#image(\"/sub/../a.png\", width: 60pt, height: 60pt)\n";
  auto doc = compile_with(src, {{"/a.png", png}, {"/b.jpg", jpg}});
  ASSERT_TRUE(doc) << doc.error().errors[0].message;
  EXPECT_TRUE(doc->warnings().empty());
  auto recs = image_records(doc->dump());
  ASSERT_EQ(recs.size(), 5u);
  // The numbers are x, y, width and height. At 144 dpi, 100 pixels make 100 / 144 × 72 = 50pt, and
  // the picture starts at the 10pt margins. With no fit given, the record says cover.
  EXPECT_EQ(recs[0], "image 10.00 10.00 50.00 25.00 /a.png cover");
  EXPECT_EQ(recs[1].substr(0, 12), "image 10.00 ");
  EXPECT_NE(recs[1].find(" 100.00 50.00 /a.png cover"), std::string::npos);
  // Only the height is given, so the width follows the picture's own ratio: 36 × 18pt doubled in
  // height is 72 × 36pt.
  EXPECT_NE(recs[2].find(" 72.00 36.00 /b.jpg contain"), std::string::npos);
  EXPECT_NE(recs[3].find(" 90.00 20.00 /b.jpg stretch"), std::string::npos);
  // The path is normalised before lookup, so /sub/../a.png finds and reports /a.png.
  EXPECT_NE(recs[4].find(" 60.00 60.00 /a.png contain"), std::string::npos);
  // contain: a 2:1 picture in a 60pt square is 60 × 30, centred
  auto svg = doc->svg(0);
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->find("width=\"60\" height=\"30\" preserveAspectRatio=\"none\""), std::string::npos);
  EXPECT_NE(svg->find("data:image/png;base64,"), std::string::npos);
  EXPECT_NE(svg->find("data:image/jpeg;base64,"), std::string::npos);
  // cover clips to the box
  EXPECT_NE(svg->find("<clipPath id=\"c0\">"), std::string::npos);
  // The offset 6 is the length of href=" and leads to the first character of the target. Each
  // target must be a fragment or a data URI, so the SVG needs no other file.
  for (std::size_t at = svg->find("href=\""); at != std::string::npos; at = svg->find("href=\"", at + 1))
    EXPECT_TRUE((*svg)[at + 6] == '#' || svg->compare(at + 6, 5, "data:") == 0);
}

// A relative path starts from the folder of the main file, here /docs. From there one ".." reaches
// the root and a second one leaves it, which must fail the compilation and not just warn.
TEST(Pictures, PathsResolveUnderTheRoot) {
  auto png = bytes_of(make_png({}));
  auto doc = compile_with("#image(\"pics/a.png\")", {{"/docs/pics/a.png", png}}, "/docs/main.ov");
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->warnings().empty());
  EXPECT_EQ(image_records(doc->dump()).size(), 1u);
  auto up = compile_with("#image(\"../../x.png\")", {}, "/docs/main.ov");
  ASSERT_FALSE(up);
  EXPECT_EQ(up.error().errors[0].message, "path escapes the root");
  // The file a.png is not supplied either, but a missing picture only gives a warning, so the
  // unknown fit is the error that stops the compilation.
  auto fit = compile_with("#image(\"a.png\", fit: \"fill\")", {});
  ASSERT_FALSE(fit);
  EXPECT_EQ(fit.error().errors[0].message, "unknown fit \"fill\"");
}

// A picture that cannot be read, or whose size is 0 or negative, warns and leaves an empty box; the
// page still lays out.
TEST(Pictures, UnreadablePicturesWarnAndTheLayoutGoesOn) {
  auto png = make_png({.w = 40, .h = 40});
  // The first 60 bytes hold the 8-byte signature, the 25-byte header chunk and the beginning of
  // the pixel data, so the size is readable but the pixels are not.
  auto truncated = bytes_of(std::vector<std::uint8_t>(png.begin(), png.begin() + 60));
  auto jpeg = make_jpeg({});
  for (std::size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) { jpeg[i + 1] = 0x01; break; }
  auto wide = bytes_of(make_png({.w = 20000, .h = 1, .color = PNG_COLOR_TYPE_GRAY}));
  // A valid picture, so the two cases that use it can fail only because of the size they ask for.
  auto good = bytes_of(make_png({}));
  struct Case {
    const char* call;
    const char* warning;
  };
  std::vector<Case> cases = {
      {"#image(\"/t.png\")", "could not read image /t.png: its PNG data is damaged"},
      {"#image(\"/j.jpg\", width: 20pt)", "could not read image /j.jpg: its JPEG data is damaged"},
      {"#image(\"/w.png\")", "could not read image /w.png: the picture is too large"},
      {"#image(\"/missing.png\")", "could not read image /missing.png: file not found: /missing.png"},
      {"#image(\"/house-0.png\", width: 0pt, height: 10pt, fit: \"stretch\")",
       "could not read image /house-0.png: its size is 0 or negative"},
      {"#image(\"/house-0.png\", width: 100pt, height: -36pt, fit: \"stretch\")",
       "could not read image /house-0.png: its size is 0 or negative"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    // Uses each call twice, first inside #place and then in the flow. Adding 1 to the pointer
    // drops the leading #, because arguments are already code: the first case becomes #place(top +
    // left, dx: 10pt, dy: 10pt, image("/t.png")).
    std::string src = std::string("Before.\n\n#place(top + left, dx: 10pt, dy: 10pt, ") + (c.call + 1) + ")\n" +
                      c.call + "\n\nAfter.\n";
    auto doc = compile_with(src, {{"/t.png", truncated}, {"/j.jpg", bytes_of(jpeg)}, {"/w.png", wide},
                                  {"/house-0.png", good}});
    ASSERT_TRUE(doc) << doc.error().errors[0].message;
    // once for the placed picture and once for the one in the flow
    EXPECT_EQ(warnings_of(*doc), (std::vector<std::string>{c.warning, c.warning}));
    EXPECT_TRUE(image_records(doc->dump()).empty());
    EXPECT_NE(doc->dump().find("\"After.\""), std::string::npos);
    EXPECT_TRUE(doc->pdf({}));
  }
  // an empty box of the given size, or of no size
  auto doc = compile_with("#image(\"/t.png\", width: 30pt, height: 40pt)\n\nAfter.", {{"/t.png", truncated}});
  ASSERT_TRUE(doc);
  auto none = compile_with("#image(\"/t.png\")\n\nAfter.", {{"/t.png", truncated}});
  ASSERT_TRUE(none);
  // Finds the text, goes back to the start of its "line " record, skips the first number and reads
  // the second, which is y. It depends on the field order of the dump.
  auto y_of_after = [](const Document& d) {
    std::string dump = d.dump();
    std::size_t at = dump.find("\"After.\"");
    std::size_t ls = dump.rfind("line ", at);
    return std::stod(dump.substr(dump.find(' ', ls + 5) + 1));
  };
  // The box is 40pt high, and asking for more than 30pt of difference shows that it takes up room
  // without fixing the exact line spacing.
  EXPECT_GT(y_of_after(*doc), y_of_after(*none) + 30);
}

// Draws six pictures from five paths but only four distinct contents, since /copy-of-a.png has the
// same bytes as /a.png, which is also used again on the second page. The PDF must therefore share
// objects by content, not by path or page.
TEST(Pictures, PdfWritesEachPictureOnceAndPassesChecks) {
  auto png = bytes_of(make_png({.w = 6, .h = 4, .color = PNG_COLOR_TYPE_RGBA}));
  auto pal = bytes_of(make_png({.w = 6, .h = 4, .color = PNG_COLOR_TYPE_PALETTE}));
  auto jpg = bytes_of(make_jpeg({.progressive = true}));
  auto cmyk = bytes_of(make_jpeg({.space = JCS_CMYK}));
  std::string src =
      "#set page(width: 300pt, height: 200pt, margin: 20pt)\n"
      "#image(\"/a.png\", width: 40pt)\n#image(\"/copy-of-a.png\", width: 20pt)\n#image(\"/p.png\", width: 20pt)\n"
      "#image(\"/j.jpg\", width: 20pt)\n#image(\"/c.jpg\", width: 20pt)\n"
      "#pagebreak()\n#image(\"/a.png\", width: 40pt, height: 10pt)\n";
  auto doc = compile_with(src, {{"/a.png", png}, {"/copy-of-a.png", png}, {"/p.png", pal}, {"/j.jpg", jpg},
                                {"/c.jpg", cmyk}});
  ASSERT_TRUE(doc);
  auto pdf = doc->pdf({});
  ASSERT_TRUE(pdf);
  std::string s = as_string(*pdf);
  // The CMYK file stores inverted values, and its JPEG data is written as it is, so the Decode
  // array must turn each of the four channels round for the reader.
  EXPECT_NE(s.find("/Decode [1 0 1 0 1 0 1 0] /Filter /DCTDecode"), std::string::npos);
  EXPECT_NE(s.find("/ColorSpace /DeviceCMYK"), std::string::npos);
  EXPECT_NE(s.find("/Group << /S /Transparency /CS /DeviceRGB >>"), std::string::npos);
  std::size_t xobjects = 0;
  for (std::size_t at = s.find("/Subtype /Image"); at != std::string::npos; at = s.find("/Subtype /Image", at + 1))
    ++xobjects;
  EXPECT_EQ(xobjects, 5u);  // four pictures, one soft mask
  fs::path p = scratch("pictures.pdf");
  write_file(p, s);
  // The shell prints nothing when it does not find the tool, so the checks by qpdf, and by
  // pdfimages below, are left out on such a machine.
  if (!run("command -v qpdf").empty()) {
    std::string check = run("qpdf --check " + p.string() + " 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
    EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  }
  if (!run("command -v pdfimages").empty()) {
    // one row per use; the drawn pictures name four image objects and one mask
    std::string list = run("pdfimages -list " + p.string() + " 2>&1");
    std::set<std::string> objects;
    int rows = 0, masks = 0;
    // The groups are the page, the type and the object number, with generation 0 after it. The
    // heading and the dashes under it do not match, so they are not counted as rows.
    std::regex row(R"(^\s*(\d+)\s+\d+\s+(image|smask)\s+\d+\s+\d+\s+\S+\s+\d+\s+\d+\s+\S+\s+\S+\s+(\d+)\s+0)");
    std::size_t at = 0;
    while (at < list.size()) {
      std::size_t nl = list.find('\n', at);
      std::string line = list.substr(at, nl - at);
      std::smatch m;
      if (std::regex_search(line, m, row)) {
        ++rows;
        if (m[2] == "smask") ++masks;
        else objects.insert(m[3]);
      }
      at = nl == std::string::npos ? list.size() : nl + 1;
    }
    EXPECT_EQ(objects.size(), 4u) << list;
    EXPECT_EQ(rows, 9) << list;  // six drawn pictures, three of them with their mask
    // The RGBA picture is drawn three times, twice as /a.png and once as its copy, and each use
    // lists the one mask again.
    EXPECT_EQ(masks, 3) << list;
  }
  // PDF/A-2b: the CMYK picture is converted to RGB, the others stay as they are
  auto std_a = PdfStandards::make(std::vector<PdfStandard>{PdfStandard::a_2b});
  ASSERT_TRUE(std_a);
  PdfOptions o;
  o.standards = *std_a;
  // The same document is exported again with other options, so the conversion to RGB must happen
  // during export and leave the laid-out document usable for both.
  auto a = doc->pdf(o);
  ASSERT_TRUE(a);
  std::string as = as_string(*a);
  EXPECT_EQ(as.find("/DeviceCMYK"), std::string::npos);
  EXPECT_NE(as.find("/DCTDecode"), std::string::npos);  // the RGB JPEG still passed through
  fs::path pa = scratch("pictures-a.pdf");
  write_file(pa, as);
  if (!run("command -v qpdf").empty()) {
    std::string check = run("qpdf --check " + pa.string() + " 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  }
  if (!run("command -v pdfimages").empty()) {
    std::string list = run("pdfimages -list " + pa.string() + " 2>&1");
    EXPECT_EQ(list.find("cmyk"), std::string::npos) << list;
  }
}

TEST(Pictures, SvgPageWithAPictureRendersAtThePageSize) {
  auto png = bytes_of(make_png({.w = 30, .h = 20, .color = PNG_COLOR_TYPE_RGBA}));
  auto jpg = bytes_of(make_jpeg({}));
  auto doc = compile_with("#image(\"/a.png\", width: 8cm)\n#image(\"/b.jpg\", width: 3cm, height: 2cm)\n",
                          {{"/a.png", png}, {"/b.jpg", jpg}});
  ASSERT_TRUE(doc);
  auto svg = doc->svg(0);
  ASSERT_TRUE(svg);
  // The checks above still count. Only the rendering is skipped.
  if (run("command -v chromium").empty()) GTEST_SKIP() << "chromium is not installed";
  write_file(scratch("pic-page.svg"), *svg);
  fs::path html = scratch("pic-page.html");
  // The SVG is named without a folder, so both files must lie in the same scratch folder. The
  // script puts the loaded picture's size into the title, where the dumped page can be searched
  // for it, and a picture that fails to load leaves no title.
  write_file(html, "<html><body><img id=\"p\" src=\"pic-page.svg\"><script>document.getElementById('p').onload = "
                   "function () { document.title = 'size ' + this.naturalWidth + 'x' + this.naturalHeight; };"
                   "</script></body></html>");
  fs::path profile = scratch("chrome-profile");
  // The virtual time budget lets the load event run before the page is dumped, and timeout stops a
  // browser that hangs. At 96 / 72 pixels a point the page is 793.70 × 1122.52, which rounds to
  // 794 × 1123.
  std::string dom = run("timeout 60 chromium --headless --no-sandbox --disable-gpu --disable-background-networking "
                        "--disable-component-update --disable-sync --no-first-run --virtual-time-budget=5000 "
                        "--user-data-dir=" + profile.string() + " --dump-dom file://" + html.string() + " 2>/dev/null");
  // 595.2756 × 841.8898 pt at 96 px to the inch
  EXPECT_NE(dom.find("<title>size 794x1123</title>"), std::string::npos) << dom.substr(0, 400);
}

// Keeps one engine over several compilations, which compile_with cannot do because it makes a new
// one for each call.
TEST(Pictures, DecodedPicturesAreKeptByTheirBytes) {
  auto png = bytes_of(make_png({.w = 64, .h = 64}));
  MemoryWorld w(test::fonts());
  w.set_main("#image(\"/a.png\")\n#image(\"/b.png\")\n");
  // The second file is a separate copy of the bytes, so a cache that compared pointers would hold
  // two pictures and fail the size check below.
  w.set_files({{"/a.png", png}, {"/b.png", bytes_of(*png)}});
  Engine e;
  auto first = e.compile(w);
  ASSERT_TRUE(first);
  auto s1 = e.stats();
  // One decoded picture is 64 × 64 × 3 = 12,288 bytes, so a second entry for /b.png would double
  // the figure.
  EXPECT_EQ(s1.bytes, 64u * 64u * 3u);  // one decoded picture for the two files
  auto second = e.compile(w);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->dump(), second->dump());
  EXPECT_EQ(as_string(*first->pdf({})), as_string(*second->pdf({})));
  // A compilation without pictures comes first, so that the picture is no longer in recent use
  // when evict(1) runs. The count must then fall to 0.
  w.set_main("No pictures.");
  ASSERT_TRUE(e.compile(w));
  e.evict(1);
  EXPECT_EQ(e.stats().bytes, 0u);
}

}  // namespace
}  // namespace ov_typeset
