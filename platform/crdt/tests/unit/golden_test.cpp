// Format stability: small version-1 blobs kept in tests/golden/ must read the same in every build.
// OV_WRITE_GOLDEN=1 rewrites them (only when the format version changes).
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "../helpers.hpp"

namespace ov_crdt {
namespace {

std::string dir() { return std::string(OV_SOURCE_DIR) + "/platform/crdt/tests/golden/"; }

Bytes read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Doc golden_doc() {
  Doc a(11), b(22);
  a.configure_text_style(testing::styles());
  b.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  (void)t.insert(0, "Hello \xF0\x9F\x98\x80 world");
  (void)t.mark(0, 5, "strong", Value(true));
  (void)t.mark(6, 7, "link", Value::map({{"href", Value("x")}}));
  (void)a.root_map("meta").set("n", Value(-0.0));
  (void)a.root_map("meta").set("i", Value(std::int64_t{-9007199254740993}));
  (void)a.root_map("meta").set("b", Value::binary({0, 255}));
  (void)(*a.root_map("styles").mergeable_map("H1")).set("size", Value(14.0));
  a.commit(CommitOptions{1700000000, ""});
  testing::sync(a, b);
  (void)testing::text_at(b).remove(6, 2);
  (void)testing::text_at(b).insert(6, "big");
  (void)b.root_map("meta").remove("b");
  b.commit(CommitOptions{1700000100, ""});
  testing::sync(b, a);
  return a;
}

const char* kExpectDoc = R"({"body":["Hello bigworld"]})";
const char* kExpectDelta = R"([Hello strong=true][ bigworld])";
const char* kExpectMeta = R"({"i":-9007199254740993,"n":-0})";

TEST(Golden, Version1BlobsReadUnchanged) {
  if (const char* w = std::getenv("OV_WRITE_GOLDEN"); w && std::string(w) == "1") {
    Doc a = golden_doc();
    for (auto& [name, bytes] : std::vector<std::pair<std::string, Bytes>>{
             {"update.bin", *a.export_updates({})}, {"snapshot.bin", *a.export_snapshot()},
             {"state_only.bin", *a.export_state_only()}, {"vv.bin", a.oplog_vv().encode()},
             {"frontiers.bin", a.oplog_frontiers().encode()}}) {
      std::ofstream f(dir() + name, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
  for (const char* name : {"update.bin", "snapshot.bin", "state_only.bin"}) {
    Bytes blob = read_file(dir() + name);
    ASSERT_FALSE(blob.empty()) << name;
    Doc d(5);
    auto r = d.import(blob);
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error().message;
    EXPECT_EQ(d.root_map("doc").deep_value().to_json(), kExpectDoc) << name;
    EXPECT_EQ(testing::delta_str(testing::text_at(d).delta()), kExpectDelta) << name;
    EXPECT_EQ(d.root_map("meta").deep_value().to_json(), kExpectMeta) << name;
    EXPECT_EQ(d.root_map("styles").deep_value().to_json(), R"({"H1":{"size":14}})") << name;
  }
  auto vv = VersionVector::decode(read_file(dir() + "vv.bin"));
  ASSERT_TRUE(vv.has_value());
  EXPECT_EQ(vv->get(11), 22);
  auto fr = Frontiers::decode(read_file(dir() + "frontiers.bin"));
  ASSERT_TRUE(fr.has_value());
  EXPECT_EQ(fr->ids().size(), 1u);
  // This build writes the same bytes for the same atoms, whichever blob they came in: the golden
  // update and snapshot, loaded, save as the replayed document does. (A later build may encode the
  // same atoms more compactly than the golden files; it must still read them, as above.)
  Doc a = golden_doc();
  Bytes mine = *a.export_snapshot();
  for (const char* name : {"update.bin", "snapshot.bin"}) {
    Doc d(5);
    ASSERT_TRUE(d.import(read_file(dir() + name)).has_value()) << name;
    EXPECT_EQ(*d.export_snapshot(), mine) << name;
    EXPECT_EQ(*d.export_updates({}), *a.export_updates({})) << name;
  }
  EXPECT_EQ(*a.export_state_only(), read_file(dir() + "state_only.bin"));
}

}  // namespace
}  // namespace ov_crdt
