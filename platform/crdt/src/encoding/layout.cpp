/*
 * Measures a body by walking it with one reader in the order encode_body writes it, stepping over
 * columns without decoding their entries. Each step moves the reader past a piece, then part()
 * closes that piece at the reader's position and moves mark there, so the parts adjoin without
 * gaps. A read added without its own part() call is counted in the next part. The first failed
 * read ends the walk with an error and no partial list.
 */
#include "encoding/layout.hpp"

#include "base/base.hpp"

namespace ov_crdt::detail {

Result<std::vector<BodyPart>> body_layout(std::span<const std::uint8_t> blob) {
  auto opened = base::open(blob);
  if (!opened) return fail(opened.error());
  if (opened->kind != base::kUpdate && opened->kind != base::kSnapshot)
    return fail(base::invalid("only updates and snapshots have columns"));
  const Bytes& body = opened->body;
  base::Reader r(body);
  std::vector<BodyPart> parts;
  std::size_t mark = 0;
  auto part = [&](const char* name) {
    std::span<const std::uint8_t> bytes(body.data() + mark, r.pos() - mark);
    parts.push_back({name, bytes.size(), base::lz_compress(bytes).size()});
    mark = r.pos();
  };
  auto skip_n = [&](auto each) -> Result<void> {
    auto n = r.uleb();
    if (!n) return fail(n.error());
    for (std::uint64_t i = 0; i < *n; ++i) {
      auto e = each();
      if (!e) return e;
    }
    return {};
  };
  auto peers = skip_n([&]() -> Result<void> {
    auto v = r.u64le();
    if (!v) return fail(v.error());
    return {};
  });
  if (!peers) return fail(peers.error());
  // The count belongs to the table: two peers take 1 + 2 * 8 = 17 bytes.
  part("peers");
  auto keys = skip_n([&]() -> Result<void> {
    auto v = r.str();
    if (!v) return fail(v.error());
    return {};
  });
  if (!keys) return fail(keys.error());
  part("keys");
  auto conts = skip_n([&]() -> Result<void> {
    auto tag = r.byte();
    if (!tag || !r.byte()) return fail(base::malformed("bad container entry"));
    if (*tag == 0) return r.str() ? Result<void>{} : fail(base::malformed("bad container entry"));
    // Tags 1 and 2 both continue with two ulebs, peer and counter or parent and key.
    if (!r.uleb() || !r.uleb()) return fail(base::malformed("bad container entry"));
    return {};
  });
  if (!conts) return fail(conts.error());
  part("containers");
  auto columns = [&](std::initializer_list<const char*> names) -> Result<void> {
    for (const char* name : names) {
      auto c = r.column();
      if (!c) return fail(c.error());
      part(name);
    }
    return {};
  };
  auto m = r.uleb();
  if (!m) return fail(m.error());
  part("change count");
  // With no changes the encoder writes neither columns nor an op count, so reading on would take a
  // snapshot's state count for a column length.
  if (*m > 0) {
    auto c = columns({"c_peer", "c_gap", "c_len", "c_lamport", "c_time", "c_self", "c_ndeps", "d_peer", "d_counter"});
    if (!c) return fail(c.error());
    auto k = r.uleb();
    if (!k) return fail(k.error());
    part("op count");
    auto o = columns({"o_cont", "o_kind", "o_len", "o_key", "r_tag", "r_dist", "r_peer", "r_counter", "o_desc",
                      "m_after", "m_none", "v", "t"});
    if (!o) return fail(o.error());
  }
  if (opened->kind == base::kSnapshot) {
    auto s = r.uleb();
    if (!s) return fail(s.error());
    part("state count");
    // An empty state section is its count alone.
    if (*s > 0) {
      auto c = columns({"ss_cont", "ss_nruns", "sr_peer", "sr_counter", "sr_len"});
      if (!c) return fail(c.error());
    }
  }
  auto f = r.finish();
  if (!f) return fail(f.error());
  return parts;
}

}  // namespace ov_crdt::detail
