// Source pages as SVG: the opening errors, the page bounds, a picture too large for the memory
// budget, and every page of the shared PDFs as a self-contained SVG that a browser draws.

#include <gtest/gtest.h>

#include <png.h>
#include <pugixml.hpp>

#include <cstdlib>
#include <fstream>
#include <regex>

#include "ov_pdf/render.hpp"
#include "support.hpp"
#include "svg_check.hpp"

namespace ov_pdf::test {
namespace {

using render::open_pdf;
using render::render_pdf_page_svg;

// The status comes back as text so that a failed comparison prints it; "0" means the command ran
// and succeeded.
std::string run_status(const std::string& command) { return std::to_string(std::system(command.c_str())); }

// Has qpdf encrypt a one-page PDF and returns the encrypted bytes. The first password after
// --encrypt is the user password, and setting it is what stops a reader from opening the file
// without one; an owner password alone would not. qpdf must be on the PATH.
std::string locked_pdf() {
  auto dir = temp_dir();
  auto plain = dir / "render-plain.pdf", user = dir / "render-locked.pdf";
  // The unnamed stream closes at the end of this statement, so the whole file is on disk before
  // qpdf reads it.
  std::ofstream(plain, std::ios::binary) << text_pdf({"BT /F1 11 Tf 72 700 Td (Secret) Tj ET"});
  EXPECT_EQ(run_status("qpdf --encrypt secret boss 256 -- '" + plain.string() + "' '" + user.string() + "'"), "0");
  auto b = read_bytes(user);
  return {b.begin(), b.end()};
}

const std::string kThreePages = text_pdf({"BT /F1 11 Tf 72 700 Td (One) Tj ET", "BT /F1 11 Tf 72 700 Td (Two) Tj ET",
                                          "BT /F1 11 Tf 72 700 Td (Three) Tj ET"});
// Holds just the catalog and an empty page tree: a well-formed PDF, unlike empty bytes, so it
// reaches the page range check instead of failing earlier.
const std::string kPageless = hand_pdf("<< /Type /Pages /Kids [] /Count 0 >>", {});

TEST(SourcePageSvg, ErrorsAndBounds) {
  struct Case {
    const char* what;
    std::string bytes;
    // Counted from 0, while the messages count from 1: index 3 is reported as "page 4".
    std::size_t page;
    std::string text;  // the whole display text, or its start when `prefix`
    bool prefix = false;
  };
  const Case cases[] = {
      {"empty bytes", "", 0, "This PDF has no pages."},
      {"page 0 of a pageless file", kPageless, 0, "This PDF could not be read: page 1 out of range (PDF has 0 pages)"},
      {"index 3 of three pages", kThreePages, 3, "This PDF could not be read: page 4 out of range (PDF has 3 pages)"},
      {"a far index", kThreePages, 1'000'000, "This PDF could not be read: page 1000001 out of range (PDF has 3 pages)"},
      {"a locked file", locked_pdf(), 0, "This PDF is password-protected and cannot be opened directly."},
      {"not a PDF", "PK\x03\x04 a zip file, not a PDF", 0, "This PDF could not be read: ", true},
  };
  for (const Case& c : cases) {
    auto r = render_pdf_page_svg(bytes_of(c.bytes), c.page);
    // The checks below read the error, so a page that did render has to end the test here.
    ASSERT_FALSE(r.has_value()) << c.what;
    if (c.prefix) {
      EXPECT_TRUE(r.error().text().starts_with(c.text)) << c.what << ": " << r.error().text();
      // Longer than the prefix means that some reason follows the fixed words.
      EXPECT_GT(r.error().text().size(), c.text.size()) << c.what;
    } else {
      EXPECT_EQ(r.error().text(), c.text) << c.what;
    }
  }
}

TEST(SourcePageSvg, OpenedFileServesEveryPageAndKeepsItsOwnBytes) {
  auto pageless = open_pdf(bytes_of(kPageless));
  ASSERT_TRUE(pageless.has_value()) << pageless.error().text();  // a pageless file opens
  EXPECT_EQ(pageless->page_count(), 0u);

  // Declared outside the block so that it outlives the buffer it was opened from.
  std::optional<render::PdfFile> file;
  {
    std::vector<std::uint8_t> bytes = bytes_of(kThreePages);
    auto opened = open_pdf(bytes);
    ASSERT_TRUE(opened.has_value()) << opened.error().text();
    // Moving the opened file also checks that it still serves its pages after a move.
    file.emplace(std::move(*opened));
    // Freed memory may keep its old content for a while, so a file that still pointed into the
    // buffer could pass by luck; zeroing the bytes first makes that show.
    std::fill(bytes.begin(), bytes.end(), 0);  // the file reads its own copy
  }
  ASSERT_EQ(file->page_count(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    auto svg = file->page_svg(i);
    ASSERT_TRUE(svg.has_value()) << svg.error().text();
    // Opening once and rendering from bytes must agree to the byte, so the output may not depend
    // on which pages were drawn before.
    EXPECT_EQ(*svg, *render_pdf_page_svg(bytes_of(kThreePages), i)) << "page " << i;
  }
  // Rules out one page being served for every index.
  EXPECT_NE(*file->page_svg(0), *file->page_svg(1));
  EXPECT_EQ(file->page_svg(3).error().text(), "This PDF could not be read: page 4 out of range (PDF has 3 pages)");
}

// An image whose pixels need more memory than an import may use: the stream is tiny, the declared
// size is 30000 × 30000 RGB (2.7 GB once decoded).
std::string bomb_pdf() {
  // hand_pdf numbers these from 3 in the order they are pushed: image 3, content 4, font 5, page
  // 6, content 7, page 8. The references in the page objects and in /Kids are written out by hand,
  // so inserting or moving an entry means renumbering them.
  std::vector<std::string> objs;
  objs.push_back(stream(" /Type /XObject /Subtype /Image /Width 30000 /Height 30000 /ColorSpace /DeviceRGB "
                        "/BitsPerComponent 8",
                        std::string(64, '\x7f')));
  objs.push_back(stream("", "q 500 0 0 700 50 50 cm /Im1 Do Q BT /F1 11 Tf 72 770 Td (Cover) Tj ET"));
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /XObject << /Im1 3 0 R >> "
                 "/Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
  objs.push_back(stream("", "BT /F1 11 Tf 72 700 Td (Plain page) Tj ET"));
  // Its resources name the font and not the image, so this page can be drawn although its
  // neighbour cannot.
  objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 5 0 R >> >> "
                 "/Contents 7 0 R >>");
  return hand_pdf("<< /Type /Pages /Kids [6 0 R 8 0 R] /Count 2 >>", objs);
}

TEST(SourcePageSvg, PictureBeyondTheMemoryBudgetFailsItsPageAlone) {
  std::string pdf = bomb_pdf();
  auto bomb = render_pdf_page_svg(bytes_of(pdf), 0);
  ASSERT_FALSE(bomb.has_value());
  EXPECT_EQ(bomb.error().text(), "This PDF could not be read: page 1 needs more than 2.0 GiB of memory to draw");
  auto plain = render_pdf_page_svg(bytes_of(pdf), 1);
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_TRUE(svg_problem(*plain).empty()) << svg_problem(*plain);
}

// A PNG's pixels, or none.
std::optional<std::vector<std::uint8_t>> png_pixels(const std::filesystem::path& p, unsigned& w, unsigned& h) {
  // libpng's simplified API wants the struct zeroed and its version set before the first call.
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, p.c_str())) return std::nullopt;
  // Set between the two read calls: libpng converts to this format, one byte a pixel, and
  // PNG_IMAGE_SIZE below computes the buffer from it.
  img.format = PNG_FORMAT_GRAY;
  std::vector<std::uint8_t> px(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, px.data(), 0, nullptr)) return std::nullopt;
  w = img.width;
  h = img.height;
  return px;
}

// Debian's chromium draws the SVG headless; the share of dark pixels in its picture.
std::optional<double> drawn_ink(const std::string& svg, const std::string& name) {
  auto dir = temp_dir();
  auto file = dir / (name + ".svg"), shot = dir / (name + ".png");
  std::ofstream(file, std::ios::binary) << svg;
  // A picture left from an earlier call would otherwise be measured if the browser wrote none.
  std::filesystem::remove(shot);
  std::string cmd = "chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --window-size=612,792 "
                    "--screenshot='" + shot.string() + "' 'file://" + file.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  unsigned w = 0, h = 0;
  auto px = png_pixels(shot, w, h);
  if (!px || px->empty()) return std::nullopt;
  std::size_t dark = 0;
  // The comparison adds 1 for a grey value of 0 to 127 and 0 for the rest.
  for (std::uint8_t v : *px) dark += v < 128;
  return static_cast<double>(dark) / static_cast<double>(px->size());
}

bool long_tests() {
  // Unset gives null, which must be caught before a string is built from it. Any value other than
  // exactly "1" leaves the long tests off.
  const char* l = std::getenv("OV_LONG_TESTS");
  return l && std::string(l) == "1";
}

TEST(SourcePageSvg, EverySharedPageIsOneSelfContainedSvgThatABrowserDraws) {
  for (const char* name : kSharedPdfs) {
    auto bytes = read_bytes(shared_copy(name));
    auto file = open_pdf(bytes);
    ASSERT_TRUE(file.has_value()) << name << ": " << file.error().text();
    // Without pages the loop below would check nothing and still pass.
    ASSERT_GT(file->page_count(), 0u) << name;
    for (std::size_t i = 0; i < file->page_count(); ++i) {
      auto svg = file->page_svg(i);
      ASSERT_TRUE(svg.has_value()) << name << " page " << i + 1 << ": " << svg.error().text();
      std::string problem = svg_problem(*svg);
      EXPECT_TRUE(problem.empty()) << name << " page " << i + 1 << ": " << problem;
      // the browser is slow: the first page of each file, every page with OV_LONG_TESTS=1
      if (i == 0 || long_tests()) {
        // The page number in the name keeps each page's SVG and screenshot apart in the shared
        // temporary folder.
        auto ink = drawn_ink(*svg, std::string(name) + "-" + std::to_string(i + 1));
        ASSERT_TRUE(ink.has_value()) << name << " page " << i + 1 << ": chromium drew nothing";
        // In a 612 × 792 picture, 484,704 pixels, this asks for at least 485 dark ones.
        EXPECT_GT(*ink, 0.001) << name << " page " << i + 1 << " is drawn blank";
      }
    }
  }
}

}  // namespace
}  // namespace ov_pdf::test
