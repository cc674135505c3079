// Values and the column-oriented update body (also the first part of a snapshot body).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <unordered_set>

#include "doc_impl.hpp"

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

template <class T>
std::size_t index_of(const std::vector<T>& v, const T& x) {
  return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), x) - v.begin());
}
}  // namespace

Bytes encode_update_body(const std::vector<Change>& changes,
                         const std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>* state) {
  std::vector<const Change*> ptrs;
  ptrs.reserve(changes.size());
  for (auto& c : changes) ptrs.push_back(&c);
  return encode_update_body(ptrs, state);
}

Bytes encode_update_body(const std::vector<const Change*>& changes,
                         const std::vector<std::pair<ContainerId, std::vector<std::pair<Id, std::int32_t>>>>* state) {
  // the tables: every peer, key and container the body names, each once, in ascending order
  std::unordered_set<PeerId> peer_set;
  std::unordered_set<std::string_view> key_set;  // views into the ops and container ids
  std::unordered_set<ContainerId, ContainerIdHash> cont_set;
  PeerId last_peer = kReservedPeer;
  auto add_peer = [&](PeerId p) {
    if (p == last_peer) return;
    last_peer = p;
    peer_set.insert(p);
  };
  const ContainerId* last_cont_p = nullptr;
  auto add_cont = [&](const ContainerId& c0) {
    const ContainerId* c = &c0;
    while (true) {
      if (!cont_set.insert(*c).second) break;  // its parents are in already
      if (c->is_normal()) add_peer(c->op().peer);
      if (!c->is_mergeable()) break;
      key_set.insert(c->key());
      c = &c->parent();
    }
  };
  for (const Change* cp : changes) {
    const Change& c = *cp;
    add_peer(c.peer);
    for (auto& d : c.deps) add_peer(d.peer);
    for (auto& op : c.ops) {
      // ops into one container mostly come in a row: the same id is added (and looked up) once
      if (!last_cont_p || !(op.cont == *last_cont_p)) {
        add_cont(op.cont);
        last_cont_p = &op.cont;
      }
      if (is_map_code(op.code) || is_mark_code(op.code)) key_set.insert(op.key());
      int rc = ref_count(op.code);
      if (rc >= 1 && !is_sentinel(op.r1)) add_peer(op.r1.peer);
      if (rc >= 2 && !is_sentinel(op.r2)) add_peer(op.r2.peer);
    }
  }
  if (state)
    for (auto& [c, runs] : *state) {
      add_cont(c);
      for (auto& r : runs) add_peer(r.first.peer);
    }
  std::vector<PeerId> peers(peer_set.begin(), peer_set.end());
  std::sort(peers.begin(), peers.end());
  std::vector<std::string> keys(key_set.begin(), key_set.end());
  std::sort(keys.begin(), keys.end());
  std::vector<ContainerId> conts(cont_set.begin(), cont_set.end());
  std::sort(conts.begin(), conts.end());
  ContainerId last_cont;
  PeerId pix_last = kReservedPeer;
  std::uint64_t pix_val = 0;
  auto pix = [&](PeerId p) -> std::uint64_t {  // index in the peer table; runs of one peer are common
    if (p != pix_last) {
      pix_last = p;
      pix_val = static_cast<std::uint64_t>(std::lower_bound(peers.begin(), peers.end(), p) - peers.begin());
    }
    return pix_val;
  };
  std::unordered_map<ContainerId, std::uint64_t, ContainerIdHash> cont_ix;
  cont_ix.reserve(conts.size());
  for (std::size_t i = 0; i < conts.size(); ++i) cont_ix[conts[i]] = i;
  std::size_t n_ops = 0, n_refs = 0, n_text = 0;
  for (const Change* cp : changes)
    for (auto& op : cp->ops) {
      ++n_ops;
      n_refs += static_cast<std::size_t>(ref_count(op.code));
      if (op.code == kTextInsert) n_text += op.text().size();
    }

  base::Writer w;
  w.out.reserve(n_text + 8 * n_ops + 64 * conts.size() + 1024);
  w.uleb(peers.size());
  for (auto p : peers) w.u64le(p);
  w.uleb(keys.size());
  for (auto& k : keys) w.str(k);
  w.uleb(conts.size());
  for (auto& c : conts) {
    w.byte(c.is_root() ? 0 : c.is_normal() ? 1 : 2);
    w.byte(static_cast<std::uint8_t>(c.kind()));
    if (c.is_root()) w.str(c.root_name());
    else if (c.is_normal()) {
      w.uleb(pix(c.op().peer));
      w.uleb(static_cast<std::uint64_t>(c.op().counter));
    } else {
      w.uleb(cont_ix[c.parent()]);
      w.uleb(index_of(keys, std::string(c.key())));
    }
  }
  w.uleb(changes.size());
  if (!changes.empty()) {
    std::vector<std::uint64_t> c_peer, c_gap, c_len, c_ndeps, d_peer;
    std::vector<std::int64_t> c_lamport, c_time, d_counter;
    std::vector<bool> c_self;
    std::unordered_map<PeerId, Counter> prev_end;
    std::vector<std::uint64_t> o_cont, o_kind, o_len, o_key, r_tag, r_dist, r_peer;
    std::vector<std::int64_t> r_counter;
    std::vector<bool> o_desc, m_after, m_none;
    std::int64_t last_explicit = 0;
    std::uint64_t last_ix = cont_ix.empty() ? 0 : cont_ix.begin()->second;
    last_cont = conts.empty() ? ContainerId() : conts[static_cast<std::size_t>(last_ix)];  // the previous r_counter entry (DRLE starts from 0)
    base::Writer v, t;
    t.out.reserve(n_text);
    for (auto* col : {&o_cont, &o_kind, &o_len, &o_key}) col->reserve(n_ops);
    r_tag.reserve(n_refs);
    for (const Change* cp : changes) {
      const Change& c = *cp;
      c_peer.push_back(pix(c.peer));
      auto pe = prev_end.find(c.peer);
      c_gap.push_back(static_cast<std::uint64_t>(pe == prev_end.end() ? c.start : c.start - pe->second));
      prev_end[c.peer] = c.start + c.len;
      c_len.push_back(static_cast<std::uint64_t>(c.len));
      c_lamport.push_back(c.lamport);
      c_time.push_back(c.ts);
      bool self = false;
      std::uint64_t nd = 0;
      for (auto& d : c.deps) {
        if (d == Id{c.peer, c.start - 1}) {
          self = true;
          continue;
        }
        ++nd;
        d_peer.push_back(pix(d.peer));
        d_counter.push_back(d.counter);
      }
      c_self.push_back(self);
      c_ndeps.push_back(nd);
      for (auto& op : c.ops) {
        if (!(op.cont == last_cont)) {
          last_cont = op.cont;
          last_ix = cont_ix[op.cont];
        }
        o_cont.push_back(last_ix);
        o_kind.push_back(op.code);
        o_len.push_back(static_cast<std::uint64_t>(op.len));
        bool has_key = is_map_code(op.code) || is_mark_code(op.code);
        o_key.push_back(has_key ? index_of(keys, std::string(op.key())) + 1 : 0);
        // A reference to the op's own peer may be written either way; the shorter uleb wins, and a
        // tie goes to the explicit form, whose DRLE column turns repeated references (the same
        // right origin for a run of typing) into runs. Both are functions of the ops alone.
        auto ref = [&](Id r) {
          auto uleb_len = [](std::uint64_t x) {
            int n = 1;
            while (x >= 0x80) { x >>= 7; ++n; }
            return n;
          };
          if (is_sentinel(r)) r_tag.push_back(0);
          else if (r.peer == c.peer && r.counter <= op.ctr &&
                   uleb_len(static_cast<std::uint64_t>(op.ctr - r.counter)) <
                       uleb_len(zigzag(static_cast<std::int64_t>(r.counter) - last_explicit))) {
            r_tag.push_back(1);
            r_dist.push_back(static_cast<std::uint64_t>(op.ctr - r.counter));
          } else {
            r_tag.push_back(2);
            r_peer.push_back(pix(r.peer));
            r_counter.push_back(r.counter);
            last_explicit = r.counter;
          }
        };
        int rc = ref_count(op.code);
        if (rc >= 1) ref(op.r1);
        if (rc >= 2) ref(op.r2);
        if (op.code == kDelete) o_desc.push_back(op.desc && op.len > 1);
        if (is_mark_code(op.code)) {
          m_after.push_back(op.end_after);
          m_none.push_back(op.expand_none);
        }
        if (op.code == kMapSetValue || op.code == kMark || op.code == kListInsertValues)
          for (auto& val : op.vals()) encode_value(v, val);
        if (op.code == kTextInsert) t.raw(op.text().data(), op.text().size());
      }
    }
    auto col_rle = [&](const std::vector<std::uint64_t>& x) { base::Writer c; base::rle_encode(c, x); w.column(c); };
    auto col_drle = [&](const std::vector<std::int64_t>& x) { base::Writer c; base::drle_encode(c, x); w.column(c); };
    auto col_bool = [&](const std::vector<bool>& x) { base::Writer c; base::bool_encode(c, x); w.column(c); };
    col_rle(c_peer);
    col_rle(c_gap);
    col_rle(c_len);
    col_drle(c_lamport);
    col_drle(c_time);
    col_bool(c_self);
    col_rle(c_ndeps);
    col_rle(d_peer);
    col_drle(d_counter);
    w.uleb(o_cont.size());
    col_rle(o_cont);
    col_rle(o_kind);
    col_rle(o_len);
    col_rle(o_key);
    col_rle(r_tag);
    col_rle(r_dist);
    col_rle(r_peer);
    col_drle(r_counter);
    col_bool(o_desc);
    col_bool(m_after);
    col_bool(m_none);
    w.column(v);
    w.column(t);
  }
  if (state) {
    std::vector<std::uint64_t> ss_cont, ss_nruns, sr_peer, sr_len;
    std::vector<std::int64_t> sr_counter;
    for (auto& [c, runs] : *state) {
      ss_cont.push_back(cont_ix[c]);
      ss_nruns.push_back(runs.size());
      for (auto& [id, len] : runs) {
        sr_peer.push_back(pix(id.peer));
        sr_counter.push_back(id.counter);
        sr_len.push_back(static_cast<std::uint64_t>(len));
      }
    }
    w.uleb(state->size());
    if (!state->empty()) {
      auto col_rle = [&](const std::vector<std::uint64_t>& x) { base::Writer c; base::rle_encode(c, x); w.column(c); };
      base::Writer dc;
      col_rle(ss_cont);
      col_rle(ss_nruns);
      col_rle(sr_peer);
      base::drle_encode(dc, sr_counter);
      w.column(dc);
      col_rle(sr_len);
    }
  }
  return std::move(w.out);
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
Result<void> check_rle(base::Reader col, std::uint64_t count) {
  return scan_rle(col, count, [](std::uint64_t, std::uint64_t) -> Result<void> { return {}; });
}
// Entries of a column that check_rle accepted, in order.
class RleStream {
 public:
  explicit RleStream(base::Reader col) : col_(col) {}
  std::uint64_t next() {
    if (run_ == 0) {
      auto r = col_.uleb();
      auto v = col_.uleb();
      run_ = r && *r > 0 ? *r : 1;
      val_ = v ? *v : 0;
    }
    --run_;
    return val_;
  }

 private:
  base::Reader col_;
  std::uint64_t run_ = 0, val_ = 0;
};
// The running sums of a DRLE column's deltas.
class DrleStream {
 public:
  explicit DrleStream(base::Reader col) : s_(col) {}
  std::int64_t next() {
    const std::uint64_t z = s_.next();
    prev_ += static_cast<std::uint64_t>(static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1)));
    return static_cast<std::int64_t>(prev_);
  }

 private:
  RleStream s_;
  std::uint64_t prev_ = 0;
};
}  // namespace

Result<DecodedBody> decode_update_body(const Bytes& body, bool snapshot) {
  base::Reader r(body, 7);
  const std::uint64_t cap = 16ull * body.size() + 4096;
  auto err = [&](const std::string& m) { return fail(malformed(m)); };
#define TRY(var, expr)              \
  auto var##_r = (expr);            \
  if (!var##_r) return fail(var##_r.error()); \
  auto var = std::move(*var##_r)

  TRY(npeers, r.uleb());
  if (npeers > r.left() / 8) return fail(r.early());
  std::vector<PeerId> peers;
  for (std::uint64_t i = 0; i < npeers; ++i) {
    TRY(p, r.u64le());
    if (p == kReservedPeer) return err("peer 18446744073709551615 is reserved");
    if (!peers.empty() && peers.back() >= p) return err("peer table is not ascending");
    peers.push_back(p);
  }
  TRY(nkeys, r.uleb());
  if (nkeys > r.left()) return fail(r.early());
  std::vector<std::string> keys;
  for (std::uint64_t i = 0; i < nkeys; ++i) {
    TRY(k, r.str());
    if (!keys.empty() && !(keys.back() < k)) return err("key table is not ascending");
    keys.emplace_back(k);
  }
  TRY(nconts, r.uleb());
  if (nconts > r.left() / 2) return fail(r.early());
  std::vector<ContainerId> conts;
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
      conts.push_back(ContainerId::mergeable(conts[parent], keys[key]));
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
    std::vector<base::Reader> cols;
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
    TRY(c_peer, base::rle_decode(k_peer, m));
    TRY(c_gap, base::rle_decode(k_gap, m));
    TRY(c_len, base::rle_decode(k_len, m));
    TRY(c_lam, base::drle_decode(k_lam, m));
    TRY(c_time, base::drle_decode(k_time, m));
    TRY(c_self, base::bool_decode(k_self, m));
    TRY(c_ndeps, base::rle_decode(k_ndeps, m));
    std::uint64_t total_deps = 0;
    for (auto n : c_ndeps) {
      if (n > cap) return err("too many deps");
      total_deps += n;
    }
    if (total_deps > cap) return err("too many deps");
    TRY(d_peer, base::rle_decode(k_dpeer, total_deps));
    TRY(d_ctr, base::drle_decode(k_dctr, total_deps));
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
    auto tags_ok = check_rle(k_tag, nrefs);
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
      auto ok = check_rle(*c, n);
      if (!ok) return fail(ok.error());
    }
    RleStream o_cont(k_cont), o_kind(k_kind), o_key(k_key), r_tag(k_tag), r_dist(k_dist), r_peer(k_rpeer);
    DrleStream r_ctr(k_rctr);
    TRY(o_desc, base::bool_decode(k_desc, ndel));
    TRY(m_after, base::bool_decode(k_after, nmarks));
    TRY(m_none, base::bool_decode(k_none, nmarks));
    base::Reader vr = k_v, tr = k_t;
    // ops per change, so that each change's op list is allocated once
    std::vector<std::uint32_t> ops_of(static_cast<std::size_t>(m), 0);
    RleStream o_len_pre(k_olen), o_len(k_olen);
    for (std::size_t ci = 0, oj = 0; ci < m && oj < k; ++ci) {
      std::uint64_t left = c_len[ci];
      while (left > 0 && oj < k) {
        left -= std::min(left, o_len_pre.next());
        ++oj;
        ++ops_of[ci];
      }
    }
    out.changes.reserve(static_cast<std::size_t>(m));
    out.op_conts.reserve(static_cast<std::size_t>(k));
    std::size_t oi = 0, di = 0, mi = 0, dpi = 0;
    std::unordered_map<PeerId, Counter> prev_end;
    for (std::uint64_t ci = 0; ci < m; ++ci) {
      Change c;
      if (c_peer[ci] >= peers.size()) return err("bad peer index in change " + std::to_string(ci));
      c.peer = peers[c_peer[ci]];
      auto pe = prev_end.find(c.peer);
      std::uint64_t start = (pe == prev_end.end() ? 0 : static_cast<std::uint64_t>(pe->second)) + c_gap[ci];
      if (c_len[ci] < 1 || start + c_len[ci] > static_cast<std::uint64_t>(kMaxCounterExclusive))
        return err("bad change range in change " + std::to_string(ci));
      c.start = static_cast<Counter>(start);
      c.len = static_cast<std::int32_t>(c_len[ci]);
      prev_end[c.peer] = c.start + c.len;
      if (c_lam[ci] < 0 || static_cast<std::uint64_t>(c_lam[ci]) + c_len[ci] > 0xFFFFFFFFull)
        return err("bad lamport in change " + std::to_string(ci));
      c.lamport = static_cast<std::uint32_t>(c_lam[ci]);
      c.ts = c_time[ci];
      if (c_self[ci]) {
        if (c.start == 0) return err("change " + std::to_string(ci) + " depends on a counter below 0");
        c.deps.push_back(Id{c.peer, c.start - 1});
      }
      Id prevdep{0, -1};
      bool first = true;
      for (std::uint64_t j = 0; j < c_ndeps[ci]; ++j, ++dpi) {
        if (d_peer[dpi] >= peers.size() || d_ctr[dpi] < 0 || d_ctr[dpi] > 0x7FFFFFFE)
          return err("bad dep in change " + std::to_string(ci));
        Id d{peers[d_peer[dpi]], static_cast<Counter>(d_ctr[dpi])};
        if ((!first && !(prevdep < d)) || (c_self[ci] && d == Id{c.peer, c.start - 1}))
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
      c.ops.reserve(ops_of[ci]);
      while (left > 0) {
        if (oi >= k) return err("ops do not cover change " + std::to_string(ci));
        const std::uint64_t cont_i = o_cont.next(), len_i = o_len.next(), key_i = o_key.next();
        std::uint8_t code = static_cast<std::uint8_t>(o_kind.next());
        if (cont_i >= conts.size()) return err("bad container index in op " + std::to_string(oi));
        Op op;
        op.cont = conts[cont_i];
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
        bool has_key = is_map_code(code) || is_mark_code(code);
        if (has_key) {
          if (key_i == 0 || key_i > keys.size()) return err("bad key index in op " + opid.to_string());
          op.data.set_str(keys[key_i - 1]);
        } else if (key_i != 0) {
          return err("bad key index in op " + opid.to_string());
        }
        auto read_ref = [&](bool allow_start, bool allow_end, Id& out) -> Result<void> {
          std::uint64_t t = r_tag.next();
          if (t == 0) {
            if (allow_start) out = kStart;
            else if (allow_end) out = kEnd;
            else return fail(malformed("op " + opid.to_string() + " has a bad reference"));
            return {};
          }
          if (t == 1) {
            std::uint64_t dist = r_dist.next();
            if (dist > static_cast<std::uint64_t>(ctr)) return fail(malformed("op " + opid.to_string() + " has a bad reference"));
            out = Id{c.peer, ctr - static_cast<Counter>(dist)};
            return {};
          }
          std::uint64_t pi = r_peer.next();
          std::int64_t rc = r_ctr.next();
          if (pi >= peers.size() || rc < 0 || rc > 0x7FFFFFFE) return fail(malformed("op " + opid.to_string() + " has a bad reference"));
          out = Id{peers[pi], static_cast<Counter>(rc)};
          return {};
        };
        int rcn = ref_count(code);
        if (rcn == 2 && is_insert_code(code)) {
          auto a = read_ref(true, false, op.r1);
          if (!a) return fail(a.error());
          auto b = read_ref(false, true, op.r2);
          if (!b) return fail(b.error());
        } else if (rcn == 2) {
          auto a = read_ref(false, false, op.r1);
          if (!a) return fail(a.error());
          auto b = read_ref(false, true, op.r2);
          if (!b) return fail(b.error());
        } else if (rcn == 1) {
          auto a = read_ref(false, false, op.r1);
          if (!a) return fail(a.error());
        }
        if (code == kDelete) {
          op.desc = o_desc[di++];
          if (op.len == 1) op.desc = false;
          std::int64_t lo = op.desc ? static_cast<std::int64_t>(op.r1.counter) - op.len + 1 : op.r1.counter;
          if (lo < 0 || lo + op.len > kMaxCounterExclusive) return err("op " + opid.to_string() + " has a bad reference");
        }
        if (is_mark_code(code)) {
          op.end_after = m_after[mi];
          op.expand_none = m_none[mi++];
          if (op.r2 == kEnd && op.end_after) return err("op " + opid.to_string() + " has a bad reference");
        }
        if (code == kMapSetValue || code == kMark) {
          auto v = decode_value(vr);
          if (!v) return fail(v.error());
          op.data.push_val(std::move(*v));
        } else if (code == kListInsertValues) {
          for (std::int32_t e = 0; e < op.len; ++e) {
            auto v = decode_value(vr);
            if (!v) return fail(v.error());
            op.data.push_val(std::move(*v));
          }
        } else if (code == kTextInsert) {
          // op.len scalars of UTF-8
          std::size_t at = tr.pos();
          std::size_t avail = tr.left();
          auto peek = tr.take(avail);
          if (!peek) return fail(peek.error());
          std::size_t nb = 0, seen = 0;
          while (nb < avail) {
            bool lead = ((*peek)[nb] & 0xC0) != 0x80;
            if (lead) {
              if (seen == static_cast<std::size_t>(op.len)) break;
              ++seen;
            }
            ++nb;
          }
          if (seen < static_cast<std::size_t>(op.len)) return err("text of op " + opid.to_string() + " ends early");
          op.data.set_str(std::string_view(reinterpret_cast<const char*>(peek->data()), nb));
          if (!base::valid_utf8(op.text())) return err("invalid utf-8 in text at byte " + std::to_string(at));
          tr = base::Reader(peek->subspan(nb), at + nb);
        }
        ctr += op.len;
        left -= op.len;
        const std::size_t had = c.ops.size();
        append_op(c.ops, std::move(op), c.peer);
        if (c.ops.size() > had) out.op_conts.push_back(static_cast<std::uint32_t>(cont_i));
        ++oi;
      }
      out.changes.push_back(std::move(c));
    }
    if (oi != k) return err(std::to_string(k - oi) + " ops belong to no change");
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
      TRY(sr_peer, base::rle_decode(k3, tot));
      TRY(sr_ctr, base::drle_decode(k4, tot));
      TRY(sr_len, base::rle_decode(k5, tot));
      std::size_t ri2 = 0;
      for (std::uint64_t i = 0; i < s; ++i) {
        if (ss_cont[i] >= conts.size() || conts[ss_cont[i]].kind() == Kind::Map || (i > 0 && ss_cont[i] <= ss_cont[i - 1]))
          return err("bad container in state section");
        std::vector<std::pair<Id, std::int32_t>> runs;
        runs.reserve(static_cast<std::size_t>(ss_nruns[i]));  // bounded by the run columns decoded above
        for (std::uint64_t j = 0; j < ss_nruns[i]; ++j, ++ri2) {
          if (sr_peer[ri2] >= peers.size() || sr_ctr[ri2] < 0 || sr_len[ri2] < 1 ||
              static_cast<std::uint64_t>(sr_ctr[ri2]) + sr_len[ri2] > static_cast<std::uint64_t>(kMaxCounterExclusive))
            return err("bad run in state section");
          runs.emplace_back(Id{peers[sr_peer[ri2]], static_cast<Counter>(sr_ctr[ri2])}, static_cast<std::int32_t>(sr_len[ri2]));
        }
        out.state.emplace_back(conts[ss_cont[i]], std::move(runs));
      }
    }
  }
  auto f = r.finish();
  if (!f) return fail(f.error());
#undef TRY
  return out;
}

}  // namespace ov_crdt::detail
