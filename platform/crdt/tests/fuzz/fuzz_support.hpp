// Shared by the fuzz targets, the seed writer and the deterministic sweep in the unit tests: the
// documents blobs are imported into, the invariants checked after each import, and CRC re-sealing.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <ov_crdt/crdt.hpp>

#include "base/base.hpp"

namespace ov_crdt::fuzz {

// Rewrites the trailing CRC-32 so that a mutated blob passes the checksum.
inline void reseal(std::uint8_t* data, std::size_t size) {
  if (size < 11) return;
  auto c = base::crc32(std::span<const std::uint8_t>(data, size - 4));
  for (int i = 0; i < 4; ++i) data[size - 4 + i] = static_cast<std::uint8_t>(c >> (8 * i));
}
inline Bytes resealed(Bytes b) {
  reseal(b.data(), b.size());
  return b;
}

inline std::vector<std::pair<std::string, Expand>> styles() {
  return {{"strong", Expand::After}, {"em", Expand::After}, {"link", Expand::None}, {"term_ref", Expand::None}};
}

// A small document with a rich text, a list, maps and a mergeable map: the non-empty side of each import.
inline Doc base_doc() {
  Doc d(7);
  d.configure_text_style(styles());
  auto body = *d.root_map("doc").insert_list("body");
  auto t = *body.insert_text(0);
  (void)t.insert(0, "base text \xF0\x9F\x98\x80");
  (void)t.mark(0, 4, "strong", Value(true));
  (void)(*body.insert_map(1)).set("k", Value(std::int64_t{3}));
  (void)(*d.root_map("styles").mergeable_map("H")).set("size", Value(12.0));
  (void)d.commit(CommitOptions{1000, ""});
  return d;
}

// Everything a document can be read as, in a form that compares. A state-only document has no
// snapshot; its state-only export stands in.
inline Bytes saved(Doc& d) {
  auto s = d.is_state_only() ? d.export_state_only() : d.export_snapshot();
  return s ? *s : Bytes{};
}

// Reads every container reachable from the usual roots: deep values, deltas, positions.
inline void read_all(Doc& d) {
  for (const char* root : {"doc", "meta", "styles", "comments", "x"}) {
    (void)d.root_map(root).deep_value().to_json();
    std::vector<Entry> stack{d.root_map(root)};
    std::size_t visited = 0;
    while (!stack.empty() && visited < 100000) {
      Entry e = std::move(stack.back());
      stack.pop_back();
      ++visited;
      if (auto* m = std::get_if<Map>(&e)) {
        for (auto& k : m->keys()) stack.push_back(m->get(k));
      } else if (auto* l = std::get_if<List>(&e)) {
        for (std::size_t i = 0; i < l->size(); ++i) stack.push_back(l->get(i));
      } else if (auto* t = std::get_if<Text>(&e)) {
        (void)t->delta();
        (void)t->to_string();
        std::size_t n = t->size();
        (void)t->id_at(n / 2);
        (void)t->convert(n, Unit::Scalar, Unit::Utf16);
      }
    }
  }
}

// What went wrong, or nothing. The invariants: an error is a short fragment and leaves the document
// exactly as it was; an accepted blob leaves a document that reads, and whose own save reads back
// into a fresh document as the same bytes.
inline std::optional<std::string> check_import(Doc& d, std::span<const std::uint8_t> blob) {
  Bytes before = saved(d);
  auto r = d.import(blob);
  if (!r) {
    const std::string& m = r.error().message;
    if (m.empty() || m.size() > 160 || m.back() == '.') return "bad error text: " + m;
    if (saved(d) != before) return "a refused blob changed the document (" + m + ")";
    return std::nullopt;
  }
  read_all(d);
  Bytes after = saved(d);
  if (after.empty()) return "an accepted blob left a document that cannot be saved";
  Doc fresh(9);
  auto again = fresh.import(after);
  if (!again) return "the document's own save does not read back: " + again.error().message;
  if (saved(fresh) != after) return "the document's own save reads back differently";
  if (!d.is_state_only()) {
    auto u = d.export_updates({});
    if (!u) return "updates of an accepted blob do not export";
    Doc replay(9);
    auto ru = replay.import(*u);
    if (!ru) return "the document's own updates do not read back: " + ru.error().message;
  }
  return std::nullopt;
}

// Imports into an empty document and into a non-empty one.
inline std::optional<std::string> check_blob(std::span<const std::uint8_t> blob) {
  Doc empty(7);
  if (auto e = check_import(empty, blob)) return "empty document: " + *e;
  static Doc base = base_doc();
  auto full = base.fork();  // cheap: shares the base document's state
  if (!full) return "fork failed: " + full.error().message;
  if (auto e = check_import(*full, blob)) return "non-empty document: " + *e;
  return std::nullopt;
}

// Version vectors and frontiers: an accepted encoding is canonical (it re-encodes to itself).
inline std::optional<std::string> check_version(std::span<const std::uint8_t> blob) {
  if (auto v = VersionVector::decode(blob)) {
    if (v->encode() != Bytes(blob.begin(), blob.end())) return "an accepted version vector is not canonical";
  }
  if (auto f = Frontiers::decode(blob)) {
    if (f->encode() != Bytes(blob.begin(), blob.end())) return "accepted frontiers are not canonical";
  }
  return std::nullopt;
}

// LZ blocks: an accepted block stays inside the expansion bound, and its output compresses to a
// block that reads back to it.
inline std::optional<std::string> check_lz(std::span<const std::uint8_t> block) {
  auto out = base::lz_decompress(block);
  if (!out) return std::nullopt;
  if (out->size() > 256 * block.size() + 65536) return "a block expanded past its bound";
  auto again = base::lz_decompress(base::lz_compress(*out));
  if (!again || *again != *out) return "compressing the output does not round trip";
  return std::nullopt;
}

}  // namespace ov_crdt::fuzz
