// The reach of changed definitions: altered definitions with the terms of one parenthesis,
// deleted definitions, terms still defined elsewhere, and the parenthesis rule itself.

#include <gtest/gtest.h>

#include "ov_core/reach.hpp"
#include "ov_redline/compare.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;

namespace reach_tests {

namespace {

// The definition mark sits on the run itself, and the run's text is the bare term. The curly
// quotes belong to the plain runs around it.
ov_model::Inline defined(const std::string& text, int term) {
  return ov_model::Text{text, {ov_model::Mark(ov_model::Mark::Definition{fixed_id(term)})}};
}
ov_model::Inline plain(const std::string& text) { return ov_model::Text{text, {}}; }

ov_model::Paragraph with(int id, std::vector<ov_model::Inline> inlines) {
  return ov_model::Paragraph{fixed_id(id), "body", std::nullopt, std::move(inlines)};
}

// P1 defines "Agreement", "Party" and "Parties"; P2 and P3 use them.
ov_model::Document deal(const std::string& between = " and together the ") {
  // P1 has seven runs: 0, 2, 4 and 6 are plain, and 1, 3 and 5 carry the marks. `between` goes
  // into run 4, after "Party" and inside the still open parenthesis, so a change there concerns
  // "Party" and "Parties" but not "Agreement", which stands before the parenthesis. Tests index
  // these runs, so keep their order.
  return doc_of({ov_model::Block(with(1, {plain("In this contract \u201C"), defined("Agreement", 101),
                                          plain("\u201D means this contract (each a \u201C"), defined("Party", 102),
                                          plain("\u201D" + between + "\u201C"), defined("Parties", 103),
                                          plain("\u201D).")})),
                 ov_model::Block(para_of(2, "The Party shall sign. The Parties agree.")),
                 ov_model::Block(para_of(3, "This Agreement binds each Party."))});
}

// Flattens the result in its own order, so one vector comparison checks which terms are reported,
// their order and their deleted flag.
std::vector<std::string> terms_of(const std::vector<reach::Reach>& r) {
  std::vector<std::string> out;
  for (const auto& x : r) out.push_back(x.term + (x.deleted ? " (deleted)" : ""));
  return out;
}

}  // namespace

TEST(Reach, AlteredAndDeletedDefinitions) {
  struct Case {
    const char* name;
    ov_model::Document older, newer;
    std::vector<std::string> terms;
  };
  auto no_p1 = deal();
  no_p1.blocks.erase(no_p1.blocks.begin());
  auto elsewhere = no_p1;
  // P4 defines "Agreement" under a new mark id (104, not 101) and in another block, so the case
  // passes only if a surviving term is recognised by its text.
  elsewhere.blocks.emplace_back(with(4, {plain("\u201C"), defined("Agreement", 104), plain("\u201D means the deal.")}));
  auto before_first = deal();
  // Run 0 ends before the first defined term. The edit alters the defining paragraph but none of
  // its definitions.
  before_first.blocks[0].get_if<ov_model::Paragraph>()->inlines[0] = plain("Within this contract \u201C");
  auto inserted = deal();
  inserted.blocks.emplace_back(para_of(5, "A new paragraph."));
  const std::vector<Case> cases = {
      {"a change after the first of two terms of one parenthesis reports both", deal(), deal(" and jointly the "),
       {"Party", "Parties"}},
      {"a change before the first term reports nothing", deal(), before_first, {}},
      {"deleting the defining paragraph reports its terms as deleted", deal(), no_p1,
       {"Agreement (deleted)", "Party (deleted)", "Parties (deleted)"}},
      {"a term still defined elsewhere is not deleted", deal(), elsewhere, {"Party (deleted)", "Parties (deleted)"}},
      {"insertions reach nothing", deal(), inserted, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto changes = ov_redline::compare(c.older, c.newer).changes;
    // Both documents are needed: after P1 is erased, the definitions of "Party" and "Parties"
    // exist only in the older one.
    const auto reached = reach::definition_reach(c.older, c.newer, changes);
    EXPECT_EQ(terms_of(reached), c.terms);
    for (const auto& r : reached) {
      std::size_t total = 0;
      for (const auto& p : r.places) {
        // Block 1 holds the definitions in every case, so its occurrences are not uses.
        EXPECT_NE(p.at.block, fixed_id(1)) << "a use in the definition's own block";
        total += p.uses;
      }
      EXPECT_EQ(total, r.uses);
    }
  }
}

TEST(Reach, UsesGroupedByPlace) {
  const auto older = deal();
  const auto newer = deal(" and jointly the ");
  const auto reached = reach::definition_reach(older, newer, ov_redline::compare(older, newer).changes);
  ASSERT_EQ(reached.size(), 2u);
  const auto lint = ov_lint::lint(newer);
  const auto places = ov_redline::places(newer);
  for (const auto& r : reached) {
    // The return type is spelled out because a term pointer and nullptr would deduce different
    // types. The pointer refers into `lint.terms`, which outlives the loop.
    const auto* term = [&]() -> const ov_lint::Term* {
      for (const auto& t : lint.terms)
        if (t.text == r.term) return &t;
      return nullptr;
    }();
    ASSERT_NE(term, nullptr);
    std::size_t outside = 0;
    // Each comparison adds 0 or 1, giving a count made independently of the reach. "Party", for
    // example, stands once in P2 and once in P3.
    for (const auto& f : term->found) outside += f.at.block != fixed_id(1);
    EXPECT_EQ(r.uses, outside);
    // The lint ran on the newer document, so an altered definition must be located there and not
    // in the older text.
    EXPECT_EQ(r.defined, term->location);
    EXPECT_FALSE(r.deleted);
  }
  // Ten characters cover just the first key, which leaves the id of the change open.
  EXPECT_EQ(ov_model::json::write(reached[0].to_json()).substr(0, 10), R"({"change":)");
}

TEST(Reach, TheTermsOfOneParenthesis) {
  auto term = [](const char* text, std::size_t start) {
    return ov_lint::Term{text, ov_lint::Place{fixed_id(1), false, start, start + std::strlen(text)}, "", false, 0,
                         false, {}, {}};
  };
  // "x (see (a) and (b)) “Fee” and “Charge” (c) “Other”"
  const std::string nested = "x (see (a) and (b) Fee and Charge) Other";
  // The outer parenthesis opens at 2 and closes at 33. "(a)" and "(b)" open and close inside it
  // before 19, so a search that stopped at the nearest bracket would lose the group. "Other" at 35
  // is outside.
  const auto fee = term("Fee", 19), charge = term("Charge", 27), other = term("Other", 35);
  // Handed over in reverse, while the expected result is in text order. The results are compared
  // as pointers, so they must point to these very objects.
  const std::vector<const ov_lint::Term*> all = {&other, &charge, &fee};
  EXPECT_EQ(reach::together(all, fee, nested), (std::vector<const ov_lint::Term*>{&fee, &charge}));
  // Outside every parenthesis: the term alone.
  EXPECT_EQ(reach::together(all, other, nested), (std::vector<const ov_lint::Term*>{&other}));
  // A term past the text's end is closed at the end of the text.
  const auto late = term("Late", 80);
  // The text has five characters and its parenthesis never closes, so offset 80 tests both limits
  // at once.
  EXPECT_EQ(reach::together({&late}, late, "(open"), (std::vector<const ov_lint::Term*>{&late}));
}

TEST(Reach, IdsWithoutItemsRowsAndCells) {
  ov_model::List list{fixed_id(5), ov_model::ListKind::bullet, std::nullopt,
                      {ov_model::ListItem{fixed_id(6), {ov_model::Block(para_of(7, "An item"))}}}};
  std::unordered_set<ov_model::Id> ids;
  reach::ids_in(ov_model::Block(std::move(list)), ids);
  // 6 is the id of the list item, which is not a block, so it stays out while the paragraph inside
  // it is collected.
  EXPECT_EQ(ids, (std::unordered_set<ov_model::Id>{fixed_id(5), fixed_id(7)}));
}

}  // namespace reach_tests
