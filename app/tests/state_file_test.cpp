/*
 * Checks how the last document and the author's identity are kept between runs. The first tests
 * take text and values directly: the JSON form, its reader, the peer number's parser and the hash.
 * The later ones go through a fake shell or the App, with the data folder pointed into a sandbox,
 * and compare the answers with state.json. Building a second Layer on the same folder stands for a
 * later process, since only the file carries over. Environment variables are set before the call
 * that depends on them.
 */
#include <array>
#include <vector>

#include "ov_app/data_folder.hpp"
#include "ov_app/state_file.hpp"
#include "support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;

TEST(StateFile, IsWrittenInItsSevenAndFourLineForms) {
  // Quotes inside a path are escaped, while the accented letter is written as plain UTF-8.
  EXPECT_EQ(write_state({"/docs/Lease \"A\".ovdoc", Me{"42", "Ann Émile"}}),
            "{\n"
            "  \"document\": \"/docs/Lease \\\"A\\\".ovdoc\",\n"
            "  \"me\": {\n"
            "    \"peer\": \"42\",\n"
            "    \"name\": \"Ann Émile\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(write_state({}), "{\n  \"document\": null,\n  \"me\": null\n}");
  // Either half may be missing without the other, and the peer stays text: "+7" comes back with
  // its plus sign, and an empty name is still a name.
  for (const AppState& s : {AppState{}, AppState{"x", std::nullopt}, AppState{std::nullopt, Me{"+7", ""}}})
    EXPECT_EQ(read_state(write_state(s)), s);
}

TEST(StateFile, ReadsLenientlyButRefusesAnyOtherShape) {
  struct Case {
    std::string text;
    bool ok;
  };
  // A missing "document" or "me" counts like null, but a "me" object needs both of its fields as
  // strings. One bad field refuses the whole text.
  const Case cases[] = {
      {R"({"document":"/a","me":{"peer":"1","name":"N"}})", true},
      {R"({})", true},
      {R"({"document":null,"me":null,"later":[1,{"x":2}]})", true},  // unknown keys are ignored
      {R"({"me":{"peer":"1","name":"N","colour":"red"}})", true},
      {R"({"document":"/a","document":"/b"})", false},  // a repeated key
      {R"({"me":{"peer":"1","peer":"2","name":"N"}})", false},
      {R"({"me":{"peer":"1"}})", false},  // "me" without "name"
      {R"({"me":{"peer":42,"name":"N"}})", false},
      {R"({"me":"Ann"})", false},
      {R"({"document":5})", false},
      {R"([])", false},
      {"not JSON", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(read_state(c.text).has_value(), c.ok) << c.text;
}

TEST(StateFile, PeerTextsParseAsUnsigned64BitDecimals) {
  // 18446744073709551615 is the largest 64-bit value; one more gives nothing instead of wrapping
  // to 0. A single leading plus is accepted, but no space, minus or exponent.
  const std::pair<std::string, std::optional<std::uint64_t>> cases[] = {
      {"42", 42},
      {"+42", 42},
      {"0", 0},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-1", std::nullopt},
      {"abc", std::nullopt},
      {" 1", std::nullopt},
      {"1e3", std::nullopt},
      {"++1", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_peer(text), want) << text;
}

// SipHash-1-3 reference outputs for the key 00 01 … 0f over the messages 00 01 … (n-1), as the
// reference implementation prints them (the output bytes in order).
TEST(LocalAuthor, SipHashOneThreeMatchesTheReferenceVectors) {
  SipKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  // Each literal lists the output bytes in printed order, so the first, 0xdcc40f055801acab, stands
  // for the number 0xabac0158050fc4dc.
  const std::array<std::uint64_t, 9> bytes_out = {
      0xdcc40f055801acab, 0x93ca577df39bf4c9, 0x4dd4c74d029bcb82, 0xfbf7dde7b80af88b, 0x2883d388605775cf,
      0x673b53492fd5f9de, 0xa7229fc5502b0dc5, 0x4011b19b987d92d3, 0x8e9a298d11959036,
  };
  std::vector<std::uint8_t> message;
  for (std::size_t n = 0; n < bytes_out.size(); ++n) {
    auto h = siphash13(key, message);
    ASSERT_TRUE(h.has_value());
    // The number is the eight output bytes read little-endian.
    std::uint64_t want = __builtin_bswap64(bytes_out[n]);
    EXPECT_EQ(*h, want) << "length " << n;
    // Appended after the check, so pass n hashes exactly n bytes: from the empty message up to
    // eight bytes, a full SipHash block.
    message.push_back(static_cast<std::uint8_t>(n));
  }
  // Both ends of the range are excluded from new ids. Fifty draws are only a sample of that rule.
  for (int i = 0; i < 50; ++i) {
    auto p = new_peer_id();
    EXPECT_NE(p, 0u);
    EXPECT_NE(p, UINT64_MAX);
  }
}

class StateOfApp : public ::testing::Test {
 protected:
  // Runs before a test body builds its Layer, so no App in these tests starts with another data
  // folder. The sandbox puts the old value back at the end.
  StateOfApp() { box.env.set("OV_DATA", box.dir / "data"); }
  fs::path file() const { return box.dir / "data/state.json"; }

  Sandbox box;
};

TEST_F(StateOfApp, FirstAuthorIsMadeOnceAndStoredWithNoDocument) {
  Layer layer;
  auto first = json_of(layer.call("author"));
  auto peer = parse_peer(first["peer"].get<std::string>());
  ASSERT_TRUE(peer.has_value());
  EXPECT_GE(*peer, 1u);
  EXPECT_LE(*peer, UINT64_MAX - 1);
  EXPECT_EQ(first["name"], account_name());
  // The first "author" call has already written the file, with a null document because none was
  // opened.
  EXPECT_EQ(read_file(file()), write_state({std::nullopt, Me{first["peer"], first["name"]}}));
  EXPECT_EQ(json_of(layer.call("author")), first);
  // A later process reads it back.
  Layer later;
  EXPECT_EQ(json_of(later.call("author")), first);
}

TEST_F(StateOfApp, AnUnusablePeerMakesANewIdentityAndAPlusIsKept) {
  const std::pair<std::string, bool> cases[] = {
      {"+42", true}, {"abc", false}, {"", false}, {"+", false}, {"18446744073709551616", false},
  };
  // Every case gets its own Layer, so an identity held in memory by an earlier App cannot answer
  // for the file. "+42" must come back as "+42", not as "42".
  for (const auto& [peer, kept] : cases) {
    write_file(file(), R"({"document":"/d.ovdoc","me":{"peer":")" + peer + R"(","name":"Old"}})");
    Layer layer;
    Me m = me(layer.app);
    if (kept) {
      EXPECT_EQ(m, (Me{peer, "Old"}));
      continue;
    }
    EXPECT_NE(m.peer, peer);
    EXPECT_TRUE(parse_peer(m.peer)) << m.peer;
    EXPECT_EQ(m.name, account_name()) << "a new author's name is read afresh";
    // Only the identity is replaced: the document from the old file is written back beside it.
    EXPECT_EQ(read_file(file()), write_state({"/d.ovdoc", m}));
  }
}

TEST_F(StateOfApp, DamagedFilesCountAsEmpty) {
  // In each text "/a" could still be picked out by eye, yet nothing is salvaged: the state loads
  // with neither document nor author.
  const std::string texts[] = {
      R"({"document":"/a","document":"/b","me":{"peer":"5","name":"N"}})",
      R"({"document":"/a","me":{"peer":"5"}})",
      R"({"document":"/a","me":{"peer":5,"name":"N"}})",
      "{ not json",
  };
  for (const auto& t : texts) {
    write_file(file(), t);
    Layer layer;
    EXPECT_EQ(load_state(layer.app), AppState{}) << t;
  }
  fs::remove(file());
  // With a folder in its place the file can be neither read nor replaced, so the identity has to
  // come from memory.
  fs::create_directories(file());  // a folder where the file should be
  Layer layer;
  EXPECT_EQ(load_state(layer.app), AppState{});
  Me m = me(layer.app);  // cannot be stored, yet stays the same within the process
  EXPECT_EQ(me(layer.app), m);
}

TEST_F(StateOfApp, RememberKeepsTheAuthorDropsUnknownKeysAndYieldsToOvDoc) {
  write_file(file(), R"({"me":{"peer":"9","name":"Kim"},"colour":"red"})");
  {
    Layer layer;
    remember(layer.app, "relative/Lease.ovdoc");
    // The relative path is stored as given, and "colour" is gone because the file is rewritten
    // from the two known fields.
    EXPECT_EQ(read_file(file()), write_state({"relative/Lease.ovdoc", Me{"9", "Kim"}}));
  }
  {
    Layer layer;
    // Being set is enough, even to an empty string: remember then leaves the stored document
    // alone.
    box.env.set("OV_DOC", "");
    remember(layer.app, "/other.ovdoc");
    EXPECT_EQ(load_state(layer.app).document, "relative/Lease.ovdoc");
  }
}

TEST_F(StateOfApp, RenamingTrimsKeepsThePeerAndRefusesABlankName) {
  Layer layer;
  auto before = json_of(layer.call("author"));
  auto renamed = json_of(layer.call("author_rename", R"({"name":"  Ann  "})"));
  EXPECT_EQ(renamed["name"], "Ann");
  EXPECT_EQ(renamed["peer"], before["peer"]);
  EXPECT_EQ(load_state(layer.app).me, (Me{before["peer"], "Ann"}));
  EXPECT_EQ(error_of(layer.call("author_rename", R"({"name":"   "})")), "give a name");
  // The raw string passes the escape on to the JSON parser, which turns it into an em space.
  // Trimming therefore has to cover Unicode white space, not just ASCII.
  EXPECT_EQ(error_of(layer.call("author_rename", R"({"name":"\u2003"})")), "give a name");
  // The two refused names left the earlier rename in force.
  EXPECT_EQ(json_of(layer.call("author")), renamed);
  EXPECT_EQ(error_of(layer.call("author_rename", "{}")), "command author_rename missing required key name");
}

TEST_F(StateOfApp, SelfTestHasAFixedAuthorAndWritesNoFile) {
  box.env.set("OV_SMOKE", "1");
  Layer layer;
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(json_of(layer.call("author")).dump(), R"({"peer":"4242","name":"Smoke Test"})");
  EXPECT_EQ(json_of(layer.call("author_rename", R"({"name":" Tester "})")).dump(),
            R"({"peer":"4242","name":"Tester"})");
  // OV_DATA names a usable folder here, so the file is absent because of OV_SMOKE and not for want
  // of a place.
  EXPECT_FALSE(fs::exists(file()));
}

TEST(StateWithoutDataFolder, OneIdentityServesTheWholeProcess) {
  Sandbox box;
  // Every candidate is blocked by a file in its path; the temporary folder too.
  write_file(box.dir / "blocker", "");
  box.env.set("HOME", box.dir / "blocker/home");
  box.env.set("XDG_DATA_HOME", box.dir / "blocker/data");
  box.env.set("XDG_CONFIG_HOME", box.dir / "blocker/config");
  box.env.set("TMPDIR", box.dir / "blocker/tmp");
  Layer layer;
  // The rest means something only if no folder was found, so the test stops here otherwise.
  ASSERT_FALSE(data_dir(layer.app).has_value());
  Me first = me(layer.app);
  EXPECT_EQ(me(layer.app), first);
  EXPECT_EQ(json_of(layer.call("author_rename", R"({"name":"Lee"})"))["peer"], first.peer);
  // The new name is held in memory under the same peer.
  EXPECT_EQ(me(layer.app), (Me{first.peer, "Lee"}));
  remember(layer.app, "/x.ovdoc");  // nowhere to write: silent
  // Loading reports what is stored, not the identity in memory, so it stays empty although me()
  // answers "Lee".
  EXPECT_EQ(load_state(layer.app), AppState{});
}

}  // namespace
