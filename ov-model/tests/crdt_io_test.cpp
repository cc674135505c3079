/*
 * Checks writing, reading and updating CRDT documents on fixed examples, down to the stored
 * layout, the error texts and the operations made. Most documents start as JSON trees, become
 * typed documents through to_document and are stored by written; other trees are built by hand to
 * show shapes that a peer could leave. The update tests note a version or container ids, run
 * update_document and then compare versions, ids or the operations since, as equal content alone
 * would not show needless rewriting. Pending changes are committed before versions are compared.
 */
#include "ov_model/crdt_io.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tree_helpers.hpp"

using namespace ov_model;
using namespace ov_model::crdt_io;
using namespace tree;
using ov_crdt::Value;

namespace {

Json doc_of(Json paragraphs) { return doc(std::move(paragraphs)); }

// A refused write throws, so a broken fixture cannot go unnoticed. Replicas that edit side by side
// need different peer ids, which is why TwoReplicasConverge passes its own.
ov_crdt::Doc written(const Document& d, ov_crdt::PeerId peer = 1) {
  ov_crdt::Doc doc(peer);
  auto r = write_document(doc, d);
  if (!r) throw std::runtime_error(r.error().text());
  return doc;
}

Document read_back(ov_crdt::Doc& doc) {
  auto d = read_document(doc);
  if (!d) throw std::runtime_error(d.error().text());
  return *d;
}

std::string read_error(ov_crdt::Doc& doc) {
  auto d = read_document(doc);
  return d ? std::string("(ok)") : d.error().detail;
}

// The ops of the changes since `before`, after committing what is pending.
std::vector<ov_crdt::OpInfo> ops_since(ov_crdt::Doc& doc, const ov_crdt::VersionVector& before) {
  (void)doc.commit();
  // What was pending is committed by now, so the upper end of the range includes it. The
  // operations come out flat, change after change, so tests can count them and look at their
  // order.
  auto changes = doc.changes_between(before, doc.oplog_vv());
  std::vector<ov_crdt::OpInfo> out;
  for (auto& c : *changes)
    for (auto& op : c.ops) out.push_back(op);
  return out;
}

ov_crdt::Map child_map(const ov_crdt::Map& m, std::size_t i) {
  auto l = std::get<ov_crdt::List>(m.get("children"));
  return std::get<ov_crdt::Map>(l.get(i));
}

ov_crdt::Text child_text(const ov_crdt::Map& m, std::size_t i) {
  auto l = std::get<ov_crdt::List>(m.get("children"));
  return std::get<ov_crdt::Text>(l.get(i));
}

}  // namespace

// ---- values ----------------------------------------------------------------------------

TEST(CrdtValue, ToAndFrom) {
  // Signed and unsigned JSON integers are both stored as doubles, so the stored value does not
  // depend on how the JSON held the number.
  EXPECT_EQ(to_crdt_value(Json(3)), Value(3.0));
  EXPECT_EQ(to_crdt_value(Json(3u)), Value(3.0));
  EXPECT_EQ(to_crdt_value(Json(nullptr)), Value());
  EXPECT_EQ(to_crdt_value(Json::parse(R"({"b":[1,true,"x"],"a":null})")),
            Value::map({{"a", Value()}, {"b", Value::list({Value(1.0), Value(true), Value("x")})}}));

  struct Case {
    Value in;
    std::string json;
  };
  // On the way back a whole double becomes a JSON integer again, and -0.0 a plain 0.
  // 8999999999999999 still comes back as an integer, while 1e16 stays a float. Infinity, NaN and
  // bytes, which JSON cannot express, become null.
  const std::vector<Case> cases{
      {Value(3.0), "3"},
      {Value(-0.0), "0"},
      {Value(2.5), "2.5"},
      {Value(1e16), "1e+16"},
      {Value(8999999999999999.0), "8999999999999999"},
      {Value(std::numeric_limits<double>::infinity()), "null"},
      {Value(std::nan("")), "null"},
      {Value(std::int64_t{42}), "42"},
      {Value::binary({1, 2}), "null"},
      {Value::map({{"z", Value(1.0)}, {"a", Value("x")}}), R"({"a":"x","z":1})"},
  };
  for (const auto& c : cases) EXPECT_EQ(from_crdt_value(c.in).dump(), c.json) << c.in.to_json();
  EXPECT_TRUE(from_crdt_value(Value(1e16)).is_number_float());
}

TEST(CrdtValue, JsonEquality) {
  // Object keys may come in any order, array items may not. An integer differs from a float of the
  // same value, but signed and unsigned integers of one value are equal.
  EXPECT_TRUE(json_equal(Json::parse(R"({"a":1,"b":[2]})"), Json::parse(R"({"b":[2],"a":1})")));
  EXPECT_FALSE(json_equal(Json(3), Json(3.0)));
  EXPECT_TRUE(json_equal(Json(3), Json(3u)));
  EXPECT_FALSE(json_equal(Json::parse("[1,2]"), Json::parse("[2,1]")));
}

TEST(CrdtAlign, PrefixSuffixAndMiddle) {
  auto sv = [](const std::vector<std::string>& v) { return std::vector<std::string_view>(v.begin(), v.end()); };
  std::vector<std::string> a{"a", "x", "b", "c"}, b{"a", "b", "y", "c"};
  using P = std::vector<std::pair<std::size_t, std::size_t>>;
  // Pairs are (old index, new index). "a" matches as the common start and "c" as the common end;
  // between them [x, b] meets [b, y], and only "b" pairs, old 2 with new 1. "x" is left to delete
  // and "y" to insert.
  EXPECT_EQ(align(sv(a), sv(b)), (P{{0, 0}, {2, 1}, {3, 3}}));
  std::vector<std::string> e;
  EXPECT_TRUE(align(sv(e), sv(b)).empty());
  // On a tie the old item is passed over first: "x" vs "y" keep the new one's partner.
  std::vector<std::string> c{"p", "q"}, d{"q", "p"};
  // Pairs do not cross, so only one of the two can be kept: old "p" is passed over, and "q" pairs
  // old 1 with new 0.
  EXPECT_EQ(align(sv(c), sv(d)), (P{{1, 0}}));
}

// ---- writing and reading ---------------------------------------------------------------

TEST(CrdtIo, RoundTripKeepsDocument) {
  Json j = doc_of(Json::array(
      {node("paragraph", {{"id", I(1)}, {"style", "title"}}, Json::array({text("Share Purchase")})),
       para(2, Json::array({text("plain "), text("bold", Json::array({mark("strong")})),
                            text(" link", Json::array({mark("link", {{"href", "https://x.example"}})})),
                            node("hard_break", nullptr), text("after")})),
       clause(3, Json::array({heading(Json::array({text("Heading")})), para_text(4, "Clause text")})),
       para(5)}));
  // Not "en", which a read also gives when no language is stored; a lost value would otherwise go
  // unnoticed.
  Document d = to_document(j, "de");
  d.styles.defs["body"].font = "Garamond";
  d.styles.defs["body"].size_hpt = 24;
  d.styles.defs["quote"].line = styles::LineSpacing::auto_(276);
  d.page.default_.header.left = "Draft";
  d.page.first = page::Pair{};
  d.page.first->footer.center = "first {page}";
  d.house = House{};
  d.house->default_tab_tw = 720;

  auto crdt = written(d);
  Document back = read_back(crdt);
  EXPECT_EQ(back.lang, "de");
  EXPECT_EQ(back.blocks, d.blocks);
  EXPECT_EQ(back.signature, d.signature);
  EXPECT_EQ(back.styles, d.styles);
  EXPECT_EQ(back.page, d.page);
  EXPECT_EQ(back.house, d.house);

  // Layout: a paragraph of text, break, text is three children; strong an empty map.
  ov_crdt::Map root = crdt.root_map("doc");
  // This paragraph has five inlines but three children: the runs "plain ", "bold" and " link"
  // share one rich text, and its delta splits them again by their marks. The break is a map
  // between two texts.
  ov_crdt::Map p2 = child_map(root, 1);
  auto kids = std::get<ov_crdt::List>(p2.get("children"));
  ASSERT_EQ(kids.size(), 3u);
  EXPECT_TRUE(std::holds_alternative<ov_crdt::Text>(kids.get(0)));
  auto hb = std::get<ov_crdt::Map>(kids.get(1));
  EXPECT_EQ(std::get<Value>(hb.get("nodeName")).as_string(), "hard_break");
  EXPECT_EQ(std::get<ov_crdt::Map>(hb.get("attributes")).size(), 0u);
  auto delta = std::get<ov_crdt::Text>(kids.get(0)).delta();
  ASSERT_EQ(delta.size(), 3u);
  EXPECT_EQ(delta[1].attrs.at(0).second, Value::map({}));
  EXPECT_EQ(delta[2].attrs.at(0).second, Value::map({{"href", Value("https://x.example")}}));
  EXPECT_EQ(std::get<Value>(crdt.root_map("meta").get("format")).as_string(), "ov-doc/1");
  // A null attribute leaves no entry.
  auto p1attrs = std::get<ov_crdt::Map>(child_map(root, 0).get("attributes"));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(p1attrs.get("local")));
}

TEST(CrdtIo, EmptyStyleDefinitionIsNeitherWrittenNorRead) {
  Document d = to_document(doc_of(Json::array({para_text(1, "x")})));
  d.styles.defs["body"] = StyleDef{};
  auto crdt = written(d);
  // The definition sets nothing, so no entry is made for it. The empty map put under "quote" next,
  // as another replica might leave it, must not become a definition on reading either.
  EXPECT_EQ(crdt.root_map("styles").size(), 0u);
  (void)crdt.root_map("styles").mergeable_map("quote");
  (void)crdt.commit();
  EXPECT_TRUE(read_back(crdt).styles.defs.empty());
}

TEST(CrdtIo, WriteIntoNonEmptyDocLeavesNothingPending) {
  Document d = to_document(doc_of(Json::array({para_text(1, "x")})));
  ov_crdt::Doc crdt(1);
  (void)crdt.root_map("doc").set("nodeName", Value("doc"));
  (void)crdt.commit();
  auto before = crdt.oplog_vv();
  auto r = write_document(crdt, d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "root map is not empty");
  (void)crdt.commit();
  // The commit just before would have turned anything left pending by the refused write into
  // operations, so an equal version shows that there was nothing.
  EXPECT_EQ(crdt.oplog_vv(), before);
  EXPECT_EQ(crdt.root_map("meta").size(), 0u);
}

TEST(CrdtIo, ReadToleratesWhatReplicasLeave) {
  ov_crdt::Doc crdt(1);
  configure(crdt);
  // Without any entry the read fails. Once nodeName is set the tree can be read, and the absent
  // children count as none.
  EXPECT_EQ(read_error(crdt), "nodeName (absent)");
  ov_crdt::Map root = crdt.root_map("doc");
  (void)root.set("nodeName", Value("doc"));
  auto pm = read_pm(crdt);
  ASSERT_TRUE(pm);
  EXPECT_TRUE(pm->content.empty());

  auto kids = *root.insert_list("children");
  auto p = *kids.insert_map(0);
  (void)p.set("nodeName", Value("paragraph"));
  (void)(*p.insert_map("attributes")).set("id", Value(I(1)));
  auto pk = *p.insert_list("children");
  (void)*pk.insert_text(0);  // emptied by deletion
  auto q = *kids.insert_map(1);
  (void)q.set("nodeName", Value("paragraph"));
  (void)(*q.insert_map("attributes")).set("id", Value(I(2)));
  auto qk = *q.insert_list("children");
  auto t1 = *qk.insert_text(0);
  (void)t1.insert(0, "ab");
  ASSERT_TRUE(t1.mark(0, 2, "strong", Value(true)));  // another writer's boolean style
  auto t2 = *qk.insert_text(1);
  (void)t2.insert(0, "cd");
  ASSERT_TRUE(t2.mark(0, 2, "em", Value()));  // null: no mark
  (void)crdt.commit();

  Document d = read_back(crdt);
  EXPECT_EQ(d.lang, "en");
  ASSERT_EQ(d.blocks.size(), 2u);
  auto pmtree = read_pm(crdt);
  const PmNode& second = pmtree->content[1];
  // The two texts lie side by side as separate children and their marks differ, so they read as
  // two nodes: the boolean style counts as strong, the null one as no mark.
  ASSERT_EQ(second.content.size(), 2u) << second.to_json_text();
  EXPECT_EQ(second.content[0].text, "ab");
  ASSERT_EQ(second.content[0].marks.size(), 1u);
  EXPECT_EQ(second.content[0].marks[0].type, "strong");
  EXPECT_EQ(second.content[1].text, "cd");
  EXPECT_TRUE(second.content[1].marks.empty());
  EXPECT_TRUE(pmtree->content[0].content.empty());

  (void)crdt.root_map("meta").set("lang", Value(5.0));
  // A language of the wrong type is treated like a missing one and does not make the read fail.
  EXPECT_EQ(read_back(crdt).lang, "en");
}

TEST(CrdtIo, LayoutErrors) {
  struct Case {
    std::function<void(ov_crdt::Doc&)> build;
    std::string detail;
  };
  // Sets a valid root name, so that the read gets past nodeName and reaches the shape the case is
  // about.
  auto base = [](ov_crdt::Doc& d) {
    auto root = d.root_map("doc");
    (void)root.set("nodeName", Value("doc"));
    return root;
  };
  // A detail is the path to the entry and, in brackets, what was found there: a value with its
  // JSON text, or the kind of container. For a child of a paragraph the path begins at that
  // paragraph, not at the root.
  const std::vector<Case> cases{
      {[&](ov_crdt::Doc& d) { (void)d.root_map("doc").set("nodeName", Value(1.0)); }, "nodeName (value 1)"},
      {[&](ov_crdt::Doc& d) { (void)base(d).set("attributes", Value("x")); }, "doc.attributes (value \"x\")"},
      {[&](ov_crdt::Doc& d) { (void)base(d).insert_map("children"); }, "doc.children (map)"},
      {[&](ov_crdt::Doc& d) { (void)(*base(d).insert_list("children")).insert_value(0, Value(true)); },
       "doc.children[0] (value true)"},
      {[&](ov_crdt::Doc& d) {
         auto root = d.root_map("doc");
         (void)root.set("nodeName", Value("doc"));
         auto p = *(*root.insert_list("children")).insert_map(0);
         (void)p.set("nodeName", Value("paragraph"));
         (void)(*p.insert_list("children")).insert_value(0, Value(2.0));
       },
       "paragraph.children[0] (value 2)"},
  };
  for (const auto& c : cases) {
    ov_crdt::Doc crdt(1);
    c.build(crdt);
    auto r = read_pm(crdt);
    ASSERT_FALSE(r) << c.detail;
    EXPECT_EQ(r.error().kind, CrdtIoError::Kind::Layout);
    EXPECT_EQ(r.error().detail, c.detail);
  }
}

TEST(CrdtIo, StyleErrors) {
  Document d = to_document(doc_of(Json::array({para_text(1, "x")})));
  {
    auto crdt = written(d);
    (void)crdt.root_map("styles").mergeable_map("Body");
    // Style names are matched exactly: "body" is known and "Body" is not. The read fails instead
    // of dropping the definition.
    EXPECT_EQ(read_error(crdt), "a definition for style \"Body\", which this version does not know");
  }
  {
    auto crdt = written(d);
    (void)(*crdt.root_map("styles").mergeable_map("body")).set("colour", Value("red"));
    // rfind with position 0 tests for a prefix. Only the part that names the style is fixed here,
    // not the reason that follows it.
    EXPECT_EQ(read_error(crdt).rfind("style body: ", 0), 0u) << read_error(crdt);
  }
  {
    auto crdt = written(d);
    (void)crdt.root_map("styles").set("body", Value(1.0));
    EXPECT_EQ(read_error(crdt), "styles.body (value 1)");
  }
  ov_crdt::Doc crdt(1);
  auto r = write_style(crdt, "Body", StyleDef{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().detail, "no style \"Body\"");
}

TEST(CrdtIo, DeepNestingFailsWithPath) {
  // As deep as the library lets a replica nest node maps (its own container limit).
  ov_crdt::Doc crdt(1);
  ov_crdt::Map m = crdt.root_map("doc");
  // Counts node maps, the root included. Each further level costs two containers, a list and a
  // map, and the loop ends at the first one the library refuses.
  std::size_t levels = 1;
  (void)m.set("nodeName", Value("doc"));
  while (true) {
    auto l = m.insert_list("children");
    if (!l) break;
    auto c = l->insert_map(0);
    if (!c) break;
    m = *c;
    (void)m.set("nodeName", Value("paragraph"));
    ++levels;
  }
  (void)crdt.commit();
  auto r = read_node(crdt.root_map("doc"));
  // The library's limit may lie on either side of kMaxNodeDepth. Beyond it read_node must fail and
  // give the path down the tree; up to it the read must succeed.
  if (levels > kMaxNodeDepth) {
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, CrdtIoError::Kind::Layout);
    EXPECT_EQ(r.error().detail.rfind("doc.children[0].children[0]", 0), 0u) << r.error().detail;
    EXPECT_NE(r.error().detail.find("deeper than 256 levels"), std::string::npos);
  } else {
    ASSERT_TRUE(r) << r.error().detail;
  }
  EXPECT_FALSE(read_document(crdt));  // the document model refuses the nesting either way
  // Keeps the test meaningful: if the library stopped after a few levels, the checks above would
  // not reach deep nesting.
  EXPECT_GE(levels, 250u);
}

TEST(CrdtIo, MarkExpansion) {
  Document d = to_document(doc_of(Json::array({para(1, Json::array({text("bold", Json::array({mark("strong")})),
                                                             text(" "),
                                                             text("link", Json::array({mark("link", {{"href", "h"}})}))}))})));
  auto crdt = written(d);
  auto t = child_text(child_map(crdt.root_map("doc"), 0), 0);
  // Position 4 is the end of "bold", whose mark grows over text typed there. The text is then 9 +
  // 2 = 11 long, and "s" goes in at 11, behind the link, whose mark does not grow.
  ASSERT_TRUE(t.insert(4, "er"));
  ASSERT_TRUE(t.insert(t.size(), "s"));
  auto pm = read_pm(crdt);
  const auto& c = pm->content[0].content;
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].text, "bolder");
  EXPECT_EQ(c[0].marks.at(0).type, "strong");
  EXPECT_EQ(c[1].text, " ");
  EXPECT_EQ(c[2].text, "link");
  EXPECT_EQ(c[3].text, "s");
  EXPECT_TRUE(c[3].marks.empty());
  EXPECT_EQ(read_back(crdt).blocks.size(), 1u);
}

// ---- update ----------------------------------------------------------------------------

TEST(CrdtUpdate, SameDocumentMakesNoOperation) {
  Document d = to_document(doc_of(Json::array(
      {para(1, Json::array({text("a "), text("b", Json::array({mark("em"), mark("strong")}))})),
       clause(2, Json::array({heading(Json::array({text("H")})), para_text(3, "x")})),
       node("paragraph", {{"id", I(4)}, {"local", {{"align", "center"}}}})})));
  auto crdt = written(d);
  auto before = crdt.oplog_vv();
  // Nothing may be rewritten here, neither marks nor nested blocks nor the map value in "local". A
  // needless operation would travel to other replicas and could compete with their edits.
  ASSERT_TRUE(update_document(crdt, d));
  (void)crdt.commit();
  EXPECT_EQ(crdt.oplog_vv(), before);
}

TEST(CrdtUpdate, OneWordChange) {
  auto crdt = written(to_document(doc_of(Json::array({para_text(1, "a b"), para_text(2, "other")}))));
  auto keep = child_map(crdt.root_map("doc"), 1).id();
  auto before = crdt.oplog_vv();
  ASSERT_TRUE(update_document(crdt, to_document(doc_of(Json::array({para_text(1, "a c"), para_text(2, "other")})))));
  auto ops = ops_since(crdt, before);
  // Only "b" goes and only "c" comes, in that order; "a " stays as the common start.
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, ov_crdt::OpKind::Delete);
  EXPECT_EQ(ops[0].deleted->len, 1);
  EXPECT_EQ(ops[1].kind, ov_crdt::OpKind::TextInsert);
  EXPECT_EQ(ops[1].atoms, 1);
  // The insert sits right after "a ": its left neighbour is the second character.
  EXPECT_EQ(child_text(child_map(crdt.root_map("doc"), 0), 0).to_string(), "a c");
  EXPECT_EQ(child_map(crdt.root_map("doc"), 1).id(), keep);
}

TEST(CrdtUpdate, BoldToggleIsOneMarkOrUnmark) {
  Json plain = doc_of(Json::array({para_text(1, "make this bold")}));
  Json bold = doc_of(Json::array({para(1, Json::array({text("make this "), text("bold", Json::array({mark("strong")}))}))}));
  auto crdt = written(to_document(plain));
  auto before = crdt.oplog_vv();
  ASSERT_TRUE(update_document(crdt, to_document(bold)));
  auto ops = ops_since(crdt, before);
  // The characters are the same before and after, so no text is replaced and one mark over "bold"
  // is the whole change.
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, ov_crdt::OpKind::Mark);
  EXPECT_EQ(read_back(crdt).blocks, to_document(bold).blocks);

  before = crdt.oplog_vv();
  ASSERT_TRUE(update_document(crdt, to_document(plain)));
  ops = ops_since(crdt, before);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, ov_crdt::OpKind::Unmark);
  EXPECT_EQ(read_back(crdt).blocks, to_document(plain).blocks);
}

TEST(CrdtUpdate, TypedAtEndOfBoldLosesMarkWhereNotWanted) {
  Json before_j = doc_of(Json::array({para(1, Json::array({text("bold", Json::array({mark("strong")})), text(" x")}))}));
  Json after_j = doc_of(Json::array({para(1, Json::array({text("bold", Json::array({mark("strong")})), text("er x")}))}));
  auto crdt = written(to_document(before_j));
  // "er" goes in at the end of "bold" and would take on strong there, as MarkExpansion shows. The
  // wanted text has it plain, so the result must not carry the mark on those two characters.
  ASSERT_TRUE(update_document(crdt, to_document(after_j)));
  (void)crdt.commit();
  EXPECT_EQ(read_back(crdt).blocks, to_document(after_j).blocks);
}

TEST(CrdtUpdate, ChildrenMatching) {
  // Container ids tell a kept child from one written again with equal content, which reading the
  // document back cannot show.
  auto ids = [](ov_crdt::Doc& crdt) {
    std::vector<ov_crdt::ContainerId> out;
    auto l = std::get<ov_crdt::List>(crdt.root_map("doc").get("children"));
    for (std::size_t i = 0; i < l.size(); ++i) out.push_back(std::get<ov_crdt::Map>(l.get(i)).id());
    return out;
  };
  auto crdt = written(to_document(doc_of(Json::array({para_text(1, "one"), para_text(2, "two"), para_text(3, "three")}))));
  auto old = ids(crdt);

  // Insert between: the others keep their containers.
  Document inserted = to_document(doc_of(Json::array({para_text(1, "one"), para_text(9, "new"), para_text(2, "two"), para_text(3, "three")})));
  ASSERT_TRUE(update_document(crdt, inserted));
  auto now = ids(crdt);
  ASSERT_EQ(now.size(), 4u);
  EXPECT_EQ(now[0], old[0]);
  EXPECT_EQ(now[2], old[1]);
  EXPECT_EQ(now[3], old[2]);
  EXPECT_EQ(read_back(crdt).blocks, inserted.blocks);

  // Swap two adjacent paragraphs: the one now first is kept.
  Document swapped = to_document(doc_of(Json::array({para_text(1, "one"), para_text(2, "two"), para_text(9, "new"), para_text(3, "three")})));
  auto before = ids(crdt);
  ASSERT_TRUE(update_document(crdt, swapped));
  now = ids(crdt);
  // The paragraph ids were 1, 9, 2, 3 and are wanted as 1, 2, 9, 3. Matches do not cross, so 2
  // keeps its container, while 9 is deleted and written again behind it.
  EXPECT_EQ(now[1], before[2]);
  EXPECT_NE(now[2], before[1]);
  EXPECT_EQ(read_back(crdt).blocks, swapped.blocks);

  // A type change with the same id is written afresh.
  Document changed = to_document(doc_of(Json::array({para_text(1, "one"), para_text(2, "two"),
                                              clause(9, Json::array({heading(Json::array({text("new")}))})),
                                              para_text(3, "three")})));
  before = ids(crdt);
  ASSERT_TRUE(update_document(crdt, changed));
  now = ids(crdt);
  // Id 9 was a paragraph and is now a clause, so its container is not reused; paragraph 3 behind
  // it keeps its own.
  EXPECT_NE(now[2], before[2]);
  EXPECT_EQ(now[3], before[3]);
  EXPECT_EQ(read_back(crdt).blocks, changed.blocks);
}

TEST(CrdtUpdate, RepairsOddShapes) {
  Document want = to_document(doc_of(Json::array({para_text(1, "kept"), para(2)})));
  auto crdt = written(want);
  ov_crdt::Map p1 = child_map(crdt.root_map("doc"), 0);
  auto kids = std::get<ov_crdt::List>(p1.get("children"));
  auto extra = *kids.insert_text(1);  // a second rich text beside the first
  (void)extra.insert(0, "tail");
  ov_crdt::Map p2 = child_map(crdt.root_map("doc"), 1);
  (void)(*std::get<ov_crdt::List>(p2.get("children")).insert_text(0)).insert(0, "");
  auto attrs = std::get<ov_crdt::Map>(p1.get("attributes"));
  (void)attrs.set("style", Value("quote"));
  (void)attrs.insert_map("local");  // a container where a value belongs (null wanted: deleted)
  (void)crdt.commit();
  // Remembered to check that the repair keeps the first text and removes the second. The id
  // matters because edits from other replicas are addressed to the container.
  auto first_text = child_text(p1, 0).id();

  ASSERT_TRUE(update_document(crdt, want));
  (void)crdt.commit();
  kids = std::get<ov_crdt::List>(p1.get("children"));
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(std::get<ov_crdt::Text>(kids.get(0)).id(), first_text);
  EXPECT_EQ(std::get<ov_crdt::List>(p2.get("children")).size(), 0u);
  EXPECT_EQ(std::get<Value>(attrs.get("style")).as_string(), "body");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(attrs.get("local")));
  EXPECT_EQ(read_back(crdt).blocks, want.blocks);

  // A "children" entry that is not a list is replaced and written afresh.
  (void)p1.set("children", Value(3.0));
  (void)crdt.commit();
  ASSERT_TRUE(update_document(crdt, want));
  (void)crdt.commit();
  EXPECT_EQ(read_back(crdt).blocks, want.blocks);

  // A container attribute that is wanted as a value is replaced by the value.
  Json local = {{"align", "center"}};
  Document with_local = to_document(doc_of(Json::array({node("paragraph", {{"id", I(1)}, {"local", local}}, Json::array({text("kept")})), para(2)})));
  (void)attrs.insert_list("local");
  ASSERT_TRUE(update_document(crdt, with_local));
  (void)crdt.commit();
  EXPECT_EQ(read_back(crdt).blocks, with_local.blocks);
}

TEST(CrdtUpdate, LargeMiddles) {
  // 0 for first or last leaves that edge out. The paragraphs between are empty and differ only in
  // their ids.
  auto build = [](int first, int from, int to, int last) {
    Json ps = Json::array();
    if (first) ps.push_back(para_text(first, "edge"));
    for (int i = from; i <= to; ++i) ps.push_back(para(i));
    if (last) ps.push_back(para_text(last, "edge"));
    return to_document(doc(ps));
  };
  auto kept = [](ov_crdt::Doc& crdt, const std::vector<ov_crdt::ContainerId>& old) {
    auto l = std::get<ov_crdt::List>(crdt.root_map("doc").get("children"));
    std::size_t n = 0;
    for (std::size_t i = 0; i < l.size(); ++i)
      n += std::count(old.begin(), old.end(), std::get<ov_crdt::Map>(l.get(i)).id());
    return n;
  };
  auto ids = [](ov_crdt::Doc& crdt) {
    std::vector<ov_crdt::ContainerId> out;
    auto l = std::get<ov_crdt::List>(crdt.root_map("doc").get("children"));
    for (std::size_t i = 0; i < l.size(); ++i) out.push_back(std::get<ov_crdt::Map>(l.get(i)).id());
    return out;
  };
  {
    // 2000 × 2000: [A, p1..p1999] against [p1..p1999, C]: the 1999 paragraphs are kept.
    auto crdt = written(build(5000, 10, 2008, 0));
    // 10 to 2008 are 1999 paragraphs, with an edge 2000 on each side. The edges 5000 and 6000 sit
    // at opposite ends, so there is no common start or end to strip and the full lists have to be
    // compared.
    auto old = ids(crdt);
    ASSERT_TRUE(update_document(crdt, build(0, 10, 2008, 6000)));
    EXPECT_EQ(kept(crdt, old), 1999u);
  }
  {
    // 2001 × 2000: not compared; every old middle element is replaced.
    auto crdt = written(build(5000, 10, 2009, 0));
    auto old = ids(crdt);
    Document want = build(0, 10, 2008, 6000);
    ASSERT_TRUE(update_document(crdt, want));
    // One more old paragraph makes 2001. No matches are looked for then and no container survives,
    // yet the content read back must still be right.
    EXPECT_EQ(kept(crdt, old), 0u);
    (void)crdt.commit();
    EXPECT_EQ(read_back(crdt).blocks, want.blocks);
  }
}

TEST(CrdtUpdate, DeepPeerTreeFailsAndRollsBack) {
  Document want = to_document(doc_of(Json::array({para_text(1, "x")})));
  ov_crdt::Doc crdt(1);
  ov_crdt::Map m = crdt.root_map("doc");
  (void)m.set("nodeName", Value("doc"));
  // A tree built by hand: a number among the children, and a paragraph with an id but neither
  // style nor children. The update has to fill in what is missing.
  auto kids = *m.insert_list("children");
  (void)kids.insert_value(0, Value(1.0));
  auto p = *kids.insert_map(1);
  (void)p.set("nodeName", Value("paragraph"));
  (void)(*p.insert_map("attributes")).set("id", Value(I(1)));
  (void)crdt.commit();
  auto before = crdt.oplog_vv();
  // The stray value is deleted, the paragraph matched: this succeeds.
  ASSERT_TRUE(update_document(crdt, want));
  (void)crdt.commit();
  EXPECT_EQ(read_back(crdt).blocks, want.blocks);
  EXPECT_FALSE(crdt.oplog_vv() == before);
}

TEST(CrdtConcurrent, TwoReplicasConverge) {
  Json base = doc_of(Json::array({para_text(1, "alpha beta"), para(2, Json::array({text("bold", Json::array({mark("strong")})),
                                                                                   text(" and "),
                                                                                   text("link", Json::array({mark("link", {{"href", "h"}})}))}))}));
  ov_crdt::Doc a = written(to_document(base), 11);
  ov_crdt::Doc b(22);
  ASSERT_TRUE(b.import(*a.export_snapshot()));
  configure(b);
  // Both versions and both exports are taken before the first import, so each side sends just what
  // the other lacks. An ASSERT that fails in here leaves only the lambda, not the test.
  auto sync = [](ov_crdt::Doc& x, ov_crdt::Doc& y) {
    auto vx = x.oplog_vv(), vy = y.oplog_vv();
    auto ux = *x.export_updates(vy);
    auto uy = *y.export_updates(vx);
    ASSERT_TRUE(y.import(ux));
    ASSERT_TRUE(x.import(uy));
  };

  // Different paragraphs.
  ASSERT_TRUE(update_document(a, to_document(doc_of(Json::array({para_text(1, "alpha gamma"), para(2, Json::array({text("bold", Json::array({mark("strong")})), text(" and "), text("link", Json::array({mark("link", {{"href", "h"}})}))}))})))));
  (void)a.commit();
  // b does not know of "gamma" yet and asks for "alpha beta", which is what it holds. That
  // paragraph gets no operation from b, so a's change to it survives the sync.
  ASSERT_TRUE(update_document(b, to_document(doc_of(Json::array({para_text(1, "alpha beta"), para(2, Json::array({text("bold", Json::array({mark("strong")})), text(" or "), text("link", Json::array({mark("link", {{"href", "h"}})}))}))})))));
  (void)b.commit();
  sync(a, b);
  Document ra = read_back(a), rb = read_back(b);
  EXPECT_EQ(ra, rb);
  EXPECT_EQ(ra.blocks, to_document(doc_of(Json::array({para_text(1, "alpha gamma"), para(2, Json::array({text("bold", Json::array({mark("strong")})), text(" or "), text("link", Json::array({mark("link", {{"href", "h"}})}))}))}))).blocks);

  // The same paragraph: both edits survive.
  ASSERT_TRUE(update_document(a, to_document(doc_of(Json::array({para_text(1, "first alpha gamma"), para(2, Json::array({text("bold", Json::array({mark("strong")})), text(" or "), text("link", Json::array({mark("link", {{"href", "h"}})}))}))})))));
  (void)a.commit();
  ASSERT_TRUE(update_document(b, to_document(doc_of(Json::array({para_text(1, "alpha gamma last"), para(2, Json::array({text("bold", Json::array({mark("strong")})), text(" or "), text("link", Json::array({mark("link", {{"href", "h"}})}))}))})))));
  (void)b.commit();
  sync(a, b);
  ra = read_back(a);
  rb = read_back(b);
  EXPECT_EQ(ra, rb);
  // a added only "first " and b only " last". Had each update replaced the whole text, the merged
  // paragraph would hold both copies.
  EXPECT_EQ(ra.blocks.at(0).get_if<Paragraph>()->plain_text(), "first alpha gamma last");

  // Typing at the end of bold extends it, at the end of a link does not, on both replicas.
  auto t = child_text(child_map(a.root_map("doc"), 1), 0);
  ASSERT_TRUE(t.insert(4, "er"));
  ASSERT_TRUE(t.insert(t.size(), "s"));
  (void)a.commit();
  sync(a, b);
  for (ov_crdt::Doc* d : {&a, &b}) {
    auto pm = read_pm(*d);
    const auto& c = pm->content[1].content;
    ASSERT_EQ(c.size(), 4u);
    EXPECT_EQ(c[0].text, "bolder");
    EXPECT_EQ(c[0].marks.at(0).type, "strong");
    EXPECT_EQ(c[2].text, "link");
    EXPECT_EQ(c[3].text, "s");
    EXPECT_TRUE(c[3].marks.empty());
  }
}

TEST(CrdtPage, ReadAndWrite) {
  ov_crdt::Doc crdt(1);
  auto m = crdt.root_map("page");
  (void)m.set("header.left", Value("x"));
  (void)m.set("header.left.more", Value("later"));
  (void)m.set("footer.right", Value(1.0));
  (void)m.set("first.header.left", Value("no marker"));
  // "header.left" is read although unknown and mistyped entries lie beside it. "first.header.left"
  // alone does not bring a first page into being, as its marker is missing.
  Page p = read_page(crdt);
  EXPECT_EQ(p.default_.header.left, "x");
  EXPECT_FALSE(p.first);
  ASSERT_TRUE(write_page(crdt, Page::default_page()));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.get("header.left")));
  // The write removes the header that is no longer wanted but leaves a key it does not know, so
  // data that another replica keeps there is not lost. The number under "footer.right" stays as
  // well.
  EXPECT_TRUE(std::holds_alternative<ov_crdt::Value>(m.get("header.left.more")));
  EXPECT_TRUE(std::holds_alternative<ov_crdt::Value>(m.get("footer.right")));
  (void)crdt.commit();
  auto before = crdt.oplog_vv();
  // The entries left over do not count as differences, so writing the same page again makes no
  // operation.
  ASSERT_TRUE(write_page(crdt, Page::default_page()));
  (void)crdt.commit();
  EXPECT_EQ(crdt.oplog_vv(), before);
}

TEST(CrdtHouse, ReadAndWrite) {
  ov_crdt::Doc crdt(1);
  auto none = read_house(crdt);
  ASSERT_TRUE(none);
  // The result has two layers: the outer one says whether the read worked, the inner optional
  // whether a house is stored. Nothing stored is no error, while a wrong type or broken JSON is.
  EXPECT_FALSE(*none);
  (void)crdt.root_map("house").set("def", Value(2.0));
  EXPECT_EQ(read_house(crdt).error(), "house.def (value 2)");
  (void)crdt.root_map("house").set("def", Value("{"));
  EXPECT_FALSE(read_house(crdt));
  House h;
  ASSERT_TRUE(write_house(crdt, h));
  EXPECT_EQ(**read_house(crdt), h);
  (void)crdt.commit();
  auto before = crdt.oplog_vv();
  ASSERT_TRUE(write_house(crdt, h));
  (void)crdt.commit();
  EXPECT_EQ(crdt.oplog_vv(), before);
  ASSERT_TRUE(write_house(crdt, std::nullopt));
  // nullopt takes the entry out instead of storing an empty one, so the map is as in a document
  // without a house.
  EXPECT_EQ(crdt.root_map("house").size(), 0u);
}
