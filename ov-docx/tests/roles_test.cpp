// What the body converter asks of the style sheet: chains, run properties, numbering, roles and
// the document's own body style.

#include <gtest/gtest.h>

#include "ov_docx/import/definitions.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

using namespace ov_docx::import;
using ov_model::Align;
using K = Role::Kind;

// The name is what roles are read from. based_on holds the id of the parent, the key in the
// sheet's map, and not its name. The outline level counts from 0.
Style named(std::string name, std::optional<std::string> based_on = std::nullopt,
            std::optional<std::uint8_t> outline = std::nullopt) {
  Style s;
  s.name = std::move(name);
  s.based_on = std::move(based_on);
  s.outline = outline;
  return s;
}

// The default style is an id as well and need not be among the styles. Of two entries with the
// same id the later one stays.
StyleSheet sheet_of(std::initializer_list<std::pair<std::string, Style>> styles,
                    std::optional<std::string> default_style = std::nullopt) {
  StyleSheet sheet;
  for (const auto& [id, style] : styles) sheet.styles.insert_or_assign(id, style);
  sheet.default_style = std::move(default_style);
  return sheet;
}

TEST(StyleChain, AncestorsFirstToLastWithALoopBound) {
  // One plain chain A, B, C, a style based on itself, a pair based on each other, and one whose
  // parent does not exist. The default is B, in the middle of the plain chain, so a lookup without
  // an id is told apart from one that starts at A.
  StyleSheet sheet = sheet_of({{"A", named("a", "B")}, {"B", named("b", "C")}, {"C", named("c")},
                               {"Self", named("self", "Self")}, {"P", named("p", "Q")}, {"Q", named("q", "P")},
                               {"Orphan", named("orphan", "Missing")}},
                              "B");
  // Gives the names of the styles in the chain, nearest first. They are the ids in lower case
  // here.
  auto ids = [&](std::optional<std::string_view> id) {
    std::vector<std::string> out;
    for (const Style* s : sheet.chain(id)) out.push_back(s->name);
    return out;
  };
  EXPECT_EQ(ids("A"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(ids(std::nullopt), (std::vector<std::string>{"b", "c"})) << "no id: the default style";
  // An id that is not defined gives an empty chain. It does not fall back to the default style,
  // which is for a missing id alone.
  EXPECT_EQ(ids("Missing"), std::vector<std::string>{});
  EXPECT_EQ(ids("Orphan"), (std::vector<std::string>{"orphan"}));
  // A loop is not an error: the chain is cut off at 21 styles, the style itself and 20 steps up.
  EXPECT_EQ(ids("Self"), std::vector<std::string>(21, "self"));
  EXPECT_EQ(ids("P").size(), 21u);
  // P and Q take turns, P at the even positions counted from 0, so the last one, at position 20,
  // is p again.
  EXPECT_EQ(ids("P").back(), "p");
  EXPECT_TRUE(StyleSheet{}.chain(std::nullopt).empty());
}

TEST(StyleRoles, NamesOutlineLevelsAndAncestors) {
  // The nearest style that yields a role decides, and within one style the name goes before the
  // outline level. Names match in any letter case and with extra spaces. Heading names count from
  // 1 and levels from 0, so "Heading 9" is level 8. "heading 10" and "heading 0" are no headings,
  // so those two styles take the role of their parents, heading 1 and title. "Deep" has its own
  // level 4, which beats the heading it is based on.
  StyleSheet sheet = sheet_of({
      {"H1", named("heading 1")},
      {"H9", named("Heading 9")},
      {"Spaced", named("Heading  1 ")},
      {"Plus", named("heading +2")},
      {"H10", named("heading 10", "H1")},
      {"H0", named("heading 0", "Ttl")},
      {"HA", named("heading A")},
      {"Custom", named("My Clause", "H1")},
      {"Outlined", named("Ordinary", std::nullopt, 0)},
      {"OutlineDeep", named("Deep", "H1", 4)},
      {"QuoteOverHeading", named("QUOTE", "H1")},
      {"TitleWithOutline", named("TiTlE", std::nullopt, 2)},
      {"Ttl", named("title")},
      {"UnderTitle", named("Plain", "Ttl")},
      {"Sub", named("Subtitle")},
      {"Party", named("party")},
      {"Sig", named("Signature")},
      {"Block", named("Block Text")},
      {"EndNote", named("endnote text")},
      {"Intense", named("Intense Quote")},
      {"FootNote", named("Footnote Text")},
      {"Normal", named("Normal")},
      {"Loop", named("loop", "Loop")},
      {"TitleLoop", named("Title", "TitleLoop")},
  });
  // The sheet has no default style, so no id gives body, as an undefined id does. "Loop" runs to
  // the end of the bounded chain without finding a role, and "TitleLoop" has its answer at the
  // first step.
  const std::pair<std::optional<std::string>, Role> cases[] = {
      {"H1", Role::heading(0)},
      {"H9", Role::heading(8)},
      {"Spaced", Role::heading(0)},
      {"Plus", Role::heading(1)},
      {"H10", Role::heading(0)},
      {"H0", {K::Title}},
      {"HA", {K::Body}},
      {"Custom", Role::heading(0)},
      {"Outlined", Role::heading(0)},
      {"OutlineDeep", Role::heading(4)},
      {"QuoteOverHeading", {K::Quote}},
      {"TitleWithOutline", {K::Title}},
      {"UnderTitle", {K::Title}},
      {"Sub", {K::Subtitle}},
      {"Party", {K::Party}},
      {"Sig", {K::Signature}},
      {"Block", {K::Quote}},
      {"EndNote", {K::Footnote}},
      {"Intense", {K::Quote}},
      {"FootNote", {K::Footnote}},
      {"Normal", {K::Body}},
      {"Undefined", {K::Body}},
      {std::nullopt, {K::Body}},
      {"Loop", {K::Body}},
      {"TitleLoop", {K::Title}},
  };
  for (const auto& [id, role] : cases) EXPECT_EQ(sheet.role(id), role) << id.value_or("(default)");
  // A heading has no paragraph style of its own: whatever its level, it maps to "body".
  const std::pair<Role, std::string_view> styles[] = {
      {{K::Body}, "body"},         {{K::Title}, "title"}, {{K::Subtitle}, "subtitle"},
      {{K::Quote}, "quote"},       {{K::Party}, "party"}, {{K::Signature}, "signature"},
      {{K::Footnote}, "footnote"}, {Role::heading(3), "body"},
  };
  for (const auto& [role, style] : styles) EXPECT_EQ(role.style(), style);
}

TEST(StyleProps, ChainOverTheDocumentDefaults) {
  // Three styles deep, Top on Mid on Base, with the document defaults below them all. Each
  // property is set at a different depth, so a layer that is skipped or laid in the wrong order
  // shows up.
  StyleSheet sheet;
  sheet.defaults.font = "Default Face";
  sheet.defaults.size_hpt = 20u;
  sheet.defaults.color = "111111";
  Style base = named("base");
  base.props.size_hpt = 24u;
  base.props.bold = Tri::on;
  base.props.italic = Tri::on;
  base.num = NumPr{"4", 1};
  Style mid = named("mid", "Base");
  mid.props.bold = Tri::off;
  Style top = named("top", "Mid");
  top.props.color = "FF0000";
  // Unset says nothing about italic, so the on from Base, two steps up, must come through.
  top.props.italic = Tri::unset;
  sheet.styles = {{"Base", base}, {"Mid", mid}, {"Top", top}};
  sheet.default_style = "Mid";

  Props p = sheet.para_props("Top");
  EXPECT_EQ(p.font, "Default Face");
  EXPECT_EQ(p.size_hpt, 24u);
  EXPECT_EQ(p.color, "FF0000");
  EXPECT_EQ(p.bold, Tri::off) << "a style's own property wins over what it inherits";
  EXPECT_EQ(p.italic, Tri::on);
  // An undefined id gives the bare defaults and not the look of the default style.
  EXPECT_EQ(sheet.para_props("Unknown"), sheet.defaults);
  // Without an id the lookup starts at Mid, whose off covers the on of Base.
  EXPECT_EQ(sheet.para_props(std::nullopt).bold, Tri::off);

  EXPECT_EQ(sheet.num("Top"), (NumPr{"4", 1}));
  // The numbering is taken whole from the nearest style that has any. Mid has no level, and the 1
  // from Base is not filled in.
  sheet.styles.at("Mid").num = NumPr{"9", std::nullopt};
  EXPECT_EQ(sheet.num("Top"), (NumPr{"9", std::nullopt})) << "the nearest style with numbering";
  EXPECT_EQ(sheet.num("Unknown"), std::nullopt);
}

// A default style "Normal" on a parent "Root" that carries nothing but an alignment. An empty font
// or size therefore stays empty along the whole chain, while an empty alignment can still be
// inherited.
StyleSheet with_default(std::optional<std::string> font, std::optional<std::uint32_t> size,
                        std::optional<Align> jc, std::optional<Align> parent_jc = std::nullopt) {
  StyleSheet sheet;
  Style normal = named("Normal", "Root");
  normal.props.font = std::move(font);
  normal.props.size_hpt = size;
  normal.jc = jc;
  Style root = named("Root");
  root.jc = parent_jc;
  sheet.styles = {{"Normal", normal}, {"Root", root}};
  sheet.default_style = "Normal";
  return sheet;
}

TEST(BodyLook, OnlyWhatDiffersFromTheBuiltInBody) {
  // The built-in body is Liberation Serif, 22 half points, justified.
  const ov_model::StyleDef builtin = ov_model::styles::builtin("body");
  // The cases below list differences from these three values. If the built-in body changes, the
  // test stops here instead of failing in many rows.
  ASSERT_EQ(builtin.font, "Liberation Serif");
  ASSERT_EQ(builtin.size_hpt, 22u);
  ASSERT_EQ(builtin.align, Align::justify);
  struct Case {
    std::string what;
    StyleSheet sheet;
    std::optional<ov_model::StyleDef> body;  // none: no own definition
  };
  // An empty field means that the document agrees with the built-in body there.
  auto def = [](std::optional<std::string> font, std::optional<std::uint32_t> size, std::optional<Align> align) {
    ov_model::StyleDef d;
    d.font = std::move(font);
    d.size_hpt = size;
    d.align = align;
    return d;
  };
  // Fonts are compared after mapping, in any letter case: Times New Roman becomes Liberation Serif
  // and so is no difference, while Arial becomes Liberation Sans and is one. A missing size counts
  // as 20 and a missing alignment as left, but a missing font is no difference. When the model
  // refuses a value, no definition is written at all.
  const std::vector<Case> cases = {
      {"the same look", with_default("Times New Roman", 22, Align::justify), std::nullopt},
      {"a mapped font equal to the built-in one, another size",
       with_default("times new roman", 24, Align::justify), def(std::nullopt, 24, std::nullopt)},
      {"left alignment differs from justified", with_default("Times New Roman", 24, std::nullopt),
       def(std::nullopt, 24, Align::left)},
      {"no size is 20 half points", with_default("Liberation Serif", std::nullopt, Align::justify),
       def(std::nullopt, 20, std::nullopt)},
      {"a font of its own, mapped", with_default("Arial", 22, Align::justify), def("Liberation Sans", std::nullopt, std::nullopt)},
      {"a font kept as named", with_default("Georgia", 22, Align::justify), def("Georgia", std::nullopt, std::nullopt)},
      {"the alignment of an ancestor", with_default(std::nullopt, 22, std::nullopt, Align::center),
       def(std::nullopt, std::nullopt, Align::center)},
      {"the style's own alignment first", with_default(std::nullopt, 22, Align::justify, Align::center), std::nullopt},
      {"a look the model refuses", with_default("Bad\"Font", 22, Align::justify), std::nullopt},
      {"a size the model refuses", with_default(std::nullopt, 1000, Align::justify), std::nullopt},
  };
  for (const Case& c : cases) {
    // Fresh for each case, since body_look writes its result into it and an empty map is one of
    // the expected outcomes.
    ov_model::Styles styles;
    c.sheet.body_look(styles);
    SCOPED_TRACE(c.what);
    if (!c.body) {
      EXPECT_TRUE(styles.defs.empty());
    } else {
      ASSERT_EQ(styles.defs.size(), 1u);
      EXPECT_EQ(styles.defs.at("body"), *c.body);
    }
  }
  // Without any style the defaults decide: no size means 20, no alignment means left.
  ov_model::Styles styles;
  StyleSheet{}.body_look(styles);
  EXPECT_EQ(styles.defs.at("body"), def(std::nullopt, 20, Align::left));
}

}  // namespace
}  // namespace ov_docx::test
