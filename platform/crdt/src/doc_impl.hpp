// Internal state of a document: the change log, the container table with its sequence trees, the
// open transaction and the event queue. Every DocImpl member is called with the document's mutex held.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ov_crdt/doc.hpp"
#include "base/base.hpp"
#include "base/small_vec.hpp"

namespace ov_crdt::detail {

inline constexpr Id kStart{kReservedPeer, 0};
inline constexpr Id kEnd{kReservedPeer, 1};
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;
inline constexpr Counter kMaxCounterExclusive = 0x7FFFFFFF;  // next counter must fit in int32
inline constexpr std::uint32_t kMaxDepth = 512;
inline constexpr int kMaxValueDepth = 64;

enum Code : std::uint8_t {
  kMapSetValue = 0, kMapSetMap = 1, kMapSetList = 2, kMapSetText = 3, kMapSetMergeable = 4, kMapDelete = 5,
  kListInsertValues = 6, kListInsertMaps = 7, kListInsertLists = 8, kListInsertTexts = 9, kTextInsert = 10,
  kDelete = 11, kMark = 12, kUnmark = 13,
};
inline bool is_map_code(std::uint8_t c) { return c <= kMapDelete; }
inline bool is_insert_code(std::uint8_t c) { return c >= kListInsertValues && c <= kTextInsert; }
inline bool is_mark_code(std::uint8_t c) { return c == kMark || c == kUnmark; }
inline int ref_count(std::uint8_t c) { return is_map_code(c) ? 0 : c == kDelete ? 1 : 2; }

class Arena;

// The string and values of one op in 16 bytes: a map or style key or a text insert's UTF-8 (no op
// has two strings), and the values of a map write, a mark or a list insert. A string of up to 15
// bytes with no values is held inline. Anything else lives in one counted block, its values and
// then its bytes right after the block's header, that copies of the op (forks, cuts) share; a write
// to a shared block clones it first. A load carves its ops' blocks from an arena: such a block's
// count carries kInArena, the arena's address sits just before it, and the block holds a reference
// to the arena.
class OpData {
  static constexpr std::uint32_t kInArena = 0x80000000u;
  static constexpr std::size_t kArenaHead = 8;  // room for the arena's address before a block
  struct alignas(8) Block {
    std::atomic<std::uint32_t> rc{1};  // references, and kInArena
    std::uint32_t len = 0, cap = 0;   // bytes of the string, and room for them
    std::uint32_t nv = 0, vcap = 0;   // values, and room for them
    Value* vals() { return reinterpret_cast<Value*>(this + 1); }
    char* chars() { return reinterpret_cast<char*>(vals() + vcap); }
    static Block* make(std::size_t cap, std::size_t vcap) {
      void* m = ::operator new(sizeof(Block) + vcap * sizeof(Value) + cap);
      Block* b = new (m) Block;
      b->cap = static_cast<std::uint32_t>(cap);
      b->vcap = static_cast<std::uint32_t>(vcap);
      return b;
    }
    static Block* make_in(Arena* a, std::size_t cap, std::size_t vcap);  // after Arena
    static void destroy(Block* b, bool in_arena) {
      for (std::uint32_t i = 0; i < b->nv; ++i) b->vals()[i].~Value();
      b->~Block();
      if (in_arena) release_arena(b);
      else ::operator delete(static_cast<void*>(b));
    }
    static void release_arena(Block* b);  // after Arena
  };
  static_assert(sizeof(void*) <= kArenaHead);
  static_assert(sizeof(Block) % alignof(Value) == 0 && alignof(Value) <= 8);
  static constexpr std::uint8_t kHeap = 0xFF;
  static constexpr std::size_t kInline = 15;
  alignas(8) char raw_[16] = {};  // inline: bytes, then the length in raw_[15]; heap: the block pointer, raw_[15] = kHeap

  bool heap() const { return static_cast<std::uint8_t>(raw_[15]) == kHeap; }
  Block* block() const {
    Block* p;
    std::memcpy(&p, raw_, sizeof p);
    return p;
  }
  void set_block(Block* p) {
    std::memcpy(raw_, &p, sizeof p);
    raw_[15] = static_cast<char>(kHeap);
  }
  bool shared() const { return heap() && (block()->rc.load(std::memory_order_acquire) & ~kInArena) != 1; }
  void drop() {
    if (heap()) {
      Block* p = block();
      const std::uint32_t was = p->rc.fetch_sub(1, std::memory_order_acq_rel);
      if ((was & ~kInArena) == 1) Block::destroy(p, (was & kInArena) != 0);
    }
    raw_[15] = 0;
  }
  // Replaces the contents with a new unshared block holding `a` then `b` in room for `cap` bytes,
  // and the current values in room for `vcap` (at least their number). `a` and `b` may lie in the
  // current block.
  void rebuild(std::string_view a, std::string_view b, std::size_t cap, std::size_t vcap) {
    const std::uint32_t nv = heap() ? block()->nv : 0;
    Block* p = Block::make(cap, std::max<std::size_t>(vcap, nv));
    if (!a.empty()) std::memcpy(p->chars(), a.data(), a.size());
    if (!b.empty()) std::memcpy(p->chars() + a.size(), b.data(), b.size());
    p->len = static_cast<std::uint32_t>(a.size() + b.size());
    if (nv > 0) {
      Block* o = block();
      const bool copy = shared();
      for (std::uint32_t i = 0; i < nv; ++i) {
        if (copy) new (p->vals() + i) Value(o->vals()[i]);
        else new (p->vals() + i) Value(std::move(o->vals()[i]));
      }
      p->nv = nv;
    }
    drop();
    set_block(p);
  }

 public:
  OpData() = default;
  OpData(const OpData& o) {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    if (heap()) block()->rc.fetch_add(1, std::memory_order_relaxed);
  }
  OpData(OpData&& o) noexcept {
    std::memcpy(raw_, o.raw_, sizeof raw_);
    o.raw_[15] = 0;
  }
  OpData& operator=(const OpData& o) {
    if (this != &o) {
      OpData t(o);
      std::swap(raw_, t.raw_);
    }
    return *this;
  }
  OpData& operator=(OpData&& o) noexcept {
    if (this != &o) {
      drop();
      std::memcpy(raw_, o.raw_, sizeof raw_);
      o.raw_[15] = 0;
    }
    return *this;
  }
  ~OpData() { drop(); }

  std::string_view str() const {
    if (heap()) return std::string_view(block()->chars(), block()->len);
    return std::string_view(raw_, static_cast<std::size_t>(raw_[15]));
  }
  std::span<const Value> vals() const {
    if (!heap()) return {};
    return std::span<const Value>(block()->vals(), block()->nv);
  }
  void prefetch() const {  // the block, for a reader that comes to it soon
    if (heap()) __builtin_prefetch(block());
  }
  void set_str(std::string_view s) {
    if (!heap() && s.size() <= kInline) {
      // inline to inline (a keystroke): s lies elsewhere or at raw_ itself, so a forward copy is safe
      for (std::size_t i = 0; i < s.size(); ++i) raw_[i] = s[i];
      raw_[15] = static_cast<char>(s.size());
      return;
    }
    if (s.size() <= kInline && vals().empty()) {
      char b[kInline];
      if (!s.empty()) std::memcpy(b, s.data(), s.size());  // s may lie in the block dropped here
      drop();
      std::memcpy(raw_, b, s.size());
      raw_[15] = static_cast<char>(s.size());
      return;
    }
    if (heap() && !shared() && block()->cap >= s.size()) {
      Block& b = *block();
      if (!s.empty()) std::memmove(b.chars(), s.data(), s.size());
      b.len = static_cast<std::uint32_t>(s.size());
      return;
    }
    rebuild(s, {}, s.size(), 0);  // a cut of a shared op: no copy of the old string
  }
  void append_str(std::string_view s) {
    const auto n = static_cast<std::size_t>(raw_[15]);
    if (!heap() && n + s.size() <= kInline) {
      if (!s.empty()) std::memcpy(raw_ + n, s.data(), s.size());
      raw_[15] = static_cast<char>(n + s.size());
      return;
    }
    if (s.empty()) return;
    const std::string_view cur = str();
    const std::size_t need = cur.size() + s.size();
    if (heap() && !shared() && block()->cap >= need) {
      Block& b = *block();
      if (s.size() == 1) b.chars()[b.len] = s[0];  // typing on
      else std::memmove(b.chars() + b.len, s.data(), s.size());
      b.len = static_cast<std::uint32_t>(need);
      return;
    }
    // typing appends one character at a time: the room doubles
    rebuild(cur, s, std::max(need, heap() ? 2 * static_cast<std::size_t>(block()->cap) : need), 0);
  }
  void push_val(Value v) {
    if (!heap() || shared() || block()->nv == block()->vcap) {
      const std::string_view s = str();
      const std::size_t nv = heap() ? block()->nv : 0;
      rebuild(s, {}, s.size(), nv == 0 ? 1 : 2 * nv);  // a run of list values grows by doubling
    }
    Block& b = *block();
    new (b.vals() + b.nv) Value(std::move(v));
    ++b.nv;
  }
  // Replaces the contents with `s` and the values `v` (moved from; neither lies in this op's data),
  // in a block of their exact size carved from `arena`, or from the heap when there is none; inline
  // when they fit.
  void assign(std::string_view s, std::span<Value> v, Arena* arena) {
    drop();
    if (v.empty() && s.size() <= kInline) {
      if (!s.empty()) std::memcpy(raw_, s.data(), s.size());
      raw_[15] = static_cast<char>(s.size());
      return;
    }
    Block* p = arena ? Block::make_in(arena, s.size(), v.size()) : Block::make(s.size(), v.size());
    if (!s.empty()) std::memcpy(p->chars(), s.data(), s.size());
    p->len = static_cast<std::uint32_t>(s.size());
    for (std::size_t i = 0; i < v.size(); ++i) new (p->vals() + i) Value(std::move(v[i]));
    p->nv = static_cast<std::uint32_t>(v.size());
    set_block(p);
  }
  void set_vals(std::vector<Value> v) {
    if (v.empty() && !heap()) return;
    const std::string_view s = str();
    Block* p = Block::make(s.size(), v.size());
    if (!s.empty()) std::memcpy(p->chars(), s.data(), s.size());
    p->len = static_cast<std::uint32_t>(s.size());
    for (std::size_t i = 0; i < v.size(); ++i) new (p->vals() + i) Value(std::move(v[i]));
    p->nv = static_cast<std::uint32_t>(v.size());
    drop();
    set_block(p);
  }
};

// An id in 12 bytes (Id itself is padded to 16), for the origins of spans.
struct __attribute__((packed, aligned(4))) PackedId {
  PeerId peer;
  Counter counter;
  PackedId() = default;
  constexpr PackedId(Id id) : peer(id.peer), counter(id.counter) {}
  constexpr operator Id() const { return Id{peer, counter}; }
  bool operator==(const PackedId& o) const { return peer == o.peer && counter == o.counter; }
  friend bool operator==(const PackedId& a, const Id& b) { return a.peer == b.peer && a.counter == b.counter; }
};
static_assert(sizeof(PackedId) == 12);

// 72 bytes: ops are most of a long history's memory.
struct Op {
  ContainerId cont;
  PackedId r1{kStart}, r2{kEnd}; // insert: OL, OR; delete: first target; mark: start element, end element or kEnd
  Counter ctr = 0;         // first atom
  std::int32_t len = 1;    // atoms
  std::uint8_t code = 0;
  bool desc = false;       // delete: descending ids
  bool end_after = false;  // mark: end anchor is After(r2)
  bool expand_none = false;
  OpData data;             // map key or style key, or a text insert's UTF-8 of len scalars; values
  Op() = default;
  explicit Op(const ContainerId& c) : cont(c) {}  // without first making the placeholder id
  std::string_view key() const { return data.str(); }
  std::string_view text() const { return data.str(); }
  std::span<const Value> vals() const { return data.vals(); }  // map_set value, mark value, list values
};

static_assert(sizeof(Op) == 72);

// The deps of a change: most changes have one (the writer's last atom), held in place.
using Deps = base::SmallVec<Id, 1>;

struct Change {
  PeerId peer = 0;
  Counter start = 0;
  std::int32_t len = 0;
  std::uint32_t lamport = 0;
  std::int64_t ts = 0;
  Deps deps;  // sorted, includes the self dep (peer, start-1) when present
  std::vector<Op> ops;
};

// Appends an op to a canonical op list, joining it with the last op when the runs continue.
void append_op(std::vector<Op>& ops, Op&& op, PeerId peer);
// The part of a change with counters in [from, to); empty len when nothing is left.
Change cut_change(const Change& c, Counter from, Counter to);

// Handles listed under ids, per peer in buckets of 64 consecutive counters: an id, or a range of
// counters, is found with a hash lookup per bucket rather than a walk down a tree. A peer's buckets
// lie in one open-addressed table, so a lookup reads the table's slot and the bucket's entries and
// follows no chain of nodes. A bucket keeps its entries in counter order, so a lookup reads only the
// entries in its range, not the whole bucket.
class IdBuckets {
 public:
  using Handle = std::uint32_t;
  struct Entry {
    Counter ctr;
    Handle h;
  };
  void add(Id at, Handle h) {
    Peer& per = peers_[at.peer];
    auto& v = per.slot_for(at.counter >> kShift).v;
    // most entries come in counter order (a peer's changes, the ids they wait for)
    if (v.empty() || v.back().ctr <= at.counter) v.push_back(Entry{at.counter, h});
    else v.insert(upper(v, at.counter), Entry{at.counter, h});
    ++per.n;
  }
  void erase(Id at, Handle h);
  // Calls f(counter, handle) for every entry of peer p with a counter in [from, to), in counter order
  // within each bucket.
  template <class F>
  void each_in(PeerId p, Counter from, Counter to, F&& f) const {
    auto it = peers_.find(p);
    if (it == peers_.end() || from >= to) return;
    const Peer& per = it->second;
    const std::int64_t span = (static_cast<std::int64_t>(to - 1) >> kShift) - (from >> kShift) + 1;
    if (span > static_cast<std::int64_t>(per.used)) {
      for (const Bucket& bk : per.tab)
        if (bk.used) in_range(bk.v, from, to, f);
      return;
    }
    for (Counter b = from >> kShift; b <= (to - 1) >> kShift; ++b) {
      const std::size_t i = per.find(b);
      if (i != kNoSlot) in_range(per.tab[i].v, from, to, f);
    }
  }
  void erase_in(PeerId p, Counter from, Counter to);  // every entry of p with a counter in [from, to)
  bool has_peer(PeerId p) const { return peers_.count(p) != 0; }
  template <class F>
  void each_peer(F&& f) const {
    for (auto& [p, per] : peers_) f(p);
  }
  void clear() { peers_.clear(); }

 private:
  static constexpr int kShift = 6;
  static constexpr std::size_t kNoSlot = ~std::size_t{0};
  // the first entry of v with a counter at or above c, or above c
  static std::vector<Entry>::iterator lower(std::vector<Entry>& v, Counter c) {
    return std::lower_bound(v.begin(), v.end(), c, [](const Entry& e, Counter k) { return e.ctr < k; });
  }
  static std::vector<Entry>::iterator upper(std::vector<Entry>& v, Counter c) {
    return std::upper_bound(v.begin(), v.end(), c, [](Counter k, const Entry& e) { return k < e.ctr; });
  }
  template <class F>
  static void in_range(const std::vector<Entry>& v, Counter from, Counter to, F& f) {
    auto e = v.begin();
    if (!v.empty() && v.front().ctr < from)
      e = std::lower_bound(v.begin(), v.end(), from, [](const Entry& x, Counter k) { return x.ctr < k; });
    for (; e != v.end() && e->ctr < to; ++e) f(e->ctr, e->h);
  }
  struct Bucket {
    std::vector<Entry> v;
    Counter key = 0;  // the bucket's number: its counters shifted down by kShift
    bool used = false;
  };
  // Linear probing in a power-of-two table at most half full; a freed slot pulls later entries of
  // its run back, so no slot is ever marked deleted.
  struct Peer {
    std::vector<Bucket> tab;
    std::size_t used = 0;  // buckets
    std::size_t n = 0;     // entries
    int bits = 0;
    std::size_t home(Counter b) const {
      return static_cast<std::size_t>((static_cast<std::uint64_t>(static_cast<std::uint32_t>(b)) * 0x9E3779B97F4A7C15ull) >> (64 - bits));
    }
    std::size_t find(Counter b) const {
      if (tab.empty()) return kNoSlot;
      const std::size_t mask = tab.size() - 1;
      for (std::size_t i = home(b);; i = (i + 1) & mask) {
        if (!tab[i].used) return kNoSlot;
        if (tab[i].key == b) return i;
      }
    }
    Bucket& slot_for(Counter b);
    void free_slot(std::size_t i);
    void rehash(std::size_t size);
  };
  std::unordered_map<PeerId, Peer> peers_;
};

// Changes that wait for their dependencies. Each waits on one id it lacks (its own predecessor or a
// dep, the first of them not yet known), so an arriving change looks only at the changes that
// waited for the ids it brings; all of them are also listed by (peer, start) for duplicates and for
// atoms that arrive by another route, and by their last id for the changes that continue them.
// Waiting changes are kept coalesced as the log keeps its changes: a change that continues a waiting
// one (its only dep is that change's last atom, its lamport next, its timestamp equal) joins it, so
// a run of one peer's edits delivered out of order waits, wakes and applies as one change. Where
// each joined change began is kept, so a run whose check fails is split back into them.
class PendingChanges {
 public:
  using Handle = IdBuckets::Handle;
  struct Slot {
    Change ch;
    Id key{};  // the id it waits for
    bool live = false;
    // an import's dry run: what became of it (0: not looked at) and the id it waits for next
    std::uint8_t dry = 0;
    Id dry_key{};
    std::vector<Counter> joined;  // the first counters of the changes joined after the first, ascending
  };

  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  bool has_peer(PeerId p) const { return starts_.has_peer(p); }
  bool holds(const Change& c) const;  // a change of the same peer and start, at least as long, already waits
  const Slot& slot(Handle h) const { return slots_[h]; }
  Slot& slot(Handle h) { return slots_[h]; }
  const IdBuckets& waits() const { return waits_; }    // by the id each waits for
  const IdBuckets& starts() const { return starts_; }  // by their first id
  // Every id a waiting change waits for has a counter at or above this (per peer); ids below it that
  // became known outside an import (local writes under a reused peer) lie in [seen, vv).
  Counter seen(PeerId p) const {
    auto it = seen_.find(p);
    return it == seen_.end() ? 0 : it->second;
  }
  void set_seen(PeerId p, Counter c) { seen_[p] = c; }

  // Adds a waiting change that lacks `key`, joining it to the waiting change it continues, and the
  // waiting change that continues it to it.
  void add(Change&& c, Id key);
  void remove(Handle h, bool in_waits = true);  // in_waits: still listed under its key
  void rekey(Handle h, Id key);                 // not listed under any key when called
  // Drops the wait entries of peer p with counters in [from, to) (the caller took them over).
  void take_waits(PeerId p, Counter from, Counter to) { waits_.erase_in(p, from, to); }
  void clear();

  std::size_t examined = 0;  // waiting changes looked at by the last import (a work counter for tests)

 private:
  // A waiting change that continues another is joined to it only while the part that moves holds at
  // most this many atoms: joining copies the ops that move, with their text and values, and a run
  // that grows at its front (newest first) would otherwise copy its whole length at every step. (A
  // count of ops is no bound: one op holds a whole typed run.)
  static constexpr std::int32_t kJoinAtoms = 32;
  static bool continues(const Change& w, const Change& c) {
    return c.peer == w.peer && c.start == w.start + w.len && c.lamport == w.lamport + static_cast<std::uint32_t>(w.len) &&
           c.ts == w.ts && c.deps.size() == 1 && c.deps[0] == Id{c.peer, c.start - 1};
  }
  Handle new_slot();
  void join_next(Handle h);  // joins the waiting changes that continue h's change, while they are short
  std::vector<Slot> slots_;
  std::vector<Handle> free_;
  IdBuckets waits_, starts_, ends_;  // ends_: by the last id
  std::unordered_map<PeerId, Counter> seen_;
  std::size_t count_ = 0;
};

// ---- shared, copy-on-write storage ----
// Memory for the many small parts of one load (container states, the container index, sequence
// leaves), carved in order from large chunks, and given back all at once when the last part that
// holds a reference goes. A part never gives its memory back alone: arenas serve documents that are
// never written. Chunks grow with the arena; the large ones ask for huge pages.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  void* take(std::size_t n, std::size_t align) {
    std::size_t at = (used_ + align - 1) & ~(align - 1);
    if (chunks_.empty() || at + n > size_) {
      next_chunk(n + align);
      at = 0;
    }
    used_ = at + n;
    return reinterpret_cast<char*>(chunks_.back().p) + at;
  }
  void retain() { rc_.fetch_add(1, std::memory_order_relaxed); }
  void release() {
    if (rc_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 private:
  struct Chunk {
    std::max_align_t* p;
    std::size_t size;
  };
  ~Arena() {
    for (const Chunk& c : chunks_) delete[] c.p;
  }
  void next_chunk(std::size_t need) {
    // each chunk as large as all before it (from kChunk up to kMaxChunk), and at least `need`
    const std::size_t size = std::max(need, std::min(std::max(kChunk, total_), kMaxChunk));
    // left uninitialised: every part is constructed in place
    auto* p = new std::max_align_t[(size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t)];
    if (size >= 2 * base::kHugePage) base::advise_huge_pages(p, size);
    chunks_.push_back(Chunk{p, size});
    total_ += size;
    size_ = size;
  }
  // The first chunks stay below the allocator's mmap threshold (reused, not faulted in anew); a
  // large arena's chunks ask for huge pages instead.
  static constexpr std::size_t kChunk = 64 * 1024;
#ifdef __EMSCRIPTEN__
  static constexpr std::size_t kMaxChunk = std::size_t{1} << 20;  // the last chunk's spare room is heap the module holds
#else
  static constexpr std::size_t kMaxChunk = 4 * base::kHugePage;
#endif
  std::atomic<std::size_t> rc_{1};
  std::vector<Chunk> chunks_;
  std::size_t used_ = 0, size_ = 0, total_ = 0;
};
// A reference to a new arena, held by whoever fills it; the parts made in it keep it alive
// afterwards.
class ArenaHold {
 public:
  ArenaHold() : a_(new Arena) {}
  ArenaHold(ArenaHold&& o) noexcept : a_(std::exchange(o.a_, nullptr)) {}
  ArenaHold& operator=(ArenaHold&& o) noexcept {
    if (this != &o) {
      if (a_) a_->release();
      a_ = std::exchange(o.a_, nullptr);
    }
    return *this;
  }
  ~ArenaHold() {
    if (a_) a_->release();
  }
  Arena* get() const { return a_; }

 private:
  Arena* a_;
};

inline OpData::Block* OpData::Block::make_in(Arena* a, std::size_t cap, std::size_t vcap) {
  char* m = static_cast<char*>(a->take(kArenaHead + sizeof(Block) + vcap * sizeof(Value) + cap, alignof(Block)));
  std::memcpy(m, &a, sizeof a);
  a->retain();
  Block* b = new (m + kArenaHead) Block;
  b->rc.store(1 | kInArena, std::memory_order_relaxed);
  b->cap = static_cast<std::uint32_t>(cap);
  b->vcap = static_cast<std::uint32_t>(vcap);
  return b;
}
inline void OpData::Block::release_arena(Block* b) {
  Arena* a;
  std::memcpy(&a, reinterpret_cast<char*>(b) - kArenaHead, sizeof a);
  a->release();
}

// An allocator over an arena, or over the heap when it has none. A copy of a container goes to
// the heap: only the load that made the arena puts parts in it.
template <class T>
struct ArenaAlloc {
  using value_type = T;
  using propagate_on_container_copy_assignment = std::false_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  Arena* arena = nullptr;
  ArenaAlloc() = default;
  explicit ArenaAlloc(Arena* a) : arena(a) {
    if (arena) arena->retain();
  }
  ArenaAlloc(const ArenaAlloc& o) : ArenaAlloc(o.arena) {}
  template <class U>
  ArenaAlloc(const ArenaAlloc<U>& o) : ArenaAlloc(o.arena) {}
  ArenaAlloc& operator=(const ArenaAlloc& o) {
    if (o.arena) o.arena->retain();
    if (arena) arena->release();
    arena = o.arena;
    return *this;
  }
  ~ArenaAlloc() {
    if (arena) arena->release();
  }
  T* allocate(std::size_t n) {
    if (!arena) return std::allocator<T>().allocate(n);
    return static_cast<T*>(arena->take(n * sizeof(T), alignof(T)));
  }
  void deallocate(T* p, std::size_t n) {
    if (!arena) std::allocator<T>().deallocate(p, n);
  }
  ArenaAlloc select_on_container_copy_construction() const { return ArenaAlloc(); }
  template <class U>
  bool operator==(const ArenaAlloc<U>& o) const { return arena == o.arena; }
};

// An intrusively counted pointer to a value shared between a document and its forks. Readers use
// the const accessors; a writer calls mut(), which clones the value first when another document
// still holds it. Counts are atomic; every use happens under the owning document's lock, so a
// count of one (read with acquire) means no other document can reach the value.
// A value may also live in an arena (Cow(v, arena)): its count then carries kInArena, and the
// arena's address sits just before it.
template <class T>
class Cow {
  static constexpr std::uint32_t kInArena = 0x80000000u;
  struct Box {
    explicit Box(T x) : v(std::move(x)) {}
    explicit Box(std::in_place_t) : v() {}
    Box(T x, std::uint32_t flags) : rc(1 | flags), v(std::move(x)) {}
    Box(std::in_place_t, std::uint32_t flags) : rc(1 | flags), v() {}
    std::atomic<std::uint32_t> rc{1};
    T v;
  };
  Box* b_ = nullptr;
  void drop() {
    if (b_) {
      const std::uint32_t was = b_->rc.fetch_sub(1, std::memory_order_acq_rel);
      if ((was & ~kInArena) == 1) {
        if (was & kInArena) {
          Arena* a;
          std::memcpy(&a, reinterpret_cast<char*>(b_) - kHead, sizeof a);
          b_->~Box();
          a->release();
        } else {
          delete b_;
        }
      }
    }
    b_ = nullptr;
  }
  static constexpr std::size_t kHead = alignof(Box) > sizeof(Arena*) ? alignof(Box) : sizeof(Arena*);
  // Room for a box in the arena, with the arena's address in front of it; the box holds a reference.
  static void* arena_room(Arena* a) {
    char* m = static_cast<char*>(a->take(kHead + sizeof(Box), alignof(Box) > alignof(Arena*) ? alignof(Box) : alignof(Arena*)));
    std::memcpy(m, &a, sizeof a);
    a->retain();
    return m + kHead;
  }

 public:
  Cow() = default;
  explicit Cow(T v) : b_(new Box(std::move(v))) {}
  // A new value made in place (no move of a large T into the box).
  static Cow make() {
    Cow c;
    c.b_ = new Box(std::in_place);
    return c;
  }
  Cow(T v, Arena* a) { b_ = new (arena_room(a)) Box(std::move(v), kInArena); }
  // A new value made in place in an arena.
  static Cow make(Arena* a) {
    Cow c;
    c.b_ = new (arena_room(a)) Box(std::in_place, kInArena);
    return c;
  }
  Cow(const Cow& o) : b_(o.b_) {
    if (b_) b_->rc.fetch_add(1, std::memory_order_relaxed);
  }
  Cow(Cow&& o) noexcept : b_(o.b_) { o.b_ = nullptr; }
  Cow& operator=(const Cow& o) {
    if (this != &o) {
      Cow t(o);
      std::swap(b_, t.b_);
    }
    return *this;
  }
  Cow& operator=(Cow&& o) noexcept {
    if (this != &o) {
      drop();
      b_ = o.b_;
      o.b_ = nullptr;
    }
    return *this;
  }
  ~Cow() { drop(); }
  explicit operator bool() const { return b_ != nullptr; }
  const T& operator*() const { return b_->v; }
  const T* operator->() const { return &b_->v; }
  const T* get() const { return b_ ? &b_->v : nullptr; }
  bool shared() const { return b_ && (b_->rc.load(std::memory_order_acquire) & ~kInArena) != 1; }
  T& mut() {
    if (shared()) {
      Box* n = new Box(b_->v);
      drop();
      b_ = n;
    }
    return b_->v;
  }
};

// The change log in application order: chunks of changes shared with forks. Only the last
// chunk and its last change are ever written, and only after they are made unshared.
class ChangeLog {
 public:
  static constexpr std::size_t kChunk = 64;
  std::size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const Change& operator[](std::size_t i) const { return *(*chunks_[i / kChunk])[i % kChunk]; }
  const Change& back() const { return (*this)[n_ - 1]; }
  Change& mut(std::size_t i) { return chunks_[i / kChunk].mut()[i % kChunk].mut(); }
  void push_back(Change c) {
    if (n_ % kChunk == 0) {
      std::vector<Cow<Change>> v;
      v.reserve(kChunk);
      chunks_.emplace_back(std::move(v));
    }
    chunks_.back().mut().emplace_back(std::move(c));
    ++n_;
  }
  void clear() {
    chunks_.clear();
    n_ = 0;
  }
  // Shares the whole first `chunks` chunks of another log (all of them full).
  void share_prefix(const ChangeLog& o, std::size_t chunks) {
    chunks_.assign(o.chunks_.begin(), o.chunks_.begin() + static_cast<std::ptrdiff_t>(chunks));
    n_ = chunks * kChunk;
  }
  std::size_t chunks() const { return chunks_.size(); }

 private:
  std::vector<Cow<std::vector<Cow<Change>>>> chunks_;
  std::size_t n_ = 0;
};

// ---- sequence tree (B-tree of spans) ----
struct Span {  // 56 bytes
  PeerId peer;
  Counter ctr;
  std::int32_t len;
  PackedId ol, orr;        // origin left of the first element; origin right of all
  std::uint32_t content;   // text: byte offset into the container's arena; list: item index
  std::uint32_t bytes;     // text: UTF-8 bytes; list: = len
  std::uint32_t u16;       // text: UTF-16 units; list: = len
  bool deleted;
};
struct Sums {
  std::uint64_t vis = 0, vis16 = 0, total = 0;
  void add(const Sums& o) { vis += o.vis; vis16 += o.vis16; total += o.total; }
  void sub(const Sums& o) { vis -= o.vis; vis16 -= o.vis16; total -= o.total; }
};
inline Sums span_sums(const Span& s) {
  return Sums{s.deleted ? 0u : static_cast<std::uint64_t>(s.len), s.deleted ? 0u : s.u16, static_cast<std::uint64_t>(s.len)};
}
inline constexpr std::uint32_t kLeafCap = 16;
inline constexpr std::uint32_t kInnerCap = 32;
struct Leaf {
  std::uint32_t parent = kNone, next = kNone, prev = kNone;
  std::uint32_t n = 0;
  Span s[kLeafCap];
};
struct Inner {
  std::uint32_t parent = kNone;
  std::uint32_t n = 0;
  bool leaves = true;
  std::uint32_t child[kInnerCap];
  Sums sums[kInnerCap];
};
struct Loc {
  std::uint32_t leaf = kNone, i = 0, off = 0;
};
// The leaves of one sequence tree. A leaf never moves once made (a vector of leaves would copy them
// all, into fresh memory, each time it grows): a tree built or copied whole takes its leaves from
// one block, and a leaf added later is a block of its own.
class LeafStore {
 public:
  LeafStore() = default;
  LeafStore(const LeafStore& o) { copy_from(o); }
  LeafStore& operator=(const LeafStore& o) {
    if (this != &o) copy_from(o);
    return *this;
  }
  LeafStore(LeafStore&& o) noexcept { take(o); }
  LeafStore& operator=(LeafStore&& o) noexcept {
    if (this != &o) {
      clear();
      take(o);
    }
    return *this;
  }
  ~LeafStore() { clear(); }
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  std::size_t capacity() const { return v_.capacity(); }
  // Room for n leaves in all. On an empty store, the next n leaves made come from one block, taken
  // from `arena` when one is given (the store then holds a reference to it).
  void reserve(std::size_t n, Arena* arena = nullptr) {
    v_.reserve(n);
    if (v_.empty() && !block_ && n > 0) {
      if (arena) {
        block_ = static_cast<Leaf*>(arena->take(n * sizeof(Leaf), alignof(Leaf)));
        arena->retain();
        arena_ = arena;
      } else {
        block_ = new Leaf[n];
      }
      block_n_ = static_cast<std::uint32_t>(n);
      block_used_ = 0;
    }
  }
  Leaf& operator[](std::size_t i) { return *v_[i]; }
  const Leaf& operator[](std::size_t i) const { return *v_[i]; }
  Leaf& back() { return *v_.back(); }
  Leaf& emplace_back() {
    if (block_used_ < block_n_) return emplace_back_for_overwrite() = Leaf{};
    return *v_.emplace_back(new Leaf());
  }
  // A leaf whose spans are left unset, for a caller that writes them (and n) at once.
  Leaf& emplace_back_for_overwrite() {
    if (block_used_ < block_n_) return *v_.emplace_back(new (block_ + block_used_++) Leaf);
    return *v_.emplace_back(new Leaf);
  }
  void assign(std::size_t n, const Leaf& l) {
    clear();
    reserve(n);
    for (std::size_t k = 0; k < n; ++k) emplace_back_for_overwrite() = l;
  }
  void clear() {
    for (Leaf* l : v_)
      if (!in_block(l)) delete l;
    v_.clear();
    if (arena_) std::exchange(arena_, nullptr)->release();
    else delete[] block_;
    block_ = nullptr;
    block_n_ = block_used_ = 0;
  }
  const void* data() const { return v_.data(); }  // for prefetching

 private:
  bool in_block(const Leaf* l) const { return block_ && l >= block_ && l < block_ + block_n_; }
  void copy_from(const LeafStore& o) {
    LeafStore t;
    t.reserve(o.v_.size());
    for (const Leaf* l : o.v_) t.emplace_back_for_overwrite() = *l;
    *this = std::move(t);
  }
  void take(LeafStore& o) noexcept {
    v_ = std::move(o.v_);
    o.v_.clear();
    block_ = std::exchange(o.block_, nullptr);
    arena_ = std::exchange(o.arena_, nullptr);
    block_n_ = std::exchange(o.block_n_, 0);
    block_used_ = std::exchange(o.block_used_, 0);
  }
  std::vector<Leaf*> v_;
  Leaf* block_ = nullptr;  // leaves made together; the others are single allocations
  Arena* arena_ = nullptr;  // where block_ lies, when in an arena
  std::uint32_t block_n_ = 0, block_used_ = 0;
};

struct MapSlot {
  std::uint32_t lamport = 0;
  PeerId peer = 0;
  Counter ctr = 0;
  std::uint8_t what = 0;  // 0 value, 1 child container, 2 deleted
  Value value;
  std::optional<ContainerId> child;
};
// A map container's slots: a vector of (key, slot) sorted by key bytes. Most maps hold two to
// five keys, so one block per map replaces a tree node per key; lookups search the few keys in
// place. It offers the part of std::map's interface the code uses (find, try_emplace, emplace,
// operator[], erase, iteration in key order); an insert or erase moves later entries and so
// invalidates iterators past it.
class SlotMap {
 public:
  using value_type = std::pair<std::string, MapSlot>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;
  iterator begin() { return v_.begin(); }
  iterator end() { return v_.end(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  void reserve(std::size_t n) { v_.reserve(n); }
  iterator find(std::string_view k) {
    auto it = lower(k);
    return it != v_.end() && it->first == k ? it : v_.end();
  }
  const_iterator find(std::string_view k) const { return const_cast<SlotMap*>(this)->find(k); }
  std::pair<iterator, bool> try_emplace(std::string_view k) { return insert_key(k, k); }
  std::pair<iterator, bool> try_emplace(std::string&& k) { return insert_key(std::string_view(k), std::move(k)); }
  std::pair<iterator, bool> try_emplace(const std::string& k) { return insert_key(std::string_view(k), k); }
  std::pair<iterator, bool> emplace(std::string_view k, MapSlot s) {
    auto r = try_emplace(k);
    if (r.second) r.first->second = std::move(s);
    return r;
  }
  MapSlot& operator[](std::string_view k) { return try_emplace(k).first->second; }
  std::size_t erase(std::string_view k) {
    auto it = find(k);
    if (it == v_.end()) return 0;
    v_.erase(it);
    return 1;
  }

 private:
  template <class K>
  std::pair<iterator, bool> insert_key(std::string_view k, K&& key) {
    auto it = lower(k);
    if (it != v_.end() && it->first == k) return {it, false};
    return {v_.emplace(it, std::string(std::forward<K>(key)), MapSlot{}), true};
  }
  iterator lower(std::string_view k) {
    return std::lower_bound(v_.begin(), v_.end(), k, [](const value_type& e, std::string_view x) { return std::string_view(e.first) < x; });
  }
  std::vector<value_type> v_;
};
struct ListItem {
  Value value;
  std::optional<ContainerId> child;
};
struct MarkRec {
  std::string key;
  Value value;
  bool unmark = false;
  std::uint32_t lamport = 0;
  PeerId peer = 0;
};
struct AnchorRef {
  std::uint32_t mark;
  std::uint8_t type;  // 0 start Before, 1 end Before, 2 end After
};
// A mark's anchor on one element. A text keeps them in one vector sorted by element id, so the
// anchors of an element are neighbours.
struct Anchor {
  Id at;
  AnchorRef ref;
};

// The texts of one state-only load: each text's runs, and the attribute sets they name by number.
struct FrozenRuns {
  struct Run {
    std::uint32_t bytes, scalars;  // of the run's text
    std::uint32_t attr;            // attribute set number
  };
  std::vector<Run> runs;  // every text's runs, text after text
  std::vector<std::vector<std::pair<std::string, Value>>> attrsets;
};
// One run of a frozen text: its characters and its attributes (sorted by key).
struct FrozenSeg {
  std::string_view text;
  const std::vector<std::pair<std::string, Value>>& attrs;
};
// A text loaded from a state-only snapshot: its characters are the container's `text`, cut into
// runs kept in a table that every text of that load shares.
struct FrozenText {
  std::shared_ptr<const FrozenRuns> table;
  std::uint32_t first = 0, n = 0;  // its runs: table->runs[first, first + n)
  std::span<const FrozenRuns::Run> runs() const { return std::span<const FrozenRuns::Run>(table->runs).subspan(first, n); }
  // The runs as segments over `text` (the container's own): `for (const auto& seg : f.segments(cs.text))`.
  class Range {
   public:
    class Iter {
     public:
      Iter(const Range& r, std::size_t i, std::size_t at) : r_(&r), i_(i), at_(at) {}
      FrozenSeg operator*() const {
        const auto& run = r_->runs_[i_];
        return FrozenSeg{r_->text_.substr(at_, run.bytes), r_->sets_[run.attr]};
      }
      Iter& operator++() {
        at_ += r_->runs_[i_++].bytes;
        return *this;
      }
      bool operator!=(const Iter& o) const { return i_ != o.i_; }

     private:
      const Range* r_;
      std::size_t i_, at_;
    };
    Range(std::span<const FrozenRuns::Run> runs, const std::vector<std::vector<std::pair<std::string, Value>>>& sets, std::string_view text)
        : runs_(runs), sets_(sets), text_(text) {}
    Iter begin() const { return Iter(*this, 0, 0); }
    Iter end() const { return Iter(*this, runs_.size(), 0); }

   private:
    std::span<const FrozenRuns::Run> runs_;
    const std::vector<std::vector<std::pair<std::string, Value>>>& sets_;
    std::string_view text_;
  };
  Range segments(std::string_view text) const { return Range(runs(), table->attrsets, text); }
};

// One container's whole state. Shared between a document and its forks until one writes to it.
// Positions (Loc) index this container's own leaves.
struct ContainerState {
  ContainerId id;
  Kind kind = Kind::Map;
  std::uint32_t index = kNone;  // slot in the document's container table
  std::uint32_t depth = 1;
  std::string root;
  // map
  SlotMap map;
  std::size_t map_visible = 0;
  // list / text
  LeafStore leaves;
  std::vector<Inner> inners;
  std::uint32_t root_node = kNone;
  bool root_leaf = true;
  Sums total;
  std::uint32_t first_leaf = kNone;
  std::string text;
  std::vector<ListItem> items;
  std::vector<MarkRec> marks;
  std::vector<Anchor> anchors;  // sorted by at

  // the anchors on elements with ids in [from, to)
  std::span<const Anchor> anchors_in(Id from, Id to) const {
    auto lo = std::lower_bound(anchors.begin(), anchors.end(), from, [](const Anchor& a, const Id& v) { return a.at < v; });
    auto hi = std::lower_bound(lo, anchors.end(), to, [](const Anchor& a, const Id& v) { return a.at < v; });
    return std::span<const Anchor>(anchors.data() + (lo - anchors.begin()), static_cast<std::size_t>(hi - lo));
  }
  void add_anchor(Id at, AnchorRef r) {
    auto it = std::upper_bound(anchors.begin(), anchors.end(), at, [](const Id& v, const Anchor& a) { return v < a.at; });
    anchors.insert(it, Anchor{at, r});
  }
  std::vector<std::uint32_t> end_marks;
  std::optional<FrozenText> frozen;  // texts loaded from a state-only snapshot

  // The place of the last local edit, so the next one (typing goes on where it stopped) is found by
  // a short walk instead of a descent. `gen` changes with every change to the tree's sums or shape;
  // the cursor holds while its gen is the current one and its span is still the one it names.
  // The cursor lives out of line, made on the first local edit: most containers are maps or are
  // never edited here, and a document holds tens of thousands of them.
  struct Cursor {
    std::uint64_t gen = 0;
    std::uint32_t leaf = kNone, i = 0;
    PeerId peer = 0;
    Counter ctr = 0;
    std::uint64_t vis = 0, vis16 = 0;  // visible scalars and UTF-16 units before the span
    // The slots on the path from the last edited leaf up to the root: a hint for the walks that
    // update sums, checked at each level before use.
    std::uint8_t up[8] = {};
  };
  struct CursorSlot {
    std::unique_ptr<Cursor> p;
    CursorSlot() = default;
    CursorSlot(const CursorSlot& o) : p(o.p ? std::make_unique<Cursor>(*o.p) : nullptr) {}
    CursorSlot& operator=(const CursorSlot& o) {
      if (this != &o) p = o.p ? std::make_unique<Cursor>(*o.p) : nullptr;
      return *this;
    }
    CursorSlot(CursorSlot&&) noexcept = default;
    CursorSlot& operator=(CursorSlot&&) noexcept = default;
  };
  std::uint64_t gen = 0;
  CursorSlot cursor;
  // Sets the cursor to the span at l, with the visible scalars and units before that span.
  void set_cursor(const Loc& l, std::uint64_t vis, std::uint64_t vis16);
  // The visible span holding visible position pos (scalars, or UTF-16 units when u16), found from the
  // cursor within a few spans: its place and the visible scalars and units before it. False when the
  // cursor is stale or pos is not near it.
  bool cursor_span(std::uint64_t pos, bool u16, Loc& l, std::uint64_t& vis, std::uint64_t& vis16) const;
  bool prev_span(Loc& l) const;  // to the start of the span before l; false at the first

  Loc first_loc() const;
  Loc end_loc() const;
  bool at_end(const Loc& l) const { return l.leaf == kNone || l.i >= leaves[l.leaf].n; }
  void next_span(Loc& l) const;
  void advance(Loc& l, std::uint32_t k) const;  // by k elements within/after the current span
  Loc find_full(std::uint64_t pos) const;
  // element at visible pos (unit scalar), with the visible prefixes in both units before it
  Loc find_vis(std::uint64_t pos, std::uint64_t* pre = nullptr, std::uint64_t* pre16 = nullptr) const;
  std::optional<Loc> find_vis16(std::uint64_t pos16, std::uint64_t* pre) const;
  std::uint64_t full_pos(const Loc& l) const;
  const Span& span(const Loc& l) const { return leaves[l.leaf].s[l.i]; }
  Id elem_id(const Loc& l) const {
    const Span& s = span(l);
    return Id{s.peer, s.ctr + static_cast<Counter>(l.off)};
  }
  std::uint32_t span_scalar_to_byte(const Span& s, std::uint32_t k) const;
  std::uint32_t span_scalar_to_u16(const Span& s, std::uint32_t k) const;
  std::optional<std::uint32_t> span_utf16_to_scalar(const Span& s, std::uint64_t k) const;
  std::optional<Counter> first_before_anchor(PeerId p, Counter from, Counter to) const;
};
// The span of an insert op, with its content (text bytes or list items) appended to the arena.
Span append_content(ContainerState& cs, const Op& op, PeerId peer);

// Where each element lives: peer -> counter -> (container slot, leaf in that container). Each peer's
// counters are cut into chunks of kElemChunk; a chunk holds runs of counters with one place (the
// elements of one span share a leaf), so the index grows with the spans, not with the atoms.
// Chunks are shared with forks and copied on first write.
struct ElemRef {
  std::uint32_t cont = kNone, leaf = kNone;
  bool operator==(const ElemRef&) const = default;
};
inline constexpr std::uint32_t kElemChunk = 1024;
struct ElemRun {
  std::uint32_t off;  // first counter of the run, relative to the chunk; the run ends where the next begins
  ElemRef ref;
};
struct ElemChunk {
  std::vector<ElemRun> runs{ElemRun{0, ElemRef{}}};  // sorted by off, the first at 0, neighbours differ
  // The run holding offset off: a search whose steps are selects, not branches (the runs looked up
  // one after another are far apart, so a branching search mispredicts about every other step).
  std::size_t run_of(std::uint32_t off) const {
    const ElemRun* base = runs.data();
    for (std::size_t n = runs.size(); n > 1;) {
      const std::size_t half = n / 2;
      base = base[half].off <= off ? base + half : base;
      n -= half;
    }
    return static_cast<std::size_t>(base - runs.data());
  }
  ElemRef get(std::uint32_t off) const { return runs[run_of(off)].ref; }
  void set(std::uint32_t lo, std::uint32_t hi, ElemRef r) {  // offsets [lo, hi), hi <= kElemChunk
    // typing on: [lo, hi) start the last run (the offsets not yet placed), and the run before grows over them
    const std::size_t n = runs.size();
    if (n > 1 && runs[n - 1].off == lo && hi < kElemChunk && lo < hi && runs[n - 2].ref == r) {
      runs[n - 1].off = hi;
      return;
    }
    set_runs(lo, hi, r);
  }
  void set_runs(std::uint32_t lo, std::uint32_t hi, ElemRef r);
};
struct ElemIndex {
  using Chunks = std::vector<Cow<ElemChunk>>;
  // Entries are never erased: the memo of the last peer looked up points into the table.
  std::unordered_map<PeerId, Chunks> peers;
  ElemIndex() = default;
  ElemIndex(const ElemIndex& o) : peers(o.peers) {}
  ElemIndex(ElemIndex&& o) noexcept : peers(std::move(o.peers)) { o.memo_ = nullptr; }
  ElemIndex& operator=(const ElemIndex& o) {
    if (this != &o) {
      peers = o.peers;
      memo_ = nullptr;
    }
    return *this;
  }
  ElemIndex& operator=(ElemIndex&& o) noexcept {
    if (this != &o) {
      peers = std::move(o.peers);
      memo_ = o.memo_ = nullptr;
    }
    return *this;
  }
  ElemRef get(Id id) const {
    if (id.counter < 0) return {};
    const Chunks* v = find(id.peer);
    if (!v) return {};
    auto c = static_cast<std::size_t>(id.counter) / kElemChunk;
    if (c >= v->size()) return {};
    return (*v)[c]->get(static_cast<std::uint32_t>(static_cast<std::size_t>(id.counter) % kElemChunk));
  }
  void set(PeerId p, Counter lo, Counter hi, ElemRef r) {  // counters [lo, hi)
    // most runs (a keystroke, a span moving leaves) lie in one existing chunk of the peer set last
    if (memo_ && memo_peer_ == p && lo < hi) {
      const auto c = static_cast<std::size_t>(lo) / kElemChunk;
      if (c == static_cast<std::size_t>(hi - 1) / kElemChunk && c < memo_->size()) {
        const auto base = static_cast<Counter>(c * kElemChunk);
        (*memo_)[c].mut().set(static_cast<std::uint32_t>(lo - base), static_cast<std::uint32_t>(hi - base), r);
        return;
      }
    }
    set_chunks(p, lo, hi, r);
  }

 private:
  void set_chunks(PeerId p, Counter lo, Counter hi, ElemRef r);  // any run, a peer's first

  const Chunks* find(PeerId p) const {
    if (memo_ && memo_peer_ == p) return memo_;
    auto it = peers.find(p);
    if (it == peers.end()) return nullptr;
    memo_peer_ = p;
    memo_ = const_cast<Chunks*>(&it->second);  // the table itself is not const
    return memo_;
  }
  mutable PeerId memo_peer_ = 0;
  mutable Chunks* memo_ = nullptr;
};

struct QueuedEvent {
  bool is_update = false;
  Bytes update;
  ChangeEvent change;
};

// What rollback needs to revert one local op of the open transaction. A record is plain data, made
// and dropped with every keystroke; the parts only a map write or a delete of several runs needs
// sit in the transaction's side tables, which `more` indexes.
struct Undo {
  enum class What : std::uint8_t { Insert, Delete, MapWrite, Mark } what = What::Insert;
  std::uint32_t cont = kNone;
  Counter ctr = 0;               // insert: first id (own peer); mark: the op's counter
  std::int32_t len = 0;          // insert: elements; delete: length of the first run
  std::uint32_t more = 0;        // delete: first of its further runs in Txn::undo_runs; map write: its Txn::undo_maps entry
  std::uint32_t n_more = 0;      // delete: how many further runs
  std::size_t arena = 0;         // insert: text bytes / list items before
  Id r1{kStart}, r2{kEnd};       // mark anchors; delete: first id of the first run
};
static_assert(std::is_trivially_destructible_v<Undo>);
struct MapUndo {
  std::string key;
  std::optional<MapSlot> slot;   // the slot before, none when the key was new
  std::size_t map_visible = 0;
};

struct Txn {
  bool open = false;
  Deps deps;
  Counter start = 0;
  std::uint32_t lamport = 0;
  std::int32_t atoms = 0;
  std::vector<Op> ops;
  std::vector<ContainerId> touched;
  std::unordered_set<ContainerId, ContainerIdHash> touched_set;
  std::vector<Undo> undo;
  std::vector<std::pair<Id, std::int32_t>> undo_runs;  // deletes: ascending id runs made tombstones after the first, (r1, len)
  std::vector<MapUndo> undo_maps;                      // map writes
  std::uint32_t conts_before = 0;  // container table size when the transaction began
  void reset() {
    open = false;
    deps.clear();
    start = 0;
    lamport = 0;
    atoms = 0;
    ops.clear();
    // a large transaction's vectors are released, not kept for the next one (its undo records
    // alone can be tens of megabytes)
    if (touched.capacity() > 64) std::vector<ContainerId>().swap(touched);
    else touched.clear();
    if (!touched_set.empty()) {
      if (touched_set.bucket_count() > 256) std::unordered_set<ContainerId, ContainerIdHash>().swap(touched_set);  // frees the buckets
      else touched_set.clear();
    }
    if (undo.capacity() > 64) std::vector<Undo>().swap(undo);
    else undo.clear();
    if (!undo_runs.empty()) {
      if (undo_runs.capacity() > 64) std::vector<std::pair<Id, std::int32_t>>().swap(undo_runs);
      else undo_runs.clear();
    }
    if (!undo_maps.empty()) {
      if (undo_maps.capacity() > 64) std::vector<MapUndo>().swap(undo_maps);
      else undo_maps.clear();
    }
    if (ops.capacity() > 64) std::vector<Op>().swap(ops);
    conts_before = 0;
  }
};

struct DecodedSnapshot;
// The container index: each container id to its slot in the document's table of states. One
// open-addressed array (linear probing, at most half full) whose entries hold the id itself and 32
// bits of its hash, so a look-up reads one entry, not a bucket and then a node elsewhere in memory.
class ContIndex {
 public:
  std::size_t size() const { return n_; }
  // Room for `n` entries without growing.
  void reserve(std::size_t n) {
    if (2 * n > e_.size()) grow(2 * n);
  }
  // The slot of the id, or kNone.
  std::uint32_t find(const ContainerId& id) const {
    if (n_ == 0) return kNone;
    const std::uint32_t h = hash_of(id);
    for (std::size_t i = home(h);; i = (i + 1) & mask_) {
      const Entry& e = e_[i];
      if (e.slot == kNone) return kNone;
      if (e.h == h && *e.id == id) return e.slot;
    }
  }
  // The id's slot, and whether it was added now with `slot` (else it was there already).
  std::pair<std::uint32_t, bool> try_emplace(const ContainerId& id, std::uint32_t slot) {
    reserve(n_ + 1);
    const std::uint32_t h = hash_of(id);
    std::size_t i = home(h);
    for (;; i = (i + 1) & mask_) {
      const Entry& e = e_[i];
      if (e.slot == kNone) break;
      if (e.h == h && *e.id == id) return {e.slot, false};
    }
    e_[i].id.emplace(id);
    e_[i].slot = slot;
    e_[i].h = h;
    ++n_;
    return {slot, true};
  }
  void erase(const ContainerId& id) {
    if (n_ == 0) return;
    const std::uint32_t h = hash_of(id);
    std::size_t i = home(h);
    for (;; i = (i + 1) & mask_) {
      if (e_[i].slot == kNone) return;
      if (e_[i].h == h && *e_[i].id == id) break;
    }
    // the entries after it that it kept from their home move back, so no probe stops short
    for (std::size_t j = (i + 1) & mask_; e_[j].slot != kNone; j = (j + 1) & mask_) {
      const std::size_t k = home(e_[j].h);
      const bool between = i <= j ? (i < k && k <= j) : (i < k || k <= j);
      if (between) continue;
      e_[i] = std::move(e_[j]);
      i = j;
    }
    e_[i] = Entry{};
    --n_;
  }

 private:
  struct Entry {
    std::optional<ContainerId> id;  // none in a free entry (a default id costs a shared name)
    std::uint32_t slot = kNone;     // kNone: free
    std::uint32_t h = 0;
  };
  static std::uint32_t hash_of(const ContainerId& id) {
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(id.hash()) * 0x9e3779b97f4a7c15ull) >> 32);
  }
  std::size_t home(std::uint32_t h) const { return static_cast<std::size_t>(h >> shift_); }
  void grow(std::size_t want) {
    std::size_t cap = 16;
    unsigned bits = 4;
    while (cap < want) {
      cap *= 2;
      ++bits;
    }
    std::vector<Entry> old(cap);
    old.swap(e_);
    mask_ = cap - 1;
    shift_ = 32 - bits;
    for (Entry& e : old) {
      if (e.slot == kNone) continue;
      std::size_t i = home(e.h);
      while (e_[i].slot != kNone) i = (i + 1) & mask_;
      e_[i] = std::move(e);
    }
  }
  std::vector<Entry> e_;
  std::size_t n_ = 0, mask_ = 0;
  unsigned shift_ = 32;
};

class DocImpl {
 public:
  explicit DocImpl(PeerId p) : peer(p), cont_index(ContIndex{}) {}
  DocImpl(const DocImpl&) = default;
  DocImpl& operator=(const DocImpl&) = default;

  // configuration
  PeerId peer;
  bool record_ts = false;
  std::int64_t merge_interval = 0;
  std::function<std::int64_t()> clock;
  std::vector<std::pair<std::string, Expand>> style;
  bool has_update_subs = false;
  bool has_change_subs = false;

  // log
  ChangeLog log;  // application order
  std::unordered_map<PeerId, Cow<std::vector<std::uint32_t>>> peer_changes;  // log indices, ascending start; shared with forks
  VersionVector vv;
  std::vector<Id> frontiers;
  std::uint32_t next_lamport = 0;
  PendingChanges pending;
  bool last_is_local = false;
  bool state_only = false;

  // state
  std::vector<Cow<ContainerState>> conts;
  Cow<ContIndex> cont_index;
  mutable std::uint32_t last_found = kNone;  // find_cont's last answer (verified before use)
  Arena* cont_arena = nullptr;  // set while a load builds the state: where create_cont puts new states
  ElemIndex elems;

  Txn txn;
  std::vector<QueuedEvent> events;

  // ---- containers ----
  const ContainerState& cst(std::uint32_t ci) const { return *conts[ci]; }
  ContainerState& wst(std::uint32_t ci) { return conts[ci].mut(); }
  std::uint32_t find_cont(const ContainerId& id) const;
  std::uint32_t ensure_cont(const ContainerId& id);  // roots and mergeable maps are created on demand; kNone if absent
  std::uint32_t create_cont(const ContainerId& id, std::uint32_t depth, const std::string& root);
  void reset_state();

  // ---- sequence ----
  std::optional<Loc> locate(const ContainerState& cs, Id id) const;
  std::uint32_t cont_of_elem(Id id) const { return elems.get(id).cont; }  // kNone if unknown
  Loc seq_insert(ContainerState& cs, Loc at, const Span& s);
  Loc split_at(ContainerState& cs, Loc at);  // boundary before element `at`; returns the loc of its span
  // Marks k elements from `at` (all in its span) deleted or visible again; returns where the first of
  // them is now (its span may have joined a neighbour).
  Loc set_deleted(ContainerState& cs, Loc at, std::uint32_t k, bool deleted = true);
  void seq_delete_ids(ContainerState& cs, PeerId p, Counter lo, Counter hi);
  void seq_remove_ids(ContainerState& cs, PeerId p, Counter lo, Counter hi);  // takes elements out (rollback)

  // ---- applying ops (state only) ----
  void apply_op(const Op& op, PeerId peer, std::uint32_t lamport, std::set<ContainerId>* touched, Undo* undo = nullptr);
  void integrate(std::uint32_t ci, const Op& op, PeerId peer);

  // ---- reads ----
  std::vector<Segment> text_delta(const ContainerState& cs) const;
  std::string text_string(const ContainerState& cs) const;
  Value deep_value(std::uint32_t ci) const;

  // ---- log ----
  void append_to_log(Change c);
  void index_appended(std::size_t i);  // frontiers, per-peer index, VV and lamport for log[i]
  // Extends the peer's last change in place when (start, deps, lamport, ts) continue it canonically.
  bool try_extend(PeerId p, Counter start, std::int32_t len, std::uint32_t lamport, std::int64_t ts,
                  std::span<const Id> deps, std::vector<Op>& ops);
  std::optional<std::uint32_t> lamport_of(Id id) const;  // of a logged atom
  const Change* change_holding(Id id) const;
  std::vector<Change> collect(const VersionVector& from, const std::optional<VersionVector>& to) const;  // cut, canonical order
  VersionVector closure_vv(const std::vector<Id>& f) const;  // ids must be in the log
  void replay_into(DocImpl& dst, const VersionVector& upto) const;
  // Gives back what the containers' and the element index's buffers hold beyond their contents
  // (they grow by doubling while a replay builds them).
  void shrink_to_fit();

  // ---- transactions ----
  Result<void> begin_write();
  Counter next_counter() const { return txn.start + txn.atoms; }
  std::uint32_t next_op_lamport() const { return txn.lamport + static_cast<std::uint32_t>(txn.atoms); }
  // Logs a local op in the open transaction; its undo record is already in txn.undo.
  void record_local(Op&& op, const ContainerId& touched);
  Result<void> commit(const CommitOptions& o);
  bool extend_last(std::int64_t ts);  // commit's fast path: the open transaction continues the log's last change
  void rollback();

  // ---- import / export ----
  Result<ImportStatus> import_blobs(std::span<const std::span<const std::uint8_t>> blobs);
  Result<Bytes> export_updates(const VersionVector& since);
  Result<Bytes> export_snapshot();
  Result<Bytes> export_state_only_current();
  Result<void> load_state_only(std::span<const std::uint8_t> body);
  Error read_only_error() const { return Error{ErrorKind::ReadOnly, "this document holds a state without history and cannot be changed"}; }
  VersionVector so_vv;
  std::vector<Id> so_frontiers;
};

// ---- codecs ----
void encode_value(base::Writer& w, const Value& v);
Result<Value> decode_value(base::Reader& r, int depth = 0);
Result<void> check_value(const Value& v, int depth = 0);  // storable: no containers, valid strings, depth bound
Bytes encode_update_body(const std::vector<Change>& changes, const std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>* state);
Bytes encode_update_body(const std::vector<const Change*>& changes, const std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>* state);
// The sealed blob of kind `kind` whose body is encode_update_body(changes, state runs of *state_of),
// compressed as it is written.
Bytes encode_update_blob(std::uint8_t kind, const std::vector<const Change*>& changes, const DocImpl* state_of);
struct DecodedBody {
  std::vector<Change> changes;
  std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>> state;  // snapshots
  std::vector<std::uint32_t> op_conts;  // per op of the changes, in order: its index in the body's container table
  std::size_t n_conts = 0;              // entries in that table
  std::vector<std::uint32_t> state_conts;  // snapshots: per entry of `state`, its index in that table
  std::optional<ArenaHold> arena;       // snapshots: where the ops' data lies, and where a load puts the state
};
Result<DecodedBody> decode_update_body(std::span<const std::uint8_t> body, bool snapshot);

std::string describe(const ContainerId& c);  // "text 5@7"

// The waiting changes the document's last import looked at (for tests of the pending path's cost).
std::size_t pending_examined(Doc& d);

}  // namespace ov_crdt::detail

namespace ov_crdt {
struct DocShared {
  std::mutex mu;
  detail::DocImpl impl;
  std::uint64_t next_sub = 1;
  std::vector<std::pair<std::uint64_t, std::function<void(std::span<const std::uint8_t>)>>> update_subs;
  std::vector<std::pair<std::uint64_t, std::function<void(const ChangeEvent&)>>> change_subs;
  explicit DocShared(PeerId p) : impl(p) {}
};

// Runs f with the lock held, then delivers queued events with the lock released.
template <class F>
auto with_doc(DocShared& d, F&& f) {
  std::unique_lock<std::mutex> lk(d.mu);
  if constexpr (std::is_void_v<decltype(f(d.impl))>) {
    f(d.impl);
    if (d.impl.events.empty()) return;
    auto ev = std::move(d.impl.events);
    d.impl.events.clear();
    auto us = d.update_subs;
    auto cs = d.change_subs;
    lk.unlock();
    for (auto& e : ev) {
      if (e.is_update) for (auto& [id, fn] : us) fn(e.update);
      else for (auto& [id, fn] : cs) fn(e.change);
    }
  } else {
    auto r = f(d.impl);
    if (d.impl.events.empty()) return r;
    auto ev = std::move(d.impl.events);
    d.impl.events.clear();
    auto us = d.update_subs;
    auto cs = d.change_subs;
    lk.unlock();
    for (auto& e : ev) {
      if (e.is_update) for (auto& [id, fn] : us) fn(e.update);
      else for (auto& [id, fn] : cs) fn(e.change);
    }
    return r;
  }
}

}  // namespace ov_crdt

namespace ov_crdt::detail { using ov_crdt::with_doc; }

