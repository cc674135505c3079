// Plain page texts into documents: the synthetic lines, running heads from first and last lines,
// the report and the page sizes.

#include <gtest/gtest.h>

#include "support.hpp"

namespace ov_pdf::test {
namespace {

// The parts of a VisualLine that the table checks. The generated comparison is exact, also for the
// doubles, so expected values are written with the same arithmetic or as numbers a double holds
// exactly. band is 1 for a page's first line, 2 for its last and 0 between.
struct Placed {
  std::uint32_t page;
  double y, x1;
  std::uint8_t band;
  std::string text;
  bool operator==(const Placed&) const = default;
};

std::vector<Placed> placed(const std::vector<std::string>& pages) {
  std::vector<Placed> out;
  for (const VisualLine& l : plain_page_lines(pages, {}))
    out.push_back({l.page, l.y, l.x1, l.band, l.text});
  return out;
}

// Lines start at x 72 and y 72 and step down by 14. The width is 5.5 a character, half the size of
// 11, so "1. Definitions" with 14 characters ends at 72 + 77 = 149. "Käufer" counts six characters
// though it takes seven bytes. Dropped blank lines leave no gap: "§ 2" sits at 86 although an
// empty line stood before it. A page's only line is banded as first, and an empty page yields no
// lines but keeps its number, so "C" is on page 2.
TEST(PlainPages, LinesBandsAndGeometry) {
  struct Case {
    const char* what;
    std::vector<std::string> pages;
    std::vector<Placed> lines;
  };
  const Case cases[] = {
      {"three lines",
       {"1. Definitions\nThe Buyer pays.\nPage 1 of 2"},
       {{0, 72, 72 + 5.5 * 14, 1, "1. Definitions"},
        {0, 86, 72 + 5.5 * 15, 0, "The Buyer pays."},
        {0, 100, 72 + 5.5 * 11, 2, "Page 1 of 2"}}},
      {"one line", {"Only"}, {{0, 72, 72 + 5.5 * 4, 1, "Only"}}},
      {"two lines: first and last", {"Head\nFoot"}, {{0, 72, 94, 1, "Head"}, {0, 86, 94, 2, "Foot"}}},
      {"blank lines only", {"  \n\t\n\u00a0\n"}, {}},
      {"CRLF, trimming and empty lines dropped, characters not bytes",
       {"  Käufer \r\n\r\n\u2003§ 2\r\n"},
       {{0, 72, 72 + 5.5 * 6, 1, "Käufer"}, {0, 86, 72 + 5.5 * 3, 2, "§ 2"}}},
      {"pages counted apart", {"A\nB", "", "C"}, {{0, 72, 77.5, 1, "A"}, {0, 86, 77.5, 2, "B"}, {2, 72, 77.5, 1, "C"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(placed(c.pages), c.lines) << c.what;

  // One size for two pages: the page without an entry falls back to A4.
  auto lines = plain_page_lines({"x", "y"}, {{612, 792}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(std::make_pair(lines[0].page_width, lines[0].page_height), std::make_pair(612.0, 792.0));
  EXPECT_EQ(std::make_pair(lines[1].page_width, lines[1].page_height), std::make_pair(595.3, 841.9));  // A4
  const VisualLine& l = lines[0];
  EXPECT_EQ(l.size, 11);
  EXPECT_EQ(l.family, "Liberation Serif");
  EXPECT_EQ(l.x0, 72);
  EXPECT_FALSE(l.colour.has_value());
  ASSERT_EQ(l.spans.size(), 1u);
  EXPECT_EQ(l.spans[0], (TextSpan{"x", false, false, std::nullopt}));
  ASSERT_EQ(l.segments.size(), 1u);
  EXPECT_EQ(l.segments[0].x0, 72);
  EXPECT_EQ(l.segments[0].x1, l.x1);
  EXPECT_EQ(l.segments[0].spans, l.spans);
}

// The first and last lines repeat, apart from the number, and so qualify as running heads. The
// delivery sentence repeats as well but stands in the middle, in band 0. The numbered titles
// should give three clauses.
std::vector<std::string> three_pages() {
  std::vector<std::string> pages;
  const char* titles[] = {"Delivery", "Payment", "Term"};
  for (int p = 1; p <= 3; ++p)
    pages.push_back("SUPPLY AGREEMENT\n" + std::to_string(p) + ". " + titles[p - 1] +
                    "\nThe Seller shall deliver the goods to the Buyer within thirty days of the order.\n"
                    "Page " + std::to_string(p) + " of 3");
  return pages;
}

TEST(PlainPages, DocumentReportAndRunningHeads) {
  ImportedPdf r = from_plain_pages_with_dims(three_pages(), {{612, 792}, {612, 792}, {612, 792}}, seed(7));
  ASSERT_TRUE(r.document.check().has_value());
  ASSERT_FALSE(r.report.notes.empty());
  const Note& first = r.report.notes.front();
  EXPECT_EQ(first.id, "pdf-ocr");
  EXPECT_EQ(first.effect, Effect::changed);
  EXPECT_EQ(first.title, "scanned pages read by on-device OCR");
  EXPECT_EQ(first.text,
            "Text was recognized locally on this computer (nothing left your computer) and structured into live "
            "clauses. Review figures and proper names against Original PDF side-by-side.");
  EXPECT_FALSE(r.scanned);
  EXPECT_EQ(r.pages, 3u);
  EXPECT_EQ(r.page_sizes, (std::vector<std::pair<double, double>>(3, {612, 792})));
  EXPECT_EQ(r.report.find("pdf-layout"), nullptr);  // nothing measured from recognised text
  EXPECT_NE(r.report.find("pdf-chrome"), nullptr);
  std::vector<std::string> texts;
  collect_texts(r.document.blocks, texts);
  // The heads must be gone from every collected text, not only from the start of each page. The
  // chrome note checked above reports their removal.
  for (const std::string& t : texts) {
    EXPECT_EQ(t.find("SUPPLY AGREEMENT"), std::string::npos) << t;  // the running header left the body
    EXPECT_EQ(t.find("Page "), std::string::npos) << t;
  }
  std::vector<std::pair<int, std::string>> outline;
  clause_outline(r.document.blocks, 0, outline);
  std::string all;
  for (const std::string& t : texts) all += "[" + t + "] ";
  // One clause for each numbered title; the collected texts are printed on failure to show where a
  // heading went.
  EXPECT_EQ(outline.size(), 3u) << all;

  // The same seed gives the same document; no sizes gives A4 for every page.
  ImportedPdf again = from_plain_pages_with_dims(three_pages(), {{612, 792}, {612, 792}, {612, 792}}, seed(7));
  EXPECT_EQ(again.document, r.document);
  ImportedPdf a4 = from_plain_pages_with_dims(three_pages(), {}, seed(7));
  EXPECT_EQ(a4.page_sizes, (std::vector<std::pair<double, double>>(3, {595.3, 841.9})));
}

TEST(PlainPages, BlankPagesStillGiveADocument) {
  // Neither page yields a line, since white space is trimmed away, but both are still counted and
  // the document must pass its own check.
  ImportedPdf r = from_plain_pages_with_dims({"", " \n "}, {}, seed(1));
  EXPECT_TRUE(r.document.check().has_value());
  EXPECT_EQ(r.pages, 2u);
  EXPECT_EQ(r.report.notes.front().id, "pdf-ocr");
}

}  // namespace
}  // namespace ov_pdf::test
