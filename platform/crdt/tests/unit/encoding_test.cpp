// Encodings: primitives, CRC, LZ, values, version vectors, frontiers and the envelope checks.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "../helpers.hpp"
#include "base/base.hpp"
#include "doc_impl.hpp"
#include "encoding/interner.hpp"
#include "encoding/layout.hpp"

namespace ov_crdt {
namespace {

using base::Reader;
using base::Writer;

TEST(Crc32, KnownVector) {
  std::string s = "123456789";
  EXPECT_EQ(base::crc32(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size())), 0xCBF43926u);
  EXPECT_EQ(base::crc32({}), 0u);
}

TEST(Crc32, AgreesWithZlibAtEveryLengthAndAlignment) {
  // the table-sliced loop takes 16 bytes at a time, and on x86-64 inputs of 64 bytes and more are
  // first folded 64 and then 16 bytes at a time: lengths around multiples of 16 and 64 (a fold of
  // 64 bytes alone, with and without 16-byte folds and tail bytes after it), from odd offsets
  Bytes data(4099);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 131 + (i >> 7));
  for (std::size_t off : {0u, 1u, 3u}) {
    for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 79u, 80u, 81u, 127u, 128u, 129u,
                          143u, 191u, 192u, 193u, 1000u, 4096u}) {
      std::span<const std::uint8_t> s(data.data() + off, n);
      EXPECT_EQ(base::crc32(s), static_cast<std::uint32_t>(::crc32(0, s.data(), static_cast<uInt>(n)))) << off << "+" << n;
    }
  }
}

TEST(Leb128, RefusesOverlongAndOverflowingForms) {
  struct Case { Bytes in; bool ok; std::uint64_t v; };
  std::vector<Case> cases = {
      {{0x00}, true, 0},
      {{0x7F}, true, 127},
      {{0x80, 0x01}, true, 128},
      {{0x80, 0x00}, false, 0},                                                   // over-long
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, true, ~0ull},  // 2^64-1
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, false, 0},     // overflow
      {{0x80}, false, 0},                                                           // ends early
  };
  for (auto& c : cases) {
    Reader r(c.in);
    auto v = r.uleb();
    EXPECT_EQ(v.has_value(), c.ok);
    if (v && c.ok) {
      EXPECT_EQ(*v, c.v);
    }
  }
  Writer w;
  w.sleb(-1);
  w.sleb(std::numeric_limits<std::int64_t>::min());
  Reader r(w.out);
  EXPECT_EQ(*r.sleb(), -1);
  EXPECT_EQ(*r.sleb(), std::numeric_limits<std::int64_t>::min());
}

TEST(Columns, RoundTripAndExactCounts) {
  std::vector<std::uint64_t> v = {1, 1, 1, 5, 5, 0, 7};
  Writer w;
  base::rle_encode(w, v);
  EXPECT_EQ(*base::rle_decode(Reader(w.out), v.size()), v);
  EXPECT_FALSE(base::rle_decode(Reader(w.out), v.size() - 1).has_value());
  EXPECT_FALSE(base::rle_decode(Reader(w.out), v.size() + 1).has_value());
  std::vector<std::int64_t> d = {5, 3, -100, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
  Writer wd;
  base::drle_encode(wd, d);
  EXPECT_EQ(*base::drle_decode(Reader(wd.out), d.size()), d);
  std::vector<bool> b = {true, true, false, true};
  Writer wb;
  base::bool_encode(wb, b);
  EXPECT_EQ(wb.out, (Bytes{0, 2, 1, 1}));
  EXPECT_EQ(*base::bool_decode(Reader(wb.out), b.size()), b);
  EXPECT_FALSE(base::bool_decode(Reader(Bytes{1, 0, 1}), 2).has_value());  // a later run of 0
}

// Columns whose byte length is a multiple of 4 KiB: the entry-count check once multiplied the length
// in size_t, which wrapped to 0 in the 32-bit WebAssembly build and refused these valid columns.
// crdt_scenarios' wide_column checks the same through whole blobs on both builds.
TEST(Columns, AnyByteLengthReadsAndCountsPastTheColumnAreRefused) {
  for (std::size_t bytes : {4095u, 4096u, 4097u, 8192u, 12288u}) {
    // alternating 0 and 1 make 2-byte pairs; an odd length ends with a 3-byte pair (value 200)
    std::vector<std::uint64_t> v;
    for (std::size_t i = 0; i < (bytes % 2 ? (bytes - 3) / 2 : bytes / 2); ++i) v.push_back(i % 2);
    if (bytes % 2) v.push_back(200);
    Writer w;
    base::rle_encode(w, v);
    ASSERT_EQ(w.out.size(), bytes);
    auto got = base::rle_decode(Reader(w.out), v.size());
    ASSERT_TRUE(got.has_value()) << bytes << ": " << got.error().message;
    EXPECT_EQ(*got, v);
    std::vector<bool> b(v.begin(), v.end());
    Writer wb;
    base::bool_encode(wb, b);
    EXPECT_TRUE(base::bool_decode(Reader(wb.out), b.size()).has_value()) << bytes;
  }
  // a count no column of that size can hold is refused before anything is reserved
  Bytes two = {1, 0};
  EXPECT_FALSE(base::rle_decode(Reader(two), (std::uint64_t{2} << 20) + 1).has_value());
  EXPECT_FALSE(base::bool_decode(Reader(two), (std::uint64_t{2} << 20) + 1).has_value());
  EXPECT_FALSE(base::rle_decode(Reader(Bytes{}), 1).has_value());
}

TEST(Lz, RoundTripsAndRespectsTheExpansionBound) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "the quick brown fox " + std::to_string(i % 37);
  Bytes in(text.begin(), text.end());
  auto block = base::lz_compress(in);
  EXPECT_LT(block.size(), in.size() / 3);
  EXPECT_EQ(*base::lz_decompress(block), in);

  Bytes same(300000, 'x');
  auto b2 = base::lz_compress(same);
  EXPECT_LE(same.size(), 256 * b2.size() + 65536);
  EXPECT_EQ(*base::lz_decompress(b2), same);

  // hand-made blocks: raw length at the bound is read (if well formed), one past it is refused
  auto block_with_raw = [](std::uint64_t raw, std::size_t pad) {
    Writer w;
    w.uleb(raw);
    w.uleb(1);
    w.byte('a');
    // matches of 1024 bytes at distance 1 until raw is reached
    std::uint64_t have = 1;
    while (have < raw) {
      std::uint64_t m = std::min<std::uint64_t>(1024, raw - have);
      if (m < 4) break;
      w.uleb(m - 4);
      w.uleb(1);
      have += m;
      if (have < raw) w.uleb(0);
    }
    for (std::size_t i = 0; i < pad; ++i) w.out.push_back(0);
    return w.out;
  };
  Bytes ok = block_with_raw(1 + 1024 * 100, 0);
  EXPECT_TRUE(base::lz_decompress(ok).has_value());
  Writer big;
  big.uleb(256 * 10 + 65536 + 1);
  while (big.out.size() < 10) big.byte(0);
  ASSERT_EQ(big.out.size(), 10u);
  auto r = base::lz_decompress(big.out);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "compressed block expands too far");
  Writer at;
  at.uleb(256 * 10 + 65536);
  while (at.out.size() < 10) at.byte(0);
  auto r2 = base::lz_decompress(at.out);
  ASSERT_FALSE(r2.has_value());
  EXPECT_NE(r2.error().message, "compressed block expands too far");
  // zero and too-far distances
  EXPECT_FALSE(base::lz_decompress(Bytes{8, 1, 'a', 0, 0}).has_value());
  EXPECT_FALSE(base::lz_decompress(Bytes{8, 1, 'a', 0, 2}).has_value());
  EXPECT_FALSE(base::lz_decompress(Bytes{1, 1, 'a', 9}).has_value());  // trailing bytes
}

// Hand-made blocks against a byte-at-a-time reading of the same tokens: overlapping matches at every
// short distance (the copy goes in word steps once the distance allows), lengths and distances in
// one byte and in longer forms, and the faults each form can carry, with their messages.
TEST(Lz, DecodesHandMadeBlocksAndNamesTheirFaults) {
  struct Tok { std::string lits; std::uint64_t match = 0, dist = 0; };
  auto make = [](const std::vector<Tok>& toks, Bytes& expect) {
    expect.clear();
    Writer body;
    for (auto& t : toks) {
      body.uleb(t.lits.size());
      for (char c : t.lits) body.byte(static_cast<std::uint8_t>(c));
      expect.insert(expect.end(), t.lits.begin(), t.lits.end());
      if (t.match == 0) continue;
      body.uleb(t.match - 4);
      body.uleb(t.dist);
      for (std::uint64_t i = 0; i < t.match; ++i) expect.push_back(expect[expect.size() - t.dist]);
    }
    Writer w;
    w.uleb(expect.size());
    w.out.insert(w.out.end(), body.out.begin(), body.out.end());
    return w.out;
  };
  const std::string alpha = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string long_lits;  // a literal run longer than one length byte
  for (std::size_t i = 0; i < 300; ++i) long_lits += alpha[(i * 7 + i / 36) % alpha.size()];
  std::vector<std::pair<std::string, std::vector<Tok>>> cases = {
      {"distance 1", {{"a", 40, 1}, {"z"}}},
      {"distance 2", {{"ab", 31, 2}, {"z"}}},
      {"distance 7, just below a word", {{alpha.substr(0, 7), 23, 7}, {"z"}}},
      {"distance 8, one word", {{alpha.substr(0, 8), 8, 8}, {"z"}}},
      {"distance 8, words and a tail", {{alpha.substr(0, 8), 21, 8}, {"z"}}},
      {"distance 9", {{alpha.substr(0, 9), 30, 9}, {"z"}}},
      {"distance 31, a long match", {{alpha.substr(0, 31), 1024, 31}, {"z"}}},
      {"match as long as its distance", {{alpha.substr(0, 12), 12, 12}, {"z"}}},
      {"long literals, far distance", {{long_lits, 200, 290}, {"q", 5, 2}}},
      {"ends on a match", {{"xy", 9, 2}}},
  };
  for (auto& [name, toks] : cases) {
    SCOPED_TRACE(name);
    Bytes expect;
    Bytes block = make(toks, expect);
    auto got = base::lz_decompress(block);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, expect);
  }
  // faults: each block is 5 a's, then a bad token
  std::vector<std::tuple<std::string, Bytes, std::string>> bad = {
      {"over-long literal length", {10, 0x85, 0x00, 'a'}, "over-long integer at byte 1"},
      {"over-long match length", {10, 1, 'a', 0x80, 0x00, 1}, "over-long integer at byte 3"},
      {"over-long distance", {10, 1, 'a', 0, 0x81, 0x00}, "over-long integer at byte 4"},
      {"length cut off", {10, 1, 'a', 0x84}, "blob ends early at byte 4"},
      {"distance cut off", {10, 1, 'a', 0}, "blob ends early at byte 4"},
      {"literals cut off", {10, 5, 'a', 'b'}, "blob ends early at byte 4"},
      {"literals past the length", {3, 4, 'a', 'b', 'c', 'd'}, "compressed block overruns its length"},
      {"match past the length", {6, 1, 'a', 2, 1}, "compressed block overruns its length"},
      {"distance before the start", {10, 1, 'a', 0, 2}, "compressed block has a bad distance"},
      {"distance past the window", {10, 1, 'a', 0, 0x80, 0x80, 0x04}, "compressed block has a bad distance"},
      {"trailing bytes", {2, 2, 'a', 'b', 0}, "compressed block has trailing bytes"},
      {"raw length cut off", {0x80}, "blob ends early at byte 1"},
  };
  for (auto& [name, block, msg] : bad) {
    SCOPED_TRACE(name);
    auto r = base::lz_decompress(block);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, msg);
  }
}

// One token of an LZ block, as the decoder reads it.
struct LzToken {
  std::uint64_t literals, match_len, dist;  // match_len 0: the block ends after the literals
};
std::vector<LzToken> lz_tokens(const Bytes& block) {
  Reader r(block);
  const std::uint64_t raw = *r.uleb();
  std::vector<LzToken> out;
  std::uint64_t have = 0;
  while (have < raw) {
    LzToken t{*r.uleb(), 0, 0};
    EXPECT_TRUE(r.take(static_cast<std::size_t>(t.literals)).has_value());
    have += t.literals;
    if (have < raw) {
      t.match_len = *r.uleb() + 4;
      t.dist = *r.uleb();
      have += t.match_len;
    }
    out.push_back(t);
  }
  return out;
}
std::uint64_t uleb_bytes(std::uint64_t v) {
  std::uint64_t n = 1;
  while (v >= 0x80) { v >>= 7; ++n; }
  return n;
}
Bytes splitmix_bytes(std::size_t n, std::uint64_t seed) {
  Bytes b(n);
  for (auto& x : b) {
    seed += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    x = static_cast<std::uint8_t>(z ^ (z >> 31));
  }
  return b;
}
Bytes words(std::size_t n, std::uint64_t seed) {  // text from a small vocabulary
  static const char* kWords[] = {"the ", "party ", "shall ", "deliver ", "goods ", "within ", "thirty ", "days ", "of ",
                                 "notice ", "agreement ", "term ", "and ", "to ", "clause ", "under "};
  Bytes r = splitmix_bytes(n, seed), out;
  for (std::size_t i = 0; out.size() < n; ++i) {
    const char* w = kWords[r[i % r.size()] % 16];
    out.insert(out.end(), w, w + std::strlen(w));
  }
  out.resize(n);
  return out;
}
Bytes column_like(std::size_t n) {  // small numbers in runs, with repeats far apart
  Bytes out;
  Bytes r = splitmix_bytes(n, 7);
  for (std::size_t i = 0; out.size() < n; ++i) {
    std::size_t run = 1 + r[i % n] % 9;
    for (std::size_t k = 0; k < run && out.size() < n; ++k) out.push_back(static_cast<std::uint8_t>(r[(i * 7) % n] % 5));
  }
  return out;
}

// Random bytes past the optimal-parse limit, with 5,000 bytes copied from 40,000 bytes back.
Bytes random_with_repeat() {
  Bytes b = splitmix_bytes((std::size_t{1} << 20) + 60000, 9);
  const std::size_t at = (std::size_t{1} << 20) + 20000;
  std::memcpy(b.data() + at, b.data() + at - 40000, 5000);
  return b;
}

// Every block the encoder writes reads back, keeps to the token rules (matches of 4 ... 1,024 bytes
// at distances 1 ... 65,535 within what was produced), never exceeds 256:1, and, at either parse,
// never spends more bytes on a match than its literals would take.
TEST(Lz, BlocksKeepTheTokenRulesAtBothParses) {
  Bytes far = splitmix_bytes(70000, 3);  // the same random block again, past the window
  Bytes far2 = far;
  far2.insert(far2.end(), far.begin(), far.end());
  Bytes near_far = splitmix_bytes(20000, 4);  // a 4-byte repeat 19,996 bytes back: cheaper as literals
  std::memcpy(near_far.data() + 19990, near_far.data(), 4);
  struct Case {
    const char* name;
    Bytes in;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"three bytes", {'a', 'b', 'c'}},
      {"exactly four", {'a', 'a', 'a', 'a'}},
      {"one byte repeated", Bytes(300000, 'x')},
      {"random", splitmix_bytes(100000, 1)},
      {"words", words(200000, 2)},
      {"column-like", column_like(150000)},
      {"random block twice, 70,000 apart", far2},
      {"a far 4-byte repeat", near_far},
      {"words at the optimal-parse limit", words(std::size_t{1} << 20, 5)},
      {"words one byte past it", words((std::size_t{1} << 20) + 1, 5)},
      // the large-body parse: long misses (its search steps ahead), runs, and a repeat it meets
      // only after skipping into it (found by extending the match backwards)
      {"one byte repeated, large", Bytes((std::size_t{1} << 20) + 5000, 'x')},
      {"random, large", splitmix_bytes((std::size_t{1} << 20) + 3, 8)},
      {"column-like, large", column_like((std::size_t{1} << 20) + 7)},
      {"random with a repeat 40,000 back, large", random_with_repeat()},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes block = base::lz_compress(c.in);
    auto back = base::lz_decompress(block);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, c.in);
    EXPECT_LE(c.in.size(), 256 * block.size() + 65536);
    std::uint64_t produced = 0;
    for (auto& t : lz_tokens(block)) {
      produced += t.literals;
      if (t.match_len == 0) continue;
      EXPECT_GE(t.match_len, 4u);
      EXPECT_LE(t.match_len, 1024u);
      EXPECT_GE(t.dist, 1u);
      EXPECT_LE(t.dist, std::min<std::uint64_t>(65535, produced));
      EXPECT_LE(1 + uleb_bytes(t.match_len - 4) + uleb_bytes(t.dist), t.match_len) << "at " << produced;
      produced += t.match_len;
    }
    EXPECT_EQ(produced, c.in.size());
  }
  // the large-body parse finds the repeat whole although its search skips: the block saves all of
  // it but its five matches' few bytes and the literal lengths
  const Bytes rep = random_with_repeat();
  EXPECT_LT(base::lz_compress(rep).size(), rep.size() - 4900);
}

// The large-body parse is part of the format's output: the blocks it wrote for these inputs when
// first written (their sizes and CRC-32s), so a faster search loop has to find the same tokens.
// Words (short literal runs, with some at the very end), small numbers in runs, and random bytes
// (long literal runs, a search that steps ahead) before text and a repeat of both.
TEST(Lz, LargeBodyBlocksAreTheFirstWrittenOnes) {
  Bytes mixed = splitmix_bytes(700000, 9);
  const Bytes w = words(900000, 4);
  mixed.insert(mixed.end(), w.begin(), w.end());
  mixed.insert(mixed.end(), mixed.begin() + 650000, mixed.begin() + 760000);
  struct Case {
    const char* name;
    Bytes in;
    std::size_t block;
    std::uint32_t crc;
  };
  const Case cases[] = {
      {"words", words((std::size_t{1} << 20) + 70000, 5), 526753, 0xEB790A04u},
      {"column-like", column_like((std::size_t{1} << 21) + 11), 1078888, 0x41FBEA82u},
      {"random then words", mixed, 1202540, 0xB57F4567u},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes block = base::lz_compress(c.in);
    EXPECT_EQ(block.size(), c.block);
    EXPECT_EQ(base::crc32(block), c.crc);
  }
}

// A body written in pieces seals to the same blob as the whole body: the large-body parse reads its
// input through a window that the pieces fill, and a body whose block does not pay is written again
// raw. Pieces of one byte, of odd sizes and larger than the window.
TEST(Lz, BodiesWrittenInPiecesSealAsWholeBodies) {
  struct Case {
    const char* name;
    Bytes in;
  };
  std::vector<Case> cases = {
      {"small words", words(5000, 3)},
      {"words, large", words((std::size_t{1} << 20) + 70000, 5)},
      {"column-like, large", column_like((std::size_t{1} << 21) + 11)},
      {"random, large (sealed raw)", splitmix_bytes((std::size_t{1} << 20) + 3, 8)},
      {"random with a repeat 40,000 back, large", random_with_repeat()},
  };
  // long random stretches (their pending literals outgrow the window) between repeats
  Bytes mixed = splitmix_bytes(700000, 9);
  const Bytes w = words(900000, 4);
  mixed.insert(mixed.end(), w.begin(), w.end());
  mixed.insert(mixed.end(), mixed.begin() + 650000, mixed.begin() + 760000);
  cases.push_back({"random then words, large", mixed});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes want = base::seal(base::kSnapshot, c.in, true);
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4093}, std::size_t{300000}, c.in.size()}) {
      if (piece == 1 && c.in.size() > (std::size_t{1} << 20) + 100000) continue;  // slow under the sanitizers
      SCOPED_TRACE(piece);
      int calls = 0;
      Bytes got = base::seal_written(base::kSnapshot, c.in.size(), true, [&](base::BodySink& s) {
        ++calls;
        for (std::size_t at = 0; at < c.in.size(); at += piece) s.put(c.in.data() + at, std::min(piece, c.in.size() - at));
      });
      EXPECT_EQ(got, want);
      EXPECT_LE(calls, 2);
    }
    auto back = base::open(want);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->body, c.in);
  }
}

// A writer that puts other than the bytes it announced still gets a blob that reads back its body.
TEST(Lz, BodyOfAnotherSizeThanAnnouncedIsSealedRaw) {
  const Bytes in = words((std::size_t{1} << 20) + 5000, 6);
  for (std::size_t announced : {in.size() - 1, in.size() + 1}) {
    Bytes got = base::seal_written(base::kSnapshot, announced, true, [&](base::BodySink& s) { s.put(in.data(), in.size()); });
    auto back = base::open(got);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(back->body, in);
  }
}

// Known blocks of this encoder: a run of one period, literals only, and two repeats with literals
// between them.
TEST(Lz, KnownBlocks) {
  auto bytes = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
  // literals "abcd", then 12 bytes copied from 4 back
  EXPECT_EQ(base::lz_compress(bytes("abcdabcdabcdabcd")), (Bytes{16, 4, 'a', 'b', 'c', 'd', 8, 4}));
  EXPECT_EQ(base::lz_compress(bytes("abc")), (Bytes{3, 3, 'a', 'b', 'c'}));
  // "xabcdy", "abcd" from 5 back, "eq", "abcdeq" from 6 back
  EXPECT_EQ(base::lz_compress(bytes("xabcdyabcdeqabcdeq")),
            (Bytes{18, 6, 'x', 'a', 'b', 'c', 'd', 'y', 0, 5, 2, 'e', 'q', 2, 6}));
}

TEST(Values, RoundTripEdgeValues) {
  std::vector<Value> vals = {
      Value(), Value(true), Value(false), Value(std::nan("")), Value(-0.0), Value(1.5),
      Value(std::numeric_limits<std::int64_t>::min()), Value(std::numeric_limits<std::int64_t>::max()),
      Value(""), Value("h\xC3\xA9llo \xF0\x9F\x98\x80"), Value::binary({0, 1, 255}), Value::list({}), Value::map({}),
      Value::map({{"z", Value(1)}, {"a", Value::list({Value(2.0), Value::map({{"", Value()}})})}}),
  };
  for (auto& v : vals) {
    Writer w;
    detail::encode_value(w, v);
    Reader r(w.out);
    auto back = detail::decode_value(r);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(*back == v) << v.to_json();
    EXPECT_TRUE(r.done());
  }
  Writer w;
  detail::encode_value(w, Value(-0.0));
  EXPECT_EQ(w.out[8], 0x80);  // sign bit kept
  Writer n;
  detail::encode_value(n, Value(-std::nan("")));
  EXPECT_EQ(n.out, (Bytes{3, 0, 0, 0, 0, 0, 0, 0xF8, 0x7F}));
  // a map with keys out of order is refused
  Bytes bad = {8, 2, 1, 'b', 0, 1, 'a', 0};
  Reader rb(bad);
  EXPECT_FALSE(detail::decode_value(rb).has_value());
  // storable check
  EXPECT_FALSE(detail::check_value(Value::container(ContainerId::root("doc", Kind::Map))).has_value());
  Value deep = Value(1);
  for (int i = 0; i < 70; ++i) deep = Value::list({deep});
  EXPECT_FALSE(detail::check_value(deep).has_value());
}

TEST(Values, AssignmentsKeepTheirSourceAndDeepValuesRelease) {
  Value v = Value::list({Value::map({{"k", Value("inner")}}), Value(2.0)});
  Value& self = v;
  v = self;  // self-assignment keeps the value
  EXPECT_EQ(v.to_json(), R"([{"k":"inner"},2])");
  v = v.as_list()[0];  // from a part of itself: the part outlives the assignment
  EXPECT_EQ(v.to_json(), R"({"k":"inner"})");
  Value moved = std::move(v);
  EXPECT_TRUE(v.is_null());  // NOLINT: a moved-from value is null
  EXPECT_EQ(moved.as_map()[0].second.as_string(), "inner");
  Value shared = moved;  // a shared rep is left to its other owner
  moved = Value();
  EXPECT_EQ(shared.as_map()[0].second.as_string(), "inner");
  // 20,000 levels: destroyed by a loop, not one frame per level (recursion overflowed the stack)
  Value deep = Value(1);
  for (int i = 0; i < 20000; ++i) deep = i % 2 ? Value::list({deep}) : Value::map({{"k", deep}});
}

TEST(VersionEncodings, RoundTripAndAreCanonical) {
  VersionVector v;
  v.set(5, 3);
  v.set(0, 1);
  v.set(kReservedPeer - 1, 0x7FFFFFFF);
  auto b = v.encode();
  auto back = VersionVector::decode(b);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, v);
  EXPECT_EQ(back->encode(), b);
  auto f = Frontiers::of({{7, 2}, {1, 9}, {7, 2}});
  EXPECT_EQ(f.ids().size(), 2u);
  auto fb = Frontiers::decode(f.encode());
  ASSERT_TRUE(fb.has_value());
  EXPECT_EQ(*fb, f);
  auto wrong = Frontiers::decode(b);
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().message, "expected frontiers, found a version vector");
  EXPECT_EQ(VersionVector::decode(f.encode()).error().message, "expected a version vector, found frontiers");
}

TEST(Envelope, ChecksRunInOrderWithTheirOwnErrors) {
  Doc d(1);
  auto good = *d.export_updates({});
  ASSERT_EQ(good.size(), 15u);
  EXPECT_TRUE(is_empty_update(good));
  auto reseal = [](Bytes b) {
    auto c = base::crc32(std::span(b).first(b.size() - 4));
    for (int i = 0; i < 4; ++i) b[b.size() - 4 + i] = static_cast<std::uint8_t>(c >> (8 * i));
    return b;
  };
  struct Case { Bytes blob; std::string msg; ErrorKind kind; };
  Bytes magic = good; magic[0] = 'X';
  Bytes kind = good; kind[4] = 9;
  Bytes v0 = good; v0[5] = 0;
  Bytes v2 = good; v2[5] = 2;
  Bytes flags = good; flags[6] = 4;
  Bytes crc = good; crc[8] ^= 1;
  Bytes stray = good; stray.insert(stray.end() - 4, {0, 0, 0, 0, 0});
  Bytes early = good; early.erase(early.end() - 5);
  std::vector<Case> cases = {
      {Bytes(good.begin(), good.begin() + 7), "blob too short (7 bytes)", ErrorKind::Malformed},
      {magic, "not a crdt blob", ErrorKind::Malformed},
      {kind, "unknown blob kind 9", ErrorKind::Malformed},
      {v0, "format version 0 is invalid", ErrorKind::Malformed},
      {v2, "format version 2 is newer than this build reads (1)", ErrorKind::NewerFormat},
      {flags, "unknown flags 0x04", ErrorKind::Malformed},
      {crc, "checksum mismatch", ErrorKind::Malformed},
      {reseal(stray), "5 stray bytes at byte 11", ErrorKind::Malformed},
      {reseal(early), "blob ends early at byte 10", ErrorKind::Malformed},
  };
  for (auto& c : cases) {
    Doc t(2);
    auto r = t.import(c.blob);
    ASSERT_FALSE(r.has_value()) << c.msg;
    EXPECT_EQ(r.error().message, c.msg);
    EXPECT_EQ(r.error().kind, c.kind);
  }
  auto info = inspect(good);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->kind, 1);
  EXPECT_EQ(info->changes, 0u);
  EXPECT_FALSE(is_empty_update(v2));
  Doc t(3);
  auto r = t.import(VersionVector().encode());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "expected an update, found a version vector");
}

}  // namespace
}  // namespace ov_crdt

namespace ov_crdt {
namespace {

// The encoder numbers peers, keys and containers as it meets them and renumbers its columns once the
// tables are sorted. Twelve writers, met in an order far from the sorted one (peers, keys and
// mergeable containers), must come out readable (the decoder insists on sorted tables) and equal.
// The encoders' container table numbers ids in the order they are first met, tells apart ids that
// differ only in kind, peer or counter, and keeps its numbers across the growth of its slots, with
// or without room reserved up front (less than it meets, more, or after half have been met).
TEST(ContTable, NumbersInFirstMetOrderAndFindsEveryKind) {
  const ContainerId doc = ContainerId::root("doc", Kind::Map);
  std::vector<ContainerId> ids = {
      doc,
      ContainerId::normal(Id{7, 3}, Kind::Text),
      ContainerId::normal(Id{7, 3}, Kind::List),  // same atom, other kind
      ContainerId::normal(Id{8, 3}, Kind::Text),  // other peer
      ContainerId::normal(Id{7, 4}, Kind::Text),  // other counter
      ContainerId::root("doc", Kind::List),
      ContainerId::mergeable(doc, "styles"),
      ContainerId::normal(Id{0, 0}, Kind::Map),
  };
  for (std::int32_t k = 0; k < 5000; ++k) ids.push_back(ContainerId::normal(Id{9, k}, static_cast<Kind>(k % 3)));
  struct Case {
    const char* name;
    std::size_t before, midway;  // room reserved before the first id and after half of them; 0 none
  };
  for (const Case& c : {Case{"no reservation", 0, 0}, Case{"room for fewer", 100, 0}, Case{"room for more", 20000, 0},
                        Case{"reserved when half are in", 0, 6000}}) {
    SCOPED_TRACE(c.name);
    detail::ContTable t;
    if (c.before) t.reserve(c.before);
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
      if (c.midway && i == ids.size() / 2) t.reserve(c.midway);
      auto [n, fresh] = t.intern(ids[i]);
      EXPECT_EQ(n, i);
      EXPECT_TRUE(fresh);
    }
    for (std::uint32_t i = 0; i < ids.size(); ++i) {
      SCOPED_TRACE(ids[i].to_string());
      EXPECT_EQ(t.find(ids[i]), i);
      auto [n, fresh] = t.intern(ids[i]);
      EXPECT_EQ(n, i);
      EXPECT_FALSE(fresh);
    }
    EXPECT_EQ(t.items, ids);
    for (const ContainerId& absent : {ContainerId::normal(Id{7, 3}, Kind::Map), ContainerId::root("meta", Kind::Map),
                                      ContainerId::mergeable(doc, "page"), ContainerId::normal(Id{9, 5000}, Kind::Text)})
      EXPECT_EQ(t.find(absent), detail::ContTable::kMissing) << absent.to_string();
  }
}

TEST(UpdateBody, TablesAreSortedWhateverOrderTheyAreMetIn) {
  const std::vector<PeerId> peers = {900, 12, 7, (PeerId{1} << 63) + 5, 300, 1, 0, kReservedPeer - 1, 42, 5000, 77, 3};
  Doc all(999);
  all.configure_text_style(testing::styles());
  for (std::size_t i = peers.size(); i-- > 0;) {
    Doc d(peers[i]);
    d.configure_text_style(testing::styles());
    testing::sync(all, d);
    auto doc = d.root_map("doc");
    ASSERT_TRUE(doc.set(std::string(1, static_cast<char>('z' - i)), Value(static_cast<std::int64_t>(i))));
    auto list = doc.insert_list("l" + std::to_string(i));
    ASSERT_TRUE(list.has_value());
    auto text = list->insert_text(0);
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(text->insert(0, "writer " + std::to_string(i)));
    ASSERT_TRUE(text->mark(0, 3, i % 2 ? "strong" : "em", Value(true)));
    auto style = d.root_map("styles").mergeable_map("H" + std::to_string(peers.size() - i));
    ASSERT_TRUE(style.has_value());
    ASSERT_TRUE(style->set("size", Value(static_cast<double>(i))));
    ASSERT_TRUE(style->insert_map("m" + std::to_string(i)).has_value());
    ASSERT_TRUE(d.commit());
    testing::sync(d, all);
  }
  const Bytes snap = *all.export_snapshot();
  const std::string doc_json = all.root_map("doc").deep_value().to_json();
  const std::string styles_json = all.root_map("styles").deep_value().to_json();
  for (const Bytes& blob : {snap, *all.export_updates({})}) {
    Doc d(5);
    auto r = d.import(blob);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(d.root_map("doc").deep_value().to_json(), doc_json);
    EXPECT_EQ(d.root_map("styles").deep_value().to_json(), styles_json);
    EXPECT_EQ(*d.export_snapshot(), snap);
    EXPECT_EQ(d.oplog_vv(), all.oplog_vv());
  }
}

// A state-only snapshot's text runs: two marks with equal values side by side make one run, NaN mark
// values compare equal, overlapping styles split runs, and a document loaded from the snapshot
// (whose texts keep their runs as loaded) writes the same bytes and reads the same delta.
TEST(StateOnly, TextRunsSurviveALoad) {
  Doc a(1);
  a.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  ASSERT_TRUE(t.insert(0, "alpha beta gamma delta epsilon zeta"));
  ASSERT_TRUE(t.mark(0, 5, "strong", Value(true)));
  ASSERT_TRUE(t.mark(5, 10, "strong", Value(true)));  // joins the run before it
  ASSERT_TRUE(t.mark(3, 8, "em", Value(std::nan(""))));
  ASSERT_TRUE(t.mark(8, 12, "em", Value(std::nan(""))));
  ASSERT_TRUE(t.mark(16, 20, "link", Value("https://a")));
  ASSERT_TRUE(t.mark(20, 24, "link", Value("https://b")));
  ASSERT_TRUE(t.remove(26, 2));
  ASSERT_TRUE(a.commit());
  const std::string delta = testing::delta_str(t.delta());
  const Bytes so = *a.export_state_only();
  Doc b(2);
  ASSERT_TRUE(b.import(so).has_value());
  EXPECT_EQ(testing::delta_str(testing::text_at(b).delta()), delta);
  EXPECT_EQ(*b.export_state_only(), so);
  Doc c(3);
  ASSERT_TRUE(c.import(*a.export_snapshot()).has_value());
  EXPECT_EQ(*c.export_state_only(), so);
  // runs joined on equal styles: strong over 0..10 is cut only where em starts and ends
  EXPECT_EQ(delta.find("[alp strong=true]"), 0u) << delta;
}

// A state-only snapshot holds the containers the document reaches, and nothing of those it no
// longer does: a removed map's keys and a removed text's characters and styles are not written,
// while the same ones still reached are.
TEST(StateOnly, RemovedContainersLeaveNoTrace) {
  auto body_of = [](const Bytes& blob) { return std::string(blob.begin(), blob.end()); };  // small: sealed raw
  for (bool removed : {false, true}) {
    Doc a(1);
    a.configure_text_style(testing::styles());
    auto doc = a.root_map("doc");
    ASSERT_TRUE(doc.set("kept", Value(1.0)));
    auto gone = doc.insert_map("gone");
    ASSERT_TRUE(gone.has_value());
    ASSERT_TRUE(gone->set("only_in_gone", Value(2.0)));
    auto list = gone->insert_list("gone_list");
    ASSERT_TRUE(list.has_value());
    auto text = list->insert_text(0);
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(text->insert(0, "removed words"));
    ASSERT_TRUE(text->mark(0, 7, "link", Value("https://gone")));
    auto kept = testing::text_at(a);
    ASSERT_TRUE(kept.insert(0, "kept words"));
    ASSERT_TRUE(kept.mark(0, 4, "strong", Value(true)));
    if (removed) {
      ASSERT_TRUE(doc.remove("gone"));
    }
    ASSERT_TRUE(a.commit());
    const Bytes so = *a.export_state_only();
    ASSERT_LT(so.size(), 1024u);
    const std::string body = body_of(so);
    for (const char* s : {"kept", "body", "strong", "kept words"}) EXPECT_NE(body.find(s), std::string::npos) << s;
    for (const char* s : {"gone", "only_in_gone", "gone_list", "link", "https://gone", "removed words"})
      EXPECT_EQ(body.find(s) != std::string::npos, !removed) << s << (removed ? " written after its removal" : " missing");
    Doc b(2);
    ASSERT_TRUE(b.import(so).has_value());
    EXPECT_EQ(b.root_map("doc").deep_value().to_json(), a.root_map("doc").deep_value().to_json());
    EXPECT_EQ(*b.export_state_only(), so);
  }
}

// The size report walks the body as the decoder does: its parts must cover the body exactly.
TEST(Layout, PartsCoverTheWholeBody) {
  Doc a(1);
  a.configure_text_style(testing::styles());
  auto t = testing::text_at(a);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "part " + std::to_string(i) + " ";
  ASSERT_TRUE(t.insert(0, text));
  ASSERT_TRUE(t.mark(0, 4, "strong", Value(true)));
  ASSERT_TRUE(t.remove(3, 10));
  a.commit();
  for (auto blob : {*a.export_snapshot(), *a.export_updates({})}) {
    auto parts = detail::body_layout(blob);
    ASSERT_TRUE(parts.has_value()) << parts.error().message;
    std::size_t sum = 0;
    for (auto& p : *parts) sum += p.bytes;
    EXPECT_EQ(sum, base::open(blob)->body.size());
  }
  EXPECT_FALSE(detail::body_layout(a.oplog_vv().encode()).has_value());
}

}  // namespace
}  // namespace ov_crdt
