// read_document and update_document work straight between the CRDT document and the typed
// document; the roads through the editor tree are the reference. On generated documents,
// random edits and CRDT documents damaged the way other replicas can leave them, both roads
// must give the same document or error, and the same operations byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "crdt_detail.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/utf8.hpp"
#include "tree_gen.hpp"

using namespace ov_model;
using namespace ov_model::crdt_io;
using ov_crdt::Value;
using tree::Gen;
using tree::iterations;

namespace {

// Peer id and timestamps are fixed, so neither a random peer nor the clock enters the operations,
// and two replicas written from equal documents can be compared byte for byte later. A refused
// write throws and ends the test.
ov_crdt::Doc written_doc(const Document& d) {
  ov_crdt::Doc doc(7);
  doc.set_record_timestamps(false);
  auto r = write_document(doc, d);
  if (!r) throw std::runtime_error(r.error().text());
  return doc;
}

// Every node map of the "doc" tree, depth first.
void node_maps(const ov_crdt::Map& m, std::vector<ov_crdt::Map>& out) {
  // The map itself goes in first, so the list is never empty and damage can pick from it
  // unchecked. Where "children" is absent or no list, the descent ends.
  out.push_back(m);
  auto kids = m.get("children");
  if (auto* l = std::get_if<ov_crdt::List>(&kids))
    for (std::size_t i = 0; i < l->size(); ++i)
      if (auto e = l->get(i); std::holds_alternative<ov_crdt::Map>(e)) node_maps(std::get<ov_crdt::Map>(e), out);
}

std::vector<ov_crdt::Text> texts_of(const std::vector<ov_crdt::Map>& maps) {
  std::vector<ov_crdt::Text> out;
  for (const auto& m : maps) {
    auto kids = m.get("children");
    if (auto* l = std::get_if<ov_crdt::List>(&kids))
      for (std::size_t i = 0; i < l->size(); ++i)
        if (auto e = l->get(i); std::holds_alternative<ov_crdt::Text>(e)) out.push_back(std::get<ov_crdt::Text>(e));
  }
  return out;
}

// Values that an attribute, a child or a mark may hold although the model does not expect them
// there: null, a boolean, fractional and infinite numbers, maps with foreign or null entries.
// pick(9) answers 0 to 8, and 8 falls to the default.
Value odd_value(Gen& g) {
  switch (g.pick(9)) {
    case 0: return Value();
    case 1: return Value(true);
    case 2: return Value(3.0);
    case 3: return Value(2.5);
    case 4: return Value(std::numeric_limits<double>::infinity());
    case 5: return Value(tree::I(static_cast<int>(g.pick(60))));
    case 6: return Value::map({});
    case 7: return Value::map({{"href", Value("h")}, {"term", Value(tree::I(3))}});
    default: return Value::map({{"bullet", Value()}});
  }
}

// One change as another replica or a damaged file can leave it, somewhere in the "doc" tree.
void damage(ov_crdt::Doc& doc, Gen& g) {
  std::vector<ov_crdt::Map> maps;
  node_maps(doc.root_map("doc"), maps);
  ov_crdt::Map m = maps[g.pick(maps.size())];
  // get_if points into the entry it is given, so the entries need named variables that live
  // through the switch. Either pointer is null when the entry is absent or of another kind, as an
  // earlier damage may have left it.
  auto kids_entry = m.get("children");
  auto* kids = std::get_if<ov_crdt::List>(&kids_entry);
  auto attrs_entry = m.get("attributes");
  auto* attrs = std::get_if<ov_crdt::Map>(&attrs_entry);
  static const char* names[] = {"id", "style", "local", "kind", "colspan", "header", "target", "form",
                                "doc", "shown", "execution", "alt", "asset", "bogus"};
  static const char* marks[] = {"strong", "em", "link", "definition", "term_ref", "font", "highlight",
                                "underline", "sup", "nope"};
  // The eight listed cases have one chance in twelve each and the default the other four, so about
  // a third of the damage goes to marks. A case whose list, map or text is not there changes
  // nothing.
  switch (g.pick(12)) {
    case 0:
      if (attrs) (void)attrs->set(names[g.pick(std::size(names))], odd_value(g));
      break;
    case 1:
      if (attrs) (void)attrs->remove(names[g.pick(std::size(names))]);
      break;
    case 2:
      // A container where a plain value belongs, the shape that the direct reader leaves to the
      // tree road. pick(3) keeps to id, style and local.
      if (attrs) (void)attrs->insert_map(names[g.pick(3)]);
      break;
    case 3:
      if (kids) (void)kids->insert_value(g.pick(kids->size() + 1), odd_value(g));
      break;
    case 4:
      if (kids) {
        auto t = kids->insert_text(g.pick(kids->size() + 1));
        if (t && g.coin()) (void)t->insert(0, g.word());
      }
      break;
    case 5:
      if (kids && kids->size() > 0) (void)kids->remove(g.pick(kids->size()), 1);
      break;
    case 6: {
      static const char* types[] = {"paragraph", "text", "bogus", "xref", "clause_heading"};
      if (g.pick(4) == 0) (void)m.set("nodeName", Value(1.0));
      else (void)m.set("nodeName", Value(types[g.pick(std::size(types))]));
      break;
    }
    case 7:
      // Inserting under a key that is taken replaces the old entry: either the children become a
      // map, which is no list, or all attributes are lost.
      if (g.coin()) (void)m.insert_map("children");
      else (void)m.insert_map("attributes");
      break;
    default: {
      auto texts = texts_of(maps);
      if (texts.empty()) break;
      auto t = texts[g.pick(texts.size())];
      std::size_t n = t.size();
      if (n == 0) break;
      // Gives 0 <= a < b <= n, never an empty range. With n = 5 and a = 3, pick(2) adds 0 or 1, so
      // b is 4 or 5.
      std::size_t a = g.pick(n), b = a + 1 + g.pick(n - a);
      // unmark may draw every name, "nope" included; mark draws from one entry fewer and so leaves
      // out that last one. The value need not fit the mark.
      if (g.pick(3) == 0) (void)t.unmark(a, b, marks[g.pick(std::size(marks))]);
      else (void)t.mark(a, b, marks[g.pick(std::size(marks) - 1)], odd_value(g));
      break;
    }
  }
  (void)doc.commit();
}

// ---- random edits of a typed document ----------------------------------------------------

void block_lists(std::vector<Block>& blocks, std::vector<std::vector<Block>*>& out) {
  // Empty lists are included, so edit can insert into them, and the document's own list comes
  // first, so there is always one to pick. The pointers hold only until a list on the way to them
  // changes; edit therefore collects them anew on each call.
  out.push_back(&blocks);
  for (auto& b : blocks) {
    if (auto* c = b.get_if<Clause>()) block_lists(c->children, out);
    if (auto* l = b.get_if<List>())
      for (auto& item : l->items) block_lists(item.blocks, out);
    if (auto* t = b.get_if<Table>())
      for (auto& r : t->rows)
        for (auto& cell : r.cells) block_lists(cell.blocks, out);
  }
}

void inline_lists(std::vector<Inline>& in, std::vector<std::vector<Inline>*>& out) {
  out.push_back(&in);
  for (auto& i : in)
    if (auto* f = i.get_if<Footnote>())
      for (auto& p : f->paragraphs) inline_lists(p.inlines, out);
}

// The element type picks the overload: paragraph inlines and clause headings go to the one above,
// which also follows footnotes, while nested blocks come back here.
void inline_lists(std::vector<Block>& blocks, std::vector<std::vector<Inline>*>& out) {
  for (auto& b : blocks) {
    if (auto* p = b.get_if<Paragraph>()) inline_lists(p->inlines, out);
    if (auto* c = b.get_if<Clause>()) {
      inline_lists(c->heading, out);
      inline_lists(c->children, out);
    }
    if (auto* l = b.get_if<List>())
      for (auto& item : l->items) inline_lists(item.blocks, out);
    if (auto* t = b.get_if<Table>())
      for (auto& r : t->rows)
        for (auto& cell : r.cells) inline_lists(cell.blocks, out);
  }
}

// A CRDT text holds one mark of each type: of two marks of one type on a text, the later is
// written. The document a write leaves is the wanted one with only those later marks.
Document one_mark_per_type(Document d) {
  std::vector<std::vector<Inline>*> inlines;
  inline_lists(d.blocks, inlines);
  for (auto* in : inlines)
    for (auto& i : *in)
      if (auto* t = i.get_if<Text>()) {
        std::vector<Mark> kept;
        // Walks from the last mark to the first and inserts at the front, so the later of two
        // marks wins and the order stays. [link a, strong, link b] keeps link b, puts strong
        // before it and drops link a: [strong, link b].
        for (auto m = t->marks.rbegin(); m != t->marks.rend(); ++m)
          if (std::none_of(kept.begin(), kept.end(), [&](const Mark& k) { return k.type_name() == m->type_name(); }))
            kept.insert(kept.begin(), *m);
        t->marks = std::move(kept);
      }
  return d;
}

// Makes one random change in place, or none when the picked lists hold nothing the case applies
// to. The result may leave the canonical form or repeat ids; both roads must still agree on it.
void edit(Document& d, Gen& g) {
  std::vector<std::vector<Block>*> lists;
  block_lists(d.blocks, lists);
  std::vector<std::vector<Inline>*> inlines;
  inline_lists(d.blocks, inlines);
  // A document may have no inline list at all; `in` then refers to this empty vector, and an edit
  // of it is lost.
  std::vector<Inline> none;
  auto& blocks = *lists[g.pick(lists.size())];
  auto& in = inlines.empty() ? none : *inlines[g.pick(inlines.size())];
  switch (g.pick(12)) {
    case 0: blocks.insert(blocks.begin() + static_cast<long>(g.pick(blocks.size() + 1)), g.block(2, true)); break;
    case 1:
      if (blocks.size() > 1) blocks.erase(blocks.begin() + static_cast<long>(g.pick(blocks.size())));
      break;
    case 2:
      if (blocks.size() > 1) {
        // At most size - 2, so that i + 1 is still inside: of three blocks, 0 or 1.
        std::size_t i = g.pick(blocks.size() - 1);
        std::swap(blocks[i], blocks[i + 1]);
      }
      break;
    case 3:
      if (!blocks.empty()) blocks.push_back(blocks[g.pick(blocks.size())]);  // the same ids twice
      break;
    case 4: in = g.inlines(2); break;
    case 5:
      for (auto& i : in)
        if (auto* t = i.get_if<Text>()) {
          t->text = g.coin() ? g.word() + t->text : t->text + " " + g.word();
          break;
        }
      break;
    case 6:
      // Split a text in two runs with the same marks, add an empty run, reverse the marks.
      for (std::size_t k = 0; k < in.size(); ++k)
        if (auto* t = in[k].get_if<Text>(); t && t->text.size() > 1) {
          std::size_t cut = 0;  // after the first character, not inside it
          (void)utf8::next(t->text, cut);
          // A text of two or more bytes can still be one character, as "é" is in UTF-8. There is
          // then nothing to split, and the next text is tried.
          if (cut == t->text.size()) continue;
          // Must come before the resize that cuts the tail off. Its marks are copied before the
          // reverse, so head and tail hold the same marks in opposite order.
          Text tail{t->text.substr(cut), t->marks};
          t->text.resize(cut);
          std::reverse(t->marks.begin(), t->marks.end());
          // Both inserts go to k + 1, so the later one lands in front: head, empty run, tail. An
          // insert may move the elements, so t must not be used from here on.
          in.insert(in.begin() + static_cast<long>(k + 1), Inline(std::move(tail)));
          in.insert(in.begin() + static_cast<long>(k + 1), Inline(Text{"", g.marks()}));
          break;
        }
      break;
    case 7:
      for (auto& i : in)
        if (auto* t = i.get_if<Text>()) {
          t->marks = g.marks();
          // If g.marks() gave a link already, the text now has two marks of one type, the case
          // one_mark_per_type settles before a comparison.
          if (g.coin()) t->marks.push_back(Mark::Link{"https://two.example"});
          break;
        }
      break;
    case 8:
      for (auto& b : blocks)
        if (auto* p = b.get_if<Paragraph>()) {
          p->style = g.coin() ? "quote" : "body";
          p->local = g.local();
          break;
        }
      break;
    case 9:
      for (auto& b : blocks)
        if (auto* t = b.get_if<Table>(); t && !t->rows.empty() && !t->rows[0].cells.empty()) {
          t->rows[0].cells[0].colspan = static_cast<std::uint32_t>(1 + g.pick(3));
          t->rows[0].header = !t->rows[0].header;
          break;
        }
      break;
    case 10:
      // This replaces the vectors that blocks and in refer to, so neither may be touched after it.
      d = g.document();
      break;
    default:
      for (auto& b : blocks)
        if (auto* f = b.get_if<Figure>()) {
          f->caption = g.coin() ? "" : g.word();
          f->alt = g.word();
          break;
        }
      break;
  }
}

// Updates two equal replicas to `d`, one by the direct update and one by the editor-tree road,
// commits both and checks they made byte-identical operations; answers the version before.
ov_crdt::VersionVector update_both_roads(ov_crdt::Doc& fast, ov_crdt::Doc& slow, const Document& d,
                                         const std::string& name) {
  // Taken before the update, so that the exports hold only what the update added. One version
  // serves both replicas, so they must be equal at this point and share a peer id; otherwise the
  // bytes differ for reasons unrelated to the two roads.
  const auto before = fast.oplog_vv();
  EXPECT_TRUE(update_document(fast, d)) << name;
  EXPECT_TRUE(update_document_via_tree(slow, d)) << name;
  EXPECT_TRUE(fast.commit()) << name;
  EXPECT_TRUE(slow.commit()) << name;
  EXPECT_EQ(*fast.export_updates(before), *slow.export_updates(before)) << name;
  return before;
}

}  // namespace

TEST(CrdtDirect, ReadMatchesTheTreeRoad) {
  const int n = iterations(150, 5000);
  int direct = 0;
  for (int seed = 0; seed < n; ++seed) {
    // The generator is seeded from the loop number alone, so the number printed with a failure
    // repeats the case. Each random test starts at another offset and so gets other seeds than the
    // rest.
    Gen g(static_cast<std::uint64_t>(seed) + 5000000);
    ov_crdt::Doc doc = written_doc(g.document());
    const auto damages = g.pick(4);
    for (std::uint64_t k = 0; k < damages; ++k) damage(doc, g);
    auto fast = read_document(doc);
    auto slow = read_document_via_tree(doc);
    // The message is built only when the assertion fails. Exactly one side then holds an error,
    // and the ternary asks that one.
    ASSERT_EQ(fast.has_value(), slow.has_value()) << seed << ": " << (fast ? slow.error() : fast.error()).text();
    if (fast) {
      ++direct;
      ASSERT_EQ(*fast, *slow) << seed;
    } else {
      ASSERT_EQ(fast.error(), slow.error()) << seed;
    }
  }
  // Without this the test would pass even if both roads refused every document in the same way.
  EXPECT_GT(direct, 0);
}

// Well-formed documents take the direct road (it gives up only on shapes it leaves to the tree
// road), also when read from a state-only snapshot; an attribute holding a container is one of
// those shapes, and the tree road still reads it.
TEST(CrdtDirect, WrittenDocumentsReadDirectly) {
  const int n = iterations(40, 1000);
  for (int seed = 0; seed < n; ++seed) {
    Gen g(static_cast<std::uint64_t>(seed) + 8000000);
    const Document want = g.document();
    ov_crdt::Doc doc = written_doc(want);
    // Called without read_document around it, so that giving up shows as a failure instead of
    // being covered by the tree road.
    auto direct = detail::read_document_direct(doc);
    ASSERT_TRUE(direct.has_value()) << seed;
    auto slow = read_document_via_tree(doc);
    ASSERT_TRUE(slow.has_value()) << seed;
    EXPECT_EQ(direct->blocks, slow->blocks) << seed;
    // A state-only export leaves the operation history behind; the direct read must not need it
    // and must give the same blocks as the full document.
    ov_crdt::Doc state_only(8);
    ASSERT_TRUE(state_only.import(*doc.export_state_only()));
    auto frozen = detail::read_document_direct(state_only);
    ASSERT_TRUE(frozen.has_value()) << seed;
    EXPECT_EQ(frozen->blocks, slow->blocks) << seed;
  }
  Document d;
  d.lang = "en";
  d.blocks.emplace_back(Paragraph{tree::mkid(1), "body", std::nullopt, {Inline(Text{"abcd", {}})}});
  ov_crdt::Doc doc = written_doc(d);
  auto p = std::get<ov_crdt::Map>(std::get<ov_crdt::List>(doc.root_map("doc").get("children")).get(0));
  ASSERT_TRUE(std::get<ov_crdt::Map>(p.get("attributes")).insert_map("style"));
  ASSERT_TRUE(doc.commit());
  EXPECT_FALSE(detail::read_document_direct(doc).has_value());
  EXPECT_EQ(read_document(doc), read_document_via_tree(doc));
}

TEST(CrdtDirect, UpdateMakesTheSameOperationsAsTheTreeRoad) {
  const int n = iterations(150, 5000);
  for (int seed = 0; seed < n; ++seed) {
    Gen g(static_cast<std::uint64_t>(seed) + 6000000);
    // base is written from want before the damage and the edits, so one update has to repair the
    // first and carry over the second.
    Document want = g.document();
    ov_crdt::Doc base = written_doc(want);
    const auto damages = g.pick(3);
    for (std::uint64_t k = 0; k < damages; ++k) damage(base, g);
    const auto edits = 1 + g.pick(3);
    for (std::uint64_t k = 0; k < edits; ++k) edit(want, g);

    auto snapshot = base.export_snapshot();
    ASSERT_TRUE(snapshot);
    // Both replicas get the same peer id, since operation ids contain it. It differs from the 7
    // that wrote base, so their new operations do not continue that peer's.
    ov_crdt::Doc fast(9), slow(9);
    for (ov_crdt::Doc* d : {&fast, &slow}) {
      d->set_record_timestamps(false);
      ASSERT_TRUE(d->import(*snapshot));
    }
    const auto before = fast.oplog_vv();
    auto rf = update_document(fast, want);
    auto rs = update_document_via_tree(slow, want);
    // Results are compared as they are, errors included. The commits and exports follow a failed
    // update too, so a refused document must also leave the same operations on both roads.
    ASSERT_EQ(rf, rs) << seed;
    ASSERT_TRUE(fast.commit());
    ASSERT_TRUE(slow.commit());
    ASSERT_EQ(*fast.export_updates(before), *slow.export_updates(before)) << seed;
    if (rf) {
      auto back = read_document(fast);
      // Marks are thinned before normalizing, because runs that differ only in a dropped mark
      // become equal and then have to merge: [link a, link b] beside [link b].
      auto expected = one_mark_per_type(want).normalized();
      if (back && expected) {
        EXPECT_EQ(back->blocks, expected->blocks) << seed;
        EXPECT_EQ(back->signature, expected->signature) << seed;
      }
    }
  }
}

// A second update with the same document finds nothing to do, whatever the first repaired.
TEST(CrdtDirect, UpdateSettles) {
  const int n = iterations(40, 1000);
  for (int seed = 0; seed < n; ++seed) {
    Gen g(static_cast<std::uint64_t>(seed) + 7000000);
    Document want = g.document();
    ov_crdt::Doc doc = written_doc(want);
    damage(doc, g);
    edit(want, g);
    ASSERT_TRUE(update_document(doc, want)) << seed;
    ASSERT_TRUE(doc.commit());
    // A version vector grows with each operation, so an equal version after the second update and
    // commit means that it made none.
    const auto settled = doc.oplog_vv();
    ASSERT_TRUE(update_document(doc, want)) << seed;
    ASSERT_TRUE(doc.commit());
    EXPECT_EQ(doc.oplog_vv(), settled) << seed;
  }
}

// Stored mark values that convert to the same mark as their neighbour's but are not the same
// value keep the two runs apart on the tree road; the direct road must not merge them either.
TEST(CrdtDirect, MarksThatReadAlikeStayApart) {
  using V = std::vector<std::pair<std::string, Value>>;
  struct Case {
    const char* mark;
    Value first, second;
  };
  // All rows but the last pair two unequal stored values. In the last they are equal, the opposite
  // case, in which nothing keeps the runs apart.
  const std::vector<Case> cases{
      {"highlight", Value::map(V{{"color", Value(1.0)}}), Value::map(V{{"color", Value("yellow")}})},
      {"highlight", Value::map(V{}), Value::map(V{{"color", Value("yellow")}})},
      {"underline", Value::map(V{{"double", Value()}}), Value::map(V{{"double", Value(false)}})},
      {"font", Value::map(V{{"size_hpt", Value(-1.0)}}), Value::map(V{})},
      {"font", Value::map(V{{"family", Value(2.0)}}), Value::map(V{{"family", Value()}})},
      {"strong", Value(true), Value::map(V{})},
      {"link", Value::map(V{{"href", Value("h")}}), Value::map(V{{"href", Value("h")}})},
  };
  for (const auto& c : cases) {
    Document d;
    d.lang = "en";
    d.blocks.emplace_back(Paragraph{tree::mkid(1), "body", std::nullopt, {Inline(Text{"abcd", {}})}});
    ov_crdt::Doc doc = written_doc(d);
    auto p = std::get<ov_crdt::Map>(std::get<ov_crdt::List>(doc.root_map("doc").get("children")).get(0));
    auto t = std::get<ov_crdt::Text>(std::get<ov_crdt::List>(p.get("children")).get(0));
    ASSERT_TRUE(t.mark(0, 2, c.mark, c.first));
    ASSERT_TRUE(t.mark(2, 4, c.mark, c.second));
    ASSERT_TRUE(doc.commit());
    EXPECT_EQ(read_document(doc), read_document_via_tree(doc)) << c.mark << " " << c.first.to_json();
  }
}

// New text whose runs the canonical form merges (equal marks in any order, an empty run between)
// is marked once per merged stretch, as the tree road marks it.
TEST(CrdtDirect, NewTextIsMarkedOncePerMergedStretch) {
  const Mark strong = Mark::Strong{}, em = Mark::Em{};
  struct Case {
    const char* name;
    std::vector<Inline> inlines;
  };
  // The first three rows come down to one stretch, "abcd" with one set of marks. The last must
  // stay two, so merging too much is noticed as well.
  const std::vector<Case> cases{
      {"equal marks", {Inline(Text{"ab", {strong}}), Inline(Text{"cd", {strong}})}},
      {"an empty run between", {Inline(Text{"ab", {strong}}), Inline(Text{"", {em}}), Inline(Text{"cd", {strong}})}},
      {"marks in another order", {Inline(Text{"ab", {strong, em}}), Inline(Text{"cd", {em, strong}})}},
      {"different marks", {Inline(Text{"ab", {strong}}), Inline(Text{"cd", {em}})}},
  };
  for (const auto& c : cases) {
    Document d;
    d.lang = "en";
    // Both replicas start with this paragraph only. The runs under test come in a second one, so
    // the update writes their text afresh instead of comparing it with a stored text.
    d.blocks.emplace_back(Paragraph{tree::mkid(1), "body", std::nullopt, {Inline(Text{"x", {}})}});
    ov_crdt::Doc fast = written_doc(d), slow = written_doc(d);
    d.blocks.emplace_back(Paragraph{tree::mkid(2), "body", std::nullopt, c.inlines});
    update_both_roads(fast, slow, d, c.name);
    auto back = read_document(fast);
    ASSERT_TRUE(back) << c.name;
    EXPECT_EQ(back->blocks, d.normalized()->blocks) << c.name;
  }
}

// A stored style value is left alone when it reads back as the mark's attributes (also when it is
// not the very value written, such as an integer size or a negative zero) and is set again when
// it reads otherwise (a fraction, a key more or less, a text that is no id), as on the tree road.
TEST(CrdtDirect, StyleValuesAreKeptWhenTheyReadAsTheMark) {
  using V = std::vector<std::pair<std::string, Value>>;
  const Id term = tree::mkid(9);
  const std::string term_text(term.str());
  auto font = [](std::optional<std::string> family, std::optional<std::uint32_t> size) {
    return Mark(Mark::Font{std::move(family), size, std::nullopt});
  };
  struct Case {
    const char* name;
    Mark mark;
    Value stored;
    bool kept;
  };
  // As written, a font has all three keys, null for what is not set and the size as a double. An
  // integer 24, or -0.0 for 0, reads back as the same size and stays; 24.5 does not and is set
  // again. A missing key counts as a difference even where null is wanted.
  const std::vector<Case> cases{
      {"font as written", font(std::nullopt, 24),
       Value::map(V{{"color", Value()}, {"family", Value()}, {"size_hpt", Value(24.0)}}), true},
      {"font size as an integer", font(std::nullopt, 24),
       Value::map(V{{"color", Value()}, {"family", Value()}, {"size_hpt", Value(std::int64_t{24})}}), true},
      {"font size negative zero", font(std::nullopt, 0),
       Value::map(V{{"color", Value()}, {"family", Value()}, {"size_hpt", Value(-0.0)}}), true},
      {"font size with a fraction", font(std::nullopt, 24),
       Value::map(V{{"color", Value()}, {"family", Value()}, {"size_hpt", Value(24.5)}}), false},
      {"font without color", font("A", std::nullopt), Value::map(V{{"family", Value("A")}, {"size_hpt", Value()}}), false},
      {"font family as a number", font("A", std::nullopt),
       Value::map(V{{"color", Value()}, {"family", Value(1.0)}, {"size_hpt", Value()}}), false},
      {"definition as written", Mark(Mark::Definition{term}), Value::map(V{{"term", Value(term_text)}}), true},
      {"definition of no id", Mark(Mark::Definition{term}), Value::map(V{{"term", Value("not an id")}}), false},
      {"term reference of another id", Mark(Mark::TermRef{term}),
       Value::map(V{{"term", Value(std::string(tree::mkid(8).str()))}}), false},
      {"highlight as written", Mark(Mark::Highlight{"yellow"}), Value::map(V{{"color", Value("yellow")}}), true},
      {"highlight without color", Mark(Mark::Highlight{"yellow"}), Value::map(V{}), false},
      {"underline double null", Mark(Mark::Underline{false}), Value::map(V{{"double", Value()}}), false},
      {"link with a key more", Mark(Mark::Link{"h"}), Value::map(V{{"href", Value("h")}, {"x", Value(1.0)}}), false},
      {"strong as written", Mark(Mark::Strong{}), Value::map(V{}), true},
      {"strong with a key", Mark(Mark::Strong{}), Value::map(V{{"x", Value(1.0)}}), false},
      {"strong as a boolean", Mark(Mark::Strong{}), Value(true), false},
  };
  for (const auto& c : cases) {
    Document d;
    d.lang = "en";
    d.blocks.emplace_back(Paragraph{tree::mkid(1), "body", std::nullopt, {Inline(Text{"abcd", {c.mark}})}});
    ov_crdt::Doc fast = written_doc(d), slow = written_doc(d);
    for (ov_crdt::Doc* doc : {&fast, &slow}) {
      auto p = std::get<ov_crdt::Map>(std::get<ov_crdt::List>(doc->root_map("doc").get("children")).get(0));
      auto t = std::get<ov_crdt::Text>(std::get<ov_crdt::List>(p.get("children")).get(0));
      // Lays the stored value over the whole text in place of the one just written. d itself does
      // not change, so setting this mark again is all the update can have to do.
      ASSERT_TRUE(t.mark(0, 4, c.mark.type_name(), c.stored)) << c.name;
      ASSERT_TRUE(doc->commit());
    }
    const auto before = update_both_roads(fast, slow, d, c.name);
    // Kept means that the version did not move. Looking at fast is enough, since update_both_roads
    // has already compared its operations with those of slow.
    EXPECT_EQ(fast.oplog_vv() == before, c.kept) << c.name;
  }
}
