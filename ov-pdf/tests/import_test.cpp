// import_pdf on hand-written PDFs: the three errors, the bounds, scanned pages and images, glyph
// bounds per page, and broken numbers in matrices and boxes.

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>

#include "support.hpp"

namespace ov_pdf::test {
namespace {

// A 1×1 grey picture as object `n`.
std::string image_object() {
  // The stream is exactly one byte because a 1×1 picture at 8 bits needs one, and /Length must
  // agree with it.
  return "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 "
         "/Length 1 >>\nstream\n\x80\nendstream";
}

// Pages drawing `contents`; the first page also draws a picture when `image` is set.
std::string pdf_with(const std::vector<std::string>& contents, bool image, const std::string& media = "0 0 595 842") {
  std::vector<std::string> objs;
  // Object 2 is the page tree that each page names as its parent, so this list starts at 3. The
  // page dictionaries refer to the font as 3 0 R and the picture as 4 0 R; nothing may be put
  // before these two.
  objs.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");  // 3
  objs.push_back(image_object());                                           // 4
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    std::string content = contents[i];
    if (i == 0 && image) content = "q 100 0 0 100 50 50 cm /Im1 Do Q\n" + content;
    // An object's number is the list size before it is added, plus 3. With two objects present the
    // first page gets content 5 and page 6, the second 7 and 8.
    std::size_t c = objs.size() + 3;
    objs.push_back(stream("", content));
    std::size_t p = objs.size() + 3;
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [" + media +
                   "] /Resources << /Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >> >> /Contents " +
                   std::to_string(c) + " 0 R >>");
    kids += std::to_string(p) + " 0 R ";
  }
  return hand_pdf("<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>", objs);
}

std::string text_at(const std::string& text, double y = 400) {
  // The text goes into the PDF string unescaped, so it must hold no backslash or unbalanced
  // parenthesis. The height is written with six decimals, 400 as 400.000000.
  return "BT /F1 11 Tf 72 " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

std::expected<ImportedPdf, PdfError> import_text(const std::string& pdf) {
  return import_pdf(bytes_of(pdf), seed(1));
}

TEST(ImportErrors, EmptyPagelessAndNonPdf) {
  using K = PdfError::Kind;
  struct Case {
    const char* what;
    std::string bytes;
    PdfError::Kind kind;
  };
  const Case cases[] = {
      {"zero bytes", "", K::NoPages},
      {"a pageless file", hand_pdf("<< /Type /Pages /Kids [] /Count 0 >>", {}), K::NoPages},
      {"not a PDF", "PK\x03\x04 this is a zip file, not a PDF at all", K::Unreadable},
      {"a broken header", "%PDF-1.7\n garbage garbage", K::Unreadable},
  };
  for (const Case& c : cases) {
    auto r = import_text(c.bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(r.error().kind, c.kind) << c.what << ": " << r.error().text();
    if (c.kind == K::Unreadable) {
      EXPECT_TRUE(r.error().text().starts_with("This PDF could not be read: ")) << r.error().text();
      EXPECT_GT(r.error().description.size(), 0u);
    }
  }
}

// std::system gives the raw wait status, so 0 means that the command ran and succeeded. Without
// qpdf the shell exits with 127, which stops the test at its ASSERT.
std::string run_status(const std::string& command) { return std::to_string(std::system(command.c_str())); }

TEST(ImportErrors, PasswordProtection) {
  auto dir = temp_dir();
  auto plain = dir / "plain.pdf";
  std::string pdf = pdf_with({text_at("Hello world")}, false);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before qpdf reads it.
  std::ofstream(plain, std::ios::binary) << pdf;
  auto user = dir / "user.pdf", owner = dir / "owner.pdf";
  ASSERT_EQ(run_status("qpdf --encrypt secret boss 256 -- '" + plain.string() + "' '" + user.string() + "'"), "0");
  // An empty user password leaves the file encrypted but lets a reader open it without asking, so
  // this one must import while the file above must be refused.
  ASSERT_EQ(run_status("qpdf --encrypt '' boss 256 -- '" + plain.string() + "' '" + owner.string() + "'"), "0");
  auto locked = import_pdf(read_bytes(user), seed(1));
  ASSERT_FALSE(locked.has_value());
  EXPECT_EQ(locked.error().text(), "This PDF is password-protected and cannot be opened directly.");
  auto opened = import_pdf(read_bytes(owner), seed(1));
  ASSERT_TRUE(opened.has_value()) << opened.error().text();
  std::vector<std::string> texts;
  collect_texts(opened->document.blocks, texts);
  EXPECT_EQ(texts, std::vector<std::string>{"Hello world"});
}

TEST(ImportBounds, TooManyPagesAndBytes) {
  std::vector<std::string> objs{stream("", "")};
  std::string kids;
  for (std::size_t i = 0; i < 10'001; ++i) {
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 3 0 R >>");
    // Here the number is taken after the push, hence plus 2: the first page makes the size 2 and
    // is object 4. The pages share one empty content stream, object 3.
    kids += std::to_string(objs.size() + 2) + " 0 R ";
  }
  auto many = import_text(hand_pdf("<< /Type /Pages /Kids [" + kids + "] /Count 10001 >>", objs));
  ASSERT_FALSE(many.has_value());
  EXPECT_EQ(many.error().text(),
            "This PDF could not be read: it has 10001 pages and an import reads at most 10,000; split it and "
            "import the parts");

  // more than a gibibyte is refused before a byte is read (the pages are never touched)
  std::size_t size = kMaxBytes + 1;
  // This reserves address space without backing memory, where a vector of the same size would
  // write to every byte.
  void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  auto big = import_pdf(std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p), size), seed(1));
  ::munmap(p, size);
  // Unmapping comes first because a failed ASSERT returns at once and would leak the mapping. One
  // byte over the limit still rounds to 1.0 GiB in the message.
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().text(),
            "This PDF could not be read: it is 1.0 GiB and an import reads at most 1 GiB; split it and import the "
            "parts");
}

TEST(ImportBounds, APageKeepsItsFirst200000Glyphs) {
  // In text objects of 1,000 glyphs: the PDF library grows one text object's glyph list by a few dozen
  // at a time, so a single object of 200,000 would cost minutes in a checked build.
  // Each on a line of its own (glyphs drawn over others are dropped as a bold effect).
  std::string content;
  int y = 830;
  // This makes 200 lines of 1,000 glyphs and a last one of a single glyph, at heights 830 down to
  // 30. They all fit on the 842-point page, so only the glyph limit can drop one.
  for (std::size_t left = kMaxGlyphsPerPage + 1; left > 0; y -= 4) {
    std::size_t n = std::min<std::size_t>(left, 1000);
    content += "BT /F1 1 Tf 10 " + std::to_string(y) + " Td (" + std::string(n, 'x') + ") Tj ET\n";
    left -= n;
  }
  auto r = import_text(pdf_with({content}, false));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  std::vector<std::string> texts;
  collect_texts(r->document.blocks, texts);
  std::size_t xs = 0;
  for (const auto& t : texts) xs += static_cast<std::size_t>(std::count(t.begin(), t.end(), 'x'));
  EXPECT_EQ(xs, kMaxGlyphsPerPage);
}

TEST(ImportNotes, ScannedAndImages) {
  struct Case {
    std::size_t chars_per_page;
    bool image;
    bool scanned, images_note;
  };
  // A scan needs both little text and a picture. Ten pages of 25 characters make exactly 250,
  // which is enough text, so the picture gets the images note instead; little text without a
  // picture gets neither.
  const Case cases[] = {
      {24, true, true, false},   // 240 characters on ten pages are below 250
      {25, true, false, true},
      {24, false, false, false},
      {0, true, true, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pages;
    for (int i = 0; i < 10; ++i)
      pages.push_back(c.chars_per_page ? text_at(std::string(c.chars_per_page, static_cast<char>('a' + i)), 300 + i) : "");
    auto r = import_text(pdf_with(pages, c.image));
    ASSERT_TRUE(r.has_value()) << r.error().text();
    EXPECT_EQ(r->scanned, c.scanned) << c.chars_per_page << " " << c.image;
    EXPECT_EQ(r->report.find("pdf-scanned") != nullptr, c.scanned);
    EXPECT_EQ(r->report.find("pdf-images") != nullptr, c.images_note);
    if (c.scanned) {
      EXPECT_EQ(r->report.find("pdf-scanned")->text,
                "This PDF appears to contain scanned page images rather than a digital text layer, and on-device "
                "text recognition could not read them. View the Original PDF side-by-side.");
      EXPECT_FALSE(r->document.house.has_value()) << "a scanned file is not measured";
      EXPECT_TRUE(r->document.styles.defs.empty());
    }
    EXPECT_EQ(r->pages, 10u);
  }
}

TEST(ImportRobustness, BrokenNumbersInMatricesAndBoxes) {
  const std::string huge = "1" + std::string(45, '0');
  // The value is 1e45, above the largest float (about 3.4e38) but finite as a double, so narrowing
  // it to float gives infinity. The pages put it, or a zero scale, into matrices, font size,
  // offsets, a path's width and the horizontal text scaling.
  const std::vector<std::string> pages = {
      "BT /F1 11 Tf " + huge + " 0 0 " + huge + " 0 0 Tm (Huge) Tj ET\n" + text_at("Fine words"),
      "q 0 0 0 0 0 0 cm BT /F1 11 Tf (Degenerate) Tj ET Q\n" + text_at("More words"),
      "q " + huge + " 0 0 " + huge + " " + huge + " 0 cm 0 0 100 1 re f Q\n"
      "BT /F1 " + huge + " Tf 72 300 Td (Big font) Tj ET\n"
      "BT /F1 11 Tf -" + huge + " " + huge + " Td (Far away) Tj ET\n",
      "q 1 0 0 1 0 0 cm 0 0 " + huge + " 1 re S Q BT /F1 11 Tf 0 Tz 72 200 Td (Squeezed) Tj ET",
  };
  for (const std::string& media : {std::string("0 0 595 842"), "0 0 " + huge + " " + huge, std::string("0 0 0 0"),
                                   "-" + huge + " 0 " + huge + " 842"}) {
    auto r = import_text(pdf_with(pages, true, media));
    ASSERT_TRUE(r.has_value()) << media << ": " << r.error().text();
    EXPECT_EQ(r->pages, 4u);
    // Zero is allowed, since one of the boxes is empty; infinity, NaN and negative sizes are not.
    for (auto [w, h] : r->page_sizes) {
      EXPECT_TRUE(std::isfinite(w) && std::isfinite(h) && w >= 0 && h >= 0) << media;
    }
    EXPECT_TRUE(r->document.check().has_value());
  }
}

}  // namespace
}  // namespace ov_pdf::test
