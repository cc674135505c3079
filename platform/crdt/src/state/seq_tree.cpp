// The B-tree of spans behind lists and texts: positions by visible scalars, UTF-16 units and full
// (tombstones included) element counts, plus the per-peer element index used for id lookups.
#include "doc_impl.hpp"

namespace ov_crdt::detail {

namespace {
Sums leaf_sums(const Leaf& L) {
  Sums s;
  for (std::uint32_t i = 0; i < L.n; ++i) s.add(span_sums(L.s[i]));
  return s;
}
Sums inner_sums(const Inner& in) {
  Sums s;
  for (std::uint32_t i = 0; i < in.n; ++i) s.add(in.sums[i]);
  return s;
}
// Appends a default node. Nodes are large and a container keeps its nodes for good, so the vector
// grows by a quarter instead of doubling.
template <class V>
void add_node(V& v) {
  if (v.size() == v.capacity()) v.reserve(v.size() + v.size() / 4 + 1);
  v.emplace_back();
}
bool mergeable(const Span& p, const Span& s) {
  return p.peer == s.peer && p.ctr + p.len == s.ctr && s.ol == Id{p.peer, p.ctr + p.len - 1} && s.orr == p.orr &&
         p.deleted == s.deleted && p.content + p.bytes == s.content;
}
}  // namespace

std::uint32_t DocImpl::find_cont(const ContainerId& id) const {
  // runs of ops mostly target one container: the last answer is checked against its slot first
  if (last_found < conts.size() && conts[last_found]->id == id) return last_found;
  const std::uint32_t slot = cont_index->find(id);
  if (slot != kNone) last_found = slot;
  return slot;
}

std::uint32_t DocImpl::create_cont(const ContainerId& id, std::uint32_t depth, const std::string& root) {
  if (last_found < conts.size() && conts[last_found]->id == id) return last_found;
  // one probe of the table: the slot is claimed, and the state made only when the id was new
  const auto idx = static_cast<std::uint32_t>(conts.size());
  const auto [slot, fresh] = cont_index.mut().try_emplace(id, idx);
  if (!fresh) return slot;
  ContainerState& cs = conts.emplace_back(cont_arena ? Cow<ContainerState>::make(cont_arena) : Cow<ContainerState>::make()).mut();
  cs.id = id;
  cs.kind = id.kind();
  cs.depth = depth;
  cs.root = root;
  cs.index = idx;
  return idx;
}

std::uint32_t DocImpl::ensure_cont(const ContainerId& id) {
  auto f = find_cont(id);
  if (f != kNone) return f;
  if (id.is_root()) return create_cont(id, 1, std::string(id.root_name()));
  if (id.is_mergeable()) {
    auto p = ensure_cont(id.parent());
    if (p == kNone || cst(p).kind != Kind::Map || cst(p).depth + 1 > kMaxDepth) return kNone;
    std::uint32_t depth = cst(p).depth + 1;
    std::string root = cst(p).root;
    return create_cont(id, depth, root);
  }
  return kNone;
}

void ElemChunk::set_runs(std::uint32_t lo, std::uint32_t hi, ElemRef r) {
  if (lo >= hi) return;
  const std::size_t n = runs.size();
  if (lo >= runs[n - 1].off && runs[n - 1].ref == ElemRef{}) {
    // new counters in the unplaced last run, past counters that hold no element (a delete took
    // them) or in another leaf than the counters before (an insert elsewhere): appended, no search
    if (r == ElemRef{}) return;  // already so
    if (runs[n - 1].off == lo) {
      if (n > 1 && runs[n - 2].ref == r) {  // the run before grows over [lo, hi)
        if (hi < kElemChunk) runs[n - 1].off = hi;
        else runs.pop_back();
        return;
      }
      runs[n - 1].ref = r;
    } else {
      runs.push_back(ElemRun{lo, r});
    }
    if (hi < kElemChunk) runs.push_back(ElemRun{hi, ElemRef{}});
    return;
  }
  const std::size_t i = lo >= runs[n - 1].off ? n - 1 : run_of(lo);
  const std::uint32_t i_end = i + 1 < n ? runs[i + 1].off : kElemChunk;
  if (hi <= i_end && runs[i].ref == r) return;  // already so
  const std::size_t j = hi <= i_end ? i : run_of(hi - 1);
  const std::uint32_t j_end = j + 1 < n ? runs[j + 1].off : kElemChunk;
  // Runs [a, b) are replaced by: the head of run i before lo, [lo, hi) itself, and the tail of run j
  // from hi. Neighbours with one place join as the runs are made, so the vector moves once: [lo, hi)
  // goes into the head or into the run before when they have its place, and the tail (or the run
  // after, which then goes) into [lo, hi) when it has.
  std::size_t a = i, b = j + 1;
  ElemRun mid[3];
  std::size_t m = 0;
  if (runs[i].off < lo) mid[m++] = runs[i];
  if (m > 0 ? mid[0].ref != r : (a == 0 || runs[a - 1].ref != r)) mid[m++] = ElemRun{lo, r};
  if (hi < j_end) {
    if (runs[j].ref != r) mid[m++] = ElemRun{hi, runs[j].ref};
  } else if (b < n && runs[b].ref == r) {
    ++b;
  }
  const std::size_t old = b - a;
  const auto pos = runs.begin() + static_cast<std::ptrdiff_t>(a);
  if (m > old) runs.insert(pos, m - old, ElemRun{});
  else if (m < old) runs.erase(pos, pos + static_cast<std::ptrdiff_t>(old - m));
  std::copy(mid, mid + m, runs.begin() + static_cast<std::ptrdiff_t>(a));
}

void ElemIndex::set_chunks(PeerId p, Counter lo, Counter hi, ElemRef r) {
  Chunks* vp = memo_ && memo_peer_ == p ? memo_ : &peers[p];
  memo_peer_ = p;
  memo_ = vp;
  Chunks& v = *vp;
  auto need = (static_cast<std::size_t>(hi) + kElemChunk - 1) / kElemChunk;
  while (v.size() < need) v.emplace_back(ElemChunk{});
  for (Counter c = lo; c < hi;) {
    auto ci = static_cast<std::size_t>(c) / kElemChunk;
    auto o = static_cast<std::size_t>(c) % kElemChunk;
    auto n = std::min<std::size_t>(kElemChunk - o, static_cast<std::size_t>(hi - c));
    v[ci].mut().set(static_cast<std::uint32_t>(o), static_cast<std::uint32_t>(o + n), r);
    c += static_cast<Counter>(n);
  }
}

void DocImpl::reset_state() {
  conts.clear();
  cont_index = Cow<ContIndex>(ContIndex{});
  elems = ElemIndex{};
}

Loc ContainerState::first_loc() const {
  if (first_leaf == kNone) return Loc{};
  Loc l{first_leaf, 0, 0};
  while (l.i >= leaves[l.leaf].n && leaves[l.leaf].next != kNone) l.leaf = leaves[l.leaf].next;
  return l;
}

Loc ContainerState::end_loc() const {
  if (root_node == kNone) return Loc{};
  std::uint32_t node = root_node;
  bool leaf = root_leaf;
  while (!leaf) {
    const Inner& in = inners[node];
    leaf = in.leaves;
    node = in.child[in.n - 1];
  }
  return Loc{node, leaves[node].n, 0};
}

void ContainerState::next_span(Loc& l) const {
  l.off = 0;
  ++l.i;
  while (l.i >= leaves[l.leaf].n && leaves[l.leaf].next != kNone) {  // leaves emptied by a rollback are skipped
    l.leaf = leaves[l.leaf].next;
    l.i = 0;
  }
}

void ContainerState::advance(Loc& l, std::uint32_t k) const {
  l.off += k;
  if (l.off >= static_cast<std::uint32_t>(leaves[l.leaf].s[l.i].len)) next_span(l);
}

Loc ContainerState::find_full(std::uint64_t pos) const {
  if (root_node == kNone) return Loc{};
  std::uint32_t node = root_node;
  bool leaf = root_leaf;
  while (!leaf) {
    const Inner& in = inners[node];
    std::uint32_t j = 0;
    for (; j + 1 < in.n; ++j) {
      if (pos < in.sums[j].total) break;
      pos -= in.sums[j].total;
    }
    leaf = in.leaves;
    node = in.child[j];
  }
  const Leaf& L = leaves[node];
  for (std::uint32_t i = 0; i < L.n; ++i) {
    if (pos < static_cast<std::uint64_t>(L.s[i].len)) return Loc{node, i, static_cast<std::uint32_t>(pos)};
    pos -= L.s[i].len;
  }
  return Loc{node, L.n, 0};
}

void ContainerState::set_cursor(const Loc& l, std::uint64_t vis, std::uint64_t vis16) {
  if (l.leaf == kNone || l.i >= leaves[l.leaf].n) {
    cursor.p.reset();
    return;
  }
  const Span& s = leaves[l.leaf].s[l.i];
  if (!cursor.p) cursor.p = std::make_unique<Cursor>();
  Cursor& c = *cursor.p;  // keeps the path hint
  c.gen = gen;
  c.leaf = l.leaf;
  c.i = l.i;
  c.peer = s.peer;
  c.ctr = s.ctr;
  c.vis = vis;
  c.vis16 = vis16;
}

bool ContainerState::prev_span(Loc& l) const {
  l.off = 0;
  if (l.i > 0) {
    --l.i;
    return true;
  }
  for (std::uint32_t p = leaves[l.leaf].prev; p != kNone; p = leaves[p].prev) {
    if (leaves[p].n > 0) {  // leaves emptied by a rollback are skipped
      l.leaf = p;
      l.i = leaves[p].n - 1;
      return true;
    }
  }
  return false;
}

bool ContainerState::cursor_span(std::uint64_t pos, bool u16, Loc& l, std::uint64_t& vis, std::uint64_t& vis16) const {
  if (!cursor.p) return false;
  const Cursor& c = *cursor.p;
  if (c.gen != gen || c.leaf >= leaves.size() || c.i >= leaves[c.leaf].n) return false;
  if (leaves[c.leaf].s[c.i].peer != c.peer || leaves[c.leaf].s[c.i].ctr != c.ctr) return false;
  l = Loc{c.leaf, c.i, 0};
  std::uint64_t a = c.vis, b = c.vis16;
  for (int step = 0; step < 8; ++step) {
    const Span& S = span(l);
    const std::uint64_t at = u16 ? b : a;
    if (pos < at) {
      if (!prev_span(l)) return false;
      const Span& P = span(l);
      if (!P.deleted) {
        a -= static_cast<std::uint64_t>(P.len);
        b -= P.u16;
      }
      continue;
    }
    if (!S.deleted) {
      const std::uint64_t w = u16 ? S.u16 : static_cast<std::uint64_t>(S.len);
      if (pos < at + w) {
        vis = a;
        vis16 = b;
        return true;
      }
      a += static_cast<std::uint64_t>(S.len);
      b += S.u16;
    }
    next_span(l);
    if (at_end(l)) return false;
  }
  return false;
}

namespace {
// find_vis from the root, kept out of line: the cursor's answer (typing on) then runs in a small
// function that saves and restores few registers
[[gnu::noinline]] Loc find_vis_from_root(const ContainerState& cs, std::uint64_t pos, std::uint64_t* pre, std::uint64_t* pre16) {
  std::uint64_t a = 0, b = 0;
  std::uint32_t node = cs.root_node;
  bool leaf = cs.root_leaf;
  while (!leaf) {
    const Inner& in = cs.inners[node];
    std::uint32_t j = 0;
    for (; j + 1 < in.n; ++j) {
      if (pos < in.sums[j].vis) break;
      pos -= in.sums[j].vis;
      a += in.sums[j].vis;
      b += in.sums[j].vis16;
    }
    leaf = in.leaves;
    node = in.child[j];
  }
  const Leaf& L = cs.leaves[node];
  for (std::uint32_t i = 0; i < L.n; ++i) {
    const Span& s = L.s[i];
    if (s.deleted) continue;
    if (pos < static_cast<std::uint64_t>(s.len)) {
      auto k = static_cast<std::uint32_t>(pos);
      if (pre) *pre = a + k;
      if (pre16) *pre16 = b + cs.span_scalar_to_u16(s, k);
      return Loc{node, i, k};
    }
    pos -= s.len;
    a += s.len;
    b += s.u16;
  }
  if (pre) *pre = a;
  if (pre16) *pre16 = b;
  return Loc{node, L.n, 0};
}
}  // namespace

Loc ContainerState::find_vis(std::uint64_t pos, std::uint64_t* pre, std::uint64_t* pre16) const {
  if (root_node == kNone) return Loc{};
  Loc l;
  std::uint64_t a = 0, b = 0;
  if (!cursor_span(pos, false, l, a, b)) return find_vis_from_root(*this, pos, pre, pre16);
  const Span& s = span(l);
  auto k = static_cast<std::uint32_t>(pos - a);
  if (pre) *pre = a + k;
  if (pre16) *pre16 = b + span_scalar_to_u16(s, k);
  return Loc{l.leaf, l.i, k};
}

// The element at UTF-16 offset k within span s, or none inside a surrogate pair.
std::optional<std::uint32_t> ContainerState::span_utf16_to_scalar(const Span& s, std::uint64_t k) const {
  if (s.u16 == static_cast<std::uint32_t>(s.len) || kind != Kind::Text) return static_cast<std::uint32_t>(k);
  auto r = base::scalar_of_utf16(std::string_view(text).substr(s.content, s.bytes), k);
  if (!r) return std::nullopt;
  return static_cast<std::uint32_t>(*r);
}

std::optional<Loc> ContainerState::find_vis16(std::uint64_t pos, std::uint64_t* pre) const {
  std::uint64_t a = 0;
  if (root_node == kNone) return std::nullopt;
  Loc l;
  std::uint64_t b = 0;
  if (cursor_span(pos, true, l, a, b)) {
    auto k = span_utf16_to_scalar(span(l), pos - b);
    if (!k) return std::nullopt;
    if (pre) *pre = a + *k;
    return Loc{l.leaf, l.i, *k};
  }
  std::uint32_t node = root_node;
  bool leaf = root_leaf;
  while (!leaf) {
    const Inner& in = inners[node];
    std::uint32_t j = 0;
    for (; j + 1 < in.n; ++j) {
      if (pos < in.sums[j].vis16) break;
      pos -= in.sums[j].vis16;
      a += in.sums[j].vis;
    }
    leaf = in.leaves;
    node = in.child[j];
  }
  const Leaf& L = leaves[node];
  for (std::uint32_t i = 0; i < L.n; ++i) {
    const Span& s = L.s[i];
    if (s.deleted) continue;
    if (pos < s.u16) {
      auto k = span_utf16_to_scalar(s, pos);
      if (!k) return std::nullopt;
      if (pre) *pre = a + *k;
      return Loc{node, i, *k};
    }
    pos -= s.u16;
    a += s.len;
  }
  return std::nullopt;
}

std::uint64_t ContainerState::full_pos(const Loc& l) const {
  std::uint64_t p = l.off;
  const Leaf& L = leaves[l.leaf];
  for (std::uint32_t k = 0; k < l.i; ++k) p += L.s[k].len;
  std::uint32_t child = l.leaf, par = L.parent;
  while (par != kNone) {
    const Inner& in = inners[par];
    for (std::uint32_t j = 0; j < in.n && in.child[j] != child; ++j) p += in.sums[j].total;
    child = par;
    par = in.parent;
  }
  return p;
}

std::optional<Loc> DocImpl::locate(const ContainerState& cs, Id id) const {
  ElemRef r = elems.get(id);
  if (r.cont != cs.index || r.leaf == kNone || r.leaf >= cs.leaves.size()) return std::nullopt;
  const Leaf& L = cs.leaves[r.leaf];
  for (std::uint32_t i = 0; i < L.n; ++i) {
    const Span& s = L.s[i];
    if (s.peer == id.peer && id.counter >= s.ctr && id.counter < s.ctr + s.len)
      return Loc{r.leaf, i, static_cast<std::uint32_t>(id.counter - s.ctr)};
  }
  return std::nullopt;
}

std::uint32_t ContainerState::span_scalar_to_byte(const Span& s, std::uint32_t k) const {
  if (kind != Kind::Text || s.bytes == static_cast<std::uint32_t>(s.len)) return k;
  return static_cast<std::uint32_t>(base::byte_of_scalar(std::string_view(text).substr(s.content, s.bytes), k));
}

std::uint32_t ContainerState::span_scalar_to_u16(const Span& s, std::uint32_t k) const {
  if (kind != Kind::Text || s.u16 == static_cast<std::uint32_t>(s.len)) return k;
  return static_cast<std::uint32_t>(base::utf16_of_scalar(std::string_view(text).substr(s.content, s.bytes), k));
}

std::optional<Counter> ContainerState::first_before_anchor(PeerId p, Counter from, Counter to) const {
  if (anchors.empty() || from >= to) return std::nullopt;
  for (auto& a : anchors_in(Id{p, from}, Id{p, to}))
    if (a.ref.type != 2) return a.at.counter;
  return std::nullopt;
}

// ---- tree mutation ----
// Every change to a leaf is one splice of its spans (one move of the spans after the change), the
// sums change by one delta along the path to the root, and the element index changes only for
// spans that land in another leaf. A leaf without room first passes spans to a sibling under the
// same parent, or splits.
namespace {
std::uint32_t slot_of(const Inner& in, std::uint32_t child) {
  std::uint32_t j = 0;
  while (in.child[j] != child) ++j;
  return j;
}
Sums negated(const Sums& s) { return Sums{0 - s.vis, 0 - s.vis16, 0 - s.total}; }  // added, it subtracts
// Replaces spans [a, b) of the leaf with the m spans at ns (the leaf has room for them).
void splice(Leaf& L, std::uint32_t a, std::uint32_t b, const Span* ns, std::uint32_t m) {
  // the spans after the change move left or right over themselves: std::copy may not overlap its
  // destination's start with its source, memmove may
  if (m != b - a) std::memmove(static_cast<void*>(L.s + a + m), L.s + b, (L.n - b) * sizeof(Span));
  std::copy(ns, ns + m, L.s + a);
  L.n = L.n - (b - a) + m;
}
static_assert(std::is_trivially_copyable_v<Span>);

struct TreeOps {
  DocImpl& d;
  ContainerState& cs;

  void index_span(const Span& s, std::uint32_t leaf) {
    if (s.peer == kReservedPeer) return;
    d.elems.set(s.peer, s.ctr, s.ctr + s.len, ElemRef{cs.index, leaf});
  }
  // index_span for n neighbouring spans that all went to `leaf`: neighbours whose ids continue
  // each other (a span cut by a delete or an insert, or typed in order) are one run of the index.
  void index_spans(const Span* s, std::uint32_t n, std::uint32_t leaf) {
    for (std::uint32_t k = 0; k < n;) {
      const PeerId p = s[k].peer;
      const Counter lo = s[k].ctr;
      Counter hi = lo + s[k].len;
      std::uint32_t j = k + 1;
      while (j < n && s[j].peer == p && s[j].ctr == hi) hi += s[j++].len;
      if (p != kReservedPeer) d.elems.set(p, lo, hi, ElemRef{cs.index, leaf});
      k = j;
    }
  }
  // The slot of child in its parent `in`, at `level` above the leaves. Edits mostly touch the leaf
  // (and path) of the edit before, which the cursor remembers; a search loop would mispredict its
  // exit whenever the slot differs from the last.
  std::uint32_t slot(std::uint32_t level, const Inner& in, std::uint32_t child) {
    std::uint8_t* hint = cs.cursor.p && level < std::size(cs.cursor.p->up) ? &cs.cursor.p->up[level] : nullptr;
    if (hint && *hint < in.n && in.child[*hint] == child) return *hint;
    const std::uint32_t j = slot_of(in, child);
    if (hint) *hint = static_cast<std::uint8_t>(j);
    return j;
  }
  // Adds dl (whose fields may be negated values) to the sums on the path from leaf to the root.
  void bump(std::uint32_t leaf, const Sums& dl) {
    std::uint32_t child = leaf, par = cs.leaves[leaf].parent;
    for (std::uint32_t level = 0; par != kNone; ++level) {
      Inner& in = cs.inners[par];
      in.sums[slot(level, in, child)].add(dl);
      child = par;
      par = in.parent;
    }
    cs.total.add(dl);
    ++cs.gen;
  }
  void set_parent(std::uint32_t node, bool is_leaf, std::uint32_t par) {
    if (is_leaf) cs.leaves[node].parent = par;
    else cs.inners[node].parent = par;
  }
  void inner_put(std::uint32_t node, std::uint32_t pos, std::uint32_t child, const Sums& s) {
    Inner& in = cs.inners[node];
    for (std::uint32_t k = in.n; k > pos; --k) {
      in.child[k] = in.child[k - 1];
      in.sums[k] = in.sums[k - 1];
    }
    in.child[pos] = child;
    in.sums[pos] = s;
    ++in.n;
    set_parent(child, in.leaves, node);
  }
  void insert_child_after(std::uint32_t parent, std::uint32_t old, bool is_leaf, std::uint32_t nw, const Sums& so, const Sums& sn) {
    if (parent == kNone) {
      add_node(cs.inners);
      auto r = static_cast<std::uint32_t>(cs.inners.size() - 1);
      Inner& R = cs.inners[r];
      R.leaves = is_leaf;
      R.n = 2;
      R.child[0] = old;
      R.child[1] = nw;
      R.sums[0] = so;
      R.sums[1] = sn;
      set_parent(old, is_leaf, r);
      set_parent(nw, is_leaf, r);
      cs.root_node = r;
      cs.root_leaf = false;
      return;
    }
    std::uint32_t j = 0;
    {
      Inner& P = cs.inners[parent];
      j = slot_of(P, old);
      P.sums[j] = so;
      if (P.n < kInnerCap) {
        inner_put(parent, j + 1, nw, sn);
        return;
      }
    }
    add_node(cs.inners);
    auto q = static_cast<std::uint32_t>(cs.inners.size() - 1);
    Inner& P = cs.inners[parent];
    Inner& Q = cs.inners[q];
    const std::uint32_t half = kInnerCap / 2;
    Q.leaves = P.leaves;
    Q.n = 0;
    for (std::uint32_t k = half; k < P.n; ++k) {
      Q.child[Q.n] = P.child[k];
      Q.sums[Q.n] = P.sums[k];
      ++Q.n;
    }
    P.n = half;
    for (std::uint32_t k = 0; k < Q.n; ++k) set_parent(Q.child[k], Q.leaves, q);
    if (j + 1 <= half) inner_put(parent, j + 1, nw, sn);
    else inner_put(q, j + 1 - half, nw, sn);
    Sums sp = inner_sums(cs.inners[parent]), sq = inner_sums(cs.inners[q]);
    insert_child_after(cs.inners[parent].parent, parent, false, q, sp, sq);
  }
  // Moves spans [from, from + m) of leaf a to position at of leaf b, both children of par (slots ja, jb).
  void move_spans(std::uint32_t a, std::uint32_t from, std::uint32_t m, std::uint32_t b, std::uint32_t at,
                  std::uint32_t par, std::uint32_t ja, std::uint32_t jb) {
    Leaf& A = cs.leaves[a];
    Leaf& B = cs.leaves[b];
    Span moved[kLeafCap];
    std::copy(A.s + from, A.s + from + m, moved);
    splice(A, from, from + m, nullptr, 0);
    splice(B, at, at, moved, m);
    Sums s;
    for (std::uint32_t k = 0; k < m; ++k) s.add(span_sums(moved[k]));
    index_spans(moved, m, b);
    cs.inners[par].sums[ja].sub(s);
    cs.inners[par].sums[jb].add(s);
  }
  // How many spans a full leaf passes to a sibling holding sib_n spans: the `over` it must shed, and
  // half of the sibling's room beyond them, so that edits in one spot do not move a span per edit.
  static std::uint32_t passed(std::uint32_t sib_n, std::uint32_t over) { return over + (kLeafCap - sib_n - over) / 2; }
  // Makes room for `need` more spans in `leaf` while spans [*a, *a + keep) stay together (keep 0: the
  // gap before *a). Spans pass to a sibling under the same parent when it has room, otherwise the
  // leaf splits; leaf and *a then name where the kept spans (or the gap) went.
  void make_room(std::uint32_t& leaf, std::uint32_t& a, std::uint32_t keep, std::uint32_t need) {
    if (cs.leaves[leaf].n + need <= kLeafCap) return;
    ++cs.gen;
    const std::uint32_t n = cs.leaves[leaf].n;
    const std::uint32_t over = n + need - kLeafCap;  // spans that must leave
    const std::uint32_t par = cs.leaves[leaf].parent;
    if (par != kNone) {
      const Inner& P = cs.inners[par];
      const std::uint32_t j = slot(0, P, leaf);
      if (j > 0) {
        const std::uint32_t pl = P.child[j - 1];
        const std::uint32_t pn = cs.leaves[pl].n;
        if (keep == 0 && a == 0 && pn + need <= kLeafCap) {  // the gap is also the end of the leaf before
          leaf = pl;
          a = pn;
          return;
        }
        if (a >= over && pn + over <= kLeafCap) {
          const std::uint32_t m = std::min(passed(pn, over), a);
          move_spans(leaf, 0, m, pl, pn, par, j, j - 1);
          a -= m;
          return;
        }
      }
      if (j + 1 < P.n) {
        const std::uint32_t nl = P.child[j + 1];
        const std::uint32_t nn = cs.leaves[nl].n;
        if (keep == 0 && a == n && nn + need <= kLeafCap) {  // the gap is also the start of the leaf after
          leaf = nl;
          a = 0;
          return;
        }
        if (n - over >= a + keep && nn + over <= kLeafCap) {
          const std::uint32_t m = std::min(passed(nn, over), n - (a + keep));
          move_spans(leaf, n - m, m, nl, 0, par, j, j + 1);
          return;
        }
      }
    }
    add_node(cs.leaves);
    auto nl = static_cast<std::uint32_t>(cs.leaves.size() - 1);
    Leaf& A = cs.leaves[leaf];
    Leaf& B = cs.leaves[nl];
    B.n = 0;
    B.next = A.next;
    B.prev = leaf;
    if (A.next != kNone) cs.leaves[A.next].prev = nl;
    A.next = nl;
    if (keep == 0 && a == n && B.next == kNone) {
      // appending at the very end (a sequence built in order): the full leaf stays full
      insert_child_after(A.parent, leaf, true, nl, leaf_sums(A), Sums{});
      leaf = nl;
      a = 0;
      return;
    }
    // split at the middle, or where the kept spans begin when the middle falls among them
    std::uint32_t h = kLeafCap / 2;
    if (a < h && a + keep > h) h = a;
    std::copy(A.s + h, A.s + n, B.s);
    B.n = n - h;
    A.n = h;
    index_spans(B.s, B.n, nl);
    insert_child_after(A.parent, leaf, true, nl, leaf_sums(A), leaf_sums(B));
    if (a >= h && !(keep == 0 && a == h)) {
      leaf = nl;
      a -= h;
    }
  }
  // Inserts span s at position i of the leaf; returns where it went.
  Loc leaf_insert(std::uint32_t leaf, std::uint32_t i, const Span& s) {
    make_room(leaf, i, 0, 1);
    splice(cs.leaves[leaf], i, i, &s, 1);
    index_span(s, leaf);
    bump(leaf, span_sums(s));
    return Loc{leaf, i, 0};
  }
  void merge_around(std::uint32_t leaf, std::uint32_t i) {
    Leaf& L = cs.leaves[leaf];
    if (i + 1 < L.n && mergeable(L.s[i], L.s[i + 1])) {
      L.s[i].len += L.s[i + 1].len;
      L.s[i].bytes += L.s[i + 1].bytes;
      L.s[i].u16 += L.s[i + 1].u16;
      splice(L, i + 1, i + 2, nullptr, 0);
    }
    if (i > 0 && i < L.n && mergeable(L.s[i - 1], L.s[i])) {
      L.s[i - 1].len += L.s[i].len;
      L.s[i - 1].bytes += L.s[i].bytes;
      L.s[i - 1].u16 += L.s[i].u16;
      splice(L, i, i + 1, nullptr, 0);
    }
  }
  // Span s cut at element k: the head [0, k) stays in s, the tail [k, len) is returned.
  Span cut(Span& s, std::uint32_t k) const {
    Span t = s;
    const std::uint32_t b = cs.span_scalar_to_byte(s, k);
    const std::uint32_t u = cs.span_scalar_to_u16(s, k);
    t.ctr = s.ctr + static_cast<Counter>(k);
    t.len = s.len - static_cast<std::int32_t>(k);
    t.ol = Id{s.peer, t.ctr - 1};
    t.content = s.content + b;
    t.bytes = s.bytes - b;
    t.u16 = s.u16 - u;
    s.len = static_cast<std::int32_t>(k);
    s.bytes = b;
    s.u16 = u;
    return t;
  }
};
void join(Span& p, const Span& s) {  // s continues p (mergeable)
  p.len += s.len;
  p.bytes += s.bytes;
  p.u16 += s.u16;
}
}  // namespace

Loc DocImpl::split_at(ContainerState& cs, Loc at) {
  if (at.off == 0) return at;
  TreeOps t{*this, cs};
  std::uint32_t leaf = at.leaf, i = at.i;
  t.make_room(leaf, i, 1, 1);
  Leaf& L = cs.leaves[leaf];
  Span two[2] = {L.s[i], {}};
  two[1] = t.cut(two[0], at.off);
  splice(L, i, i + 1, two, 2);
  ++cs.gen;  // the shape changed, the sums did not
  return Loc{leaf, i + 1, 0};
}

Loc DocImpl::seq_insert(ContainerState& cs, Loc at, const Span& s) {
  TreeOps t{*this, cs};
  if (cs.root_node == kNone) {
    add_node(cs.leaves);
    auto l = static_cast<std::uint32_t>(cs.leaves.size() - 1);
    cs.root_node = l;
    cs.root_leaf = true;
    cs.first_leaf = l;
    return t.leaf_insert(l, 0, s);
  }
  if (at.leaf == kNone) at = cs.end_loc();
  if (at.off > 0) {
    // inside a span: its head, the new span and its tail replace it in one move
    std::uint32_t leaf = at.leaf, i = at.i;
    t.make_room(leaf, i, 1, 2);
    Leaf& L = cs.leaves[leaf];
    Span three[3] = {L.s[i], s, {}};
    three[2] = t.cut(three[0], at.off);
    splice(L, i, i + 1, three, 3);
    t.index_span(s, leaf);
    t.bump(leaf, span_sums(s));
    return Loc{leaf, i + 1, 0};
  }
  Loc prev = at;
  while (prev.i == 0 && cs.leaves[prev.leaf].prev != kNone) {
    prev.leaf = cs.leaves[prev.leaf].prev;
    prev.i = cs.leaves[prev.leaf].n;
  }
  if (prev.i > 0) {
    Span& P = cs.leaves[prev.leaf].s[prev.i - 1];
    if (mergeable(P, s)) {  // typing on
      join(P, s);
      t.index_span(s, prev.leaf);
      t.bump(prev.leaf, span_sums(s));
      return Loc{prev.leaf, prev.i - 1, static_cast<std::uint32_t>(P.len - s.len)};
    }
  }
  return t.leaf_insert(at.leaf, at.i, s);
}

Loc DocImpl::set_deleted(ContainerState& cs, Loc at, std::uint32_t k, bool deleted) {
  TreeOps t{*this, cs};
  std::uint32_t leaf = at.leaf, i = at.i;
  {
    const Leaf& L = cs.leaves[leaf];
    const Span& S = L.s[i];
    if (S.deleted == deleted || k == 0) return at;
    // the span becomes up to three; its neighbours stay in the leaf, for the tombstones to join them
    const std::uint32_t grow = (at.off > 0 ? 1u : 0u) + (at.off + k < static_cast<std::uint32_t>(S.len) ? 1u : 0u);
    if (L.n + grow > kLeafCap) {
      const std::uint32_t a = i > 0 ? i - 1 : i, b = std::min(i + 2, L.n);
      std::uint32_t na = a;
      t.make_room(leaf, na, b - a, grow);
      i = na + (i - a);
    }
  }
  Leaf& L = cs.leaves[leaf];
  // pieces: head [0, off), the run [off, off + k) itself, tail [off + k, len)
  Span piece[3];
  std::uint32_t m = 0;
  Span run = L.s[i];
  if (at.off > 0) {
    piece[m++] = run;
    run = t.cut(piece[0], at.off);
  }
  Span tail{};
  const bool has_tail = k < static_cast<std::uint32_t>(run.len);
  if (has_tail) tail = t.cut(run, k);
  Sums dl = span_sums(run);  // after less before: only vis and vis16 change
  run.deleted = deleted;
  dl = negated(dl);
  dl.add(span_sums(run));
  std::uint32_t lo = i, hi = i + 1;
  std::uint32_t run_at = m, run_off = 0;  // where the run's first element ends up, relative to lo
  if (m == 0 && i > 0 && mergeable(L.s[i - 1], run)) {  // joins the span before
    piece[m] = L.s[i - 1];
    run_off = static_cast<std::uint32_t>(piece[m].len);
    join(piece[m], run);
    --lo;
    run_at = 0;
  } else {
    piece[m] = run;
  }
  Span& last = piece[m++];
  if (has_tail) {
    piece[m++] = tail;
  } else if (hi < L.n && mergeable(last, L.s[hi])) {  // and the span after
    join(last, L.s[hi]);
    ++hi;
  }
  splice(L, lo, hi, piece, m);
  t.bump(leaf, dl);
  return Loc{leaf, lo + run_at, run_off};
}

void DocImpl::seq_delete_ids(ContainerState& cs, PeerId p, Counter lo, Counter hi) {
  while (lo <= hi) {
    auto l = locate(cs, Id{p, lo});
    if (!l) return;  // validated before; never happens on checked input
    const Span& S = cs.span(*l);
    Counter k = std::min<Counter>(S.ctr + S.len - lo, hi - lo + 1);
    if (!S.deleted) set_deleted(cs, *l, static_cast<std::uint32_t>(k));
    lo += k;
  }
}

void DocImpl::seq_remove_ids(ContainerState& cs, PeerId p, Counter lo, Counter hi) {
  TreeOps t{*this, cs};
  while (lo < hi) {
    auto found = locate(cs, Id{p, lo});
    if (!found) return;
    Loc l = split_at(cs, *found);
    Counter k = std::min<Counter>(cs.span(l).len, hi - lo);
    if (cs.span(l).len > k) {
      split_at(cs, Loc{l.leaf, l.i, static_cast<std::uint32_t>(k)});
      l = *locate(cs, Id{p, lo});
    }
    Leaf& L = cs.leaves[l.leaf];
    Sums gone = span_sums(L.s[l.i]);
    splice(L, l.i, l.i + 1, nullptr, 0);
    t.bump(l.leaf, negated(gone));
    elems.set(p, lo, lo + k, ElemRef{});
    if (l.i > 0) t.merge_around(l.leaf, l.i - 1);
    lo += k;
  }
}

}  // namespace ov_crdt::detail
