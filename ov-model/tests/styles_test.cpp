/*
 * Pins down how text styles are defined, merged, resolved, checked, described and stored as JSON.
 * Many tests fill a StyleDef, whose properties are optional, hand it to a Styles value through
 * set(), and compare the outcome with exact texts or numbers. Lengths ending in _tw are twentieths
 * of a point and sizes ending in _hpt are half points; the expected texts give both in points. The
 * tests share builder functions but no state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include "ov_model/json.hpp"
#include "ov_model/styles.hpp"

using namespace ov_model;
using namespace ov_model::styles;

namespace {

// Leaves the other properties unset, so a test that uses it shows the effect of the font alone.
StyleDef with_font(std::string f) {
  StyleDef d;
  d.font = std::move(f);
  return d;
}

}  // namespace

TEST(Styles, BuiltinBodyDescribesItself) {
  EXPECT_EQ(builtin("body").describe(),
            "Liberation Serif, 11 pt, not bold, not italic, justified, 9.9 pt after");
  // An empty definition adds nothing to body and says so; an unknown name yields such an empty
  // definition, not an error.
  EXPECT_EQ(StyleDef{}.describe(), "as Body");
  EXPECT_TRUE(builtin("custom").is_empty());
}

TEST(Styles, Heading3ResolvesOverBody) {
  // Nothing is set on s, so the result is the built-in heading laid over the built-in body.
  Styles s;
  const StyleDef r = s.resolved("heading3");
  EXPECT_EQ(r.font, "Liberation Serif");
  EXPECT_EQ(r.size_hpt, 22u);
  EXPECT_EQ(r.bold, false);
  EXPECT_EQ(r.italic, true);
  EXPECT_EQ(r.align, Align::left);
  EXPECT_EQ(r.space_before_tw, 275);
  EXPECT_EQ(r.space_after_tw, 165);
  EXPECT_EQ(r.keep_with_next, true);
  // Neither layer sets a left indent, so it stays unset in the resolved style instead of turning
  // into 0.
  EXPECT_FALSE(r.indent_left_tw);
}

TEST(Styles, NamesAreCaseSensitive) {
  Styles s;
  ASSERT_TRUE(s.set("heading1", with_font("Carlito")));
  // The own font is stored under heading1. Heading1 is a different, unknown name and resolves
  // exactly like body.
  EXPECT_EQ(s.resolved("Heading1"), s.resolved("body"));
  // defined() falls back to body for a name that is no style and returns a known name unchanged.
  EXPECT_EQ(defined("Heading1"), "body");
  EXPECT_EQ(defined("quote"), "quote");
}

TEST(Styles, OwnBodyFontReachesEveryStyle) {
  Styles s;
  ASSERT_TRUE(s.set("body", with_font("Carlito")));
  // Styles are laid over the resolved body, own definition included. This holds as long as no
  // other built-in style names a font of its own.
  for (const auto& n : builtin_names()) EXPECT_EQ(s.resolved(n).font, "Carlito") << n;
  EXPECT_EQ(s.fonts(), std::vector<std::string>{"Carlito"});
  EXPECT_EQ(Styles{}.fonts(), std::vector<std::string>{"Liberation Serif"});
}

TEST(Styles, OwnDefinitionOfUnknownNameNeverTakesPart) {
  Styles s;
  // Writes to defs directly because set() refuses an unknown name; resolved() has to ignore such
  // an entry by itself.
  s.defs["custom"] = with_font("Carlito");
  EXPECT_EQ(s.resolved("custom"), s.resolved("body"));
  EXPECT_EQ(s.resolved("body").font, "Liberation Serif");
}

TEST(Styles, SetMergesAndKeeps) {
  Styles s;
  ASSERT_TRUE(s.set("body", with_font("Carlito")));
  // The second set() carries only a size. It is laid over the stored definition; if it replaced
  // it, the font from the first call would be lost.
  StyleDef size;
  size.size_hpt = 24;
  ASSERT_TRUE(s.set("body", size));
  EXPECT_EQ(s.own("body").font, "Carlito");
  EXPECT_EQ(s.own("body").size_hpt, 24u);
}

TEST(Styles, SetRefusesUnknownNameAndInvalidDefinitionWithoutChange) {
  Styles s;
  // The name alone causes the refusal, since the definition is empty and breaks no rule.
  auto r = s.set("custom", StyleDef{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "no style \u201ccustom\u201d (styles: body, title, subtitle, party, quote, signature, "
            "heading1, heading2, heading3, footnote)");
  StyleDef bad;
  // One half point is 0.5 pt, below the lower limit of 1 pt.
  bad.size_hpt = 1;
  r = s.set("body", bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "style body: the size must be between 1 pt and 200 pt");
  // Neither refused call may leave an entry behind, not even an empty one.
  EXPECT_TRUE(s.defs.empty());
}

// One row of the ValidationRules table: a label printed on failure, the definition to check, and
// the expected message without its leading style name.
struct CheckCase {
  const char* what;
  StyleDef def;
  const char* message;  // nullptr: passes
};

namespace {
StyleDef d_size(std::uint32_t n) {
  StyleDef d;
  d.size_hpt = n;
  return d;
}
StyleDef d_color(std::string c) {
  StyleDef d;
  d.color = std::move(c);
  return d;
}
StyleDef d_line(LineSpacing l) {
  StyleDef d;
  d.line = l;
  return d;
}
StyleDef d_indent(std::int32_t first) {
  StyleDef d;
  d.indent_first_tw = first;
  return d;
}
StyleDef d_left(std::int32_t v) {
  StyleDef d;
  d.indent_left_tw = v;
  return d;
}
StyleDef d_before(std::int32_t v) {
  StyleDef d;
  d.space_before_tw = v;
  return d;
}
// These texts are compared in full, so they must match the library's messages letter for letter;
// the test adds the "style body: " in front.
constexpr const char* kFont = "a font is named by its family name, without quotes";
constexpr const char* kSize = "the size must be between 1 pt and 200 pt";
constexpr const char* kIndent = "an indent must be less than the width of the page";
constexpr const char* kSpace = "space before and after must be between 0 and a page";
constexpr const char* kColour = "a colour is written #rrggbb";
constexpr const char* kAuto = "line spacing must be between 0.25 and 10 lines";
constexpr const char* kExact = "line spacing must be between 1 pt and a page";
}  // namespace

TEST(Styles, ValidationRules) {
  // Many cases sit on both sides of a limit. Sizes are half points, so 2 and 400 are 1 pt and 200
  // pt and pass. Automatic line spacing counts 240 to a line: 60 is 0.25 lines and 2400 is 10, so
  // 59 and 2401 fail. Exact spacing runs from 20, which is 1 pt, to 11906. The font limit counts
  // bytes, and a name made only of white space is refused. INT32_MIN has no positive counterpart
  // in 32 bits, so a test of the indent's magnitude cannot simply negate it.
  const std::vector<CheckCase> cases{
        CheckCase{"size 1", d_size(1), kSize}, CheckCase{"size 2", d_size(2), nullptr},
        CheckCase{"size 400", d_size(400), nullptr}, CheckCase{"size 401", d_size(401), kSize},
        CheckCase{"font spaces", with_font("   "), kFont},
        CheckCase{"font padded", with_font(" Carlito "), nullptr},
        CheckCase{"font 100 bytes", with_font(std::string(100, 'a')), nullptr},
        CheckCase{"font 101 bytes", with_font(std::string(101, 'a')), kFont},
        CheckCase{"font quote", with_font("Car\"lito"), kFont},
        CheckCase{"font backslash", with_font("Car\\lito"), kFont},
        CheckCase{"font control", with_font("Car\x01lito"), kFont},
        CheckCase{"font C1 control", with_font("Car\xc2\x85lito"), kFont},
        CheckCase{"font no-break space only", with_font("\xc2\xa0"), kFont},
        CheckCase{"colour upper", d_color("#ABCDEF"), nullptr},
        CheckCase{"colour lower", d_color("#abcdef"), nullptr},
        CheckCase{"colour g", d_color("#abcdeg"), kColour},
        CheckCase{"colour no hash", d_color("abcdef"), kColour},
        CheckCase{"colour short", d_color("#abc"), kColour},
        CheckCase{"auto 59", d_line(LineSpacing::auto_(59)), kAuto},
        CheckCase{"auto 60", d_line(LineSpacing::auto_(60)), nullptr},
        CheckCase{"auto 2401", d_line(LineSpacing::auto_(2401)), kAuto},
        CheckCase{"exact 19", d_line(LineSpacing::exact(19)), kExact},
        CheckCase{"exact 20", d_line(LineSpacing::exact(20)), nullptr},
        CheckCase{"exact 11906", d_line(LineSpacing::exact(11906)), nullptr},
        CheckCase{"exact 11907", d_line(LineSpacing::exact(11907)), kExact},
        CheckCase{"at least 11907", d_line(LineSpacing::at_least(11907)), kExact},
        CheckCase{"indent -11906", d_left(-11906), nullptr},
        CheckCase{"indent 11906", d_left(11906), nullptr},
        CheckCase{"indent -11907", d_left(-11907), kIndent},
        CheckCase{"indent min", d_indent(INT32_MIN), kIndent},
        CheckCase{"space before -1", d_before(-1), kSpace},
        CheckCase{"space before 11907", d_before(11907), kSpace}};
  for (const auto& c : cases) {
    auto r = c.def.check("body");
    if (!c.message) {
      EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error().text());
    } else {
      // ASSERT leaves the test here on an unexpected pass, because the next line reads an error
      // that exists only when the check failed.
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().text(), std::string("style body: ") + c.message) << c.what;
    }
  }
}

TEST(Styles, FirstBrokenRuleWins) {
  StyleDef d;
  // Colour and size are both broken, yet the size is reported: check() follows its own order of
  // rules, not the order of assignment here.
  d.color = "bad";
  d.size_hpt = 1;
  EXPECT_EQ(d.check("title").error().text(), std::string("style title: ") + kSize);
}

// Divides by 20 and drops trailing zeros: 245 gives 12.25 and 220 gives 11 with no decimal part.
// For -1 the whole part is 0, but the sign must still appear.
TEST(Styles, Points) {
  EXPECT_EQ(points(220), "11 pt");
  EXPECT_EQ(points(198), "9.9 pt");
  EXPECT_EQ(points(245), "12.25 pt");
  EXPECT_EQ(points(-360), "-18 pt");
  EXPECT_EQ(points(0), "0 pt");
  EXPECT_EQ(points(-1), "-0.05 pt");
  EXPECT_EQ(d_size(25).describe(), "12.5 pt");
}

// Automatic spacing is divided by 240, so 276 gives 1.15, and 240 itself has its own wording. The
// exact and at-least kinds are twentieths of a point: 250 / 20 is 12.5 pt.
TEST(Styles, LineSpacingDescribe) {
  EXPECT_EQ(LineSpacing::auto_(240).describe(), "single line spacing");
  EXPECT_EQ(LineSpacing::auto_(360).describe(), "line spacing 1.5");
  EXPECT_EQ(LineSpacing::auto_(480).describe(), "line spacing 2");
  EXPECT_EQ(LineSpacing::auto_(276).describe(), "line spacing 1.15");
  EXPECT_EQ(LineSpacing::exact(240).describe(), "line spacing exactly 12 pt");
  EXPECT_EQ(LineSpacing::at_least(250).describe(), "line spacing at least 12.5 pt");
}

TEST(Styles, DescribeEveryProperty) {
  StyleDef d;
  // The sign chooses the wording: -360 is a hanging indent of 360 / 20 = 18 pt, printed without
  // the minus. A 0 that was set is still printed, because it differs from unset.
  d.indent_first_tw = -360;
  EXPECT_EQ(d.describe(), "hanging 18 pt");
  d.indent_first_tw = 0;
  EXPECT_EQ(d.describe(), "first line 0 pt");
  // Values of 0 and false are described too ("0 pt after", "no capitals"), since only unset
  // properties are left out.
  StyleDef all;
  all.font = "Carlito";
  all.size_hpt = 24;
  all.bold = true;
  all.italic = true;
  all.align = Align::center;
  all.indent_left_tw = 720;
  all.indent_right_tw = 360;
  all.indent_first_tw = 200;
  all.space_before_tw = 120;
  all.space_after_tw = 0;
  all.keep_with_next = false;
  all.color = "#112233";
  all.line = LineSpacing::exact(280);
  all.caps = false;
  all.small_caps = true;
  EXPECT_EQ(all.describe(),
            "Carlito, 12 pt, bold, italic, centred, indented 36 pt left, indented 18 pt right, "
            "first line 10 pt, 6 pt before, 0 pt after, not kept with the next, colour #112233, "
            "line spacing exactly 14 pt, no capitals, small capitals");
}

TEST(Styles, DescribeChange) {
  StyleDef before = builtin("body");
  StyleDef after = before;
  after.size_hpt = 24;
  after.keep_with_next = true;
  after.line = LineSpacing::exact(280);
  before.line = LineSpacing::auto_(240);
  // The receiver is the new definition and the argument the old one. keep_with_next is unset in
  // the old one and reads as "not set", while the line spacing has a value on both sides.
  EXPECT_EQ(after.describe_change(before),
            (std::vector<std::string>{"size 11 pt \u2192 12 pt", "keep with next not set \u2192 on",
                                      "line spacing single line spacing \u2192 line spacing exactly 14 pt"}));
  EXPECT_TRUE(after.describe_change(after).empty());
}

TEST(Styles, ChangesSkipsUnchangedResolution) {
  Styles earlier, later;
  // Body is 11 pt already, so an own size of 22 half points changes nothing: changes() compares
  // resolved styles, not stored definitions.
  StyleDef same;
  same.size_hpt = 22;
  ASSERT_TRUE(later.set("body", same));
  EXPECT_TRUE(Styles::changes(earlier, later).empty());
  // Title resolves to 16 pt, so 24 half points is a real change and the only one listed.
  StyleDef bigger;
  bigger.size_hpt = 24;
  ASSERT_TRUE(later.set("title", bigger));
  auto ch = Styles::changes(earlier, later);
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].first, "title");
  EXPECT_EQ(ch[0].second, std::vector<std::string>{"size 16 pt \u2192 12 pt"});
}

TEST(Styles, NormalizedDropsEmpty) {
  Styles s;
  s.defs["body"] = StyleDef{};
  s.defs["title"] = with_font("Carlito");
  auto n = s.normalized();
  ASSERT_EQ(n.size(), 1u);
  EXPECT_EQ(n.begin()->first, "title");
}

TEST(Styles, DisplayNames) {
  // An empty name has no first letter to upper-case and must come back empty.
  EXPECT_EQ(display_name(""), "");
  EXPECT_EQ(display_name("quote"), "Quote");
  EXPECT_EQ(display_name("body"), "Body");
  EXPECT_EQ(display_name("heading2"), "Heading 2");
  EXPECT_EQ(display_name("\xc3\x9f" "x"), "SSx");  // full upper-casing of ß
}

TEST(Styles, StyleIdIsFixed) {
  const Id a = style_id("body");
  EXPECT_EQ(a, style_id("body"));
  EXPECT_NE(a, style_id("title"));
  // The first ten characters of a ULID hold its time. Zeros there show that no clock enters the
  // id, which must stay the same for a name.
  EXPECT_EQ(a.str().substr(0, 10), "0000000000");
}

TEST(Styles, JsonRoundTripAndStrictReading) {
  StyleDef d;
  d.font = "Carlito";
  d.size_hpt = 24;
  d.align = Align::justify;
  d.indent_first_tw = -360;
  d.line = LineSpacing::auto_(240);
  d.small_caps = false;
  // Only properties that are set are written, so small_caps appears although it is false.
  const std::string text = json::write(d.to_json());
  EXPECT_EQ(text,
            R"({"font":"Carlito","size_hpt":24,"align":"justify","indent_first_tw":-360,"line":{"auto":240},"small_caps":false})");
  auto back = StyleDef::from_json(*json::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, d);
  EXPECT_EQ(json::write(StyleDef{}.to_json()), "{}");
  // A null value reads as a property that is not set.
  EXPECT_TRUE(StyleDef::from_json(*json::parse(R"({"font":null})"))->is_empty());
  // Each text is well-formed JSON, so the refusal has to come from from_json(). 4294967296 is
  // 2^32, one more than an unsigned 32-bit value holds, and 2147483648 is 2^31, one more than a
  // signed one holds. A line spacing takes exactly one kind.
  for (const char* bad :
       {R"({"fonts":"x"})", R"({"size_hpt":-1})", R"({"size_hpt":4294967296})",
        R"({"size_hpt":2.5})", R"({"bold":"yes"})", R"({"align":"middle"})",
        R"({"line":{"double":2}})", R"({"line":{"auto":240,"exact":1}})",
        R"({"indent_left_tw":2147483648})", "[]"}) {
    EXPECT_FALSE(StyleDef::from_json(*json::parse(bad))) << bad;
  }
}

TEST(Styles, StylesMapJson) {
  Styles s;
  // Title is set before body, yet body is written first: the output does not follow the order of
  // the calls.
  ASSERT_TRUE(s.set("title", with_font("Carlito")));
  ASSERT_TRUE(s.set("body", d_size(24)));
  const std::string text = json::write(s.to_json());
  EXPECT_EQ(text, R"({"body":{"size_hpt":24},"title":{"font":"Carlito"}})");
  auto back = Styles::from_json(*json::parse(text));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
  auto bad = Styles::from_json(*json::parse(R"({"body":{"sizes":1}})"));
  ASSERT_FALSE(bad);
  // rfind() from position 0 tests for a prefix: the error must begin with the style in which the
  // unknown key stood.
  EXPECT_EQ(bad.error().rfind("body: ", 0), 0u) << bad.error();
}
