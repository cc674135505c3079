/*
 * Checks how a clause's counters become a printed label, and how that label becomes the text used
 * to refer to the clause. A level supplies the number format and a text with placeholders such as
 * "%1"; the label fills these from the counters, and the reference then decides whether the
 * parent's reference must go in front. The presets supply ready-made levels, and applying one puts
 * them into a house while keeping what the house already had. The three preset level lists below
 * are constants shared by the tests.
 */
#include <gtest/gtest.h>

#include "ov_model/house.hpp"

using namespace ov_model::house;

namespace {
const auto us = NumberingPreset(NumberingPreset::UsArticle).levels();
const auto swiss = NumberingPreset(NumberingPreset::SwissArt).levels();
const auto german = NumberingPreset(NumberingPreset::GermanSection).levels();
}  // namespace

TEST(NumberingLevels, FormatNumber) {
  struct Case {
    std::uint64_t n;
    const char* format;
    const char* out;
  };
  // Format names are case-sensitive, and unknown ones such as "ordinal" or "Decimal" fall back to
  // plain digits. "none" and "bullet" give no text at all, and zero has no roman form.
  for (const auto& c : std::vector<Case>{{7, "decimalZero", "07"},
                                         {0, "decimalZero", "00"},
                                         {10, "decimalZero", "10"},
                                         {3, "upperRoman", "III"},
                                         {1994, "lowerRoman", "mcmxciv"},
                                         {4000, "lowerRoman", "mmmm"},
                                         {28, "lowerLetter", "bb"},
                                         {27, "upperLetter", "AA"},
                                         {0, "lowerRoman", ""},
                                         {5, "none", ""},
                                         {5, "bullet", ""},
                                         {5, "ordinal", "5"},
                                         {5, "Decimal", "5"}})
    EXPECT_EQ(format_number(c.n, c.format), c.out) << c.n << " " << c.format;
  EXPECT_EQ(letters(1), "a");
  EXPECT_EQ(letters(26), "z");
  // Letters repeat instead of counting in base 26: 52 is the second z, hence "zz", and 53 starts
  // the third round with "aaa".
  EXPECT_EQ(letters(52), "zz");
  EXPECT_EQ(letters(53), "aaa");
  EXPECT_EQ(letters(0), "");
}

TEST(NumberingLevels, PresetLabels) {
  // Depth counts from zero, and the list holds one counter for each depth down to the clause. A
  // label may use several counters, as in "Section 2.3", or just its own, as in "(b)".
  EXPECT_EQ(label(us, 0, {2}), "ARTICLE II");
  EXPECT_EQ(label(us, 1, {2, 3}), "Section 2.3");
  EXPECT_EQ(label(us, 3, {1, 1, 1, 2}), "(b)");
  EXPECT_EQ(label(german, 2, {1, 2, 3}), "c)");
  EXPECT_EQ(label(german, 0, {1}), "\u00a7 1");
  EXPECT_EQ(label(swiss, 3, {1, 1, 1, 4}), "(iv)");
}

TEST(NumberingLevels, LabelEdgeCases) {
  const std::vector<Level> two{Level::plain(1), Level::plain(2)};
  // Depth 3 lies past the two levels, so the counters are joined with full stops.
  EXPECT_EQ(label(two, 3, {1, 2, 1, 4}), "1.2.1.4");
  EXPECT_EQ(label({}, 0, {5}), "5");
  // Fewer counters than the depth calls for is no error; those present are joined.
  EXPECT_EQ(label({}, 3, {1, 2}), "1.2");
  auto one = [](std::string text) {
    Level l = Level::plain(1);
    l.text = std::move(text);
    return std::vector<Level>{l};
  };
  // A percent sign is literal unless a usable digit follows. "%0" stays as it is, and in "%%1" the
  // first sign is kept while "%1" becomes 3.
  EXPECT_EQ(label(one("%0."), 0, {3}), "%0.");
  EXPECT_EQ(label(one("%1%"), 0, {3}), "3%");
  EXPECT_EQ(label(one("%%1"), 0, {3}), "%3");
  EXPECT_EQ(label(one("100%"), 0, {3}), "100%");
  EXPECT_EQ(label(one("%2-%1"), 0, {3}), "0-3");  // no counter for depth 1
  // A placeholder for a deeper level without its own level takes decimal.
  Level roman = Level::plain(1);
  roman.format = "lowerRoman";
  roman.text = "%1/%3";
  EXPECT_EQ(label({roman}, 0, {4, 0, 7}), "iv/7");
}

TEST(NumberingLevels, References) {
  // This label already carries its parent's number, so "Art. 1" is not put in front. A label such
  // as "(a)" shows just its own counter and needs the parent.
  EXPECT_EQ(reference(swiss, 1, "1.1", "Art. 1"), "1.1");
  EXPECT_EQ(reference(swiss, 2, "(a)", "1.1"), "1.1(a)");
  EXPECT_EQ(reference(swiss, 3, "(i)", "1.1(a)"), "1.1(a)(i)");
  EXPECT_EQ(reference(us, 2, "1.1.1", "Section 1.1"), "1.1.1");
  EXPECT_EQ(reference(us, 3, "(a)", "1.1.1"), "1.1.1(a)");
  EXPECT_EQ(reference(german, 1, "(1)", "\u00a7 1"), "\u00a7 1(1)");
  EXPECT_EQ(reference(german, 2, "a)", "\u00a7 1(1)"), "\u00a7 1(1)a)");
  Level flat = Level::plain(1);
  // With "%2" alone the label lacks the parent's number, so the reference adds it. The joint
  // depends on the label: a full stop before "2", a space before "Part 2", nothing before "(b)".
  flat.text = "%2";
  const std::vector<Level> levels{Level::plain(1), flat};
  EXPECT_EQ(reference(levels, 1, "2", "1"), "1.2");
  EXPECT_EQ(reference(levels, 1, "2.", "1"), "1.2");
  EXPECT_EQ(reference(levels, 1, "Part 2", "1"), "1 Part 2");
  EXPECT_EQ(reference(levels, 1, "(b)", "1"), "1(b)");
  EXPECT_EQ(reference(levels, 1, "", "1"), "1");
  // A null parent and an empty one act alike: the label stands alone, with no stray separator.
  EXPECT_EQ(reference(levels, 1, "2", std::nullopt), "2");
  EXPECT_EQ(reference(levels, 1, "2", ""), "2");
  EXPECT_EQ(reference(levels, 0, " 3.2.. ", std::nullopt), "3.2");
  // Depth 5 has no level, so the label stands without the given parent and just loses its full
  // stop.
  EXPECT_EQ(reference(levels, 5, "x.", "1"), "x");
}

TEST(NumberingLevels, PlainLevel) {
  // The argument is the number of placeholders, so it is one more than the zero-based depth; zero
  // gives an empty text.
  EXPECT_EQ(Level::plain(3).text, "%1.%2.%3");
  EXPECT_EQ(Level::plain(1).text, "%1");
  EXPECT_EQ(Level::plain(0).text, "");
  const Level l = Level::plain(2);
  EXPECT_EQ(l.format, "decimal");
  EXPECT_EQ(l.left_tw, 709);
  EXPECT_EQ(l.hang_tw, 709);
  EXPECT_EQ(l.suffix, "tab");
  EXPECT_EQ(l.jc, "left");
}

TEST(NumberingLevels, PresetNames) {
  EXPECT_EQ(NumberingPreset(NumberingPreset::SwissArt).json_name(), "swiss_art");
  EXPECT_EQ(NumberingPreset(NumberingPreset::GermanSection).variant_name(), "GermanSection");
  EXPECT_EQ(NumberingPreset::from_json("us_article").value(), NumberingPreset::UsArticle);
  auto bad = NumberingPreset::from_json("roman");
  ASSERT_FALSE(bad);
  // The error names the accepted values, not merely the one refused.
  EXPECT_NE(bad.error().find("`german_section`"), std::string::npos);
  EXPECT_TRUE(NumberingPreset(NumberingPreset::Decimal).levels().empty());
  for (const auto& l : german) {
    EXPECT_EQ(l.suffix, "space");
    EXPECT_EQ(l.left_tw, 0);
    EXPECT_EQ(l.start, 1u);
  }
}

TEST(NumberingLevels, ApplyPresets) {
  const NumberingPreset swiss_p = NumberingPreset::SwissArt;
  const NumberingPreset decimal = NumberingPreset::Decimal;
  auto made = swiss_p.apply(std::nullopt);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->source, "preset:SwissArt");
  EXPECT_EQ(made->clauses, swiss);
  EXPECT_EQ(made->default_tab_tw, 0u);
  EXPECT_EQ(made->setup.paper(), "A4");
  EXPECT_FALSE(made->check());
  // The house made by a preset has nothing of its own to keep once its levels go, so decimal gives
  // no house.
  EXPECT_FALSE(decimal.apply(made));
  EXPECT_FALSE(decimal.apply(std::nullopt));

  House tpl = *made;
  tpl.source = "firm.dotx";
  WordStyle ws;
  ws.id = "Normal";
  ws.name = "Normal";
  ws.kind = "paragraph";
  // One style is enough for the house to survive decimal: the clause levels are emptied and the
  // styles stay.
  tpl.styles = {ws};
  auto plain = decimal.apply(tpl);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->clauses.empty());
  EXPECT_EQ(plain->styles, tpl.styles);
  auto us_h = NumberingPreset(NumberingPreset::UsArticle).apply(tpl);
  ASSERT_TRUE(us_h);
  EXPECT_EQ(us_h->clauses, us);
  // The source stays "firm.dotx", because a preset names itself as source when it creates the
  // house, not when it changes an existing one.
  EXPECT_EQ(us_h->source, "firm.dotx");
  EXPECT_EQ(us_h->styles, tpl.styles);
  EXPECT_EQ(us_h->setup, tpl.setup);
  // A house with only a different page setup keeps existing under decimal.
  House other = *made;
  other.setup.gutter_tw = 1;
  EXPECT_TRUE(decimal.apply(other));
}
