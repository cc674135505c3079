// Forks share their state with the source until one side writes; rollback reverts the open
// transaction op by op. Each check compares a document with a reference replica that received
// the same writes without forking or without the discarded transaction (same bytes expected).
#include <functional>
#include <memory>

#include "../helpers.hpp"

namespace ov_crdt {
namespace {

using testing::styles;

// A document with a long text (spread over several tree leaves), marks, tombstones, a list of
// maps and a mergeable map.
Doc fixture() {
  Doc a(1);
  a.configure_text_style(styles());
  auto body = *a.root_map("doc").insert_list("body");
  auto t = *body.insert_text(0);
  std::string s;
  for (int i = 0; i < 120; ++i) s += static_cast<char>('a' + i % 26);
  EXPECT_TRUE(t.insert(0, s));
  for (std::size_t p = 0; p < 100; p += 9) EXPECT_TRUE(t.insert(p, "é"));
  EXPECT_TRUE(t.mark(5, 20, "strong", Value(true)));
  EXPECT_TRUE(t.mark(30, 40, "link", Value("x")));
  EXPECT_TRUE(t.remove(50, 7));
  auto items = *a.root_map("doc").insert_list("items");
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(items.insert_map(0)->set("n", Value(static_cast<std::int64_t>(i))));
  EXPECT_TRUE(a.root_map("styles").mergeable_map("H1")->set("size", Value(12.0)));
  EXPECT_TRUE(a.commit());
  return a;
}

Text body_text(Doc& d) { return std::get<Text>(std::get<List>(d.root_map("doc").get("body")).get(0)); }

// Deterministic writes touching every kind of state; `seed` varies where they land.
void edits(Doc& d, int seed) {
  d.configure_text_style(styles());
  auto t = body_text(d);
  auto n = t.size();
  auto at = [&](int k) { return static_cast<std::size_t>((seed * 37 + k * 11) % static_cast<int>(n)); };
  ASSERT_TRUE(t.insert(at(1), "XY"));
  ASSERT_TRUE(t.remove(at(2), 3));
  ASSERT_TRUE(t.mark(at(3), at(3) + 4, "em", Value(true)));
  ASSERT_TRUE(t.unmark(at(4), at(4) + 2, "strong"));
  ASSERT_TRUE(t.insert(at(5), std::string(40, static_cast<char>('A' + seed % 26))));  // splits leaves
  auto items = std::get<List>(d.root_map("doc").get("items"));
  auto m = *items.insert_map(static_cast<std::size_t>(seed) % (items.size() + 1));
  ASSERT_TRUE(m.set("seed", Value(static_cast<std::int64_t>(seed))));
  ASSERT_TRUE(std::get<Map>(items.get(items.size() - 1)).set("n", Value(static_cast<std::int64_t>(-seed))));
  ASSERT_TRUE(items.remove(0, 1));
  ASSERT_TRUE(d.root_map("styles").mergeable_map("H1")->set("size", Value(10.0 + seed)));
  ASSERT_TRUE(d.root_map("meta").set("k" + std::to_string(seed % 3), Value(seed)));
  ASSERT_TRUE(d.commit());
}

void expect_same(Doc& a, Doc& b, const std::string& what) {
  EXPECT_EQ(*a.export_snapshot(), *b.export_snapshot()) << what;
  EXPECT_EQ(*a.export_state_only(), *b.export_state_only()) << what;
  EXPECT_EQ(testing::delta_str(body_text(a).delta()), testing::delta_str(body_text(b).delta())) << what;
}

TEST(Forks, StayIndependentWhenEitherSideWrites) {
  // who writes, in order: 'S' the source, 'F' the fork, 'G' a fork of the fork, 'I' both
  // import a third peer's edit (which points at shared elements)
  const std::vector<std::string> cases = {"S", "F", "SF", "FS", "FSFS", "GFS", "SGG", "IFSI", "FIGS"};
  for (const auto& steps : cases) {
    Doc src = fixture();
    auto snap0 = *src.export_snapshot();
    Doc fk = *src.fork();
    Doc ref_src(src.peer_id()), ref_fk(fk.peer_id()), other(9);
    for (Doc* d : {&ref_src, &ref_fk, &other}) ASSERT_TRUE(d->import(snap0));
    std::optional<Doc> g, ref_g;
    if (steps.find('G') != std::string::npos) {
      g = *fk.fork();
      ref_g.emplace(g->peer_id());
      ASSERT_TRUE(ref_g->import(snap0));
    }
    int seed = 1;
    for (char who : steps) {
      ++seed;
      if (who == 'S') {
        edits(src, seed);
        edits(ref_src, seed);
      } else if (who == 'F') {
        edits(fk, seed);
        edits(ref_fk, seed);
      } else if (who == 'G') {
        edits(*g, seed);
        edits(*ref_g, seed);
      } else {
        auto vv = other.oplog_vv();
        edits(other, seed);
        auto u = *other.export_updates(vv);
        for (Doc* d : {&src, &ref_src, &fk, &ref_fk}) ASSERT_TRUE(d->import(u));
        if (g) {
          ASSERT_TRUE(g->import(u));
          ASSERT_TRUE(ref_g->import(u));
        }
      }
      expect_same(src, ref_src, steps + ": source after " + who);
      expect_same(fk, ref_fk, steps + ": fork after " + who);
      if (g) expect_same(*g, *ref_g, steps + ": fork of the fork after " + who);
    }
  }
}

// A document loaded from a snapshot holds its container states, container index and sequence
// leaves in the load's arena; its forks share them. Whichever side writes before the loaded
// document goes, the fork reads as a replica that saw the same writes, and goes on working alone
// (as does a fork of the fork once both are gone).
TEST(Forks, OfALoadedSnapshotOutliveIt) {
  const Bytes snap0 = *fixture().export_snapshot();
  for (const std::string writes : {"", "S", "F", "SF"}) {
    auto loaded = std::make_unique<Doc>(2);
    ASSERT_TRUE(loaded->import(snap0));
    Doc fk = *loaded->fork();
    Doc ref_fk(fk.peer_id());
    ASSERT_TRUE(ref_fk.import(snap0));
    int seed = 1;
    for (char who : writes) {
      ++seed;
      if (who == 'S') {
        edits(*loaded, seed);
      } else {
        edits(fk, seed);
        edits(ref_fk, seed);
      }
    }
    loaded.reset();
    expect_same(fk, ref_fk, "'" + writes + "': the fork once the loaded document went");
    auto g = std::make_unique<Doc>(std::move(*fk.fork()));
    Doc ref_g(g->peer_id());
    ASSERT_TRUE(ref_g.import(*fk.export_snapshot()));
    edits(fk, 10);
    edits(ref_fk, 10);
    expect_same(fk, ref_fk, "'" + writes + "': the fork after writing again");
    { Doc gone = std::move(fk); }
    edits(*g, 11);
    edits(ref_g, 11);
    expect_same(*g, ref_g, "'" + writes + "': the fork of the fork, alone");
  }
}

TEST(Forks, ForkAtSharesHistoryAndStaysWritable) {
  Doc src = fixture();
  // distinct timestamps keep the commits apart: several whole log chunks lie before `mid`
  auto t = body_text(src);
  for (int i = 0; i < 150; ++i) {
    ASSERT_TRUE(t.insert(static_cast<std::size_t>(i * 7) % t.size(), "c"));
    ASSERT_TRUE(src.commit(CommitOptions{1000 + i, ""}));
  }
  auto mid = src.oplog_frontiers();
  auto mid_state = *src.export_state_only();
  auto mid_snapshot = *src.export_snapshot();
  for (int s = 2; s < 6; ++s) edits(src, s);
  std::vector<Doc> pasts;
  for (int i = 0; i < 3; ++i) pasts.push_back(*src.fork_at(mid));
  for (auto& p : pasts) {
    EXPECT_EQ(*p.export_state_only(), mid_state);
    EXPECT_EQ(*p.export_snapshot(), mid_snapshot);
  }
  edits(pasts[0], 7);
  EXPECT_EQ(*pasts[1].export_state_only(), mid_state);
  auto u = *pasts[0].export_updates(pasts[1].oplog_vv());
  ASSERT_TRUE(src.import(u));
  ASSERT_TRUE(pasts[2].import(*src.export_updates(pasts[2].oplog_vv())));
  EXPECT_EQ(*pasts[2].export_state_only(), *src.export_state_only());
}

TEST(Transactions, RollbackRevertsEachKindOfWrite) {
  struct Case {
    const char* name;
    std::function<void(Doc&)> write;
  };
  const std::vector<Case> cases = {
      {"insert inside a span", [](Doc& d) { ASSERT_TRUE(body_text(d).insert(33, "inside")); }},
      {"insert at the end and start", [](Doc& d) {
         auto t = body_text(d);
         ASSERT_TRUE(t.insert(t.size(), "end"));
         ASSERT_TRUE(t.insert(0, "start"));
       }},
      {"long insert splitting leaves", [](Doc& d) { ASSERT_TRUE(body_text(d).insert(60, std::string(300, 'z'))); }},
      {"typing then deleting it again", [](Doc& d) {
         auto t = body_text(d);
         for (std::size_t i = 0; i < 5; ++i) ASSERT_TRUE(t.insert(10 + i, "q"));
         ASSERT_TRUE(t.remove(9, 8));
       }},
      {"delete across marks and tombstones", [](Doc& d) { ASSERT_TRUE(body_text(d).remove(3, 60)); }},
      {"two deletes of several id runs each, and three writes to one key", [](Doc& d) {
         auto t = body_text(d);
         ASSERT_TRUE(t.insert(20, "ab"));
         ASSERT_TRUE(t.insert(5, "cd"));
         ASSERT_TRUE(t.remove(3, 25));  // the text before, "cd", the text between, "ab" and after
         ASSERT_TRUE(t.insert(2, "ef"));
         ASSERT_TRUE(t.remove(0, 6));
         auto m = d.root_map("meta");
         ASSERT_TRUE(m.set("twice", Value(1)));
         ASSERT_TRUE(m.set("twice", Value(2)));
         ASSERT_TRUE(m.remove("twice"));
       }},
      {"mark and unmark", [](Doc& d) {
         auto t = body_text(d);
         ASSERT_TRUE(t.mark(0, 10, "em", Value(true)));
         ASSERT_TRUE(t.unmark(6, 12, "strong"));
         ASSERT_TRUE(t.mark(t.size() - 3, t.size(), "strong", Value(true)));  // end anchor at the text end
       }},
      {"map set, overwrite and remove", [](Doc& d) {
         auto m = d.root_map("meta");
         ASSERT_TRUE(m.set("new", Value(1)));
         ASSERT_TRUE(std::get<Map>(std::get<List>(d.root_map("doc").get("items")).get(0)).set("n", Value("over")));
         ASSERT_TRUE(d.root_map("styles").mergeable_map("H1")->remove("size"));
       }},
      {"new containers and writes into them", [](Doc& d) {
         auto items = std::get<List>(d.root_map("doc").get("items"));
         auto m = *items.insert_map(1);
         auto inner = *m.insert_list("children");
         auto t = *inner.insert_text(0);
         ASSERT_TRUE(t.insert(0, "fresh"));
         ASSERT_TRUE(d.root_map("styles").mergeable_map("H2")->set("size", Value(9.0)));
         ASSERT_TRUE(d.root_map("brand new root").set("k", Value(true)));
       }},
      {"list removal", [](Doc& d) { ASSERT_TRUE(std::get<List>(d.root_map("doc").get("items")).remove(0, 2)); }},
  };
  for (const auto& c : cases) {
    Doc a = fixture();
    a.configure_text_style(styles());
    auto snap = *a.export_snapshot();
    auto state = *a.export_state_only();
    auto vv = a.oplog_vv();
    Doc ref(1);
    ASSERT_TRUE(ref.import(snap));
    c.write(a);
    ASSERT_TRUE(a.rollback());
    EXPECT_EQ(*a.export_snapshot(), snap) << c.name;
    EXPECT_EQ(*a.export_state_only(), state) << c.name;
    EXPECT_EQ(a.oplog_vv(), vv) << c.name;
    // the state behind the bytes is sound too: later writes land exactly as on the reference
    edits(a, 3);
    edits(ref, 3);
    expect_same(a, ref, c.name);
  }
}

}  // namespace
}  // namespace ov_crdt
