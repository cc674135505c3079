#include "base/base.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <random>

namespace ov_crdt::base {

Error Reader::early() const { return malformed("blob ends early at byte " + std::to_string(base_ + d_.size())); }

Result<std::uint8_t> Reader::byte() {
  if (p_ >= d_.size()) return fail(early());
  return d_[p_++];
}

Result<std::uint64_t> Reader::uleb_long() {
  std::uint64_t v = 0;
  std::size_t start = p_;
  for (int i = 0; i < 10; ++i) {
    if (p_ >= d_.size()) return fail(early());
    std::uint8_t b = d_[p_++];
    if (i == 9 && (b & 0xFE)) return fail(malformed("integer overflows at byte " + std::to_string(base_ + start)));
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) {
      if (b == 0 && i > 0) return fail(malformed("over-long integer at byte " + std::to_string(base_ + start)));
      return v;
    }
  }
  return fail(malformed("integer overflows at byte " + std::to_string(base_ + start)));
}

Result<std::int64_t> Reader::sleb() {
  auto u = uleb();
  if (!u) return fail(u.error());
  return static_cast<std::int64_t>((*u >> 1) ^ (~(*u & 1) + 1));
}

Result<std::uint64_t> Reader::u64le() {
  if (left() < 8) return fail(early());
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(d_[p_ + i]) << (8 * i);
  p_ += 8;
  return v;
}

Result<std::span<const std::uint8_t>> Reader::take(std::size_t n) {
  if (left() < n) return fail(early());
  auto s = d_.subspan(p_, n);
  p_ += n;
  return s;
}

Result<std::span<const std::uint8_t>> Reader::bytes() {
  auto n = uleb();
  if (!n) return fail(n.error());
  if (*n > left()) return fail(early());
  return take(static_cast<std::size_t>(*n));
}

Result<std::string_view> Reader::str() {
  std::size_t at = pos();
  auto b = bytes();
  if (!b) return fail(b.error());
  std::string_view s(reinterpret_cast<const char*>(b->data()), b->size());
  if (!valid_utf8(s)) return fail(malformed("invalid utf-8 at byte " + std::to_string(at)));
  return s;
}

Result<Reader> Reader::column() {
  auto n = uleb();
  if (!n) return fail(n.error());
  if (*n > left()) return fail(early());
  std::size_t b = pos();
  auto s = take(static_cast<std::size_t>(*n));
  return Reader(*s, b);
}

Result<void> Reader::finish() const {
  if (p_ != d_.size())
    return fail(malformed(std::to_string(d_.size() - p_) + " stray bytes at byte " + std::to_string(base_ + p_)));
  return {};
}

void rle_encode(Writer& w, const std::vector<std::uint64_t>& v) {
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t j = i + 1;
    while (j < v.size() && v[j] == v[i]) ++j;
    w.uleb(j - i);
    w.uleb(v[i]);
    i = j;
  }
}

void drle_encode(Writer& w, const std::vector<std::int64_t>& v) {
  std::vector<std::uint64_t> d(v.size());
  std::int64_t prev = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    std::int64_t delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(v[i]) - static_cast<std::uint64_t>(prev));
    d[i] = (static_cast<std::uint64_t>(delta) << 1) ^ static_cast<std::uint64_t>(delta >> 63);
    prev = v[i];
  }
  rle_encode(w, d);
}

void bool_encode(Writer& w, const std::vector<bool>& v) {
  bool cur = false;
  std::size_t run = 0;
  for (bool b : v) {
    if (b == cur) { ++run; continue; }
    w.uleb(run);
    cur = b;
    run = 1;
  }
  if (run || v.empty()) {
    if (!v.empty()) w.uleb(run);
  }
}

namespace {
// A column's entry count must be one its bytes can plausibly hold, and must fit this build's size_t
// (32 bits in the WebAssembly build). The arithmetic is 64-bit on every build: a 32-bit product of the
// column's length wrapped to 0 for columns of a multiple of 4 KiB, and such valid columns were refused.
constexpr std::uint64_t kEntriesPerByte = 1u << 20;
bool implausible_count(std::uint64_t count, std::size_t column_bytes) {
  return count > static_cast<std::uint64_t>(column_bytes) * kEntriesPerByte ||
         count > static_cast<std::uint64_t>(SIZE_MAX / 16);
}
}  // namespace

Result<std::vector<std::uint64_t>> rle_decode(Reader col, std::uint64_t count) {
  std::vector<std::uint64_t> out;
  if (implausible_count(count, col.left()))
    return fail(malformed("column holds too few entries at byte " + std::to_string(col.pos())));
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, static_cast<std::uint64_t>(col.left()) * 64)));
  while (out.size() < count) {
    std::size_t at = col.pos();
    auto run = col.uleb();
    if (!run) return fail(run.error());
    auto val = col.uleb();
    if (!val) return fail(val.error());
    if (*run == 0 || *run > count - out.size()) return fail(malformed("bad run length at byte " + std::to_string(at)));
    if (*run == 1) out.push_back(*val);
    else out.insert(out.end(), static_cast<std::size_t>(*run), *val);
  }
  auto f = col.finish();
  if (!f) return fail(f.error());
  return out;
}

Result<std::vector<std::int64_t>> drle_decode(Reader col, std::uint64_t count) {
  auto r = rle_decode(col, count);
  if (!r) return fail(r.error());
  std::vector<std::int64_t> out(r->size());
  std::uint64_t prev = 0;
  for (std::size_t i = 0; i < r->size(); ++i) {
    std::uint64_t z = (*r)[i];
    std::int64_t delta = static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
    prev += static_cast<std::uint64_t>(delta);
    out[i] = static_cast<std::int64_t>(prev);
  }
  return out;
}

Result<std::vector<bool>> bool_decode(Reader col, std::uint64_t count) {
  std::vector<bool> out;
  if (implausible_count(count, col.left()))
    return fail(malformed("column holds too few entries at byte " + std::to_string(col.pos())));
  bool cur = false;
  bool first = true;
  while (out.size() < count) {
    std::size_t at = col.pos();
    auto run = col.uleb();
    if (!run) return fail(run.error());
    if ((*run == 0 && !first) || *run > count - out.size()) return fail(malformed("bad run length at byte " + std::to_string(at)));
    out.insert(out.end(), static_cast<std::size_t>(*run), cur);
    cur = !cur;
    first = false;
  }
  auto f = col.finish();
  if (!f) return fail(f.error());
  return out;
}

namespace {
// Slicing-by-8 tables: kCrc[0] is the byte-wise table; kCrc[k][b] is the CRC of b followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;
CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
const CrcTables kCrc = make_crc_tables();

inline std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint32_t lz_hash(const std::uint8_t* p) { return (load32(p) * 2654435761u) >> 17; }
}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> d) {
  std::uint32_t c = 0xFFFFFFFFu;
  const std::uint8_t* p = d.data();
  std::size_t n = d.size();
  while (n >= 8) {
    std::uint32_t lo = c ^ load32(p), hi = load32(p + 4);
    c = kCrc[7][lo & 0xFF] ^ kCrc[6][(lo >> 8) & 0xFF] ^ kCrc[5][(lo >> 16) & 0xFF] ^ kCrc[4][lo >> 24] ^
        kCrc[3][hi & 0xFF] ^ kCrc[2][(hi >> 8) & 0xFF] ^ kCrc[1][(hi >> 16) & 0xFF] ^ kCrc[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  for (; n > 0; --n, ++p) c = kCrc[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

Bytes lz_compress(std::span<const std::uint8_t> in) {
  Writer w;
  w.out.reserve(in.size() / 2 + 16);
  w.uleb(in.size());
  const std::size_t n = in.size();
  std::vector<std::int32_t> table(32768, -1);
  std::size_t p = 0, lit = 0;
  const std::uint8_t* d = in.data();
  while (p + 4 <= n) {
    std::uint32_t h = lz_hash(d + p);
    std::int32_t cand = table[h];
    table[h] = static_cast<std::int32_t>(p);
    if (cand >= 0 && p - static_cast<std::size_t>(cand) <= 65535 && load32(d + cand) == load32(d + p)) {
      std::size_t len = 4;
      while (p + len < n && len < 1024 && d[cand + len] == d[p + len]) ++len;
      w.uleb(p - lit);
      w.raw(d + lit, p - lit);
      w.uleb(len - 4);
      w.uleb(p - static_cast<std::size_t>(cand));
      for (std::size_t q = p + 1; q < p + len && q + 4 <= n; ++q) table[lz_hash(d + q)] = static_cast<std::int32_t>(q);
      p += len;
      lit = p;
    } else {
      ++p;
    }
  }
  if (lit < n) {
    w.uleb(n - lit);
    w.raw(d + lit, n - lit);
  }
  return std::move(w.out);
}

Result<Bytes> lz_decompress(std::span<const std::uint8_t> block) {
  Reader r(block);
  auto raw = r.uleb();
  if (!raw) return fail(raw.error());
  if (*raw > (1ull << 30) || *raw > 256ull * block.size() + 65536)
    return fail(malformed("compressed block expands too far"));
  const std::size_t want = static_cast<std::size_t>(*raw);
  // The output starts at most 64 x the input and doubles (never past raw_length) only when a token
  // needs the room; bytes are written through a pointer, and the size is trimmed at the end.
  Bytes out(static_cast<std::size_t>(std::min<std::uint64_t>(want, static_cast<std::uint64_t>(block.size()) * 64)));
  std::size_t n = 0;
  auto room = [&](std::size_t len) {
    if (n + len <= out.size()) return;
    out.resize(std::min(want, std::max(n + len, out.size() * 2)));
  };
  while (n < want) {
    auto ll = r.uleb();
    if (!ll) return fail(ll.error());
    if (*ll > want - n) return fail(malformed("compressed block overruns its length"));
    auto lits = r.take(static_cast<std::size_t>(*ll));
    if (!lits) return fail(lits.error());
    room(lits->size());
    if (!lits->empty()) std::memcpy(out.data() + n, lits->data(), lits->size());
    n += lits->size();
    if (n == want) break;
    auto ml = r.uleb();
    if (!ml) return fail(ml.error());
    auto dist = r.uleb();
    if (!dist) return fail(dist.error());
    if (*ml > want) return fail(malformed("compressed block overruns its length"));
    std::size_t len = static_cast<std::size_t>(*ml) + 4;
    if (len > want - n) return fail(malformed("compressed block overruns its length"));
    if (*dist == 0 || *dist > 65535 || *dist > n) return fail(malformed("compressed block has a bad distance"));
    std::size_t d = static_cast<std::size_t>(*dist);
    room(len);
    std::uint8_t* o = out.data() + n;
    if (d >= len) std::memcpy(o, o - d, len);
    else if (d == 1) std::memset(o, o[-1], len);
    else {
      const std::uint8_t* from = o - d;
      for (std::size_t i = 0; i < len; ++i) o[i] = from[i];  // overlapping copy
    }
    n += len;
  }
  if (!r.done()) return fail(malformed("compressed block has trailing bytes"));
  out.resize(n);
  return out;
}

bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t n = s.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c < 0x80) { ++i; continue; }
    std::size_t len;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) { len = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { len = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::size_t count_scalars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::size_t count_utf16(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += ((c & 0xC0) != 0x80) + ((c & 0xF8) == 0xF0);
  return n;
}

std::size_t byte_of_scalar(std::string_view s, std::size_t k) {
  std::size_t i = 0;
  while (i < s.size()) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (k == 0) return i;
      --k;
    }
    ++i;
  }
  return s.size();
}

std::size_t utf16_of_scalar(std::string_view s, std::size_t k) {
  std::size_t u = 0;
  for (std::size_t i = 0; i < s.size() && k > 0; ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    u += (c & 0xF8) == 0xF0 ? 2 : 1;
    --k;
  }
  return u;
}

std::optional<std::size_t> scalar_of_utf16(std::string_view s, std::size_t u16) {
  std::size_t u = 0, k = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (u == u16) return k;
    if (u > u16) return std::nullopt;
    u += (c & 0xF8) == 0xF0 ? 2 : 1;
    ++k;
  }
  if (u == u16) return k;
  return std::nullopt;
}

const char* blob_kind_name(std::uint8_t kind) {
  switch (kind) {
    case kUpdate: return "an update";
    case kSnapshot: return "a snapshot";
    case kStateOnly: return "a state-only snapshot";
    case kVersionVector: return "a version vector";
    case kFrontiers: return "frontiers";
  }
  return "an unknown blob";
}

Bytes seal(std::uint8_t kind, Bytes body, bool may_compress) {
  Writer w;
  w.raw("OVCR", 4);
  w.byte(kind);
  w.byte(1);
  bool packed = false;
  Bytes block;
  if (may_compress && body.size() >= 1024) {
    block = lz_compress(body);
    if (block.size() < body.size() && body.size() <= 256ull * block.size() + 65536) packed = true;
  }
  w.byte(packed ? 1 : 0);
  if (packed) w.raw(block.data(), block.size());
  else w.raw(body.data(), body.size());
  std::uint32_t c = crc32(w.out);
  for (int i = 0; i < 4; ++i) w.byte(static_cast<std::uint8_t>(c >> (8 * i)));
  return std::move(w.out);
}

Result<Opened> open(std::span<const std::uint8_t> b) {
  if (b.size() < 11) return fail(malformed("blob too short (" + std::to_string(b.size()) + " bytes)"));
  if (std::memcmp(b.data(), "OVCR", 4) != 0) return fail(malformed("not a crdt blob"));
  std::uint8_t kind = b[4], version = b[5], flags = b[6];
  if (kind < 1 || kind > 5) return fail(malformed("unknown blob kind " + std::to_string(kind)));
  if (version == 0) return fail(malformed("format version 0 is invalid"));
  if (version > 1)
    return fail(Error{ErrorKind::NewerFormat, "format version " + std::to_string(version) + " is newer than this build reads (1)"});
  if (flags & ~1u) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02x", static_cast<unsigned>(flags & ~1u));
    return fail(malformed(std::string("unknown flags ") + buf));
  }
  std::uint32_t want = static_cast<std::uint32_t>(b[b.size() - 4]) | static_cast<std::uint32_t>(b[b.size() - 3]) << 8 |
                       static_cast<std::uint32_t>(b[b.size() - 2]) << 16 | static_cast<std::uint32_t>(b[b.size() - 1]) << 24;
  if (crc32(b.first(b.size() - 4)) != want) return fail(malformed("checksum mismatch"));
  auto body = b.subspan(7, b.size() - 11);
  Opened o{kind, version, {}};
  if (flags & 1) {
    if (kind == kVersionVector || kind == kFrontiers) return fail(malformed("unknown flags 0x01"));
    auto d = lz_decompress(body);
    if (!d) return fail(d.error());
    o.body = std::move(*d);
  } else {
    o.body.assign(body.begin(), body.end());
  }
  return o;
}

Result<Opened> open_kind(std::span<const std::uint8_t> blob, std::uint8_t want) {
  auto o = open(blob);
  if (!o) return fail(o.error());
  if (o->kind != want)
    return fail(malformed(std::string("expected ") + blob_kind_name(want) + ", found " + blob_kind_name(o->kind)));
  return o;
}

std::uint64_t random_u64() {
  static std::mutex mu;
  static std::mt19937_64 gen([] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  }());
  std::lock_guard<std::mutex> lock(mu);
  return gen();
}

}  // namespace ov_crdt::base
