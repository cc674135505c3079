// Malformed input: every truncation and every single-byte change (CRC re-sealed) of small blobs of
// every kind is refused with a short error, and the document is unchanged.
#include <pthread.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

#include "../fuzz/fuzz_support.hpp"
#include "../helpers.hpp"
#include "base/base.hpp"
#include "doc_impl.hpp"
#include "encoding/layout.hpp"

namespace ov_crdt {
namespace {

Bytes reseal(Bytes b) {
  if (b.size() < 11) return b;
  auto c = base::crc32(std::span(b).first(b.size() - 4));
  for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<std::uint8_t>(c >> (8 * i));
  return b;
}

struct Golden {
  Bytes update, snapshot, state_only, vv, frontiers;
};

Golden make_blobs() {
  Doc a(1), b(2);
  a.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  (void)t.insert(0, "h\xC3\xA9llo");
  (void)t.mark(0, 2, "strong", Value(true));
  (void)a.root_map("meta").set("n", Value(1.5));
  (void)a.root_map("styles").mergeable_map("H");
  a.commit();
  testing::sync(a, b);
  (void)testing::text_at(b).remove(1, 2);
  (void)testing::text_at(b).insert(1, "Z");
  b.commit();
  testing::sync(b, a);
  return Golden{*a.export_updates({}), *a.export_snapshot(), *a.export_state_only(), a.oplog_vv().encode(),
                a.oplog_frontiers().encode()};
}

void expect_refused(const Bytes& blob, const std::string& what) {
  Doc d(7);
  (void)d.root_map("x").set("k", Value(1));
  d.commit();
  auto before = *d.export_snapshot();
  auto r = d.import(blob);
  if (r.has_value()) {
    // a change that only flips a value or a text byte can still be a valid blob
    return;
  }
  EXPECT_FALSE(r.error().message.empty()) << what;
  EXPECT_LT(r.error().message.size(), 120u) << what;
  EXPECT_NE(r.error().message.back(), '.') << what;
  EXPECT_EQ(*d.export_snapshot(), before) << what;
}

TEST(Malformed, EveryTruncationIsRefused) {
  auto g = make_blobs();
  for (auto* blob : {&g.update, &g.snapshot, &g.state_only}) {
    for (std::size_t n = 0; n < blob->size(); ++n) {
      Bytes cut(blob->begin(), blob->begin() + static_cast<std::ptrdiff_t>(n));
      Doc d(7);
      EXPECT_FALSE(d.import(cut).has_value()) << n;
      EXPECT_FALSE(d.import(reseal(cut)).has_value()) << "resealed " << n;
      EXPECT_TRUE(d.oplog_vv().empty());
    }
  }
  for (std::size_t n = 0; n < g.vv.size(); ++n) {
    Bytes cut(g.vv.begin(), g.vv.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(VersionVector::decode(reseal(cut)).has_value());
  }
  for (std::size_t n = 0; n < g.frontiers.size(); ++n) {
    Bytes cut(g.frontiers.begin(), g.frontiers.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_FALSE(Frontiers::decode(reseal(cut)).has_value());
  }
}

TEST(Malformed, EverySingleByteChangeKeepsTheDocumentIntact) {
  auto g = make_blobs();
  for (auto* blob : {&g.update, &g.snapshot, &g.state_only}) {
    for (std::size_t i = 0; i + 4 < blob->size(); ++i) {
      for (std::uint8_t x : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
        Bytes m = *blob;
        m[i] ^= x;
        Doc d(7);
        EXPECT_FALSE(d.import(m).has_value());  // CRC catches it
        expect_refused(reseal(m), "byte " + std::to_string(i));
      }
    }
  }
  for (std::size_t i = 0; i + 4 < g.vv.size(); ++i) {
    Bytes m = g.vv;
    m[i] ^= 0x40;
    auto r = VersionVector::decode(reseal(m));
    if (r) {
      EXPECT_EQ(r->encode(), reseal(m));
    }  // still canonical when accepted
  }
}

TEST(Malformed, NestingBounds) {
  Doc a(1);
  Map m = a.root_map("doc");
  for (int i = 0; i < 511; ++i) m = *m.insert_map("c");
  auto r = m.insert_map("c");
  ASSERT_FALSE(r.has_value());
  a.commit();
  // 512 levels read back without trouble
  auto v = a.root_map("doc").deep_value();
  int depth = 0;
  for (const Value* p = &v; p->type() == Value::Type::Map && !p->as_map().empty(); p = &p->as_map()[0].second) ++depth;
  EXPECT_EQ(depth, 511);
  Doc b(2);
  ASSERT_TRUE(b.import(*a.export_updates({})));
  EXPECT_FALSE(b.import(*a.export_state_only()).has_value());  // b is not empty
}

TEST(Malformed, UpdateNestingPastTheBoundIsRefused) {
  // hand-made: one change whose ops each create a map inside the previous one
  auto make = [](int levels) {
    detail::Change c;
    c.peer = 1;
    c.start = 0;
    c.len = levels;
    c.lamport = 0;
    ContainerId parent = ContainerId::root("doc", Kind::Map);
    for (int k = 0; k < levels; ++k) {
      detail::Op op;
      op.cont = parent;
      op.code = detail::kMapSetMap;
      op.ctr = k;
      op.len = 1;
      op.data.set_str("c");
      c.ops.push_back(op);
      parent = ContainerId::normal({1, k}, Kind::Map);
    }
    return base::seal(base::kUpdate, detail::encode_update_body({c}, nullptr), true);
  };
  Doc ok(2);
  ASSERT_TRUE(ok.import(make(511)).has_value());  // the deepest map sits at depth 512
  Doc d(2);
  auto r = d.import(make(512));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "op 511@1 nests a container deeper than 512 levels");
  EXPECT_TRUE(d.oplog_vv().empty());
}

TEST(Malformed, NewerFormatLeavesTheDocumentUnchanged) {
  auto g = make_blobs();
  Doc d(7);
  ASSERT_TRUE(d.root_map("x").set("k", Value(1)));
  d.commit();
  auto before = *d.export_snapshot();
  for (auto* blob : {&g.update, &g.snapshot, &g.state_only}) {
    Bytes b = *blob;
    b[5] = 2;
    auto r = d.import(reseal(b));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, ErrorKind::NewerFormat);
    EXPECT_EQ(r.error().message, "format version 2 is newer than this build reads (1)");
  }
  EXPECT_EQ(*d.export_snapshot(), before);
}

bool long_mode() {
  const char* l = std::getenv("OV_LONG_TESTS");
  return l && std::string(l) == "1";
}

Bytes golden(const char* name) {
  std::ifstream f(std::string(OV_SOURCE_DIR) + "/platform/crdt/tests/golden/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The deterministic counterpart of the fuzz targets, over the golden blobs: every truncation and
// every single-byte change, CRC re-sealed, imported into an empty and a non-empty document with the
// fuzz targets' invariants. The default mode tries a spread of byte values at each position; the
// long mode tries all 255.
class GoldenSweep : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenSweep, TruncationsAndByteChangesKeepTheInvariants) {
  std::vector<std::uint8_t> values;
  if (long_mode()) {
    for (int v = 0; v < 256; ++v) values.push_back(static_cast<std::uint8_t>(v));
  } else {
    values = {0x00, 0x01, 0x80, 0xFF};
  }
  {
    const char* name = GetParam();
    Bytes blob = golden(name);
    ASSERT_GE(blob.size(), 11u) << name;
    bool version = blob[4] >= base::kVersionVector;
    auto check = [&](const Bytes& b) { return version ? fuzz::check_version(b) : fuzz::check_blob(b); };
    for (std::size_t n = 0; n < blob.size(); ++n) {
      Bytes cut(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(n));
      for (const Bytes& b : {cut, fuzz::resealed(cut)}) {
        auto broken = check(b);
        ASSERT_FALSE(broken.has_value()) << name << " cut at " << n << ": " << *broken;
      }
    }
    for (std::size_t i = 0; i + 4 < blob.size(); ++i) {
      for (std::uint8_t v : values) {
        if (blob[i] == v) continue;
        Bytes m = blob;
        m[i] = v;
        auto broken = check(fuzz::resealed(m));
        ASSERT_FALSE(broken.has_value()) << name << " byte " << i << " = " << int(v) << ": " << *broken;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Malformed, GoldenSweep,
                         ::testing::Values("update.bin", "snapshot.bin", "state_only.bin", "vv.bin", "frontiers.bin"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

TEST(Malformed, A512LevelDocumentReadsOnASmallStack) {
  // the root is level 1; 509 maps, a list and a text at level 512
  Doc a(1);
  a.configure_text_style(testing::styles());
  List l = testing::deep_document(a);
  Text t = std::get<Text>(l.get(0));
  Map last = *l.insert_map(1);                      // level 512
  EXPECT_FALSE(last.insert_map("c").has_value());  // a 513th level is refused
  a.commit();
  int depth = 0;
  std::string leaf, delta;
  bool state_only_read = false;
  testing::on_small_stack([&] {
    Value v = a.root_map("doc").deep_value();
    const Value* p = &v;
    for (; p->type() == Value::Type::Map && !p->as_map().empty(); p = &p->as_map()[0].second) ++depth;
    if (p->type() == Value::Type::List && p->as_list().size() == 2) leaf = p->as_list()[0].as_string();
    delta = testing::delta_str(t.delta());
    Doc b(2);
    Bytes so = *a.export_state_only();
    state_only_read = b.import(so).has_value() && *b.export_state_only() == so;
  });
  EXPECT_EQ(depth, 510);  // the root and 509 maps
  EXPECT_EQ(leaf, "deep text");
  EXPECT_EQ(delta, "[deep strong=true][ text]");
  EXPECT_TRUE(state_only_read);
}

TEST(Malformed, LzBlockAtTheExpansionBoundIsReadAndOnePastItRefused) {
  // a literal 'a' and one long overlapping match: 9 bytes that expand to raw bytes
  auto block = [](std::uint64_t raw) {
    base::Writer w;
    w.uleb(raw);
    w.uleb(1);
    w.byte('a');
    w.uleb(raw - 1 - 4);
    w.uleb(1);
    return w.out;
  };
  Bytes at = block(256 * 9 + 65536);
  ASSERT_EQ(at.size(), 9u);
  auto r = base::lz_decompress(at);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(*r, Bytes(256 * 9 + 65536, 'a'));
  Bytes past = block(256 * 9 + 65536 + 1);
  ASSERT_EQ(past.size(), 9u);
  auto p = base::lz_decompress(past);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error().message, "compressed block expands too far");
  // the same through a blob's envelope: the body is the block, flag bit 0 set
  for (auto& [b, ok] : std::vector<std::pair<Bytes, bool>>{{at, true}, {past, false}}) {
    Bytes blob = {'O', 'V', 'C', 'R', base::kUpdate, 1, 1};
    blob.insert(blob.end(), b.begin(), b.end());
    blob.resize(blob.size() + 4);
    auto opened = base::open(fuzz::resealed(blob));
    if (ok) {
      EXPECT_TRUE(opened.has_value());
    } else {
      ASSERT_FALSE(opened.has_value());
      EXPECT_EQ(opened.error().message, "compressed block expands too far");
    }
  }
}

// The columns of ops and state runs must hold exactly the entries their ops and runs read: one run
// more at a column's end, or a last run one entry longer, is refused with the column's own fault,
// though every op and run read from it is well formed.
TEST(Malformed, OpAndRunColumnsHoldExactlyTheEntriesRead) {
  // two peers' typing and deletes, with references by distance and explicit ones
  Doc a(1), b(2);
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, std::string(200, 'a')));
  ASSERT_TRUE(t.insert(190, "X"));
  ASSERT_TRUE(t.remove(1, 2));
  a.commit();
  testing::sync(a, b);
  auto tb = testing::text_at(b);
  ASSERT_TRUE(tb.insert(5, "Z"));
  ASSERT_TRUE(tb.remove(7, 2));
  b.commit();
  testing::sync(b, a);
  const Bytes snapshot = *a.export_snapshot();
  auto opened = base::open(snapshot);
  ASSERT_TRUE(opened.has_value());
  const Bytes& body = opened->body;
  auto parts = detail::body_layout(snapshot);
  ASSERT_TRUE(parts.has_value());
  for (const char* name : {"o_cont", "o_kind", "o_len", "o_key", "r_tag", "r_dist", "r_peer", "r_counter", "sr_peer",
                           "sr_counter", "sr_len"}) {
    std::size_t at = 0, bytes = 0;
    for (auto& p : *parts) {
      if (p.name == name) {
        bytes = p.bytes;
        break;
      }
      at += p.bytes;
    }
    ASSERT_GT(bytes, 0u) << name;
    base::Reader col(std::span<const std::uint8_t>(body).subspan(at, bytes), 0);
    auto n = col.uleb();
    ASSERT_TRUE(n.has_value());
    auto content = col.take(static_cast<std::size_t>(*n));
    ASSERT_TRUE(content.has_value() && !content->empty() && col.left() == 0) << name;
    std::size_t last = 0;  // where the last run starts
    for (base::Reader runs(*content, 0); runs.left() > 0;) {
      last = runs.pos();
      ASSERT_TRUE(runs.uleb().has_value() && runs.uleb().has_value()) << name;
    }
    ASSERT_LT((*content)[last], 0x7F) << name;
    Bytes extra(content->begin(), content->end()), longer = extra;
    extra.push_back(1);
    extra.push_back(0);
    ++longer[last];
    for (auto& [what, c] : std::vector<std::pair<std::string, Bytes>>{{"stray bytes", extra}, {"bad run length", longer}}) {
      base::Writer w;
      w.out.assign(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(at));
      w.uleb(c.size());
      w.out.insert(w.out.end(), c.begin(), c.end());
      w.out.insert(w.out.end(), body.begin() + static_cast<std::ptrdiff_t>(at + bytes), body.end());
      Doc d(7);
      auto r = d.import(base::seal(base::kSnapshot, w.out, false));
      ASSERT_FALSE(r.has_value()) << name << ", " << what;
      EXPECT_NE(r.error().message.find(what), std::string::npos) << name << ": " << r.error().message;
      EXPECT_TRUE(d.oplog_vv().empty()) << name;
    }
  }
}

}  // namespace
}  // namespace ov_crdt
