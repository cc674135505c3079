// Values and the column-oriented update body (also the first part of a snapshot body).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_set>

#include "base/small_vec.hpp"
#include "doc_impl.hpp"
#include "encoding/interner.hpp"

namespace ov_crdt::detail {

using base::malformed;

void encode_value(base::Writer& w, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: w.byte(0); break;
    case Value::Type::Bool: w.byte(v.as_bool() ? 2 : 1); break;
    case Value::Type::Double: {
      w.byte(3);
      double d = v.as_double();
      std::uint64_t bits;
      if (std::isnan(d)) bits = 0x7FF8000000000000ull;
      else std::memcpy(&bits, &d, 8);
      w.u64le(bits);
      break;
    }
    case Value::Type::I64: w.byte(4); w.sleb(v.as_i64()); break;
    case Value::Type::String: w.byte(5); w.str(v.as_string()); break;
    case Value::Type::Binary: w.byte(6); w.bytes(v.as_binary()); break;
    case Value::Type::List:
      w.byte(7);
      w.uleb(v.as_list().size());
      for (auto& e : v.as_list()) encode_value(w, e);
      break;
    case Value::Type::Map:
      w.byte(8);
      w.uleb(v.as_map().size());
      for (auto& [k, e] : v.as_map()) {
        w.str(k);
        encode_value(w, e);
      }
      break;
    case Value::Type::Container: w.byte(0); break;  // never stored; refused before encoding
  }
}

Result<Value> decode_value(base::Reader& r, int depth) {
  if (depth > kMaxValueDepth) return fail(malformed("value nests deeper than 64 levels at byte " + std::to_string(r.pos())));
  std::size_t at = r.pos();
  auto t = r.byte();
  if (!t) return fail(t.error());
  switch (*t) {
    case 0: return Value();
    case 1: return Value(false);
    case 2: return Value(true);
    case 3: {
      auto b = r.u64le();
      if (!b) return fail(b.error());
      double d;
      std::memcpy(&d, &*b, 8);
      return Value(d);
    }
    case 4: {
      auto i = r.sleb();
      if (!i) return fail(i.error());
      return Value(*i);
    }
    case 5: {
      auto s = r.str();
      if (!s) return fail(s.error());
      return Value(std::string(*s));
    }
    case 6: {
      auto b = r.bytes();
      if (!b) return fail(b.error());
      return Value::binary(Bytes(b->begin(), b->end()));
    }
    case 7: {
      auto n = r.uleb();
      if (!n) return fail(n.error());
      if (*n > r.left()) return fail(r.early());
      std::vector<Value> l;
      l.reserve(static_cast<std::size_t>(*n));
      for (std::uint64_t i = 0; i < *n; ++i) {
        auto e = decode_value(r, depth + 1);
        if (!e) return fail(e.error());
        l.push_back(std::move(*e));
      }
      return Value::list(std::move(l));
    }
    case 8: {
      auto n = r.uleb();
      if (!n) return fail(n.error());
      if (*n > r.left() / 2) return fail(r.early());
      std::vector<std::pair<std::string, Value>> m;
      m.reserve(static_cast<std::size_t>(*n));
      for (std::uint64_t i = 0; i < *n; ++i) {
        auto k = r.str();
        if (!k) return fail(k.error());
        if (!m.empty() && !(m.back().first < *k)) return fail(malformed("map keys are not ascending at byte " + std::to_string(r.pos())));
        auto e = decode_value(r, depth + 1);
        if (!e) return fail(e.error());
        m.emplace_back(std::string(*k), std::move(*e));
      }
      return Value::map(std::move(m));
    }
  }
  return fail(malformed("unknown value tag " + std::to_string(*t) + " at byte " + std::to_string(at)));
}

Result<void> check_value(const Value& v, int depth) {
  if (depth > kMaxValueDepth) return fail(base::invalid("value nests deeper than 64 levels"));
  switch (v.type()) {
    case Value::Type::Container: return fail(base::invalid("a container cannot be stored as a value"));
    case Value::Type::String:
      if (!base::valid_utf8(v.as_string())) return fail(base::invalid("string is not valid utf-8"));
      return {};
    case Value::Type::List:
      for (auto& e : v.as_list()) {
        auto r = check_value(e, depth + 1);
        if (!r) return r;
      }
      return {};
    case Value::Type::Map:
      for (auto& [k, e] : v.as_map()) {
        if (!base::valid_utf8(k)) return fail(base::invalid("map key is not valid utf-8"));
        auto r = check_value(e, depth + 1);
        if (!r) return r;
      }
      return {};
    default: return {};
  }
}

namespace {
bool is_sentinel(Id id) { return id.peer == kReservedPeer; }
std::uint64_t zigzag(std::int64_t n) { return (static_cast<std::uint64_t>(n) << 1) ^ static_cast<std::uint64_t>(n >> 63); }
int uleb_size(std::uint64_t x) {
  int n = 1;
  while (x >= 0x80) {
    x >>= 7;
    ++n;
  }
  return n;
}

}  // namespace

Bytes encode_update_body(const std::vector<Change>& changes,
                         const std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>* state) {
  std::vector<const Change*> ptrs;
  ptrs.reserve(changes.size());
  for (auto& c : changes) ptrs.push_back(&c);
  return encode_update_body(ptrs, state);
}

namespace {
// A byte buffer in chunks, written without initialisation or per-byte capacity checks: callers
// reserve room for what they write next, and what one reservation covers stays in one chunk (a
// column's run is never split). Growing never copies; chunks double from 256 bytes to 64 KiB.
class ByteBuf {
 public:
  __attribute__((always_inline)) void reserve_more(std::size_t k) {
    if (cap_ - n_ < k) next_chunk(k);
  }
  __attribute__((always_inline)) void put_uleb(std::uint64_t v) {  // room for 10 bytes reserved
    std::uint8_t* o = cur_ + n_;
    while (v >= 0x80) {
      *o++ = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    *o++ = static_cast<std::uint8_t>(v);
    n_ = static_cast<std::size_t>(o - cur_);
  }
  // two ulebs (room for 20 bytes reserved): an RLE run and its value, mostly one byte each
  __attribute__((always_inline)) void put_pair(std::uint64_t a, std::uint64_t b) {
    if ((a | b) < 0x80) {
      cur_[n_] = static_cast<std::uint8_t>(a);
      cur_[n_ + 1] = static_cast<std::uint8_t>(b);
      n_ += 2;
      return;
    }
    put_uleb(a);
    put_uleb(b);
  }
  void uleb(std::uint64_t v) {
    reserve_more(10);
    put_uleb(v);
  }
  void raw(const void* src, std::size_t k) {
    const auto* p = static_cast<const std::uint8_t*>(src);
    while (k > 0) {
      if (n_ == cap_) next_chunk(1);
      const std::size_t m = std::min(k, cap_ - n_);
      std::memcpy(cur_ + n_, p, m);
      n_ += m;
      p += m;
      k -= m;
    }
  }
  std::size_t size() const { return before_ + n_; }
  // f(bytes) for each chunk's written bytes, in order
  template <class F>
  void each(F&& f) const {
    if (!first_) return;
    f(std::span<const std::uint8_t>(first_.get(), more_.empty() ? n_ : first_used_));
    for (std::size_t i = 0; i < more_.size(); ++i)
      f(std::span<const std::uint8_t>(more_[i].p.get(), i + 1 == more_.size() ? n_ : more_[i].used));
  }

 private:
  struct Chunk {
    std::unique_ptr<std::uint8_t[]> p;
    std::size_t used = 0;
  };
  void next_chunk(std::size_t k) {
    // the first chunk is held apart, so a small column (a keystroke's update) allocates once
    const std::size_t cap = std::max(k, !first_ ? std::size_t{256} : std::min<std::size_t>(cap_ * 2, std::size_t{1} << 16));
    std::unique_ptr<std::uint8_t[]> p(new std::uint8_t[cap]);
    cur_ = p.get();
    if (!first_) {
      first_ = std::move(p);
    } else {
      (more_.empty() ? first_used_ : more_.back().used) = n_;
      more_.push_back(Chunk{std::move(p), 0});
    }
    before_ += n_;
    cap_ = cap;
    n_ = 0;
  }
  std::unique_ptr<std::uint8_t[]> first_;
  std::size_t first_used_ = 0;
  std::vector<Chunk> more_;
  std::uint8_t* cur_ = nullptr;
  std::size_t n_ = 0, cap_ = 0, before_ = 0;
};
std::size_t column_bytes(std::size_t content) { return static_cast<std::size_t>(uleb_size(content)) + content; }

// Column coders fed one entry at a time; they write the same bytes as base::rle_encode,
// drle_encode and bool_encode over the whole sequence.
// The run of equal entries being counted; Col::flush() writes it out when a different entry comes.
template <class Col, class T>
struct RunOf {
  T cur = 0, run = 0;
  __attribute__((always_inline)) void push(T v) {
    if (run != 0 && v == cur) {
      ++run;
      return;
    }
    static_cast<Col*>(this)->flush();
    cur = v;
    run = 1;
  }
};
struct RleColumn : RunOf<RleColumn, std::uint64_t> {
  ByteBuf w;
  __attribute__((always_inline)) void flush() {
    if (run == 0) return;
    w.reserve_more(20);
    w.put_pair(run, cur);
    run = 0;
  }
};
// An RLE column of provisional numbers, renumbered once the tables are sorted. Its runs are kept
// as (length, number) pairs, to be written once with the final numbers; what sizes that form is
// counted as they are made: the bytes of the run lengths, and the runs of each number.
struct NumberedColumn : RunOf<NumberedColumn, std::uint32_t> {
  // length, provisional number, ...: in chunks that double from 64 entries to 32,768, the full
  // ones with their entries in `full`
  std::vector<std::pair<std::unique_ptr<std::uint32_t[]>, std::size_t>> full;
  std::unique_ptr<std::uint32_t[]> pairs;
  std::size_t n = 0, cap = 0;  // entries in pairs, and room
  std::size_t run_bytes = 0;
  std::vector<std::uint32_t> runs_of;  // per provisional number
  __attribute__((always_inline)) void flush() {
    if (run == 0) return;
    run_bytes += static_cast<std::size_t>(uleb_size(run));
    if (cur >= runs_of.size()) runs_of.resize(std::max<std::size_t>(std::size_t{cur} + 1, 2 * runs_of.size()), 0);
    ++runs_of[cur];
    if (n == cap) grow();
    pairs[n] = run;
    pairs[n + 1] = cur;
    n += 2;
    run = 0;
  }
  void grow() {
    if (n > 0) full.emplace_back(std::move(pairs), n);
    cap = cap == 0 ? 64 : std::min<std::size_t>(2 * cap, std::size_t{1} << 15);
    pairs.reset(new std::uint32_t[cap]);
    n = 0;
  }
  template <class F>
  void each_pair(F&& f) const {  // f(length, provisional number) in order
    auto chunk = [&](const std::uint32_t* p, std::size_t k) {
      for (const std::uint32_t* const end = p + k; p != end; p += 2) f(p[0], p[1]);
    };
    for (auto& [p, k] : full) chunk(p.get(), k);
    chunk(pairs.get(), n);
  }
};
struct DrleColumn {
  RleColumn rle;
  std::int64_t prev = 0;
  __attribute__((always_inline)) void push(std::int64_t v) {
    const auto delta = static_cast<std::int64_t>(static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(prev));
    rle.push(zigzag(delta));
    prev = v;
  }
};
struct BoolColumn {
  ByteBuf w;
  bool cur = false, any = false;
  std::uint64_t run = 0;
  void push(bool b) {
    any = true;
    if (b == cur) {
      ++run;
      return;
    }
    w.uleb(run);
    cur = b;
    run = 1;
  }
  void flush() {
    if (any) w.uleb(run);
    any = false;
  }
};

// Final table positions of provisional numbers: the numbers sorted by their items.
template <class T, class Less>
std::vector<std::uint32_t> rank_of(const std::vector<T>& items, Less less) {
  std::vector<std::uint32_t> order(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return less(items[a], items[b]); });
  std::vector<std::uint32_t> rank(items.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) rank[order[i]] = i;
  return rank;
}

// The same ranks as sorting by ContainerId's order, with the normal ids (nearly all of them, ordered
// by their creating atom) sorted on plain keys: roots first, then normal ids, then mergeable ones.
// A normal id's key is one number, (its peer's rank, its counter, its kind) in that order of
// significance, when there are few enough peers (`peers`) for the ranks (`peer_rank_of`) to fit.
template <class PeerRank>
std::vector<std::uint32_t> container_rank(const std::vector<ContainerId>& items, std::size_t peers, PeerRank&& peer_rank_of) {
  struct Key {
    PeerId peer;
    Counter counter;
    std::uint8_t kind;
    std::uint32_t ix;
  };
  struct Packed {
    std::uint64_t key;  // peer rank << 34 | counter (as unsigned, order kept) << 2 | kind
    std::uint32_t ix;
  };
  const bool pack = peers < (std::size_t{1} << 30);
  std::vector<Key> normal;
  std::vector<Packed> packed;
  std::vector<std::uint32_t> roots, merged;
  if (pack) packed.reserve(items.size());
  else normal.reserve(items.size());
  for (std::uint32_t i = 0; i < items.size(); ++i) {
    const ContainerId& c = items[i];
    if (!c.is_normal()) (c.is_root() ? roots : merged).push_back(i);
    else if (pack)
      packed.push_back(Packed{std::uint64_t{peer_rank_of(c.op().peer)} << 34 |
                                  std::uint64_t{static_cast<std::uint32_t>(c.op().counter) ^ 0x80000000u} << 2 |
                                  static_cast<std::uint64_t>(c.kind()),
                              i});
    else normal.push_back(Key{c.op().peer, c.op().counter, static_cast<std::uint8_t>(c.kind()), i});
  }
  std::sort(packed.begin(), packed.end(), [](const Packed& a, const Packed& b) { return a.key < b.key; });
  std::sort(normal.begin(), normal.end(), [](const Key& a, const Key& b) {
    return std::tie(a.peer, a.counter, a.kind) < std::tie(b.peer, b.counter, b.kind);
  });
  auto by_id = [&](std::uint32_t a, std::uint32_t b) { return items[a] < items[b]; };
  std::sort(roots.begin(), roots.end(), by_id);
  std::sort(merged.begin(), merged.end(), by_id);
  std::vector<std::uint32_t> rank(items.size());
  std::uint32_t next = 0;
  for (auto i : roots) rank[i] = next++;
  for (auto& k : packed) rank[k.ix] = next++;
  for (auto& k : normal) rank[k.ix] = next++;
  for (auto i : merged) rank[i] = next++;
  return rank;
}

// An RLE column whose values are provisional numbers with `offset` added (0 stays 0 when offset
// is 1: "none"), renumbered through `rank`. The renumbering is one-to-one, so its runs stay.
struct Renumbered {
  const NumberedColumn& col;
  const std::vector<std::uint32_t>& rank;
  std::uint64_t offset;
  std::uint64_t final_value(std::uint64_t v) const { return v < offset ? v : rank[static_cast<std::size_t>(v - offset)] + offset; }
  template <class F>
  void each(F&& f) const {  // f(run, final value)
    col.each_pair([&](std::uint32_t run, std::uint32_t v) { f(run, final_value(v)); });
  }
  std::size_t size() const {
    std::size_t n = col.run_bytes;
    for (std::size_t v = 0; v < col.runs_of.size(); ++v)
      if (col.runs_of[v] != 0) n += static_cast<std::size_t>(col.runs_of[v]) * static_cast<std::size_t>(uleb_size(final_value(v)));
    return n;
  }
};
}  // namespace

namespace {
// The state section's input: per sequence container its runs of consecutive ids, flat.
struct StateRun {
  PeerId peer;
  Counter ctr;
  std::int32_t len;
};
struct StateRuns {
  std::vector<const ContainerId*> conts;
  std::vector<std::uint32_t> first;  // conts.size() + 1 offsets into runs
  std::vector<StateRun> runs;
  bool in_table_order = false;  // written in container-table order (ContainerId order), not as listed
  std::size_t containers = 0;   // containers the document holds: about as many as the body names
};
StateRuns state_runs_of(const std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>& v) {
  StateRuns s;
  s.first.push_back(0);
  for (auto& [c, runs] : v) {
    s.conts.push_back(&c);
    for (auto& [id, len] : runs) s.runs.push_back(StateRun{id.peer, id.counter, len});
    s.first.push_back(static_cast<std::uint32_t>(s.runs.size()));
  }
  return s;
}
// Every list's and text's elements as runs of consecutive ids, read from the sequence trees' spans.
StateRuns state_runs_of(const DocImpl& d) {
  StateRuns s;
  s.in_table_order = true;
  s.containers = d.conts.size();
  s.first.push_back(0);
  // Each leaf is a cache miss of its own, and the leaf chain names only the next one. So the
  // sequences' leaves are first listed in tree order (from the inner nodes, which are few), and
  // while the chains are walked, the leaf a fixed distance ahead in that list is prefetched. The
  // chain alone decides what is read; the list only guides the prefetches.
  struct Seq {
    const ContainerState* cs;
    std::uint32_t hint_end;  // its leaves in `hint` end here
  };
  std::vector<Seq> seqs;
  std::vector<const Leaf*> hint;
  const auto n = static_cast<std::uint32_t>(d.conts.size());
  constexpr std::uint32_t kStatesAhead = 8;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> path;  // inner node, next child
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i + kStatesAhead < n) __builtin_prefetch(d.conts[i + kStatesAhead].get());
    const ContainerState& cs = d.cst(i);
    if (cs.kind == Kind::Map || cs.total.total == 0) continue;
    if (cs.root_node != kNone) {
      if (cs.root_leaf) {
        hint.push_back(&cs.leaves[cs.root_node]);
      } else {
        path.assign(1, {cs.root_node, 0});
        while (!path.empty()) {
          auto& [node, k] = path.back();
          const Inner& in = cs.inners[node];
          if (k == in.n) {
            path.pop_back();
          } else if (in.leaves) {
            for (std::uint32_t j = 0; j < in.n; ++j) hint.push_back(&cs.leaves[in.child[j]]);
            path.pop_back();
          } else {
            path.emplace_back(in.child[k++], 0);
          }
        }
      }
    }
    seqs.push_back(Seq{&cs, static_cast<std::uint32_t>(hint.size())});
  }
  constexpr std::size_t kLeavesAhead = 6;
  std::size_t ahead = 0;  // the next leaf of `hint` to prefetch
  auto prefetch_to = [&](std::size_t upto) {
    for (; ahead < std::min(upto, hint.size()); ++ahead) {
      const char* p = reinterpret_cast<const char*>(hint[ahead]);
      for (std::size_t b = 0; b < sizeof(Leaf); b += 64) __builtin_prefetch(p + b);
    }
  };
  std::size_t done = 0;  // leaves of `hint` walked (as the tree order counts them)
  for (const Seq& q : seqs) {
    const ContainerState& cs = *q.cs;
    s.conts.push_back(&cs.id);
    StateRun run{kReservedPeer, 0, 0};  // the run being joined; len 0 before the first span
    for (std::uint32_t leaf = cs.first_leaf; leaf != kNone;) {
      prefetch_to(done + kLeavesAhead);
      const Leaf& lf = cs.leaves[leaf];
      leaf = lf.next;
      ++done;
      for (std::uint32_t k = 0; k < lf.n; ++k) {
        const Span& sp = lf.s[k];
        if (run.len > 0 && run.peer == sp.peer && run.ctr + run.len == sp.ctr) {
          run.len += sp.len;
        } else {
          if (run.len > 0) s.runs.push_back(run);
          run = StateRun{sp.peer, sp.ctr, sp.len};
        }
      }
    }
    done = q.hint_end;  // a chain longer or shorter than the tree's list (empty leaves) resynchronises here
    if (run.len > 0) s.runs.push_back(run);
    s.first.push_back(static_cast<std::uint32_t>(s.runs.size()));
  }
  return s;
}

// Bytes gathered into a small buffer and handed on to `put(p, n)` in pieces.
template <class Put>
class Staged {
 public:
  explicit Staged(Put& put) : put_(put) {}
  void byte(std::uint8_t b) {
    room(1);
    buf_[n_++] = b;
  }
  void uleb(std::uint64_t v) {
    room(10);
    put_uleb(v);
  }
  void pair(std::uint64_t a, std::uint64_t b) {  // an RLE run and its value, mostly one byte each
    room(20);
    if ((a | b) < 0x80) {
      buf_[n_] = static_cast<std::uint8_t>(a);
      buf_[n_ + 1] = static_cast<std::uint8_t>(b);
      n_ += 2;
      return;
    }
    put_uleb(a);
    put_uleb(b);
  }
  void u64le(std::uint64_t v) {
    room(8);
    for (int i = 0; i < 8; ++i) buf_[n_++] = static_cast<std::uint8_t>(v >> (8 * i));
  }
  void raw(const void* p, std::size_t k) {
    if (k == 0) return;
    if (k > kCap / 4) {
      flush();
      put_(static_cast<const std::uint8_t*>(p), k);
      return;
    }
    room(k);
    std::memcpy(buf_ + n_, p, k);
    n_ += k;
  }
  void str(std::string_view s) {
    uleb(s.size());
    raw(s.data(), s.size());
  }
  void flush() {
    if (n_ > 0) put_(buf_, n_);
    n_ = 0;
  }

 private:
  static constexpr std::size_t kCap = 4096;
  void room(std::size_t k) {
    if (kCap - n_ < k) flush();
  }
  void put_uleb(std::uint64_t v) {  // room checked by the caller
    while (v >= 0x80) {
      buf_[n_++] = static_cast<std::uint8_t>(v | 0x80);
      v >>= 7;
    }
    buf_[n_++] = static_cast<std::uint8_t>(v);
  }
  Put& put_;
  std::size_t n_ = 0;
  std::uint8_t buf_[kCap];
};

// Encodes the body of `changes` (with a snapshot's state section when `state` is given): builds
// every column, then calls emit(body size, write), where write(put) hands the body's bytes, in
// order, to put(p, n).
template <class Emit>
auto encode_body(const std::vector<const Change*>& changes, const StateRuns* state, Emit&& emit) {
  // One pass over the changes numbers every peer, key and container as it is first met and writes
  // the columns with those numbers; the tables are then sorted and the numbered columns renumbered.
  Interner<PeerId, PeerHash> peers;
  Interner<std::string_view, KeyHash> keys;  // views into the ops and container ids
  ContTable conts;
  if (state) conts.reserve(state->containers);
  // Peers through a small direct-mapped cache in front of the table: the references alternate
  // between a document's few peers, so nearly every lookup is one compare that holds.
  struct PeerSlot {
    PeerId peer = 0;
    std::uint32_t pid = Interner<PeerId, PeerHash>::kMissing;
  };
  std::array<PeerSlot, 16> recent_peers{};
  auto pid = [&](PeerId p) __attribute__((always_inline)) {
    PeerSlot& e = recent_peers[static_cast<std::size_t>((p * 0x9E3779B97F4A7C15ull) >> 60)];
    if (e.peer == p && e.pid != Interner<PeerId, PeerHash>::kMissing) return e.pid;
    e = PeerSlot{p, peers.intern(p).first};
    return e.pid;
  };
  RecentKey kid(keys);
  // a container and, for a mergeable one, its parents, each with the peer or key it names
  auto cid = [&](const ContainerId& c0) {
    auto [id, fresh] = conts.intern(c0);
    const ContainerId* c = &c0;
    while (fresh) {
      if (c->is_normal()) pid(c->op().peer);
      if (!c->is_mergeable()) break;
      kid(c->key());
      c = &c->parent();
      fresh = conts.intern(*c).second;
    }
    return id;
  };

  NumberedColumn c_peer, d_peer, o_cont, o_key, r_peer;
  RleColumn c_gap, c_len, c_ndeps;
  DrleColumn c_lamport, c_time, d_counter;
  BoolColumn c_self;
  RleColumn o_kind, o_len, r_tag, r_dist;
  DrleColumn r_counter;
  BoolColumn o_desc, m_after, m_none;
  base::Writer v;
  ByteBuf t;                           // the text inserts' bytes, gathered while their ops are read
  std::vector<std::int64_t> prev_end;  // per provisional peer: end of its previous change, -1 before the first
  std::uint64_t n_ops = 0;
  std::int64_t last_explicit = 0;  // the previous r_counter entry (DRLE starts from 0)
  const ContainerId* last_cont = nullptr;
  std::uint32_t last_cid = 0;
  // The ops a few ahead, across change boundaries: their container's table slot and their heap
  // data (key, text, values) are each a cache miss of their own, as is each change itself.
  constexpr std::size_t kAhead = 16;
  std::size_t ahead_c = 0;                           // the next change whose ops are prefetched
  const Op *ahead = nullptr, *ahead_end = nullptr;  // the next op to prefetch, and the end of its change's
  auto prefetch_next = [&] {
    while (ahead == ahead_end) {
      if (ahead_c == changes.size()) return;
      const std::vector<Op>& ops = changes[ahead_c++]->ops;
      ahead = ops.data();
      ahead_end = ahead + ops.size();
      if (ahead_c < changes.size()) __builtin_prefetch(changes[ahead_c]);
    }
    const Op& op = *ahead++;
    conts.prefetch(op.cont);
    op.data.prefetch();
  };
  if (!changes.empty()) __builtin_prefetch(changes[0]);
  for (std::size_t k = 0; k < kAhead; ++k) prefetch_next();
  for (const Change* cp : changes) {
    const Change& c = *cp;
    const std::uint32_t cpid = pid(c.peer);
    c_peer.push(cpid);
    if (prev_end.size() <= cpid) prev_end.resize(cpid + 1, -1);
    c_gap.push(static_cast<std::uint64_t>(prev_end[cpid] < 0 ? c.start : c.start - prev_end[cpid]));
    prev_end[cpid] = static_cast<std::int64_t>(c.start) + c.len;
    c_len.push(static_cast<std::uint64_t>(c.len));
    c_lamport.push(c.lamport);
    c_time.push(c.ts);
    bool self = false;
    std::uint64_t nd = 0;
    for (auto& d : c.deps) {
      if (d == Id{c.peer, c.start - 1}) {
        self = true;
        continue;
      }
      ++nd;
      d_peer.push(pid(d.peer));
      d_counter.push(d.counter);
    }
    c_self.push(self);
    c_ndeps.push(nd);
    const std::size_t nops = c.ops.size();
    for (std::size_t oi = 0; oi < nops; ++oi) {
      const Op& op = c.ops[oi];
      prefetch_next();
      ++n_ops;
      if (!last_cont || !(op.cont == *last_cont)) {
        last_cid = cid(op.cont);
        last_cont = &op.cont;
      }
      o_cont.push(last_cid);
      o_kind.push(op.code);
      o_len.push(static_cast<std::uint64_t>(op.len));
      const bool has_key = is_map_code(op.code) || is_mark_code(op.code);
      o_key.push(has_key ? kid(op.key()) + 1 : 0);
      // A reference to the op's own peer may be written either way; the shorter uleb wins, and a
      // tie goes to the explicit form, whose DRLE column turns repeated references (the same
      // right origin for a run of typing) into runs. Both are functions of the ops alone.
      auto ref = [&](Id r) __attribute__((always_inline)) {
        if (is_sentinel(r)) {
          r_tag.push(0);
        } else if (r.peer == c.peer && r.counter <= op.ctr &&
                   uleb_size(static_cast<std::uint64_t>(op.ctr - r.counter)) <
                       uleb_size(zigzag(static_cast<std::int64_t>(r.counter) - last_explicit))) {
          r_tag.push(1);
          r_dist.push(static_cast<std::uint64_t>(op.ctr - r.counter));
        } else {
          r_tag.push(2);
          r_peer.push(pid(r.peer));
          r_counter.push(r.counter);
          last_explicit = r.counter;
        }
      };
      const int rc = ref_count(op.code);
      if (rc >= 1) ref(op.r1);
      if (rc >= 2) ref(op.r2);
      if (op.code == kDelete) o_desc.push(op.desc && op.len > 1);
      if (is_mark_code(op.code)) {
        m_after.push(op.end_after);
        m_none.push(op.expand_none);
      }
      if (op.code == kMapSetValue || op.code == kMark || op.code == kListInsertValues)
        for (auto& val : op.vals()) encode_value(v, val);
      if (op.code == kTextInsert) {
        const std::string_view s = op.text();
        t.raw(s.data(), s.size());
      }
    }
  }
  const std::size_t n_state = state ? state->conts.size() : 0;
  if (state) {
    for (const ContainerId* c : state->conts) cid(*c);
    for (const StateRun& r : state->runs) pid(r.peer);
  }

  const auto peer_rank = rank_of(peers.items, [](PeerId a, PeerId b) { return a < b; });
  const auto key_rank = rank_of(keys.items, [](std::string_view a, std::string_view b) { return a < b; });
  auto final_peer = [&](PeerId p) { return peer_rank[peers.find(p)]; };
  const auto cont_rank = container_rank(conts.items, peers.items.size(), final_peer);
  auto final_cont = [&](const ContainerId& c) { return cont_rank[conts.find(c)]; };

  // The state section's columns, numbered with the final tables, in the order they are written.
  RleColumn ss_cont, ss_nruns, sr_peer, sr_len;
  DrleColumn sr_counter;
  if (state) {
    std::vector<std::uint32_t> order(n_state), rank(n_state);
    for (std::uint32_t i = 0; i < n_state; ++i) {
      order[i] = i;
      rank[i] = final_cont(*state->conts[i]);
    }
    if (state->in_table_order) std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return rank[a] < rank[b]; });
    PeerId sp = kReservedPeer;
    std::uint32_t sp_ix = 0;
    for (std::uint32_t i : order) {
      ss_cont.push(rank[i]);
      ss_nruns.push(state->first[i + 1] - state->first[i]);
      for (std::uint32_t k = state->first[i]; k < state->first[i + 1]; ++k) {
        const StateRun& r = state->runs[k];
        if (r.peer != sp) {
          sp = r.peer;
          sp_ix = final_peer(sp);
        }
        sr_peer.push(sp_ix);
        sr_counter.push(r.ctr);
        sr_len.push(static_cast<std::uint64_t>(r.len));
      }
    }
  }
  // Every column is complete before the body is written, so the body is sized exactly.
  for (RleColumn* col : {&c_gap, &c_len, &c_lamport.rle, &c_time.rle, &c_ndeps, &d_counter.rle, &o_kind, &o_len, &r_tag,
                         &r_dist, &r_counter.rle, &ss_cont, &ss_nruns, &sr_peer, &sr_counter.rle, &sr_len})
    col->flush();
  for (NumberedColumn* col : {&c_peer, &d_peer, &o_cont, &o_key, &r_peer}) col->flush();
  for (BoolColumn* col : {&c_self, &o_desc, &m_after, &m_none}) col->flush();
  const Renumbered c_peer_n{c_peer, peer_rank, 0}, d_peer_n{d_peer, peer_rank, 0}, o_cont_n{o_cont, cont_rank, 0},
      o_key_n{o_key, key_rank, 1}, r_peer_n{r_peer, peer_rank, 0};
  const std::size_t c_peer_b = c_peer_n.size(), d_peer_b = d_peer_n.size(), o_cont_b = o_cont_n.size(), o_key_b = o_key_n.size(),
                    r_peer_b = r_peer_n.size();

  // the tables
  base::Writer w;
  w.out.reserve(64 * conts.items.size() + 16 * keys.items.size() + 8 * peers.items.size() + 64);
  std::vector<PeerId> peer_table(peers.items.size());
  for (std::size_t i = 0; i < peer_table.size(); ++i) peer_table[peer_rank[i]] = peers.items[i];
  w.uleb(peer_table.size());
  for (auto p : peer_table) w.u64le(p);
  std::vector<std::string_view> key_table(keys.items.size());
  for (std::size_t i = 0; i < key_table.size(); ++i) key_table[key_rank[i]] = keys.items[i];
  w.uleb(key_table.size());
  for (auto k : key_table) w.str(k);
  std::vector<const ContainerId*> cont_table(conts.items.size());
  for (std::size_t i = 0; i < cont_table.size(); ++i) cont_table[cont_rank[i]] = &conts.items[i];
  w.uleb(cont_table.size());
  for (const ContainerId* cp : cont_table) {
    const ContainerId& c = *cp;
    w.byte(c.is_root() ? 0 : c.is_normal() ? 1 : 2);
    w.byte(static_cast<std::uint8_t>(c.kind()));
    if (c.is_root()) w.str(c.root_name());
    else if (c.is_normal()) {
      w.uleb(final_peer(c.op().peer));
      w.uleb(static_cast<std::uint64_t>(c.op().counter));
    } else {
      w.uleb(final_cont(c.parent()));
      w.uleb(key_rank[keys.find(c.key())]);
    }
  }
  w.uleb(changes.size());

  std::size_t size = w.out.size();
  if (!changes.empty()) {
    size += column_bytes(c_peer_b) + column_bytes(d_peer_b) + column_bytes(o_cont_b) + column_bytes(o_key_b) +
            column_bytes(r_peer_b) + column_bytes(v.out.size()) + static_cast<std::size_t>(uleb_size(n_ops));
    for (const ByteBuf* b : {&c_gap.w, &c_len.w, &c_lamport.rle.w, &c_time.rle.w, &c_self.w, &c_ndeps.w, &d_counter.rle.w,
                             &o_kind.w, &o_len.w, &r_tag.w, &r_dist.w, &r_counter.rle.w, &o_desc.w, &m_after.w, &m_none.w, &t})
      size += column_bytes(b->size());
  }
  if (state) {
    size += static_cast<std::size_t>(uleb_size(n_state));
    if (n_state > 0)
      for (const ByteBuf* b : {&ss_cont.w, &ss_nruns.w, &sr_peer.w, &sr_counter.rle.w, &sr_len.w}) size += column_bytes(b->size());
  }

  auto write = [&](auto& put) {
    Staged<std::remove_reference_t<decltype(put)>> out(put);
    auto column = [&](const ByteBuf& b) {
      out.uleb(b.size());
      b.each([&](std::span<const std::uint8_t> c) { out.raw(c.data(), c.size()); });
    };
    auto renumbered = [&](const Renumbered& col, std::size_t bytes) {
      out.uleb(bytes);
      col.each([&](std::uint64_t run, std::uint64_t val) { out.pair(run, val); });
    };
    out.raw(w.out.data(), w.out.size());
    if (!changes.empty()) {
      renumbered(c_peer_n, c_peer_b);
      column(c_gap.w);
      column(c_len.w);
      column(c_lamport.rle.w);
      column(c_time.rle.w);
      column(c_self.w);
      column(c_ndeps.w);
      renumbered(d_peer_n, d_peer_b);
      column(d_counter.rle.w);
      out.uleb(n_ops);
      renumbered(o_cont_n, o_cont_b);
      column(o_kind.w);
      column(o_len.w);
      renumbered(o_key_n, o_key_b);
      column(r_tag.w);
      column(r_dist.w);
      renumbered(r_peer_n, r_peer_b);
      column(r_counter.rle.w);
      column(o_desc.w);
      column(m_after.w);
      column(m_none.w);
      out.uleb(v.out.size());
      out.raw(v.out.data(), v.out.size());
      column(t);
    }
    if (state) {
      out.uleb(n_state);
      if (n_state > 0)
        for (const ByteBuf* b : {&ss_cont.w, &ss_nruns.w, &sr_peer.w, &sr_counter.rle.w, &sr_len.w}) column(*b);
    }
    out.flush();
  };
  return emit(size, write);
}

Bytes body_bytes(const std::vector<const Change*>& changes, const StateRuns* state) {
  return encode_body(changes, state, [](std::size_t size, auto& write) {
    Bytes out;
    out.reserve(size);
    auto put = [&](const std::uint8_t* p, std::size_t n) { out.insert(out.end(), p, p + n); };
    write(put);
    return out;
  });
}
}  // namespace

Bytes encode_update_body(const std::vector<const Change*>& changes,
                         const std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>* state) {
  if (!state) return body_bytes(changes, nullptr);
  const StateRuns s = state_runs_of(*state);
  return body_bytes(changes, &s);
}

Bytes encode_update_blob(std::uint8_t kind, const std::vector<const Change*>& changes, const DocImpl* state_of) {
  std::optional<StateRuns> s;
  if (state_of) s = state_runs_of(*state_of);
  return encode_body(changes, s ? &*s : nullptr, [&](std::size_t size, auto& write) {
    return base::seal_written(kind, size, true, [&](base::BodySink& sink) {
      auto put = [&](const std::uint8_t* p, std::size_t n) { sink.put(p, n); };
      write(put);
    });
  });
}

namespace {
struct ColumnSet {
  std::vector<base::Reader> cols;
};

// The op-level RLE columns are read in place instead of being expanded into vectors: each is first
// checked whole, with the checks and messages of base::rle_decode, then streamed entry by entry.
constexpr std::uint64_t kEntriesPerByte = 1u << 20;  // as base::rle_decode's bound
template <class F>
Result<void> scan_rle(base::Reader col, std::uint64_t count, F&& each_run) {
  if (count > static_cast<std::uint64_t>(col.left()) * kEntriesPerByte || count > static_cast<std::uint64_t>(SIZE_MAX / 16))
    return fail(malformed("column holds too few entries at byte " + std::to_string(col.pos())));
  std::uint64_t have = 0;
  while (have < count) {
    const std::size_t at = col.pos();
    auto run = col.uleb();
    if (!run) return fail(run.error());
    auto val = col.uleb();
    if (!val) return fail(val.error());
    if (*run == 0 || *run > count - have) return fail(malformed("bad run length at byte " + std::to_string(at)));
    auto r = each_run(*run, *val);
    if (!r) return r;
    have += *run;
  }
  return col.finish();
}
// A minimal uleb of at most 10 bytes below 2^64 at p (before e), as Reader::uleb accepts; false
// for anything it would refuse.
inline bool raw_uleb(const std::uint8_t*& p, const std::uint8_t* e, std::uint64_t& v) {
  if (p < e && *p < 0x80) {
    v = *p++;
    return true;
  }
  v = 0;
  for (unsigned i = 0; i < 10; ++i) {
    if (p >= e) return false;
    const std::uint8_t b = *p++;
    if (i == 9 && (b & 0xFE)) return false;
    v |= static_cast<std::uint64_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return !(b == 0 && i > 0);
  }
  return false;
}
Result<void> check_rle(base::Reader col, std::uint64_t count) {
  // A quick pass over the raw bytes accepts a well-formed column; anything else goes to the full
  // scan, which names the fault.
  if (count <= static_cast<std::uint64_t>(col.left()) * kEntriesPerByte && count <= static_cast<std::uint64_t>(SIZE_MAX / 16)) {
    base::Reader all = col;
    auto bytes = all.take(all.left());
    if (bytes) {
      const std::uint8_t* p = bytes->data();
      const std::uint8_t* const e = p + bytes->size();
      std::uint64_t have = 0, run = 0, val = 0;
      bool ok = true;
      while (ok && have < count) {
        ok = raw_uleb(p, e, run) && raw_uleb(p, e, val) && run != 0 && run <= count - have;
        have += run;
      }
      if (ok && p == e) return {};
    }
  }
  return scan_rle(col, count, [](std::uint64_t, std::uint64_t) -> Result<void> { return {}; });
}
// The unread bytes of a column as [p, e), and whether they can hold `count` entries (the bound
// base::rle_decode puts on a count).
inline bool column_bytes(const base::Reader& col, std::uint64_t count, const std::uint8_t*& p, const std::uint8_t*& e) {
  const auto s = col.rest();
  if (!s.empty()) {
    p = s.data();
    e = p + s.size();
  }
  return count <= static_cast<std::uint64_t>(e - p) * kEntriesPerByte && count <= static_cast<std::uint64_t>(SIZE_MAX / 16);
}
// Entries of an RLE column, read straight from its bytes. Each run is checked as it is read, with
// the checks check_rle makes, so whole() tells whether the column held exactly the `count` entries
// asked for, every one well formed, and ended with the last; after a fault it answers zeros. A
// column that check_rle accepted is always whole once its entries are read.
class RleStream {
 public:
  RleStream(base::Reader col, std::uint64_t count) : left_(count) {
    if (!column_bytes(col, count, p_, e_)) fault();
  }
  __attribute__((always_inline)) std::uint64_t next() {
    if (run_ == 0) {
      // most runs are two one-byte integers
      if (e_ - p_ >= 2 && ((p_[0] | p_[1]) & 0x80) == 0 && p_[0] != 0 && p_[0] <= left_) {
        run_ = p_[0];
        val_ = p_[1];
        p_ += 2;
        left_ -= run_;
      } else {
        refill();
      }
    }
    --run_;
    return val_;
  }
  bool whole() const { return !bad_ && left_ == 0 && run_ == 0 && p_ == e_; }

 private:
  __attribute__((noinline)) void refill() {
    if (!raw_uleb(p_, e_, run_) || !raw_uleb(p_, e_, val_) || run_ == 0 || run_ > left_) {
      fault();
      run_ = 1;
      val_ = 0;
      return;
    }
    left_ -= run_;
  }
  void fault() {
    bad_ = true;
    left_ = 0;
    p_ = e_;
  }
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* e_ = nullptr;
  std::uint64_t left_;  // entries not yet in a run read
  std::uint64_t run_ = 0, val_ = 0;
  bool bad_ = false;
};
// The running sums of a DRLE column's deltas.
class DrleStream {
 public:
  DrleStream(base::Reader col, std::uint64_t count) : s_(col, count) {}
  __attribute__((always_inline)) std::int64_t next() {
    const std::uint64_t z = s_.next();
    prev_ += static_cast<std::uint64_t>(static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)));
    return static_cast<std::int64_t>(prev_);
  }
  bool whole() const { return s_.whole(); }

 private:
  RleStream s_;
  std::uint64_t prev_ = 0;
};
// Entries of a bool column (alternating runs, the first of false values, which alone may be
// empty), read straight from its bytes with the checks of base::bool_decode; whole() as RleStream's.
class BoolStream {
 public:
  BoolStream(base::Reader col, std::uint64_t count) : left_(count) {
    if (!column_bytes(col, count, p_, e_)) fault();
  }
  bool next() {
    while (run_ == 0) {
      std::uint64_t run;
      if (bad_ || !raw_uleb(p_, e_, run) || (run == 0 && !first_) || run > left_) {
        fault();
        return false;
      }
      cur_ = !cur_;
      first_ = false;
      run_ = run;
      left_ -= run;
    }
    --run_;
    return cur_;
  }
  bool whole() const { return !bad_ && left_ == 0 && run_ == 0 && p_ == e_; }

 private:
  void fault() {
    bad_ = true;
    left_ = 0;
    run_ = 0;
    p_ = e_;
  }
  const std::uint8_t* p_ = nullptr;
  const std::uint8_t* e_ = nullptr;
  std::uint64_t left_;
  std::uint64_t run_ = 0;
  bool cur_ = true;  // the value of the run being read (the first run's is false)
  bool first_ = true;
  bool bad_ = false;
};
// The checks base::bool_decode makes, with its messages.
Result<void> check_bool(base::Reader col, std::uint64_t count) {
  BoolStream quick(col, count);
  for (std::uint64_t i = 0; i < count; ++i) quick.next();
  if (quick.whole()) return {};
  auto full = base::bool_decode(col, count);
  if (!full) return fail(full.error());
  return {};
}
// Decodes the values of ops. Repeated string values (node names, style names, mark values) share
// one string: a small direct-mapped cache holds the strings decoded last.
class OpValueReader {
 public:
  Result<Value> read(base::Reader& r) {
    base::Reader peek = r;
    auto t = peek.byte();
    if (!t || *t != 5) return decode_value(r);
    auto s = peek.str();
    if (!s) return decode_value(r);  // the plain decoder names the fault
    r = peek;
    if (slots_.empty()) slots_.resize(kSlots);
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char ch : *s) h = (h ^ ch) * 1099511628211ull;
    Slot& sl = slots_[h & (kSlots - 1)];
    if (sl.h == h && sl.v.type() == Value::Type::String && sl.v.as_string() == *s) return sl.v;
    Value v{std::string(*s)};
    sl.h = h;
    sl.v = v;
    return v;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  struct Slot {
    std::uint64_t h = 0;
    Value v;
  };
  std::vector<Slot> slots_;
};
// `lazy`: the op and state run columns are checked as they are read instead of whole before the
// first op; any fault then fails the decode, though not always with the first fault's message.
Result<DecodedBody> decode_body(std::span<const std::uint8_t> body, bool snapshot, bool lazy) {
  base::Reader r(body, 7);
  const std::uint64_t cap = 16ull * body.size() + 4096;
  auto err = [&](const std::string& m) { return fail(malformed(m)); };
#define TRY(var, expr)              \
  auto var##_r = (expr);            \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = std::move(*var##_r)

  TRY(npeers, r.uleb());
  if (npeers > r.left() / 8) return fail(r.early());
  base::SmallVec<PeerId, 8> peers;
  peers.reserve(static_cast<std::size_t>(npeers));
  for (std::uint64_t i = 0; i < npeers; ++i) {
    TRY(p, r.u64le());
    if (p == kReservedPeer) return err("peer 18446744073709551615 is reserved");
    if (!peers.empty() && peers.back() >= p) return err("peer table is not ascending");
    peers.push_back(p);
  }
  TRY(nkeys, r.uleb());
  if (nkeys > r.left()) return fail(r.early());
  base::SmallVec<std::string_view, 8> keys;  // in the body
  keys.reserve(static_cast<std::size_t>(nkeys));
  for (std::uint64_t i = 0; i < nkeys; ++i) {
    TRY(k, r.str());
    if (!keys.empty() && !(keys.back() < k)) return err("key table is not ascending");
    keys.emplace_back(k);
  }
  TRY(nconts, r.uleb());
  if (nconts > r.left() / 2) return fail(r.early());
  base::SmallVec<ContainerId, 4> conts;
  conts.reserve(static_cast<std::size_t>(nconts));
  for (std::uint64_t i = 0; i < nconts; ++i) {
    std::size_t at = r.pos();
    TRY(tag, r.byte());
    TRY(kind, r.byte());
    if (kind > 2) return err("unknown container kind " + std::to_string(kind) + " at byte " + std::to_string(at));
    Kind k = static_cast<Kind>(kind);
    if (tag == 0) {
      TRY(name, r.str());
      if (name.empty()) return err("empty root name at byte " + std::to_string(at));
      conts.push_back(ContainerId::root(std::string(name), k));
    } else if (tag == 1) {
      TRY(pi, r.uleb());
      TRY(ctr, r.uleb());
      if (pi >= peers.size() || ctr > 0x7FFFFFFEull) return err("bad container entry at byte " + std::to_string(at));
      conts.push_back(ContainerId::normal(Id{peers[pi], static_cast<Counter>(ctr)}, k));
    } else if (tag == 2) {
      TRY(parent, r.uleb());
      TRY(key, r.uleb());
      if (parent >= conts.size() || conts[parent].kind() != Kind::Map || key >= keys.size() || k != Kind::Map)
        return err("bad container entry at byte " + std::to_string(at));
      conts.push_back(ContainerId::mergeable(conts[parent], std::string(keys[key])));
    } else {
      return err("unknown container tag " + std::to_string(tag) + " at byte " + std::to_string(at));
    }
    if (conts.size() > 1 && !(conts[conts.size() - 2] < conts.back())) return err("container table is not in canonical order");
  }
  DecodedBody out;
  out.n_conts = conts.size();
  TRY(m, r.uleb());
  if (m > cap) return err("too many changes");
  if (m > 0) {
    auto col = [&]() -> Result<base::Reader> { return r.column(); };
    TRY(k_peer, col());
    TRY(k_gap, col());
    TRY(k_len, col());
    TRY(k_lam, col());
    TRY(k_time, col());
    TRY(k_self, col());
    TRY(k_ndeps, col());
    TRY(k_dpeer, col());
    TRY(k_dctr, col());
    // The change columns are read entry by entry as the op columns are; a strict read checks each
    // whole first, in this order, as base::rle_decode and base::bool_decode would.
    for (auto* c : {&k_peer, &k_gap, &k_len, &k_lam, &k_time, &k_self, &k_ndeps}) {
      if (lazy) break;
      auto ok = c == &k_self ? check_bool(*c, m) : check_rle(*c, m);
      if (!ok) return fail(ok.error());
    }
    std::uint64_t total_deps = 0;
    {
      RleStream ndeps(k_ndeps, m);
      for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t n = ndeps.next();
        if (n > cap) return err("too many deps");
        total_deps += n;
      }
    }
    if (total_deps > cap) return err("too many deps");
    for (auto* c : {&k_dpeer, &k_dctr}) {
      if (lazy) break;
      auto ok = check_rle(*c, total_deps);
      if (!ok) return fail(ok.error());
    }
    RleStream c_peer(k_peer, m), c_gap(k_gap, m), c_len(k_len, m), c_ndeps(k_ndeps, m), d_peer(k_dpeer, total_deps);
    DrleStream c_lam(k_lam, m), c_time(k_time, m), d_ctr(k_dctr, total_deps);
    BoolStream c_self(k_self, m);
    TRY(k, r.uleb());
    if (k > cap) return err("too many ops");
    TRY(k_cont, col());
    TRY(k_kind, col());
    TRY(k_olen, col());
    TRY(k_key, col());
    TRY(k_tag, col());
    TRY(k_dist, col());
    TRY(k_rpeer, col());
    TRY(k_rctr, col());
    TRY(k_desc, col());
    TRY(k_after, col());
    TRY(k_none, col());
    TRY(k_v, col());
    TRY(k_t, col());
    for (auto* c : {&k_cont, &k_kind, &k_olen, &k_key}) {
      if (lazy) continue;
      auto ok = check_rle(*c, k);
      if (!ok) return fail(ok.error());
    }
    std::uint64_t nrefs = 0, ndel = 0, nmarks = 0;
    auto kinds = scan_rle(k_kind, k, [&](std::uint64_t run, std::uint64_t c) -> Result<void> {
      if (c > 13) return err("unknown op kind " + std::to_string(c));
      nrefs += run * static_cast<std::uint64_t>(ref_count(static_cast<std::uint8_t>(c)));
      ndel += c == kDelete ? run : 0;
      nmarks += is_mark_code(static_cast<std::uint8_t>(c)) ? run : 0;
      return {};
    });
    if (!kinds) return fail(kinds.error());
    auto tags_ok = lazy ? Result<void>() : check_rle(k_tag, nrefs);
    if (!tags_ok) return fail(tags_ok.error());
    std::uint64_t n1 = 0, n2 = 0;
    auto tags = scan_rle(k_tag, nrefs, [&](std::uint64_t run, std::uint64_t t) -> Result<void> {
      if (t > 2) return err("unknown reference tag " + std::to_string(t));
      n1 += t == 1 ? run : 0;
      n2 += t == 2 ? run : 0;
      return {};
    });
    if (!tags) return fail(tags.error());
    for (auto [c, n] : {std::pair{&k_dist, n1}, std::pair{&k_rpeer, n2}, std::pair{&k_rctr, n2}}) {
      if (lazy) continue;
      auto ok = check_rle(*c, n);
      if (!ok) return fail(ok.error());
    }
    RleStream o_cont(k_cont, k), o_kind(k_kind, k), o_key(k_key, k), r_tag(k_tag, nrefs), r_dist(k_dist, n1), r_peer(k_rpeer, n2);
    DrleStream r_ctr(k_rctr, n2);
    for (auto [c, n] : {std::pair{&k_desc, ndel}, std::pair{&k_after, nmarks}, std::pair{&k_none, nmarks}}) {
      if (lazy) break;
      auto ok = check_bool(*c, n);
      if (!ok) return fail(ok.error());
    }
    BoolStream o_desc(k_desc, ndel), m_after(k_after, nmarks), m_none(k_none, nmarks);
    base::Reader vr = k_v, tr = k_t;
    OpValueReader values;
    // the op lengths read ahead, counting each change's ops so that its op list is allocated once
    RleStream o_len_pre(k_olen, k), o_len(k_olen, k);
    std::uint64_t pre_oj = 0;
    out.changes.reserve(static_cast<std::size_t>(m));
    if (snapshot) out.op_conts.reserve(static_cast<std::size_t>(k));
    std::size_t oi = 0;
    std::uint32_t last_cont = kNone;  // the container table index of the change's last op
    base::SmallVec<Counter, 8> prev_end;  // per peer index: where its last change ended
    prev_end.reserve(peers.size());
    for (std::size_t i = 0; i < peers.size(); ++i) prev_end.push_back(0);
    // A snapshot's op data (the keys, values and texts of its ops) is carved from one arena that the
    // ops hold (and that a load of its state goes on filling); an update's comes from the heap.
    if (snapshot) out.arena.emplace();
    Arena* const op_arena = out.arena ? out.arena->get() : nullptr;
    std::vector<Value> op_vals;
    for (std::uint64_t ci = 0; ci < m; ++ci) {
      Change c;
      const std::uint64_t peer_i = c_peer.next(), gap = c_gap.next(), len = c_len.next(), ndeps = c_ndeps.next();
      const std::int64_t lam = c_lam.next(), ts = c_time.next();
      const bool self = c_self.next();
      if (peer_i >= peers.size()) return err("bad peer index in change " + std::to_string(ci));
      c.peer = peers[peer_i];
      std::uint64_t start = static_cast<std::uint64_t>(prev_end[peer_i]) + gap;
      if (len < 1 || start + len > static_cast<std::uint64_t>(kMaxCounterExclusive))
        return err("bad change range in change " + std::to_string(ci));
      c.start = static_cast<Counter>(start);
      c.len = static_cast<std::int32_t>(len);
      prev_end[peer_i] = c.start + c.len;
      if (lam < 0 || static_cast<std::uint64_t>(lam) + len > 0xFFFFFFFFull)
        return err("bad lamport in change " + std::to_string(ci));
      c.lamport = static_cast<std::uint32_t>(lam);
      c.ts = ts;
      if (self) {
        if (c.start == 0) return err("change " + std::to_string(ci) + " depends on a counter below 0");
        c.deps.push_back(Id{c.peer, c.start - 1});
      }
      Id prevdep{0, -1};
      bool first = true;
      for (std::uint64_t j = 0; j < ndeps; ++j) {
        const std::uint64_t dp = d_peer.next();
        const std::int64_t dc = d_ctr.next();
        if (dp >= peers.size() || dc < 0 || dc > 0x7FFFFFFE)
          return err("bad dep in change " + std::to_string(ci));
        Id d{peers[dp], static_cast<Counter>(dc)};
        if ((!first && !(prevdep < d)) || (self && d == Id{c.peer, c.start - 1}))
          return err("deps are not canonical in change " + std::to_string(ci));
        if (d.peer == c.peer && d.counter >= c.start) return err("change " + std::to_string(ci) + " depends on itself");
        first = false;
        prevdep = d;
        c.deps.push_back(d);
      }
      std::sort(c.deps.begin(), c.deps.end());
      if (c.lamport == 0 && !c.deps.empty()) return err("bad lamport in change " + std::to_string(ci));
      Counter ctr = c.start;
      std::int64_t left = c.len;
      std::size_t nops = 0;
      for (std::uint64_t l = len; l > 0 && pre_oj < k; ++pre_oj, ++nops) l -= std::min(l, o_len_pre.next());
      c.ops.reserve(nops);
      while (left > 0) {
        if (oi >= k) return err("ops do not cover change " + std::to_string(ci));
        const std::uint64_t cont_i = o_cont.next(), len_i = o_len.next(), key_i = o_key.next();
        std::uint8_t code = static_cast<std::uint8_t>(o_kind.next());
        if (cont_i >= conts.size()) return err("bad container index in op " + std::to_string(oi));
        Op& op = c.ops.emplace_back(conts[cont_i]);  // read in place; joined with the op before below
        op.code = code;
        op.ctr = ctr;
        if (len_i < 1 || static_cast<std::int64_t>(len_i) > left) return err("bad op length in op " + std::to_string(oi));
        op.len = static_cast<std::int32_t>(len_i);
        if ((is_map_code(code) || is_mark_code(code)) && op.len != 1) return err("bad op length in op " + std::to_string(oi));
        Kind ck = op.cont.kind();
        bool fits = is_map_code(code) ? ck == Kind::Map
                    : code <= kListInsertTexts ? ck == Kind::List
                    : code == kTextInsert || is_mark_code(code) ? ck == Kind::Text
                    : ck != Kind::Map;
        Id opid{c.peer, ctr};
        if (!fits) return err("op " + opid.to_string() + " does not fit " + describe(op.cont));
        std::string_view data_str;  // the op's key or text, and its values, go into its data at once
        op_vals.clear();
        bool has_key = is_map_code(code) || is_mark_code(code);
        if (has_key) {
          if (key_i == 0 || key_i > keys.size()) return err("bad key index in op " + opid.to_string());
          data_str = keys[key_i - 1];
        } else if (key_i != 0) {
          return err("bad key index in op " + opid.to_string());
        }
        // false for a reference the op cannot hold
        auto read_ref = [&](bool allow_start, bool allow_end, PackedId& out) __attribute__((always_inline)) -> bool {
          std::uint64_t t = r_tag.next();
          if (t == 0) {
            if (allow_start) out = kStart;
            else if (allow_end) out = kEnd;
            else return false;
            return true;
          }
          if (t == 1) {
            std::uint64_t dist = r_dist.next();
            if (dist > static_cast<std::uint64_t>(ctr)) return false;
            out = Id{c.peer, ctr - static_cast<Counter>(dist)};
            return true;
          }
          std::uint64_t pi = r_peer.next();
          std::int64_t rc = r_ctr.next();
          if (pi >= peers.size() || rc < 0 || rc > 0x7FFFFFFE) return false;
          out = Id{peers[pi], static_cast<Counter>(rc)};
          return true;
        };
        const int rcn = ref_count(code);
        const bool refs_ok = rcn == 2 && is_insert_code(code) ? read_ref(true, false, op.r1) && read_ref(false, true, op.r2)
                             : rcn == 2                        ? read_ref(false, false, op.r1) && read_ref(false, true, op.r2)
                             : rcn == 1                        ? read_ref(false, false, op.r1)
                                                               : true;
        if (!refs_ok) return err("op " + opid.to_string() + " has a bad reference");
        if (code == kDelete) {
          op.desc = o_desc.next();
          if (op.len == 1) op.desc = false;
          std::int64_t lo = op.desc ? static_cast<std::int64_t>(op.r1.counter) - op.len + 1 : op.r1.counter;
          if (lo < 0 || lo + op.len > kMaxCounterExclusive) return err("op " + opid.to_string() + " has a bad reference");
        }
        if (is_mark_code(code)) {
          op.end_after = m_after.next();
          op.expand_none = m_none.next();
          if (op.r2 == kEnd && op.end_after) return err("op " + opid.to_string() + " has a bad reference");
        }
        if (code == kMapSetValue || code == kMark) {
          auto v = values.read(vr);
          if (!v) return fail(v.error());
          op_vals.push_back(std::move(*v));
        } else if (code == kListInsertValues) {
          for (std::int32_t e = 0; e < op.len; ++e) {
            auto v = decode_value(vr);
            if (!v) return fail(v.error());
            op_vals.push_back(std::move(*v));
          }
        } else if (code == kTextInsert) {
          // op.len scalars of UTF-8
          std::size_t at = tr.pos();
          std::size_t avail = tr.left();
          auto peek = tr.take(avail);
          if (!peek) return fail(peek.error());
          std::size_t nb = 0, seen = 0;
          // eight bytes at a time while they hold no more first bytes of scalars than are left to find
          // (a continuation byte is 10xxxxxx)
          for (std::uint64_t w; avail - nb >= 8; nb += 8) {
            std::memcpy(&w, peek->data() + nb, 8);
            const std::uint64_t cont = (w & ~(w << 1) & 0x8080808080808080ull) >> 7;  // 1 in each continuation byte
            const auto leads = static_cast<std::size_t>(8 - ((cont * 0x0101010101010101ull) >> 56));
            if (seen + leads > static_cast<std::size_t>(op.len)) break;
            seen += leads;
          }
          while (nb < avail) {
            bool lead = ((*peek)[nb] & 0xC0) != 0x80;
            if (lead) {
              if (seen == static_cast<std::size_t>(op.len)) break;
              ++seen;
            }
            ++nb;
          }
          if (seen < static_cast<std::size_t>(op.len)) return err("text of op " + opid.to_string() + " ends early");
          data_str = std::string_view(reinterpret_cast<const char*>(peek->data()), nb);
          if (!base::valid_utf8(data_str)) return err("invalid utf-8 in text at byte " + std::to_string(at));
          tr = base::Reader(peek->subspan(nb), at + nb);
        }
        op.data.assign(data_str, op_vals, op_arena);
        ctr += op.len;
        left -= op.len;
        // The ops of a change follow each other, so only an insert or a delete of the container and
        // kind of the op before can continue it (the same container is the same table entry).
        const std::size_t n = c.ops.size();
        if (n > 1 && c.ops[n - 2].code == code && last_cont == cont_i && (is_insert_code(code) || code == kDelete)) {
          Op last = std::move(op);
          c.ops.pop_back();
          append_op(c.ops, std::move(last), c.peer);
        }
        if (c.ops.size() == n) {
          last_cont = static_cast<std::uint32_t>(cont_i);
          if (snapshot) out.op_conts.push_back(last_cont);
        }
        ++oi;
      }
      out.changes.push_back(std::move(c));
    }
    if (oi != k) return err(std::to_string(k - oi) + " ops belong to no change");
    if (lazy && !(c_peer.whole() && c_gap.whole() && c_len.whole() && c_lam.whole() && c_time.whole() && c_self.whole() &&
                  c_ndeps.whole() && d_peer.whole() && d_ctr.whole()))
      return err("a change column is malformed");
    if (lazy && !(o_cont.whole() && o_kind.whole() && o_len.whole() && o_key.whole() && r_tag.whole() && r_dist.whole() &&
                  r_peer.whole() && r_ctr.whole() && o_desc.whole() && m_after.whole() && m_none.whole()))
      return err("an op column is malformed");
    auto fv = vr.finish();
    if (!fv) return fail(fv.error());
    auto ft = tr.finish();
    if (!ft) return fail(ft.error());
  }
  if (snapshot) {
    TRY(s, r.uleb());
    if (s > r.left()) return fail(r.early());
    if (s > 0) {
      TRY(k1, r.column());
      TRY(k2, r.column());
      TRY(k3, r.column());
      TRY(k4, r.column());
      TRY(k5, r.column());
      TRY(ss_cont, base::rle_decode(k1, s));
      TRY(ss_nruns, base::rle_decode(k2, s));
      std::uint64_t tot = 0;
      for (auto n : ss_nruns) {
        if (n < 1 || n > cap) return err("bad run count in state section");
        tot += n;
      }
      if (tot > cap) return err("bad run count in state section");
      // the run columns are read entry by entry straight into each sequence's runs (and checked whole
      // first only when a fault is being named)
      for (auto* c : {&k3, &k4, &k5}) {
        if (lazy) continue;
        auto ok = check_rle(*c, tot);
        if (!ok) return fail(ok.error());
      }
      RleStream sr_peer(k3, tot), sr_len(k5, tot);
      DrleStream sr_ctr(k4, tot);
      out.state.reserve(static_cast<std::size_t>(s));
      out.state_conts.reserve(static_cast<std::size_t>(s));
      for (std::uint64_t i = 0; i < s; ++i) {
        if (ss_cont[i] >= conts.size() || conts[ss_cont[i]].kind() == Kind::Map || (i > 0 && ss_cont[i] <= ss_cont[i - 1]))
          return err("bad container in state section");
        std::vector<std::pair<Id, std::int32_t>> runs;
        runs.reserve(static_cast<std::size_t>(ss_nruns[i]));  // bounded by the run total checked above
        for (std::uint64_t j = 0; j < ss_nruns[i]; ++j) {
          const std::uint64_t peer_i = sr_peer.next(), len = sr_len.next();
          const std::int64_t ctr = sr_ctr.next();
          if (peer_i >= peers.size() || ctr < 0 || len < 1 ||
              static_cast<std::uint64_t>(ctr) + len > static_cast<std::uint64_t>(kMaxCounterExclusive))
            return err("bad run in state section");
          runs.emplace_back(Id{peers[peer_i], static_cast<Counter>(ctr)}, static_cast<std::int32_t>(len));
        }
        out.state.emplace_back(conts[ss_cont[i]], std::move(runs));
        out.state_conts.push_back(static_cast<std::uint32_t>(ss_cont[i]));
      }
      if (lazy && !(sr_peer.whole() && sr_len.whole() && sr_ctr.whole())) return err("a state run column is malformed");
    }
  }
  auto f = r.finish();
  if (!f) return fail(f.error());
#undef TRY
  return out;
}
}  // namespace

Result<DecodedBody> decode_update_body(std::span<const std::uint8_t> body, bool snapshot) {
  // Bodies are read with their columns checked on the way. A fault is named by a second read that
  // checks each column whole before it reads an op, as the first fault in that order is the one an
  // error reports.
  auto out = decode_body(body, snapshot, true);
  if (out) return out;
  return decode_body(body, snapshot, false);
}

}  // namespace ov_crdt::detail
