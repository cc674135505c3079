// The driver: order of the issues, counters and the JSON form.
#include <gtest/gtest.h>

#include "builders.hpp"
#include "ov_lint/checks.hpp"

using namespace build;
using ov_lint::Issue;
using ov_lint::Kind;
using ov_lint::Place;
using ov_lint::Severity;

namespace {

std::vector<Kind> kinds(const ov_lint::Lint& l) {
  std::vector<Kind> out;
  for (const auto& i : l.issues) out.push_back(i.kind);
  return out;
}

// Message and location are fixed, so in the sorting test the issues differ only in kind, severity
// and place.
Issue issue(Kind k, Severity s, Place at) {
  return Issue{k, s, "m", std::move(at), "", std::nullopt, std::nullopt, std::nullopt};
}

}  // namespace

TEST(LintDriver, EmptyDocument) {
  auto l = ov_lint::lint(D({}));
  EXPECT_TRUE(l.terms.empty());
  EXPECT_TRUE(l.issues.empty());
  EXPECT_EQ(ov_lint::to_json_text(l), R"({"terms":[],"issues":[]})");
}

TEST(LintDriver, ErrorsFirstThenReadingOrderThenOffset) {
  // A placeholder on the first line, a broken reference at the very end.
  auto d = D({PT(1, "[Buyer] pays ____ and [more]"), CT(10, "Price", {P(11, {T("see "), X(999), T(" [x]")})})});
  auto l = ov_lint::lint(d);
  // The broken reference stands in the last paragraph but leads the list because it is the only
  // error. The warnings follow in reading order.
  EXPECT_EQ(kinds(l), (std::vector<Kind>{Kind::BrokenReference, Kind::Placeholder, Kind::Placeholder,
                                         Kind::Placeholder, Kind::Placeholder}));
  EXPECT_EQ(l.issues[1].at.start, 0u);
  // "[Buyer] pays " is 13 units long and the fill line with " and " takes 9 more, which gives the
  // starts 13 and 22.
  EXPECT_EQ(l.issues[2].at.start, 13u);
  EXPECT_EQ(l.issues[3].at.start, 22u);
  EXPECT_EQ(l.issues[4].at.block, mkid(11));
  EXPECT_EQ(l.errors(), 1u);
  EXPECT_EQ(l.placeholders(), 4u);
}

TEST(LintDriver, EqualKeysKeepTheCheckOrder) {
  // A placeholder at offset 0 (fourth check), a missing font at 0 (fifth), an empty footnote
  // at 0 (sixth), all warnings in the same block.
  auto d = D({P(1, {Fn(2, {}), T("[x]"), Font("y", "Garamond")})});
  // The footnote takes offset 0 and pushes "[x]" to 1. The font issue is placed at the start of
  // the paragraph, so it ties with the footnote at 0, and the font check runs earlier.
  auto l = ov_lint::lint_with_fonts(d, {"Garamond"});
  EXPECT_EQ(kinds(l), (std::vector<Kind>{Kind::MissingFont, Kind::EmptyFootnote, Kind::Placeholder}));
  // With "[x]" in front, the placeholder and the font issue tie at 0 and the placeholder check
  // comes first. The footnote now sits at offset 3 and is last by position alone.
  auto e = D({P(1, {T("[x]"), Fn(2, {}), Font("y", "Garamond")})});
  auto le = ov_lint::lint_with_fonts(e, {"Garamond"});
  EXPECT_EQ(kinds(le), (std::vector<Kind>{Kind::Placeholder, Kind::MissingFont, Kind::EmptyFootnote}));
  EXPECT_EQ(le.placeholders(), 1u);
  EXPECT_EQ(le.errors(), 0u);
}

TEST(LintDriver, SortKeys) {
  auto d = D({PT(1, "a"), CT(10, "h", {PT(11, "b")})});
  // The reading order here is paragraph 1, the heading of clause 10, then paragraph 11. The sort
  // ranks places by their position in this list.
  const auto segments = ov_lint::text::segments(d, d.numbers());
  std::vector<Issue> issues = {
      issue(Kind::BrokenLock, Severity::Warning, Place{mkid(77), false, 0, 0}),    // no segment
      issue(Kind::Placeholder, Severity::Warning, Place{mkid(11), false, 5, 6}),
      issue(Kind::UnusedDefinition, Severity::Info, Place{mkid(1), false, 0, 1}),
      issue(Kind::Placeholder, Severity::Warning, Place{mkid(10), true, 9, 9}),
      issue(Kind::UnmatchedBracket, Severity::Warning, Place{mkid(11), false, 2, 3}),
      issue(Kind::BrokenReference, Severity::Error, Place{mkid(77), false, 0, 0}),  // no segment
      issue(Kind::Placeholder, Severity::Warning, Place{mkid(10), false, 0, 0}),    // clause body: no segment
      issue(Kind::BrokenReference, Severity::Error, Place{mkid(11), false, 0, 1}),
  };
  // Severity decides first, then the position of the segment, then the start offset. A place
  // without a segment goes behind the known ones of its severity: the error at 77 follows the one
  // at 11 but still precedes the warnings.
  ov_lint::sort_issues(segments, issues);
  std::vector<std::pair<Kind, std::string>> got;
  // An id has 26 characters, so this keeps the last two digits, with an "h" for a heading.
  for (const auto& i : issues) got.push_back({i.kind, std::string(i.at.block.str().substr(24)) + (i.at.heading ? "h" : "")});
  // In paragraph 11 the bracket at 2 comes before the placeholder at 5. The lock at 77 and the
  // placeholder at clause body 10 both lack a segment and keep their input order.
  const std::vector<std::pair<Kind, std::string>> want = {
      {Kind::BrokenReference, "11"}, {Kind::BrokenReference, "77"}, {Kind::Placeholder, "10h"},
      {Kind::UnmatchedBracket, "11"}, {Kind::Placeholder, "11"},    {Kind::BrokenLock, "77"},
      {Kind::Placeholder, "10"},      {Kind::UnusedDefinition, "01"}};
  EXPECT_EQ(got, want);
}

TEST(LintDriver, LintNeverReportsFonts) {
  auto d = D({P(1, {Font("y", "Nowhere Sans")})});
  EXPECT_TRUE(ov_lint::lint(d).issues.empty());
  // The family is found although the case differs, which shows that the empty result above is due
  // to the missing list not being given.
  EXPECT_EQ(ov_lint::lint_with_fonts(d, {"nowhere sans"}).issues.size(), 1u);
}

TEST(LintJson, IssueKeysAndOmittedOptionals) {
  // The three unset optionals must leave no key at all, not a null. The empty location is not
  // optional and is still written.
  auto plain = issue(Kind::Placeholder, Severity::Warning, Place{mkid(1), false, 3, 9});
  EXPECT_EQ(ov_model::json::write(ov_lint::to_json(plain)),
            R"({"kind":"placeholder","severity":"warning","message":"m","at":{"block":"00000000000000000000000001","heading":false,"start":3,"end":9},"location":""})");
  auto full = plain;
  // Sets all three optionals, so the expected string also pins their order after the location:
  // term, related, fix.
  full.kind = Kind::DefinedTwice;
  full.term = "Buyer";
  full.related = Place{mkid(2), true, 0, 5};
  full.fix = ov_lint::Fix{ov_lint::Fix::MarkDefinition{"Buyer"}};
  EXPECT_EQ(ov_model::json::write(ov_lint::to_json(full)),
            R"({"kind":"defined_twice","severity":"warning","message":"m","at":{"block":"00000000000000000000000001","heading":false,"start":3,"end":9},"location":"","term":"Buyer","related":{"block":"00000000000000000000000002","heading":true,"start":0,"end":5},"fix":{"action":"mark_definition","text":"Buyer"}})");
  EXPECT_EQ(ov_model::json::write(ov_lint::to_json(ov_lint::Fix{ov_lint::Fix::MakeReference{mkid(4), XrefForm::number_title}})),
            R"({"action":"make_reference","target":"00000000000000000000000004","form":"number_title"})");
  // The id is written under "block" here, while a reference fix writes it under "target".
  EXPECT_EQ(ov_model::json::write(ov_lint::to_json(ov_lint::Fix{ov_lint::Fix::RemoveLock{mkid(5)}})),
            R"({"action":"remove_lock","block":"00000000000000000000000005"})");
}

TEST(LintJson, KindAndSeverityNames) {
  const std::vector<std::string> names = {"broken_reference", "use_before_definition", "defined_twice",
                                          "unused_definition", "missing_definition", "unmarked_definition",
                                          "literal_reference", "missing_font", "empty_footnote", "broken_lock",
                                          "placeholder", "unmatched_bracket"};
  // The index is cast to the enum, so the list must follow the declaration order of Kind.
  // Reordering the enum fails here even if the names stay the same.
  for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(ov_lint::kind_name(static_cast<Kind>(k)), names[k]);
  EXPECT_EQ(ov_lint::severity_name(Severity::Error), "error");
  EXPECT_EQ(ov_lint::severity_name(Severity::Warning), "warning");
  EXPECT_EQ(ov_lint::severity_name(Severity::Info), "info");
}

TEST(LintJson, WholeResult) {
  // Offsets count “ as one unit, so the definition spans 11 to 16. "Buyer" at 24 counts as a use,
  // while "buyer" at 38 is listed under other_case and leaves uses at 1. The quoted term is not
  // marked, so one info issue offers to mark it.
  auto l = ov_lint::lint(D1("Acme (the “Buyer”); the Buyer and the buyer."));
  EXPECT_EQ(ov_lint::to_json_text(l),
            R"({"terms":[{"text":"Buyer","at":{"block":"00000000000000000000000001","heading":false,"start":11,"end":16},"location":"the opening text","marked":false,"uses":1,"in_definitions":false,"found":[{"at":{"block":"00000000000000000000000001","heading":false,"start":24,"end":29},"location":"the opening text"}],"other_case":[{"at":{"block":"00000000000000000000000001","heading":false,"start":38,"end":43},"location":"the opening text"}]}],)"
            R"("issues":[{"kind":"unmarked_definition","severity":"info","message":"“Buyer” reads as a definition. Mark it, so its uses are tracked.","at":{"block":"00000000000000000000000001","heading":false,"start":11,"end":16},"location":"the opening text","term":"Buyer","fix":{"action":"mark_definition","text":"Buyer"}}]})");
}
