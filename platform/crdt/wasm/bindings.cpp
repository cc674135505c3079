// Embind surface of the crdt library for the TypeScript wrapper: one Core per document, containers
// addressed by small handle numbers, values and reads crossing as encoded bytes. No exceptions:
// a failing call returns a sentinel and leaves its message in takeError().
#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include <ov_crdt/crdt.hpp>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/base.hpp"
#include "doc_impl.hpp"

using namespace ov_crdt;
using emscripten::val;

namespace {

val bytes_view(const Bytes& b) { return val(emscripten::typed_memory_view(b.size(), b.data())); }

Bytes to_bytes(const val& v) {
  Bytes out;
  if (v.isUndefined() || v.isNull()) return out;
  out = emscripten::convertJSArrayToNumberVector<std::uint8_t>(v);
  return out;
}

std::optional<Kind> parse_kind(std::string_view k) {
  if (k == "map") return Kind::Map;
  if (k == "list") return Kind::List;
  if (k == "text") return Kind::Text;
  return std::nullopt;
}

PeerId parse_peer(const std::string& s, bool& ok);

// Parses the strings of ContainerId::to_string: "root:map:doc", "17@4242:list", "<parent>/<key>:map".
std::optional<ContainerId> parse_id(std::string_view s, int depth) {
  if (depth > 512) return std::nullopt;
  if (s.substr(0, 5) == "root:") {
    auto rest = s.substr(5);
    auto c = rest.find(':');
    if (c == std::string_view::npos) return std::nullopt;
    auto k = parse_kind(rest.substr(0, c));
    if (!k || c + 1 >= rest.size()) return std::nullopt;
    return ContainerId::root(std::string(rest.substr(c + 1)), *k);
  }
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto k = parse_kind(s.substr(colon + 1));
  if (!k) return std::nullopt;
  auto head = s.substr(0, colon);
  auto at = head.find('@');
  bool digits = at != std::string_view::npos && at > 0;
  for (std::size_t i = 0; digits && i < head.size(); ++i)
    if (i != at && (head[i] < '0' || head[i] > '9')) digits = false;
  if (digits) {
    bool ok1, ok2;
    PeerId ctr = parse_peer(std::string(head.substr(0, at)), ok1);
    PeerId peer = parse_peer(std::string(head.substr(at + 1)), ok2);
    if (!ok1 || !ok2 || ctr > 0x7FFFFFFE || peer == kReservedPeer) return std::nullopt;
    return ContainerId::normal(Id{peer, static_cast<Counter>(ctr)}, *k);
  }
  if (*k != Kind::Map) return std::nullopt;
  // mergeable: try each '/' from the right as the parent/key split
  for (auto slash = head.rfind('/'); slash != std::string_view::npos; slash = slash ? head.rfind('/', slash - 1) : std::string_view::npos) {
    auto parent = parse_id(head.substr(0, slash), depth + 1);
    if (parent && parent->kind() == Kind::Map) return ContainerId::mergeable(*parent, std::string(head.substr(slash + 1)));
    if (slash == 0) break;
  }
  return std::nullopt;
}

PeerId parse_peer(const std::string& s, bool& ok) {
  ok = !s.empty() && s.size() <= 20;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') { ok = false; break; }
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (~0ull - d) / 10) { ok = false; break; }
    v = v * 10 + d;
  }
  return v;
}

void put_delta(base::Writer& w, const std::vector<Segment>& d) {
  w.uleb(d.size());
  for (auto& s : d) {
    w.str(s.text);
    w.uleb(s.attrs.size());
    for (auto& [k, v] : s.attrs) {
      w.str(k);
      detail::encode_value(w, v);
    }
  }
}

// What one byte of valid UTF-8 adds to the UTF-16 units of its bytes' count: one unit per byte that
// starts a character, two for four-byte ones, so a continuation byte takes one back and a
// four-byte lead adds one.
inline std::size_t utf16_adjust(std::size_t units, std::uint8_t b) {
  return units + ((b & 0xF8) == 0xF0) - ((b & 0xC0) == 0x80);
}

// UTF-16 units of valid UTF-8.
std::size_t utf16_units(std::string_view s) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0, units = n;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((w & 0x8080808080808080ull) == 0) continue;  // ASCII
    for (std::size_t j = i; j < i + 8; ++j) units = utf16_adjust(units, p[j]);
  }
  for (; i < n; ++i) units = utf16_adjust(units, p[i]);
  return units;
}

// A growable byte buffer whose writes are inlined: the library's string and vector appends, and
// its memcpy on unaligned bytes, cost more than the tree read itself.
class Buf {
 public:
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { std::free(p_); }

  const std::uint8_t* data() const { return p_; }
  std::size_t size() const { return n_; }
  void byte(std::uint8_t b) {
    if (n_ == cap_) grow(1);
    p_[n_++] = b;
  }
  void uleb(std::uint64_t v) {
    if (cap_ - n_ < 10) grow(10);
    while (v >= 0x80) {
      p_[n_++] = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    p_[n_++] = static_cast<std::uint8_t>(v);
  }
  void u64le(std::uint64_t v) {
    if (cap_ - n_ < 8) grow(8);
    std::memcpy(p_ + n_, &v, 8);  // wasm is little-endian
    n_ += 8;
  }
  // Room for k more bytes and 8 to spare, so that short copies may write whole words past the end
  // (bytes past size() are never read, and the next write overwrites them).
  std::uint8_t* room(std::size_t k) {
    if (cap_ - n_ < k + 8) grow(k + 8);
    return p_ + n_;
  }
  // Small copies in words (wasm loads and stores need no alignment); the attribute keeps the
  // compiler from turning the loops back into calls of memcpy.
  __attribute__((no_builtin("memcpy"))) void raw(const void* src, std::size_t k) {
    if (k >= 256) {
      if (cap_ - n_ < k) grow(k);
      std::memcpy(p_ + n_, src, k);
      n_ += k;
      return;
    }
    std::uint8_t* d = room(k);
    n_ += k;
    copy_short(d, static_cast<const std::uint8_t*>(src), k);
  }
  // raw() for valid UTF-8, in the same pass counting its UTF-16 units.
  __attribute__((no_builtin("memcpy"))) std::size_t utf8(const char* src, std::size_t k) {
    if (k >= 256) {
      raw(src, k);
      return utf16_units(std::string_view(src, k));
    }
    std::uint8_t* d = room(k);
    n_ += k;
    const auto* s = reinterpret_cast<const std::uint8_t*>(src);
    std::size_t i = 0, units = k;
    std::uint64_t w;
    for (; i + 8 <= k; i += 8) {
      __builtin_memcpy(&w, s + i, 8);
      __builtin_memcpy(d + i, &w, 8);
      if ((w & kHigh) != 0) units = adjust(units, w);
    }
    if (i == k) return units;
    // The last 1 to 7 bytes: the word that ends with them (read within the source when it has 8
    // bytes, else put together from the source), stored whole, counted without the bytes before.
    const std::size_t left = k - i;
    if (k >= 8) {
      __builtin_memcpy(&w, s + k - 8, 8);
      __builtin_memcpy(d + k - 8, &w, 8);
      w >>= 8 * (8 - left);
    } else {
      w = short_word(s, k);
      __builtin_memcpy(d, &w, 8);
    }
    if ((w & kHigh) != 0) units = adjust(units, w);
    return units;
  }

  // Copies k < 256 bytes to d, which has room for k + 8.
  __attribute__((no_builtin("memcpy"))) static void copy_short(std::uint8_t* d, const std::uint8_t* s, std::size_t k) {
    std::uint64_t w;
    std::size_t i = 0;
    for (; i + 8 <= k; i += 8) {
      __builtin_memcpy(&w, s + i, 8);
      __builtin_memcpy(d + i, &w, 8);
    }
    if (i == k) return;
    if (k >= 8) {
      __builtin_memcpy(&w, s + k - 8, 8);
      __builtin_memcpy(d + k - 8, &w, 8);
    } else {
      w = short_word(s, k);
      __builtin_memcpy(d, &w, 8);
    }
  }
  // Takes k bytes written at room() into the buffer.
  void advance(std::size_t k) { n_ += k; }

  // The first n < 8 bytes of p as a little-endian word, the rest zero, from loads that overlap
  // (the first and the last 4 bytes, or up to three single bytes) instead of a loop.
  static std::uint64_t short_word(const std::uint8_t* p, std::size_t n) {
    if (n >= 4) {
      std::uint32_t lo, hi;
      __builtin_memcpy(&lo, p, 4);
      __builtin_memcpy(&hi, p + n - 4, 4);
      return lo | static_cast<std::uint64_t>(hi) << (8 * (n - 4));
    }
    if (n == 0) return 0;
    return p[0] | static_cast<std::uint64_t>(p[n >> 1]) << (8 * (n >> 1)) | static_cast<std::uint64_t>(p[n - 1]) << (8 * (n - 1));
  }

 private:
  static constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  // utf16_adjust for the bytes of a word at once (zero bytes change nothing): less one unit per
  // byte 10xxxxxx, one more per byte 11110xxx.
  static std::size_t adjust(std::size_t units, std::uint64_t w) {
    const auto continuations = static_cast<std::size_t>(__builtin_popcountll(w & ~(w << 1) & kHigh));
    const auto four_byte_leads = static_cast<std::size_t>(__builtin_popcountll(w & (w << 1) & (w << 2) & (w << 3) & ~(w << 4) & kHigh));
    return units + four_byte_leads - continuations;
  }
  void grow(std::size_t k) {
    std::size_t cap = cap_ ? cap_ * 2 : std::size_t{1} << 16;
    while (cap < n_ + k) cap *= 2;
    auto* p = static_cast<std::uint8_t*>(std::realloc(p_, cap));
    if (!p) std::abort();  // out of memory
    p_ = p;
    cap_ = cap;
  }

  std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
};


// Numbers distinct strings in order of first appearance (open addressing on views, which must
// outlive the table). The library's unordered_map costs several times more per lookup here: its
// hash, its prime-sized buckets and memcmp are all calls. A slot holds a string's first 8 bytes,
// so most lookups never read the strings they compare.
class StringTable {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  std::size_t size() const { return count_; }
  // The number of s, and whether s is new; a string not in the table is only added with `add`
  // (else kNone).
  __attribute__((always_inline)) std::pair<std::uint32_t, bool> find(std::string_view s, bool add) {
    if (2 * (count_ + 1) > slots_.size()) rehash();
    const std::size_t mask = slots_.size() - 1;
    const std::uint64_t head = word(s.data(), s.size());
    for (std::size_t i = hash(head, s) & mask;; i = (i + 1) & mask) {
      Slot& x = slots_[i];
      if (x.p == nullptr) {
        if (!add) return {kNone, false};
        x = Slot{head, s.data() ? s.data() : "", static_cast<std::uint32_t>(s.size()), static_cast<std::uint32_t>(count_)};
        return {static_cast<std::uint32_t>(count_++), true};
      }
      if (x.head == head && x.n == s.size() && (s.size() <= 8 || same(x.p + 8, s.data() + 8, s.size() - 8))) return {x.index, false};
    }
  }

 private:
  struct Slot {
    std::uint64_t head = 0;
    const char* p = nullptr;  // null: empty
    std::uint32_t n = 0, index = 0;
  };
  // The first min(n, 8) bytes, little-endian, the rest zero.
  static std::uint64_t word(const char* p, std::size_t n) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(p);
    if (n < 8) return Buf::short_word(b, n);
    std::uint64_t w;
    __builtin_memcpy(&w, b, 8);
    return w;
  }
  static std::size_t hash(std::uint64_t head, std::string_view s) {
    const std::size_t n = s.size();
    std::uint64_t h = (head ^ n) * 0x9E3779B97F4A7C15ull;
    if (n > 8) h = (h ^ word(s.data() + n - 8, 8)) * 0xC2B2AE3D27D4EB4Full;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
  // n bytes alike, compared in words; a last part shorter than a word is compared as the 8 bytes
  // that end at a + n and b + n (the callers pass pointers 8 bytes into their strings).
  __attribute__((no_builtin("memcmp", "bcmp"))) static bool same(const char* a, const char* b, std::size_t n) {
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8)
      if (word(a + i, 8) != word(b + i, 8)) return false;
    return i == n || word(a + n - 8, 8) == word(b + n - 8, 8);
  }
  void rehash() {
    std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& x : old) {
      if (x.p == nullptr) continue;
      std::size_t i = hash(x.head, std::string_view(x.p, x.n)) & mask;
      while (slots_[i].p != nullptr) i = (i + 1) & mask;
      slots_[i] = x;
    }
  }

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

// "00" to "99", for writing numbers two digits at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// toTree's bytes, written as the tree is walked (Handle::visit_tree). The layout is private to
// the wrapper (index.ts), which reads it in the same order. Three buffers:
//   strings: the UTF-8 of every string, one after the other;
//   cuts: where strings is cut into pieces of about kPiece bytes, always between two strings.
//     The wrapper decodes a piece at once when it reaches it: pieces this size are made in the
//     engine's young generation, where one large string would cost fresh pages every time;
//   body: the structure. In it a string is its length in UTF-16 units, and stands for the next
//     stretch of the decoded piece, or of the next piece when this one has no more.
// body: the first node's item, then every node's content in the order of the walk (tree.hpp),
// each ended by a 0 byte:
//   map: per entry, the ref of its key and an item · list: per element, an item
//   text: per run, uleb 1 + n, n × (ref of a style key, value), then the run's string
//   item: a value, or a child: its node tag and its id (a string)
//   value: a tag, then null, false, true: nothing · f64: 8 bytes LE · i64: zigzag uleb ·
//     string: a string · ref: a ref · binary: uleb n, n bytes · list: uleb n, n values ·
//     map: uleb n, n × (ref of the key, value)
//   ref: uleb i + 1, for entry i of a table of repeated strings (keys and short string values),
//     which grows as they first appear: when i is the table's size, the new string follows.
namespace tree_tag {
enum : std::uint8_t { End, Null, False, True, F64, I64, String, Ref, Binary, List, Map, MapNode, ListNode, TextNode };
}

class TreeBytes final : public TreeVisitor {
 public:
  // String values of up to kShared bytes go through the table while it holds fewer than kTable
  // strings: node names, styles and such repeat.
  static constexpr std::size_t kShared = 24;
  static constexpr std::size_t kTable = 1024;
  static constexpr std::size_t kPiece = 32 * 1024;

  Buf strings, body;
  std::vector<std::uint32_t> cuts;

  explicit TreeBytes(const ContainerId& root) { child(root); }
  void node(std::uint32_t) override {}
  void key(std::string_view k) override { ref(k); }
  void value(const Value& v) override { put(v); }
  void child(const ContainerId& id) override {
    body.byte(static_cast<std::uint8_t>(tree_tag::MapNode + static_cast<std::uint8_t>(id.kind())));
    if (!id.is_normal()) {
      str(id.to_string());
      return;
    }
    // "counter@peer:kind", the part after the counter kept per peer and kind
    const Id op = id.op();
    if (last_peer_ >= peers_.size() || peers_[last_peer_].first != op.peer) {
      last_peer_ = 0;
      while (last_peer_ < peers_.size() && peers_[last_peer_].first != op.peer) ++last_peer_;
      if (last_peer_ == peers_.size()) {
        const std::string p = "@" + std::to_string(op.peer) + ":";
        peers_.emplace_back(op.peer, std::array<std::string, 3>{p + "map", p + "list", p + "text"});
      }
    }
    const std::string& tail = peers_[last_peer_].second[static_cast<std::size_t>(id.kind())];
    // the counter's digits written in place, two at a time from the last
    auto c = static_cast<std::uint32_t>(op.counter);
    std::size_t n = 1;
    for (std::uint32_t p10 = 10; n < 10 && c >= p10; p10 *= 10) ++n;
    std::uint8_t* d = strings.room(n + tail.size());
    std::size_t i = n;
    for (; c >= 100; c /= 100) {
      const char* two = kDigitPairs + 2 * (c % 100);
      d[--i] = static_cast<std::uint8_t>(two[1]);
      d[--i] = static_cast<std::uint8_t>(two[0]);
    }
    if (c >= 10) {
      d[1] = static_cast<std::uint8_t>(kDigitPairs[2 * c + 1]);
      d[0] = static_cast<std::uint8_t>(kDigitPairs[2 * c]);
    } else {
      d[0] = static_cast<std::uint8_t>('0' + c);
    }
    Buf::copy_short(d + n, reinterpret_cast<const std::uint8_t*>(tail.data()), tail.size());
    strings.advance(n + tail.size());
    body.uleb(n + tail.size());  // ASCII
    boundary();
  }
  void run(std::span<const Style> styles) override {
    close_run();
    body.uleb(1 + styles.size());
    for (const auto& [k, v] : styles) {
      ref(k);
      put(*v);
    }
    in_run_ = true;
  }
  void text(std::string_view s) override { run_units_ += strings.utf8(s.data(), s.size()); }
  void end() override {
    close_run();
    body.byte(tree_tag::End);
  }

 private:
  void close_run() {
    if (!in_run_) return;
    body.uleb(run_units_);
    run_units_ = 0;
    in_run_ = false;
    boundary();
  }
  void str(std::string_view s) {
    body.uleb(strings.utf8(s.data(), s.size()));
    boundary();
  }
  // Called after each whole string: cuts the strings when the piece is long enough.
  void boundary() {
    if (strings.size() - piece_ >= kPiece) cut();
  }
  __attribute__((noinline)) void cut() {
    piece_ = strings.size();
    cuts.push_back(static_cast<std::uint32_t>(piece_));
  }
  // Strings named here are views into the document's state, which outlives the walk.
  void ref(std::string_view s) {
    auto [i, fresh] = table_.find(s, true);
    body.uleb(i + 1);
    if (fresh) str(s);
  }
  // A short string value: through the table while it is small enough to stay in the cache
  // (the first ones seen are mostly the repeated ones), else on its own.
  void short_string(std::string_view s) {
    auto [i, fresh] = table_.find(s, table_.size() < kTable);
    if (i == StringTable::kNone) {
      body.byte(tree_tag::String);
      str(s);
      return;
    }
    body.byte(tree_tag::Ref);
    body.uleb(i + 1);
    if (fresh) str(s);
  }
  // Values nest no deeper than the value encoding lets them: the recursion is bounded.
  void put(const Value& v) {
    using T = Value::Type;
    switch (v.type()) {
      case T::Null: body.byte(tree_tag::Null); break;
      case T::Bool: body.byte(v.as_bool() ? tree_tag::True : tree_tag::False); break;
      case T::Double: {
        body.byte(tree_tag::F64);
        std::uint64_t bits;
        const double x = v.as_double();
        std::memcpy(&bits, &x, 8);
        body.u64le(bits);
        break;
      }
      case T::I64: {
        body.byte(tree_tag::I64);
        const std::int64_t x = v.as_i64();
        body.uleb((static_cast<std::uint64_t>(x) << 1) ^ static_cast<std::uint64_t>(x >> 63));
        break;
      }
      case T::String: {
        const std::string& s = v.as_string();
        if (s.size() <= kShared) {
          short_string(s);
        } else {
          body.byte(tree_tag::String);
          str(s);
        }
        break;
      }
      case T::Binary: {
        const Bytes& b = v.as_binary();
        body.byte(tree_tag::Binary);
        body.uleb(b.size());
        body.raw(b.data(), b.size());
        break;
      }
      case T::List:
        body.byte(tree_tag::List);
        body.uleb(v.as_list().size());
        for (const auto& e : v.as_list()) put(e);
        break;
      case T::Map:
        body.byte(tree_tag::Map);
        body.uleb(v.as_map().size());
        for (const auto& [k, e] : v.as_map()) {
          ref(k);
          put(e);
        }
        break;
      case T::Container: body.byte(tree_tag::Null); break;  // not stored in documents
    }
  }

  StringTable table_;
  std::vector<std::pair<PeerId, std::array<std::string, 3>>> peers_;
  std::size_t last_peer_ = 0;
  std::size_t run_units_ = 0;
  bool in_run_ = false;
  std::size_t piece_ = 0;  // where the current piece of strings starts
};

}  // namespace

class Core {
 public:
  explicit Core(std::string peer) {
    if (!peer.empty()) {
      bool ok;
      PeerId p = parse_peer(peer, ok);
      if (ok && p != kReservedPeer) doc_ = Doc(p);
    }
  }
  // The wrapper listens only while it has listeners, so commits encode updates only when needed.
  void listenUpdates(bool on) {
    if (!on) {
      sub_u_.cancel();
      return;
    }
    sub_u_ = doc_.on_local_update([this](std::span<const std::uint8_t> u) { updates_.emplace_back(u.begin(), u.end()); });
  }
  void listenChanges(bool on) {
    if (!on) {
      sub_c_.cancel();
      return;
    }
    sub_c_ = doc_.on_change([this](const ChangeEvent& e) {
      base::Writer w;
      w.byte(e.by == ChangeEvent::By::Local ? 0 : 1);
      w.str(e.origin);
      w.uleb(e.roots.size());
      for (auto& r : e.roots) w.str(r);
      w.uleb(e.containers.size());
      for (auto& c : e.containers) w.str(c.to_string());
      events_.push_back(std::move(w.out));
    });
  }
  std::string takeError() { return std::move(err_); }
  std::string peer() const { return std::to_string(doc_.peer_id()); }
  bool setPeer(std::string s) {
    bool ok;
    PeerId p = parse_peer(s, ok);
    if (!ok) return fail_msg("peer " + s + " is not a decimal peer id");
    return check(doc_.set_peer_id(p));
  }
  void setRecordTimestamps(bool on) { doc_.set_record_timestamps(on); }
  void setMergeInterval(double s) { doc_.set_change_merge_interval(static_cast<std::int64_t>(s)); }
  void configTextStyle(val rules) {
    std::vector<std::pair<std::string, Expand>> r;
    val keys = val::global("Object").call<val>("keys", rules);
    int n = keys["length"].as<int>();
    for (int i = 0; i < n; ++i) {
      std::string k = keys[i].as<std::string>();
      std::string v = rules[k].as<std::string>();
      r.emplace_back(k, v == "none" ? Expand::None : Expand::After);
    }
    doc_.configure_text_style(std::move(r));
  }
  int rootMap(std::string name) { return intern(doc_.root_map(name)); }
  int container(std::string id) {
    auto it = by_id_.find(id);
    if (it != by_id_.end()) return it->second;
    auto cid = parse_id(id, 0);
    if (!cid) return -1;
    auto e = doc_.container(*cid);
    if (!e) return -1;
    return intern(std::move(*e));
  }
  std::string cid(int h) { return entry_id(handles_.at(static_cast<std::size_t>(h))); }
  int ckind(int h) {
    auto& e = handles_.at(static_cast<std::size_t>(h));
    return std::holds_alternative<Map>(e) ? 0 : std::holds_alternative<List>(e) ? 1 : 2;
  }
  bool commit(std::string origin, double ts, bool has_ts) {
    CommitOptions o;
    o.origin = std::move(origin);
    if (has_ts) o.timestamp = static_cast<std::int64_t>(ts);
    return check(doc_.commit(o));
  }
  void rollback() { (void)doc_.rollback(); }
  val oplogVersion() { return keep(doc_.oplog_vv().encode()); }
  val oplogFrontiers() { return keep(doc_.oplog_frontiers().encode()); }
  val exportUpdates(val since) {
    VersionVector v;
    if (!since.isUndefined() && !since.isNull()) {
      auto d = VersionVector::decode(to_bytes(since));
      if (!d) return fail_val(d.error().message);
      v = *d;
    }
    return keep_r(doc_.export_updates(v));
  }
  val exportSnapshot() { return keep_r(doc_.export_snapshot()); }
  val exportStateOnly() { return keep_r(doc_.export_state_only()); }
  int importBlob(val b) {
    Bytes bytes = to_bytes(b);
    auto r = doc_.import(bytes);
    if (!r) return fail_int(r.error().message);
    return r->pending ? 1 : 0;
  }
  int importBatch(val arr) {
    int n = arr["length"].as<int>();
    std::vector<Bytes> all;
    for (int i = 0; i < n; ++i) all.push_back(to_bytes(arr[i]));
    std::vector<std::span<const std::uint8_t>> spans(all.begin(), all.end());
    auto r = doc_.import_batch(spans);
    if (!r) return fail_int(r.error().message);
    return r->pending ? 1 : 0;
  }
  // queued events, drained by the wrapper after each call
  int updateCount() const { return static_cast<int>(updates_.size()); }
  val update(int i) { return bytes_view(updates_.at(static_cast<std::size_t>(i))); }
  int eventCount() const { return static_cast<int>(events_.size()); }
  val event(int i) { return bytes_view(events_.at(static_cast<std::size_t>(i))); }
  void clearQueues() {
    updates_.clear();
    events_.clear();
  }

  // ---- maps ----
  val mapGet(int h, std::string key) { return entry_val(as<Map>(h).get(key)); }
  val mapKeys(int h) {
    base::Writer w;
    auto keys = as<Map>(h).keys();
    w.uleb(keys.size());
    for (auto& k : keys) w.str(k);
    return keep(std::move(w.out));
  }
  int mapSize(int h) { return static_cast<int>(as<Map>(h).size()); }
  bool mapSet(int h, std::string key, val v) {
    auto value = decode(v);
    if (!value) return false;
    return check(as<Map>(h).set(key, std::move(*value)));
  }
  bool mapDelete(int h, std::string key) { return check(as<Map>(h).remove(key)); }
  int mapSetMap(int h, std::string key) { return make(as<Map>(h).insert_map(key)); }
  int mapSetList(int h, std::string key) { return make(as<Map>(h).insert_list(key)); }
  int mapMergeable(int h, std::string key) { return make(as<Map>(h).mergeable_map(key)); }
  val deepValue(int h) {
    base::Writer w;
    auto& e = handles_.at(static_cast<std::size_t>(h));
    if (auto* m = std::get_if<Map>(&e)) detail::encode_value(w, m->deep_value());
    else if (auto* l = std::get_if<List>(&e)) detail::encode_value(w, l->deep_value());
    else detail::encode_value(w, Value(std::get<Text>(e).to_string()));
    return keep(std::move(w.out));
  }
  // toTree: the walk writes the buffers, which the wrapper then reads through treeStrings,
  // treeCuts and treeBody (views of the heap: no call that allocates comes between) and gives
  // back with treeDone.
  void tree(int h) {
    auto& e = handles_.at(static_cast<std::size_t>(h));
    const Handle& c = std::holds_alternative<Map>(e)    ? static_cast<const Handle&>(std::get<Map>(e))
                      : std::holds_alternative<List>(e) ? static_cast<const Handle&>(std::get<List>(e))
                                                        : static_cast<const Handle&>(std::get<Text>(e));
    const ContainerId id = c.id();
    tree_ = std::make_unique<TreeBytes>(id);
    c.visit_tree(*tree_);
  }
  val treeStrings() { return val(emscripten::typed_memory_view(tree_->strings.size(), tree_->strings.data())); }
  val treeCuts() { return val(emscripten::typed_memory_view(tree_->cuts.size(), tree_->cuts.data())); }
  val treeBody() { return val(emscripten::typed_memory_view(tree_->body.size(), tree_->body.data())); }
  void treeDone() { tree_.reset(); }

  // ---- lists ----
  int listLength(int h) { return static_cast<int>(as<List>(h).size()); }
  val listGet(int h, int i) { return entry_val(as<List>(h).get(static_cast<std::size_t>(i))); }
  int listInsertMap(int h, int i) { return make(as<List>(h).insert_map(static_cast<std::size_t>(i))); }
  int listInsertText(int h, int i) { return make(as<List>(h).insert_text(static_cast<std::size_t>(i))); }
  bool listInsert(int h, int i, val v) {
    auto value = decode(v);
    if (!value) return false;
    return check(as<List>(h).insert_value(static_cast<std::size_t>(i), std::move(*value)));
  }
  bool listDelete(int h, int i, int n) { return check(as<List>(h).remove(static_cast<std::size_t>(i), static_cast<std::size_t>(n))); }

  // ---- the typing path, called through plain exports (below) rather than embind ----
  unsigned self() { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)); }
  // A buffer of at least n bytes the wrapper writes a text into; n == 0 releases it.
  char* scratch(std::size_t n) {
    if (n == 0) {
      std::string().swap(scratch_);
      return nullptr;
    }
    if (scratch_.size() < n) scratch_.resize(n);
    return scratch_.data();
  }
  bool textInsertScratch(int h, int pos, std::size_t len) {
    if (len > scratch_.size()) return fail_msg("text of " + std::to_string(len) + " bytes is larger than its buffer");
    Text* t = text_at(h);
    if (!t) return false;
    return check(t->insert(static_cast<std::size_t>(pos), std::string_view(scratch_.data(), len), Unit::Utf16));
  }
  bool textDeleteDirect(int h, int pos, int n) {
    Text* t = text_at(h);
    if (!t) return false;
    return check(t->remove(static_cast<std::size_t>(pos), static_cast<std::size_t>(n), Unit::Utf16));
  }
  bool commitPlain() { return check(doc_.commit(CommitOptions{})); }

  // ---- texts (UTF-16 offsets) ----
  int textLength(int h) { return static_cast<int>(as<Text>(h).size(Unit::Utf16)); }
  std::string textString(int h) { return as<Text>(h).to_string(); }
  bool textInsert(int h, int pos, std::string s) { return check(as<Text>(h).insert(static_cast<std::size_t>(pos), s, Unit::Utf16)); }
  bool textDelete(int h, int pos, int n) { return check(as<Text>(h).remove(static_cast<std::size_t>(pos), static_cast<std::size_t>(n), Unit::Utf16)); }
  bool textMark(int h, int s, int e, std::string key, val v) {
    auto value = decode(v);
    if (!value) return false;
    return check(as<Text>(h).mark(static_cast<std::size_t>(s), static_cast<std::size_t>(e), key, std::move(*value), Unit::Utf16));
  }
  bool textUnmark(int h, int s, int e, std::string key) {
    return check(as<Text>(h).unmark(static_cast<std::size_t>(s), static_cast<std::size_t>(e), key, Unit::Utf16));
  }
  val textDelta(int h) {
    base::Writer w;
    put_delta(w, as<Text>(h).delta());
    return keep(std::move(w.out));
  }

 private:
  template <class T>
  T& as(int h) {
    return std::get<T>(handles_.at(static_cast<std::size_t>(h)));
  }
  static std::string entry_id(const Entry& e) {
    if (auto* m = std::get_if<Map>(&e)) return m->id().to_string();
    if (auto* l = std::get_if<List>(&e)) return l->id().to_string();
    return std::get<Text>(e).id().to_string();
  }
  int intern(Entry e) {
    std::string id = entry_id(e);
    auto it = by_id_.find(id);
    if (it != by_id_.end()) return it->second;
    handles_.push_back(std::move(e));
    int h = static_cast<int>(handles_.size() - 1);
    by_id_.emplace(std::move(id), h);
    return h;
  }
  template <class T>
  int make(Result<T> r) {
    if (!r) return fail_int(r.error().message);
    return intern(Entry(std::move(*r)));
  }
  val entry_val(const Entry& e) {
    if (std::holds_alternative<std::monostate>(e)) return val::undefined();
    if (auto* v = std::get_if<Value>(&e)) {
      base::Writer w;
      detail::encode_value(w, *v);
      return keep(std::move(w.out));
    }
    return val(intern(e));
  }
  std::optional<Value> decode(const val& v) {
    Bytes b = to_bytes(v);
    base::Reader r(b);
    auto value = detail::decode_value(r);
    if (!value || !r.done()) {
      err_ = value ? "unsupported value" : value.error().message;
      return std::nullopt;
    }
    return std::move(*value);
  }
  Text* text_at(int h) {
    if (h < 0 || static_cast<std::size_t>(h) >= handles_.size() || !std::holds_alternative<Text>(handles_[static_cast<std::size_t>(h)])) {
      err_ = "handle " + std::to_string(h) + " is not a text";
      return nullptr;
    }
    return &std::get<Text>(handles_[static_cast<std::size_t>(h)]);
  }
  bool check(const Result<void>& r) {
    if (r) return true;
    err_ = r.error().message;
    return false;
  }
  bool fail_msg(std::string m) {
    err_ = std::move(m);
    return false;
  }
  int fail_int(std::string m) {
    err_ = std::move(m);
    return -1;
  }
  val fail_val(std::string m) {
    err_ = std::move(m);
    return val::undefined();
  }
  val keep(Bytes b) {
    out_ = std::move(b);
    return bytes_view(out_);
  }
  val keep_r(Result<Bytes> r) {
    if (!r) return fail_val(r.error().message);
    return keep(std::move(*r));
  }

  Doc doc_;
  std::vector<Entry> handles_;
  std::unordered_map<std::string, int> by_id_;
  std::vector<Bytes> updates_;
  std::vector<Bytes> events_;
  Bytes out_;
  std::unique_ptr<TreeBytes> tree_;
  std::string err_;
  std::string scratch_;
  Subscription sub_u_, sub_c_;
};

// Plain exports for the calls made once per keystroke: embind's generic invoker (no generated
// code under -sDYNAMIC_EXECUTION=0) and its string conversion cost more than the edit itself.
extern "C" {
EMSCRIPTEN_KEEPALIVE char* ov_scratch(Core* c, unsigned n) { return c->scratch(n); }
EMSCRIPTEN_KEEPALIVE int ov_text_insert(Core* c, int h, int pos, unsigned len) { return c->textInsertScratch(h, pos, len) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int ov_text_delete(Core* c, int h, int pos, int n) { return c->textDeleteDirect(h, pos, n) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int ov_commit(Core* c) { return c->commitPlain() ? 1 : 0; }
}

EMSCRIPTEN_BINDINGS(ov_crdt) {
  emscripten::class_<Core>("Core")
      .constructor<std::string>()
      .function("takeError", &Core::takeError)
      .function("self", &Core::self)
      .function("listenUpdates", &Core::listenUpdates)
      .function("listenChanges", &Core::listenChanges)
      .function("peer", &Core::peer)
      .function("setPeer", &Core::setPeer)
      .function("setRecordTimestamps", &Core::setRecordTimestamps)
      .function("setMergeInterval", &Core::setMergeInterval)
      .function("configTextStyle", &Core::configTextStyle)
      .function("rootMap", &Core::rootMap)
      .function("container", &Core::container)
      .function("cid", &Core::cid)
      .function("ckind", &Core::ckind)
      .function("commit", &Core::commit)
      .function("rollback", &Core::rollback)
      .function("oplogVersion", &Core::oplogVersion)
      .function("oplogFrontiers", &Core::oplogFrontiers)
      .function("exportUpdates", &Core::exportUpdates)
      .function("exportSnapshot", &Core::exportSnapshot)
      .function("exportStateOnly", &Core::exportStateOnly)
      .function("importBlob", &Core::importBlob)
      .function("importBatch", &Core::importBatch)
      .function("updateCount", &Core::updateCount)
      .function("update", &Core::update)
      .function("eventCount", &Core::eventCount)
      .function("event", &Core::event)
      .function("clearQueues", &Core::clearQueues)
      .function("mapGet", &Core::mapGet)
      .function("mapKeys", &Core::mapKeys)
      .function("mapSize", &Core::mapSize)
      .function("mapSet", &Core::mapSet)
      .function("mapDelete", &Core::mapDelete)
      .function("mapSetMap", &Core::mapSetMap)
      .function("mapSetList", &Core::mapSetList)
      .function("mapMergeable", &Core::mapMergeable)
      .function("deepValue", &Core::deepValue)
      .function("tree", &Core::tree)
      .function("treeStrings", &Core::treeStrings)
      .function("treeCuts", &Core::treeCuts)
      .function("treeBody", &Core::treeBody)
      .function("treeDone", &Core::treeDone)
      .function("listLength", &Core::listLength)
      .function("listGet", &Core::listGet)
      .function("listInsertMap", &Core::listInsertMap)
      .function("listInsertText", &Core::listInsertText)
      .function("listInsert", &Core::listInsert)
      .function("listDelete", &Core::listDelete)
      .function("textLength", &Core::textLength)
      .function("textString", &Core::textString)
      .function("textInsert", &Core::textInsert)
      .function("textDelete", &Core::textDelete)
      .function("textMark", &Core::textMark)
      .function("textUnmark", &Core::textUnmark)
      .function("textDelta", &Core::textDelta);
  emscripten::function("isEmptyUpdate", emscripten::optional_override([](val b) { return is_empty_update(to_bytes(b)); }));
}
