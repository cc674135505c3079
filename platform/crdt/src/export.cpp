// Exports: updates, snapshots and state-only snapshots; the state-only loader; blob helpers.
#include <algorithm>
#include <map>
#include <tuple>

#include "doc_impl.hpp"
#include "encoding/interner.hpp"
#include "state/text_runs.hpp"

namespace ov_crdt {
namespace detail {

Result<Bytes> DocImpl::export_updates(const VersionVector& since) {
  (void)commit({});
  if (state_only) return fail(read_only_error());
  const auto changes = collect(since, std::nullopt);
  std::vector<const Change*> ptrs;
  ptrs.reserve(changes.size());
  for (auto& c : changes) ptrs.push_back(&c);
  return encode_update_blob(base::kUpdate, ptrs, nullptr);
}

Result<Bytes> DocImpl::export_snapshot() {
  (void)commit({});
  if (state_only) return fail(read_only_error());
  // every applied change whole, in canonical order, encoded from the log itself
  std::vector<const Change*> all;
  all.reserve(log.size());
  for (std::size_t i = 0; i < log.size(); ++i) all.push_back(&log[i]);
  std::sort(all.begin(), all.end(), [](const Change* a, const Change* b) {
    return std::tuple(a->lamport, a->peer, a->start) < std::tuple(b->lamport, b->peer, b->start);
  });
  return encode_update_blob(base::kSnapshot, all, this);
}

namespace {
void vv_body(base::Writer& w, const VersionVector& v) {
  w.uleb(v.entries().size());
  for (auto& [p, c] : v.entries()) {
    w.u64le(p);
    w.uleb(static_cast<std::uint64_t>(c));
  }
}
void fr_body(base::Writer& w, const std::vector<Id>& f) {
  w.uleb(f.size());
  for (auto& id : f) {
    w.u64le(id.peer);
    w.uleb(static_cast<std::uint64_t>(id.counter));
  }
}
}  // namespace

Result<Bytes> DocImpl::export_state_only_current() {
  // The states are read in two passes that each go through them in an order known in advance, so
  // the next ones are asked for while one is read: first every map and list in table order, then
  // the texts in the order they are written. Each container's slot is its place in the table (ids
  // are unique there, so numbers are slots).
  const auto nconts = static_cast<std::uint32_t>(conts.size());
  auto prefetch_bytes = [](const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    for (std::size_t b = 0; b < n; b += 64) __builtin_prefetch(c + b);
  };
  std::vector<std::uint32_t> roots;
  ContTable slots;
  slots.reserve(nconts);
  slots.items.reserve(nconts);
  std::vector<Kind> kinds(nconts);
  // Keys are numbered provisionally as met, in any container; the key table written holds those
  // the written containers use, sorted.
  Interner<std::string_view, KeyHash> key_set;  // views into the containers' own keys and the marks
  RecentKey kid(key_set);
  struct Ent {
    std::uint32_t key;        // provisional key number (map entries)
    std::uint32_t child;      // container slot, or kNone for a value
    std::size_t vat, vend;    // a value's encoding in `vals`
  };
  struct Rec {
    std::size_t at = 0, n = 0;  // map/list: its entries in `ents`; text: its record's bytes in `texts`
  };
  struct Child {
    std::size_t ent;  // the entry naming it
    ContainerId id;
    const Value* value;  // the entry's value, written when the id is not in the table
  };
  std::vector<Ent> ents;
  std::vector<Child> children;
  std::vector<Rec> recs(nconts);  // per slot
  base::Writer texts, vals;
  // the entries of maps and lists, with their values encoded at once
  auto value_entry = [&](std::uint32_t key, const Value& v) {
    const std::size_t at = vals.out.size();
    encode_value(vals, v);
    ents.push_back(Ent{key, kNone, at, vals.out.size()});
  };
  auto entry = [&](std::uint32_t key, const Value& v, const std::optional<ContainerId>* child) {
    if (child && *child) {
      children.push_back(Child{ents.size(), **child, &v});
      ents.push_back(Ent{key, kNone, 0, 0});
    } else {
      value_entry(key, v);
    }
  };
  constexpr std::uint32_t kAhead = 8;  // a state's entries are asked for this many states ahead, the state itself twice as far
  for (std::uint32_t i = 0; i < nconts; ++i) {
    if (i + 2 * kAhead < nconts) prefetch_bytes(conts[i + 2 * kAhead].get(), sizeof(ContainerState));
    if (i + kAhead < nconts) {
      const ContainerState& a = cst(i + kAhead);
      if (a.kind == Kind::Map) {
        if (!a.map.empty()) prefetch_bytes(&*a.map.begin(), std::min<std::size_t>(a.map.size() * sizeof(SlotMap::value_type), 1024));
      } else if (a.kind == Kind::List) {
        prefetch_bytes(a.leaves.data(), 64);
        prefetch_bytes(a.items.data(), std::min<std::size_t>(a.items.size() * sizeof(ListItem), 1024));
      }
    }
    if (i + kAhead / 2 < nconts) {
      const ContainerState& a = cst(i + kAhead / 2);
      if (a.kind == Kind::List && a.first_leaf != kNone) prefetch_bytes(&a.leaves[a.first_leaf], sizeof(Leaf));
    }
    const ContainerState& cs = cst(i);
    slots.intern(cs.id);
    kinds[i] = cs.kind;
    if (cs.id.is_root() && cs.kind == Kind::Map && cs.map_visible > 0) roots.push_back(i);
    Rec& rec = recs[i];
    rec.at = ents.size();
    if (cs.kind == Kind::Map) {
      for (auto& [k, s] : cs.map)
        if (s.what != 2) entry(kid(k), s.value, s.what == 1 ? &s.child : nullptr);
    } else if (cs.kind == Kind::List) {
      walk_list_items(cs, [&](const ListItem& it) { entry(0, it.value, &it.child); });
    }
    rec.n = ents.size() - rec.at;
  }
  const std::vector<ContainerId>& ids = slots.items;
  auto slot_of = [&](const ContainerId& id) { return slots.find(id); };
  // the children's slots, their lookups asked for ahead; an id not in the table is written as the value
  constexpr std::size_t kLookAhead = 16;
  for (std::size_t j = 0; j < children.size(); ++j) {
    if (j + kLookAhead < children.size()) slots.prefetch(children[j + kLookAhead].id);
    const Child& ch = children[j];
    const std::uint32_t slot = slot_of(ch.id);
    Ent& e = ents[ch.ent];
    if (slot != kNone) {
      e.child = slot;
    } else {
      e.vat = vals.out.size();
      encode_value(vals, *ch.value);
      e.vend = vals.out.size();
    }
  }
  // the containers written, depth first from the roots (sorted by id), a container's children in order
  std::sort(roots.begin(), roots.end(), [&](auto a, auto b) { return ids[a] < ids[b]; });
  std::vector<std::uint32_t> order;
  order.reserve(nconts);
  {
    std::vector<std::uint32_t> stack(roots.rbegin(), roots.rend());
    while (!stack.empty()) {
      const auto c = stack.back();
      stack.pop_back();
      order.push_back(c);
      const Rec& rec = recs[c];
      if (kinds[c] == Kind::Text) continue;
      for (std::size_t j = rec.at + rec.n; j-- > rec.at;)
        if (ents[j].child != kNone) stack.push_back(ents[j].child);
    }
  }
  std::vector<std::uint8_t> key_used;
  auto use_key = [&](std::uint32_t k) {
    if (k >= key_used.size()) key_used.resize(k + 1, 0);
    key_used[k] = 1;
  };
  // attribute sets, numbered by first use in the written order: (key, value) views into the marks
  // or a frozen text's runs
  using Attr = std::pair<std::string_view, const Value*>;
  std::vector<std::vector<Attr>> attrsets;
  std::size_t last_attr = 0;  // neighbouring runs mostly differ, runs apart mostly repeat
  auto attr_of = [&](const std::vector<Attr>& a) -> std::uint32_t {
    auto same = [&](const std::vector<Attr>& b) {
      if (a.size() != b.size()) return false;
      for (std::size_t j = 0; j < a.size(); ++j)
        if (a[j].first != b[j].first || !(*a[j].second == *b[j].second)) return false;
      return true;
    };
    if (last_attr < attrsets.size() && same(attrsets[last_attr])) return static_cast<std::uint32_t>(last_attr);
    for (std::size_t i = 0; i < attrsets.size(); ++i)
      if (same(attrsets[i])) return static_cast<std::uint32_t>(last_attr = i);
    for (auto& [k, v] : a) use_key(kid(k));
    attrsets.push_back(a);
    return static_cast<std::uint32_t>(last_attr = attrsets.size() - 1);
  };
  // the keys the written maps and mergeable ids use; the texts written in order
  std::vector<std::uint32_t> text_order;
  for (const auto c : order) {
    const Rec& rec = recs[c];
    if (kinds[c] == Kind::Text) text_order.push_back(c);
    else if (kinds[c] == Kind::Map)
      for (std::size_t j = rec.at; j < rec.at + rec.n; ++j) use_key(ents[j].key);
    if (ids[c].is_mergeable()) use_key(kid(ids[c].key()));
  }
  // Each text's content record, written into `texts`: it names only attribute sets, numbered by
  // first use in this order. The next texts' states and first leaves are asked for ahead.
  struct Run {
    std::uint64_t scalars;
    std::uint32_t attr;
  };
  std::string text;       // one text's visible bytes
  std::vector<Run> runs;  // and its runs
  std::vector<Attr> cur;
  TextRunScratch scratch;
  const FrozenRuns* frozen_table = nullptr;  // frozen texts: their load's attribute sets' numbers here
  std::vector<std::uint32_t> frozen_ix;
  constexpr std::size_t kTextAhead = 4;
  for (std::size_t t = 0; t < text_order.size(); ++t) {
    if (t + 2 * kTextAhead < text_order.size()) prefetch_bytes(conts[text_order[t + 2 * kTextAhead]].get(), sizeof(ContainerState));
    if (t + kTextAhead < text_order.size()) {
      const ContainerState& a = cst(text_order[t + kTextAhead]);
      prefetch_bytes(a.leaves.data(), 64);
      prefetch_bytes(a.anchors.data(), std::min<std::size_t>(a.anchors.size() * sizeof(Anchor), 256));
    }
    if (t + kTextAhead / 2 < text_order.size()) {
      const ContainerState& a = cst(text_order[t + kTextAhead / 2]);
      if (a.first_leaf != kNone) prefetch_bytes(&a.leaves[a.first_leaf], sizeof(Leaf));
    }
    const auto c = text_order[t];
    Rec& rec = recs[c];
    if (rec.n != 0) continue;  // written already
    const ContainerState& cs = cst(c);
    // runs of one set of styles are joined, except a frozen text's, which are kept as they were loaded
    text.clear();
    runs.clear();
    if (cs.frozen) {
      // the load's attribute sets, each numbered here on its first use
      if (cs.frozen->table.get() != frozen_table) {
        frozen_table = cs.frozen->table.get();
        frozen_ix.assign(frozen_table->attrsets.size(), kNone);
      }
      for (const auto& run : cs.frozen->runs()) {
        std::uint32_t& ix = frozen_ix[run.attr];
        if (ix == kNone) {
          cur.clear();
          for (auto& [k, v] : frozen_table->attrsets[run.attr]) cur.emplace_back(k, &v);
          ix = attr_of(cur);
        }
        runs.push_back(Run{run.scalars, ix});
      }
      text = cs.text;
    } else {
      // runs are measured in bytes while walking, and in scalars once the text is whole
      std::uint32_t cur_ix = 0;
      walk_text_runs(
          cs, scratch,
          [&](std::string_view t) {
            text.append(t.data(), t.size());
            if (!runs.empty() && runs.back().attr == cur_ix) runs.back().scalars += t.size();
            else runs.push_back(Run{t.size(), cur_ix});
          },
          [&](const std::vector<std::uint32_t>& winners) {
            cur.clear();
            for (auto m : winners) cur.emplace_back(cs.marks[m].key, &cs.marks[m].value);
            cur_ix = attr_of(cur);
          });
      if (text.size() != cs.total.vis) {  // not all one-byte characters: count each run's
        std::size_t at = 0;
        for (auto& r : runs) {
          const auto nb = static_cast<std::size_t>(r.scalars);
          r.scalars = base::count_scalars(std::string_view(text).substr(at, nb));
          at += nb;
        }
      }
    }
    rec.at = texts.out.size();
    texts.str(text);
    texts.uleb(runs.size());
    for (auto& r : runs) {
      texts.uleb(r.scalars);
      texts.uleb(r.attr);
    }
    rec.n = texts.out.size() - rec.at;
  }
  std::vector<std::uint32_t> table_ix(nconts, 0);
  for (std::size_t i = 0; i < order.size(); ++i) table_ix[order[i]] = static_cast<std::uint32_t>(i);
  // the key table sorted, and each provisional number's place in it
  key_used.resize(key_set.items.size(), 0);
  std::vector<std::uint32_t> by_key;
  for (std::uint32_t i = 0; i < key_used.size(); ++i)
    if (key_used[i]) by_key.push_back(i);
  std::sort(by_key.begin(), by_key.end(), [&](std::uint32_t a, std::uint32_t b) { return key_set.items[a] < key_set.items[b]; });
  std::vector<std::uint32_t> key_rank(key_set.items.size(), 0);
  for (std::uint32_t i = 0; i < by_key.size(); ++i) key_rank[by_key[i]] = i;
  auto key_ix = [&](std::string_view k) { return key_rank[key_set.find(k)]; };

  base::Writer w;
  w.out.reserve(texts.out.size() + vals.out.size() + 8 * ents.size() + 24 * order.size() + 1024);
  vv_body(w, state_only ? so_vv : vv);
  fr_body(w, state_only ? so_frontiers : frontiers);
  w.uleb(by_key.size());
  for (auto k : by_key) w.str(key_set.items[k]);
  w.uleb(attrsets.size());
  for (auto& a : attrsets) {
    w.uleb(a.size());
    for (auto& [k, v] : a) {
      w.uleb(key_ix(k));
      encode_value(w, *v);
    }
  }
  w.uleb(order.size());
  for (auto ci : order) {
    const ContainerId& id = ids[ci];
    w.byte(id.is_root() ? 0 : id.is_normal() ? 1 : 2);
    w.byte(static_cast<std::uint8_t>(id.kind()));
    if (id.is_root()) w.str(id.root_name());
    else if (id.is_normal()) {
      w.u64le(id.op().peer);
      w.uleb(static_cast<std::uint64_t>(id.op().counter));
    } else {
      w.uleb(table_ix[slot_of(id.parent())]);
      w.uleb(key_ix(id.key()));
    }
  }
  for (const auto c : order) {
    const Kind kind = kinds[c];
    const Rec& rec = recs[c];
    if (kind == Kind::Text) {
      w.raw(texts.out.data() + rec.at, rec.n);
      continue;
    }
    w.uleb(rec.n);
    for (std::size_t j = rec.at; j < rec.at + rec.n; ++j) {
      const Ent& e = ents[j];
      if (kind == Kind::Map) w.uleb(key_rank[e.key]);
      if (e.child != kNone) {
        w.byte(1);
        w.uleb(table_ix[e.child]);
      } else {
        w.byte(0);
        w.raw(vals.out.data() + e.vat, e.vend - e.vat);
      }
    }
  }
  return base::seal(base::kStateOnly, std::move(w.out), true);
}

Result<void> DocImpl::load_state_only(std::span<const std::uint8_t> body) {
  using base::malformed;
  base::Reader r(body, 7);
  auto err = [&](const std::string& m) { return fail(malformed(m)); };
#define TRY(var, expr)                        \
  auto var##_r = (expr);                      \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = std::move(*var##_r)
  VersionVector v;
  TRY(nv, r.uleb());
  if (nv > r.left() / 9) return fail(r.early());
  for (std::uint64_t i = 0; i < nv; ++i) {
    TRY(p, r.u64le());
    TRY(c, r.uleb());
    if (p == kReservedPeer || c < 1 || c > 0x7FFFFFFF || (!v.entries().empty() && v.entries().back().first >= p))
      return err("bad version vector in state-only snapshot");
    v.set(p, static_cast<Counter>(c));
  }
  std::vector<Id> fr;
  TRY(nf, r.uleb());
  if (nf > r.left() / 9) return fail(r.early());
  for (std::uint64_t i = 0; i < nf; ++i) {
    TRY(p, r.u64le());
    TRY(c, r.uleb());
    Id id{p, static_cast<Counter>(c)};
    if (p == kReservedPeer || c > 0x7FFFFFFE || (!fr.empty() && !(fr.back() < id)) || !v.includes(id))
      return err("bad frontiers in state-only snapshot");
    fr.push_back(id);
  }
  TRY(nk, r.uleb());
  if (nk > r.left()) return fail(r.early());
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; i < nk; ++i) {
    TRY(k, r.str());
    if (!keys.empty() && !(keys.back() < k)) return err("key table is not ascending");
    keys.emplace_back(k);
  }
  TRY(na, r.uleb());
  if (na > r.left()) return fail(r.early());
  // the texts' runs and the attribute sets they name, one table for the whole load
  auto frozen_table = std::make_shared<FrozenRuns>();
  auto& attrsets = frozen_table->attrsets;
  attrsets.reserve(static_cast<std::size_t>(na));
  for (std::uint64_t i = 0; i < na; ++i) {
    TRY(np, r.uleb());
    if (np > r.left() / 2) return fail(r.early());
    std::vector<std::pair<std::string, Value>> a;
    for (std::uint64_t j = 0; j < np; ++j) {
      TRY(ki, r.uleb());
      if (ki >= keys.size() || (!a.empty() && !(a.back().first < keys[ki]))) return err("bad attribute set");
      TRY(val, decode_value(r));
      a.emplace_back(keys[ki], std::move(val));
    }
    attrsets.push_back(std::move(a));
  }
  TRY(nc, r.uleb());
  if (nc > r.left() / 2) return fail(r.early());
  DocImpl tmp(peer);
  // The container states live in one arena: a few large blocks instead of an allocation per state,
  // given back together when the last state goes.
  struct ArenaRef {
    Arena* a = new Arena;
    ~ArenaRef() { a->release(); }
  } arena;
  tmp.conts.reserve(static_cast<std::size_t>(nc));
  tmp.cont_index = Cow<ContIndex>(ContIndex{});
  tmp.cont_index.mut().reserve(static_cast<std::size_t>(nc));
  std::vector<ContainerId> ids;
  ids.reserve(static_cast<std::size_t>(nc));
  for (std::uint64_t i = 0; i < nc; ++i) {
    std::size_t at = r.pos();
    TRY(tag, r.byte());
    TRY(kind, r.byte());
    if (kind > 2) return err("unknown container kind at byte " + std::to_string(at));
    Kind k = static_cast<Kind>(kind);
    if (tag == 0) {
      TRY(name, r.str());
      if (name.empty()) return err("empty root name at byte " + std::to_string(at));
      ids.push_back(ContainerId::root(std::string(name), k));
    } else if (tag == 1) {
      TRY(p, r.u64le());
      TRY(c, r.uleb());
      if (p == kReservedPeer || c > 0x7FFFFFFE) return err("bad container entry at byte " + std::to_string(at));
      ids.push_back(ContainerId::normal(Id{p, static_cast<Counter>(c)}, k));
    } else if (tag == 2) {
      TRY(par, r.uleb());
      TRY(key, r.uleb());
      if (par >= ids.size() || ids[par].kind() != Kind::Map || key >= keys.size() || k != Kind::Map)
        return err("bad container entry at byte " + std::to_string(at));
      ids.push_back(ContainerId::mergeable(ids[par], keys[key]));
    } else {
      return err("unknown container tag at byte " + std::to_string(at));
    }
    const auto idx = static_cast<std::uint32_t>(tmp.conts.size());
    if (!tmp.cont_index.mut().try_emplace(ids.back(), idx).second) return err("container listed twice in state-only snapshot");
    ContainerState st;
    st.id = ids.back();
    st.kind = k;
    st.index = idx;
    tmp.conts.emplace_back(std::move(st), arena.a);
  }
  // Strings repeat across the containers (node names, style names): each distinct one is made
  // once and shared by the values that hold it.
  Interner<std::string_view, KeyHash> str_set;  // views into the body
  std::vector<Value> str_vals;
  auto read_value = [&](Value& val) -> Result<void> {
    base::Reader peek = r;
    auto t = peek.byte();
    if (t && *t == 5) {
      auto sv = peek.str();
      if (!sv) return fail(sv.error());
      r = peek;
      auto [k, fresh] = str_set.intern(*sv);
      if (fresh) str_vals.emplace_back(std::string(*sv));
      val = str_vals[k];
      return {};
    }
    auto x = decode_value(r);
    if (!x) return fail(x.error());
    val = std::move(*x);
    return {};
  };
  std::vector<std::uint8_t> referenced(ids.size(), 0);
  std::vector<std::uint32_t> depth(ids.size(), 1);
  std::vector<std::string> rootname(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i].is_root()) {
      if (i > 0 && !ids[i - 1].is_root() && false) return err("bad table order");
      rootname[i] = std::string(ids[i].root_name());
    } else if (!referenced[i]) {
      return err("container " + ids[i].to_string() + " is not referenced by its parent");
    }
    ContainerState& cs = tmp.wst(static_cast<std::uint32_t>(i));
    cs.depth = depth[i];
    cs.root = rootname[i];
    auto read_entry = [&](Value& val, std::optional<ContainerId>& child) -> Result<void> {
      auto t = r.byte();
      if (!t) return fail(t.error());
      if (*t == 0) return read_value(val);
      if (*t != 1) return fail(malformed("bad entry tag"));
      auto c = r.uleb();
      if (!c) return fail(c.error());
      if (*c <= i || *c >= ids.size() || referenced[*c] || ids[*c].is_root()) return fail(malformed("bad child reference"));
      if (depth[i] + 1 > kMaxDepth) return fail(malformed("state-only snapshot nests deeper than 512 levels"));
      referenced[*c] = 1;
      depth[*c] = depth[i] + 1;
      rootname[*c] = rootname[i];
      child = ids[*c];
      return {};
    };
    if (ids[i].kind() == Kind::Map) {
      TRY(n, r.uleb());
      if (n > r.left() / 2) return fail(r.early());
      cs.map.reserve(n);
      std::uint64_t prev = 0;  // the key table ascends, so key numbers ascend with the keys
      for (std::uint64_t j = 0; j < n; ++j) {
        TRY(ki, r.uleb());
        if (ki >= keys.size() || (j > 0 && ki <= prev)) return err("bad map entry key");
        prev = ki;
        MapSlot slot;
        auto e = read_entry(slot.value, slot.child);
        if (!e) return fail(e.error());
        if (slot.child && ids[i].is_mergeable() == false && slot.child->is_mergeable() &&
            !(slot.child->parent() == ids[i] && slot.child->key() == keys[ki]))
          return err("bad mergeable entry");
        slot.what = slot.child ? 1 : 0;
        cs.map.emplace(keys[ki], std::move(slot));  // keys come ascending: each goes at the end
        ++cs.map_visible;
      }
    } else if (ids[i].kind() == Kind::List) {
      TRY(n, r.uleb());
      if (n > r.left()) return fail(r.early());
      cs.items.resize(static_cast<std::size_t>(n));  // at most one per byte left, checked above
      for (auto& it : cs.items) {
        auto e = read_entry(it.value, it.child);
        if (!e) return fail(e.error());
      }
      if (n > 0) {
        Span s{kReservedPeer, 0, static_cast<std::int32_t>(n), kStart, kEnd, 0, static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(n), false};
        tmp.seq_insert(cs, Loc{}, s);
      }
    } else {
      TRY(text, r.str());
      TRY(nr, r.uleb());
      if (nr > r.left() / 2) return fail(r.early());
      auto& fruns = frozen_table->runs;
      const auto first = static_cast<std::uint32_t>(fruns.size());
      std::size_t b = 0;
      for (std::uint64_t j = 0; j < nr; ++j) {
        TRY(len, r.uleb());
        TRY(ai, r.uleb());
        if (len < 1 || ai >= attrsets.size()) return err("bad text run");
        // the run's bytes: len scalars from b, when that many are left
        const std::string_view rest = text.substr(b);
        const std::size_t nb = base::byte_of_scalar(rest, static_cast<std::size_t>(len));
        if (nb == rest.size() && base::count_scalars(rest) != len) return err("text runs do not cover the text");
        fruns.push_back(FrozenRuns::Run{static_cast<std::uint32_t>(nb), static_cast<std::uint32_t>(len), static_cast<std::uint32_t>(ai)});
        b += nb;
      }
      if (b != text.size()) return err("text runs do not cover the text");
      ContainerState& t = cs;
      t.text = std::string(text);
      t.frozen = FrozenText{frozen_table, first, static_cast<std::uint32_t>(nr)};
      auto n = base::count_scalars(text);
      if (n > 0) {
        Span s{kReservedPeer, 0, static_cast<std::int32_t>(n), kStart, kEnd, 0, static_cast<std::uint32_t>(text.size()),
               static_cast<std::uint32_t>(base::count_utf16(text)), false};
        tmp.seq_insert(t, Loc{}, s);
      }
    }
  }
  auto f = r.finish();
  if (!f) return fail(f.error());
#undef TRY
  conts = std::move(tmp.conts);
  cont_index = std::move(tmp.cont_index);
  elems = ElemIndex{};
  state_only = true;
  so_vv = v;
  so_frontiers = fr;
  return {};
}

}  // namespace detail

bool is_empty_update(std::span<const std::uint8_t> b) {
  auto o = base::open_kind(b, base::kUpdate);
  return o && o->body == Bytes{0, 0, 0, 0};
}

Result<BlobInfo> inspect(std::span<const std::uint8_t> b) {
  auto o = base::open(b);
  if (!o) return fail(o.error());
  BlobInfo info{o->kind, o->version, 0, 0, b.size()};
  if (o->kind == base::kUpdate || o->kind == base::kSnapshot) {
    auto body = detail::decode_update_body(o->body, o->kind == base::kSnapshot);
    if (!body) return fail(body.error());
    info.changes = body->changes.size();
    for (auto& c : body->changes) info.atoms += static_cast<std::size_t>(c.len);
  }
  return info;
}

}  // namespace ov_crdt
