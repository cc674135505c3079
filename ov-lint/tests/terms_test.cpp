// Defined terms: definitions, uses, other capitals and the issues about them.
#include <gtest/gtest.h>

#include "builders.hpp"
#include "ov_lint/terms.hpp"
#include "../src/unicode.hpp"

using namespace build;
using ov_lint::Kind;
using ov_lint::Severity;

namespace {

std::vector<std::string> term_texts(const ov_lint::Lint& l) {
  std::vector<std::string> out;
  for (const auto& t : l.terms) out.push_back(t.text);
  return out;
}

std::u32string u(const std::string& s) { return ov_lint::uni::from_utf8(s); }

}  // namespace

// Each text is linted alone, so a term can come only from its own quotation. Quotation marks do
// not suffice: a cue before or after is needed, and “so-called” or a colon is none.
TEST(LintTerms, RecognisedDefinitions) {
  struct Case {
    std::string text;
    std::vector<std::string> terms;
  };
  // The refused texts pair with accepted ones at the limits: six words pass and seven fail; “B”
  // with 59 times “b” makes 60 characters and passes, while 61 fail. A lower-case first letter, an
  // apostrophe, white space at the end, a line break inside the quotation and an empty quotation
  // each rule a term out.
  const std::vector<Case> cases = {
      {"Acme Ltd (the “Seller”) sells.", {"Seller"}},
      {"“Seller” means the person who sells.", {"Seller"}},
      {"\"Seller\" shall mean the person.", {"Seller"}},
      {"“Seller”, shall have the meaning below.", {"Seller"}},
      {"“Seller” has the meaning given below.", {"Seller"}},
      {"the so-called “Seller”", {}},
      {"“Seller”: the person who sells", {}},
      {"Acme (each a “Party” and together the “Parties”)", {"Party", "Parties"}},
      {"(a) the “Buyer” pays.", {}},
      {"(the “Buyer’s”)", {}},
      {"(the “buyer”)", {}},
      {"(the “Buyer ”)", {}},
      {"(the “”)", {}},
      {"(the “One Two Three Four Five Six Seven”)", {}},
      {"(the “One Two Three Four Five Six”)", {"One Two Three Four Five Six"}},
      {"(the “" + std::string(61, 'B') + "”)", {}},
      {"(the “B" + std::string(59, 'b') + "”)", {"B" + std::string(59, 'b')}},
      {"hereinafter “Buyer”, who buys", {"Buyer"}},
      {"(nachfolgend „Käufer“ genannt)", {"Käufer"}},
      {"(ci-après « Vendeur »)", {}},  // the space after « makes the term end in white space
      {"(ci-après «Vendeur»)", {"Vendeur"}},
      {"“Price” indica il prezzo.", {"Price"}},
      {"(the “Buyer”) and (the “Seller”)", {"Buyer", "Seller"}},
      {"(which we call the “Buyer”)", {}},
      {"Line one “Buyer\nis” means", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(term_texts(ov_lint::lint(D1(c.text))), c.terms) << c.text;
}

// The footnote puts an object character between “Bu” and “yer”, and the quotation is not read
// across it, even though the letters on both sides would make up “Buyer”.
TEST(LintTerms, QuotationBrokenByAnObjectIsNoDefinition) {
  auto l = ov_lint::lint(D({P(1, {T("(the “Bu"), Fn(2, {PT(3, "note")}), T("yer”)")})}));
  EXPECT_TRUE(l.terms.empty());
}

TEST(LintTerms, MarkedDefinitionsAndUses) {
  // Marked definition, quotes stripped; a marked use counts once; an unmarked use counts too.
  auto d = D({PT(1, "Acme"), P(2, {T("Acme Ltd (the "), Def("“Buyer”", 900), T(") and the "), Ref("Buyer", 900),
                                   T(" and each Buyer and Acme Buyer and The Buyer.")})});
  auto l = ov_lint::lint(d);
  ASSERT_EQ(l.terms.size(), 1u);
  const auto& t = l.terms[0];
  EXPECT_EQ(t.text, "Buyer");
  EXPECT_TRUE(t.marked);
  // “Acme Ltd (the ” takes 14 units and the marked text 7, so the place runs from 14 to 21. It
  // covers the quotation marks, although they are stripped from the term's text.
  EXPECT_EQ(t.at, (ov_lint::Place{mkid(2), false, 14, 21}));
  EXPECT_EQ(t.uses, 3u);  // the marked one, "each Buyer", "The Buyer"; not "Acme Buyer"
  ASSERT_EQ(t.found.size(), 3u);
  // The definition ends at 21 and “) and the ” adds 10 units, which puts the marked use at 31.
  EXPECT_EQ(t.found[0].at.start, 31u);
  EXPECT_TRUE(l.issues.empty()) << ov_lint::to_json_text(l);
}

TEST(LintTerms, EnglishPluralsAndOtherCapitals) {
  auto l = ov_lint::lint(D1("Acme (each a “Party”). Parties, Party, Partys and Partyes; the party and PARTY."));
  ASSERT_EQ(l.terms.size(), 1u);
  // Parties, Party, Partys and Partyes count; the defining “Party” does not. The lower-case and
  // the all-capitals form go to other_case instead.
  EXPECT_EQ(l.terms[0].uses, 4u);
  ASSERT_EQ(l.terms[0].other_case.size(), 2u);
  // A regional language code gets the plain rules: no "es" plural, no "ies" plural.
  auto gb = ov_lint::lint(D1("Acme (each a “Party”). Parties, Party, Partys and Partyes.", "en-GB"));
  EXPECT_EQ(gb.terms[0].uses, 2u);
}

TEST(LintTerms, GermanForms) {
  auto l = ov_lint::lint(D1("Die „Vertrauliche Information“ bedeutet alles. Die vertraulichen Informationen "
                            "und die Vertraulichen Informationen bleiben geheim. Zum Vertrag, den Verträgen.",
                            "de"));
  ASSERT_EQ(l.terms.size(), 1u);
  EXPECT_EQ(l.terms[0].text, "Vertrauliche Information");
  // Both inflected phrases count, also the one whose adjective starts in lower case. Vertrag and
  // Verträgen add nothing, as they are no part of this term.
  EXPECT_EQ(l.terms[0].uses, 2u);
  auto v = ov_lint::lint(D1("(der „Vertrag“) Der Vertrag, die Verträge, des Vertrages, den Verträgen.", "de"));
  EXPECT_EQ(v.terms[0].uses, 4u);
  // The same text in English finds none of the German forms.
  auto en = ov_lint::lint(D1("(the “Vertrag”) Verträge, Verträgen.", "en"));
  EXPECT_EQ(en.terms[0].uses, 0u);
}

TEST(LintTerms, Helpers) {
  EXPECT_EQ(ov_lint::terms::fold(U"Buyer"), U"buyer");
  EXPECT_EQ(ov_lint::terms::fold(U"BUYER"), U"bUYER");
  // Lowering İ gives two code points, i and a combining dot, so a folded text can be longer than
  // its source.
  EXPECT_EQ(ov_lint::terms::fold(U"İx"), u("i̇x"));
  EXPECT_EQ(ov_lint::terms::umlaut(U"Vertrag"), std::optional<std::u32string>(u("Verträg")));
  // In “au” the a takes the umlaut, not the u after it.
  EXPECT_EQ(ov_lint::terms::umlaut(U"Haus"), std::optional<std::u32string>(u("Häus")));
  EXPECT_EQ(ov_lint::terms::umlaut(U"Gut"), std::optional<std::u32string>(u("Güt")));
  EXPECT_EQ(ov_lint::terms::umlaut(U"Pfeil"), std::nullopt);
  // Expects Buyer”' after the cut: « and “ go from the front and » from the end, but the straight
  // apostrophe is no quotation mark here and shields the ” before it.
  EXPECT_EQ(ov_lint::terms::strip_quotes(u("«“Buyer”'»")), u("“Buyer”'").substr(1));
  EXPECT_EQ(ov_lint::terms::strip_quotes(u("'Buyer'")), U"'Buyer'");
}

// Word splitting cuts “Buyer’s” at the apostrophe, so the plain second mention is not matched and
// the marked reference is the single use.
TEST(LintTerms, ApostropheTermIsFoundOnlyThroughMarks) {
  auto l = ov_lint::lint(D({P(1, {T("The "), Def("Buyer’s Agent", 900), T(" acts. Buyer’s Agent and "),
                                  Ref("Buyer’s Agent", 900), T(".")})}));
  ASSERT_EQ(l.terms.size(), 1u);
  EXPECT_EQ(l.terms[0].uses, 1u);
}

TEST(LintTerms, IssuesOfOneTerm) {
  // Used twice before its definition, then defined twice (marked once, unmarked once).
  auto d = D({PT(1, "Buyer pays. Buyer pays again. Buyer once more."),
              CT(10, "Parties", {P(11, {T("Acme (the "), Def("Buyer", 900), T(")")})}),
              CT(20, "Other", {PT(21, "Beta (the “Buyer”) too.")})});
  auto l = ov_lint::lint(d);
  ASSERT_EQ(l.issues.size(), 3u) << ov_lint::to_json_text(l);
  const auto& before = l.issues[0];
  EXPECT_EQ(before.kind, Kind::UseBeforeDefinition);
  // Three uses stand before the definition; the first carries the issue and the message counts the
  // other two.
  EXPECT_EQ(before.message,
            "“Buyer” is used here but defined only later, in clause 1 (Parties). It is used 2 more times before then.");
  EXPECT_EQ(before.at, (ov_lint::Place{mkid(1), false, 0, 5}));
  EXPECT_EQ(before.related, (ov_lint::Place{mkid(11), false, 10, 15}));
  EXPECT_EQ(before.term, "Buyer");
  const auto& twice = l.issues[1];
  EXPECT_EQ(twice.kind, Kind::DefinedTwice);
  EXPECT_EQ(twice.message, "“Buyer” is defined again here; it is already defined in clause 1 (Parties).");
  EXPECT_EQ(twice.location, "clause 2 (Other)");
  EXPECT_EQ(twice.related, before.related);
  const auto& unmarked = l.issues[2];
  EXPECT_EQ(unmarked.kind, Kind::UnmarkedDefinition);
  EXPECT_EQ(unmarked.severity, Severity::Info);
  EXPECT_EQ(unmarked.message, "“Buyer” reads as a definition. Mark it, so its uses are tracked.");
  EXPECT_EQ(unmarked.fix, (ov_lint::Fix{ov_lint::Fix::MarkDefinition{"Buyer"}}));
  // “Beta (the ” takes 10 units and the opening quotation mark one, so the place is 11 to 16,
  // without the quotation marks.
  EXPECT_EQ(unmarked.at, (ov_lint::Place{mkid(21), false, 11, 16}));
}

TEST(LintTerms, UseBeforeDefinitionCountSentence) {
  struct Case {
    std::string before;
    std::string tail;
  };
  // The count leaves out the reported use: one use gives no sentence, two give “once more”, four
  // give “3 more times”.
  const std::vector<Case> cases = {
      {"Buyer.", ""},
      {"Buyer. Buyer.", " It is used once more before then."},
      {"Buyer. Buyer. Buyer. Buyer.", " It is used 3 more times before then."},
  };
  for (const auto& c : cases) {
    auto l = ov_lint::lint(D({PT(1, c.before), PT(2, "(the “Buyer”) pays.")}));
    auto found = of(l, Kind::UseBeforeDefinition);
    ASSERT_EQ(found.size(), 1u) << c.before;
    EXPECT_EQ(found[0].message, "“Buyer” is used here but defined only later, in the opening text." + c.tail);
  }
}

TEST(LintTerms, DefinitionsClausesAllowEarlyUses) {
  // The heading names definitions.
  auto heading = ov_lint::lint(D({PT(1, "The Buyer pays."),
                                  CT(10, "Definitions and Interpretation", {PT(11, "“Buyer” means Acme.")})}));
  EXPECT_TRUE(of(heading, Kind::UseBeforeDefinition).empty());
  EXPECT_TRUE(heading.terms[0].in_definitions);
  // Three definitions in one top clause.
  auto three = ov_lint::lint(D({PT(1, "The Buyer pays."),
                                CT(10, "Words", {PT(11, "“Buyer” means A. “Seller” means B. “Goods” means C.")})}));
  EXPECT_TRUE(of(three, Kind::UseBeforeDefinition).empty());
  // Two are not enough.
  auto two = ov_lint::lint(D({PT(1, "The Buyer pays."), CT(10, "Words", {PT(11, "“Buyer” means A. “Seller” means B.")})}));
  EXPECT_EQ(of(two, Kind::UseBeforeDefinition).size(), 1u);
  // A use in a heading never counts as early.
  auto in_heading = ov_lint::lint(D({CT(5, "Buyer", {}), CT(10, "Words", {PT(11, "“Buyer” means A.")})}));
  EXPECT_TRUE(of(in_heading, Kind::UseBeforeDefinition).empty());
  // The use in the heading still counts towards the total; it is only left out of the early ones.
  EXPECT_EQ(in_heading.terms[0].uses, 1u);
}

TEST(LintTerms, SameIdTwiceIsOneEntryDefinedTwice) {
  auto l = ov_lint::lint(D({P(1, {Def("Buyer", 900), T(" and "), Def("Purchaser", 900), T(". The Buyer.")})}));
  ASSERT_EQ(l.terms.size(), 1u);
  // Both marks share the id 900, so they make one entry, named by the text of the first.
  EXPECT_EQ(l.terms[0].text, "Buyer");
  auto twice = of(l, Kind::DefinedTwice);
  ASSERT_EQ(twice.size(), 1u);
  // “Buyer” and “ and ” take 5 units each, so the second mark starts at 10.
  EXPECT_EQ(twice[0].at.start, 10u);
}

TEST(LintTerms, TermReferencesResolveByIdThenByText) {
  auto l = ov_lint::lint(D({P(1, {Def("Buyer", 900), T(" pays. "), Ref("Buyer", 901), T(" and "), Ref("Seller", 902),
                                  T(".")})}));
  ASSERT_EQ(l.terms.size(), 1u);
  EXPECT_EQ(l.terms[0].uses, 1u);  // id 901 is unknown, but its text is a defined term
  auto missing = of(l, Kind::MissingDefinition);
  ASSERT_EQ(missing.size(), 1u);
  EXPECT_EQ(missing[0].message, "“Seller” is marked as a defined term, but its definition is gone.");
  EXPECT_EQ(missing[0].term, "Seller");
  // 5 units of “Buyer”, 7 of “ pays. ”, 5 of “Buyer” and 5 of “ and ” put “Seller” at 22 to 28.
  EXPECT_EQ(missing[0].at, (ov_lint::Place{mkid(1), false, 22, 28}));
  EXPECT_EQ(missing[0].severity, Severity::Warning);
}

TEST(LintTerms, TitleParagraphGivesDefinitionsAndMarkedUsesOnly) {
  auto l = ov_lint::lint(D({P(1, {T("Agreement for the "), Ref("Goods", 900), T(" and the Goods and goods")}, "title"),
                            PT(2, "“Goods” means things.")}));
  ASSERT_EQ(l.terms.size(), 1u);
  // The marked reference is the one use; the plain “Goods” beside it in the title is not counted,
  // and “goods” does not reach other_case.
  EXPECT_EQ(l.terms[0].uses, 1u);
  EXPECT_TRUE(l.terms[0].other_case.empty());
  // The marked use in the title comes before the definition.
  EXPECT_EQ(of(l, Kind::UseBeforeDefinition).size(), 1u);
  auto def = ov_lint::lint(D({P(1, {T("The "), Def("Goods", 900)}, "title"), PT(2, "The Goods.")}));
  ASSERT_EQ(def.terms.size(), 1u);
  EXPECT_EQ(def.terms[0].uses, 1u);
}

TEST(LintTerms, UnusedDefinition) {
  // The lower-case “buyer” goes to other_case and is no use, so the definition still stands as
  // unused.
  auto l = ov_lint::lint(D1("Acme (the “Buyer”) pays the buyer."));
  auto unused = of(l, Kind::UnusedDefinition);
  ASSERT_EQ(unused.size(), 1u);
  EXPECT_EQ(unused[0].message, "“Buyer” is defined but never used.");
  EXPECT_EQ(unused[0].severity, Severity::Info);
  EXPECT_FALSE(unused[0].fix);
  EXPECT_EQ(l.terms[0].other_case.size(), 1u);
}

TEST(LintTerms, LongestMatchWins) {
  auto l = ov_lint::lint(D1("(the “Business”) and (the “Business Day”) mean. A Business Day and a Business."));
  ASSERT_EQ(l.terms.size(), 2u);
  // “Business” inside “Business Day” goes to the longer term alone; otherwise this count would
  // exceed 1.
  EXPECT_EQ(term(l, "Business")->uses, 1u);
  EXPECT_EQ(term(l, "Business Day")->uses, 1u);
}
