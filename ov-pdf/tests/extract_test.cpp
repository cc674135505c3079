// The page device (glyph size, advance, position, font style, colour, rules, bounds) and visual
// lines from glyphs, on hand-made glyph events.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ov_pdf/lines.hpp"

namespace ov_pdf::test {
namespace {

// Hand-made glyph events and paths go into a PageExtractor, which turns them into measured glyphs
// and horizontal rules; a second group of tests feeds such glyphs to glyphs_to_lines and checks
// the rows, segments and spans that come out. event() builds the raw input of the first step.
// hit() and word() build its output directly, so the line tests do not depend on the extractor. An
// extractor gathers glyphs, rules and font styles over its lifetime, so tests with independent
// cases make a new one for each. Most cases sit just inside and just outside a limit, so a changed
// threshold shows up as a failure.
GlyphEvent event(std::string text, double x, double y, double size, const FontFacts* font = nullptr) {
  GlyphEvent g;
  g.text = std::move(text);
  g.trm = Matrix{size, 0, 0, size, x, y};
  g.font = font;
  g.outline = font != nullptr;
  return g;
}

TEST(GlyphDevice, SizeAdvanceAndPositionFromTheTransforms) {
  struct Case {
    const char* what;
    Matrix trm, ctm;
    std::optional<double> advance;
    double size, width, x, y;
  };
  // Advances are in thousandths of the size: 600 at size 10 is 6 wide. The page transform applies
  // on top, so x = 2 × 5 + 1 = 11. In the third case the size comes from the vertical scale, 0.4 ×
  // 30 = 12, and the width from the horizontal one. The limits apply to the size first and the
  // width follows: 200 is held to 96, so the width is 48, and 2 is raised to 4, so the least width
  // is 0.15 × 4 = 0.6.
  const Case cases[] = {
      {"font size in the glyph transform", {10, 0, 0, 10, 5, 7}, {}, 600, 10, 6, 5, 7},
      {"page scale applies to the size", {10, 0, 0, 10, 5, 7}, {2, 0, 0, 2, 1, 1}, 500, 20, 10, 11, 15},
      {"unit glyph matrix under a scaling page transform", {0.01, 0, 0, 0.4, 0, 0}, {1, 0, 0, 30, 0, 0}, 500,
       12, 0.01 * 500, 0, 0},
      {"tiny matrices: thousand times, at least 6", {0.001, 0, 0, 0.001, 0, 0}, {}, 500, 6, 0.9, 0, 0},
      {"size held to 96", {200, 0, 0, 200, 0, 0}, {}, 500, 96, 48, 0, 0},
      {"size held to 4 and the width to 0.15 × size", {2, 0, 0, 2, 0, 0}, {}, 10, 4, 0.6, 0, 0},
      {"no advance reads as 500", {10, 0, 0, 10, 0, 0}, {}, std::nullopt, 10, 5, 0, 0},
  };
  for (const Case& c : cases) {
    // A new extractor for each case keeps glyphs[0] the glyph of that case. The event holds a bare
    // pointer to f, so f has to live until draw_glyph returns.
    PageExtractor ex(3);
    FontFacts f;
    GlyphEvent g = event("a", 0, 0, 1, &f);
    g.trm = c.trm;
    g.ctm = c.ctm;
    g.advance = c.advance;
    ex.draw_glyph(g);
    ASSERT_EQ(ex.glyphs.size(), 1u) << c.what;
    EXPECT_NEAR(ex.glyphs[0].size, c.size, 1e-9) << c.what;
    EXPECT_NEAR(ex.glyphs[0].width, c.width, 1e-9) << c.what;
    EXPECT_NEAR(ex.glyphs[0].x, c.x, 1e-9) << c.what;
    EXPECT_NEAR(ex.glyphs[0].y, c.y, 1e-9) << c.what;
  }
}

TEST(GlyphDevice, TextlessGlyphsAddNothing) {
  PageExtractor ex;
  // The NUL needs the constructor with a length, since a plain literal would end at it and repeat
  // the empty case. The other bytes are U+FEFF, which has no visible text either.
  for (std::string t : {std::string(), std::string("\xEF\xBB\xBF"), std::string("\0", 1),
                        std::string("\xEF\xBB\xBF\xEF\xBB\xBF")})
    ex.draw_glyph(event(t, 0, 0, 10));
  std::string nul_feff = std::string("\0", 1) + "\xEF\xBB\xBF";
  ex.draw_glyph(event(nul_feff, 0, 0, 10));
  EXPECT_TRUE(ex.glyphs.empty());
  // A NUL inside real text is taken out and the rest is kept, so the glyph survives as "fi".
  ex.draw_glyph(event(std::string("f\0i", 3), 0, 0, 10));
  ASSERT_EQ(ex.glyphs.size(), 1u);
  EXPECT_EQ(ex.glyphs[0].text, "fi");
}

TEST(GlyphDevice, NonFiniteGlyphsAndPathsAreDropped) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  PageExtractor ex;
  for (Matrix m : {Matrix{nan, 0, 0, nan, 0, 0}, Matrix{10, 0, 0, 10, nan, 0}, Matrix{10, 0, 0, 10, 0, inf}}) {
    GlyphEvent g = event("x", 0, 0, 1);
    g.trm = m;
    ex.draw_glyph(g);
  }
  GlyphEvent g = event("x", 0, 0, 10);
  // Each number here is finite, but 1e308 × 10 overflows to infinity. The check therefore has to
  // look at the multiplied result, not just at the two matrices.
  g.ctm = Matrix{1e308, 0, 0, 1e308, 1e308, 0};
  ex.draw_glyph(g);
  EXPECT_TRUE(ex.glyphs.empty());
  // huge but finite numbers stay, their size held to 96
  GlyphEvent huge = event("x", 0, 0, 1);
  huge.trm = Matrix{1e308, 0, 0, 1e308, 1e308, -1e308};
  ex.draw_glyph(huge);
  ASSERT_EQ(ex.glyphs.size(), 1u);
  EXPECT_EQ(ex.glyphs[0].size, 96);
  EXPECT_EQ(ex.glyphs[0].y, -1e308);
  ex.draw_path(nan, 0, 100, 1);
  // Both ends are finite, yet the width of 2e308 is beyond the range of a double. Without a check
  // it would pass as an infinitely wide rule.
  ex.draw_path(-1e308, 0, 1e308, 1);
  ex.draw_path(0, -inf, 100, 1);
  EXPECT_TRUE(ex.rules.empty());
}

TEST(GlyphDevice, APageKeepsItsFirst200000Glyphs) {
  PageExtractor ex;
  GlyphEvent g = event("x", 0, 0, 10);
  // One glyph more than the limit: the extra one is not stored, but it is counted in dropped, so
  // the loss can be seen afterwards.
  for (std::size_t i = 0; i < kMaxGlyphsPerPage + 1; ++i) ex.draw_glyph(g);
  EXPECT_EQ(ex.glyphs.size(), kMaxGlyphsPerPage);
  EXPECT_EQ(ex.dropped, 1u);
}

TEST(GlyphDevice, FontStyleFromWeightNameAndFlag) {
  struct Case {
    const char* name;
    std::optional<int> weight;
    bool italic_flag;
    FontStyle want;
  };
  // A weight of 600 is bold and 599 is not. Without a weight the name decides, as in BoldMT, Black
  // or Semibold. Italic comes from the name or from the flag alone. The family is matched without
  // regard to case, and a name that is not recognised falls back to Liberation Serif.
  const Case cases[] = {
      {"Foo", 600, false, {true, false, "Liberation Serif"}},
      {"Foo", 599, false, {false, false, "Liberation Serif"}},
      {"Arial-BoldMT", std::nullopt, false, {true, false, "Liberation Sans"}},
      {"Calibri-Light", 300, false, {false, false, "Carlito"}},
      {"DejaVuSerif", 400, false, {false, false, "Liberation Serif"}},
      {"Helvetica-Oblique", std::nullopt, false, {false, true, "Liberation Sans"}},
      {"TimesNewRomanPS", std::nullopt, true, {false, true, "Liberation Serif"}},
      {"Georgia-Black", std::nullopt, false, {true, false, "Caladea"}},
      {"LibertinusSerif-Semibold", std::nullopt, false, {true, false, "Libertinus Serif"}},
      {"CARLITO", std::nullopt, false, {false, false, "Carlito"}},
  };
  for (const Case& c : cases) EXPECT_EQ(font_style(c.name, c.weight, c.italic_flag), c.want) << c.name;

  // Glyphs without an outline or font data are plain Liberation Serif; a font's style is worked
  // out once per page.
  PageExtractor ex;
  FontFacts bold{{1}, "Arial-BoldMT", std::nullopt, false};
  ex.draw_glyph(event("a", 0, 0, 10, &bold));
  // This event carries the bold font but has no outline, so it must get the plain style and not
  // the one already stored for that font.
  GlyphEvent t3 = event("b", 0, 0, 10, &bold);
  t3.outline = false;
  ex.draw_glyph(t3);
  // Same key, different name: worked out again, "Times" would be neither bold nor sans. A bold
  // result shows that the stored style was used, so a key must stand for one font within a page.
  FontFacts renamed{{1}, "Times", std::nullopt, false};
  ex.draw_glyph(event("c", 0, 0, 10, &renamed));
  ASSERT_EQ(ex.glyphs.size(), 3u);
  EXPECT_TRUE(ex.glyphs[0].bold);
  EXPECT_EQ(ex.glyphs[0].family, "Liberation Sans");
  EXPECT_FALSE(ex.glyphs[1].bold);
  EXPECT_EQ(ex.glyphs[1].family, "Liberation Serif");
  EXPECT_TRUE(ex.glyphs[2].bold) << "the same font key is looked up, not worked out again";
  EXPECT_EQ(ex.styles.size(), 1u);
}

TEST(GlyphDevice, PaintColours) {
  struct Case {
    int r, g, b, a;
    std::optional<std::string> want;
  };
  // Equal channels count as plain text at 40, 42 and 240 alike, while a difference of 6, as in
  // 240, 240, 234, is already a colour. Alpha 99 is too faint to keep its colour and 100 is
  // enough.
  const Case cases[] = {
      {40, 40, 40, 255, std::nullopt},  {40, 40, 50, 255, "#282832"}, {240, 240, 234, 255, "#f0f0ea"},
      {240, 240, 240, 255, std::nullopt}, {200, 0, 0, 99, std::nullopt}, {200, 0, 0, 100, "#c80000"},
      {42, 42, 42, 255, std::nullopt},  {43, 0, 0, 255, "#2b0000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(paint_colour(c.r / 255.f, c.g / 255.f, c.b / 255.f, c.a / 255.f), c.want)
        << c.r << "," << c.g << "," << c.b << " alpha " << c.a;
  // A NaN channel reads as 0, and 0.5 × 255 = 127.5 rounds up to 128, which is hex 80.
  EXPECT_EQ(paint_colour(std::nanf(""), 0.5f, 0.5f, 1), "#008080");
}

TEST(GlyphDevice, ThinWidePathsAreRules) {
  struct Case {
    double w, h;
    bool rule;
  };
  // Both limits are inclusive: at least 24 wide and at most 3.5 high. A height of 0 still counts,
  // as a stroked line can have no height of its own.
  for (Case c : {Case{24, 3.5, true}, Case{23.9, 3.5, false}, Case{24, 3.6, false}, Case{300, 0, true}}) {
    PageExtractor ex(2);
    ex.draw_path(10, 100, 10 + c.w, 100 + c.h);
    ASSERT_EQ(ex.rules.size(), c.rule ? 1u : 0u) << c.w << " × " << c.h;
    if (c.rule) {
      // A rule keeps the page and the middle of the path: for a height of 3.5 that is 100 + 1.75 =
      // 101.75.
      EXPECT_EQ(ex.rules[0], (HRule{2, 100 + c.h / 2}));
    }
  }
}

// ---- Lines ----------------------------------------------------------------------------------

GlyphHit hit(std::string text, double x, double y = 100, double size = 10, double width = 5) {
  GlyphHit g;
  g.text = std::move(text);
  g.x = x;
  g.y = y;
  g.size = size;
  g.width = width;
  g.family = "Liberation Serif";
  return g;
}

// A word of glyphs of width 5 from x.
std::vector<GlyphHit> word(std::string_view w, double x, double y = 100, double size = 10) {
  std::vector<GlyphHit> out;
  for (char c : w) {
    out.push_back(hit(std::string(1, c), x, y, size));
    // The step equals the default width in hit(), so the letters touch and no space is put between
    // them.
    x += 5;
  }
  return out;
}

TEST(VisualLines, FakeBoldOverprintIsDroppedOnlyWhenClose) {
  // The offset is a share of the size: at size 10 the second print lies 0.5 or 1 to the right. The
  // first is taken as fake bold and dropped, the second is kept as real letters.
  for (auto [offset, want] : {std::pair{0.05, "ab"}, std::pair{0.1, "aabb"}}) {
    auto a = word("ab", 0);
    auto b = word("ab", offset * 10);
    std::vector<GlyphHit> g = {a[0], b[0], a[1], b[1]};
    auto lines = glyphs_to_lines(g, 0, 600, 800);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, want) << offset;
  }
}

TEST(VisualLines, WordAndColumnGaps) {
  struct Case {
    double size, gap;
    const char* text;
    std::size_t segments;
  };
  // The gap runs from the right edge of "a" to the left edge of "b". A column starts at 1.5 ×
  // size, 15 for size 10 and 18 for size 12, and the line text still gets a space there. At size 4
  // a gap of 1.3 is a larger share of the size than 2.5 is at size 10, yet it gives no space, so
  // small text needs a least gap of its own.
  const Case cases[] = {
      {10, 2.5, "a b", 1},  {10, 2.2, "ab", 1},   {10, 14.6, "a b", 1},
      {10, 15, "a b", 2},   {12, 18, "a b", 2},   {12, 17.3, "a b", 1},
      {4, 1.3, "ab", 1},    {4, 1.5, "a b", 1},
  };
  for (const Case& c : cases) {
    std::vector<GlyphHit> g = {hit("a", 0, 100, c.size, 5), hit("b", 5 + c.gap, 100, c.size, 5)};
    auto lines = glyphs_to_lines(g, 0, 600, 800);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.text) << "size " << c.size << " gap " << c.gap;
    EXPECT_EQ(lines[0].segments.size(), c.segments) << "size " << c.size << " gap " << c.gap;
  }
  auto lines = glyphs_to_lines({hit("a", 0, 100, 12, 5), hit("b", 23, 100, 12, 5)}, 0, 600, 800);
  ASSERT_EQ(lines[0].segments.size(), 2u);
  EXPECT_EQ(lines[0].segments[0], (LineSegment{{TextSpan{"a"}}, "a", 0, 5}));
  EXPECT_EQ(lines[0].segments[1], (LineSegment{{TextSpan{"b"}}, "b", 23, 28}));
  EXPECT_EQ(lines[0].x0, 0);
  EXPECT_EQ(lines[0].x1, 28);
}

TEST(VisualLines, BaselinesWithinTheRowTolerance) {
  // The larger glyph is 10 high and the row limit lies between 4.1 and 4.3, enough to keep a
  // slightly raised or lowered glyph in its row.
  for (auto [dy, rows] : {std::pair{4.1, 1u}, std::pair{4.3, 2u}}) {
    auto lines = glyphs_to_lines({hit("a", 0, 100, 10), hit("b", 20, 100 + dy, 8)}, 0, 600, 800);
    EXPECT_EQ(lines.size(), rows) << dy;
  }
  // The glyphs come in the wrong order on purpose: the text follows x, not drawing order. The
  // row's baseline and size are averages, (104 + 100) / 2 = 102 and (8 + 10) / 2 = 9.
  auto lines = glyphs_to_lines({hit("b", 5, 104, 8), hit("a", 0, 100, 10)}, 1, 600, 800);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "ab");
  EXPECT_DOUBLE_EQ(lines[0].y, 102);
  EXPECT_DOUBLE_EQ(lines[0].size, 9);
  EXPECT_EQ(lines[0].page, 1u);
  EXPECT_EQ(lines[0].page_width, 600);
}

TEST(VisualLines, BlankRowsAndSegmentsVanish) {
  EXPECT_TRUE(glyphs_to_lines({hit(" ", 0), hit(" ", 5)}, 0, 600, 800).empty());
  // The gap of 95 would open a second segment, but it would hold nothing except a space and a
  // no-break space. It is removed, and no trailing space is left in the text.
  auto lines = glyphs_to_lines({hit("a", 0), hit(" ", 100), hit("\xC2\xA0", 105)}, 0, 600, 800);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "a");
  EXPECT_EQ(lines[0].segments.size(), 1u);
}

TEST(VisualLines, ColourFamilyAndShares) {
  // Seven red letters of ten give the line its colour and six do not. For the family, six of ten
  // are enough.
  for (auto [red, want] : {std::pair{7, true}, std::pair{6, false}}) {
    std::vector<GlyphHit> g = word("abcdefghij", 0);
    for (int i = 0; i < red; ++i) g[static_cast<std::size_t>(i)].colour = "#ff0000";
    g[0].bold = true;
    g[1].italic = true;
    g[2].italic = true;
    for (int i = 0; i < 6; ++i) g[static_cast<std::size_t>(i)].family = "Carlito";
    auto lines = glyphs_to_lines(g, 0, 600, 800);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].colour, want ? std::optional<std::string>("#ff0000") : std::nullopt) << red;
    EXPECT_DOUBLE_EQ(lines[0].bold_share, 0.1);
    EXPECT_DOUBLE_EQ(lines[0].italic_share, 0.2);
    EXPECT_EQ(lines[0].family, "Carlito");
  }
}

TEST(Spans, PushTrimSliceAndBold) {
  std::vector<TextSpan> s;
  push_span(s, "a", false, false, std::nullopt);
  // The empty piece has another style, but it must not end the run: "b" still joins "a" in one
  // span.
  push_span(s, "", true, false, std::nullopt);
  push_span(s, "b", false, false, std::nullopt);
  push_span(s, "c", true, false, std::nullopt);
  EXPECT_EQ(s, (std::vector<TextSpan>{{"ab"}, {"c", true}}));

  // White space is reduced across span borders: "x " keeps one space, so the spaces before "y" go,
  // and spans left without text disappear.
  std::vector<TextSpan> messy{{"  x \t "}, {"  y", true}, {"  ", false, true}, {" \n", true}};
  EXPECT_EQ(trim_spans(messy), (std::vector<TextSpan>{{"x "}, {"y", true}}));

  std::vector<TextSpan> two{{"abc", true}, {"def", false, false, "#ff0000"}};
  // The offset falls on the border between the spans, so the bold one drops out whole and leaves
  // no empty piece. A colour becomes a Font mark unless it equals the colour passed in, as the
  // next call shows.
  auto from3 = slice_spans_from(two, 3, std::nullopt);
  ASSERT_EQ(from3.size(), 1u);
  EXPECT_EQ(from3[0], ov_model::Inline(ov_model::Text{
                          "def", {ov_model::Mark(ov_model::Mark::Font{std::nullopt, std::nullopt, "#ff0000"})}}));
  EXPECT_EQ(slice_spans_from(two, 3, "#ff0000")[0], ov_model::Inline(ov_model::Text{"def", {}}));
  auto from1 = slice_spans_from(two, 1, std::nullopt);
  ASSERT_EQ(from1.size(), 2u);
  EXPECT_EQ(from1[0], ov_model::Inline(ov_model::Text{"bc", {ov_model::Mark(ov_model::Mark::Strong{})}}));
  // An offset at the end, 3 + 3 = 6, or far past it gives one empty text, not an empty list or an
  // error.
  for (std::size_t past : {6u, 60u})
    EXPECT_EQ(slice_spans_from(two, past, std::nullopt), std::vector<ov_model::Inline>{ov_model::Text{}});

  using ov_model::Mark;
  // The blank piece in the middle is not bold, but it has no letters and does not stop the bold
  // from counting as uniform. Other marks, here Em, stay.
  std::vector<ov_model::Inline> all_bold{ov_model::Text{"a", {Mark(Mark::Strong{}), Mark(Mark::Em{})}},
                                         ov_model::Text{" ", {}}, ov_model::Text{"b", {Mark(Mark::Strong{})}}};
  auto stripped = strip_uniform_bold(all_bold);
  EXPECT_EQ(stripped[0], ov_model::Inline(ov_model::Text{"a", {Mark(Mark::Em{})}}));
  EXPECT_EQ(stripped[2], ov_model::Inline(ov_model::Text{"b", {}}));
  // One piece with letters that is not bold makes the bold meaningful, so the input must come back
  // unchanged.
  all_bold[2] = ov_model::Text{"b", {}};
  EXPECT_EQ(strip_uniform_bold(all_bold), all_bold);
}

TEST(Spans, ColumnClusters) {
  auto line = [](std::vector<double> xs) {
    VisualLine l;
    for (double x : xs) l.segments.push_back(LineSegment{{}, "t", x, x + 10});
    return l;
  };
  // 72 and 80 are close enough to form one column, which is placed at its leftmost start.
  std::vector<VisualLine> four = {line({72, 300}), line({80, 300}), line({72, 300}), line({80, 300})};
  std::vector<const VisualLine*> ptrs;
  for (auto& l : four) ptrs.push_back(&l);
  EXPECT_EQ(cluster_columns(ptrs), (std::vector<double>{72, 300}));
  // 300 occurs in one line of four, too few for a column. That leaves one column, and fewer than
  // two give nullopt, as the last case shows with 72 and 75.
  std::vector<VisualLine> one = {line({72, 300}), line({80}), line({72}), line({80})};
  ptrs.clear();
  for (auto& l : one) ptrs.push_back(&l);
  EXPECT_EQ(cluster_columns(ptrs), std::nullopt);
  std::vector<VisualLine> single = {line({72}), line({75})};
  ptrs = {&single[0], &single[1]};
  EXPECT_EQ(cluster_columns(ptrs), std::nullopt);
}

}  // namespace
}  // namespace ov_pdf::test
