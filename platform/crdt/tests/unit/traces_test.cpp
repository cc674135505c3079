// Replays the editing traces (one commit per patch) and checks the final text; also through a
// second replica by update and by snapshot.
#include <zlib.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "../helpers.hpp"

namespace ov_crdt {
namespace {

// A file that can't be opened gives the same empty string as one without data, and the test below
// skips on it. The loop appends each block of up to 64 KiB and stops when gzread returns 0 at the
// end of the data or a negative number on an error.
std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  if (!f) return {};
  std::string out;
  char buf[1 << 16];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  gzclose(f);
  return out;
}

class Traces : public ::testing::TestWithParam<const char*> {};

TEST_P(Traces, ReplayReachesEndContent) {
  std::string raw = gunzip(std::string(OV_SHARED_DATA) + "/editing-traces/" + GetParam());
  if (raw.empty()) GTEST_SKIP() << "trace not available";
  auto j = nlohmann::json::parse(raw);
  Doc doc(1);
  auto t = testing::text_at(doc);
  ASSERT_TRUE(t.insert(0, j["startContent"].get<std::string>()));
  doc.commit();
  for (auto& tx : j["txns"])
    for (auto& p : tx["patches"]) {
      auto pos = p[0].get<std::size_t>();
      auto del = p[1].get<std::size_t>();
      auto ins = p[2].get<std::string>();
      // The removal comes first, so that the insert at the same position lands where the removed
      // text began: the patch [5, 2, "x"] replaces the two characters from 5 with "x".
      if (del) {
        ASSERT_TRUE(t.remove(pos, del));
      }
      if (!ins.empty()) {
        ASSERT_TRUE(t.insert(pos, ins));
      }
      doc.commit();
    }
  auto want = j["endContent"].get<std::string>();
  ASSERT_EQ(t.to_string(), want);
  Doc viaUpdate(2), viaSnapshot(3);
  ASSERT_TRUE(viaUpdate.import(*doc.export_updates({})));
  ASSERT_TRUE(viaSnapshot.import(*doc.export_snapshot()));
  EXPECT_EQ(testing::text_at(viaUpdate).to_string(), want);
  EXPECT_EQ(testing::text_at(viaSnapshot).to_string(), want);
  // The bytes must match although the replicas have peer ids 1 and 3, so an importer's own id must
  // not show in its snapshot.
  EXPECT_EQ(*viaSnapshot.export_snapshot(), *doc.export_snapshot());
  EXPECT_EQ(*viaUpdate.export_state_only(), *doc.export_state_only());
}

// The lambda names each case, since test names can't hold "-" or ".": "automerge-paper.json.gz" is
// cut at its first dot and becomes "automerge_paper". Every other file becomes "seph_blog1", so a
// third trace needs a branch of its own to keep the names unique.
INSTANTIATE_TEST_SUITE_P(Crdt, Traces, ::testing::Values("automerge-paper.json.gz", "seph-blog1.json.gz"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('.')) == "automerge-paper" ? std::string("automerge_paper") : std::string("seph_blog1"); });

}  // namespace
}  // namespace ov_crdt
