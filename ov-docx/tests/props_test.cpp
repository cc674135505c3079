// Run properties: reading a w:rPr and laying one set over another.

#include <gtest/gtest.h>

#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/props.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

using import::Props;
using import::Theme;
using import::Tri;
using import::Underline;

// Wraps the children in a w:rPr and reads it, so a case holds nothing but the markup it is about.
// The default theme has no faces, so theme fonts then resolve to nothing. The snippet ends with
// the call while the result is used afterwards, so a Props must not point into its text.
Props read_props(std::string_view inner, const Theme& theme = {}) {
  Snippet s("<w:rPr>" + std::string(inner) + "</w:rPr>");
  return Props::read(s.node(), theme);
}

struct PropsCase {
  std::string rpr;
  Props expected;
};

// Starts from an all unset Props and lets the callback set fields. The comparisons take the whole
// value, so a field that the reader sets by mistake fails a case just as a missing one does.
Props with(auto set) {
  Props p;
  set(p);
  return p;
}

TEST(PropsRead, EachChildAndItsValues) {
  // Two different faces, so a case shows whether the major or the minor one was picked.
  const Theme theme{"Major Face", "Minor Face"};
  // Toggles compare by exact case: "false" is off but "FALSE" is on. For a repeated child the last
  // one counts, and a bad size clears the earlier one: 20 then "x" gives none. An unknown
  // vertAlign instead keeps what was there. 4294967296 is one more than 32 bits hold, so it is no
  // size. Fonts go by w:ascii, then w:hAnsi, then the theme, and a later w:rFonts without any of
  // these drops the earlier font.
  const std::vector<PropsCase> cases = {
      {"", {}},
      {"<w:b/>", with([](Props& p) { p.bold = Tri::on; })},
      {"<w:b w:val=\"0\"/>", with([](Props& p) { p.bold = Tri::off; })},
      {"<w:b w:val=\"false\"/><w:i w:val=\"off\"/><w:caps w:val=\"none\"/>",
       with([](Props& p) { p.bold = p.italic = p.caps = Tri::off; })},
      {"<w:b w:val=\"FALSE\"/>", with([](Props& p) { p.bold = Tri::on; })},
      {"<w:b w:val=\"1\"/><w:b w:val=\"0\"/>", with([](Props& p) { p.bold = Tri::off; })},
      {"<w:smallCaps/><w:vanish w:val=\"true\"/>", with([](Props& p) { p.small_caps = p.hidden = Tri::on; })},
      {"<w:strike/><w:dstrike w:val=\"0\"/>", with([](Props& p) { p.strike = Tri::on; })},
      {"<w:strike w:val=\"0\"/><w:dstrike/>", with([](Props& p) { p.strike = Tri::on; })},
      {"<w:strike w:val=\"0\"/>", with([](Props& p) { p.strike = Tri::off; })},
      {"<w:u/>", with([](Props& p) { p.underline = Underline::single; })},
      {"<w:u w:val=\"double\"/>", with([](Props& p) { p.underline = Underline::double_; })},
      {"<w:u w:val=\"none\"/>", with([](Props& p) { p.underline = Underline::none; })},
      {"<w:u w:val=\"wave\"/>", with([](Props& p) { p.underline = Underline::single; })},
      {"<w:sz w:val=\"24\"/>", with([](Props& p) { p.size_hpt = 24u; })},
      {"<w:sz w:val=\"+22\"/>", with([](Props& p) { p.size_hpt = 22u; })},
      {"<w:sz w:val=\"-2\"/>", {}},
      {"<w:sz w:val=\"12pt\"/>", {}},
      {"<w:sz w:val=\"4294967296\"/>", {}},
      {"<w:sz w:val=\"20\"/><w:sz w:val=\"x\"/>", {}},
      {"<w:color w:val=\"FF0000\"/><w:highlight w:val=\"yellow\"/>",
       with([](Props& p) { p.color = "FF0000", p.highlight = "yellow"; })},
      {"<w:color w:val=\"auto\"/><w:color/>", {}},
      {"<w:vertAlign w:val=\"superscript\"/>", with([](Props& p) { p.vert_align = 1; })},
      {"<w:vertAlign w:val=\"subscript\"/>", with([](Props& p) { p.vert_align = -1; })},
      {"<w:vertAlign w:val=\"subscript\"/><w:vertAlign w:val=\"baseline\"/>", with([](Props& p) { p.vert_align = 0; })},
      {"<w:vertAlign w:val=\"superscript\"/><w:vertAlign w:val=\"raised\"/>", with([](Props& p) { p.vert_align = 1; })},
      {"<w:rFonts w:ascii=\"Arial\" w:hAnsi=\"Calibri\"/>", with([](Props& p) { p.font = "Arial"; })},
      {"<w:rFonts w:hAnsi=\"Calibri\" w:asciiTheme=\"minorHAnsi\"/>", with([](Props& p) { p.font = "Calibri"; })},
      {"<w:rFonts w:asciiTheme=\"majorHAnsi\"/>", with([](Props& p) { p.font = "Major Face"; })},
      {"<w:rFonts w:asciiTheme=\"minorHAnsi\"/>", with([](Props& p) { p.font = "Minor Face"; })},
      {"<w:rFonts w:eastAsia=\"MS Mincho\"/>", {}},
      {"<w:rFonts w:ascii=\"Arial\"/><w:rFonts w:eastAsia=\"X\"/>", {}},
      {"<w:lang w:val=\"de-DE\"/><w:spacing w:val=\"20\"/><w:kern w:val=\"28\"/>", {}},
  };
  for (const PropsCase& c : cases) EXPECT_EQ(read_props(c.rpr, theme), c.expected) << c.rpr;
}

TEST(PropsRead, OnlyMainNamespaceChildrenAndAttributesCount) {
  // Written out rather than passed to read_props, because the w:rPr itself has to declare the
  // second prefix.
  const std::string rpr = "<w:rPr xmlns:o=\"urn:other\"><o:b/><w:i o:val=\"0\"/><w:sz o:val=\"30\"/></w:rPr>";
  Snippet s(rpr);
  Props p = Props::read(s.node(), {});
  EXPECT_EQ(p.bold, Tri::unset);
  EXPECT_EQ(p.italic, Tri::on) << "an attribute in another namespace is no w:val";
  // The foreign o:val leaves w:sz without a value, which is no size rather than 30.
  EXPECT_EQ(p.size_hpt, std::nullopt);
}

TEST(PropsRead, ThemeFontsWithoutATheme) {
  EXPECT_EQ(read_props("<w:rFonts w:asciiTheme=\"majorHAnsi\"/>").font, std::nullopt);
  // A theme with just the major face does not lend it to a minor font.
  EXPECT_EQ(read_props("<w:rFonts w:asciiTheme=\"minorHAnsi\"/>", Theme{"Major", std::nullopt}).font, std::nullopt);
  EXPECT_EQ(Props::read(xml::Node(), {}), Props{}) << "no w:rPr gives all unset";
}

TEST(PropsOver, TopWinsWhereSetFieldByField) {
  // Between them the two sets cover a field set in both (color, bold), in the base alone (font,
  // size, italic) and in the top alone (strike, highlight).
  Props base = with([](Props& p) {
    p.font = "Base";
    p.color = "000000";
    p.size_hpt = 24u;
    p.bold = Tri::on;
    p.italic = Tri::on;
    p.underline = Underline::double_;
    p.vert_align = 1;
  });
  Props top = with([](Props& p) {
    p.color = "FF0000";
    // Off is a set value, unlike unset, so it must beat the base's on.
    p.bold = Tri::off;
    p.strike = Tri::on;
    p.highlight = "green";
  });
  Props expected = with([](Props& p) {
    p.font = "Base";
    p.color = "FF0000";
    p.highlight = "green";
    p.size_hpt = 24u;
    p.vert_align = 1;
    p.bold = Tri::off;
    p.italic = Tri::on;
    p.strike = Tri::on;
    p.underline = Underline::double_;
  });
  EXPECT_EQ(top.over(base), expected);
  // An empty set changes nothing, whether it lies on top or underneath.
  EXPECT_EQ(Props{}.over(base), base);
  EXPECT_EQ(base.over(Props{}), base);
  // Bold off from w:b w:val="0" stays off over a bold base.
  EXPECT_EQ(read_props("<w:b w:val=\"0\"/>").over(base).bold, Tri::off);
}

}  // namespace
}  // namespace ov_docx::test
