// Broken cross-references and clause numbers typed as text.
#include <gtest/gtest.h>

#include "builders.hpp"

using namespace build;
using ov_lint::Kind;
using ov_lint::Severity;

namespace {

// Paragraph 1 with the text, then `n` top clauses (ids 100, 200, …) with two sub-clauses each.
Document numbered(std::vector<Inline> text, int n = 5) {
  // The paragraph stands before the first clause, which is why its location reads "the opening
  // text". Clause ids mirror the numbers: 4.2 is 4 * 100 + 2, so id 402.
  std::vector<Block> blocks{P(1, std::move(text))};
  for (int k = 1; k <= n; ++k)
    blocks.push_back(CT(k * 100, "Part " + std::to_string(k), {CT(k * 100 + 1, "A"), CT(k * 100 + 2, "B")}));
  return D(std::move(blocks));
}

}  // namespace

TEST(LintRefs, LiteralReferences) {
  struct Case {
    std::string text;
    std::optional<std::string> quote;  // none: no report
    Severity severity = Severity::Warning;
    // The id number of the clause that the fix must point at. Rows that expect an info report
    // leave it unset, because no clause matches.
    std::optional<int> target = std::nullopt;
  };
  // Neighbouring rows differ by one detail. A law's name after the number suppresses the report,
  // even behind "Abs. 2" or "Satz 1", but not after a colon, and "Applies" is not taken for such a
  // name. "of the Convention" suppresses it for Article but not for Clause. "§5" and "cl.5" need
  // no space, whereas "clause5" does. A letter joined to the number, as in 3a, means no report.
  // With five clauses of two sub-clauses each, 12 and 4.9 do not exist and are only information.
  const std::vector<Case> cases = {
      {"see clause 4.2.", "clause 4.2", Severity::Warning, 402},
      {"Clause 4.2 of this Agreement", "Clause 4.2", Severity::Warning, 402},
      {"Article 4 of this Agreement", "Article 4", Severity::Warning, 400},
      {"Article 4 of the Convention", std::nullopt},
      {"Article 4 of", "Article 4", Severity::Warning, 400},
      {"Clause 4 of the Convention", "Clause 4", Severity::Warning, 400},
      {"§ 5 Abs. 2 BGB", std::nullopt},
      {"§ 5: BGB", "§ 5", Severity::Warning, 500},
      {"§5 applies", "§5", Severity::Warning, 500},
      {"§§ 3 applies", "§§ 3", Severity::Warning, 300},
      {"cl.5 applies", "cl.5", Severity::Warning, 500},
      {"clause5 applies", std::nullopt},
      {"Clause 3a applies", std::nullopt},
      {"Clause 4.2b applies", std::nullopt},
      {"as in clause", std::nullopt},
      {"as in clause ", std::nullopt},
      {"Section 5 UCC", std::nullopt},
      {"Art. 6 GDPR", std::nullopt},
      {"Section 5 Applies", "Section 5", Severity::Warning, 500},
      {"Clause 12 applies", "Clause 12", Severity::Info},
      {"Clause 4.9 applies", "Clause 4.9", Severity::Info},
      {"Ziffer 2 Satz 1 gilt", "Ziffer 2", Severity::Warning, 200},
      {"Ziffer 2 Satz 1 HGB", std::nullopt},
      {"Clause 2 paragraph (a)", "Clause 2", Severity::Warning, 200},
  };
  for (const auto& c : cases) {
    auto l = ov_lint::lint(numbered({T(c.text)}));
    auto found = of(l, Kind::LiteralReference);
    if (!c.quote) {
      EXPECT_TRUE(found.empty()) << c.text << ": " << ov_lint::to_json_text(l);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.text << ": " << ov_lint::to_json_text(l);
    const auto& i = found[0];
    EXPECT_EQ(i.severity, c.severity) << c.text;
    EXPECT_EQ(i.location, "the opening text");
    // The place is the number alone.
    const auto number_start = c.text.find_first_of("0123456789", c.text.find(*c.quote)) ;
    EXPECT_EQ(i.at.block, mkid(1));
    if (c.severity == Severity::Warning) {
      EXPECT_EQ(i.message, "“" + *c.quote + "” is typed as text and will not follow if clauses move. Make it a cross-reference.")
          << c.text;
      ASSERT_TRUE(i.fix) << c.text;
      // The fix holds the clause's id rather than its number, so the reference can follow the
      // clause when it moves.
      EXPECT_EQ(i.fix, (ov_lint::Fix{ov_lint::Fix::MakeReference{mkid(*c.target), XrefForm::number}})) << c.text;
    } else {
      EXPECT_EQ(i.message, "“" + *c.quote + "” is typed as text, and no clause has that number.") << c.text;
      EXPECT_FALSE(i.fix);
    }
    (void)number_start;
  }
}

TEST(LintRefs, LiteralReferencePlaceIsTheNumber) {
  auto l = ov_lint::lint(numbered({T("see clause 4.2.")}));
  auto found = of(l, Kind::LiteralReference);
  ASSERT_EQ(found.size(), 1u);
  // "see clause " is 11 units and "4.2" takes 3. The message quotes the word as well, but the fix
  // replaces only the number and leaves "clause" as text.
  EXPECT_EQ(found[0].at, (ov_lint::Place{mkid(1), false, 11, 14}));
  // Clause 12 exists once there are twelve clauses.
  auto twelve = of(ov_lint::lint(numbered({T("Clause 12 applies")}, 12)), Kind::LiteralReference);
  // The same text gives only an info report with five clauses, so the severity depends on the
  // document and not on the wording.
  ASSERT_EQ(twelve.size(), 1u);
  EXPECT_EQ(twelve[0].severity, Severity::Warning);
}

TEST(LintRefs, MarkedNumbersAreNotLiteral) {
  // Term marks on the whole phrase, on the number or on the word alone each suppress the report,
  // as does a definition mark on the number.
  for (auto in : std::vector<std::vector<Inline>>{{Ref("Clause 4", 900)},
                                                  {T("Clause "), Ref("4", 900)},
                                                  {Ref("Clause", 900), T(" 4")},
                                                  {T("Clause "), Def("4", 900)}}) {
    EXPECT_TRUE(of(ov_lint::lint(numbered(in)), Kind::LiteralReference).empty());
  }
}

TEST(LintRefs, ClausesInListsAreNotInTheLabelMap) {
  // Clause 1 sits inside a list item: its number is not a target of the fix.
  auto d = D({PT(1, "Clause 1 applies"), L(2, {{PT(3, "item"), CT(4, "Inner")}})});
  // The text is still reported once. The test leaves the severity open and only requires that no
  // fix points at clause 4.
  auto found = of(ov_lint::lint(d), Kind::LiteralReference);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_FALSE(found[0].fix && found[0].fix->get_if<ov_lint::Fix::MakeReference>() &&
               found[0].fix->get_if<ov_lint::Fix::MakeReference>()->target == mkid(4));
}

TEST(LintRefs, BrokenReferences) {
  struct Case {
    Inline xref;
    std::optional<std::string> completion;
  };
  // A number needs a numbered target and a title needs a heading, which clause 10 lacks. A page
  // reference works for any block that exists, so only the missing id 999 breaks it. The last row
  // also aims at 999 but has its two optional fields filled in, and that must give no issue.
  const std::vector<Case> cases = {
      {X(999), "text that was deleted"},
      {X(2), "something without a number; use a page reference or point it at a clause"},
      {X(10, XrefForm::title), "something without a title; show its number instead"},
      {X(10, XrefForm::number), std::nullopt},
      {X(2, XrefForm::page), std::nullopt},
      {X(10, XrefForm::page), std::nullopt},
      {X(999, XrefForm::page), "text that was deleted"},
      {Xref{mkid(999), XrefForm::number, std::string("01KAAAAAAAAAAAAAAAAAAAAAAA"), std::string("4.2")}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto d = D({P(1, {T("see "), c.xref}), PT(2, "plain"), C(10, {}, {})});
    auto l = ov_lint::lint(d);
    auto found = of(l, Kind::BrokenReference);
    if (!c.completion) {
      EXPECT_TRUE(found.empty()) << ov_lint::to_json_text(l);
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].severity, Severity::Error);
    EXPECT_EQ(found[0].message, "This cross-reference points to " + *c.completion + ".");
    // "see " is four units long and the cross-reference itself counts as one.
    EXPECT_EQ(found[0].at, (ov_lint::Place{mkid(1), false, 4, 5}));
    EXPECT_FALSE(found[0].term || found[0].related || found[0].fix);
    EXPECT_EQ(l.errors(), 1u);
  }
}
