// Who made each change: scripted histories of fixed peers with fixed commit times, the reader's
// fallbacks on hand-made changes, the names of the people list, and a property over random
// edits of three peers.

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>

#include "ov_core/who.hpp"
#include "ov_docx/import/import.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;
using ov_redline::Kind;

namespace who_tests {

namespace {

constexpr ov_crdt::PeerId kAlice = 0xA11CE, kBob = 0xB0B, kAlias = 0xA11CE2, kStranger = 0x5777;

// "Hello world", "Second paragraph here", a clause "Terms" holding "Clause body".
ov_model::Document base() {
  // Offsets in the scripts count into these texts: "Hello world" is 11 characters long, "Second
  // paragraph here" 21 and the heading "Terms" 5. Changing a text means recounting the cases.
  return doc_of({ov_model::Block(para_of(1, "Hello world")), ov_model::Block(para_of(2, "Second paragraph here")),
                 ov_model::Block(clause_of(3, "Terms", {ov_model::Block(para_of(4, "Clause body"))}))});
}

// Each run holds one history: the base document, then version v1, then whatever the script sends.
// As v1 is taken in the constructor, everything a script does counts as made since the version.
struct WhoRun {
  Scripted s{base()};
  ov_store::Version v1;
  WhoRun() {
    // The file's own peer wrote the text before the version: naming it would be wrong.
    if (!s.store().register_peer(s.store().doc().peer_id(), "Origin")) std::abort();
    v1 = s.version("First draft");
  }
  // Without a second version the comparison runs from v1 to the present state of the store. ASSERT
  // macros cannot be used in a function that returns a value, so a failure is recorded and the
  // program stopped.
  who::AttributedComparison compare() {
    auto r = session::compare_who_in(s.store(), v1.id, std::nullopt, {});
    if (!r) {
      ADD_FAILURE() << r.error();
      std::abort();
    }
    return std::move(*r);
  }
};

// Gives the first change of that kind on the block, or null when there is none. The pointer leads
// into c.changes, so the comparison must be kept in a variable while it is used.
const who::Attributed* change_on(const who::AttributedComparison& c, int block, Kind kind) {
  for (const auto& a : c.changes) {
    if (a.change.kind == kind && a.change.object == fixed_id(block)) return &a;
  }
  return nullptr;
}

std::set<std::string> as_set(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

// An empty `by` means that nobody is named, an empty at_ms that no time is given. any_order drops
// the order check where two peers acted at once.
struct WhoCase {
  const char* name;
  std::function<void(WhoRun&)> script;
  int block;
  Kind kind;
  std::vector<std::string> by;  // in order
  std::optional<std::int64_t> at_ms;
  bool any_order = false;
};

}  // namespace

TEST(Who, ScriptedHistoriesNameTheirMakers) {
  // Times go in as seconds and come out as milliseconds: a commit at 1'800'000'100 is expected as
  // 1'800'000'100'000. With several makers the latest commit counts.
  const std::vector<WhoCase> cases = {
      {"an untouched character inside a changed span adds nobody",
       [](WhoRun& r) {
         auto a = r.s.peer(kAlice, "Alice");
         // Gives "Hello wXorld". The letters around the X were there at the version, so Origin
         // must not appear beside Alice.
         ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).insert(7, "X"));
         r.s.send(a, 1'800'000'100);
       },
       1, Kind::Text, {"Alice"}, 1'800'000'100'000},
      {"typed by one and deleted by another: the typist first",
       [](WhoRun& r) {
         auto b = r.s.peer(kBob, "Bob");
         // Removes "world", sent before the typing but stamped later. Alice is still named first,
         // and the time is Bob's, the later of the two.
         ASSERT_TRUE(text_of(*b.doc, fixed_id(1)).remove(6, 5));
         r.s.send(b, 1'800'000'200);
         auto a = r.s.peer(kAlice, "Alice");
         ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).insert(6, "there"));
         r.s.send(a, 1'800'000'100);
       },
       1, Kind::Text, {"Alice", "Bob"}, 1'800'000'200'000},
      {"two people deleting the same words at once are both named",
       [](WhoRun& r) {
         auto a = r.s.peer(kAlice, "Alice");
         // Both peers are made before either sends, so each deletes " world" from the full text. A
         // peer made after the first send would find only five characters left.
         auto b = r.s.peer(kBob, "Bob");
         ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).remove(5, 6));
         ASSERT_TRUE(text_of(*b.doc, fixed_id(1)).remove(5, 6));
         r.s.send(a, 1'800'000'100);
         r.s.send(b, 1'800'000'300);
       },
       1, Kind::Text, {"Alice", "Bob"}, 1'800'000'300'000, true},
      {"a backspace run, deleted backwards in one commit",
       [](WhoRun& r) {
         auto a = r.s.peer(kAlice, "Alice");
         auto t = text_of(*a.doc, fixed_id(2));
         // Removes index 20 down to 16, five single deletions that take " here" away from the end
         // and are sent together.
         for (std::size_t i = 21; i > 16; --i) ASSERT_TRUE(t.remove(i - 1, 1));
         r.s.send(a, 1'800'000'100);
       },
       2, Kind::Text, {"Alice"}, 1'800'000'100'000},
      {"a heading change reads the clause heading's runs",
       [](WhoRun& r) {
         auto a = r.s.peer(kAlice, "Alice");
         ASSERT_TRUE(text_of(*a.doc, fixed_id(3), true).insert(5, " and conditions"));
         r.s.send(a, 1'800'000'100);
       },
       3, Kind::Text, {"Alice"}, 1'800'000'100'000},
      {"an inline object inside the changed range is one unit made by its creator",
       [](WhoRun& r) {
         auto a = r.s.peer(kAlice, "Alice");
         r.s.edit(a,
                  [](ov_model::Document& d) {
                    auto* p = d.blocks[1].get_if<ov_model::Paragraph>();
                    p->inlines = {ov_model::Text{"Second", {}}, ov_model::HardBreak{},
                                  ov_model::Text{" paragraph here", {}}};
                  },
                  1'800'000'100);
       },
       2, Kind::Text, {"Alice"}, 1'800'000'100'000},
      {"a format change is made by the formatting operations",
       [](WhoRun& r) {
         auto b = r.s.peer(kBob, "Bob");
         r.s.edit(b,
                  [](ov_model::Document& d) {
                    auto* p = d.blocks[0].get_if<ov_model::Paragraph>();
                    p->inlines = {ov_model::Text{"Hello", {ov_model::Mark(ov_model::Mark::Strong{})}},
                                  ov_model::Text{" world", {}}};
                  },
                  1'800'000'400);
       },
       1, Kind::Format, {"Bob"}, 1'800'000'400'000},
      {"a style change counts the attributes, never the formatting",
       [](WhoRun& r) {
         // Bob's bold is stamped later than Alice's style change and sits on the same paragraph.
         // If formatting counted here, Bob would be named and the time would be 1'800'000'400'000.
         auto b = r.s.peer(kBob, "Bob");
         r.s.edit(b,
                  [](ov_model::Document& d) {
                    auto* p = d.blocks[1].get_if<ov_model::Paragraph>();
                    p->inlines = {ov_model::Text{"Second", {ov_model::Mark(ov_model::Mark::Strong{})}},
                                  ov_model::Text{" paragraph here", {}}};
                  },
                  1'800'000'400);
         auto a = r.s.peer(kAlice, "Alice");
         r.s.edit(a, [](ov_model::Document& d) { d.blocks[1].get_if<ov_model::Paragraph>()->style = "party"; },
                  1'800'000'100);
       },
       2, Kind::Style, {"Alice"}, 1'800'000'100'000},
      {"two peers of one name give the name once",
       [](WhoRun& r) {
         auto a = r.s.peer(kAlice, "Alice");
         ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).insert(11, "s"));
         r.s.send(a, 1'800'000'100);
         // This peer is made after the first send and so sees 12 characters, which makes offset 12
         // the end. The two ids share a name that is listed once, yet the time is that of the
         // second commit.
         auto b = r.s.peer(kAlias, "Alice");
         ASSERT_TRUE(text_of(*b.doc, fixed_id(1)).insert(12, "!"));
         r.s.send(b, 1'800'000'200);
       },
       1, Kind::Text, {"Alice"}, 1'800'000'200'000},
      {"a peer not in the people list is left out, its time kept",
       [](WhoRun& r) {
         auto x = r.s.peer(kStranger, "");
         ASSERT_TRUE(text_of(*x.doc, fixed_id(1)).insert(11, " again"));
         r.s.send(x, 1'800'000'500);
       },
       1, Kind::Text, {}, 1'800'000'500'000},
      {"a timestamp of 0 gives no time",
       [](WhoRun& r) {
         auto a = r.s.peer(kAlice, "Alice");
         ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).insert(11, " again"));
         r.s.send(a, 0);
       },
       1, Kind::Text, {"Alice"}, std::nullopt},
      {"an inserted paragraph is made by its creator",
       [](WhoRun& r) {
         auto a = r.s.peer(kAlice, "Alice");
         r.s.edit(a, [](ov_model::Document& d) { d.blocks.emplace_back(para_of(9, "New words")); }, 1'800'000'100);
       },
       9, Kind::Insert, {"Alice"}, 1'800'000'100'000},
      {"a deleted paragraph is made by its deleter",
       [](WhoRun& r) {
         auto b = r.s.peer(kBob, "Bob");
         r.s.edit(b, [](ov_model::Document& d) { d.blocks.erase(d.blocks.begin() + 1); }, 1'800'000'100);
       },
       2, Kind::Delete, {"Bob"}, 1'800'000'100'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WhoRun r;
    c.script(r);
    // An ASSERT that fails inside the script returns only from that lambda, so the test has to ask
    // for the failure itself before it compares a half-made history.
    if (testing::Test::HasFatalFailure()) return;
    const auto result = r.compare();
    const auto* a = change_on(result, c.block, c.kind);
    ASSERT_NE(a, nullptr) << result.to_json_text();
    if (c.any_order) {
      EXPECT_EQ(as_set(a->by), as_set(c.by));
    } else {
      EXPECT_EQ(a->by, c.by);
    }
    EXPECT_EQ(a->at_ms, c.at_ms);
    EXPECT_FALSE(a->untracked);
  }
}

// Changes made by hand, so that the reader's own rules and fallbacks are seen alone.
TEST(Who, ReaderRulesOnHandMadeChanges) {
  WhoRun r;
  auto a = r.s.peer(kAlice, "Alice");
  // The text is now "Oh Hello world": positions 0 to 3 are new, and what follows stood at the
  // version. The checks below rest on this split.
  ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).insert(0, "Oh "));
  r.s.send(a, 1'800'000'100);
  auto frontiers = r.s.store().version_frontiers(r.v1.id);
  ASSERT_TRUE(frontiers);
  forks::Forks cache;
  auto fork = cache.at(r.s.store().doc(), *frontiers);
  ASSERT_TRUE(fork);
  // The reader needs both states: the live history and a document forked at the version's
  // frontiers. The cache and the fork are declared before it and so outlive it.
  auto reader = who::Reader::make(r.s.store().doc(), *frontiers, (*fork)->doc());
  ASSERT_TRUE(reader) << reader.error();

  // A move of a node that is untouched since the version: nobody, no time.
  ov_redline::Change moved(Kind::Move, fixed_id(4));
  // The result holds peer ids, not names, and a `latest` of 0 stands for no time.
  auto found = reader->made(moved);
  EXPECT_TRUE(found.peers.empty());
  EXPECT_EQ(found.latest, 0);

  // An object in neither tree.
  found = reader->made(ov_redline::Change(Kind::Insert, fixed_id(999)));
  EXPECT_TRUE(found.peers.empty());
  EXPECT_EQ(found.latest, 0);

  // A format change whose runs had no formatting operation falls back to the whole object.
  ov_redline::Change format(Kind::Format, fixed_id(1));
  format.new_ = ov_redline::Side{ov_redline::Span{fixed_id(1), false, 0, 3}, {}, "Oh "};
  // Positions 0 to 3 were typed but never formatted, so the search for formatting operations finds
  // none and the fallback reaches Alice's typing.
  found = reader->made(format);
  EXPECT_EQ(found.peers, std::vector<std::uint64_t>{kAlice});
  // And so does one without a place in the new text.
  found = reader->made(ov_redline::Change(Kind::Format, fixed_id(1)));
  EXPECT_EQ(found.peers, std::vector<std::uint64_t>{kAlice});

  // A style change with no attribute operation falls back too (here: the typing).
  found = reader->made(ov_redline::Change(Kind::Style, fixed_id(1)));
  EXPECT_EQ(found.peers, std::vector<std::uint64_t>{kAlice});

  // A span over characters that stood at the version reads ids, but adds nobody.
  const auto ids = reader->ids(reader->now(), ov_redline::Span{fixed_id(1), false, 3, 8});
  // Positions 3 to 8 are the word "Hello", one id per character. `created` adds a peer to the
  // Found it is given only for ids made since the version, so five calls leave it empty.
  EXPECT_EQ(ids.size(), 5u);
  who::Found none;
  for (const auto& id : ids) reader->created(id, none);
  EXPECT_TRUE(none.peers.empty());
}

TEST(Who, FrontiersOutsideTheHistoryLeaveEveryChangeUnattributed) {
  WhoRun r;
  auto a = r.s.peer(kAlice, "Alice");
  ASSERT_TRUE(text_of(*a.doc, fixed_id(1)).insert(0, "Oh "));
  r.s.send(a, 1'800'000'100);
  auto current = r.s.store().document();
  ASSERT_TRUE(current);
  auto old_doc = r.s.store().version_document(r.v1.id);
  ASSERT_TRUE(old_doc);
  // The changes come from comparing the two documents alone and so exist without any history,
  // which is what lets attribute return them when it cannot place the frontiers.
  auto changes = ov_redline::compare(*old_doc, *current).changes;
  ASSERT_FALSE(changes.empty());
  forks::Forks cache;
  auto peers = r.s.store().peers();
  ASSERT_TRUE(peers);
  // Peer 999 never wrote to this store, so these frontiers name an operation that the history does
  // not hold. The result is no error: the changes come back in the same number and order, with no
  // name and no time.
  const auto out = who::attribute(r.s.store().doc(), ov_crdt::Frontiers::of({{999, 5}}), *peers, changes, cache);
  ASSERT_EQ(out.changes.size(), changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    EXPECT_EQ(out.changes[i].change, changes[i]);
    EXPECT_TRUE(out.changes[i].by.empty());
    EXPECT_FALSE(out.changes[i].at_ms);
  }
}

// After random edits of three peers, each change names only peers whose operations touched its
// blocks; a change in a block only one peer touched names exactly that peer.
TEST(Who, RandomEditsNameOnlyTheirMakers) {
  const int seeds = long_tests() ? 60 : 4;
  for (int seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE(seed);
    std::vector<ov_model::Block> blocks;
    for (int i = 1; i <= 8; ++i) blocks.emplace_back(para_of(i, "Paragraph number " + std::to_string(i) + " of the deal"));
    Scripted s(doc_of(std::move(blocks)));
    const auto v = s.version("Start");
    std::mt19937 rng(static_cast<unsigned>(seed));
    const std::vector<std::pair<ov_crdt::PeerId, std::string>> people = {{11, "Ann"}, {12, "Ben"}, {13, "Cat"}};
    std::map<int, std::set<std::string>> touched;
    for (int round = 0; round < 6; ++round) {
      for (const auto& [peer, name] : people) {
        // Each turn takes a peer made from the store as it stands and sends its edit before the
        // next turn, so the edits follow one another and the offsets fit the current text.
        auto p = s.peer(peer, name);
        const int block = 1 + static_cast<int>(rng() % 8);
        auto t = text_of(*p.doc, fixed_id(block));
        const std::size_t len = t.size();
        // The length check guards the arithmetic of the deletion: at 4 characters `at` is 0 or 1
        // and at most two characters go, ending at 3. With 2 characters the modulo would divide by
        // zero, and below that the unsigned subtraction would wrap.
        if (rng() % 2 == 0 || len < 4) {
          ASSERT_TRUE(t.insert(rng() % (len + 1), " new"));
        } else {
          const std::size_t at = rng() % (len - 2);
          ASSERT_TRUE(t.remove(at, 1 + rng() % 2));
        }
        touched[block].insert(name);
        s.send(p, 1'800'000'000 + round);
      }
    }
    auto result = session::compare_who_in(s.store(), v.id, std::nullopt, {});
    ASSERT_TRUE(result) << result.error();
    for (const auto& a : result->changes) {
      int block = 0;
      for (int i = 1; i <= 8; ++i) {
        if (a.change.object == fixed_id(i)) block = i;
      }
      ASSERT_NE(block, 0);
      const auto& makers = touched[block];
      for (const auto& name : a.by) EXPECT_TRUE(makers.contains(name)) << name << " in " << a.to_json().dump();
      // With one maker the names must be exact. With more, only a subset is asked for, since words
      // that one peer typed may have been deleted again before the comparison.
      if (makers.size() == 1) {
        EXPECT_EQ(a.by, std::vector<std::string>{*makers.begin()}) << a.to_json().dump();
      }
    }
  }
}

}  // namespace who_tests


namespace who_tests {

// One Word contract's text put over another's by a second peer: every change names only that
// peer, and every insertion, deletion and text change names it.
TEST(Who, AnotherContractsTextPutOverByOnePeer) {
  auto bytes_of_file = [](const char* name) {
    const auto path = std::filesystem::path(OV_SHARED_DATA) / "docx" / "contracts" / name;
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  const auto acme_bytes = bytes_of_file("NDA-Acme-Globex.docx");
  const auto meridian_bytes = bytes_of_file("NDA-Meridian-Atlas.docx");
  if (acme_bytes.empty() || meridian_bytes.empty()) GTEST_SKIP() << "the shared Word files are not there";
  // The same id sequence for both, so that blocks pair by id and many changes are text changes.
  ov_model::IdGen first = ov_model::IdGen::seeded(1), second = ov_model::IdGen::seeded(1);
  auto acme = ov_docx::import::import(acme_bytes, first);
  auto meridian = ov_docx::import::import(meridian_bytes, second);
  ASSERT_TRUE(acme && meridian);
  Scripted s(acme->document);
  if (!s.store().register_peer(s.store().doc().peer_id(), "Origin")) std::abort();
  const auto v = s.version("Acme");
  auto bob = s.peer(kBob, "Bob");
  s.edit(bob,
         [&](ov_model::Document& d) {
           d.blocks = meridian->document.blocks;
           d.signature = meridian->document.signature;
         },
         1'800'000'900);
  auto r = session::compare_who_in(s.store(), v.id, std::nullopt, {});
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->changes.empty());
  std::size_t texts = 0;
  for (const auto& a : r->changes) {
    for (const auto& name : a.by) EXPECT_EQ(name, "Bob") << a.to_json().dump();
    const auto k = a.change.kind;
    // Moves, format and style changes may name nobody, as the reader does for a move of an
    // untouched node, so for these only a wrong name is a failure.
    if (k == Kind::Insert || k == Kind::Delete || k == Kind::Text) {
      EXPECT_EQ(a.by, std::vector<std::string>{"Bob"}) << a.to_json().dump();
    }
    texts += k == Kind::Text;
  }
  // Without this the test could pass on insertions and deletions alone, if the blocks no longer
  // paired by id.
  EXPECT_GT(texts, 0u);
}

}  // namespace who_tests

namespace who_tests {

// One peer is the page's replica as the WebAssembly build runs it under node.
TEST(Who, ThePagesWebAssemblyReplicaTypes) {
#ifndef OV_CRDT_WASM_DIST
  GTEST_SKIP() << "the WebAssembly build of the CRDT library is not part of this build";
#else
  WhoRun r;
  const auto snapshot = r.s.store().snapshot();
  ASSERT_TRUE(snapshot);
  const auto snap = r.s.dir() / "snapshot.bin";
  const auto out = r.s.dir() / "update.bin";
  write_file(snap, std::string(snapshot->begin(), snapshot->end()));
  // The script gets the library's directory, the snapshot to start from, the file for its update,
  // the peer id and a time in seconds. The id must be the one registered below, or the change
  // would have a time but no name.
  const std::string command = "node '" + std::string(OV_SOURCE_DIR) + "/ov-core/tests/wasm_peer.mjs' '" +
                              OV_CRDT_WASM_DIST + "' '" + snap.string() + "' '" + out.string() + "' 4242 1800000500";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const auto update = read_file(out);
  ASSERT_TRUE(r.s.store().apply(bytes_of(update)));
  ASSERT_TRUE(r.s.store().register_peer(4242, "Page"));
  const auto result = r.compare();
  const auto* a = change_on(result, 1, Kind::Text);
  ASSERT_NE(a, nullptr) << result.to_json_text();
  EXPECT_EQ(a->by, std::vector<std::string>{"Page"});
  EXPECT_EQ(a->at_ms, std::optional<std::int64_t>(1'800'000'510'000));
  ASSERT_TRUE(a->change.new_);
  // U+1F600 is one code point but two UTF-16 units in JavaScript and four bytes in UTF-8, so it
  // shows whether the text survives the way between the two.
  EXPECT_EQ(a->change.new_->text.find("\U0001F600") != std::string::npos, true) << a->to_json().dump();
#endif
}

}  // namespace who_tests
