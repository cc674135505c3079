// Brackets, placeholders, empty footnotes and missing fonts.
#include "ov_layout/fonts.hpp"
#include <gtest/gtest.h>

#include "builders.hpp"

using namespace build;
using ov_lint::Kind;
using ov_lint::Place;

namespace {

// The part of an issue that the tables compare. The defaulted equality lets whole vectors be
// checked at once, so a surplus, missing or misplaced report fails the row.
struct Found {
  Kind kind;
  std::size_t start, end;
  std::string message;
  bool operator==(const Found&) const = default;
};

// Lets gtest print a mismatch as a kind, a half-open range and the message instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Found& f) {
  return os << ov_lint::kind_name(f.kind) << "[" << f.start << "," << f.end << ") " << f.message;
}

// Keeps the order in which the lint returned the issues, so expected lists must be written in that
// order. Severity is checked here rather than stored, and issues of other kinds are dropped.
std::vector<Found> drafting(const Document& d) {
  std::vector<Found> out;
  for (const auto& i : ov_lint::lint(d).issues)
    if (i.kind == Kind::Placeholder || i.kind == Kind::UnmatchedBracket) {
      EXPECT_EQ(i.severity, ov_lint::Severity::Warning);
      out.push_back({i.kind, i.at.start, i.at.end, i.message});
    }
  return out;
}

// The text shown is not always the text in the document: runs of white space shrink to one space
// and a long placeholder is cut short.
std::string pair_msg(const std::string& shown) {
  return "Open bracketed placeholder “" + shown + "”: resolve or remove before signing.";
}
const std::string kStray = "Stray closing bracket “]” with no matching “[” in this paragraph.";
const std::string kUnclosed = "Unclosed opening bracket “[” with no matching “]” in this paragraph.";
const std::string kCircle = "Unfilled placeholder “●”: replace with the final value before signing.";
const std::string kLine = "Blank fill line “____”: fill in before signing.";

}  // namespace

TEST(LintBrackets, Table) {
  // Exactly 200 characters: 8 for the opening, 191 of filler and the closing bracket. It is still
  // reported, but the message quotes only the first 47 characters and an ellipsis.
  const std::string insert200 = "[Insert " + std::string(191, 'x') + "]";
  // Also 200 characters (15 + 184 + 1), so it is the wording and not the length that keeps this
  // one from being reported.
  const std::string provided200 = "[Provided that " + std::string(184, 'x') + "]";
  struct Case {
    std::string text;
    std::vector<Found> found;
  };
  // Offsets are UTF-16 units: in the row with ●●● the run covers 15 to 18 although each circle is
  // three bytes. A nested pair yields one report for the outer brackets, and a circle inside
  // brackets is not reported again. Four underscores make a fill line and three do not. Brackets
  // joined to a word, editorial notes and short numbers pass, while [12345] is reported. The range
  // of "[insert\n  date]" is the full 15 units even though the message shows it with a single
  // space.
  const std::vector<Case> cases = {
      {"the [Buyer/Seller] pays", {{Kind::Placeholder, 4, 18, pair_msg("[Buyer/Seller]")}}},
      {"the part[ies], Mitarbeiter[innen], [sic], [Emphasis added], [12], [ 3 ]", {}},
      {"see [12345]", {{Kind::Placeholder, 4, 11, pair_msg("[12345]")}}},
      {"[[A] or [B]] and ● inside [x ● y]", {{Kind::Placeholder, 0, 12, pair_msg("[[A] or [B]]")},
                                            {Kind::Placeholder, 17, 18, kCircle},
                                            {Kind::Placeholder, 26, 33, pair_msg("[x ● y]")}}},
      {"] at the start and [ open", {{Kind::UnmatchedBracket, 0, 1, kStray}, {Kind::UnmatchedBracket, 19, 20, kUnclosed}}},
      {"[]  [   ]", {{Kind::Placeholder, 0, 2, pair_msg("[]")}, {Kind::Placeholder, 4, 9, pair_msg("[ ]")}}},
      {"[insert\n  date]", {{Kind::Placeholder, 0, 15, pair_msg("[insert date]")}}},
      {insert200, {{Kind::Placeholder, 0, 200, pair_msg(insert200.substr(0, 47) + "…")}}},
      {provided200, {}},
      {"sign ___ here", {}},
      {"sign ____ here ●●● and _____", {{Kind::Placeholder, 5, 9, kLine},
                                          {Kind::Placeholder, 15, 18, kCircle},
                                          {Kind::Placeholder, 23, 28, kLine}}},
      {"[a [b] c", {{Kind::UnmatchedBracket, 0, 1, kUnclosed}}},
  };
  for (const auto& c : cases) EXPECT_EQ(drafting(D1(c.text)), c.found) << c.text;
}

TEST(LintBrackets, MarkedBracketsAndParagraphBounds) {
  // A defined term in brackets is no placeholder; brackets never pair across paragraphs.
  EXPECT_TRUE(drafting(D({P(1, {T("the "), Def("[Agreement]", 900), T(" binds")})})).empty());
  EXPECT_TRUE(drafting(D({P(1, {T("the "), Ref("[Agreement]", 900)})})).empty());
  // Joined together, the two texts would hold a proper pair. Kept apart, each paragraph yields one
  // unmatched bracket.
  auto across = drafting(D({PT(1, "open [here"), PT(2, "closed] there")}));
  ASSERT_EQ(across.size(), 2u);
  EXPECT_EQ(across[0].kind, Kind::UnmatchedBracket);
  EXPECT_EQ(across[1].kind, Kind::UnmatchedBracket);
  // A fill line broken by a term-reference mark is two short runs.
  EXPECT_TRUE(drafting(D({P(1, {T("__"), Ref("__", 900), T("__")})})).empty());
}

// A footnote counts as empty when its paragraphs hold nothing but white space, line breaks or
// further footnotes. A no-break space is white space here. A cross-reference is content, and one
// paragraph with text is enough for the whole note.
TEST(LintNotes, EmptyFootnotes) {
  struct Case {
    std::vector<Paragraph> paragraphs;
    bool empty;
  };
  const std::vector<Case> cases = {
      {{}, true},
      {{P(3, {})}, true},
      {{P(3, {Br()})}, true},
      {{PT(3, "  \u00A0 ")}, true},
      {{P(3, {Fn(4, {PT(5, "inner")})})}, true},
      {{P(3, {X(10)})}, false},
      {{PT(3, " "), PT(4, "x")}, false},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    // The footnote follows "ab" and takes one unit, hence the range 2 to 3 in paragraph 1. Clause
    // 10 is the only clause, so its number is 1, and it also gives X(10) an existing target.
    auto d = D({CT(10, "Price", {P(1, {T("ab"), Fn(2, cases[k].paragraphs)})})});
    auto found = of(ov_lint::lint(d), Kind::EmptyFootnote);
    if (!cases[k].empty) {
      EXPECT_TRUE(found.empty()) << k;
      continue;
    }
    ASSERT_FALSE(found.empty()) << k;
    EXPECT_EQ(found[0].at, (Place{mkid(1), false, 2, 3}));
    EXPECT_EQ(found[0].location, "clause 1 (Price)");
    EXPECT_EQ(found[0].message, "This footnote is empty: the PDF and the Word file would print its number with no text.");
  }
}

TEST(LintFonts, FirstUseOfEachMissingFamily) {
  // Garamond is met first through the heading style of clause 10 and later as a lower-case local
  // mark, so only the heading is reported. "Unused" occurs nowhere and gives no issue.
  auto d = D({PT(1, "Opening"), CT(10, "Price", {P(11, {T("a "), Font("b", "garamond")})}),
              P(2, {T("x "), Font("y", "Futura")})});
  StyleDef h1;
  h1.font = "Garamond";
  ASSERT_TRUE(d.styles.set("heading1", h1));
  const std::string tail = ") is not installed here, so the pages and the PDF use Liberation Serif instead; put its "
                           "files in the fonts folder (ov-doc fonts shows where)";
  auto l = ov_lint::lint_with_fonts(d, {"Garamond", "Futura", "Unused"});
  auto found = of(l, Kind::MissingFont);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].message, "the font “Garamond” (Heading 1 style" + tail);
  EXPECT_EQ(found[0].at, (Place{mkid(10), true, 0, 0}));
  EXPECT_EQ(found[0].location, "clause 1 (Price)");
  EXPECT_EQ(found[1].message, "the font “Futura” (local formatting" + tail);
  // The place is the start of the paragraph with an empty range, although the marked text begins
  // at offset 2.
  EXPECT_EQ(found[1].at, (Place{mkid(2), false, 0, 0}));
  EXPECT_EQ(found[1].severity, ov_lint::Severity::Warning);
  // Without the missing list there is no font issue, whatever the document names.
  EXPECT_TRUE(of(ov_lint::lint(d), Kind::MissingFont).empty());
  // The paragraph's style is met before its own font marks.
  auto local_first = D({P(11, {Font("b", "GARAMOND")})});
  // The style says "Garamond", the local mark "GARAMOND" and the missing list "garamond". All
  // three match without regard to case, and the message takes its spelling from the missing list.
  ASSERT_TRUE(local_first.styles.set("body", h1));
  auto lf = of(ov_lint::lint_with_fonts(local_first, {"garamond"}), Kind::MissingFont);
  ASSERT_EQ(lf.size(), 1u);
  EXPECT_EQ(lf[0].message, "the font “garamond” (Body style" + tail);
  EXPECT_EQ(lf[0].at, (Place{mkid(11), false, 0, 0}));
}

TEST(LintFonts, FootnoteParagraphsUseTheirStyleAndLocation) {
  auto d = D({CT(10, "Price", {P(1, {T("a"), Fn(2, {P(3, {Font("n", "Garamond")})})})})});
  auto found = of(ov_lint::lint_with_fonts(d, {"Garamond"}), Kind::MissingFont);
  ASSERT_EQ(found.size(), 1u);
  // The place names paragraph 3 inside the note, not the footnote's id 2 or the paragraph that
  // carries it.
  EXPECT_EQ(found[0].at, (Place{mkid(3), false, 0, 0}));
  EXPECT_EQ(found[0].location, "footnote 1 in clause 1 (Price)");
  // A footnote style font is reported as the footnote style.
  StyleDef f;
  f.font = "Baskerville";
  // The builder gives paragraph 3 the style name "body", yet the report must name the footnote
  // style: being inside a footnote decides which style applies.
  auto styled = D({P(1, {T("a"), Fn(2, {PT(3, "n")})})});
  ASSERT_TRUE(styled.styles.set("footnote", f));
  auto s = of(ov_lint::lint_with_fonts(styled, {"Baskerville"}), Kind::MissingFont);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_NE(s[0].message.find("(Footnote style)"), std::string::npos) << s[0].message;
  EXPECT_EQ(s[0].location, "footnote 1");
}

TEST(LintFonts, TheLayoutsMissingFamiliesAreReportedAtTheirFirstUse) {
  auto d = D({P(1, {Font("a", "Garamond"), Font("b", "Liberation Serif"), Font("c", "garamond")})});
  StyleDef h1;
  h1.font = "Futura";
  ASSERT_TRUE(d.styles.set("heading1", h1));
  // Liberation Serif is one of the program's own faces; the others are on no test machine.
  const auto missing = ov_layout::fonts::missing(d);
  // Unlike the lint's matching, this list keeps names that differ in case apart. It also includes
  // Futura, which is named only by a style that nothing in the document uses.
  EXPECT_EQ(missing, (std::vector<std::string>{"Futura", "Garamond", "garamond"}));
  auto l = ov_lint::lint_with_fonts(d, missing);
  // Garamond and garamond share their first use; both names are reported there. Futura names
  // a style no paragraph uses.
  EXPECT_EQ(of(l, Kind::MissingFont).size(), 2u);
}
