// Whole-tree reads (Map::tree, List::tree, Text::tree) against the handles' own reads.
#include <pthread.h>

#include <functional>

#include "../helpers.hpp"
#include "../tree_check.hpp"

namespace ov_crdt {
namespace {

using testing::tree_mismatch;

// Small documents, each built by one script on a fresh document with text styles configured.
struct Shape {
  const char* name;
  // A script may commit or roll back on its way and may leave its last edits in an open
  // transaction. Tests that export the document therefore commit after calling it.
  std::function<void(Doc&)> build;
};

// Other tests pick shapes by position (2 for the nested containers, 3 for the deletions), so a new
// shape belongs at the end of the list.
const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all{
      {"an empty root", [](Doc&) {}},
      {"plain values of every type",
       [](Doc& d) {
         Map m = d.root_map("doc");
         (void)m.set("n", Value());
         (void)m.set("b", Value(true));
         (void)m.set("f", Value(-0.0));
         (void)m.set("i", Value(std::int64_t{-7}));
         (void)m.set("s", Value("s\xC3\xA9"));
         (void)m.set("x", Value::binary({0, 1}));
         (void)m.set("l", Value::list({Value(1.0), Value::map({{"k", Value("v")}})}));
       }},
      {"nested maps, lists and texts",
       [](Doc& d) {
         Map m = d.root_map("doc");
         (void)m.set("nodeName", Value("doc"));
         (void)m.insert_map("attributes")->set("id", Value("a"));
         List kids = *m.insert_list("children");
         Map p = *kids.insert_map(0);
         (void)p.set("nodeName", Value("paragraph"));
         // The two marks overlap on [2, 3), so the "e" of "one" carries both styles. The text
         // falls into four runs: strong alone, both, link alone, and the rest without a style.
         Text t = *p.insert_list("children")->insert_text(0);
         (void)t.insert(0, "one \xF0\x9F\x98\x80 two");
         (void)t.mark(0, 3, "strong", Value::map({}));
         (void)t.mark(2, 7, "link", Value::map({{"href", Value("h")}}));
         (void)kids.insert_text(1);                       // an empty text
         (void)kids.insert_value(2, Value(3.0));          // a plain value in a list
         (void)kids.insert_map(3)->insert_list("l");
       }},
      {"deleted keys, elements and characters",
       [](Doc& d) {
         Map m = d.root_map("doc");
         (void)m.set("gone", Value(1.0));
         (void)m.set("kept", Value(2.0));
         List l = *m.insert_list("l");
         for (int i = 0; i < 5; ++i) (void)l.insert_value(static_cast<std::size_t>(i), Value(static_cast<double>(i)));
         // Five values fill 0 to 4, so the text goes in at 5. After the commit, removing two
         // elements from 1 leaves the values 0, 3, 4 and the text. In the text, "abcdef" loses
         // "cde" and becomes "abf", where only "b" still has "em"; the unmark covers just "a",
         // which never had it.
         Text t = *l.insert_text(5);
         (void)t.insert(0, "abcdef");
         (void)t.mark(1, 5, "em", Value(true));
         (void)d.commit();
         (void)m.remove("gone");
         (void)l.remove(1, 2);
         (void)t.remove(2, 3);
         (void)t.unmark(0, 1, "em");
       }},
      {"a replaced child and a mergeable map",
       [](Doc& d) {
         // This script writes under "styles" instead of "doc", which is why the tests read both
         // roots. A mergeable map's id is made from its parent and key, so both calls for "body"
         // reach one map and "font" and "size_hpt" end up side by side.
         Map m = d.root_map("styles");
         Map lost = *m.insert_map("k");
         (void)lost.set("old", Value(1.0));
         (void)m.insert_list("k");                // the map under "k" loses and is not read
         (void)lost.set("later", Value(2.0));     // writes into a loser still apply
         (void)m.mergeable_map("body")->set("font", Value("Serif"));
         (void)m.mergeable_map("body")->set("size_hpt", Value(22.0));
       }},
      {"an open transaction rolled back",
       [](Doc& d) {
         // The commit sets the point the rollback returns to: "kept" stays, while the map "c" and
         // the list inside it must be gone from both ways of reading.
         Map m = d.root_map("doc");
         (void)m.set("kept", Value(1.0));
         (void)d.commit();
         (void)m.insert_map("c")->insert_list("l");
         (void)d.rollback();
       }},
  };
  return all;
}

// An empty string from tree_mismatch means that both reads agree. No script touches
// "never-written", so that root covers the read of a container without any content.
TEST(Tree, ReadsLikeTheHandles) {
  for (const auto& s : shapes()) {
    Doc d(1);
    d.configure_text_style(testing::styles());
    s.build(d);
    for (const char* root : {"doc", "styles", "never-written"}) {
      EXPECT_EQ(tree_mismatch(d.root_map(root)), "") << s.name << ", root " << root;
    }
    // every container through its own handle too
    std::vector<Entry> stack{Entry(d.root_map("doc")), Entry(d.root_map("styles"))};
    // Walks down through the handles' own getters with an explicit stack. Entries that hold a
    // plain value match none of the three branches and are dropped, so the loop ends once each
    // reachable container has been compared as the root of its own tree.
    while (!stack.empty()) {
      Entry e = stack.back();
      stack.pop_back();
      if (auto* m = std::get_if<Map>(&e)) {
        EXPECT_EQ(tree_mismatch(*m), "") << s.name << " " << m->id().to_string();
        for (auto& k : m->keys()) stack.push_back(m->get(k));
      } else if (auto* l = std::get_if<List>(&e)) {
        EXPECT_EQ(tree_mismatch(*l), "") << s.name << " " << l->id().to_string();
        for (std::size_t i = 0; i < l->size(); ++i) stack.push_back(l->get(i));
      } else if (auto* t = std::get_if<Text>(&e)) {
        EXPECT_EQ(tree_mismatch(*t), "") << s.name << " " << t->id().to_string();
      }
    }
  }
}

// What a visitor is given, one line per call; consecutive text() pieces make one line, as a
// run's text may come in any number of pieces.
class CallLog final : public TreeVisitor {
 public:
  std::vector<std::string> lines;
  void node(std::uint32_t i) override { add("node " + std::to_string(i)); }
  void key(std::string_view k) override { add("key " + std::string(k)); }
  void value(const Value& v) override { add("value " + v.to_json()); }
  void child(const ContainerId& id) override { add("child " + id.to_string()); }
  void run(std::span<const Style> styles) override {
    std::string l = "run";
    for (const auto& [k, v] : styles) l += " " + std::string(k) + "=" + v->to_json();
    add(l);
  }
  void text(std::string_view s) override {
    // calls_of never produces this line, so a visitor call with an empty piece makes the
    // comparison fail instead of vanishing in the joined text.
    if (s.empty()) add("an empty text()");
    // Joins a piece to the line before it while no other call came between: text("he") and
    // text("llo") leave the single line "text hello".
    if (in_text_) lines.back() += std::string(s);
    else lines.push_back("text " + std::string(s));
    in_text_ = true;
  }
  void end() override { add("end"); }

 private:
  // Every call other than text() passes through here and closes the open text line, so the text of
  // the next run starts a line of its own.
  void add(std::string l) {
    lines.push_back(std::move(l));
    in_text_ = false;
  }
  bool in_text_ = false;
};

// The same lines derived from a Tree: node contents depth first, children in order.
std::vector<std::string> calls_of(const Tree& t) {
  std::vector<std::string> out;
  std::vector<std::uint32_t> todo{0};
  while (!todo.empty()) {
    const std::uint32_t i = todo.back();
    todo.pop_back();
    const TreeNode& n = t.nodes[i];
    out.push_back("node " + std::to_string(i));
    std::vector<std::uint32_t> kids;
    auto item = [&](const TreeItem& it) {
      if (!it.is_node()) {
        out.push_back("value " + t.value(it).to_json());
        return;
      }
      out.push_back("child " + t.nodes[it.node].id.to_string());
      kids.push_back(it.node);
    };
    if (n.kind == Kind::Map) {
      for (const TreeEntry& e : t.entries_of(n)) {
        out.push_back("key " + std::string(t.key(e)));
        item(e.item);
      }
    } else if (n.kind == Kind::List) {
      for (const TreeItem& it : t.items_of(n)) item(it);
    } else {
      for (const TreeRun& r : t.runs_of(n)) {
        std::string l = "run";
        for (const TreeEntry& e : t.styles_of(r)) l += " " + std::string(t.key(e)) + "=" + t.value(e.item).to_json();
        out.push_back(l);
        out.push_back("text " + std::string(t.text(r)));
      }
    }
    out.push_back("end");
    // Pushed in reverse, so that the first child is popped first and its whole subtree is listed
    // before the second child: kids 1 and 4 go on as 4, 1.
    for (auto k = kids.rbegin(); k != kids.rend(); ++k) todo.push_back(*k);
  }
  return out;
}

TEST(Tree, VisitorsAreGivenWhatTheTreeHolds) {
  // Takes the handle for the walk and a tree read separately, so the two ways of reading are
  // compared on the same state.
  auto check = [](const Handle& h, const Tree& tree, const std::string& what) {
    CallLog log;
    h.visit_tree(log);
    EXPECT_EQ(log.lines, calls_of(tree)) << what;
  };
  for (const auto& s : shapes()) {
    Doc d(1);
    d.configure_text_style(testing::styles());
    s.build(d);
    for (const char* root : {"doc", "styles", "never-written"}) check(d.root_map(root), d.root_map(root).tree(), std::string(s.name) + ", root " + root);
  }
  // a text on its own, and the frozen texts of a state-only document
  Doc a(1);
  a.configure_text_style(testing::styles());
  shapes()[2].build(a);
  ASSERT_TRUE(a.commit());
  List kids = std::get<List>(a.root_map("doc").get("children"));
  // In shape 2, element 0 of the outer "children" is the paragraph map, and element 0 of the
  // paragraph's own "children" is the styled text. Here the walk starts at a text, which becomes
  // node 0.
  Text t = std::get<Text>(std::get<List>(std::get<Map>(kids.get(0)).get("children")).get(0));
  check(t, t.tree(), "a text");
  Doc b(2);
  ASSERT_TRUE(b.import(*a.export_state_only()));
  check(b.root_map("doc"), b.root_map("doc").tree(), "a state-only document");
}

TEST(Tree, ShapesOfTheTable) {
  Doc d(1);
  d.configure_text_style(testing::styles());
  Map root = d.root_map("doc");
  (void)root.set("a", Value(1.0));
  List l = *root.insert_list("b");
  Text t = *l.insert_text(0);
  (void)t.insert(0, "hi");
  Map inner = *l.insert_map(1);
  (void)inner.set("z", Value("end"));
  Tree tree = root.tree();
  // The four nodes are the root, the list, the text and the inner map. The plain values under "a"
  // and "z" are items of their parents and add no node.
  ASSERT_EQ(tree.nodes.size(), 4u);
  EXPECT_EQ(tree.root().id, root.id());
  ASSERT_EQ(tree.entries_of(tree.root()).size(), 2u);
  EXPECT_EQ(tree.value(*tree.find(tree.root(), "a")), Value(1.0));
  EXPECT_EQ(tree.find(tree.root(), "c"), nullptr);
  // For a child container the item holds an index into nodes, so each step down is a find or an
  // element lookup followed by nodes[...]. A key that is absent gives a null pointer, as the check
  // above shows, and must not be followed.
  const TreeNode& list = tree.nodes[tree.find(tree.root(), "b")->node];
  ASSERT_EQ(tree.items_of(list).size(), 2u);
  EXPECT_EQ(tree.delta(tree.nodes[tree.items_of(list)[0].node]), t.delta());
  EXPECT_EQ(tree.str(*tree.find(tree.nodes[tree.items_of(list)[1].node], "z")), "end");
  // a text's own tree is one node; a root that was never written, one empty node
  Tree one = t.tree();
  ASSERT_EQ(one.nodes.size(), 1u);
  EXPECT_EQ(one.root().kind, Kind::Text);
  Tree empty = d.root_map("never").tree();
  ASSERT_EQ(empty.nodes.size(), 1u);
  EXPECT_TRUE(empty.entries_of(empty.root()).empty());
}

TEST(Tree, RunsShareTheirStyleSets) {
  Doc d(1);
  d.configure_text_style(testing::styles());
  List l = *d.root_map("doc").insert_list("l");
  Text a = *l.insert_text(0);
  (void)a.insert(0, "abcdefghij");
  // two marks of one value meeting at 4 give one run; the value differs after 7
  (void)a.mark(0, 4, "link", Value::map({{"href", Value("h")}}));
  (void)a.mark(4, 7, "link", Value::map({{"href", Value("h")}}));
  (void)a.mark(7, 10, "link", Value::map({{"href", Value("other")}}));
  Text b = *l.insert_text(1);
  (void)b.insert(0, "plain");
  Tree tree = d.root_map("doc").tree();
  const TreeNode& list = tree.nodes[tree.find(tree.root(), "l")->node];
  const TreeNode& ta = tree.nodes[tree.items_of(list)[0].node];
  const TreeNode& tb = tree.nodes[tree.items_of(list)[1].node];
  ASSERT_EQ(tree.runs_of(ta).size(), 2u);
  EXPECT_EQ(tree.text(tree.runs_of(ta)[0]), "abcdefg");
  EXPECT_EQ(tree.text(tree.runs_of(ta)[1]), "hij");
  // Both runs have a "link", but with different values. A run refers to its set by number, so the
  // value has to count when sets are told apart.
  EXPECT_NE(tree.runs_of(ta)[0].styles, tree.runs_of(ta)[1].styles);
  ASSERT_EQ(tree.runs_of(tb).size(), 1u);
  EXPECT_EQ(tree.runs_of(tb)[0].styles, 0u);  // no styles: the shared empty set
  EXPECT_TRUE(tree.styles_of(tree.runs_of(tb)[0]).empty());
  EXPECT_EQ(tree.delta(ta), a.delta());
}

// Trees compare by content: a change to any one string, value, text or style makes them differ.
TEST(Tree, EqualityComparesContent) {
  struct Case {
    const char* name;
    std::function<void(Map&, Text&)> change;
  };
  auto build = [](Doc& d, const std::function<void(Map&, Text&)>& change) {
    d.configure_text_style(testing::styles());
    Map m = d.root_map("doc");
    (void)m.set("s", Value("one"));
    (void)m.set("f", Value(1.5));
    (void)m.set("l", Value::list({Value("x")}));
    Text t = *m.insert_list("c")->insert_text(0);
    (void)t.insert(0, "text");
    (void)t.mark(0, 2, "link", Value::map({{"href", Value("h")}}));
    // An empty function means no change. The change runs after the list and text exist, so it
    // can't shift the ids they were given.
    if (change) change(m, t);
    (void)d.commit();
  };
  // Each change keeps the rest alike. The splice turns "text" into "texx" at the same length, and
  // the last mark repeats the same href on [2, 3), so the link's value stays while its run grows
  // from "te" to "tex".
  const std::vector<Case> cases{
      {"a string", [](Map& m, Text&) { (void)m.set("s", Value("two")); }},
      {"a number", [](Map& m, Text&) { (void)m.set("f", Value(2.5)); }},
      {"a number's type", [](Map& m, Text&) { (void)m.set("f", Value(std::int64_t{1})); }},
      {"a list value", [](Map& m, Text&) { (void)m.set("l", Value::list({Value("y")})); }},
      {"a key", [](Map& m, Text&) { (void)m.set("t", Value("one")); }},
      {"a character", [](Map&, Text& t) { (void)t.splice(3, 1, "x"); }},
      {"a style value", [](Map&, Text& t) { (void)t.mark(0, 2, "link", Value::map({{"href", Value("g")}})); }},
      {"a style's range", [](Map&, Text& t) { (void)t.mark(2, 3, "link", Value::map({{"href", Value("h")}})); }},
  };
  Doc base(1);
  build(base, nullptr);
  Doc same(1);
  build(same, nullptr);
  // Two documents built alike must compare equal first; without this, the inequalities below would
  // also pass for a comparison that is always false.
  EXPECT_EQ(base.root_map("doc").tree(), same.root_map("doc").tree());
  for (const auto& c : cases) {
    // The same peer id as the base: container ids include the peer, so with another id the trees
    // could differ for that reason alone.
    Doc other(1);
    build(other, c.change);
    EXPECT_FALSE(base.root_map("doc").tree() == other.root_map("doc").tree()) << c.name;
  }
}

TEST(Tree, ReadsTheOpenTransactionWithoutCommitting) {
  Doc d(1);
  Map root = d.root_map("doc");
  (void)root.set("a", Value(1.0));
  Tree tree = root.tree();
  ASSERT_NE(tree.find(tree.root(), "a"), nullptr);
  EXPECT_EQ(tree.value(*tree.find(tree.root(), "a")), Value(1.0));
  // the open transaction is still open: a rollback discards the write
  ASSERT_TRUE(d.rollback());
  Tree after = root.tree();
  EXPECT_EQ(after.find(after.root(), "a"), nullptr);
}

TEST(Tree, StateOnlyDocumentsReadTheirFrozenTexts) {
  Doc a(1);
  a.configure_text_style(testing::styles());
  shapes()[2].build(a);
  // Both scripts write into the root "doc" under different keys, so the second adds to the first
  // and the export holds nested, styled and partly deleted content together.
  shapes()[3].build(a);
  ASSERT_TRUE(a.commit());
  Doc b(2);
  ASSERT_TRUE(b.import(*a.export_state_only()));
  // Makes sure the reads below really run on a state-only document, as the comparison with the
  // source would also hold for one with full history.
  ASSERT_TRUE(b.is_state_only());
  for (const char* root : {"doc", "styles"}) {
    EXPECT_EQ(tree_mismatch(b.root_map(root)), "") << root;
    EXPECT_EQ(b.root_map(root).tree(), a.root_map(root).tree()) << root;
  }
}

TEST(Tree, MergedConcurrentEditsReadAlike) {
  Doc a(1), b(2);
  for (Doc* d : {&a, &b}) d->configure_text_style(testing::styles());
  Text ta = *a.root_map("doc").insert_list("children")->insert_text(0);
  (void)ta.insert(0, "shared text");
  ASSERT_TRUE(a.commit());
  testing::sync(a, b);
  // From here to the two commits neither document sees the other's edits, so they are concurrent.
  // Strong on [0, 6) meets an unmark of [3, 9), text is inserted and removed around them, and both
  // sides set "k".
  Text tb = std::get<Text>(std::get<List>(b.root_map("doc").get("children")).get(0));
  (void)ta.mark(0, 6, "strong", Value(true));
  (void)ta.insert(6, " A");
  (void)a.root_map("doc").set("k", Value("a"));
  (void)tb.unmark(3, 9, "strong");
  (void)tb.remove(0, 2);
  (void)b.root_map("doc").set("k", Value("b"));
  (void)std::get<List>(b.root_map("doc").get("children")).insert_map(1);
  ASSERT_TRUE(a.commit());
  ASSERT_TRUE(b.commit());
  testing::sync(a, b);
  testing::sync(b, a);
  EXPECT_EQ(tree_mismatch(a.root_map("doc")), "");
  // The test doesn't fix which "k" wins or where the styles end, only that both documents settle
  // on the same result after syncing both ways.
  EXPECT_EQ(a.root_map("doc").tree(), b.root_map("doc").tree());
}

TEST(Tree, A512LevelDocumentReadsOnASmallStack) {
  // the root is level 1; 509 maps, a list and a text at level 512
  Doc a(1);
  a.configure_text_style(testing::styles());
  testing::deep_document(a);
  ASSERT_TRUE(a.commit());
  std::size_t nodes = 0, depth = 0;
  std::string delta;
  // The tree is local to the closure, so building it, walking it and destroying it all happen on
  // the small stack. Only the counts and the delta leave it, to be checked afterwards.
  testing::on_small_stack([&] {
    Tree tree = a.root_map("doc").tree();
    nodes = tree.nodes.size();
    std::uint32_t at = 0;
    // Follows "c" from map to map, and "l" from the last map to the list, where the loop stops. It
    // counts the root and 509 maps, 510 in all; the list and the text bring the depth to 512.
    while (tree.nodes[at].kind == Kind::Map) {
      ++depth;
      const TreeItem* c = tree.find(tree.nodes[at], "c");
      if (!c) c = tree.find(tree.nodes[at], "l");
      at = c->node;
    }
    ++depth;  // the list
    at = tree.items_of(tree.nodes[at])[0].node;
    ++depth;  // the text
    delta = testing::delta_str(tree.delta(tree.nodes[at]));
  });
  // Equal to the depth, since each level holds exactly one container.
  EXPECT_EQ(nodes, 512u);
  EXPECT_EQ(depth, 512u);
  EXPECT_EQ(delta, "[deep strong=true][ text]");
}

}  // namespace
}  // namespace ov_crdt
