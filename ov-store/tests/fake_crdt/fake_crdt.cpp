/*
 * Implements a small replicated key-value document. Writes are staged in a shared DocState, turned
 * into numbered changes by a commit, and applied to registers where the highest (lamport, peer)
 * pair wins. Exports serialise the log or the bare state through Writer; imports parse with
 * Reader, apply changes whose predecessors are present and keep the others waiting. Reading the
 * version or exporting commits staged writes first, so these calls can change the document.
 */
#include <algorithm>
#include <random>
#include <set>

#include "ov_crdt/crdt.hpp"

namespace ov_crdt {

// One write to one key. deps holds the frontier at the time of the commit, so a receiver can tell
// which changes must come first.
struct Change {
  Id id;
  std::uint32_t lamport = 0;
  std::vector<Id> deps;
  std::string map, key;
  Value value;
};

// The winning write for a key. The lamport and peer stay beside the value because later writes are
// compared with them.
struct Register {
  std::uint32_t lamport = 0;
  PeerId peer = 0;
  Value value;
};

// Shared by a Doc and the Map handles it gives out, so a write through a handle is seen by the Doc
// at once.
struct DocState {
  PeerId peer = 0;
  std::vector<std::pair<std::string, Expand>> style;
  // log keeps changes in the order they were applied; pending holds imported ones that still lack
  // a predecessor.
  std::vector<Change> log, pending;
  // Staged writes as (map, key, value), in call order and without an id until commit.
  std::vector<std::tuple<std::string, std::string, Value>> open;
  VersionVector vv;
  // The applied changes that no other applied change builds on.
  std::set<Id> frontier;
  std::uint32_t max_lamport = 0;
  // Tells an empty document from one whose highest lamport is 0, so that the first change gets
  // lamport 0 and the second gets 1.
  bool any = false;
  bool state_only = false;
  std::map<std::pair<std::string, std::string>, Register> regs;

  // Expects a change that is next in line for its peer. It does not check this itself: commit
  // builds such changes and import_batch asks ready first.
  void apply(const Change& c) {
    for (auto& d : c.deps) frontier.erase(d);
    // The previous change of the same peer is an implied dependency and leaves the frontier even
    // if deps does not list it.
    if (c.id.counter > 0) frontier.erase(Id{c.id.peer, c.id.counter - 1});
    frontier.insert(c.id);
    vv.set(c.id.peer, c.id.counter + 1);
    max_lamport = std::max(max_lamport, c.lamport);
    any = true;
    auto& r = regs[{c.map, c.key}];
    // The peer breaks ties: lamport 5 from peer 2 beats lamport 5 from peer 1 but loses to lamport
    // 6 from peer 1. With >= a first write of lamport 0 from peer 0 still replaces the default
    // register.
    if (std::tie(c.lamport, c.id.peer) >= std::tie(r.lamport, r.peer)) r = {c.lamport, c.id.peer, c.value};
    // A write that lost is logged too, since other replicas need it as a predecessor.
    log.push_back(c);
  }
  bool ready(const Change& c) const {
    // The counter must be exactly the next one. If the vector holds 3 for a peer, 3 is ready, 4
    // has to wait and 2 is already known.
    if (c.id.counter != vv.get(c.id.peer)) return false;
    for (auto& d : c.deps)
      if (!vv.includes(d)) return false;
    return true;
  }
};

namespace {

constexpr std::uint8_t kMagic = 0xF7;
enum : std::uint8_t { kUpdate = 1, kSnapshot = 2, kStateOnly = 3, kVv = 4, kFrontiers = 5 };

PeerId random_peer() {
  std::random_device rd;
  PeerId p = (static_cast<PeerId>(rd()) << 32) | rd();
  // The all-ones id is never handed out; 1 takes its place.
  return p == ~PeerId{0} ? 1 : p;
}

struct Writer {
  Bytes out;
  void u8(std::uint8_t v) { out.push_back(v); }
  void u64(std::uint64_t v) {
    // Lowest byte first, whatever the host's byte order: 0x0102 becomes 02 01 and six zero bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void str(const std::string& s) {
    u64(s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  void value(const Value& v) {
    // Types other than I64 and String write only their tag; of those, Reader::value accepts just
    // Null.
    u8(static_cast<std::uint8_t>(v.type()));
    if (v.type() == Value::Type::I64) u64(static_cast<std::uint64_t>(v.as_i64()));
    if (v.type() == Value::Type::String) str(v.as_string());
  }
  void id(Id i) {
    u64(i.peer);
    // Going through the unsigned 32-bit type avoids sign extension, so -1 fills only the low four
    // bytes and narrows back to -1 when read.
    u64(static_cast<std::uint32_t>(i.counter));
  }
};

// Errors are sticky: a failed read sets bad, returns zero or an empty value, and nothing resets
// the flag. Callers can read a whole structure and test bad once at the end.
struct Reader {
  std::span<const std::uint8_t> in;
  std::size_t at = 0;
  bool bad = false;
  std::uint8_t u8() {
    if (at + 1 > in.size()) { bad = true; return 0; }
    return in[at++];
  }
  std::uint64_t u64() {
    if (at + 8 > in.size()) { bad = true; return 0; }
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(in[at + i]) << (8 * i);
    at += 8;
    return v;
  }
  std::string str() {
    std::uint64_t n = u64();
    // Compares with the bytes that remain instead of adding n to at, because a huge length could
    // wrap the sum around.
    if (bad || n > in.size() - at) { bad = true; return {}; }
    std::string s(reinterpret_cast<const char*>(in.data() + at), n);
    at += n;
    return s;
  }
  Value value() {
    auto t = static_cast<Value::Type>(u8());
    if (t == Value::Type::I64) return Value(static_cast<std::int64_t>(u64()));
    if (t == Value::Type::String) return Value(str());
    if (t != Value::Type::Null) bad = true;
    return Value();
  }
  Id id() {
    Id i{u64(), 0};
    // The peer is read in the initialiser above and the counter here, which fixes the order in
    // which Writer::id wrote them.
    i.counter = static_cast<Counter>(u64());
    return i;
  }
};

void write_change(Writer& w, const Change& c) {
  w.id(c.id);
  w.u64(c.lamport);
  w.u64(c.deps.size());
  for (auto& d : c.deps) w.id(d);
  w.str(c.map);
  w.str(c.key);
  w.value(c.value);
}

Result<std::vector<Change>> read_changes(std::span<const std::uint8_t> blob, bool* snapshot) {
  Reader r{blob};
  if (r.u8() != kMagic) return fail({ErrorKind::Malformed, "not a crdt blob"});
  std::uint8_t kind = r.u8();
  if (kind != kUpdate && kind != kSnapshot) return fail({ErrorKind::Malformed, "unexpected blob kind"});
  if (snapshot) *snapshot = kind == kSnapshot;
  std::uint64_t n = r.u64();
  std::vector<Change> out;
  // Testing bad in the condition ends the loop when the bytes run out, however large the stated
  // count is.
  for (std::uint64_t i = 0; i < n && !r.bad; ++i) {
    Change c;
    c.id = r.id();
    c.lamport = static_cast<std::uint32_t>(r.u64());
    std::uint64_t nd = r.u64();
    if (nd > 1024) r.bad = true;
    for (std::uint64_t k = 0; k < nd && !r.bad; ++k) c.deps.push_back(r.id());
    c.map = r.str();
    c.key = r.str();
    c.value = r.value();
    out.push_back(std::move(c));
  }
  // Bytes left over after the last change are rejected just like missing ones.
  if (r.bad || r.at != blob.size()) return fail({ErrorKind::Malformed, "truncated blob"});
  return out;
}

Error read_only_error() {
  return {ErrorKind::ReadOnly, "this document holds a state without history and cannot be changed"};
}

}  // namespace

Bytes VersionVector::encode() const {
  Writer w;
  w.u8(kMagic);
  w.u8(kVv);
  w.u64(m_.size());
  // The map iterates in peer order, so equal vectors encode to equal bytes.
  for (auto& [p, c] : m_) w.id({p, c});
  return w.out;
}

Result<VersionVector> VersionVector::decode(std::span<const std::uint8_t> b) {
  Reader r{b};
  if (r.u8() != kMagic || r.u8() != kVv) return fail({ErrorKind::Malformed, "not a version vector"});
  VersionVector v;
  std::uint64_t n = r.u64();
  for (std::uint64_t i = 0; i < n && !r.bad; ++i) {
    Id id = r.id();
    v.set(id.peer, id.counter);
  }
  if (r.bad || r.at != b.size()) return fail({ErrorKind::Malformed, "truncated version vector"});
  return v;
}

Frontiers Frontiers::of(std::vector<Id> ids) {
  // Sorting and removing duplicates makes equality and encoding independent of the order in which
  // the ids were given.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  Frontiers f;
  f.ids_ = std::move(ids);
  return f;
}

Bytes Frontiers::encode() const {
  Writer w;
  w.u8(kMagic);
  w.u8(kFrontiers);
  w.u64(ids_.size());
  for (auto& i : ids_) w.id(i);
  return w.out;
}

Result<Frontiers> Frontiers::decode(std::span<const std::uint8_t> b) {
  Reader r{b};
  if (r.u8() != kMagic || r.u8() != kFrontiers) return fail({ErrorKind::Malformed, "not frontiers"});
  std::vector<Id> ids;
  std::uint64_t n = r.u64();
  for (std::uint64_t i = 0; i < n && !r.bad; ++i) ids.push_back(r.id());
  if (r.bad || r.at != b.size()) return fail({ErrorKind::Malformed, "truncated frontiers"});
  // Going through of puts a blob with unsorted or repeated ids into the same form as any other.
  return Frontiers::of(std::move(ids));
}

Entry Map::get(std::string_view key) const {
  auto it = s_->regs.find({name_, std::string(key)});
  if (it == s_->regs.end() || it->second.value.is_null()) {
    for (auto& [m, k, v] : s_->open)
      if (m == name_ && k == key) return v;
    // A register that holds null still yields a Value; monostate means that the key has neither a
    // register nor a staged write.
    if (it == s_->regs.end()) return std::monostate{};
  }
  Value v = it->second.value;
  for (auto& [m, k, ov] : s_->open)
    if (m == name_ && k == key) v = ov;
  return v;
}

std::vector<std::string> Map::keys() const {
  // The set merges committed and staged keys without repeats and returns them sorted. Keys whose
  // value is null are listed too.
  std::set<std::string> ks;
  for (auto& [mk, r] : s_->regs)
    if (mk.first == name_) ks.insert(mk.second);
  for (auto& [m, k, v] : s_->open)
    if (m == name_) ks.insert(k);
  return {ks.begin(), ks.end()};
}

Result<void> Map::set(std::string_view key, Value v) {
  // Refused before staging, so a state-only document does not collect writes that it could not
  // commit.
  if (s_->state_only) return fail(read_only_error());
  s_->open.emplace_back(name_, std::string(key), std::move(v));
  return {};
}

Doc::Doc() : Doc(random_peer()) {}
Doc::Doc(PeerId p) : s_(std::make_shared<DocState>()) { s_->peer = p; }
PeerId Doc::peer_id() const { return s_->peer; }
Result<void> Doc::set_peer_id(PeerId p) {
  // Staged writes take their peer at commit, so a change now would credit them to the new peer.
  if (!s_->open.empty()) return fail({ErrorKind::InvalidArgument, "cannot change the peer while changes are uncommitted"});
  s_->peer = p;
  return {};
}
void Doc::configure_text_style(std::vector<std::pair<std::string, Expand>> rules) { s_->style = std::move(rules); }
const std::vector<std::pair<std::string, Expand>>& Doc::text_style() const { return s_->style; }
Map Doc::root_map(std::string_view name) { return Map(s_, std::string(name)); }

Result<void> Doc::commit(const CommitOptions&) {
  if (s_->open.empty()) return {};
  if (s_->state_only) return fail(read_only_error());
  // Each staged write becomes a change of its own, applied before the next is built. Two writes by
  // peer 7 in an empty document get ids (7, 0) and (7, 1) and lamports 0 and 1, and the second
  // depends on the first.
  for (auto& [m, k, v] : s_->open) {
    Change c;
    c.id = {s_->peer, s_->vv.get(s_->peer)};
    c.lamport = s_->any ? s_->max_lamport + 1 : 0;
    c.deps.assign(s_->frontier.begin(), s_->frontier.end());
    c.map = m;
    c.key = k;
    c.value = v;
    s_->apply(c);
  }
  s_->open.clear();
  return {};
}

VersionVector Doc::oplog_vv() {
  (void)commit();
  return s_->vv;
}

Frontiers Doc::oplog_frontiers() {
  (void)commit();
  return Frontiers::of({s_->frontier.begin(), s_->frontier.end()});
}

Result<Bytes> Doc::export_updates(const VersionVector& since) {
  if (auto c = commit(); !c) return fail(c.error());
  if (s_->state_only) return fail(read_only_error());
  Writer w;
  w.u8(kMagic);
  w.u8(kUpdate);
  std::vector<const Change*> picked;
  // since holds the next counter expected from each peer: with 3 for peer 7, changes 0 to 2 are
  // left out and 3 onwards are sent. Log order puts predecessors first.
  for (auto& c : s_->log)
    if (c.id.counter >= since.get(c.id.peer)) picked.push_back(&c);
  w.u64(picked.size());
  for (auto* c : picked) write_change(w, *c);
  return w.out;
}

Result<Bytes> Doc::export_snapshot() {
  if (auto c = commit(); !c) return fail(c.error());
  if (s_->state_only) return fail(read_only_error());
  Writer w;
  w.u8(kMagic);
  // Apart from the kind byte this has the layout of an update, so read_changes handles both.
  w.u8(kSnapshot);
  w.u64(s_->log.size());
  for (auto& c : s_->log) write_change(w, c);
  return w.out;
}

Result<Bytes> Doc::export_state_only(const std::optional<Frontiers>& at) {
  (void)commit();
  // Older states are not kept, so only the present frontiers are accepted.
  if (at && !(*at == oplog_frontiers())) return fail({ErrorKind::InvalidArgument, "only the current frontiers"});
  Writer w;
  w.u8(kMagic);
  w.u8(kStateOnly);
  w.u64(s_->regs.size());
  for (auto& [mk, r] : s_->regs) {
    w.str(mk.first);
    w.str(mk.second);
    w.value(r.value);
  }
  // The version vector is nested as a length-prefixed string, which lets the importer cut it out
  // and pass it to VersionVector::decode.
  Bytes vv = s_->vv.encode();
  w.str(std::string(vv.begin(), vv.end()));
  return w.out;
}

Result<ImportStatus> Doc::import(std::span<const std::uint8_t> blob) {
  std::span<const std::uint8_t> one[] = {blob};
  return import_batch(one);
}

Result<ImportStatus> Doc::import_batch(std::span<const std::span<const std::uint8_t>> blobs) {
  (void)commit();
  // A state-only snapshot alone, into an empty document.
  if (blobs.size() == 1 && blobs[0].size() >= 2 && blobs[0][0] == kMagic && blobs[0][1] == kStateOnly) {
    if (s_->any || !s_->pending.empty()) return fail({ErrorKind::InvalidArgument, "a state-only snapshot can only be loaded into an empty document"});
    Reader r{blobs[0]};
    r.u8();
    r.u8();
    std::uint64_t n = r.u64();
    // Filled separately and moved in only after the whole blob has parsed, so a malformed one
    // leaves the registers as they were.
    std::map<std::pair<std::string, std::string>, Register> regs;
    for (std::uint64_t i = 0; i < n && !r.bad; ++i) {
      std::string m = r.str(), k = r.str();
      regs[{m, k}].value = r.value();
    }
    std::string vvb = r.str();
    auto vv = VersionVector::decode(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(vvb.data()), vvb.size()));
    if (r.bad || r.at != blobs[0].size() || !vv) return fail({ErrorKind::Malformed, "truncated state"});
    s_->regs = std::move(regs);
    s_->vv = *vv;
    s_->state_only = true;
    return ImportStatus{false, 0, 0, 0};
  }
  // All blobs are parsed before a change is applied; one malformed blob rejects the whole batch.
  std::vector<Change> incoming;
  for (auto b : blobs) {
    auto cs = read_changes(b, nullptr);
    if (!cs) return fail(cs.error());
    for (auto& c : *cs) incoming.push_back(std::move(c));
  }
  if (s_->state_only && !incoming.empty()) return fail(read_only_error());
  // Collected now because the changes are moved into the queue next, and the result must tell new
  // arrivals from older waiting ones.
  std::set<Id> incoming_ids;
  for (auto& c : incoming) incoming_ids.insert(c.id);
  std::vector<Change> queue = std::move(s_->pending);
  for (auto& c : incoming) queue.push_back(std::move(c));
  std::size_t applied = 0;
  bool progress = true;
  // Passes repeat until one applies nothing. With (7, 1) queued ahead of (7, 0), the first pass
  // applies 0, the second applies 1 and the third ends the loop.
  while (progress) {
    progress = false;
    for (auto it = queue.begin(); it != queue.end();) {
      // Already applied changes are dropped, so importing the same blob twice has no further
      // effect.
      if (s_->vv.includes(it->id)) {
        it = queue.erase(it);
      } else if (s_->ready(*it)) {
        s_->apply(*it);
        ++applied;
        it = queue.erase(it);
        progress = true;
      } else {
        ++it;
      }
    }
  }
  // True only if a change from this call has to wait; waiting also counts those left from earlier
  // imports.
  bool pending_new = std::any_of(queue.begin(), queue.end(), [&](const Change& q) { return incoming_ids.count(q.id) > 0; });
  s_->pending = std::move(queue);
  return ImportStatus{pending_new, s_->pending.size(), applied, 0};
}

std::size_t Doc::waiting_changes() const { return s_->pending.size(); }
bool Doc::is_state_only() const { return s_->state_only; }

}  // namespace ov_crdt
