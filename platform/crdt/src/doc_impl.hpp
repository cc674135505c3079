// Internal state of a document: the change log, the container table with its sequence trees, the
// open transaction and the event queue. Every DocImpl member is called with the document's mutex held.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "ov_crdt/doc.hpp"
#include "base/base.hpp"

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

struct Op {
  ContainerId cont;
  std::uint8_t code = 0;
  Counter ctr = 0;         // first atom
  std::int32_t len = 1;    // atoms
  std::string key;         // map key or style key
  Id r1{kStart}, r2{kEnd}; // insert: OL, OR; delete: first target; mark: start element, end element or kEnd
  bool desc = false;       // delete: descending ids
  bool end_after = false;  // mark: end anchor is After(r2)
  bool expand_none = false;
  std::vector<Value> vals; // map_set value, mark value, list values
  std::string text;        // text insert (UTF-8 of len scalars)
};

struct Change {
  PeerId peer = 0;
  Counter start = 0;
  std::int32_t len = 0;
  std::uint32_t lamport = 0;
  std::int64_t ts = 0;
  std::vector<Id> deps;  // sorted, includes the self dep (peer, start-1) when present
  std::vector<Op> ops;
};

// Appends an op to a canonical op list, joining it with the last op when the runs continue.
void append_op(std::vector<Op>& ops, Op op, PeerId peer);
// The part of a change with counters in [from, to); empty len when nothing is left.
Change cut_change(const Change& c, Counter from, Counter to);

// ---- sequence tree (B-tree of spans) ----
struct Span {
  PeerId peer;
  Counter ctr;
  std::int32_t len;
  Id ol, orr;              // origin left of the first element; origin right of all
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
inline constexpr std::uint32_t kLeafCap = 32;
inline constexpr std::uint32_t kInnerCap = 32;
struct Leaf {
  std::uint32_t parent = kNone, next = kNone, prev = kNone, cont = kNone;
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

struct MapSlot {
  std::uint32_t lamport = 0;
  PeerId peer = 0;
  Counter ctr = 0;
  std::uint8_t what = 0;  // 0 value, 1 child container, 2 deleted
  Value value;
  std::optional<ContainerId> child;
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

struct ContainerState {
  ContainerId id;
  Kind kind = Kind::Map;
  std::uint32_t depth = 1;
  std::string root;
  // map
  std::map<std::string, MapSlot, std::less<>> map;
  std::size_t map_visible = 0;
  // list / text
  std::uint32_t root_node = kNone;
  bool root_leaf = true;
  Sums total;
  std::uint32_t first_leaf = kNone;
  std::string text;
  std::vector<ListItem> items;
  std::vector<MarkRec> marks;
  std::map<Id, std::vector<AnchorRef>> anchors;
  std::vector<std::uint32_t> end_marks;
  std::optional<std::vector<Segment>> frozen;  // texts loaded from a state-only snapshot
};

struct QueuedEvent {
  bool is_update = false;
  Bytes update;
  ChangeEvent change;
};

struct Txn {
  bool open = false;
  std::vector<Id> deps;
  Counter start = 0;
  std::uint32_t lamport = 0;
  std::int32_t atoms = 0;
  std::vector<Op> ops;
  std::vector<ContainerId> touched;
  void reset() {
    open = false;
    deps.clear();
    start = 0;
    lamport = 0;
    atoms = 0;
    ops.clear();
    touched.clear();
  }
};

struct DecodedSnapshot;

class DocImpl {
 public:
  explicit DocImpl(PeerId p) : peer(p) {}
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
  std::vector<std::shared_ptr<Change>> log;  // application order
  std::unordered_map<PeerId, std::vector<std::uint32_t>> peer_changes;  // log indices, ascending start
  VersionVector vv;
  std::vector<Id> frontiers;
  std::uint32_t next_lamport = 0;
  std::vector<Change> pending;
  bool last_is_local = false;
  bool state_only = false;

  // state
  std::vector<ContainerState> conts;
  std::unordered_map<ContainerId, std::uint32_t, ContainerIdHash> cont_index;
  std::vector<Leaf> leaves;
  std::vector<Inner> inners;
  std::unordered_map<PeerId, std::vector<std::uint32_t>> elem_leaf;

  Txn txn;
  std::vector<QueuedEvent> events;

  // ---- containers ----
  std::uint32_t find_cont(const ContainerId& id) const;
  std::uint32_t ensure_cont(const ContainerId& id);  // roots and mergeable maps are created on demand; kNone if absent
  std::uint32_t create_cont(const ContainerId& id, std::uint32_t depth, const std::string& root);
  void reset_state();

  // ---- sequence ----
  Loc first_loc(const ContainerState& cs) const;
  Loc end_loc(const ContainerState& cs) const;
  bool at_end(const Loc& l) const { return l.leaf == kNone || l.i >= leaves[l.leaf].n; }
  void next_span(Loc& l) const;
  void advance(Loc& l, std::uint32_t k) const;  // by k elements within/after the current span
  Loc find_full(const ContainerState& cs, std::uint64_t pos) const;
  // element at visible pos (unit scalar), with the visible prefixes in both units before it
  Loc find_vis(const ContainerState& cs, std::uint64_t pos, std::uint64_t* pre = nullptr, std::uint64_t* pre16 = nullptr) const;
  std::optional<Loc> find_vis16(const ContainerState& cs, std::uint64_t pos16, std::uint64_t* pre) const;
  std::uint64_t full_pos(const Loc& l) const;
  std::optional<Loc> locate(Id id) const;
  std::uint32_t cont_of_elem(Id id) const;  // container index of an element, kNone if unknown
  Loc seq_insert(ContainerState& cs, Loc at, const Span& s);
  Loc split_at(ContainerState& cs, Loc at);  // boundary before element `at`; returns the loc of its span
  void set_deleted(ContainerState& cs, Loc at, std::uint32_t k);
  void seq_delete_ids(ContainerState& cs, PeerId p, Counter lo, Counter hi);
  std::uint32_t span_scalar_to_byte(const ContainerState& cs, const Span& s, std::uint32_t k) const;
  std::uint32_t span_scalar_to_u16(const ContainerState& cs, const Span& s, std::uint32_t k) const;
  std::optional<Counter> first_before_anchor(const ContainerState& cs, PeerId p, Counter from, Counter to) const;
  Id elem_id(const Loc& l) const {
    const Span& s = leaves[l.leaf].s[l.i];
    return Id{s.peer, s.ctr + static_cast<Counter>(l.off)};
  }

  // ---- applying ops (state only) ----
  void apply_op(const Op& op, PeerId peer, std::uint32_t lamport, std::set<ContainerId>* touched);
  void integrate(ContainerState& cs, std::uint32_t ci, const Op& op, PeerId peer);

  // ---- reads ----
  std::vector<Segment> text_delta(const ContainerState& cs) const;
  std::string text_string(const ContainerState& cs) const;
  Value deep_value(std::uint32_t ci) const;

  // ---- log ----
  void append_to_log(Change c);
  // Extends the peer's last change in place when (start, deps, lamport, ts) continue it canonically.
  bool try_extend(PeerId p, Counter start, std::int32_t len, std::uint32_t lamport, std::int64_t ts,
                  const std::vector<Id>& deps, std::vector<Op>& ops);
  std::optional<std::uint32_t> lamport_of(Id id) const;  // of a logged atom
  const Change* change_holding(Id id) const;
  std::vector<Change> collect(const VersionVector& from, const std::optional<VersionVector>& to) const;  // cut, canonical order
  VersionVector closure_vv(const std::vector<Id>& f) const;  // ids must be in the log
  void replay_into(DocImpl& dst, const VersionVector& upto) const;

  // ---- transactions ----
  Result<void> begin_write();
  Counter next_counter() const { return txn.start + txn.atoms; }
  std::uint32_t next_op_lamport() const { return txn.lamport + static_cast<std::uint32_t>(txn.atoms); }
  void record_local(Op op, const ContainerId& touched);
  Result<void> commit(const CommitOptions& o);
  void rollback();

  // ---- import / export ----
  Result<ImportStatus> import_blobs(std::span<const std::span<const std::uint8_t>> blobs);
  Result<Bytes> export_updates(const VersionVector& since);
  Result<Bytes> export_snapshot();
  Result<Bytes> export_state_only_current();
  Result<void> load_state_only(const Bytes& body);
  Error read_only_error() const { return Error{ErrorKind::ReadOnly, "this document holds a state without history and cannot be changed"}; }
  VersionVector so_vv;
  std::vector<Id> so_frontiers;
};

// ---- codecs ----
void encode_value(base::Writer& w, const Value& v);
Result<Value> decode_value(base::Reader& r, int depth = 0);
Result<void> check_value(const Value& v, int depth = 0);  // storable: no containers, valid strings, depth bound
Bytes encode_update_body(const std::vector<Change>& changes, const std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>* state);
struct DecodedBody {
  std::vector<Change> changes;
  std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>> state;  // snapshots
};
Result<DecodedBody> decode_update_body(const Bytes& body, bool snapshot);

std::string describe(const ContainerId& c);  // "text 5@7"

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

