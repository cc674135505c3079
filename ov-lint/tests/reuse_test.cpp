// Linting through the kept findings of the last text: after every kind of change the result is the
// one a fresh run gives, byte for byte; a numbering change moves every place's description, the
// messages that name another place and the typed clause numbers; a text change leaves no finding
// of the text before it.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "builders.hpp"
#include "ov_lint/lint.hpp"
#include "ov_model/house.hpp"

using namespace build;
using ov_lint::Kind;

namespace {

// A contract whose findings all hang on its numbering: the places of a term defined twice and
// used before its definition, a typed clause number, a broken reference, an empty footnote, a
// placeholder and a missing font, each in a numbered clause.
Document contract() {
  return D({
      CT(10, "Payment",
         {P(11, {T("The Price is due as Clause 2 says; see also "), X(99), T(".")}),
          P(12, {T("Paid in [●] instalments"), Fn(13, {}), T(" in "), Font("Garamond", "Garamond"), T(".")})}),
      CT(20, "Terms",
         {PT(21, "“Price” means the sum agreed."), PT(22, "The Price is final."),
          CT(23, "Again", {PT(24, "“Price” means the sum paid.")})}),
      CT(30, "Notices", {PT(31, "Clause 3.1 and Clause 2.1 are typed; Clause 7 names none.")}),
  });
}

void preset(Document& d, ov_model::NumberingPreset p) { d.house = p.apply(d.house); }

struct Step {
  const char* what;
  std::function<void(Document&, std::vector<std::string>&)> change;
};

}  // namespace

TEST(LintReuse, EveryKindOfChangeGivesTheFreshResult) {
  using P = ov_model::NumberingPreset;
  const std::vector<Step> steps = {
      {"the first run", [](Document&, std::vector<std::string>&) {}},
      {"the same document again", [](Document&, std::vector<std::string>&) {}},
      {"US articles", [](Document& d, std::vector<std::string>&) { preset(d, P::UsArticle); }},
      {"German sections", [](Document& d, std::vector<std::string>&) { preset(d, P::GermanSection); }},
      {"a page setup", [](Document& d, std::vector<std::string>&) { d.page.first = d.page.default_; }},
      {"the placeholder filled in",
       [](Document& d, std::vector<std::string>&) {
         auto& p = std::get<Clause>(d.blocks[0].value).children[1];
         std::get<Text>(std::get<Paragraph>(p.value).inlines[0].value).text = "Paid in two instalments";
       }},
      {"a clause moved to the front",
       [](Document& d, std::vector<std::string>&) { std::rotate(d.blocks.begin(), d.blocks.begin() + 2, d.blocks.end()); }},
      {"Swiss articles", [](Document& d, std::vector<std::string>&) { preset(d, P::SwissArt); }},
      {"the body style in a missing font",
       [](Document& d, std::vector<std::string>& missing) {
         d.styles.defs["body"].font = "Futura";
         missing.push_back("Futura");
       }},
      {"the font installed", [](Document&, std::vector<std::string>& missing) { missing.pop_back(); }},
      {"decimal again", [](Document& d, std::vector<std::string>&) { preset(d, P::Decimal); }},
      {"a placeholder typed", [](Document& d, std::vector<std::string>&) {
         d.blocks.push_back(Block(PT(40, "Signed on [date].")));
       }},
  };

  Document d = contract();
  std::vector<std::string> missing = {"Garamond"};
  ov_lint::Reuse reuse;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(d, missing);
    const auto fresh = ov_lint::lint_with_fonts(d, missing);
    const auto reused = reuse.lint_with_fonts(std::make_shared<const Document>(d), d.numbers(), missing);
    EXPECT_EQ(ov_lint::to_json_text(reused), ov_lint::to_json_text(fresh));
    EXPECT_EQ(reused, fresh);
  }
}

TEST(LintReuse, ANumberingChangeMovesWhatFollowsTheNumbers) {
  Document d = contract();
  const std::vector<std::string> missing = {"Garamond"};
  ov_lint::Reuse reuse;
  const auto run = [&] { return reuse.lint_with_fonts(std::make_shared<const Document>(d), d.numbers(), missing); };
  const auto decimal = run();
  preset(d, ov_model::NumberingPreset::UsArticle);
  const auto us = run();
  ASSERT_EQ(us, ov_lint::lint_with_fonts(d, missing));

  const auto locations = [](const ov_lint::Lint& l) {
    std::vector<std::string> out;
    for (const auto& i : l.issues) out.push_back(std::string(ov_lint::kind_name(i.kind)) + " " + i.location);
    return out;
  };
  EXPECT_NE(locations(decimal), locations(us));
  // The message of a second definition names where the first stands, in the new numbering.
  const auto twice = of(us, Kind::DefinedTwice);
  ASSERT_EQ(twice.size(), 1u);
  EXPECT_NE(twice[0].message, of(decimal, Kind::DefinedTwice)[0].message);
  EXPECT_NE(twice[0].message.find(of(us, Kind::UnmarkedDefinition)[0].location), std::string::npos);
  // "Clause 2" named clause 2 under decimal numbers; no article is numbered "2".
  const auto typed_decimal = of(decimal, Kind::LiteralReference);
  const auto typed_us = of(us, Kind::LiteralReference);
  ASSERT_EQ(typed_decimal.size(), typed_us.size());
  EXPECT_TRUE(std::any_of(typed_decimal.begin(), typed_decimal.end(), [](const auto& i) { return i.fix.has_value(); }));
  EXPECT_TRUE(std::none_of(typed_us.begin(), typed_us.end(), [](const auto& i) { return i.fix.has_value(); }));
  // The term's places are described anew as well.
  ASSERT_NE(term(us, "Price"), nullptr);
  EXPECT_NE(term(us, "Price")->location, term(decimal, "Price")->location);
}

TEST(LintReuse, NoFindingOfAnEarlierTextSurvives) {
  // Each edit makes or removes one finding; the kept findings never answer for the new text.
  struct Case {
    const char* text;
    std::size_t placeholders;
  };
  const std::vector<Case> cases = {
      {"Paid in [●] instalments.", 1}, {"Paid in two instalments.", 0}, {"Paid in [●] instalments.", 1},
      {"Paid in [●] or [●] instalments.", 2}, {"Paid in ● instalments.", 1}, {"Paid.", 0},
  };
  ov_lint::Reuse reuse;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Document d = D1(c.text);
    const auto l = reuse.lint_with_fonts(std::make_shared<const Document>(d), d.numbers(), {});
    EXPECT_EQ(l.placeholders(), c.placeholders);
    EXPECT_EQ(l, ov_lint::lint(d));
  }
}
