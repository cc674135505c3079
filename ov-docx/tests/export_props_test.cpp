// Style properties as Word writes them, and the export's value helpers.

#include <gtest/gtest.h>

#include "export_support.hpp"

namespace ov_docx::test {
namespace {

using parts::ppr;
using parts::rpr;

// Checks the XML text that style definitions turn into and the small helpers that convert fonts,
// times, names and numbering levels. The two property tests run tables of a style, an optional
// base and the expected XML. Without a base the style is written on its own; with one only the
// differences are written, including values that switch off what the base sets. Each case starts
// from a default StyleDef, which has nothing set, and changes just the fields it is about.
StyleDef base_keep() {
  StyleDef s;
  s.keep_with_next = true;
  return s;
}

TEST(StyleProperties, ParagraphPropertiesAloneAndOverABase) {
  struct Case {
    const char* what;
    StyleDef style;
    // No base and an empty base are different cases. No base passes a null pointer and the
    // alignment is written out; an empty StyleDef as base leaves out whatever both share.
    std::optional<StyleDef> base;
    std::string want;
  };
  StyleDef negative;
  // A negative space is expected as 0, not as a negative number.
  negative.space_before_tw = -120;
  StyleDef hanging;
  // The sign picks the attribute: -284 is written as w:hanging 284, and 284 as w:firstLine 284.
  hanging.indent_first_tw = -284;
  StyleDef first;
  first.indent_first_tw = 284;
  StyleDef spaced;
  spaced.line = LineSpacing::exact(300);
  spaced.space_after_tw = 60;
  StyleDef centred;
  centred.align = Align::center;
  StyleDef lined;
  lined.line = LineSpacing::at_least(280);
  StyleDef indented;
  indented.indent_left_tw = 567;
  // Where only the base sets something, the expected XML resets it explicitly: keepNext to 0, the
  // line to 240 auto, the left indent to 0. Leaving it out would let the base's value show
  // through.
  const std::vector<Case> cases = {
      {"nothing set", StyleDef{}, std::nullopt, "<w:jc w:val=\"both\"/>"},
      {"negative space before", negative, std::nullopt, "<w:spacing w:before=\"0\"/><w:jc w:val=\"both\"/>"},
      {"the base keeps with next", StyleDef{}, base_keep(), "<w:keepNext w:val=\"0\"/>"},
      {"both keep with next", base_keep(), base_keep(), ""},
      {"hanging indent", hanging, std::nullopt, "<w:ind w:hanging=\"284\"/><w:jc w:val=\"both\"/>"},
      {"first-line indent", first, std::nullopt, "<w:ind w:firstLine=\"284\"/><w:jc w:val=\"both\"/>"},
      {"exact line and space after", spaced, std::nullopt,
       "<w:spacing w:after=\"60\" w:line=\"300\" w:lineRule=\"exact\"/><w:jc w:val=\"both\"/>"},
      {"a base line, the style none", StyleDef{}, lined, "<w:spacing w:line=\"240\" w:lineRule=\"auto\"/>"},
      {"an at-least line over none", lined, StyleDef{}, "<w:spacing w:line=\"280\" w:lineRule=\"atLeast\"/>"},
      {"alignment that differs", centred, StyleDef{}, "<w:jc w:val=\"center\"/>"},
      {"an indent the style lacks", StyleDef{}, indented, "<w:ind w:left=\"0\"/>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ppr(c.style, c.base ? &*c.base : nullptr, "", ""), c.want) << c.what;
  // The first extra string lands between keepNext and the alignment, the second after the
  // alignment. The positions matter because WordprocessingML prescribes the order of paragraph
  // properties.
  EXPECT_EQ(ppr(base_keep(), nullptr, "<F/>", "<B/>"), "<w:keepNext/><F/><w:jc w:val=\"both\"/><B/>");
}

TEST(StyleProperties, RunPropertiesAloneAndOverABase) {
  StyleDef bold;
  bold.bold = true;
  StyleDef colour;
  // The colour is written in capitals without the number sign, and a style without one resets its
  // base's colour with "auto".
  colour.color = "#1f3a5c";
  StyleDef sans;
  sans.font = "Liberation Sans";
  // Font and size appear only against a base. Each size is written twice, as w:sz and w:szCs, and
  // a style lacking them falls back to Times New Roman and 22 half-points.
  sans.size_hpt = 24;
  StyleDef sized;
  sized.size_hpt = 20;
  struct Case {
    const char* what;
    StyleDef style;
    std::optional<StyleDef> base;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"bold over bold", bold, bold, ""},
      {"plain over bold", StyleDef{}, bold, "<w:b w:val=\"0\"/>"},
      {"bold alone", bold, std::nullopt, "<w:b/>"},
      {"colour alone", colour, std::nullopt, "<w:color w:val=\"1F3A5C\"/>"},
      {"no colour over one", StyleDef{}, colour, "<w:color w:val=\"auto\"/>"},
      {"font and size alone are never written", sans, std::nullopt, ""},
      {"font and size over the base",
       sans, StyleDef{},
       "<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Arial\" w:cs=\"Arial\" w:eastAsia=\"Arial\"/><w:sz w:val=\"24\"/>"
       "<w:szCs w:val=\"24\"/>"},
      {"no size over one", StyleDef{}, sized, "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>"},
      {"no font over one", StyleDef{}, sans,
       "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:cs=\"Times New Roman\" "
       "w:eastAsia=\"Times New Roman\"/><w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/>"},
  };
  for (const auto& c : cases) EXPECT_EQ(rpr(c.style, c.base ? &*c.base : nullptr), c.want) << c.what;
}

TEST(StyleProperties, StyleElement) {
  // The empty last argument must not leave an empty w:rPr element behind.
  EXPECT_EQ(parts::style_element("Quote", "Quote", "", "<w:jc w:val=\"left\"/>", ""),
            "<w:style w:type=\"paragraph\" w:styleId=\"Quote\"><w:name w:val=\"Quote\"/><w:basedOn w:val=\"Normal\"/>"
            "<w:qFormat/><w:pPr><w:jc w:val=\"left\"/></w:pPr></w:style>");
}

TEST(ExportValues, FontNamesTimesInitialsAndLevelTexts) {
  const std::pair<const char*, const char*> fonts[] = {
      {"Carlito", "Calibri"},          {"carlito", "carlito"},         {"Libertinus Serif", "Libertinus Serif"},
      {"Liberation Serif", "Times New Roman"}, {"Liberation Sans", "Arial"}, {"Caladea", "Cambria"},
      {"Arial", "Arial"}};
  // The lookup is exact and case-sensitive: "Carlito" becomes Calibri while "carlito" passes
  // through, as do names without a replacement.
  for (const auto& [in, out] : fonts) EXPECT_EQ(parts::word_font(in), out) << in;

  EXPECT_EQ(parts::iso_date_time(0), "1970-01-01T00:00:00Z");
  // The argument is in milliseconds and fractions of a second are dropped downwards: 1999 gives
  // second 1, and -1 gives the last second of 1969 where rounding towards zero would give 1970.
  EXPECT_EQ(parts::iso_date_time(1999), "1970-01-01T00:00:01Z");
  EXPECT_EQ(parts::iso_date_time(-1), "1969-12-31T23:59:59Z");
  EXPECT_EQ(parts::iso_date_time(1'763'424'000'000), "2025-11-18T00:00:00Z");

  // Repeated spaces make no empty initials, a wide Unicode space separates words too, and whole
  // characters are taken, not single bytes. Case is kept.
  EXPECT_EQ(parts::initials("north east  west"), "new");
  EXPECT_EQ(parts::initials("   "), "");
  EXPECT_EQ(parts::initials("\u00c9mile\u2003\u00f6zil"), "\u00c9\u00f6");

  // Levels count from 0, so level 2 lists three placeholders and level 8 lists nine.
  EXPECT_EQ(parts::clause_level_text(0), "%1");
  EXPECT_EQ(parts::clause_level_text(2), "%1.%2.%3");
  EXPECT_EQ(parts::clause_level_text(8), "%1.%2.%3.%4.%5.%6.%7.%8.%9");
}

}  // namespace
}  // namespace ov_docx::test
