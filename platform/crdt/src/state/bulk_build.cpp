// Loading a full snapshot from its state section (see bulk_build.hpp).
//
// One pass over the changes in their order checks each op as an import would and applies what
// does not depend on element order (map winners, marks, containers); inserts and deletes are only
// recorded. Then each sequence is laid out from its runs: origins and content come from the insert
// ops, tombstones from the deletes, and the tree is built bottom-up from full leaves.
#include "state/bulk_build.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>
#include <unordered_map>

namespace ov_crdt::detail {

namespace {

constexpr std::uint32_t kUnplaced = kNone;

// One insert op of a peer: its counters, its container slot and where its content was read up to.
struct InsRec {
  Counter ctr;
  std::int32_t len;
  std::uint32_t cont;
  const Op* op;
  std::uint32_t base = 0;  // inserted atoms of the peer before this insert: its elements' first slot in `pos`
  std::uint32_t cur_scalar = 0;  // text: a scalar index and its byte offset in op->text
  std::size_t cur_byte = 0;
};

struct ChangeRec {
  Counter start;
  std::int32_t len;
  std::uint32_t lamport;
};

struct PeerWork {
  PeerId peer = 0;
  Counter next = 0;
  std::vector<ChangeRec> changes;    // ascending counters
  std::vector<InsRec> ins;           // ascending counters
  std::vector<std::uint32_t> block_first;  // per 64 counters: the first insert (index in ins) ending after the block's start
  std::uint32_t atoms = 0;           // inserted atoms so far
  std::size_t n_ins = 0, n_changes = 0;  // counted before the pass, for the reservations
  std::vector<std::uint64_t> dead;   // one tombstone bit per counter
  std::vector<std::uint32_t> pos;    // per inserted atom (InsRec::base + offset): its full position in its sequence

  std::size_t hint = 0;  // the insert found last: lookups mostly go on where the last one stopped

  // The insert holding counter c: the last answer and its successor are tried first, then the scan
  // starts at c's block and passes at most the inserts that end inside that block.
  InsRec* find(Counter c) {
    if (hint < ins.size()) {
      InsRec& h = ins[hint];
      if (c >= h.ctr) {
        if (c < h.ctr + h.len) return &h;
        if (hint + 1 < ins.size()) {
          InsRec& n = ins[hint + 1];
          if (c < n.ctr) return nullptr;
          if (c < n.ctr + n.len) {
            ++hint;
            return &n;
          }
        }
      }
    }
    if (c < 0) return nullptr;
    const auto b = static_cast<std::size_t>(c) >> 6;
    if (b >= block_first.size()) return nullptr;
    for (std::size_t i = block_first[b]; i < ins.size(); ++i) {
      InsRec& r = ins[i];
      if (c < r.ctr) return nullptr;
      if (c < r.ctr + r.len) {
        hint = i;
        return &r;
      }
    }
    return nullptr;
  }
  std::uint32_t& pos_of(const InsRec& r, Counter c) { return pos[r.base + static_cast<std::uint32_t>(c - r.ctr)]; }
  // Sizes the tombstone bits once for counters [0, end).
  void size_for(Counter end) {
    const auto n = static_cast<std::size_t>(end);
    dead.assign((n + 63) / 64, 0);
    block_first.reserve(n / 64 + 1);
  }
  void add(InsRec r) {  // in counter order
    r.base = atoms;
    atoms += static_cast<std::uint32_t>(r.len);
    const auto i = static_cast<std::uint32_t>(ins.size());
    const auto end = static_cast<std::size_t>(r.ctr) + static_cast<std::size_t>(r.len);
    while (block_first.size() * 64 < end) block_first.push_back(i);
    ins.push_back(r);
  }
  std::optional<std::uint32_t> lamport(Counter c) const {
    auto u = std::upper_bound(changes.begin(), changes.end(), c, [](Counter v, const ChangeRec& r) { return v < r.start; });
    if (u == changes.begin()) return std::nullopt;
    --u;
    if (c >= u->start + u->len) return std::nullopt;
    return u->lamport + static_cast<std::uint32_t>(c - u->start);
  }
  // The first counter in [a, e) whose tombstone bit differs from d, or e; a word of bits at a time.
  Counter same_until(Counter a, Counter e, bool d) const {
    while (a < e) {
      const auto w = static_cast<std::size_t>(a) >> 6;
      const unsigned off = static_cast<unsigned>(a) & 63;
      std::uint64_t bits = w < dead.size() ? dead[w] : 0;
      if (d) bits = ~bits;  // set where the bit differs from d
      bits >>= off;
      if (bits) return std::min<Counter>(e, a + static_cast<Counter>(__builtin_ctzll(bits)));
      a += static_cast<Counter>(64 - off);
    }
    return e;
  }
  bool is_dead(Counter c) const {
    auto w = static_cast<std::size_t>(c) >> 6;
    return w < dead.size() && ((dead[w] >> (static_cast<unsigned>(c) & 63)) & 1u);
  }
  void kill(Counter lo, Counter hi) {  // [lo, hi)
    auto need = (static_cast<std::size_t>(hi) + 63) / 64;
    if (dead.size() < need) dead.resize(std::max(need, dead.size() * 2), 0);
    for (auto k = static_cast<std::size_t>(lo), e = static_cast<std::size_t>(hi); k < e;) {  // a word at a time
      const std::size_t off = k & 63, n = std::min<std::size_t>(64 - off, e - k);
      dead[k >> 6] |= (n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1) << off;
      k += n;
    }
  }
};

struct Work {
  std::vector<PeerWork> peers;
  std::unordered_map<PeerId, std::uint32_t> index;
  std::uint32_t last = kNone;

  PeerWork* find(PeerId p) {
    if (last != kNone && peers[last].peer == p) return &peers[last];
    auto it = index.find(p);
    if (it == index.end()) return nullptr;
    last = it->second;
    return &peers[last];
  }
  std::uint32_t slot(PeerId p) {
    if (find(p)) return last;
    last = static_cast<std::uint32_t>(peers.size());
    index.emplace(p, last);
    peers.emplace_back();
    peers.back().peer = p;
    return last;
  }
  bool in_cont(Id id, std::uint32_t ci) {
    PeerWork* w = find(id.peer);
    if (!w) return false;
    const InsRec* r = w->find(id.counter);
    return r && r->cont == ci;
  }
};

bool creates_container(std::uint8_t code) {
  return (code >= kMapSetMap && code <= kMapSetMergeable) || (code >= kListInsertMaps && code <= kListInsertTexts);
}

bool joins(const Span& p, const Span& s) {
  return p.peer == s.peer && p.ctr + p.len == s.ctr && s.ol == Id{p.peer, p.ctr + p.len - 1} && s.orr == p.orr &&
         p.deleted == s.deleted && p.content + p.bytes == s.content;
}

// Byte offset of scalar k of the insert's text, read on from the record's cursor when it can.
std::size_t text_byte(InsRec& r, std::uint32_t k) {
  const std::string_view t = r.op->text();
  if (t.size() == static_cast<std::size_t>(r.len)) return k;
  if (k < r.cur_scalar) {
    r.cur_scalar = 0;
    r.cur_byte = 0;
  }
  std::size_t b = r.cur_byte + base::byte_of_scalar(std::string_view(t).substr(r.cur_byte), k - r.cur_scalar);
  r.cur_scalar = k;
  r.cur_byte = b;
  return b;
}

// Appends the spans of counters [a, e) of one insert op (all in one run of the state section).
// `slots` receives, per span, its first element's slot in the peer's `pos` (a span's elements lie in
// inserts that follow each other without a gap, so their slots do too).
void add_spans(ContainerState& cs, PeerWork& pw, InsRec& r, Counter a, Counter e, std::vector<Span>& spans,
               std::vector<std::uint32_t>& slots) {
  const Op& op = *r.op;
  const bool ascii = op.text().size() == static_cast<std::size_t>(r.len);  // a text whose scalars are its bytes
  while (a < e) {
    const bool dead = pw.is_dead(a);
    const Counter b = pw.same_until(a + 1, e, dead);
    Span s{};
    s.peer = pw.peer;
    s.ctr = a;
    s.len = b - a;
    s.ol = a == op.ctr ? op.r1 : PackedId(Id{pw.peer, a - 1});
    s.orr = op.r2;
    s.deleted = dead;
    const auto k0 = static_cast<std::uint32_t>(a - op.ctr), k1 = static_cast<std::uint32_t>(b - op.ctr);
    if (cs.kind == Kind::Text) {
      const std::size_t b0 = ascii ? k0 : text_byte(r, k0), b1 = ascii ? k1 : text_byte(r, k1);
      std::string_view piece = op.text().substr(b0, b1 - b0);
      s.content = static_cast<std::uint32_t>(cs.text.size());
      s.bytes = static_cast<std::uint32_t>(piece.size());
      s.u16 = piece.size() == static_cast<std::size_t>(s.len) ? static_cast<std::uint32_t>(s.len)
                                                               : static_cast<std::uint32_t>(base::count_utf16(piece));
      cs.text.append(piece);
    } else {
      s.content = static_cast<std::uint32_t>(cs.items.size());
      s.bytes = s.u16 = static_cast<std::uint32_t>(s.len);
      const Kind child = op.code == kListInsertMaps ? Kind::Map : op.code == kListInsertLists ? Kind::List : Kind::Text;
      for (std::uint32_t k = k0; k < k1; ++k) {
        ListItem it;
        if (op.code == kListInsertValues) it.value = op.vals()[k];
        else it.child = ContainerId::normal(Id{pw.peer, op.ctr + static_cast<Counter>(k)}, child);
        cs.items.push_back(std::move(it));
      }
    }
    if (!spans.empty() && joins(spans.back(), s)) {
      Span& p = spans.back();
      p.len += s.len;
      p.bytes += s.bytes;
      p.u16 += s.u16;
    } else {
      spans.push_back(s);
      slots.push_back(r.base + static_cast<std::uint32_t>(a - op.ctr));
    }
    a = b;
  }
}

// Inner nodes above nl full leaves when every level is cut into as few nodes as fit.
std::size_t inner_count(std::size_t nl) {
  std::size_t t = 0;
  while (nl > 1) {
    nl = (nl + kInnerCap - 1) / kInnerCap;
    t += nl;
  }
  return t;
}

// Scratch vectors of build_tree, kept across containers.
struct TreeScratch {
  std::vector<std::uint32_t> level, up;
  std::vector<Sums> sums, up_sums;
};

// Full leaves in sequence order (from the load's arena), then inner levels bottom-up. Each
// element's entry in `pos` is replaced by the leaf that holds it, for the element index built
// after all sequences.
void build_tree(ContainerState& cs, const std::vector<Span>& spans, const std::vector<std::uint32_t>& slots, Work& w,
                TreeScratch& sc, Arena* arena) {
  const std::size_t n = spans.size();
  const std::size_t nl = (n + kLeafCap - 1) / kLeafCap;
  cs.leaves.clear();
  cs.leaves.reserve(nl, arena);
  cs.inners.reserve(inner_count(nl));
  sc.level.resize(nl);
  sc.sums.assign(nl, Sums{});
  PeerWork* pw = nullptr;
  for (std::size_t li = 0; li < nl; ++li) {
    Leaf& L = cs.leaves.emplace_back_for_overwrite();
    const std::size_t from = li * kLeafCap, to = std::min(n, from + kLeafCap);
    L.n = static_cast<std::uint32_t>(to - from);
    L.prev = li > 0 ? static_cast<std::uint32_t>(li - 1) : kNone;
    L.next = li + 1 < nl ? static_cast<std::uint32_t>(li + 1) : kNone;
    std::memcpy(static_cast<void*>(L.s), spans.data() + from, (to - from) * sizeof(Span));
    for (std::size_t k = from; k < to; ++k) {
      const Span& s = spans[k];
      sc.sums[li].add(span_sums(s));
      if (!pw || pw->peer != s.peer) pw = w.find(s.peer);
      std::fill_n(pw->pos.data() + slots[k], s.len, static_cast<std::uint32_t>(li));
    }
    sc.level[li] = static_cast<std::uint32_t>(li);
  }
  bool of_leaves = true;
  while (sc.level.size() > 1) {
    const std::size_t groups = (sc.level.size() + kInnerCap - 1) / kInnerCap;
    sc.up.resize(groups);
    sc.up_sums.assign(groups, Sums{});
    std::size_t at = 0;
    for (std::size_t g = 0; g < groups; ++g) {
      const std::size_t take = sc.level.size() / groups + (g < sc.level.size() % groups ? 1 : 0);
      const auto id = static_cast<std::uint32_t>(cs.inners.size());
      cs.inners.emplace_back();
      Inner& in = cs.inners.back();
      in.leaves = of_leaves;
      in.n = static_cast<std::uint32_t>(take);
      for (std::size_t j = 0; j < take; ++j) {
        in.child[j] = sc.level[at + j];
        in.sums[j] = sc.sums[at + j];
        sc.up_sums[g].add(sc.sums[at + j]);
        if (of_leaves) cs.leaves[sc.level[at + j]].parent = id;
        else cs.inners[sc.level[at + j]].parent = id;
      }
      at += take;
      sc.up[g] = id;
    }
    std::swap(sc.level, sc.up);
    std::swap(sc.sums, sc.up_sums);
    of_leaves = false;
  }
  cs.root_node = sc.level[0];
  cs.root_leaf = of_leaves;
  cs.first_leaf = 0;
  cs.total = sc.sums[0];
}

// The element index of every placed element, chunk by chunk in counter order: each counter's
// place is its insert's container and the leaf left in `pos`; counters of other ops have none.
void build_elem_index(ElemIndex& ix, Work& w) {
  std::vector<ElemRun> runs;
  for (PeerWork& pw : w.peers) {
    if (pw.ins.empty()) continue;
    const InsRec& last = pw.ins.back();
    const auto hi = static_cast<std::size_t>(last.ctr + last.len);
    const std::size_t nchunks = (hi + kElemChunk - 1) / kElemChunk;
    auto& chunks = ix.peers[pw.peer];
    chunks.clear();
    chunks.reserve(nchunks);
    std::size_t ri = 0;
    for (std::size_t c = 0; c < nchunks; ++c) {
      const std::size_t lo = c * kElemChunk, e = std::min(hi, lo + kElemChunk);
      runs.clear();
      ElemRef cur{};
      runs.push_back(ElemRun{0, cur});
      auto place = [&](std::size_t k, ElemRef ref) {
        if (ref == cur) return;
        cur = ref;
        if (k == lo) runs.back().ref = ref;
        else runs.push_back(ElemRun{static_cast<std::uint32_t>(k - lo), ref});
      };
      for (std::size_t k = lo; k < e;) {
        while (ri < pw.ins.size() && static_cast<std::size_t>(pw.ins[ri].ctr + pw.ins[ri].len) <= k) ++ri;
        if (ri == pw.ins.size() || static_cast<std::size_t>(pw.ins[ri].ctr) >= e) {
          place(k, ElemRef{});
          break;
        }
        const InsRec& r = pw.ins[ri];
        if (static_cast<std::size_t>(r.ctr) > k) {
          place(k, ElemRef{});
          k = static_cast<std::size_t>(r.ctr);
        }
        const std::size_t stop = std::min(e, static_cast<std::size_t>(r.ctr + r.len));
        // the elements of a span share a leaf: one place per run of equal leaves
        const std::uint32_t* leaf = &pw.pos_of(r, static_cast<Counter>(k));
        while (k < stop) {
          const std::uint32_t l = *leaf;
          const std::size_t from = k;
          do {
            ++k;
            ++leaf;
          } while (k < stop && *leaf == l);
          place(from, ElemRef{r.cont, l});
        }
      }
      if (e < lo + kElemChunk && !(cur == ElemRef{})) runs.push_back(ElemRun{static_cast<std::uint32_t>(e - lo), ElemRef{}});
      ElemChunk ch;
      ch.runs.assign(runs.begin(), runs.end());
      chunks.emplace_back(std::move(ch));
    }
    // the peer's work arrays are read for the last time: they go before the next peer's chunks are
    // made, which keeps the load's peak lower
    std::vector<std::uint32_t>().swap(pw.pos);
    std::vector<InsRec>().swap(pw.ins);
    std::vector<std::uint32_t>().swap(pw.block_first);
    std::vector<std::uint64_t>().swap(pw.dead);
  }
}

// Looks ahead along the state runs of every sequence, in the order they are placed, so that what
// placing a run reads (its insert record, its op and content, its work array slots) is already on
// its way to the cache: the runs of a sequence name inserts far apart, and each read would
// otherwise wait for memory. The insert found for a run on the way is handed to its placement.
class RunAhead {
  using Run = std::pair<Id, std::int32_t>;
  using State = std::vector<std::pair<ContainerId, std::vector<Run>>>;
  struct Cursor {
    std::size_t ci = 0, ri = 0;
    PeerId peer = 0;  // the peer of the run last met, and its work
    PeerWork* pw = nullptr;
  };
  static constexpr std::size_t kFar = 24, kMid = 16, kNear = 8, kClose = 4;  // runs ahead of the placement
  static constexpr std::size_t kRing = 32;  // > kNear: the inserts found kNear ahead, by run number

 public:
  RunAhead(const State& state, Work& w) : state_(state), w_(w) {
    for (std::size_t i = 0; i < kFar; ++i) advance(far_);
    for (std::size_t i = 0; i < kMid; ++i) advance(mid_);
    for (std::size_t i = 0; i < kNear; ++i) advance(near_);
  }
  // Called once before each run is placed, in placement order. Answers the insert holding the run's
  // first counter (what PeerWork::find answers) when it was found on the way, else null.
  InsRec* step(const Run& run) {
    stage_far();
    stage_mid();
    stage_near((n_ + kNear) % kRing);
    stage_close((n_ + kClose) % kRing);
    advance(far_);
    advance(mid_);
    advance(near_);
    const Found& f = ring_[n_++ % kRing];
    return f.run == &run ? f.ins : nullptr;
  }

 private:
  struct Found {
    const Run* run = nullptr;
    InsRec* ins = nullptr;
  };
  void advance(Cursor& c) const {
    if (c.ci >= state_.size()) return;
    if (++c.ri >= state_[c.ci].second.size()) {
      ++c.ci;
      c.ri = 0;
      while (c.ci < state_.size() && state_[c.ci].second.empty()) ++c.ci;
    }
  }
  // The cursor's run and its peer's work (none when the peer has none).
  const Run* at(Cursor& c) {
    if (c.ci >= state_.size()) return nullptr;
    const Run* r = &state_[c.ci].second[c.ri];
    if (!c.pw || c.peer != r->first.peer) {
      c.peer = r->first.peer;
      c.pw = w_.find(c.peer);
    }
    return c.pw ? r : nullptr;
  }
  void stage_far() {  // the run's entry in the peer's block index
    const Run* run = at(far_);
    const auto b = run ? static_cast<std::size_t>(run->first.counter) >> 6 : 0;
    if (run && b < far_.pw->block_first.size()) __builtin_prefetch(&far_.pw->block_first[b]);
  }
  void stage_mid() {  // the insert records the lookup will scan
    const Run* run = at(mid_);
    const auto b = run ? static_cast<std::size_t>(run->first.counter) >> 6 : 0;
    if (!run || b >= mid_.pw->block_first.size() || mid_.pw->block_first[b] >= mid_.pw->ins.size()) return;
    const InsRec* r = &mid_.pw->ins[mid_.pw->block_first[b]];
    __builtin_prefetch(r);
    __builtin_prefetch(reinterpret_cast<const char*>(r) + 64);
  }
  void stage_near(std::size_t slot) {  // the insert's op, its work array slots and tombstone bits
    const Run* run = at(near_);
    PeerWork* pw = near_.pw;
    InsRec* r = run ? pw->find(run->first.counter) : nullptr;
    ring_[slot] = Found{run, r};
    if (!r) return;
    __builtin_prefetch(r->op);
    __builtin_prefetch(&pw->pos[r->base + static_cast<std::uint32_t>(run->first.counter - r->ctr)]);
    const auto wd = static_cast<std::size_t>(run->first.counter) >> 6;
    if (wd < pw->dead.size()) __builtin_prefetch(&pw->dead[wd]);
  }
  void stage_close(std::size_t slot) {  // the op's content
    if (const InsRec* r = ring_[slot].ins) r->op->data.prefetch();
  }

  const State& state_;
  Work& w_;
  Cursor far_, mid_, near_;
  std::size_t n_ = 0;
  Found ring_[kRing];
};

std::optional<Result<ImportStatus>> refuse() {
  return Result<ImportStatus>(fail(base::malformed("snapshot element order is inconsistent")));
}

}  // namespace

std::optional<Result<ImportStatus>> load_snapshot_state(DocImpl& d, DecodedBody& body, std::size_t body_bytes,
                                                        std::set<ContainerId>* touched) {
  // Bounds the work arrays (per-counter positions and tombstone bits) by the input's size.
  std::uint64_t atoms = 0;
  for (auto& c : body.changes) atoms += static_cast<std::uint64_t>(c.len);
  if (atoms > 64ull * body_bytes + 65536) return std::nullopt;
  // An import applies changes in (lamport, peer, start) order; this one pass must see that order.
  for (std::size_t i = 1; i < body.changes.size(); ++i) {
    const Change& a = body.changes[i - 1];
    const Change& b = body.changes[i];
    if (!(std::tuple(a.lamport, a.peer, a.start) < std::tuple(b.lamport, b.peer, b.start))) return std::nullopt;
  }

  // Each peer's changes must continue its counters without a gap (so the per-counter work arrays
  // hold no more entries than the atoms); the containers the ops create are counted for the table.
  Work w;
  std::size_t creates = 0;
  for (const Change& c : body.changes) {
    PeerWork& pw = w.peers[w.slot(c.peer)];
    if (c.start != pw.next) return std::nullopt;
    pw.next = c.start + c.len;
    ++pw.n_changes;
    for (const Op& op : c.ops) {
      if (creates_container(op.code)) creates += is_insert_code(op.code) ? static_cast<std::size_t>(op.len) : 1;
      if (is_insert_code(op.code)) ++pw.n_ins;
    }
  }
  for (PeerWork& pw : w.peers) {
    pw.size_for(pw.next);  // the work arrays are sized once, exactly
    pw.ins.reserve(pw.n_ins);
    pw.changes.reserve(pw.n_changes);
    pw.next = 0;
  }

  DocImpl t(d.peer);
  // The new container states and the sequence leaves live in one arena, the
  // one the ops' data was decoded into: a few large blocks instead of an allocation per part, given
  // back together when the last part goes.
  if (!body.arena) body.arena.emplace();
  Arena* const arena = body.arena->get();
  t.cont_arena = arena;
  t.conts = d.conts;  // only empty containers can exist before the first change
  t.conts.reserve(t.conts.size() + std::min(creates, body_bytes) + body.n_conts);  // a reservation no larger than the input
  t.cont_index = Cow<ContIndex>(ContIndex(*d.cont_index));
  t.cont_index.mut().reserve(t.conts.capacity());
  t.elems = d.elems;
  std::vector<std::uint64_t> inserted, text_bytes;  // per container slot
  auto count_insert = [&](std::uint32_t ci, std::uint64_t atoms_in, std::uint64_t bytes) {
    if (inserted.size() <= ci) {
      inserted.resize(ci + 1, 0);
      text_bytes.resize(ci + 1, 0);
    }
    inserted[ci] += atoms_in;
    text_bytes[ci] += bytes;
  };

  // 1. the changes in order: the checks of an import, map winners, marks and containers
  std::size_t n_ops = 0;
  for (auto& c : body.changes) n_ops += c.ops.size();
  const bool by_index = body.op_conts.size() == n_ops;  // each op's container by its body table index
  std::vector<std::uint32_t> slot_of(by_index ? body.n_conts : 0, kNone), depth_of(slot_of.size(), 0);
  // Map writes, or marks, per body container: each map's slots, and each text's marks and their
  // anchors, are reserved once, when the container is first met.
  std::vector<std::uint32_t> writes(slot_of.size(), 0);
  if (by_index) {
    std::size_t oi = 0;
    for (const Change& c : body.changes)
      for (const Op& op : c.ops) {
        const std::uint32_t bi = body.op_conts[oi++];
        if ((is_map_code(op.code) || is_mark_code(op.code)) && bi < writes.size()) ++writes[bi];
      }
  }
  std::size_t op_index = 0;
  for (const Change& c : body.changes) {
    const std::uint32_t pi = w.slot(c.peer);
    if (c.start != w.peers[pi].next) return std::nullopt;
    std::uint32_t want = 0;
    for (auto& dep : c.deps) {
      PeerWork* q = w.find(dep.peer);
      if (!q || dep.counter >= q->next) return std::nullopt;
      auto l = q->lamport(dep.counter);
      if (!l) return std::nullopt;
      want = std::max(want, *l + 1);
    }
    if (c.lamport != want) return std::nullopt;
    for (const Op& op : c.ops) {
      const std::uint32_t lamport = c.lamport + static_cast<std::uint32_t>(op.ctr - c.start);
      std::uint32_t ci, depth;
      const std::uint32_t bi = by_index ? body.op_conts[op_index++] : kNone;
      if (bi < slot_of.size() && slot_of[bi] != kNone) {
        ci = slot_of[bi];
        depth = depth_of[bi];
      } else {
        ci = t.ensure_cont(op.cont);
        if (ci == kNone) return std::nullopt;
        depth = t.cst(ci).depth;
        if (bi < slot_of.size()) {
          slot_of[bi] = ci;
          depth_of[bi] = depth;
          if (writes[bi] > 0) {
            const ContainerState& cs = t.cst(ci);
            if (cs.kind == Kind::Map && cs.map.empty()) t.wst(ci).map.reserve(writes[bi]);
            if (cs.kind == Kind::Text && cs.marks.empty()) {
              ContainerState& w = t.wst(ci);
              w.marks.reserve(writes[bi]);
              w.anchors.reserve(2 * static_cast<std::size_t>(writes[bi]));  // a mark has one or two anchors
            }
          }
        }
      }
      if (creates_container(op.code) && depth + 1 > kMaxDepth) return std::nullopt;
      if (touched) touched->insert(op.cont);
      if (is_insert_code(op.code)) {
        if (op.r1 != kStart && !w.in_cont(op.r1, ci)) return std::nullopt;
        if (op.r2 != kEnd && !w.in_cont(op.r2, ci)) return std::nullopt;
        w.peers[pi].add(InsRec{op.ctr, op.len, ci, &op});
        count_insert(ci, static_cast<std::uint64_t>(op.len), op.text().size());
        if (op.code >= kListInsertMaps && op.code <= kListInsertTexts) {
          const Kind k = op.code == kListInsertMaps ? Kind::Map : op.code == kListInsertLists ? Kind::List : Kind::Text;
          const std::string root = t.cst(ci).root;
          for (std::int32_t j = 0; j < op.len; ++j) t.create_cont(ContainerId::normal(Id{c.peer, op.ctr + j}, k), depth + 1, root);
        }
      } else if (op.code == kDelete) {
        const Counter lo = op.desc ? op.r1.counter - op.len + 1 : op.r1.counter;
        const Counter hi = lo + op.len;
        PeerWork* q = w.find(op.r1.peer);
        if (!q) return std::nullopt;
        for (Counter k = lo; k < hi;) {
          const InsRec* r = q->find(k);
          if (!r || r->cont != ci) return std::nullopt;
          k = r->ctr + r->len;
        }
        q->kill(lo, hi);
      } else {
        if (is_mark_code(op.code)) {
          if (!w.in_cont(op.r1, ci)) return std::nullopt;
          if (op.r2 != kEnd && !w.in_cont(op.r2, ci)) return std::nullopt;
        }
        t.last_found = ci;  // apply_op looks the container up again
        t.apply_op(op, c.peer, lamport, nullptr);
      }
    }
    w.peers[pi].changes.push_back(ChangeRec{c.start, c.len, c.lamport});
    w.peers[pi].next = c.start + c.len;
  }
  std::vector<std::uint32_t>().swap(body.op_conts);  // read; from here on a failure is a refusal, never the fallback
  inserted.resize(t.conts.size(), 0);
  text_bytes.resize(t.conts.size(), 0);
  for (auto& pw : w.peers) pw.pos.assign(pw.atoms, kUnplaced);

  // 2. each sequence from its runs: every inserted atom exactly once, origins in order
  std::vector<std::uint64_t> placed(t.conts.size(), 0);
  std::vector<Span> spans;
  std::vector<std::uint32_t> span_slots;
  TreeScratch scratch;
#if !defined(__wasm__)
  RunAhead ahead(body.state, w);  // no prefetch in the WebAssembly build: there the look-ahead only costs
#endif
  const bool state_by_index = by_index && body.state_conts.size() == body.state.size();
  for (std::size_t si = 0; si < body.state.size(); ++si) {
    auto& [cid, runs] = body.state[si];
    // the sequence's slot as the ops found it by its body table index, else by its id
    const std::uint32_t bi = state_by_index ? body.state_conts[si] : kNone;
    const std::uint32_t ci = bi < slot_of.size() && slot_of[bi] != kNone ? slot_of[bi] : t.find_cont(cid);
    if (ci == kNone || inserted[ci] == 0) return refuse();
    ContainerState& cs = t.wst(ci);
    if (cs.kind == Kind::Map || cs.root_node != kNone) return refuse();
    if (cs.kind == Kind::Text) cs.text.reserve(static_cast<std::size_t>(text_bytes[ci]));
    else cs.items.reserve(static_cast<std::size_t>(inserted[ci]));
    spans.clear();
    span_slots.clear();
    std::uint32_t full = 0;
    for (auto& run : runs) {
      const auto& [id, len] = run;
      PeerWork* pw = w.find(id.peer);
      if (!pw) return refuse();
      Counter c = id.counter;
      const Counter e = id.counter + len;
#if defined(__wasm__)
      InsRec* r = pw->find(c);
#else
      InsRec* r = ahead.step(run);
      if (!r) r = pw->find(c);
#endif
      InsRec* const end = pw->ins.data() + pw->ins.size();
      while (c < e) {
        if (!r || r == end || c < r->ctr || c >= r->ctr + r->len || r->cont != ci) return refuse();
        const Counter piece_end = std::min<Counter>(e, r->ctr + r->len);
        // the piece's elements take the next full positions, each placed once (its slots follow
        // each other in the peer's work array), and no position reaches the unplaced mark
        const auto n = static_cast<std::uint32_t>(piece_end - c);
        if (n >= kUnplaced - full) return refuse();
        std::uint32_t* const slot = &pw->pos_of(*r, c);
        for (std::uint32_t i = 0; i < n; ++i) {
          if (slot[i] != kUnplaced) return refuse();
          slot[i] = full + i;
        }
        full += n;
        add_spans(cs, *pw, *r, c, piece_end, spans, span_slots);
        placed[ci] += static_cast<std::uint64_t>(piece_end - c);
        c = piece_end;
        ++r;
      }
    }
    if (placed[ci] != inserted[ci]) return refuse();
    // Each element's left origin precedes it, and its right origin follows it whenever that
    // origin follows the left one (an import places an op whose right origin lies at or before its
    // left origin after the left one, so its own snapshots must load). Inside a span the left
    // origin is the element before and the right origin is shared, so the first element decides.
    // Origins in a neighbouring span (typing) are known without looking their positions up.
    std::int64_t first = 0;
    for (std::size_t i = 0; i < spans.size(); first += spans[i].len, ++i) {
      const Span& s = spans[i];
      auto pos_of = [&](Id id) {  // origins were found in this container by the first pass
        PeerWork* q = w.find(id.peer);
        return std::int64_t{q->pos_of(*q->find(id.counter), id.counter)};
      };
      const Span* prev = i > 0 ? &spans[i - 1] : nullptr;
      const Span* next = i + 1 < spans.size() ? &spans[i + 1] : nullptr;
      const std::int64_t left = s.ol == kStart                                                   ? -1
                                : prev && s.ol == Id{prev->peer, prev->ctr + prev->len - 1} ? first - 1
                                                                                             : pos_of(s.ol);
      if (left >= first) return refuse();
      if (s.orr == kEnd) continue;
      const std::int64_t right = next && s.orr == Id{next->peer, next->ctr} ? first + s.len : pos_of(s.orr);
      if (right > left && right <= first + s.len - 1) return refuse();
    }
    build_tree(cs, spans, span_slots, w, scratch, arena);
    std::vector<std::pair<Id, std::int32_t>>().swap(runs);  // placed
  }
  for (std::size_t ci = 0; ci < inserted.size(); ++ci)
    if (placed[ci] != inserted[ci]) return refuse();
  for (auto* v : {&inserted, &text_bytes, &placed}) std::vector<std::uint64_t>().swap(*v);
  std::vector<Span>().swap(spans);
  std::vector<std::uint32_t>().swap(span_slots);
  build_elem_index(t.elems, w);

  // 3. the log, as an import appends it
  const std::size_t applied = body.changes.size();
  for (auto& c : body.changes) t.append_to_log(std::move(c));
  body.changes.clear();

  d.conts = std::move(t.conts);
  d.cont_index = std::move(t.cont_index);
  d.last_found = kNone;
  d.elems = std::move(t.elems);
  d.log = std::move(t.log);
  d.peer_changes = std::move(t.peer_changes);
  d.vv = std::move(t.vv);
  d.frontiers = std::move(t.frontiers);
  d.next_lamport = t.next_lamport;
  d.last_is_local = false;
  return Result<ImportStatus>(ImportStatus{false, 0, applied, 0});
}

}  // namespace ov_crdt::detail
