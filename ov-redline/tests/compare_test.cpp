/*
 * Runs compare on small pairs of documents and checks which changes come out, in which order, and
 * where each says it happened. Units pair by id first and then by equal text, so a test that
 * copies a document and edits the copy gets changes inside paired units, while one that builds new
 * ids relies on the words. Changes to style definitions lead the list, and the block changes
 * follow the reading order. The last tests go below compare, to the flattened list of units and
 * the anchors computed from a pairing.
 */
#include "ov_redline/compare.hpp"

#include <gtest/gtest.h>

#include "builders.hpp"
#include "ov_model/json.hpp"

namespace ov_redline {
namespace {

using namespace test;

// Joins the kinds in the order of the list, so comparing the string checks number, kind and order
// at once. Asserting on it first also guards the indexing of changes that follows.
std::string kinds(const Comparison& c) {
  std::string out;
  for (const auto& ch : c.changes) {
    if (!out.empty()) out += ' ';
    out += kind_json(ch.kind);
  }
  return out;
}

// Three top-level blocks: an opening paragraph and two clauses with two paragraphs each. The ids 1
// to 7 follow document order, which the tests on order and anchors rely on.
Document three_clauses() {
  return doc({para(1, "Opening words here."),
              clause(2, "Definitions", {para(3, "First paragraph."), para(4, "Second paragraph.")}),
              clause(5, "Payment", {para(6, "The buyer pays the price."), para(7, "Interest accrues.")})});
}

// The first index counts top-level blocks, not clauses: with three_clauses, 1 is clause 2 and 2 is
// clause 5. Index 0 is a paragraph and must not be passed.
Paragraph& p_at(Document& d, std::size_t clause_index, std::size_t child) {
  return *d.blocks[clause_index].get_if<Clause>()->children[child].get_if<Paragraph>();
}

TEST(Compare, SameDocumentGivesNothing) {
  const Document d = three_clauses();
  EXPECT_TRUE(compare(d, d).changes.empty());
  EXPECT_TRUE(compare(Document{}, Document{}).changes.empty());
}

TEST(Compare, NothingSharedGivesTopLevelDeletionsAndInsertions) {
  const Document a = doc({para(1, "Alpha beta."), clause(2, "Gamma", {para(3, "Delta.")})});
  const Document b = doc({para(11, "Other words."), clause(12, "New", {para(13, "Else.")})});
  const auto c = compare(a, b);
  // An unpaired clause is one change, so paragraphs 3 and 13 get none of their own. The two sides
  // interleave by position: 1, 11, 2, 12.
  EXPECT_EQ(kinds(c), "delete insert delete insert");
  EXPECT_EQ(c.changes[0].object, id(1));
  EXPECT_EQ(c.changes[1].object, id(11));
  EXPECT_EQ(c.changes[2].object, id(2));
  EXPECT_EQ(c.changes[3].object, id(12));
  // No unit paired: deletions have an empty anchor.
  EXPECT_EQ(c.changes[0].from, Anchor{});
}

TEST(Compare, RetypedParagraphPairsByText) {
  const Document a = doc({para(1, "Keep."), para(2, "The same words."), para(3, "End.")});
  // The id is new and a space is doubled, but spacing is ignored by default, so the texts still
  // count as equal and the paragraphs pair.
  Document b = doc({para(1, "Keep."), para(9, "The  same words."), para(3, "End.")});
  EXPECT_TRUE(compare(a, b).changes.empty());
  b = doc({para(1, "Keep."), para(9, "The other words."), para(3, "End.")});
  // The deletion sorts right after the paired paragraph before it, so before the insertion.
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "delete insert");
  EXPECT_EQ(c.changes[0].object, id(2));
  EXPECT_EQ(c.changes[1].object, id(9));
  EXPECT_EQ(c.changes[0].from, (Anchor{std::nullopt, id(1)}));
  EXPECT_EQ(c.changes[0].describe("\u201c", "\u201d"), "paragraph deleted: \u201cThe same words.\u201d");
}

// Equal texts must pair first with first and second with second; a crossed pairing would show up
// as a move.
TEST(Compare, EqualTextsPairInOrderAndQuotesMatter) {
  const Document a = doc({para(1, "Same."), para(2, "Same."), para(3, "He said \"yes\".")});
  const Document b = doc({para(11, "Same."), para(12, "Same."), para(13, "He said \u201cyes\u201d.")});
  EXPECT_TRUE(compare(a, b).changes.empty());
  // The first option makes spacing count and the second makes quotes count. With quotes compared,
  // the last paragraphs no longer have equal texts, so they stay unpaired and come out as a
  // deletion and an insertion.
  const auto c = compare(a, b, CompareOptions{false, true});
  EXPECT_EQ(kinds(c), "delete insert");
  EXPECT_EQ(c.changes[0].object, id(3));
  EXPECT_EQ(c.changes[1].object, id(13));
}

TEST(Compare, DeletedClauseShowsItsChildren) {
  const Document a = three_clauses();
  Document b = a;
  b.blocks.erase(b.blocks.begin() + 1);
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "delete");
  const Change& d = c.changes[0];
  EXPECT_EQ(d.object, id(2));
  EXPECT_EQ(d.object_kind, "clause");
  EXPECT_EQ(d.old->text, "Definitions\nFirst paragraph.\nSecond paragraph.");
  // Heading and two paragraphs give three text pieces, with a break between each two.
  ASSERT_EQ(d.old->pieces.size(), 5u);
  EXPECT_TRUE(d.old->pieces[1].is<Piece::Break>());
  EXPECT_FALSE(d.old->at);
  // The anchor tells where the clause stood: no parent, because it was at the top level, and right
  // after paragraph 1.
  EXPECT_EQ(d.from, (Anchor{std::nullopt, id(1)}));
  // The same clause inserted is one insertion.
  const auto back = compare(b, a);
  ASSERT_EQ(kinds(back), "insert");
  EXPECT_EQ(back.changes[0].object, id(2));
  EXPECT_EQ(back.changes[0].describe("'", "'"),
            "clause inserted: 'Definitions / First paragraph. / Second paragraph.'");
}

// Either paragraph could count as the one that moved. Paragraph 4 is taken as staying in place and
// 3 is reported, with a place of origin that has a parent but nothing before it, since it was the
// first child.
TEST(Compare, SwapOfTwoParagraphsIsOneMove) {
  const Document a = three_clauses();
  Document b = a;
  auto& kids = b.blocks[1].get_if<Clause>()->children;
  std::swap(kids[0], kids[1]);
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "move");
  EXPECT_EQ(c.changes[0].object, id(3));
  EXPECT_EQ(c.changes[0].from, (Anchor{id(2), std::nullopt}));
  EXPECT_FALSE(c.changes[0].old);
  EXPECT_EQ(c.changes[0].new_->text, "First paragraph.");
}

TEST(Compare, MoveIntoAnotherClause) {
  const Document a = three_clauses();
  Document b = a;
  // The first paragraph of clause 2 becomes the first of clause 5: same place among siblings.
  auto& from = b.blocks[1].get_if<Clause>()->children;
  auto& to = b.blocks[2].get_if<Clause>()->children;
  // Copy before erasing: after the erase, from[0] would be paragraph 4. Inserting into the other
  // clause's list leaves this reference valid.
  to.insert(to.begin(), from[0]);
  from.erase(from.begin());
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "move");
  EXPECT_EQ(c.changes[0].object, id(3));
  EXPECT_EQ(c.changes[0].from, (Anchor{id(2), std::nullopt}));
}

// Equal style changes are gathered into one: the first paragraph is the object and the rest are
// listed in document order. Paragraph 4 keeps its style and must not be listed.
TEST(Compare, ThreeParagraphStyleChangeWithTwoOthers) {
  const Document a = doc({para(1, "One."), para(2, "Two."), para(3, "Three."), para(4, "Four.")});
  Document b = a;
  for (int k = 0; k < 3; ++k) b.blocks[k].get_if<Paragraph>()->style = "quote";
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "style");
  EXPECT_EQ(c.changes[0].object, id(1));
  EXPECT_EQ(c.changes[0].others, (std::vector<Id>{id(2), id(3)}));
  EXPECT_EQ(c.changes[0].detail, "style: body \u2192 quote");
  EXPECT_EQ(c.changes[0].describe("'", "'"), "paragraph (and 2 more): style: body \u2192 quote");
  const auto j = ov_model::json::write(c.changes[0].to_json());
  EXPECT_NE(j.find("\"old\":null,\"new\":null,\"from\":null"), std::string::npos);
}

TEST(Compare, StyleChangeComesBeforeTextChanges) {
  const Document a = three_clauses();
  Document b = a;
  Paragraph& p = p_at(b, 2, 0);
  p.local = Local{};
  // 720 twips are 36 points, at 20 to the point. The old paragraph has no local value, so its side
  // of the detail reads as coming from the style.
  p.local->indent_left_tw = 720;
  p.inlines = {text("The seller pays the price.")};
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "style text");
  EXPECT_EQ(c.changes[0].detail, "left indent: from the style \u2192 36 pt");
  const Change& t = c.changes[1];
  EXPECT_EQ(t.object, id(6));
  EXPECT_EQ(t.old->text, "buyer");
  EXPECT_EQ(t.new_->text, "seller");
  // The word starts after the four characters of "The ", so buyer covers 4 to 9 and seller 4 to
  // 10. Each span counts in its own side's text.
  EXPECT_EQ(t.old->at, (Span{id(6), false, 4, 9}));
  EXPECT_EQ(t.new_->at, (Span{id(6), false, 4, 10}));
  EXPECT_EQ(t.describe("'", "'"), "'buyer' replaced by 'seller'");
  EXPECT_EQ(t.context, places(b).at(id(6)));
}

TEST(Compare, HeadingChangesAreClauseHeadingChanges) {
  const Document a = three_clauses();
  Document b = a;
  b.blocks[2].get_if<Clause>()->heading = {text("Payment terms")};
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "text");
  EXPECT_EQ(c.changes[0].object_kind, "clause heading");
  // Nothing is taken out of the old heading, yet the old side is present and its span says that it
  // lies in a heading.
  EXPECT_TRUE(c.changes[0].old->at->heading);
  // The clause's place label is its new one.
  EXPECT_NE(c.changes[0].context.find("Payment terms"), std::string::npos);
}

TEST(Compare, DeletionOrderFollowsThePairedUnitBefore) {
  const Document a = doc({para(1, "First one."), para(2, "Second one."), para(3, "Third one.")});
  Document b = doc({para(2, "Second one!"), para(3, "Third one.")});
  // The deleted first paragraph sorts before every other unit change.
  auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "delete text");
  EXPECT_EQ(c.changes[0].object, id(1));
  EXPECT_EQ(c.changes[0].from, (Anchor{}));
  // A deletion after P sorts after all of P's own changes.
  b = doc({para(1, "First one!"), para(3, "Third one?")});
  c = compare(a, b);
  // Paragraph 1 keeps its text change in front, the deletion anchored to it comes next, and the
  // change to paragraph 3 follows because that unit stands later.
  ASSERT_EQ(kinds(c), "text delete text");
  EXPECT_EQ(c.changes[1].object, id(2));
  EXPECT_EQ(c.changes[1].from, (Anchor{std::nullopt, id(1)}));
}

TEST(Compare, FootnoteAddedIsATextChange) {
  const Document a = doc({para(1, "Pay now.")});
  const Document b = doc({para(1, {text("Pay now."), note(2, "Within a day.")})});
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "text");
  EXPECT_EQ(c.changes[0].new_->text, "[footnote 1]");
  EXPECT_TRUE(c.changes[0].new_->pieces[0].is<Piece::Footnote>());
  EXPECT_EQ(c.changes[0].describe("'", "'"), "'[footnote 1]' inserted");
}

TEST(Compare, RenumberedCrossReferenceComparesEqual) {
  Xref x{id(6), XrefForm::number, std::nullopt, std::nullopt};
  const Document a = doc({clause(5, "Pay", {para(6, "Due.")}), para(8, {text("See "), x})});
  // The new clause in front may shift the number that the reference shows. Its target is still
  // paragraph 6, so paragraph 8 has no change and the insertion stands alone.
  const Document b = doc({clause(4, "New", {}), clause(5, "Pay", {para(6, "Due.")}), para(8, {text("See "), x})});
  const auto c = compare(a, b);
  EXPECT_EQ(kinds(c), "insert");
}

TEST(Compare, ReferenceKeysFollowTheTargetsCounterpart) {
  // The target paragraph is typed again (new id, same words): it pairs by text.
  Xref old_ref{id(6), XrefForm::number, std::nullopt, std::nullopt};
  const Document a = doc({para(6, "Due on demand."), para(8, {text("See "), old_ref})});
  Xref new_ref{id(16), XrefForm::number, std::nullopt, std::nullopt};
  const Document b = doc({para(16, "Due on demand."), para(8, {text("See "), new_ref})});
  EXPECT_TRUE(compare(a, b).changes.empty());
  // The same inlines on both sides, but the old target now stands as another unit: the
  // reference no longer points where it did.
  const Document c = doc({para(16, "Due on demand."), para(8, {text("See "), old_ref})});
  // Old target 6 is translated to its counterpart 16 before comparing, while the new side still
  // names 6. The two differ although the inlines are identical.
  const auto r = compare(a, c);
  ASSERT_EQ(kinds(r), "text");
  EXPECT_EQ(r.changes[0].object, id(8));
}

TEST(Compare, StyleDefinitionChangeComesFirst) {
  const Document a = three_clauses();
  Document b = a;
  StyleDef def;
  def.size_hpt = 40;
  ASSERT_TRUE(b.styles.set("heading1", def));
  p_at(b, 1, 0).inlines = {text("First changed paragraph.")};
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "style text");
  EXPECT_EQ(c.changes[0].object_kind, "style definition");
  // A style has no block to point at, so the object is an id derived from the style's name, and
  // the context is the style's label instead of a place.
  EXPECT_EQ(c.changes[0].object, ov_model::styles::style_id("heading1"));
  EXPECT_EQ(c.changes[0].context, "Heading 1 style");
  EXPECT_TRUE(c.changes[0].detail);
  EXPECT_EQ(c.changes[0].describe("'", "'"), "definition changed: " + *c.changes[0].detail);
}

TEST(Compare, IdsAreStableAcrossRuns) {
  const Document a = three_clauses();
  Document b = a;
  p_at(b, 1, 0).inlines = {text("First paragraph, amended.")};
  const auto one = compare(a, b);
  const auto two = compare(a, b);
  ASSERT_FALSE(one.changes.empty());
  // Comparing the written JSON covers the order and every written field, not just the identifiers.
  EXPECT_EQ(ov_model::json::write(one.to_json()), ov_model::json::write(two.to_json()));
  for (const auto& ch : one.changes) {
    EXPECT_EQ(ch.id.rfind("ch-", 0), 0u);
    EXPECT_EQ(ch.id.size(), 19u);
  }
}

TEST(Compare, DuplicateIdsInTheOldDocumentPairOnce) {
  const Document a = doc({para(1, "One."), para(1, "Two.")});
  const Document b = doc({para(1, "One.")});
  const auto c = compare(a, b);
  // The first old unit pairs; the second is a deletion, never a second counterpart.
  ASSERT_EQ(kinds(c), "delete");
  // Both old units share id 1, so the object could not tell them apart; the text shows which one
  // was deleted.
  EXPECT_EQ(c.changes[0].old->text, "Two.");
}

// Signatory 42 pairs by id, so a new name is a text change within it and not a deletion and an
// insertion. The block and its paragraph are unchanged and add nothing.
TEST(Compare, SignatoriesCompareTheirSummaries) {
  Document a = doc({para(1, "Body.")});
  a.signature = SignatureBlock{id(40), para(41, "Signed by"), {Signatory{id(42), "Acme", "Ann", "Director", {}}}};
  Document b = a;
  b.signature->signatories[0].name = "Bea";
  const auto c = compare(a, b);
  ASSERT_EQ(kinds(c), "text");
  EXPECT_EQ(c.changes[0].object_kind, "signatory");
  EXPECT_EQ(c.changes[0].context, "the signature block");
}

TEST(Compare, NestingPastTheBoundIsNotFollowed) {
  // Clauses nested far deeper than any reader accepts: flattening stops at the bound.
  Block inner = para(1, "Deepest.");
  for (unsigned k = 0; k < 1000; ++k) {
    Clause c = clause(2 + k, "", {});
    // Each turn wraps what was built so far, so the last clause made is the outermost. Moving
    // avoids copying the growing nest on every turn.
    c.children.push_back(std::move(inner));
    inner = Block(std::move(c));
  }
  const Document a = doc({inner});
  const Numbers n = a.numbers();
  const auto nodes = units::flatten(a, n);
  // The two limits only bracket the depth at which flattening stops, far below the 1001 units that
  // were built.
  EXPECT_LT(nodes.size(), 300u);
  EXPECT_GT(nodes.size(), 200u);
  EXPECT_TRUE(compare(a, a).changes.empty());
  EXPECT_EQ(kinds(compare(a, Document{})), "delete");
}

TEST(Compare, AnchorInNew) {
  const Document a = three_clauses();
  const Numbers n = a.numbers();
  // The indexes used below are positions in this list, one less than the ids: 0 is the opening
  // paragraph, 1 is clause 2 and 4 is clause 5.
  const auto nodes = units::flatten(a, n);
  Pairing none;
  // Both directions get one slot per unit, empty meaning unpaired. The same list serves as old and
  // new, so a paired unit has the same index on both sides.
  none.old_to_new.assign(nodes.size(), std::nullopt);
  none.new_to_old.assign(nodes.size(), std::nullopt);
  EXPECT_EQ(anchor_in_new(nodes, nodes, none, 3), Anchor{});
  Pairing some = none;
  some.pair(1, 1);  // clause 2
  some.pair(2, 2);  // its first paragraph
  // Unit 3 (second paragraph of clause 2): parent clause 2, after its first paragraph.
  EXPECT_EQ(anchor_in_new(nodes, nodes, some, 3), (Anchor{id(2), id(3)}));
  // Unit 5 (first paragraph of clause 5, whose clause is unpaired): no parent, no after.
  EXPECT_EQ(anchor_in_new(nodes, nodes, some, 5), Anchor{});
  // Clause 5 at the top level comes after the paired clause 2 (the unpaired opening skipped).
  EXPECT_EQ(anchor_in_new(nodes, nodes, some, 4), (Anchor{std::nullopt, id(2)}));
}

}  // namespace
}  // namespace ov_redline
