// Page setup and body margins measured from lines, and running headers and footers.

#include <gtest/gtest.h>

#include "ov_pdf/import.hpp"
#include "ov_pdf/setup.hpp"
#include "builders.hpp"

namespace ov_pdf::test {
namespace {

// Covers three rules: too few lines give the default margins, a minority of indented lines does
// not move the left edge, and lines of another size or too short are left out.
TEST(BodyMargins, PercentilesOfBodyLines) {
  std::vector<VisualLine> three{line("a", 100), line("a", 114), line("a", 128)};
  EXPECT_EQ(body_margins(three, 11), BodyMargins{});
  std::vector<VisualLine> twenty;
  // Two of the twenty lines start at 108 and eighteen at 72, so the indented tenth must not shift
  // the result.
  for (int i = 0; i < 20; ++i) twenty.push_back(line("a", 100 + 14 * i, i < 2 ? 108 : 72));
  EXPECT_EQ(body_margins(twenty, 11).left, 72);
  // lines not at body size or not across the column do not count
  std::vector<VisualLine> mixed = twenty;
  // The sixty strays added here start at 20 and outnumber the twenty body lines three to one. If
  // either group counted, the left edge would move away from 72.
  for (int i = 0; i < 30; ++i) mixed.push_back(line("a", 100, 20, 400, 0, 14));
  for (int i = 0; i < 30; ++i) mixed.push_back(line("a", 100, 20, 120));
  EXPECT_EQ(body_margins(mixed, 11), (BodyMargins{72, 520}));
}

TEST(PageSetup, Measured) {
  using Setup = ov_model::house::Setup;
  // With neither lines nor page sizes the result is A4, 11906 × 16838 twips, with default margins.
  EXPECT_EQ(measure_page_setup({}, {}, 11), (Setup{11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0}));

  // Ten A4 pages against one Letter page: the odd page must not sway the size. The size is also
  // brought to whole points before the conversion: 595.28 becomes 595, times 20 is 11900, and
  // 841.89 becomes 842, giving 16840.
  std::vector<std::pair<double, double>> sizes(10, {595.28, 841.89});
  sizes.push_back({612, 792});
  Setup s = measure_page_setup({}, sizes, 11);
  EXPECT_EQ(s.width_tw, 11900u);
  EXPECT_EQ(s.height_tw, 16840u);
  EXPECT_EQ(s.left_tw, 1418u) << "no body lines: 70.9 points";
  EXPECT_EQ(s.right_tw, 1418u);
  EXPECT_EQ(s.top_tw, 1418);
  EXPECT_EQ(s.bottom_tw, 1530);

  // A landscape page keeps its longer side as the width; the sides are not swapped.
  Setup land = measure_page_setup({}, {{842, 595}}, 11);
  EXPECT_EQ(land.width_tw, 16840u);
  EXPECT_EQ(land.height_tw, 11900u);

  // Left margins are held between 720 and 2880 twips: 20 points would be 400 and is raised to 720,
  // 200 points would be 4000 and is lowered to 2880, and 90 points passes through as 1800.
  for (auto [x0, want] : {std::pair{20.0, 720u}, std::pair{200.0, 2880u}, std::pair{90.0, 1800u}}) {
    std::vector<VisualLine> lines;
    for (int i = 0; i < 10; ++i) lines.push_back(line("a", 100 + 14 * i, x0, 560));
    EXPECT_EQ(measure_page_setup(lines, {{595, 842}}, 11).left_tw, want) << x0;
  }

  // The top margin is measured from the top of the type: 90 less the 12-point size is 78 points.
  // The bottom one runs from the last line to the page end: 842 − 700 = 142 points, or 2840 twips,
  // just under the ceiling of 2880.
  std::vector<VisualLine> top{line("a", 90, 72, 520, 0, 12), line("a", 700, 72, 520, 0, 12)};
  Setup t = measure_page_setup(top, {{595, 842}}, 12);
  EXPECT_EQ(t.top_tw, 78 * 20);
  EXPECT_EQ(t.bottom_tw, 142 * 20 > 2880 ? 2880 : 142 * 20);

  // At 2000 twips wide, two default side margins of 1418 would exceed the page, so both drop to
  // the floor of 720.
  Setup narrow = measure_page_setup({}, {{100, 842}}, 11);
  EXPECT_EQ(narrow.width_tw, 2000u);
  EXPECT_EQ(narrow.left_tw, 720u);
  EXPECT_EQ(narrow.right_tw, 720u);

  // Absurd page sizes are clamped too: 10 points would be 200 twips and becomes 1440, and the huge
  // height stops at 31680.
  Setup tiny = measure_page_setup({}, {{10, 1e9}}, 11);
  EXPECT_EQ(tiny.width_tw, 1440u);
  EXPECT_EQ(tiny.height_tw, 31680u);

  // lines of the plain-page road: 72 + 5.5 points a character, 11-point type
  auto ocr = [](std::size_t chars, double y) {
    return line(std::string(chars, 'a'), y, 72, 72 + 5.5 * static_cast<double>(chars));
  };
  // Pins how wide a line must be to count as body. Twenty characters span 110 points and are
  // ignored; twenty-one span 115.5 and count. Five such lines are enough for a measurement, where
  // three at the start of BodyMargins were not.
  std::vector<VisualLine> ocr_lines;
  for (int i = 0; i < 5; ++i) ocr_lines.push_back(ocr(20, 100 + 14 * i));
  EXPECT_EQ(body_margins(ocr_lines, 11), BodyMargins{});
  ocr_lines.clear();
  for (int i = 0; i < 5; ++i) ocr_lines.push_back(ocr(21, 100 + 14 * i));
  EXPECT_EQ(body_margins(ocr_lines, 11).left, 72);
}

// The clamp has to come first because converting a double such as 1e300 to an integer type that
// cannot hold it is undefined in C++. NaN compares false with everything, so it needs a fixed
// outcome as well: the lower bound.
TEST(Conversions, ClampedBeforeRounding) {
  EXPECT_EQ(to_twips(70.9, 720, 2880), 1418);
  // 0.025 points are 0.5 twips, which rounds up to 1.
  EXPECT_EQ(to_twips(0.025, 0, 100), 1) << "halves away from zero";
  EXPECT_EQ(to_twips(std::nan(""), 720, 2880), 720);
  EXPECT_EQ(to_twips(1e300, 720, 2880), 2880);
  EXPECT_EQ(to_half_points(-1e300, 16, 32), 16);
  // 10.25 points are 20.5 half-points, which rounds to 21.
  EXPECT_EQ(to_half_points(10.25, 16, 32), 21);
}

TEST(RunningChrome, PageNumberTests) {
  struct Case {
    const char* text;
    bool want;
  };
  // Some joining words count without a leading page word ("of", "von", "/"), while "sur" and "di"
  // need one. Digits are required, so dashes alone or spelled-out numbers fail. The two long digit
  // strings mark the length limit: 28 characters pass, 29 do not.
  const Case cases[] = {
      {"12", true},          {"- 12 -", true},        {"[3]", true},          {"(3).", true},
      {"\xE2\x80\x94 4 \xE2\x80\x94", true},         {"Page 3", true},       {"page 3 of 10", true},
      {"Seite 3 von 10", true}, {"p. 4", true},       {"S. 4", true},         {"page 3 sur 10", true},
      {"3 sur 10", false},   {"3 of 10", true},       {"3 / 10", true},       {"3 von 10", true},
      {"3 di 10", false},    {"page 3 di 10", true},  {"Page three", false},  {"CONFIDENTIAL", false},
      {"", false},           {"1234567890123456789012345678", true},     {"12345678901234567890123456789", false},
      {"--", false},         {"Page 3 of ten", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_standalone_page_number(c.text), c.want) << c.text;
}

TEST(RunningChrome, Templates) {
  struct Case {
    const char* text;
    // The page counts from 1 here, unlike the page of a VisualLine, which counts from 0.
    std::size_t page, pages;
    const char* want;
  };
  // A number turns into a field when it equals the page it stands on: "7" on page 3 and "Page 4 of
  // 10" on page 3 stay literal. Outer spaces go, and the letters keep their case.
  const Case cases[] = {
      {"12", 12, 20, "{page}"},
      {"- 12 -", 12, 20, "- {page} -"},
      {"7", 3, 10, "7"},
      {"Page 3 of 10", 3, 10, "Page {page} of {pages}"},
      {"PAGE 3 OF 10", 3, 10, "PAGE {page} OF {pages}"},
      {"Seite 3", 3, 10, "Seite {page}"},
      {"3 sur 10", 3, 10, "{page} sur {pages}"},
      {"Page 4 of 10", 3, 10, "Page 4 of 10"},
      {"  CONFIDENTIAL  ", 3, 10, "CONFIDENTIAL"},
      {"Draft 3 of 10 pages", 3, 10, "Draft {page} of {pages} pages"},
  };
  for (const Case& c : cases) EXPECT_EQ(templatize_page_text(c.text, c.page, c.pages), c.want) << c.text;
  // This is the key by which lines of different pages are matched. Case and outer spaces are
  // dropped and each run of digits becomes one "#", so pages 3 and 4 give the same key.
  // Lowercasing reaches beyond ASCII, as the umlaut shows.
  EXPECT_EQ(normalize_chrome("  Page 3 of 10 "), "page # of #");
  EXPECT_EQ(normalize_chrome("PAGE 4 OF 10"), "page # of #");
  EXPECT_EQ(normalize_chrome("\xC3\x84NDERUNG 2024"), "\xC3\xA4nderung #");

  ov_model::page::Line l;
  // Adding the same text to a slot twice keeps it once; a different text goes on a new line of
  // that slot.
  put_line_slot(l, "left", "A");
  put_line_slot(l, "left", "A");
  put_line_slot(l, "left", "B");
  put_line_slot(l, "middle", "C");
  put_line_slot(l, "right", "D");
  EXPECT_EQ(l, (ov_model::page::Line{"A\nB", "C", "D"}));
}

// Three lines a page at heights 300, 314 and 328, well away from the top and bottom where running
// lines are looked for. Pages count from 0.
std::vector<VisualLine> body_pages(std::size_t pages) {
  std::vector<VisualLine> out;
  for (std::size_t p = 0; p < pages; ++p)
    for (int i = 0; i < 3; ++i) out.push_back(line("Body text", 300 + 14 * i, 72, 520, static_cast<std::uint32_t>(p)));
  return out;
}

// `lines` with `extra` placed among its pages' lines (at the top or the bottom of its page).
std::vector<VisualLine> with(std::vector<VisualLine> lines, const std::vector<VisualLine>& extra) {
  for (const VisualLine& e : extra) {
    auto at = std::find_if(lines.begin(), lines.end(), [&](const VisualLine& l) { return l.page > e.page; });
    lines.insert(at, e);
  }
  // The order is by page, then by height. A stable sort keeps lines of equal height in the order
  // they were placed.
  std::stable_sort(lines.begin(), lines.end(), [](const VisualLine& a, const VisualLine& b) {
    return a.page != b.page ? a.page < b.page : a.y < b.y;
  });
  return lines;
}

TEST(RunningChrome, OnePageKeepsEverything) {
  ImportReport r;
  // Even a number at the foot of the page stays, since a single page cannot show that anything
  // repeats.
  auto lines = with(body_pages(1), {line("1", 820, 290, 300)});
  auto [out, page] = extract_running_chrome(lines, 1, r);
  EXPECT_EQ(out.size(), lines.size());
  EXPECT_EQ(page, ov_model::page::Page{});
  EXPECT_TRUE(r.notes.empty());
}

TEST(RunningChrome, RepeatedHeaderOnSomePages) {
  // The header stands on pages 1 to last − 1, counted from 0: four of ten pages are enough, three
  // are not.
  for (auto [last, taken] : {std::pair{5u, true}, std::pair{4u, false}}) {
    std::vector<VisualLine> extra;
    for (std::uint32_t p = 1; p < last; ++p) extra.push_back(line("CONFIDENTIAL", 50, 250, 345, p));
    auto lines = with(body_pages(10), extra);
    ImportReport r;
    auto [out, page] = extract_running_chrome(lines, 10, r);
    if (!taken) {
      EXPECT_EQ(out.size(), lines.size());
      EXPECT_EQ(r.find("pdf-chrome"), nullptr);
      continue;
    }
    // Ten pages of three body lines remain; the four header lines are gone.
    EXPECT_EQ(out.size(), 30u);
    EXPECT_EQ(page.default_.header, (ov_model::page::Line{"", "CONFIDENTIAL", ""}));
    EXPECT_EQ(page.default_.footer, ov_model::page::Line{});
    // An empty pair says that the first page differs by having nothing, whereas no pair at all
    // means it follows the default.
    EXPECT_EQ(page.first, ov_model::page::Pair{}) << "the first page shows no running head";
    ASSERT_NE(r.find("pdf-chrome"), nullptr);
    EXPECT_EQ(r.find("pdf-chrome")->examples, std::vector<std::string>{"CONFIDENTIAL"});
    EXPECT_EQ(r.find("pdf-chrome")->effect, Effect::kept);
  }
}

TEST(RunningChrome, PageOfPagesFooterOnEveryPage) {
  std::vector<VisualLine> extra;
  for (std::uint32_t p = 0; p < 10; ++p)
    extra.push_back(line("Page " + std::to_string(p + 1) + " of 10", 800, 260, 335, p));
  ImportReport r;
  auto [out, page] = extract_running_chrome(with(body_pages(10), extra), 10, r);
  EXPECT_EQ(out.size(), 30u);
  EXPECT_EQ(page.default_.footer, (ov_model::page::Line{"", "Page {page} of {pages}", ""}));
  EXPECT_EQ(page.first, std::nullopt) << "the first page's pair equals the default and is dropped";
}

TEST(RunningChrome, SlotsAndPlainPageBands) {
  struct Case {
    double x0, x1;
    std::uint8_t band;
    const char* slot;
  };
  const double W = 595;
  // The edges decide, not the middle: 0.29–0.41 and 0.31–0.39 share the midpoint 0.35, yet the
  // first is left and the second centred. The left cut lies between 0.29 and 0.31 of the width,
  // the right one between 0.69 and 0.71. Lines with a band are centred whatever their edges.
  const Case cases[] = {
      {0.29 * W, 0.41 * W, 0, "left"},   {0.31 * W, 0.39 * W, 0, "center"}, {0.59 * W, 0.71 * W, 0, "right"},
      {0.60 * W, 0.69 * W, 0, "center"}, {0.29 * W, 0.41 * W, 2, "center"}, {0.59 * W, 0.71 * W, 1, "center"},
  };
  for (const Case& c : cases) {
    std::vector<VisualLine> extra;
    for (std::uint32_t p = 0; p < 3; ++p) {
      // Banded lines sit at mid-page, so nothing but the band marks them as running lines: 1 for
      // the header, 2 for the footer.
      VisualLine l = line("Acme Ltd", c.band ? 400 : 820, c.x0, c.x1, p);
      l.band = c.band;
      extra.push_back(l);
    }
    ImportReport r;
    auto [out, page] = extract_running_chrome(with(body_pages(3), extra), 3, r);
    const ov_model::page::Line& got = c.band == 1 ? page.default_.header : page.default_.footer;
    // Made a std::string because comparing a const char* with a literal would compare addresses.
    std::string want_slot = std::string(c.slot);
    EXPECT_EQ(want_slot == "left" ? got.left : want_slot == "right" ? got.right : got.center, "Acme Ltd")
        << c.x0 / W << " " << c.x1 / W << " band " << int(c.band);
  }
}

TEST(RunningChrome, PageNumbersAndLongKeys) {
  // a bare number at the bottom is a page number even when it does not repeat
  std::vector<VisualLine> extra{line("- 2 -", 820, 280, 310, 1), line("7", 820, 290, 300, 2)};
  std::string long_text(111, 'x');
  for (std::uint32_t p = 0; p < 3; ++p) extra.push_back(line(long_text, 30, 72, 520, p));
  ImportReport r;
  auto [out, page] = extract_running_chrome(with(body_pages(3), extra), 3, r);
  // Nine body lines and three long headers remain; the two page numbers are taken out.
  EXPECT_EQ(out.size(), 12u) << "the long repeated header stays body text";
  EXPECT_EQ(page.default_.footer.center, "- {page} -\n7");
  EXPECT_EQ(page.first, ov_model::page::Pair{});
}

TEST(RunningChrome, FirstPageDiffers) {
  std::vector<VisualLine> extra;
  for (std::uint32_t p = 1; p < 10; ++p) extra.push_back(line("Acme header", 40, 250, 345, p));
  // The first page has its own text at the header's height, twice, to check that a repeat within
  // one page does not make it a running head.
  extra.push_back(line("Cover note", 40, 250, 345, 0));
  extra.push_back(line("Cover note", 45, 250, 345, 0));
  ImportReport r;
  auto [out, page] = extract_running_chrome(with(body_pages(10), extra), 10, r);
  EXPECT_EQ(page.default_.header.center, "Acme header");
  EXPECT_EQ(page.first, ov_model::page::Pair{}) << "two on one page do not reach the threshold of four";
}

}  // namespace
}  // namespace ov_pdf::test
