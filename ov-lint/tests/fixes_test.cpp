// Every fix the lint offers, applied the way the page applies it, removes its issue and
// leaves a sound document.
#include <gtest/gtest.h>
#include <algorithm>

#include <map>
#include <tuple>

#include "apply.hpp"
#include "builders.hpp"
#include "ov_fixtures/fixtures.hpp"


using namespace build;
using ov_lint::Issue;

namespace {

using Key = std::tuple<ov_lint::Kind, std::string, bool, std::string>;

// Counts issues by kind, block, heading flag and message. Offsets are left out on purpose, because
// a fix shifts the later issues in the same block and they would then look like new ones.
std::map<Key, int> census(const ov_lint::Lint& l) {
  std::map<Key, int> out;
  for (const auto& i : l.issues) ++out[{i.kind, std::string(i.at.block.str()), i.at.heading, i.message}];
  return out;
}

std::size_t fixable(const ov_lint::Lint& l) {
  std::size_t n = 0;
  for (const auto& i : l.issues) n += i.fix ? 1 : 0;
  return n;
}

// Applies the first offered fix again and again until none is left; returns how many.
std::size_t fix_all(Document d, const std::string& name) {
  IdGen ids = IdGen::seeded(11);
  auto l = ov_lint::lint(d);
  const std::size_t offered = fixable(l);
  std::size_t applied = 0;
  // The bound on applied stops the loop should fixes keep creating further fixable issues.
  while (fixable(l) > 0 && applied <= offered) {
    const auto it = std::find_if(l.issues.begin(), l.issues.end(), [](const Issue& i) { return bool(i.fix); });
    const Issue fixed = *it;
    const bool done = apply::fix(d, fixed, ids);
    EXPECT_TRUE(done) << name << ": " << fixed.message;
    // Going on would pick the same issue again without raising the count, and the loop would not
    // end.
    if (!done) return applied;
    ++applied;
    EXPECT_TRUE(d.check()) << name;
    auto again = ov_lint::lint(d);
    auto before = census(l), after = census(again);
    const Key key{fixed.kind, std::string(fixed.at.block.str()), fixed.at.heading, fixed.message};
    // The count drops by one rather than to zero, since a block may hold several issues with the
    // same key.
    EXPECT_EQ(after[key], before[key] - 1) << name << ": " << fixed.message;
    // Nothing new appears.
    for (const auto& [k, n] : after) {
      if (k == key) continue;
      // Looking up a key that was not there before yields 0, so a newly created issue fails this
      // comparison.
      EXPECT_LE(n, before[k]) << name << ": new issue " << std::get<3>(k);
    }
    EXPECT_EQ(fixable(again), fixable(l) - 1) << name;
    l = std::move(again);
  }
  EXPECT_EQ(applied, offered) << name;
  EXPECT_EQ(fixable(l), 0u) << name;
  // The fixed document survives the editor tree unchanged in its lint.
  auto normal = d.normalized();
  EXPECT_TRUE(normal) << name;
  if (normal) {
    // Comparing the JSON text covers terms, places, messages and order in one step.
    EXPECT_EQ(ov_lint::to_json_text(ov_lint::lint(*normal)), ov_lint::to_json_text(l)) << name;
  }
  return applied;
}

// Holds seven fixable spots: the definitions “Seller” and “Buyer”, and the typed references Clause
// 1, clause 2.1, Section 2, cl. 1 and § 2. The last one sits in a footnote, so the applier's
// descent into notes is exercised too.
Document drafted() {
  return D({PT(1, "Acme Ltd (the “Seller”) and Beta (hereinafter “Buyer”) agree; see Clause 1 and clause 2.1."),
            CT(10, "Sale", {PT(11, "The Seller sells as Section 2 says."), CT(12, "Goods", {})}),
            CT(20, "Price", {CT(21, "Payment", {P(22, {T("Paid under cl. 1 "), Fn(23, {PT(24, "As in § 2.")})})})})});
}

}  // namespace

TEST(LintFixes, HandWrittenFixture) {
  auto l = ov_lint::lint(drafted());
  std::size_t marks = 0, refs = 0;
  for (const auto& i : l.issues)
    if (i.fix) (i.fix->get_if<ov_lint::Fix::MarkDefinition>() ? marks : refs) += 1;
  EXPECT_EQ(marks, 2u);
  EXPECT_EQ(refs, 5u);
  EXPECT_EQ(fix_all(drafted(), "drafted"), 7u);
}

TEST(LintFixes, GermanFixture) {
  auto d = D({PT(1, "Die Acme GmbH (nachfolgend „Verkäufer“ genannt) und die Beta AG (der „Käufer“) gemäß § 2 und Ziffer 1.1."),
              CT(10, "Kauf", {CT(11, "Gegenstand", {PT(12, "Der Verkäufer verkauft, die Käufer kaufen.")})}),
              CT(20, "Preis", {})},
             "de");
  auto l = ov_lint::lint(d);
  // The one use is "die Käufer kaufen". “Verkäufer” ends in the same letters but must not add to
  // the count.
  EXPECT_EQ(term(l, "Käufer")->uses, 1u);
  // Two definitions and two references, § 2 and Ziffer 1.1.
  EXPECT_EQ(fix_all(d, "german"), 4u);
}

TEST(LintFixes, SampleAndGeneratedContracts) {
  EXPECT_GT(fix_all(ov_fixtures::english_sample(), "english sample"), 0u);
  // No number of fixes is required for the generated contracts; the checks inside fix_all are the
  // test.
  fix_all(ov_fixtures::generated(5, 12), "generated");
  fix_all(ov_fixtures::generated(6, 12, true), "generated german");
}

TEST(LintFixes, EveryMissingFamilyOfTheSampleIsReportedOnce) {
  auto d = ov_fixtures::english_sample();
  // As on a machine that has none of the families the sample names.
  std::vector<std::string> missing = d.styles.fonts();
  for (auto& f : d.font_families()) missing.push_back(f);
  // Styles and local marks may name the same family, and unique removes only neighbours, so the
  // list is sorted first.
  std::sort(missing.begin(), missing.end());
  missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
  auto l = ov_lint::lint_with_fonts(d, missing);
  const auto used = d.font_families();
  std::size_t fonts = 0;
  for (const auto& i : l.issues) fonts += i.kind == ov_lint::Kind::MissingFont ? 1 : 0;
  // The sample's styles name families its paragraphs use: each is reported once.
  EXPECT_FALSE(missing.empty());
  EXPECT_EQ(fonts, missing.size());
  EXPECT_GE(fonts, used.size());
  // Passing the missing fonts must add font issues and leave the number of all others unchanged.
  EXPECT_EQ(ov_lint::lint(d).issues.size() + fonts, l.issues.size());
}
