// Import: decode and validate every blob, drop known atoms, dry-run the causal picks, then apply.
#include <algorithm>
#include <climits>

#include "doc_impl.hpp"
#include "state/bulk_build.hpp"

namespace ov_crdt::detail {

namespace {

struct Dry {
  const DocImpl& d;
  struct Run {
    Counter start;
    std::int32_t len;
    ContainerId cont;
  };
  std::unordered_map<PeerId, std::vector<Run>> elems;  // elements inserted by the picks, per peer in counter order
  std::unordered_map<ContainerId, std::uint32_t, ContainerIdHash> conts;  // container -> depth
  std::unordered_map<PeerId, std::vector<std::pair<Counter, std::pair<std::int32_t, std::uint32_t>>>> picked;  // start -> (len, lamport)

  std::optional<std::uint32_t> lamport(Id id) const {
    if (d.vv.includes(id)) return d.lamport_of(id);
    auto it = picked.find(id.peer);
    if (it == picked.end()) return std::nullopt;
    // a peer's picks come in counter order
    auto& v = it->second;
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
    auto it = elems.find(id.peer);
    if (it == elems.end()) return nullptr;
    auto& v = it->second;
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
    auto o = base::open(b);
    if (!o) return fail(o.error());
    if (o->kind == base::kUpdate || o->kind == base::kSnapshot) {
      auto body = decode_update_body(o->body, o->kind == base::kSnapshot);
      if (!body) return fail(body.error());
      const std::size_t body_bytes = o->body.size();
      Bytes().swap(o->body);  // decoded: the bytes are not read again (and a large body is most of a load's peak)
      if (o->kind == base::kSnapshot && blobs.size() == 1 && log.empty() && pending.empty()) {
        std::set<ContainerId> touched;
        auto loaded = load_snapshot_state(*this, *body, body_bytes, has_change_subs ? &touched : nullptr);
        if (loaded) {
          if (*loaded && loaded->value().applied > 0 && has_change_subs) queue_import_event(*this, touched);
          return std::move(*loaded);
        }
      }
      for (auto& c : body->changes) incoming.push_back(std::move(c));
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

  struct Cand {
    Change ch;
    bool old;
    bool done = false;
  };
  std::vector<Cand> cands;
  cands.reserve(pending.size() + incoming.size());
  for (auto& c : pending) cands.push_back(Cand{c, true});
  for (auto& c : incoming) cands.push_back(Cand{std::move(c), false});
  std::stable_sort(cands.begin(), cands.end(), [](const Cand& a, const Cand& b) {
    return std::tuple(a.ch.lamport, a.ch.peer, a.ch.start) < std::tuple(b.ch.lamport, b.ch.peer, b.ch.start);
  });
  VersionVector work = vv;
  Dry dry{*this, {}, {}, {}};
  std::vector<std::size_t> picks;
  std::size_t dropped = 0;
  bool progress = true;
  while (progress) {
    progress = false;
    for (std::size_t i = 0; i < cands.size(); ++i) {
      Cand& cd = cands[i];
      if (cd.done) continue;
      Change& c = cd.ch;
      Counter have = work.get(c.peer);
      if (c.start < have) {
        Counter last = std::min(c.start + c.len, have) - 1;
        for (Counter probe : {c.start, last}) {
          auto kl = dry.lamport(Id{c.peer, probe});
          if (kl && *kl != c.lamport + static_cast<std::uint32_t>(probe - c.start)) {
            if (cd.old) {
              cd.done = true;
              ++dropped;
              break;
            }
            return fail(Error{ErrorKind::Conflict, "conflicting change for peer " + std::to_string(c.peer) + " at counter " + std::to_string(probe)});
          }
        }
        if (cd.done) continue;
        if (c.start + c.len <= have) {
          cd.done = true;
          continue;
        }
        c = cut_change(c, have, INT_MAX);
      }
      if (c.start > have) continue;
      bool ready = true;
      for (auto& dep : c.deps)
        if (!work.includes(dep)) {
          ready = false;
          break;
        }
      if (!ready) continue;
      auto chk = dry.check(c);
      if (!chk) {
        if (cd.old) {
          cd.done = true;
          ++dropped;
          progress = true;
          continue;
        }
        return fail(chk.error());
      }
      dry.add(c);
      work.set(c.peer, c.start + c.len);
      cd.done = true;
      picks.push_back(i);
      progress = true;
    }
  }
  // apply (cannot fail)
  std::set<ContainerId> touched;
  for (auto i : picks) {
    Change& c = cands[i].ch;
    for (auto& op : c.ops) apply_op(op, c.peer, c.lamport + static_cast<std::uint32_t>(op.ctr - c.start), has_change_subs ? &touched : nullptr);
    append_to_log(std::move(c));
  }
  ImportStatus st{false, 0, picks.size(), dropped};
  std::vector<Change> rest;
  for (auto& cd : cands) {
    if (cd.done) continue;
    if (!cd.old) st.pending = true;
    bool dup = false;
    for (auto& r : rest)
      if (r.peer == cd.ch.peer && r.start == cd.ch.start && r.len == cd.ch.len) dup = true;
    if (!dup) rest.push_back(std::move(cd.ch));
  }
  pending = std::move(rest);
  st.waiting = pending.size();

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
