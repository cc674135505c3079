// The document view: entries, one text per (target, form), the reasons of broken references,
// the nodes the collection skips, labels, locks and where their issues go, and the JSON.

#include <gtest/gtest.h>

#include "ov_core/locks.hpp"
#include "ov_core/view.hpp"
#include "ov_fixtures/fixtures.hpp"
#include <functional>
#include <memory>
#include <set>
#include "ov_model/house.hpp"
#include "ov_model/locks.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;

namespace view_tests {

namespace {

// The target is given as the small number that fixed_id turns into an id, so a reference and the
// block it points at share one number in the test. A filled `doc` makes it point into another
// document.
ov_model::Inline xref(int target, ov_model::XrefForm form, std::optional<std::string> doc = std::nullopt) {
  return ov_model::Xref{fixed_id(target), form, std::move(doc), std::nullopt};
}

// Each reference in paragraph 9 stands for one outcome: clause 1 by number twice (a duplicate), by
// title and by page, an id 99 that no block here has, clause 2 by title although its heading is
// empty, table 20 by number although it carries none, and a title in another document. Two tests
// read this document, so a change here must be carried into the expected rows of
// EntriesAndReferenceTexts.
ov_model::Document references() {
  using F = ov_model::XrefForm;
  ov_model::Table table{fixed_id(20), std::nullopt, {}};
  table.rows.push_back(ov_model::Row{fixed_id(21), false,
                                     {ov_model::Cell{fixed_id(22), 1, 1, {ov_model::Block(para_of(23, "cell"))}}}});
  ov_model::List list{fixed_id(30), ov_model::ListKind::legal, std::nullopt,
                      {ov_model::ListItem{fixed_id(31), {ov_model::Block(para_of(32, "first item"))}}}};
  ov_model::Paragraph refs{fixed_id(9), "body", std::nullopt,
                           {xref(1, F::number), xref(1, F::number), xref(1, F::title), xref(99, F::number),
                            xref(2, F::title), xref(20, F::number), xref(1, F::page), xref(1, F::title, "other-doc")}};
  return doc_of({ov_model::Block(clause_of(1, "Definitions", {ov_model::Block(std::move(refs))})),
                 ov_model::Block(clause_of(2, "", {ov_model::Block(std::move(list))})), ov_model::Block(std::move(table))});
}

}  // namespace

TEST(View, AnEmptyDocument) {
  const auto v = view::view(doc_of({}));
  // With nothing to show, the keys are still written, labels as an empty object and the other
  // collections as empty arrays, so a reader of the JSON need not test for missing keys.
  EXPECT_EQ(v.body(), R"({"lang":"en","clauses":[],"targets":[],"xrefs":[],"labels":{},"issues":[],"terms":[],"locks":[]})");
}

TEST(View, EntriesAndReferenceTexts) {
  const auto d = references();
  const auto v = view::view(d);
  ASSERT_EQ(v.clauses.size(), 2u);
  EXPECT_EQ(v.clauses[0], (view::Entry{std::string(fixed_id(1).str()), "clause", "1", "Definitions", 0}));
  EXPECT_EQ(v.clauses[1].title, "");
  std::vector<std::string> kinds;
  for (const auto& t : v.targets) kinds.push_back(t.kind);
  // Targets run in document order and reach into clauses: list item 31 sits inside clause 2 and
  // follows it. The paragraphs and the table give no entry.
  EXPECT_EQ(kinds, (std::vector<std::string>{"clause", "clause", "list_item"}));
  EXPECT_EQ(v.targets[2].id, fixed_id(31).str());
  EXPECT_FALSE(v.labels.empty());
  EXPECT_TRUE(v.labels.contains(std::string(fixed_id(31).str())));

  using F = ov_model::XrefForm;
  using P = ov_model::RefProblem;
  struct Want {
    int target;
    F form;
    bool has_text;
    std::optional<P> problem;
    std::optional<std::string> why;
  };
  // One row per distinct pair of target and form, in order of first appearance: the second number
  // reference to clause 1 merges into row 0, and the one into the other document gives no row. A
  // missing target, a missing title and a missing number each have their own reason. The page row
  // has no text and still no problem, so an empty text alone does not mean a broken reference.
  const std::vector<Want> want = {
      {1, F::number, true, std::nullopt, std::nullopt},
      {1, F::title, true, std::nullopt, std::nullopt},
      {99, F::number, false, P::Missing, "points to text that was deleted"},
      {2, F::title, false, P::NoTitle, "points to something without a title; show its number instead"},
      {20, F::number, false, P::NoNumber,
       "points to something without a number; use a page reference or point it at a clause"},
      {1, F::page, false, std::nullopt, std::nullopt},
  };
  ASSERT_EQ(v.xrefs.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(v.xrefs[i].target, fixed_id(want[i].target).str());
    EXPECT_EQ(v.xrefs[i].form, want[i].form);
    EXPECT_EQ(v.xrefs[i].text.has_value(), want[i].has_text);
    EXPECT_EQ(v.xrefs[i].problem, want[i].problem);
    EXPECT_EQ(v.xrefs[i].why, want[i].why);
  }
  EXPECT_EQ(v.xrefs[1].text, std::optional<std::string>("Definitions"));
  EXPECT_TRUE(v.locks.empty());
  EXPECT_EQ(v.issues, ov_core::lint(d).issues);
}

TEST(View, TheCollectionSkipsWhatItCannotRead) {
  // Five reference nodes, of which two are kept. The first has a target that does not parse as an
  // id, the third names another document and the fourth has no attributes: these are dropped. The
  // second has an unknown form and is kept as a plain number reference, which found[0] shows. The
  // last has no doc key at all and is treated as pointing into this document.
  auto tree = ov_model::PmNode::parse(
      R"({"type":"doc","content":[{"type":"paragraph","content":[)"
      R"({"type":"xref","attrs":{"target":"not an id","form":"number","doc":null}},)"
      R"({"type":"xref","attrs":{"target":"01JC0000000000000000000001","form":"sideways","doc":null}},)"
      R"({"type":"xref","attrs":{"target":"01JC0000000000000000000002","doc":"01JC0000000000000000000009"}},)"
      R"({"type":"xref"},)"
      R"({"type":"xref","attrs":{"target":"01JC0000000000000000000003","form":"title"}}]}]})");
  ASSERT_TRUE(tree) << tree.error().message;
  std::vector<ov_model::Xref> found;
  view::collect_xrefs(*tree, found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].target, fixed_id(1));
  EXPECT_EQ(found[0].form, ov_model::XrefForm::number);
  EXPECT_EQ(found[1].form, ov_model::XrefForm::title);
}

TEST(View, LocksAndTheirIssues) {
  // Two broken references make two errors at the head of the lint's issues.
  auto d = doc_of({ov_model::Block(para_of(5, "A paragraph")),
                   ov_model::Block(clause_of(1, "Terms", {ov_model::Block(ov_model::Paragraph{
                                                             fixed_id(2), "body", std::nullopt,
                                                             {xref(98, ov_model::XrefForm::number),
                                                              ov_model::Text{" and ", {}},
                                                              xref(99, ov_model::XrefForm::number)}})})),
                   ov_model::Block(clause_of(3, "Other", {}))});
  const auto* para = locks::find_block(d.blocks, fixed_id(5));
  const auto* terms = locks::find_block(d.blocks, fixed_id(1));
  const std::vector<ov_model::Lock> held = {
      {fixed_id(5), ov_model::locks::seal(*para), "Ann", 1},            // a paragraph: listed last
      {fixed_id(1), "fnv128:00000000000000000000000000000000", "Bob", 2},  // broken
      {fixed_id(3), ov_model::locks::seal(d.blocks[2]), "Cat", 3},     // holds
      {fixed_id(7), "fnv128:00000000000000000000000000000000", "Dan", 4},  // its clause was deleted
  };
  (void)terms;
  const auto plain = view::view(d);
  const auto v = view::view_locked(d, held);
  // Four locks give three entries, because the one on block 7 has no block to be listed with and
  // shows up only among the issues. Clauses come first in document order, 1 then 3, and the
  // paragraph last, although it stands first both in the document and in `held`.
  ASSERT_EQ(v.locks.size(), 3u);
  EXPECT_EQ(v.locks[0], (view::LockView{std::string(fixed_id(1).str()), "Bob", 2, true}));
  EXPECT_EQ(v.locks[1], (view::LockView{std::string(fixed_id(3).str()), "Cat", 3, false}));
  EXPECT_EQ(v.locks[2], (view::LockView{std::string(fixed_id(5).str()), "Ann", 1, false}));
  // The lock issues go after the leading errors, in their order.
  std::size_t errors = 0;
  while (errors < plain.issues.size() && plain.issues[errors].severity == ov_lint::Severity::Error) ++errors;
  // Two leading errors are needed for the position to mean anything: with none, issues placed
  // after the errors and issues placed at the very front would look alike.
  ASSERT_GE(errors, 2u);
  // One issue for the broken lock on clause 1 and one for the lock whose clause is gone; the two
  // locks that hold add nothing.
  ASSERT_EQ(v.issues.size(), plain.issues.size() + 2);
  EXPECT_EQ(v.issues[errors].kind, ov_lint::Kind::BrokenLock);
  EXPECT_EQ(v.issues[errors].at.block, fixed_id(1));
  EXPECT_EQ(v.issues[errors + 1].kind, ov_lint::Kind::BrokenLock);
  EXPECT_EQ(v.issues[errors + 1].location, "a clause no longer in the text");
  // With no locks the issues are exactly the lint's.
  EXPECT_EQ(view::view_locked(d, {}).issues, plain.issues);
}

TEST(View, TheKeptLintGivesTheFreshViewAfterEveryKindOfEdit) {
  // A contract whose issues and terms name clause numbers: a term defined twice, a typed clause
  // number, a broken reference and a placeholder. Each edit is made, then the view through the
  // kept findings is compared with one made afresh, byte for byte.
  auto d = doc_of({ov_model::Block(clause_of(1, "Payment", {ov_model::Block(para_of(2, "The Price is due as Clause 2 says [●]."))})),
                   ov_model::Block(clause_of(3, "Terms", {ov_model::Block(para_of(4, "“Price” means the sum agreed.")),
                                                          ov_model::Block(ov_model::Paragraph{
                                                              fixed_id(5), "body", std::nullopt,
                                                              {xref(1, ov_model::XrefForm::number), xref(98, ov_model::XrefForm::number)}})})),
                   ov_model::Block(clause_of(6, "Again", {ov_model::Block(para_of(7, "“Price” means the sum paid."))}))});
  std::vector<ov_model::Lock> held;
  const auto preset = [&](ov_model::NumberingPreset p) { d.house = p.apply(d.house); };
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  // The steps build on each other. The lock is sealed over clause 3 in the third step, broken by
  // the heading change in the fourth and removed in the eighth, so the steps between also run with
  // a broken lock in the view.
  const std::vector<Step> steps = {
      {"as opened", [] {}},
      {"US articles", [&] { preset(ov_model::NumberingPreset::UsArticle); }},
      {"a lock", [&] { held.push_back({fixed_id(3), ov_model::locks::seal(d.blocks[1]), "Ann", 1}); }},
      {"the locked clause edited, so its lock is broken", [&] {
         std::get<ov_model::Clause>(d.blocks[1].value).heading = {ov_model::Text{"Definitions", {}}};
       }},
      {"German sections", [&] { preset(ov_model::NumberingPreset::GermanSection); }},
      {"the placeholder filled in", [&] {
         auto& c = std::get<ov_model::Clause>(d.blocks[0].value);
         // The new paragraph keeps id 2, so only its text tells the edit apart from the block seen
         // before.
         c.children[0] = ov_model::Block(para_of(2, "The Price is due as Clause 2 says."));
       }},
      {"the body style's font", [&] { d.styles.defs["body"].font = "Nowhere Sans"; }},
      {"the lock removed", [&] { held.clear(); }},
      {"decimal numbers again", [&] { preset(ov_model::NumberingPreset::Decimal); }},
  };
  // Declared outside the loop so that each step meets the findings kept from the earlier ones; a
  // new one per step would compare two fresh views.
  ov_lint::Reuse reuse;
  std::string previous;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.edit();
    const auto fresh = view::view_locked(d, held).body();
    // The document is copied for each call, so later edits of d cannot reach into the one handed
    // over with the kept findings.
    EXPECT_EQ(view::view_locked(std::make_shared<const ov_model::Document>(d), held, reuse).body(), fresh);
    // Every edit changes the view, so a view kept whole would fail here.
    EXPECT_NE(fresh, previous);
    previous = fresh;
  }
}

TEST(View, Json) {
  const view::XrefText x{"01JC0000000000000000000099", ov_model::XrefForm::number_title, std::nullopt,
                         ov_model::RefProblem::Missing, "points to text that was deleted"};
  EXPECT_EQ(ov_model::json::write(x.to_json()),
            R"({"target":"01JC0000000000000000000099","form":"number_title","text":null,"problem":"missing",)"
            R"("why":"points to text that was deleted"})");
  view::DocView v;
  v.lang = "de";
  v.clauses.push_back({"01JC0000000000000000000001", "clause", "1", "Begriffe", 0});
  // Entered as b then a, the labels are written as a then b: the output is ordered by key.
  v.labels = {{"b", "(b)"}, {"a", "(a)"}};
  v.locks.push_back({"01JC0000000000000000000001", "Ann", 7, true});
  // The raw strings use the delimiter j because the labels contain a closing bracket followed by a
  // quote, which would end a plain raw string early.
  EXPECT_EQ(v.body(),
            R"j({"lang":"de","clauses":[{"id":"01JC0000000000000000000001","kind":"clause","number":"1",)j"
            R"j("title":"Begriffe","depth":0}],"targets":[],"xrefs":[],"labels":{"a":"(a)","b":"(b)"},"issues":[],)j"
            R"j("terms":[],"locks":[{"block":"01JC0000000000000000000001","by":"Ann","at":7,"broken":true}]})j");
}

}  // namespace view_tests

namespace view_tests {

// The view reads references from the document; the editor tree's collection finds the same.
TEST(View, ReferencesAsTheEditorTreeHasThem) {
  for (const auto& d : {references(), ov_fixtures::english_sample()}) {
    auto tree = d.to_pm();
    ASSERT_TRUE(tree);
    std::vector<ov_model::Xref> found;
    view::collect_xrefs(*tree, found);
    std::vector<std::pair<std::string, ov_model::XrefForm>> want;
    // The view gives one entry per pair while the tree gives each occurrence, so repeats are
    // dropped here and the first one keeps its place. For references() the tree's seven become
    // six.
    std::set<std::pair<std::string, ov_model::XrefForm>> seen;
    for (const auto& x : found) {
      std::pair<std::string, ov_model::XrefForm> key{std::string(x.target.str()), x.form};
      if (seen.insert(key).second) want.push_back(key);
    }
    std::vector<std::pair<std::string, ov_model::XrefForm>> got;
    for (const auto& x : view::view(d).xrefs) got.emplace_back(x.target, x.form);
    EXPECT_EQ(got, want);
  }
}

}  // namespace view_tests
