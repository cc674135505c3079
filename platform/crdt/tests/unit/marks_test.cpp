// Rich-text marks: expansion at both edges with both rules, locally and on a second replica.
#include <algorithm>
#include <iterator>

#include "../helpers.hpp"
#include "../splitmix.hpp"
#include "../tree_check.hpp"

namespace ov_crdt {
namespace {

using testing::delta_str;
using testing::sync;

// One editing scenario that check_edge replays on fresh documents. Both callbacks run twice, on
// different documents, so they must depend only on the Text handed to them. The second time, setup
// and type even act on two different replicas.
struct EdgeCase {
  const char* name;
  std::function<void(Text&)> setup;  // on "abc" + marks
  std::function<void(Text&)> type;
  // Expected delta in delta_str form: one bracket per segment, its text followed by its
  // attributes. "[x][abcZ strong=true][y]" is three segments, and only the middle one is marked.
  std::string want;
};

// Plays the scenario in two rounds. In the first, one replica marks and types, and the second only
// imports the result. In the second, the typing happens on a replica that knows the marks solely
// through import, and its change then travels back. All four readings must give the same delta, so
// edge behaviour cannot depend on where the marks were made.
void check_edge(const EdgeCase& c) {
  Doc a(1), b(2);
  a.configure_text_style(testing::styles());
  b.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  c.setup(t);
  a.commit();
  c.type(t);
  a.commit();
  EXPECT_EQ(delta_str(t.delta()), c.want) << c.name;
  sync(a, b);
  EXPECT_EQ(delta_str(testing::text_at(b).delta()), c.want) << c.name << " (second replica)";
  // typed on the replica that received the marks
  Doc x(3), y(4);
  x.configure_text_style(testing::styles());
  y.configure_text_style(testing::styles());
  auto tx = testing::text_at(x);
  c.setup(tx);
  x.commit();
  sync(x, y);
  auto ty = testing::text_at(y);
  c.type(ty);
  y.commit();
  EXPECT_EQ(delta_str(ty.delta()), c.want) << c.name << " (typed after import)";
  sync(y, x);
  EXPECT_EQ(delta_str(tx.delta()), c.want) << c.name << " (back on the first)";
}

// The expected strings fix two rules: strong grows over text typed at its end but not at its
// start, while link grows at neither edge. Text typed strictly inside a mark is covered by it.
TEST(Marks, ExpansionAtEdges) {
  auto bold = [](Text& t) { ASSERT_TRUE(t.insert(0, "abc")); ASSERT_TRUE(t.mark(0, 3, "strong", Value(true))); };
  auto link = [](Text& t) { ASSERT_TRUE(t.insert(0, "abc")); ASSERT_TRUE(t.mark(0, 3, "link", Value("u"))); };
  // The mid variants surround the marked text with plain characters: mark(1, 4) on "xabcy" covers
  // a, b and c, since the end index is exclusive. Both edges then have a neighbour, unlike in bold
  // and link, where they coincide with the ends of the text.
  auto mid_bold = [](Text& t) { ASSERT_TRUE(t.insert(0, "xabcy")); ASSERT_TRUE(t.mark(1, 4, "strong", Value(true))); };
  auto mid_link = [](Text& t) { ASSERT_TRUE(t.insert(0, "xabcy")); ASSERT_TRUE(t.mark(1, 4, "link", Value("u"))); };
  // Positions after a removal refer to the shortened text. For "delete last char of link",
  // remove(3, 1) turns "xabcy" into "xaby", so the insert at 3 falls between b and y and Z joins
  // the plain y. When the tail of strong is unmarked instead, Z at 4 follows the plain c and stays
  // plain, although the original mark also ended there.
  std::vector<EdgeCase> cases = {
      {"type at the end of strong", bold, [](Text& t) { ASSERT_TRUE(t.insert(3, "Z")); }, R"([abcZ strong=true])"},
      {"type at the end of link", link, [](Text& t) { ASSERT_TRUE(t.insert(3, "Z")); }, R"([abc link="u"][Z])"},
      {"type at the start of strong", bold, [](Text& t) { ASSERT_TRUE(t.insert(0, "Z")); }, R"([Z][abc strong=true])"},
      {"type at the start of link", link, [](Text& t) { ASSERT_TRUE(t.insert(0, "Z")); }, R"([Z][abc link="u"])"},
      {"type inside link", link, [](Text& t) { ASSERT_TRUE(t.insert(1, "Z")); }, R"([aZbc link="u"])"},
      {"inner edge strong end", mid_bold, [](Text& t) { ASSERT_TRUE(t.insert(4, "Z")); }, R"([x][abcZ strong=true][y])"},
      {"inner edge link end", mid_link, [](Text& t) { ASSERT_TRUE(t.insert(4, "Z")); }, R"([x][abc link="u"][Zy])"},
      {"inner edge strong start", mid_bold, [](Text& t) { ASSERT_TRUE(t.insert(1, "Z")); }, R"([xZ][abc strong=true][y])"},
      {"delete last char of link, type there", mid_link,
       [](Text& t) { ASSERT_TRUE(t.remove(3, 1)); ASSERT_TRUE(t.insert(3, "Z")); }, R"([x][ab link="u"][Zy])"},
      {"delete first char of strong, type at start", mid_bold,
       [](Text& t) { ASSERT_TRUE(t.remove(1, 1)); ASSERT_TRUE(t.insert(1, "Z")); }, R"([xZ][bc strong=true][y])"},
      {"delete char after strong, type at its end", mid_bold,
       [](Text& t) { ASSERT_TRUE(t.remove(4, 1)); ASSERT_TRUE(t.insert(4, "Z")); }, R"([x][abcZ strong=true])"},
      {"delete all of link, type there", mid_link,
       [](Text& t) { ASSERT_TRUE(t.remove(1, 3)); ASSERT_TRUE(t.insert(1, "Z")); }, R"([xZy])"},
      {"unmark tail of strong, type at end", mid_bold,
       [](Text& t) { ASSERT_TRUE(t.unmark(2, 4, "strong")); ASSERT_TRUE(t.insert(4, "Z")); }, R"([x][a strong=true][bcZy])"},
      {"mark at text end, append", bold, [](Text& t) { ASSERT_TRUE(t.insert(3, "ZZ")); }, R"([abcZZ strong=true])"},
  };
  for (auto& c : cases) check_edge(c);
}

TEST(Marks, ConcurrentMarkAndUnmarkResolvePerCharacter) {
  Doc a(1), b(2);
  a.configure_text_style(testing::styles());
  b.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "abcdef"));
  a.commit();
  sync(a, b);
  auto tb = testing::text_at(b);
  // Both ranges are written before either replica syncs, so the two changes are concurrent. They
  // overlap on positions 2 and 3 only: a and b see just the mark, e and f just the unmark.
  ASSERT_TRUE(t.mark(0, 4, "strong", Value(true)));
  ASSERT_TRUE(tb.unmark(2, 6, "strong"));
  a.commit();
  b.commit();
  sync(a, b);
  sync(b, a);
  // same lamport; peer 2's unmark wins where both cover
  EXPECT_EQ(delta_str(t.delta()), R"([ab strong=true][cdef])");
  // The outcome must not depend on the order of arrival, as each replica received the other's
  // change after its own.
  EXPECT_EQ(delta_str(tb.delta()), delta_str(t.delta()));
  // a later mark wins over the earlier unmark
  ASSERT_TRUE(t.mark(3, 5, "strong", Value(true)));
  a.commit();
  sync(a, b);
  // The later mark covers only d and e, so c keeps the result of the earlier unmark and splits the
  // strong text in two.
  EXPECT_EQ(delta_str(tb.delta()), R"([ab strong=true][c][de strong=true][f])");
}

// Only convergence is checked here; whether Z ends up strong is left open by the assertions.
TEST(Marks, ConcurrentTypingAtAnEdgeDuringUnmarkConverges) {
  Doc a(1), b(2);
  a.configure_text_style(testing::styles());
  b.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "abc"));
  ASSERT_TRUE(t.mark(0, 3, "strong", Value(true)));
  a.commit();
  sync(a, b);
  ASSERT_TRUE(t.unmark(1, 3, "strong"));
  ASSERT_TRUE(testing::text_at(b).insert(3, "Z"));
  a.commit();
  b.commit();
  sync(a, b);
  sync(b, a);
  EXPECT_EQ(delta_str(t.delta()), delta_str(testing::text_at(b).delta()));
  // Equal snapshots are a stronger demand than equal deltas: the exported bytes must match too,
  // not just the visible text and attributes.
  EXPECT_EQ(*a.export_snapshot(), *b.export_snapshot());
}

// Seven peers type into one text and mark stretches of it, so its spans and the marks' anchors
// belong to more peers than the run walk follows at once, and one peer's spans come out of order.
// The delta is checked against a plain model: every character with the marks covering it, where
// text typed strictly inside a marked stretch is covered too and text typed at its edges is not
// (expand "none"). Seeds with many and with few marks per character.
TEST(Marks, ManyPeersMarkingOneTextReadLikeAPlainModel) {
  // One character of the model, which may take several bytes. Its marks are indices into key_of,
  // so two marks with the same key remain distinct.
  struct Char {
    std::string c;
    std::vector<std::size_t> marks;  // ascending
  };
  const std::vector<std::string> keys = {"k0", "k1", "k2"};
  for (std::uint64_t seed : {1u, 2u, 3u, 4u}) {
    test_support::SplitMix r{seed};
    // Odd seeds mark in about one step of three, even seeds in about one of eight.
    const std::size_t mark_one_in = seed % 2 ? 3 : 8;
    Doc d(1);
    std::vector<std::pair<std::string, Expand>> rules;
    for (const auto& k : keys) rules.emplace_back(k, Expand::None);
    d.configure_text_style(rules);
    Text t = testing::text_at(d);
    ASSERT_TRUE(d.commit());
    std::vector<Char> model;
    std::vector<std::size_t> key_of;  // per mark
    for (int step = 0; step < 300; ++step) {
      // The previous step ended with a commit, so the peer changes between commits and not in the
      // middle of pending edits.
      auto switched = d.set_peer_id(10 + r.below(7));
      ASSERT_TRUE(switched) << switched.error().message;
      const std::size_t n = model.size();
      if (n > 2 && r.below(mark_one_in) == 0) {
        const std::size_t s = r.below(n - 1);
        // The range is never empty, spans at most 12 characters and stays within the text. With n
        // = 20 and s = 15, min(5, 12) gives an end from 16 to 20.
        const std::size_t e = s + 1 + r.below(std::min<std::size_t>(n - s, 12));
        const std::size_t k = r.below(keys.size());
        ASSERT_TRUE(t.mark(s, e, keys[k], Value(true)));
        // The new mark's index is the current size of key_of, so key_of may grow only after this
        // loop. As indices only rise, appending keeps each list ascending, which the
        // set_intersection below requires.
        for (std::size_t i = s; i < e; ++i) model[i].marks.push_back(key_of.size());
        key_of.push_back(k);
      } else {
        const std::size_t p = r.below(n + 1);
        // New text inherits the marks that cover both of its neighbours. Nothing is deleted in
        // this test, so such a mark surely spans the gap. At either end of the text there is only
        // one neighbour, and nothing is inherited.
        std::vector<std::size_t> inside;
        if (p > 0 && p < n)
          std::set_intersection(model[p - 1].marks.begin(), model[p - 1].marks.end(), model[p].marks.begin(),
                                model[p].marks.end(), std::back_inserter(inside));
        std::vector<Char> typed;
        std::string word;
        for (std::size_t i = 0, len = 1 + r.below(6); i < len; ++i) {
          // The two-byte character still takes one model entry, so model indices agree with the
          // text's positions only if those count characters, not bytes.
          typed.push_back(Char{r.below(5) == 0 ? "\xC3\xA9" : std::string(1, static_cast<char>('a' + r.below(26))), inside});
          word += typed.back().c;
        }
        ASSERT_TRUE(t.insert(p, word));
        model.insert(model.begin() + static_cast<std::ptrdiff_t>(p), typed.begin(), typed.end());
      }
      ASSERT_TRUE(d.commit());
    }
    std::vector<Segment> want;
    for (const Char& c : model) {
      std::vector<std::pair<std::string, Value>> attrs;
      // Going through the keys in a fixed order lists each key once however many marks carry it,
      // and makes the attribute lists of neighbours comparable when segments are merged.
      for (std::size_t k = 0; k < keys.size(); ++k)
        if (std::any_of(c.marks.begin(), c.marks.end(), [&](std::size_t m) { return key_of[m] == k; }))
          attrs.emplace_back(keys[k], Value(true));
      if (!want.empty() && want.back().attrs == attrs) want.back().text += c.c;
      else want.push_back(Segment{c.c, std::move(attrs)});
    }
    EXPECT_EQ(delta_str(t.delta()), delta_str(want)) << "seed " << seed;
    Doc loaded(2);
    ASSERT_TRUE(loaded.import(*d.export_snapshot()));
    EXPECT_EQ(delta_str(testing::text_at(loaded).delta()), delta_str(want)) << "seed " << seed << " (loaded)";
  }
}

// Texts whose runs the text walk must find through its less common paths: stretches of one typed
// run joined across a deletion, a peer's spans met out of counter order, spans of a peer without
// marks among marked ones, anchors on deleted characters, marks whose unmark leaves the styles as
// they were, and multi-byte characters at mark edges. Each is read through the delta, the tree and
// the two snapshot kinds.
TEST(Marks, TextRunsReadAlikeThroughEveryReader) {
  struct Case {
    const char* name;
    std::function<void(Doc&, Text&)> edit;
    const char* want;
  };
  // Commits before switching, so that each peer's edits go out under its own id. The last peer's
  // edits are committed by the loop that runs the cases.
  auto peer = [](Doc& d, PeerId p) { ASSERT_TRUE(d.commit() && d.set_peer_id(p)); };
  const std::vector<Case> cases{
      {"a typed run split by a deletion",
       [](Doc&, Text& t) {
         ASSERT_TRUE(t.insert(0, "hello world"));
         ASSERT_TRUE(t.remove(3, 4));  // "helorld": its bytes on both sides of the tombstone lie together
         // Positions skip the deleted characters, so 1 to 5 covers e, l, o and r across the
         // tombstone.
         ASSERT_TRUE(t.mark(1, 5, "strong", Value(true)));
       },
       "[h][elor strong=true][ld]"},
      {"a deletion inside a marked run",
       [](Doc&, Text& t) {
         ASSERT_TRUE(t.insert(0, "abcdefgh"));
         ASSERT_TRUE(t.mark(2, 6, "em", Value(true)));
         ASSERT_TRUE(t.remove(3, 2));
       },
       "[ab][cf em=true][gh]"},
      {"a mark undone by its unmark",
       [](Doc&, Text& t) {
         ASSERT_TRUE(t.insert(0, "abcdefg"));
         ASSERT_TRUE(t.mark(2, 5, "strong", Value(true)));
         ASSERT_TRUE(t.unmark(2, 5, "strong"));
       },
       "[abcdefg]"},
      {"an unmark inside a mark",
       [](Doc&, Text& t) {
         ASSERT_TRUE(t.insert(0, "abcdefg"));
         ASSERT_TRUE(t.mark(0, 7, "strong", Value(true)));
         ASSERT_TRUE(t.unmark(2, 4, "strong"));
       },
       "[ab strong=true][cd][efg strong=true]"},
      {"a peer's later text before its earlier",
       [](Doc&, Text& t) {
         ASSERT_TRUE(t.insert(0, "abc"));
         ASSERT_TRUE(t.mark(1, 3, "strong", Value(true)));
         ASSERT_TRUE(t.insert(0, "XYZ"));  // met first, with the higher counters
         ASSERT_TRUE(t.mark(2, 4, "em", Value(true)));
       },
       "[XY][Za em=true][bc strong=true]"},
      {"another peer's plain text among marked runs",
       [&](Doc& d, Text& t) {
         ASSERT_TRUE(t.insert(0, "abcdef"));
         ASSERT_TRUE(t.mark(0, 2, "link", Value("x")));
         ASSERT_TRUE(t.mark(4, 6, "link", Value("y")));
         peer(d, 2);
         ASSERT_TRUE(t.insert(3, "XY"));
         peer(d, 3);
         // Q lands between a and b, inside the first link, and takes it on although another peer
         // typed it.
         ASSERT_TRUE(t.insert(1, "Q"));
       },
       "[aQb link=\"x\"][cXYd][ef link=\"y\"]"},
      {"anchors on deleted characters",
       [](Doc&, Text& t) {
         ASSERT_TRUE(t.insert(0, "abcdef"));
         ASSERT_TRUE(t.mark(1, 4, "link", Value("x")));  // from before b to after d
         ASSERT_TRUE(t.remove(1, 1));
         // The first removal leaves "acdef", so position 2 is now d. Both end characters of the
         // link are gone, yet c must keep it.
         ASSERT_TRUE(t.remove(2, 1));
       },
       "[a][c link=\"x\"][ef]"},
      {"multi-byte characters at mark edges",
       [](Doc&, Text& t) {
         // The literal is split before b because b is a hex digit and would otherwise be read as
         // part of the \x80 escape. The five characters take 1, 2, 3, 4 and 1 bytes, and the marks
         // below address them as positions 0 to 4.
         ASSERT_TRUE(t.insert(0, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" "b"));
         ASSERT_TRUE(t.mark(1, 3, "strong", Value(true)));
         ASSERT_TRUE(t.mark(3, 5, "em", Value(true)));
         ASSERT_TRUE(t.remove(2, 1));
       },
       "[a][\xC3\xA9 strong=true][\xF0\x9F\x98\x80" "b em=true]"},
  };
  for (const Case& c : cases) {
    Doc d(1);
    d.configure_text_style(testing::styles());
    Text t = testing::text_at(d);
    c.edit(d, t);
    ASSERT_TRUE(d.commit());
    EXPECT_EQ(delta_str(t.delta()), c.want) << c.name;
    const Tree tree = t.tree();
    EXPECT_EQ(delta_str(tree.delta(tree.root())), c.want) << c.name << " (tree)";
    EXPECT_EQ(testing::tree_mismatch(d.root_map("doc")), "") << c.name;
    // Neither document gets a text style configuration, so the marks must be readable from the
    // imported data alone.
    Doc loaded(5), frozen(6);
    ASSERT_TRUE(loaded.import(*d.export_snapshot()));
    EXPECT_EQ(delta_str(testing::text_at(loaded).delta()), c.want) << c.name << " (loaded)";
    EXPECT_EQ(loaded.root_map("doc").tree(), d.root_map("doc").tree()) << c.name << " (loaded)";
    ASSERT_TRUE(frozen.import(*d.export_state_only()));
    EXPECT_EQ(delta_str(testing::text_at(frozen).delta()), c.want) << c.name << " (state-only)";
    // Exporting again from the state-only import must reproduce the same bytes, so nothing may be
    // lost or reordered on the way through.
    EXPECT_EQ(*frozen.export_state_only(), *d.export_state_only()) << c.name << " (state-only again)";
  }
}

TEST(Marks, DifferentValuesStayApartAndUnknownKeysAreRefused) {
  Doc a(1);
  a.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "abcd"));
  ASSERT_TRUE(t.mark(0, 2, "link", Value::map({{"href", Value("x")}})));
  ASSERT_TRUE(t.mark(2, 4, "link", Value::map({{"href", Value("y")}})));
  // Both marks share a key and touch at position 2, but their values differ, so the segments must
  // not merge.
  EXPECT_EQ(t.delta().size(), 2u);
  a.commit();
  // Taken after the commit as the baseline for the next two calls: a refused mark and an accepted
  // empty one must both leave the version as it is.
  auto vv = a.oplog_vv();
  auto r = t.mark(0, 1, "color", Value("red"));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "no text style rule for key \"color\"");
  EXPECT_EQ(a.oplog_vv(), vv);
  ASSERT_TRUE(t.mark(2, 2, "strong", Value(true)));  // empty range writes nothing
  EXPECT_EQ(a.oplog_vv(), vv);
  // a fork carries no text-style configuration
  auto f = *a.fork();
  EXPECT_FALSE(testing::text_at(f).mark(0, 1, "strong", Value(true)).has_value());
  Doc empty(5);
  EXPECT_TRUE(testing::text_at(empty).delta().empty());
}

}  // namespace
}  // namespace ov_crdt
