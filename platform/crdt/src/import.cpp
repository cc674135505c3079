// Import: decode and validate every blob, drop known atoms, dry-run the causal picks, then apply.
#include <algorithm>
#include <climits>
#include <deque>
#include <map>
#include <memory>
#include <tuple>

#include "doc_impl.hpp"
#include "state/bulk_build.hpp"

namespace ov_crdt::detail {

namespace {

// Lists per peer for one import. Most imports touch one or two peers, found by a scan; past a few
// an index finds them. reset() empties the lists but keeps them, with their room, for the next
// import (unless they grew large), so an import of a few changes allocates nothing here.
template <class T>
class PeerLists {
 public:
  T* find(PeerId p) {
    if (n_ <= kScan) {
      for (std::size_t i = 0; i < n_; ++i)
        if (keys_[i] == p) return &vals_[i];
      return nullptr;
    }
    auto it = index_.find(p);
    return it == index_.end() ? nullptr : &vals_[it->second];
  }
  const T* find(PeerId p) const { return const_cast<PeerLists*>(this)->find(p); }
  T& operator[](PeerId p) {
    if (T* v = find(p)) return *v;
    if (n_ == keys_.size()) {
      keys_.push_back(p);
      vals_.emplace_back();
    }
    keys_[n_] = p;
    if (n_ == kScan)
      for (std::size_t i = 0; i < n_; ++i) index_.emplace(keys_[i], i);
    if (n_ >= kScan) index_.emplace(p, n_);
    return vals_[n_++];
  }
  void reset() {
    std::size_t held = 0;
    for (std::size_t i = 0; i < n_; ++i) {
      if constexpr (requires { vals_[i].capacity(); }) held += vals_[i].capacity();
      vals_[i].clear();
    }
    if (held > kKeep || n_ > kScan) {
      keys_.clear();
      vals_.clear();
      index_ = {};
    }
    n_ = 0;
  }

 private:
  static constexpr std::size_t kScan = 8;
  static constexpr std::size_t kKeep = 4096;  // entries kept for the next import
  std::vector<PeerId> keys_;
  std::deque<T> vals_;  // [0, n_) in use; a reference stays valid while others are added
  std::size_t n_ = 0;
  std::unordered_map<PeerId, std::size_t> index_;  // past kScan peers
};

struct Run {
  Counter start;
  std::int32_t len;
  ContainerId cont;
};
using Picked = std::pair<Counter, std::pair<std::int32_t, std::uint32_t>>;  // start -> (len, lamport)

struct Dry {
  const DocImpl& d;
  PeerLists<std::vector<Run>>& elems;  // elements inserted by the picks, per peer in counter order
  std::unordered_map<ContainerId, std::uint32_t, ContainerIdHash> conts;  // container -> depth
  PeerLists<std::vector<Picked>>& picked;

  std::optional<std::uint32_t> lamport(Id id) const {
    if (d.vv.includes(id)) return d.lamport_of(id);
    const auto* pv = picked.find(id.peer);
    if (!pv) return std::nullopt;
    // a peer's picks come in counter order
    auto& v = *pv;
    auto u = std::upper_bound(v.begin(), v.end(), id.counter, [](Counter c, const auto& e) { return c < e.first; });
    if (u == v.begin()) return std::nullopt;
    --u;
    if (id.counter < u->first + u->second.first) return u->second.second + static_cast<std::uint32_t>(id.counter - u->first);
    return std::nullopt;
  }
  std::optional<std::uint32_t> depth(const ContainerId& c) const {
    if (c.is_root()) return 1;
    auto ci = d.find_cont(c);
    if (ci != kNone) return d.cst(ci).depth;
    auto it = conts.find(c);
    if (it != conts.end()) return it->second;
    if (c.is_mergeable()) {
      const ContainerId& p = c.parent();
      if (p.kind() != Kind::Map) return std::nullopt;
      auto pd = depth(p);
      if (!pd || *pd + 1 > kMaxDepth) return std::nullopt;
      return *pd + 1;
    }
    return std::nullopt;
  }
  bool elem_in(Id id, const ContainerId& c) const {
    auto ci = d.cont_of_elem(id);
    if (ci != kNone) return d.cst(ci).id == c;
    const Run* r = picked_run(id);
    return r && r->cont == c;
  }
  const Run* picked_run(Id id) const {
    const auto* pv = elems.find(id.peer);
    if (!pv) return nullptr;
    auto& v = *pv;
    auto u = std::upper_bound(v.begin(), v.end(), id.counter, [](Counter c, const Run& r) { return c < r.start; });
    if (u == v.begin()) return nullptr;
    --u;
    return id.counter < u->start + u->len ? &*u : nullptr;
  }

  // End (exclusive) of the run of known elements of container c that holds id, or id.counter if none.
  Counter run_end(Id id, const ContainerId& c) const {
    if (auto ci = d.cont_of_elem(id); ci != kNone) {
      const ContainerState& cs = d.cst(ci);
      auto l = cs.id == c ? d.locate(cs, id) : std::nullopt;
      if (!l) return id.counter;
      return cs.span(*l).ctr + cs.span(*l).len;
    }
    const Run* r = picked_run(id);
    if (!r || !(r->cont == c)) return id.counter;
    return r->start + r->len;
  }

  Result<void> check(const Change& c) {
    std::uint32_t want = 0;
    for (auto& dep : c.deps) {
      auto l = lamport(dep);
      if (!l) return fail(base::malformed("change " + Id{c.peer, c.start}.to_string() + " depends on unknown " + dep.to_string()));
      want = std::max(want, *l + 1);
    }
    if (c.lamport != want)
      return fail(base::malformed("change " + Id{c.peer, c.start}.to_string() + " has lamport " + std::to_string(c.lamport) +
                                  " where " + std::to_string(want) + " was expected"));
    for (auto& op : c.ops) {
      Id opid{c.peer, op.ctr};
      auto dp = depth(op.cont);
      if (!dp) return fail(base::malformed("op " + opid.to_string() + " targets " + describe(op.cont) + ", which is not in the document"));
      auto bad_ref = [&](Id r) {
        return fail(base::malformed("op " + opid.to_string() + " points at " + r.to_string() + ", which is not in " + describe(op.cont)));
      };
      if (is_insert_code(op.code) || is_mark_code(op.code)) {
        if (op.r1 != kStart && !elem_in(op.r1, op.cont)) return bad_ref(op.r1);
        if (op.r2 != kEnd && !elem_in(op.r2, op.cont)) return bad_ref(op.r2);
      }
      if (op.code == kDelete) {
        Counter lo = op.desc ? op.r1.counter - op.len + 1 : op.r1.counter;
        Counter k = lo;
        while (k < lo + op.len) {
          Counter next = run_end(Id{op.r1.peer, k}, op.cont);
          if (next <= k) return bad_ref(Id{op.r1.peer, k});
          k = next;
        }
      }
      bool creates = (op.code >= kMapSetMap && op.code <= kMapSetMergeable) || (op.code >= kListInsertMaps && op.code <= kListInsertTexts);
      if (creates && *dp + 1 > kMaxDepth)
        return fail(base::malformed("op " + opid.to_string() + " nests a container deeper than 512 levels"));
      // register what this op creates, for the later ops of this import
      if (is_insert_code(op.code)) elems[c.peer].push_back(Run{op.ctr, op.len, op.cont});
      if (op.code >= kMapSetMap && op.code <= kMapSetText)
        conts[ContainerId::normal(opid, op.code == kMapSetMap ? Kind::Map : op.code == kMapSetList ? Kind::List : Kind::Text)] = *dp + 1;
      if (op.code == kMapSetMergeable) conts[ContainerId::mergeable(op.cont, std::string(op.key()))] = *dp + 1;
      if (op.code >= kListInsertMaps && op.code <= kListInsertTexts) {
        Kind k = op.code == kListInsertMaps ? Kind::Map : op.code == kListInsertLists ? Kind::List : Kind::Text;
        for (std::int32_t j = 0; j < op.len; ++j) conts[ContainerId::normal(Id{c.peer, op.ctr + j}, k)] = *dp + 1;
      }
    }
    return {};
  }
  void add(const Change& c) { picked[c.peer].push_back({c.start, {c.len, c.lamport}}); }
};

using Handle = PendingChanges::Handle;
enum Src : std::uint8_t { kNew, kOld, kPiece };
struct Ref {
  Handle i;
  Src src;  // this import's incoming[i], the waiting change in slot i, or pieces[i]
  bool old() const { return src == kOld; }
};

// What an import works in, kept by each thread from one import to the next with its room.
struct Scratch {
  bool busy = false;
  VersionVector work;
  PeerLists<std::vector<Run>> elems;
  PeerLists<std::vector<Picked>> picked;
  PeerLists<std::multimap<Counter, Ref>> local_wait;  // changes waiting inside the import, by the id
  std::vector<std::uint8_t> new_st;
  std::vector<Change*> picks;
  std::vector<Ref> picked_refs, ready;
  template <class V>
  static void empty(V& v) {
    if (v.capacity() > 4096) V().swap(v);
    else v.clear();
  }
  void reset() {
    elems.reset();
    picked.reset();
    local_wait.reset();
    empty(new_st);
    empty(picks);
    empty(picked_refs);
    empty(ready);
  }
};
// The thread's scratch, or a new one while the thread's is in use.
struct ScratchHold {
  Scratch* s;
  std::unique_ptr<Scratch> own;
  ScratchHold() {
    thread_local Scratch mine;
    if (mine.busy) {
      own = std::make_unique<Scratch>();
      s = own.get();
    } else {
      s = &mine;
    }
    s->busy = true;
  }
  ScratchHold(const ScratchHold&) = delete;
  ScratchHold& operator=(const ScratchHold&) = delete;
  ~ScratchHold() {
    s->reset();
    s->busy = false;
  }
};

// The change event of an import that applied changes, naming the containers its ops touched.
void queue_import_event(DocImpl& d, const std::set<ContainerId>& touched) {
  QueuedEvent e;
  e.change.by = ChangeEvent::By::Import;
  for (auto& id : touched) {
    e.change.containers.push_back(id);
    auto ci = d.find_cont(id);
    if (ci != kNone) e.change.roots.push_back(d.cst(ci).root);
  }
  std::sort(e.change.roots.begin(), e.change.roots.end());
  e.change.roots.erase(std::unique(e.change.roots.begin(), e.change.roots.end()), e.change.roots.end());
  d.events.push_back(std::move(e));
}

std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>> runs_of(const DocImpl& d) {
  std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>> out;
  for (auto& cp : d.conts) {
    const ContainerState& cs = *cp;
    if (cs.kind == Kind::Map || cs.total.total == 0) continue;
    std::vector<std::pair<Id, std::int32_t>> runs;
    for (Loc l = cs.first_loc(); !cs.at_end(l); cs.next_span(l)) {
      const Span& s = cs.span(l);
      if (!runs.empty() && runs.back().first.peer == s.peer && runs.back().first.counter + runs.back().second == s.ctr)
        runs.back().second += s.len;
      else
        runs.emplace_back(Id{s.peer, s.ctr}, s.len);
    }
    out.emplace_back(cs.id, std::move(runs));
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}
}  // namespace

Result<ImportStatus> DocImpl::import_blobs(std::span<const std::span<const std::uint8_t>> blobs) {
  (void)commit({});
  if (state_only) return fail(read_only_error());
  std::vector<Change> incoming;
  std::optional<DecodedBody> snap_body;
  for (auto& b : blobs) {
    auto o = base::open_view(b);
    if (!o) return fail(o.error());
    if (o->kind == base::kUpdate || o->kind == base::kSnapshot) {
      auto body = decode_update_body(o->body, o->kind == base::kSnapshot);
      if (!body) return fail(body.error());
      const std::size_t body_bytes = o->body.size();
      Bytes().swap(o->owned);  // decoded: the bytes are not read again (and a large body is most of a load's peak)
      if (o->kind == base::kSnapshot && blobs.size() == 1 && log.empty() && pending.empty()) {
        std::set<ContainerId> touched;
        auto loaded = load_snapshot_state(*this, *body, body_bytes, has_change_subs ? &touched : nullptr);
        if (loaded) {
          if (*loaded && loaded->value().applied > 0 && has_change_subs) queue_import_event(*this, touched);
          return std::move(*loaded);
        }
      }
      if (incoming.empty()) incoming = std::move(body->changes);
      else for (auto& c : body->changes) incoming.push_back(std::move(c));
      if (o->kind == base::kSnapshot && blobs.size() == 1) snap_body = std::move(*body);
    } else if (o->kind == base::kStateOnly) {
      if (blobs.size() != 1 || !log.empty() || !pending.empty())
        return fail(base::invalid("a state-only snapshot can only be loaded into an empty document"));
      auto r = load_state_only(o->body);
      if (!r) return fail(r.error());
      return ImportStatus{false, 0, 0, 0};
    } else {
      return fail(base::malformed(std::string("expected an update, found ") + base::blob_kind_name(o->kind)));
    }
  }
  const bool fresh = log.empty() && pending.empty();
  last_is_local = false;

  // Every change of this import and every waiting change it wakes goes through a dry run: a change is
  // ready when its predecessor and deps are known (or picked before it); ready changes are picked in
  // (lamport, peer, start) order, each pick waking exactly the changes that waited for the ids it
  // brings. The waiting store itself changes only once the dry run has succeeded.
  auto before = [](const Change& a, const Change& b) {
    return std::tuple(a.lamport, a.peer, a.start) < std::tuple(b.lamport, b.peer, b.start);
  };
  if (!std::is_sorted(incoming.begin(), incoming.end(), before)) std::stable_sort(incoming.begin(), incoming.end(), before);
  ScratchHold hold;
  Scratch& sc = *hold.s;
  enum : std::uint8_t { kUntouched, kWaiting, kQueued, kPicked, kDone, kDropped };
  auto& new_st = sc.new_st;
  new_st.assign(incoming.size(), kWaiting);
  // the waiting changes this import looked at; their dry-run marks are cleared however it ends
  struct Touched {
    PendingChanges& p;
    std::vector<Handle> hs;
    ~Touched() {
      for (Handle h : hs) p.slot(h).dry = kUntouched;
    }
  } touched_old{pending, {}};
  auto old_state = [&](Handle h) { return pending.slot(h).dry; };
  auto mark_old = [&](Handle h, std::uint8_t st) {
    auto& sl = pending.slot(h);
    if (sl.dry == kUntouched) touched_old.hs.push_back(h);
    sl.dry = st;
  };
  std::vector<std::unique_ptr<Change>> cuts;  // cut copies of waiting changes, applied in their place
  // the changes a joined waiting run is split back into when it fails its check, and what became of each
  std::vector<std::unique_ptr<Change>> pieces;
  std::vector<std::uint8_t> piece_st;
  VersionVector& work = sc.work;
  work = vv;
  Dry dry{*this, sc.elems, {}, sc.picked};
  auto& picks = sc.picks;
  auto& picked_refs = sc.picked_refs;
  std::size_t dropped = 0;
  std::size_t examined = 0;

  auto change_of = [&](Ref r) -> const Change& {
    return r.src == kOld ? pending.slot(r.i).ch : r.src == kNew ? incoming[r.i] : *pieces[r.i];
  };
  auto state_of = [&](Ref r) { return r.src == kOld ? pending.slot(r.i).dry : r.src == kNew ? new_st[r.i] : piece_st[r.i]; };
  auto order = [&](Ref a, Ref b) {  // a min-heap on (lamport, peer, start)
    const Change& x = change_of(a);
    const Change& y = change_of(b);
    return std::tuple(x.lamport, x.peer, x.start) > std::tuple(y.lamport, y.peer, y.start);
  };
  auto& ready = sc.ready;
  auto push_ready = [&](Ref r) {
    ready.push_back(r);
    std::push_heap(ready.begin(), ready.end(), order);
  };
  // The first id the change lacks in `work`: its own predecessor, then its deps.
  auto lacks = [&](const Change& c) -> std::optional<Id> {
    if (c.start > work.get(c.peer)) return Id{c.peer, c.start - 1};
    for (auto& dep : c.deps)
      if (!work.includes(dep)) return dep;
    return std::nullopt;
  };
  // Changes waiting inside this import (incoming ones, and waiting ones moved to a new id), by the id.
  auto& local_wait = sc.local_wait;
  auto set_state = [&](Ref r, std::uint8_t st) {
    if (r.src == kOld) mark_old(r.i, st);
    else if (r.src == kNew) new_st[r.i] = st;
    else piece_st[r.i] = st;
  };
  auto evaluate = [&](Ref r) {
    ++examined;
    auto l = lacks(change_of(r));
    if (!l) {
      set_state(r, kQueued);
      push_ready(r);
      return;
    }
    if (r.old()) {
      mark_old(r.i, kWaiting);
      pending.slot(r.i).dry_key = *l;
    }
    local_wait[l->peer].emplace(l->counter, r);
  };
  // Known atoms: whether the overlap of c with what `work` holds has the same lamports (false: two
  // writers under one peer), checked at its first and last overlapping atom.
  auto overlap_agrees = [&](const Change& c, Counter have, Counter* bad) {
    Counter last = std::min(c.start + c.len, have) - 1;
    for (Counter probe : {c.start, last}) {
      auto kl = dry.lamport(Id{c.peer, probe});
      if (kl && *kl != c.lamport + static_cast<std::uint32_t>(probe - c.start)) {
        *bad = probe;
        return false;
      }
    }
    return true;
  };
  auto conflict = [](PeerId p, Counter at) {
    return Error{ErrorKind::Conflict, "conflicting change for peer " + std::to_string(p) + " at counter " + std::to_string(at)};
  };

  // per peer: the waiting store's entries below this counter were woken by this import
  std::unordered_map<PeerId, Counter> scanned;
  auto wake_stored = [&](PeerId p, Counter upto) {
    if (!pending.waits().has_peer(p)) return;
    auto sc = scanned.try_emplace(p, pending.seen(p)).first;
    if (upto <= sc->second) return;
    pending.waits().each_in(p, sc->second, upto, [&](Counter, Handle h) {
      if (old_state(h) == kUntouched) evaluate(Ref{h, kOld});
    });
    sc->second = upto;
  };
  // work[p] moved from `from` to `to`: wake what waited for those ids, and settle the waiting changes
  // of p whose first atoms are now known by another route
  auto advanced = [&](PeerId p, Counter from, Counter to) {
    wake_stored(p, to);
    if (auto* lw = local_wait.find(p)) {
      auto& mm = *lw;
      while (!mm.empty() && mm.begin()->first < to) {
        Ref r = mm.begin()->second;
        mm.erase(mm.begin());
        if (state_of(r) == kWaiting) evaluate(r);
      }
    }
    pending.starts().each_in(p, from, to, [&](Counter, Handle h) {
      if (old_state(h) != kUntouched && old_state(h) != kWaiting) return;
      ++examined;
      const Change& c = pending.slot(h).ch;
      Counter bad;
      if (!overlap_agrees(c, to, &bad)) {
        mark_old(h, kDropped);
        ++dropped;
      } else if (c.start + c.len <= to) {
        mark_old(h, kDone);
      }
    });
  };

  // this import's changes: atoms already known are cut off (a conflict refuses the import)
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    Change& c = incoming[i];
    Counter have = work.get(c.peer);
    if (c.start < have) {
      Counter bad;
      if (!overlap_agrees(c, have, &bad)) return fail(conflict(c.peer, bad));
      if (c.start + c.len <= have) {
        new_st[i] = kDone;
        continue;
      }
      c = cut_change(c, have, INT_MAX);
    }
    auto l = lacks(c);
    if (!l) {
      new_st[i] = kQueued;
      push_ready(Ref{static_cast<Handle>(i), kNew});
    } else {
      local_wait[l->peer].emplace(l->counter, Ref{static_cast<Handle>(i), kNew});
    }
  }
  // waiting changes whose ids arrived outside an import (local writes under a reused peer)
  {
    std::vector<std::pair<PeerId, Counter>> due;
    pending.waits().each_peer([&](PeerId p) {
      if (work.get(p) > pending.seen(p)) due.emplace_back(p, work.get(p));
    });
    for (auto& [p, upto] : due) wake_stored(p, upto);
  }

  while (!ready.empty()) {
    std::pop_heap(ready.begin(), ready.end(), order);
    Ref r = ready.back();
    ready.pop_back();
    if (r.src != kNew && state_of(r) != kQueued) continue;
    auto settle = [&](std::uint8_t st) { set_state(r, st); };
    const Change* cp = &change_of(r);
    Counter have = work.get(cp->peer);
    if (cp->start < have) {
      Counter bad;
      if (!overlap_agrees(*cp, have, &bad)) {
        if (r.src == kNew) return fail(conflict(cp->peer, bad));
        settle(kDropped);
        ++dropped;
        continue;
      }
      if (cp->start + cp->len <= have) {
        settle(kDone);
        continue;
      }
      if (r.src == kOld) {
        cuts.push_back(std::make_unique<Change>(cut_change(*cp, have, INT_MAX)));
        cp = cuts.back().get();
      } else if (r.src == kNew) {
        incoming[r.i] = cut_change(incoming[r.i], have, INT_MAX);
        cp = &incoming[r.i];
      } else {
        *pieces[r.i] = cut_change(*pieces[r.i], have, INT_MAX);
        cp = pieces[r.i].get();
      }
    }
    auto chk = dry.check(*cp);
    if (!chk) {
      if (r.src == kNew) return fail(chk.error());
      if (r.old() && !pending.slot(r.i).joined.empty()) {
        // a joined run: the changes it was joined from take its place and are checked one by one,
        // so those before the one that fails still apply
        std::vector<Counter> at{cp->start};
        for (Counter b : pending.slot(r.i).joined)
          if (b > cp->start) at.push_back(b);
        at.push_back(cp->start + cp->len);
        settle(kDone);
        for (std::size_t k = 0; k + 1 < at.size(); ++k) {
          pieces.push_back(std::make_unique<Change>(cut_change(*cp, at[k], at[k + 1])));
          piece_st.push_back(kWaiting);
          evaluate(Ref{static_cast<Handle>(pieces.size() - 1), kPiece});
        }
        continue;
      }
      settle(kDropped);
      ++dropped;
      continue;
    }
    dry.add(*cp);
    Counter from = work.get(cp->peer);
    work.set(cp->peer, cp->start + cp->len);
    settle(kPicked);
    picks.push_back(const_cast<Change*>(cp));
    picked_refs.push_back(r);
    advanced(cp->peer, from, cp->start + cp->len);
  }
  // this import's changes still waiting may overlap atoms picked after them
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    if (new_st[i] != kWaiting) continue;
    Change& c = incoming[i];
    Counter have = work.get(c.peer);
    if (c.start >= have) continue;
    Counter bad;
    if (!overlap_agrees(c, have, &bad)) return fail(conflict(c.peer, bad));
    if (c.start + c.len <= have) new_st[i] = kDone;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (piece_st[i] != kWaiting) continue;
    const Change& c = *pieces[i];
    Counter have = work.get(c.peer);
    if (c.start >= have) continue;
    Counter bad;
    if (!overlap_agrees(c, have, &bad)) {
      piece_st[i] = kDropped;
      ++dropped;
    } else if (c.start + c.len <= have) {
      piece_st[i] = kDone;
    }
  }

  // apply (cannot fail)
  std::set<ContainerId> touched;
  for (std::size_t k = 0; k < picks.size(); ++k) {
    Change& c = *picks[k];
    for (auto& op : c.ops) apply_op(op, c.peer, c.lamport + static_cast<std::uint32_t>(op.ctr - c.start), has_change_subs ? &touched : nullptr);
    append_to_log(std::move(c));
  }
  // the waiting store: entries taken over leave their ids; settled changes leave; the rest move
  for (auto& [p, upto] : scanned) pending.take_waits(p, pending.seen(p), upto);
  for (Handle h : touched_old.hs) {
    auto& sl = pending.slot(h);
    if (sl.dry == kWaiting) {
      pending.rekey(h, sl.dry_key);
      continue;
    }
    auto sc = scanned.find(sl.key.peer);
    pending.remove(h, sc == scanned.end() || sl.key.counter >= sc->second);  // else taken with its range
  }
  ImportStatus st{false, 0, picks.size(), dropped};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (piece_st[i] != kWaiting) continue;
    Change& c = *pieces[i];
    auto l = lacks(c);
    pending.add(std::move(c), l ? *l : Id{c.peer, std::max<Counter>(0, c.start - 1)});
  }
  for (std::size_t i = 0; i < incoming.size(); ++i) {
    if (new_st[i] != kWaiting) continue;
    st.pending = true;
    Change& c = incoming[i];
    if (pending.holds(c)) continue;
    auto l = lacks(c);
    pending.add(std::move(c), l ? *l : Id{c.peer, std::max<Counter>(0, c.start - 1)});
  }
  pending.waits().each_peer([&](PeerId p) { pending.set_seen(p, vv.get(p)); });
  st.waiting = pending.size();
  pending.examined = examined;

  if (snap_body && fresh) {
    if (runs_of(*this) != snap_body->state) {
      reset_state();
      log.clear();
      peer_changes.clear();
      vv = VersionVector();
      frontiers.clear();
      next_lamport = 0;
      pending.clear();
      return fail(base::malformed("snapshot element order is inconsistent"));
    }
  }
  if (!picks.empty() && has_change_subs) queue_import_event(*this, touched);
  return st;
}

}  // namespace ov_crdt::detail
