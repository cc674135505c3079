// Pairing the units of two documents: carried ids, equal and similar texts, containers, the
// renaming it drives, and the offset and word maps of a unit's text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ov_docx/returned/pairing.hpp"
#include "ov_model/id.hpp"

namespace {

using namespace ov_model;
using namespace ov_docx::returned;

struct Make {
  IdGen gen = IdGen::seeded(41);
  Id id() { return gen.next_id(); }
  Paragraph para(std::string text) {
    Paragraph p{id(), "body", std::nullopt, {}};
    if (!text.empty()) p.inlines.push_back(Text{std::move(text), {}});
    return p;
  }
  Block block(std::string text) { return para(std::move(text)); }
  // A list of one-paragraph items.
  Block list(const std::vector<std::string>& texts) {
    List l{id(), ListKind::bullet, std::nullopt, {}};
    for (const auto& t : texts) l.items.push_back(ListItem{id(), {block(t)}});
    return l;
  }
};

const Id& pid(const Block& b) { return b.id(); }

std::string words_n(const std::string& prefix, int from, int to) {
  std::string out;
  for (int i = from; i < to; ++i) out += (out.empty() ? "" : " ") + prefix + std::to_string(i);
  return out;
}

TEST(Similarity, DiceOfWordMultisets) {
  struct Case {
    const char* a;
    const char* b;
    double want;
  } cases[] = {
      {"", "", 1.0},
      {"a a b", "a b b", 2.0 * 2.0 / 6.0},
      {"alpha beta", "alpha gamma", 0.5},
      {"alpha", "", 0.0},
      {"the same words", "the same words", 1.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(similarity(c.a, c.b), c.want) << c.a << " | " << c.b;
}

TEST(Rekey, CarriedIds) {
  Make m;
  // Target: a paragraph and a list.
  std::vector<Block> target{m.block("One."), m.list({"Two."})};
  const Ix tix = Ix::of(target);
  std::vector<Block> mine{m.block("One."), m.block("One again."), m.block("Other kind.")};
  const std::pair<Id, Id> carried[] = {
      {pid(mine[0]), pid(target[0])},
      {pid(mine[1]), pid(target[0])},  // the same id carried twice: the first keeps it
      {pid(mine[2]), pid(target[1])},  // a list's id on a paragraph: no pair
  };
  const Pairing p = rekey(mine, carried, tix, {}, false);
  EXPECT_EQ(p.by_carrier, 1u);
  ASSERT_TRUE(p.partner(pid(mine[0])));
  EXPECT_EQ(*p.partner(pid(mine[0])), pid(target[0]));
  EXPECT_FALSE(p.paired(pid(mine[1])));
  EXPECT_FALSE(p.paired(pid(mine[2])));

  // With text pairing the second carrier of the same id pairs by its text, if it can.
  std::vector<Block> target2{m.block("One."), m.block("One again, slightly."), m.list({"Two."})};
  const std::pair<Id, Id> carried2[] = {{pid(mine[0]), pid(target2[0])}, {pid(mine[1]), pid(target2[0])}};
  const Pairing q = rekey(mine, carried2, Ix::of(target2), {}, true);
  EXPECT_EQ(q.by_carrier, 1u);
  ASSERT_TRUE(q.partner(pid(mine[1])));
  EXPECT_EQ(*q.partner(pid(mine[1])), pid(target2[1]));
}

TEST(Rekey, SplitParagraph) {
  Make m;
  std::vector<Block> target{m.block("Start."), m.block("The buyer pays the price within thirty days of delivery."),
                            m.block("End.")};
  std::vector<Block> mine{m.block("Start."), m.block("The buyer pays the price"),
                          m.block("within thirty days of delivery."), m.block("End.")};
  const std::pair<Id, Id> carried[] = {{pid(mine[1]), pid(target[1])}};
  const Pairing p = rekey(mine, carried, Ix::of(target), {}, true);
  EXPECT_EQ(p.by_carrier, 1u);
  EXPECT_EQ(*p.partner(pid(mine[1])), pid(target[1]));
  // The other half finds no unused unit in its gap: it is new.
  EXPECT_FALSE(p.paired(pid(mine[2])));
  EXPECT_EQ(*p.partner(pid(mine[0])), pid(target[0]));
  EXPECT_EQ(*p.partner(pid(mine[3])), pid(target[2]));
  EXPECT_EQ(p.by_text, 2u);
}

TEST(Rekey, EqualTextsPairInOrder) {
  Make m;
  std::vector<Block> target{m.block(""), m.block("Middle."), m.block("")};
  std::vector<Block> mine{m.block(""), m.block(""), m.block("Something else entirely")};
  const Pairing p = rekey(mine, {}, Ix::of(target), {}, true);
  EXPECT_EQ(*p.partner(pid(mine[0])), pid(target[0]));
  EXPECT_EQ(*p.partner(pid(mine[1])), pid(target[2]));
  EXPECT_FALSE(p.paired(pid(mine[2])));
}

TEST(Rekey, SimilarityThresholdAndTies) {
  Make m;
  struct Case {
    std::string mine;
    std::vector<std::string> target;
    int want;  // index into the target, or -1
  } cases[] = {
      {"alpha beta", {"alpha gamma"}, 0},                        // exactly a half pairs
      {words_n("w", 0, 100), {words_n("w", 51, 151)}, -1},      // 49 of 100 and 100: 0.49
      {"alpha beta", {"alpha gamma", "alpha delta"}, 1},         // a tie: the later unit
      {"alpha beta gamma", {"alpha beta", "alpha delta"}, 0},    // the higher score
      {"alpha beta gamma", {"alpha beta gamma zeta", "alpha beta"}, 0},
  };
  for (const auto& c : cases) {
    std::vector<Block> target;
    for (const auto& t : c.target) target.push_back(m.block(t));
    std::vector<Block> mine{m.block(c.mine)};
    const Pairing p = rekey(mine, {}, Ix::of(target), {}, true);
    if (c.want < 0) {
      EXPECT_FALSE(p.paired(pid(mine[0]))) << c.mine;
    } else {
      ASSERT_TRUE(p.paired(pid(mine[0]))) << c.mine;
      EXPECT_EQ(*p.partner(pid(mine[0])), pid(target[static_cast<std::size_t>(c.want)])) << c.mine;
      EXPECT_EQ(p.by_text, 1u);
    }
  }
}

TEST(Rekey, AnchorsBoundTheGaps) {
  Make m;
  // "Alpha text" may pair only inside its own gap: before the carried anchor it finds nothing
  // of its kind, although an equal text stands after it.
  std::vector<Block> target{m.block("Anchor."), m.block("Alpha text.")};
  std::vector<Block> mine{m.block("Alpha text."), m.block("Anchor.")};
  const std::pair<Id, Id> carried[] = {{pid(mine[1]), pid(target[0])}};
  const Pairing p = rekey(mine, carried, Ix::of(target), {}, true);
  EXPECT_FALSE(p.paired(pid(mine[0])));
}

TEST(Rekey, ContainersThroughTheirFirstPairedParagraph) {
  Make m;
  std::vector<Block> target{m.list({"Alpha.", "Beta."})};
  std::vector<Block> mine{m.list({"Alpha."})};
  const Pairing p = rekey(mine, {}, Ix::of(target), {}, true);
  const auto& tl = *target[0].get_if<List>();
  const auto& ml = *mine[0].get_if<List>();
  EXPECT_EQ(*p.partner(ml.items[0].blocks[0].id()), tl.items[0].blocks[0].id());
  EXPECT_EQ(*p.partner(ml.items[0].id), tl.items[0].id);
  EXPECT_EQ(*p.partner(ml.id), tl.id);
  EXPECT_EQ(p.by_text, 1u);  // containers count in neither

  const Ix mix = Ix::of(mine);
  const auto f = first(mix, ml.id, p);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->first, ml.items[0].blocks[0].id());
  EXPECT_EQ(f->second, 2u);
}

TEST(Rekey, EarlierPairsComeFirst) {
  Make m;
  std::vector<Block> target{m.block("One."), m.block("Two.")};
  std::vector<Block> mine{m.block("One.")};
  Pairing earlier;
  earlier.to.emplace(pid(mine[0]), pid(target[1]));
  const std::pair<Id, Id> carried[] = {{pid(mine[0]), pid(target[0])}};
  const Pairing p = rekey(mine, carried, Ix::of(target), earlier, true);
  EXPECT_EQ(*p.partner(pid(mine[0])), pid(target[1]));
  EXPECT_EQ(p.by_carrier, 0u);
  EXPECT_EQ(p.by_text, 0u);
}

TEST(Index, UnitsKindsAndFootnotes) {
  Make m;
  Paragraph with_note = m.para("Text");
  Footnote fn{m.id(), {m.para("Note text")}};
  with_note.inlines.push_back(fn);
  with_note.inlines.push_back(HardBreak{});
  Clause c{m.id(), std::nullopt, {}, {}};
  c.heading.push_back(Text{"Heading", {}});
  c.children.push_back(with_note);
  Table t{m.id(), std::nullopt, {}};
  Row r{m.id(), false, {Cell{m.id(), 1, 1, {m.block("In a cell")}}}};
  t.rows.push_back(r);
  std::vector<Block> blocks{c, t};
  const Ix ix = Ix::of(blocks);
  EXPECT_EQ(ix.order.size(), 8u);  // clause, paragraph, footnote, its paragraph, table, row, cell, paragraph
  EXPECT_EQ(*ix.kind(fn.id), K::footnote);
  EXPECT_EQ(*ix.kind(fn.paragraphs[0].id), K::paragraph);
  EXPECT_EQ(*ix.parents.at(fn.id), with_note.id);
  EXPECT_EQ(*ix.text(with_note.id), "Text\xEF\xBF\xBC\n");
  EXPECT_EQ(*ix.text(c.id), "Heading");
  EXPECT_EQ(ix.text_units.size(), 4u);
  EXPECT_EQ(ix.top.size(), 2u);
  ASSERT_TRUE(content(ix, c.id, true));
  EXPECT_EQ(content(ix, c.id, true)->size(), 1u);
  EXPECT_FALSE(content(ix, c.id, false));
  EXPECT_TRUE(content(ix, fn.paragraphs[0].id, false));
}

TEST(NamedAs, SharedIdsAndTheirContainers) {
  Make m;
  Document second;
  second.blocks = {m.list({"Kept.", "Also kept."}), m.block("Plain.")};
  Document first_doc = second;
  // A re-read gives the containers fresh ids and one paragraph a fresh id.
  auto& l = *first_doc.blocks[0].get_if<List>();
  l.id = m.id();
  l.items[0].id = m.id();
  first_doc.blocks[1].get_if<Paragraph>()->id = m.id();
  SignatureBlock sig{m.id(), m.para("Signed"), {Signatory{m.id(), "A", "", "", {}}}};
  first_doc.signature = sig;
  second.signature = SignatureBlock{m.id(), m.para("Signed"), {Signatory{m.id(), "A", "", "", {}}, Signatory{m.id(), "B", "", "", {}}}};

  const Document out = named_as(first_doc, second);
  EXPECT_EQ(out.blocks[0].id(), second.blocks[0].id());
  EXPECT_EQ(out.blocks[0].get_if<List>()->items[0].id, second.blocks[0].get_if<List>()->items[0].id);
  EXPECT_EQ(out.blocks[1].id(), first_doc.blocks[1].id());  // no text pairing
  EXPECT_EQ(out.signature->id, second.signature->id);
  EXPECT_EQ(out.signature->signatories[0].id, second.signature->signatories[0].id);
  EXPECT_TRUE(out.check());
}

TEST(OffsetMap, EndsAndGaps) {
  const numbering::Numbers numbers;
  auto text = [](std::string s) { return std::vector<Inline>{Text{std::move(s), {}}}; };
  struct Case {
    const char* a;
    const char* b;
    std::vector<std::size_t> want;
  } cases[] = {
      {"ab", "axb", {0, 2, 3}},
      {"abc", "ab", {0, 1, 1, 2}},  // c found no partner: where b maps
      {"xa", "a", {0, 0, 1}},       // the start without a partner maps to 0
      {"", "abc", {3}},
      {"\xF0\x9F\x98\x80" "a", "a", {0, 0, 0, 1}},  // a character outside the BMP counts two units
  };
  for (const auto& c : cases) EXPECT_EQ(offset_map(text(c.a), text(c.b), numbers, {}), c.want) << c.a;

  // A page reference in the second reads as the page's number, one offset wide.
  IdGen gen = IdGen::seeded(3);
  Document doc;
  Clause clause{gen.next_id(), std::nullopt, {}, {}};
  clause.heading.push_back(Text{"Payment", {}});
  doc.blocks.push_back(clause);
  const numbering::Numbers with_clause = doc.numbers();
  std::vector<Inline> second{Text{"see ", {}}, Xref{clause.id, XrefForm::page, {}, {}}, Text{".", {}}};
  const PageOf page12 = [](const Id&) { return std::optional<std::uint32_t>(12); };
  EXPECT_EQ(offset_map(text("see 12."), second, with_clause, page12),
            (std::vector<std::size_t>{0, 1, 2, 3, 4, 4, 5, 6}));
  // Without a page the reference reads as an ellipsis.
  EXPECT_EQ(offset_map(text("see \xE2\x80\xA6."), second, with_clause, {}),
            (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
  // A reference by title reads as the heading's text, one offset wide.
  std::vector<Inline> titled{Text{"see ", {}}, Xref{clause.id, XrefForm::title, {}, {}}, Text{".", {}}};
  EXPECT_EQ(offset_map(text("see Payment."), titled, with_clause, {}),
            (std::vector<std::size_t>{0, 1, 2, 3, 4, 4, 4, 4, 4, 4, 4, 5, 6}));
}

TEST(WordMap, TokensAndCharacterStarts) {
  const auto [tokens, starts] = word_map("Ä b, c");
  EXPECT_EQ(tokens, (std::vector<std::string>{"Ä", " ", "b", ",", " ", "c"}));
  EXPECT_EQ(starts, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
