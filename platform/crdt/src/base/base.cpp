#include "base/base.hpp"

#include <array>
#include <cstring>
#include <mutex>
#include <random>
#if defined(__linux__) && !defined(__EMSCRIPTEN__)
#include <sys/mman.h>
#define OV_CRDT_HUGE_PAGES 1
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

Result<Reader> Reader::column_long() {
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
// Slicing-by-16 tables: kCrc[0] is the byte-wise table; kCrc[k][b] is the CRC of b followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 16>;
CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i)
    for (int k = 1; k < 16; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  return t;
}
const CrcTables kCrc = make_crc_tables();

inline std::uint32_t load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The register after 16 bytes at p, from register c: each word's bytes through the table for the
// zero bytes that follow it.
inline std::uint32_t crc_16(std::uint32_t c, const std::uint8_t* p) {
  auto word = [](std::uint32_t w, int k) {
    return kCrc[k + 3][w & 0xFF] ^ kCrc[k + 2][(w >> 8) & 0xFF] ^ kCrc[k + 1][(w >> 16) & 0xFF] ^ kCrc[k][w >> 24];
  };
  return word(c ^ load32(p), 12) ^ word(load32(p + 4), 8) ^ word(load32(p + 8), 4) ^ word(load32(p + 12), 0);
}

#if defined(__x86_64__)
// Carry-less multiplication (PCLMULQDQ), for long inputs on x86-64: four 16-byte lanes are each
// folded onto the lane 64 bytes on (multiplied by x^(512+32) and x^(512-32) mod P, bit-reflected),
// then onto each other at 16 bytes (x^(128+32), x^(128-32)). What is left, one 16-byte lane, leaves
// the same register, read as message bytes from a zero register, as everything it stands for.
__attribute__((target("pclmul"))) inline __m128i crc_fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}
// The register after the n bytes at p (n >= 64, a multiple of 16), from register c.
__attribute__((target("pclmul"))) std::uint32_t crc_clmul(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
  const __m128i by64 = _mm_set_epi64x(0x1c6e41596, 0x154442bd4), by16 = _mm_set_epi64x(0x0ccaa009e, 0x1751997d0);
  auto load = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x0 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(c))), x1 = load(p + 16), x2 = load(p + 32),
          x3 = load(p + 48);
  for (p += 64, n -= 64; n >= 64; p += 64, n -= 64) {
    x0 = crc_fold(x0, by64, load(p));
    x1 = crc_fold(x1, by64, load(p + 16));
    x2 = crc_fold(x2, by64, load(p + 32));
    x3 = crc_fold(x3, by64, load(p + 48));
  }
  __m128i x = crc_fold(crc_fold(crc_fold(x0, by16, x1), by16, x2), by16, x3);
  for (; n > 0; p += 16, n -= 16) x = crc_fold(x, by16, load(p));
  std::uint8_t lane[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lane), x);
  return crc_16(0, lane);
}
const bool kHaveClmul = (__builtin_cpu_init(), __builtin_cpu_supports("pclmul"));
#endif
}  // namespace

std::uint32_t crc32(std::span<const std::uint8_t> d) {
  std::uint32_t c = 0xFFFFFFFFu;
  const std::uint8_t* p = d.data();
  std::size_t n = d.size();
#if defined(__x86_64__)
  if (n >= 64 && kHaveClmul) {
    const std::size_t m = n & ~std::size_t{15};
    c = crc_clmul(c, p, m);
    p += m;
    n -= m;
  }
#endif
  for (; n >= 16; p += 16, n -= 16) c = crc_16(c, p);
  for (; n > 0; --n, ++p) c = kCrc[0][(c ^ *p) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

namespace {
constexpr std::size_t kLzMinMatch = 4, kLzMaxMatch = 1024, kLzWindow = 65535;
// Bodies up to this size get the optimal parse; larger ones the fast greedy parse.
constexpr std::size_t kLzOptimalLimit = std::size_t{1} << 20;
constexpr int kLzChainDepth = 4;            // candidates tried per position in the optimal parse
constexpr std::size_t kLzNiceMatch = 32;    // a match this long is taken at once, without a search inside it

inline std::uint32_t uleb_size(std::uint64_t v) {
  std::uint32_t n = 1;
  while (v >= 0x80) { v >>= 7; ++n; }
  return n;
}

// Length of the common prefix of a and b, at most `limit` bytes.
inline std::size_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::size_t limit) {
  std::size_t k = 0;
  while (k + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + k, 8);
    std::memcpy(&y, b + k, 8);
    if (x != y) {
      std::uint64_t diff = x ^ y;
      // the first differing byte in memory order (both builds are little-endian)
      return k + static_cast<std::size_t>(__builtin_ctzll(diff) >> 3);
    }
    k += 8;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

// Appends tokens to a byte vector, gathered in a small buffer first: the vector only ever grows by
// appending what is written (its capacity is reserved for the largest block up front, so it is never
// moved), and no byte of it is cleared before it is written.
struct LzSink {
  static constexpr std::size_t kStage = 4096;
  Bytes& out;
  std::size_t k = 0;  // bytes staged
  std::uint8_t stage[kStage];
  explicit LzSink(Bytes& o) : out(o) {}
  void flush() {
    out.insert(out.end(), stage, stage + k);
    k = 0;
  }
  void uleb(std::uint64_t v) {
    if (kStage - k < 10) flush();
    while (v >= 0x80) { stage[k++] = static_cast<std::uint8_t>(v | 0x80); v >>= 7; }
    stage[k++] = static_cast<std::uint8_t>(v);
  }
  void literals(const std::uint8_t* p, std::size_t len) {
    uleb(len);
    if (len > kStage - k) {
      flush();
      if (len > kStage / 2) {  // a long run goes straight to the vector
        out.insert(out.end(), p, p + len);
        return;
      }
    }
    std::memcpy(stage + k, p, len);
    k += len;
  }
  void match(std::size_t len, std::size_t dist) {
    uleb(len - kLzMinMatch);
    uleb(dist);
  }
  // A token of at most 16 literals (16 bytes readable at p, whatever len) and a match (to 1,024
  // bytes, at most 65,535 back): the literals are copied as one 16-byte block, and the room for
  // the whole token is checked once.
  void short_token(const std::uint8_t* p, std::size_t len, std::size_t mlen, std::size_t dist) {
    if (kStage - k < 1 + 16 + 2 + 3) flush();
    stage[k++] = static_cast<std::uint8_t>(len);
    std::memcpy(stage + k, p, 16);
    k += len;
    put_uleb(mlen - kLzMinMatch);
    put_uleb(dist);
  }
  void finish() { flush(); }

 private:
  void put_uleb(std::uint64_t v) {  // room checked by the caller
    while (v >= 0x80) { stage[k++] = static_cast<std::uint8_t>(v | 0x80); v >>= 7; }
    stage[k++] = static_cast<std::uint8_t>(v);
  }
};

// Fast parse for bodies above the optimal-parse limit. One last position per hash, in a table of
// 32,768 (hash = u32le × 2654435761 mod 2^32, its top 15 bits). A candidate is taken when it lies
// within the window, its first 4 bytes agree and the match (extended forwards as far as the bytes
// agree, up to 1,024) costs fewer bytes than its literals; it is then extended backwards over the
// pending literals while the bytes agree (same distance, still at most 1,024). The last three
// positions inside a match are hashed. After m misses in a row the search steps min(1 + m / 4, 32)
// bytes.
//
// The input arrives in pieces into a window buffer, so a large body never has to exist whole. A
// position is parsed only once the bytes a search there may read have arrived (1,024 + 4 ahead, or
// the end of the input), and the buffer keeps the window behind the pending literals, so the tokens
// are those of one parse over the whole input, whatever the pieces.
class LzGreedy {
 public:
  LzGreedy(LzSink& w, std::size_t total) : w_(w), n_(total), table_(std::size_t{1} << kBits, -1) {
    buf_.resize(std::min<std::size_t>(total, kBuffer));
  }
  // More than the announced input is not taken (the caller checks what it fed).
  void feed(const std::uint8_t* src, std::size_t k) {
    if (k > n_ - (base_ + fill_)) return;
    while (k > 0) {
      if (fill_ == buf_.size()) make_room();
      const std::size_t m = std::min(k, buf_.size() - fill_);
      std::memcpy(buf_.data() + fill_, src, m);
      fill_ += m;
      src += m;
      k -= m;
    }
  }
  void finish() {
    parse(true);
    if (lit_ < n_) w_.literals(at(lit_), n_ - lit_);
  }

 private:
  static constexpr unsigned kBits = 15;
  static constexpr unsigned kSkipShift = 2;
  static constexpr std::size_t kMaxStep = 32;
  static constexpr std::size_t kBuffer = std::size_t{1} << 19;
  static constexpr std::size_t kAhead = kLzMaxMatch + 4;  // bytes a search at p may read past p

  const std::uint8_t* at(std::size_t pos) const { return buf_.data() + (pos - base_); }
  std::uint32_t hash(std::size_t pos) const { return (load32(at(pos)) * 2654435761u) >> (32 - kBits); }
  // Parses what has arrived, drops what no later search can read, and grows the buffer when the
  // pending literals hold it all.
  void make_room() {
    parse(false);
    const std::size_t keep = lit_ > kLzWindow + 1 ? lit_ - kLzWindow - 1 : 0;
    if (keep > base_) {
      std::memmove(buf_.data(), at(keep), base_ + fill_ - keep);
      fill_ -= keep - base_;
      base_ = keep;
    }
    if (fill_ == buf_.size()) buf_.resize(std::max<std::size_t>(buf_.size() * 2, 4096));
  }
  void parse(bool last) {
    const std::size_t end = base_ + fill_;  // bytes arrived
    // the last position a search may start at: one that has its bytes (see above)
    if (last ? n_ < 4 : end < kAhead) return;
    const std::size_t stop = last ? n_ - 4 : end - kAhead;
    // the buffer and the table in locals: the sink's byte stores could alias the members
    const std::uint8_t* const buf = buf_.data();
    const std::size_t base = base_;
    std::int32_t* const table = table_.data();
    auto at = [&](std::size_t pos) { return buf + (pos - base); };
    auto hash_at = [&](std::size_t pos) { return (load32(at(pos)) * 2654435761u) >> (32 - kBits); };
    std::size_t p = p_, lit = lit_, misses = misses_;
    while (p <= stop) {
      const std::uint32_t h = hash_at(p);
      const std::int32_t cand = table[h];
      table[h] = static_cast<std::int32_t>(p);
      if (cand >= 0 && p - static_cast<std::size_t>(cand) <= kLzWindow && load32(at(static_cast<std::size_t>(cand))) == load32(at(p))) {
        std::size_t c = static_cast<std::size_t>(cand);
        const std::size_t dist = p - c;
        std::size_t len = 4 + common_length(at(c + 4), at(p + 4), std::min(n_ - p, kLzMaxMatch) - 4);
        // a match pays when its token is shorter than its literals: 1 + uleb(len - 4) + uleb(dist)
        // < len, which holds for every length from 6 (a distance takes at most 3 bytes)
        if (len >= 6 || dist < (len == 5 ? 16384u : 128u)) {
          std::size_t s = p;
          while (s > lit && c > 0 && len < kLzMaxMatch && *at(s - 1) == *at(c - 1)) {
            --s;
            --c;
            ++len;
          }
          if (s - lit <= 16 && lit + 16 <= end) w_.short_token(at(lit), s - lit, len, dist);
          else {
            w_.literals(at(lit), s - lit);
            w_.match(len, dist);
          }
          // the last three positions inside the match are hashed (it is at least 4 long and ends past
          // p + 3), in order: from one 8-byte load when the bytes are there
          const std::size_t e = s + len;
          if (e + 5 <= end) {
            std::uint64_t x;
            std::memcpy(&x, at(e - 3), 8);
            for (unsigned k = 0; k < 3; ++k)
              table[(static_cast<std::uint32_t>(x >> (8 * k)) * 2654435761u) >> (32 - kBits)] = static_cast<std::int32_t>(e - 3 + k);
          } else {
            for (std::size_t q = e - 3; q < e && q + 4 <= n_; ++q) table[hash_at(q)] = static_cast<std::int32_t>(q);
          }
          p = lit = e;
          misses = 0;
          continue;
        }
      }
      ++misses;
      p += std::min<std::size_t>(1 + (misses >> kSkipShift), kMaxStep);
    }
    p_ = p;
    lit_ = lit;
    misses_ = misses;
  }

  LzSink& w_;
  std::size_t n_;                    // input length
  std::vector<std::int32_t> table_;  // last position per hash
  Bytes buf_;                        // input bytes [base_, base_ + fill_)
  std::size_t base_ = 0, fill_ = 0;
  std::size_t p_ = 0, lit_ = 0, misses_ = 0;  // next position to search, first pending literal, misses in a row
};

void lz_greedy(LzSink& w, const std::uint8_t* d, std::size_t n) {
  LzGreedy g(w, n);
  g.feed(d, n);
  g.finish();
}

struct LzArrival {
  std::uint32_t price;
  std::uint16_t len;   // 0: reached by a literal
  std::uint16_t dist;
};
struct LzOptimal {
  static constexpr std::uint32_t kBits = 15;
  static constexpr std::uint32_t kInf = 0xFFFFFFFFu;
  static constexpr std::size_t kSegment = 16384;
  const std::uint8_t* d;
  std::size_t n;
  std::vector<std::int32_t> head = std::vector<std::int32_t>(std::size_t{1} << kBits, -1);
  std::vector<std::int32_t> prev = std::vector<std::int32_t>(kLzWindow + 1, -1);  // ring indexed by position & 0xFFFF
  std::vector<LzArrival> arr = std::vector<LzArrival>(kSegment + kLzMaxMatch + 1);
  std::uint32_t hash(std::size_t p) const { return (load32(d + p) * 2654435761u) >> (32 - kBits); }
  void insert(std::size_t p) {
    const std::uint32_t h = hash(p);
    prev[p & kLzWindow] = head[h];
    head[h] = static_cast<std::int32_t>(p);
  }
  // Prices the positions of the segment starting at `seg`; answers where it ends. One call per
  // segment (not inlined), so a WebAssembly engine can swap in optimised code between segments.
  __attribute__((noinline)) std::size_t parse(std::size_t seg) {
    const std::size_t span = std::min(n - seg, kSegment + kLzMaxMatch);
    for (std::size_t k = 0; k <= span; ++k) arr[k] = LzArrival{kInf, 0, 0};
    arr[0].price = 0;
    std::size_t k = 0;  // position - seg
    while (k < span && (k < kSegment || seg + k == n)) {
      const std::size_t i = seg + k;
      const std::uint32_t here = arr[k].price;
      if (here + 1 < arr[k + 1].price) arr[k + 1] = LzArrival{here + 1, 0, 0};
      if (i + kLzMinMatch > n) {
        ++k;
        continue;
      }
      const std::size_t limit = std::min(n - i, kLzMaxMatch);
      std::size_t best = kLzMinMatch - 1;
      const std::uint32_t h = hash(i);
      std::int32_t cand = head[h];
      prev[i & kLzWindow] = cand;
      head[h] = static_cast<std::int32_t>(i);
      for (int depth = 0; depth < kLzChainDepth && cand >= 0; ++depth) {
        const std::size_t c = static_cast<std::size_t>(cand);
        const std::size_t dist = i - c;
        if (dist > kLzWindow) break;
        if (d[c + best] == d[i + best] && load32(d + c) == load32(d + i)) {
          const std::size_t len = 4 + common_length(d + c + 4, d + i + 4, limit - 4);
          if (len > best) {
            // lengths up to 131 take a one-byte uleb, longer ones (to 1,024) two
            const std::uint32_t base_cost = here + 2 + uleb_size(dist);
            const std::uint16_t dd = static_cast<std::uint16_t>(dist);
            LzArrival* a = arr.data() + k;
            const std::size_t short_end = std::min<std::size_t>(len, 131);
            for (std::size_t L = best + 1; L <= short_end; ++L)
              if (base_cost < a[L].price) a[L] = LzArrival{base_cost, static_cast<std::uint16_t>(L), dd};
            for (std::size_t L = std::max<std::size_t>(best + 1, 132); L <= len; ++L)
              if (base_cost + 1 < a[L].price) a[L] = LzArrival{base_cost + 1, static_cast<std::uint16_t>(L), dd};
            best = len;
            if (len >= kLzNiceMatch || len == limit) break;
          }
        }
        cand = prev[c & kLzWindow];
      }
      if (best >= kLzNiceMatch) {
        // take the long match: its inner positions are hashed but not searched or priced from
        for (std::size_t q = i + 1; q < i + best && q + kLzMinMatch <= n; ++q) insert(q);
        k += best;
      } else {
        ++k;
      }
    }
    return k;
  }
};

// Optimal parse under a byte-cost model: a literal costs 1, a match 1 (its token's literal length)
// + the uleb sizes of (length - 4) and of the distance. Candidates come from hash chains over the
// window, nearest first, at most kLzChainDepth per position; each length is priced at the nearest
// distance that reaches it, and ties keep the earlier arrival. The input is parsed in segments of
// 16,384 positions (a segment ends at the first searched position at or past its end), so the
// per-position arrays stay small; the parse is a function of the bytes alone.
void lz_optimal(LzSink& w, const std::uint8_t* d, std::size_t n) {
  LzOptimal o{d, n};
  std::vector<std::uint32_t> ends;  // positions (from the segment start) where a match ends
  std::size_t lit = 0, seg = 0;
  while (seg < n) {
    const std::size_t k = o.parse(seg);
    // k is where this segment ends (its arrival is final); walk back to the segment start
    ends.clear();
    for (std::size_t p = k; p > 0;) {
      if (o.arr[p].len == 0) {
        --p;
      } else {
        ends.push_back(static_cast<std::uint32_t>(p));
        p -= o.arr[p].len;
      }
    }
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
      const std::size_t e = seg + *it, len = o.arr[*it].len, s = e - len;
      w.literals(d + lit, s - lit);
      w.match(len, o.arr[*it].dist);
      lit = e;
    }
    seg += k;
  }
  if (lit < n) w.literals(d + lit, n - lit);
}
}  // namespace

// The largest block either parse writes for n bytes: its raw length, then literals with a length
// per run (a match is taken only where it costs less than its literals, and a run of literals needs
// one more length byte per 128 bytes), the final token included.
static std::size_t lz_bound(std::size_t n) { return n + n / 64 + 32; }

void lz_compress_into(Bytes& out, std::span<const std::uint8_t> in) {
  LzSink w(out);
  w.uleb(in.size());
  if (in.size() <= kLzOptimalLimit) lz_optimal(w, in.data(), in.size());
  else lz_greedy(w, in.data(), in.size());
  w.finish();
}

Bytes lz_compress(std::span<const std::uint8_t> in) {
  Bytes out;
  out.reserve(lz_bound(in.size()));
  lz_compress_into(out, in);
  return out;
}

namespace {
// Lengths and distances in LZ tokens take one to three bytes (a distance is below 2^16): those
// forms are read inline. Any other form (and every fault) goes through the reader, which names it.
inline bool small_uleb(const std::uint8_t*& p, const std::uint8_t* end, std::uint64_t& v) {
  const std::size_t left = static_cast<std::size_t>(end - p);
  if (left >= 1 && p[0] < 0x80) {
    v = p[0];
    p += 1;
    return true;
  }
  if (left >= 2 && p[1] < 0x80 && p[1] != 0) {
    v = (p[0] & 0x7Fu) | std::uint64_t{p[1]} << 7;
    p += 2;
    return true;
  }
  if (left >= 3 && p[1] >= 0x80 && p[2] < 0x80 && p[2] != 0) {
    v = (p[0] & 0x7Fu) | std::uint64_t{p[1] & 0x7Fu} << 7 | std::uint64_t{p[2]} << 14;
    p += 3;
    return true;
  }
  return false;
}
Result<std::uint64_t> reader_uleb(std::span<const std::uint8_t> block, const std::uint8_t*& p) {
  Reader r(block);
  (void)r.take(static_cast<std::size_t>(p - block.data()));
  auto v = r.uleb();
  if (v) p = block.data() + r.pos();
  return v;
}
}  // namespace

Result<Bytes> lz_decompress(std::span<const std::uint8_t> block) {
  const std::uint8_t* const end = block.data() + block.size();
  const std::uint8_t* p = block.data();
  auto uleb = [&](std::uint64_t& v) -> Result<void> {
    auto x = reader_uleb(block, p);
    if (!x) return fail(x.error());
    v = *x;
    return {};
  };
  std::uint64_t raw = 0;
  if (auto ok = uleb(raw); !ok) return fail(ok.error());
  if (raw > (1ull << 30) || raw > 256ull * block.size() + 65536)
    return fail(malformed("compressed block expands too far"));
  const std::size_t want = static_cast<std::size_t>(raw);
  // The output starts at most 64 x the input and doubles (never past raw_length) only when a token
  // needs the room; bytes are written through a pointer, and the size is trimmed at the end.
  Bytes out;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(want, static_cast<std::uint64_t>(block.size()) * 64)));
  advise_huge_pages(out.data(), out.capacity());  // a large body is written at once, and its memory serves the load after it
  out.resize(out.capacity());
  std::size_t n = 0;
  auto room = [&](std::size_t len) {
    if (n + len <= out.size()) return;
    out.resize(std::min(want, std::max(n + len, out.size() * 2)));
  };
  while (n < want) {
    std::uint64_t ll = 0, ml = 0, dist = 0;
    if (!small_uleb(p, end, ll))
      if (auto ok = uleb(ll); !ok) return fail(ok.error());
    if (ll > want - n) return fail(malformed("compressed block overruns its length"));
    if (ll > static_cast<std::uint64_t>(end - p)) return fail(Reader(block).early());
    const auto nl = static_cast<std::size_t>(ll);
    room(nl);
    if (nl > 0) std::memcpy(out.data() + n, p, nl);
    p += nl;
    n += nl;
    if (n == want) break;
    if (!small_uleb(p, end, ml))
      if (auto ok = uleb(ml); !ok) return fail(ok.error());
    if (!small_uleb(p, end, dist))
      if (auto ok = uleb(dist); !ok) return fail(ok.error());
    if (ml > want) return fail(malformed("compressed block overruns its length"));
    std::size_t len = static_cast<std::size_t>(ml) + 4;
    if (len > want - n) return fail(malformed("compressed block overruns its length"));
    if (dist == 0 || dist > 65535 || dist > n) return fail(malformed("compressed block has a bad distance"));
    const auto d = static_cast<std::size_t>(dist);
    room(len);
    std::uint8_t* o = out.data() + n;
    if (d >= len) {
      std::memcpy(o, o - d, len);
    } else if (d == 1) {
      std::memset(o, o[-1], len);
    } else {
      // overlapping copy: in steps of at most d bytes, each of which reads only bytes already written
      const std::uint8_t* from = o - d;
      std::size_t i = 0;
      if (d >= 8)
        for (; i + 8 <= len; i += 8) std::memcpy(o + i, from + i, 8);
      for (; i < len; ++i) o[i] = from[i];
    }
    n += len;
  }
  if (p != end) return fail(malformed("compressed block has trailing bytes"));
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
  // the block is written straight after the header; when it does not pay, the raw body is sealed
  const std::uint8_t head[7] = {'O', 'V', 'C', 'R', kind, 1, 0};
  Bytes out(head, head + 7);
  bool packed = false;
  if (may_compress && body.size() >= 1024) {
    out.reserve(7 + lz_bound(body.size()) + 4);  // the block and the checksum: never moved while written
    lz_compress_into(out, body);
    const std::size_t block = out.size() - 7;
    packed = block < body.size() && body.size() <= 256ull * block + 65536;
  }
  if (packed) {
    out[6] = 1;
  } else {
    // the body itself becomes the blob: the header goes in front of it
    body.insert(body.begin(), head, head + 7);
    out = std::move(body);
  }
  std::uint32_t c = crc32(out);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
  return out;
}

namespace {
struct AppendSink final : BodySink {
  Bytes& out;
  explicit AppendSink(Bytes& o) : out(o) {}
  void put(const std::uint8_t* p, std::size_t k) override { out.insert(out.end(), p, p + k); }
};
struct GreedySink final : BodySink {
  LzGreedy& lz;
  std::size_t fed = 0;
  explicit GreedySink(LzGreedy& g) : lz(g) {}
  void put(const std::uint8_t* p, std::size_t k) override {
    lz.feed(p, k);
    fed += k;
  }
};
}  // namespace

Bytes seal_written(std::uint8_t kind, std::size_t size, bool may_compress, void (*write)(BodySink&, void*), void* ctx) {
  const std::uint8_t head[7] = {'O', 'V', 'C', 'R', kind, 1, 0};
  if (!may_compress || size <= kLzOptimalLimit) {
    Bytes body;
    body.reserve(size);
    AppendSink s(body);
    write(s, ctx);
    return seal(kind, std::move(body), may_compress);
  }
  // the greedy parse takes the body piece by piece, as it is written
  Bytes out(head, head + 7);
  out.reserve(7 + lz_bound(size) + 4);
  bool packed = false;
  {
    LzSink w(out);
    w.uleb(size);
    LzGreedy g(w, size);
    GreedySink s(g);
    write(s, ctx);
    if (s.fed == size) {
      g.finish();
      w.finish();
      const std::size_t block = out.size() - 7;
      packed = block < size && size <= 256ull * block + 65536;
    }
  }
  if (packed) {
    out[6] = 1;
  } else {
    out.assign(head, head + 7);
    out.reserve(7 + size + 4);
    AppendSink s(out);
    write(s, ctx);
  }
  const std::uint32_t c = crc32(out);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(c >> (8 * i)));
  return out;
}

Result<Opened> open(std::span<const std::uint8_t> b) {
  auto v = open_view(b);
  if (!v) return fail(v.error());
  Opened o{v->kind, v->version, {}};
  if (!v->owned.empty()) o.body = std::move(v->owned);
  else o.body.assign(v->body.begin(), v->body.end());
  return o;
}

Result<OpenedView> open_view(std::span<const std::uint8_t> b) {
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
  OpenedView o{kind, version, b.subspan(7, b.size() - 11), {}};
  if (flags & 1) {
    if (kind == kVersionVector || kind == kFrontiers) return fail(malformed("unknown flags 0x01"));
    auto d = lz_decompress(o.body);
    if (!d) return fail(d.error());
    o.owned = std::move(*d);
    o.body = o.owned;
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

void advise_huge_pages(void* p, std::size_t n) {
#ifdef OV_CRDT_HUGE_PAGES
  const auto at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t lo = (at + kHugePage - 1) & ~(std::uintptr_t{kHugePage} - 1);
  const std::uintptr_t hi = (at + n) & ~(std::uintptr_t{kHugePage} - 1);
  if (lo < hi) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);  // a hint: refused, the pages stay small
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace ov_crdt::base
