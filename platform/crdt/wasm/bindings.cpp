// Embind surface of the crdt library for the TypeScript wrapper: one Core per document, containers
// addressed by small handle numbers, values and reads crossing as encoded bytes. No exceptions:
// a failing call returns a sentinel and leaves its message in takeError().
#include <emscripten/bind.h>
#include <emscripten/emscripten.h>
#include <emscripten/val.h>

#include <ov_crdt/crdt.hpp>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "base/base.hpp"
#include "doc_impl.hpp"

using namespace ov_crdt;
using emscripten::val;

namespace {

val bytes_view(const Bytes& b) { return val(emscripten::typed_memory_view(b.size(), b.data())); }

Bytes to_bytes(const val& v) {
  Bytes out;
  if (v.isUndefined() || v.isNull()) return out;
  out = emscripten::convertJSArrayToNumberVector<std::uint8_t>(v);
  return out;
}

std::optional<Kind> parse_kind(std::string_view k) {
  if (k == "map") return Kind::Map;
  if (k == "list") return Kind::List;
  if (k == "text") return Kind::Text;
  return std::nullopt;
}

PeerId parse_peer(const std::string& s, bool& ok);

// Parses the strings of ContainerId::to_string: "root:map:doc", "17@4242:list", "<parent>/<key>:map".
std::optional<ContainerId> parse_id(std::string_view s, int depth) {
  if (depth > 512) return std::nullopt;
  if (s.substr(0, 5) == "root:") {
    auto rest = s.substr(5);
    auto c = rest.find(':');
    if (c == std::string_view::npos) return std::nullopt;
    auto k = parse_kind(rest.substr(0, c));
    if (!k || c + 1 >= rest.size()) return std::nullopt;
    return ContainerId::root(std::string(rest.substr(c + 1)), *k);
  }
  auto colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto k = parse_kind(s.substr(colon + 1));
  if (!k) return std::nullopt;
  auto head = s.substr(0, colon);
  auto at = head.find('@');
  bool digits = at != std::string_view::npos && at > 0;
  for (std::size_t i = 0; digits && i < head.size(); ++i)
    if (i != at && (head[i] < '0' || head[i] > '9')) digits = false;
  if (digits) {
    bool ok1, ok2;
    PeerId ctr = parse_peer(std::string(head.substr(0, at)), ok1);
    PeerId peer = parse_peer(std::string(head.substr(at + 1)), ok2);
    if (!ok1 || !ok2 || ctr > 0x7FFFFFFE || peer == kReservedPeer) return std::nullopt;
    return ContainerId::normal(Id{peer, static_cast<Counter>(ctr)}, *k);
  }
  if (*k != Kind::Map) return std::nullopt;
  // mergeable: try each '/' from the right as the parent/key split
  for (auto slash = head.rfind('/'); slash != std::string_view::npos; slash = slash ? head.rfind('/', slash - 1) : std::string_view::npos) {
    auto parent = parse_id(head.substr(0, slash), depth + 1);
    if (parent && parent->kind() == Kind::Map) return ContainerId::mergeable(*parent, std::string(head.substr(slash + 1)));
    if (slash == 0) break;
  }
  return std::nullopt;
}

PeerId parse_peer(const std::string& s, bool& ok) {
  ok = !s.empty() && s.size() <= 20;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') { ok = false; break; }
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (v > (~0ull - d) / 10) { ok = false; break; }
    v = v * 10 + d;
  }
  return v;
}

void put_delta(base::Writer& w, const std::vector<Segment>& d) {
  w.uleb(d.size());
  for (auto& s : d) {
    w.str(s.text);
    w.uleb(s.attrs.size());
    for (auto& [k, v] : s.attrs) {
      w.str(k);
      detail::encode_value(w, v);
    }
  }
}

// toTree's bytes, from one whole-tree read. The layout is private to the wrapper (index.ts):
//   uleb n, then n bytes of UTF-8: every string of the tree, one after the other (the wrapper
//   decodes them in one go); in the body a string is its length in UTF-16 units, taken in order
//   then the first node's kind byte and id, then every node's content, in the order the nodes are
//   first named (the first node, then each child as its item is written):
//     map: uleb n, n × (key, item) · list: uleb n, n × item
//     text: uleb segments, each string, uleb n, n × (key, value)
//   item: 0 + value | 1 + kind byte (0 map, 1 list, 2 text) + id of a child node
//   id: 0 + string (root and mergeable ids) | 1 + peer + uleb counter (normal ids, "counter@peer:kind")
//   key, peer: uleb index into a table that grows as they first appear; the next free index is
//     followed by the string of the new key or decimal peer
//   value: the value encoding's tags, with strings and map keys as above
class TreeWriter {
 public:
  explicit TreeWriter(const Tree& t) : t_(t) {}

  Bytes run() {
    const TreeNode& first = t_.nodes.front();
    w_.byte(static_cast<std::uint8_t>(first.kind));
    id(first.id);
    order_.push_back(0);
    for (std::size_t q = 0; q < order_.size(); ++q) {
      const TreeNode& n = t_.nodes[order_[q]];
      switch (n.kind) {
        case Kind::Map:
          w_.uleb(n.range.count);
          for (const TreeEntry& e : t_.entries_of(n)) {
            key(t_.key(e));
            item(e.item);
          }
          break;
        case Kind::List:
          w_.uleb(n.range.count);
          for (const TreeItem& it : t_.items_of(n)) item(it);
          break;
        case Kind::Text:
          w_.uleb(n.range.count);
          for (const TreeRun& r : t_.runs_of(n)) {
            str(t_.text(r));
            auto styles = t_.styles_of(r);
            w_.uleb(styles.size());
            for (const TreeEntry& e : styles) {
              key(t_.key(e));
              plain(e.item);
            }
          }
          break;
      }
    }
    base::Writer out;
    out.uleb(heap_.size());
    out.out.reserve(out.out.size() + heap_.size() + w_.out.size());
    out.raw(heap_.data(), heap_.size());
    out.raw(w_.out.data(), w_.out.size());
    return std::move(out.out);
  }

 private:
  void str(std::string_view s) {
    heap_.append(s);
    w_.uleb(base::count_utf16(s));
  }
  void value(const Value& v) {
    switch (v.type()) {
      case Value::Type::String:
        w_.byte(5);
        str(v.as_string());
        break;
      case Value::Type::List:
        w_.byte(7);
        w_.uleb(v.as_list().size());
        for (const auto& e : v.as_list()) value(e);
        break;
      case Value::Type::Map:
        w_.byte(8);
        w_.uleb(v.as_map().size());
        for (const auto& [k, e] : v.as_map()) {
          key(k);
          value(e);
        }
        break;
      default:
        detail::encode_value(w_, v);  // no strings inside
        break;
    }
  }
  // A plain item: as value() would write the Value it holds.
  void plain(const TreeItem& it) {
    switch (it.type) {
      case Value::Type::String:
        w_.byte(5);
        str(t_.str(it));
        break;
      case Value::Type::List:
      case Value::Type::Map:
      case Value::Type::Binary:
      case Value::Type::Container:
        value(t_.complex(it));
        break;
      default:
        detail::encode_value(w_, t_.value(it));  // a scalar
        break;
    }
  }
  void item(const TreeItem& it) {
    if (!it.is_node()) {
      w_.byte(0);
      plain(it);
      return;
    }
    const TreeNode& c = t_.nodes[it.node];
    w_.byte(1);
    w_.byte(static_cast<std::uint8_t>(c.kind));
    id(c.id);
    order_.push_back(it.node);
  }
  void id(const ContainerId& c) {
    if (!c.is_normal()) {
      w_.byte(0);
      str(c.to_string());
      return;
    }
    w_.byte(1);
    auto [p, fresh] = peers_.try_emplace(c.op().peer, static_cast<std::uint32_t>(peers_.size()));
    w_.uleb(p->second);
    if (fresh) str(std::to_string(c.op().peer));
    w_.uleb(static_cast<std::uint64_t>(c.op().counter));
  }
  // Keys are views into the tree's bytes or into values the tree holds, which outlive the writer.
  void key(std::string_view k) {
    auto [p, fresh] = keys_.try_emplace(k, static_cast<std::uint32_t>(keys_.size()));
    w_.uleb(p->second);
    if (fresh) str(k);
  }

  const Tree& t_;
  base::Writer w_;
  std::string heap_;
  std::vector<std::uint32_t> order_;
  std::unordered_map<PeerId, std::uint32_t> peers_;
  std::unordered_map<std::string_view, std::uint32_t> keys_;
};

}  // namespace

class Core {
 public:
  explicit Core(std::string peer) {
    if (!peer.empty()) {
      bool ok;
      PeerId p = parse_peer(peer, ok);
      if (ok && p != kReservedPeer) doc_ = Doc(p);
    }
  }
  // The wrapper listens only while it has listeners, so commits encode updates only when needed.
  void listenUpdates(bool on) {
    if (!on) {
      sub_u_.cancel();
      return;
    }
    sub_u_ = doc_.on_local_update([this](std::span<const std::uint8_t> u) { updates_.emplace_back(u.begin(), u.end()); });
  }
  void listenChanges(bool on) {
    if (!on) {
      sub_c_.cancel();
      return;
    }
    sub_c_ = doc_.on_change([this](const ChangeEvent& e) {
      base::Writer w;
      w.byte(e.by == ChangeEvent::By::Local ? 0 : 1);
      w.str(e.origin);
      w.uleb(e.roots.size());
      for (auto& r : e.roots) w.str(r);
      w.uleb(e.containers.size());
      for (auto& c : e.containers) w.str(c.to_string());
      events_.push_back(std::move(w.out));
    });
  }
  std::string takeError() { return std::move(err_); }
  std::string peer() const { return std::to_string(doc_.peer_id()); }
  bool setPeer(std::string s) {
    bool ok;
    PeerId p = parse_peer(s, ok);
    if (!ok) return fail_msg("peer " + s + " is not a decimal peer id");
    return check(doc_.set_peer_id(p));
  }
  void setRecordTimestamps(bool on) { doc_.set_record_timestamps(on); }
  void setMergeInterval(double s) { doc_.set_change_merge_interval(static_cast<std::int64_t>(s)); }
  void configTextStyle(val rules) {
    std::vector<std::pair<std::string, Expand>> r;
    val keys = val::global("Object").call<val>("keys", rules);
    int n = keys["length"].as<int>();
    for (int i = 0; i < n; ++i) {
      std::string k = keys[i].as<std::string>();
      std::string v = rules[k].as<std::string>();
      r.emplace_back(k, v == "none" ? Expand::None : Expand::After);
    }
    doc_.configure_text_style(std::move(r));
  }
  int rootMap(std::string name) { return intern(doc_.root_map(name)); }
  int container(std::string id) {
    auto it = by_id_.find(id);
    if (it != by_id_.end()) return it->second;
    auto cid = parse_id(id, 0);
    if (!cid) return -1;
    auto e = doc_.container(*cid);
    if (!e) return -1;
    return intern(std::move(*e));
  }
  std::string cid(int h) { return entry_id(handles_.at(static_cast<std::size_t>(h))); }
  int ckind(int h) {
    auto& e = handles_.at(static_cast<std::size_t>(h));
    return std::holds_alternative<Map>(e) ? 0 : std::holds_alternative<List>(e) ? 1 : 2;
  }
  bool commit(std::string origin, double ts, bool has_ts) {
    CommitOptions o;
    o.origin = std::move(origin);
    if (has_ts) o.timestamp = static_cast<std::int64_t>(ts);
    return check(doc_.commit(o));
  }
  void rollback() { (void)doc_.rollback(); }
  val oplogVersion() { return keep(doc_.oplog_vv().encode()); }
  val oplogFrontiers() { return keep(doc_.oplog_frontiers().encode()); }
  val exportUpdates(val since) {
    VersionVector v;
    if (!since.isUndefined() && !since.isNull()) {
      auto d = VersionVector::decode(to_bytes(since));
      if (!d) return fail_val(d.error().message);
      v = *d;
    }
    return keep_r(doc_.export_updates(v));
  }
  val exportSnapshot() { return keep_r(doc_.export_snapshot()); }
  val exportStateOnly() { return keep_r(doc_.export_state_only()); }
  int importBlob(val b) {
    Bytes bytes = to_bytes(b);
    auto r = doc_.import(bytes);
    if (!r) return fail_int(r.error().message);
    return r->pending ? 1 : 0;
  }
  int importBatch(val arr) {
    int n = arr["length"].as<int>();
    std::vector<Bytes> all;
    for (int i = 0; i < n; ++i) all.push_back(to_bytes(arr[i]));
    std::vector<std::span<const std::uint8_t>> spans(all.begin(), all.end());
    auto r = doc_.import_batch(spans);
    if (!r) return fail_int(r.error().message);
    return r->pending ? 1 : 0;
  }
  // queued events, drained by the wrapper after each call
  int updateCount() const { return static_cast<int>(updates_.size()); }
  val update(int i) { return bytes_view(updates_.at(static_cast<std::size_t>(i))); }
  int eventCount() const { return static_cast<int>(events_.size()); }
  val event(int i) { return bytes_view(events_.at(static_cast<std::size_t>(i))); }
  void clearQueues() {
    updates_.clear();
    events_.clear();
  }

  // ---- maps ----
  val mapGet(int h, std::string key) { return entry_val(as<Map>(h).get(key)); }
  val mapKeys(int h) {
    base::Writer w;
    auto keys = as<Map>(h).keys();
    w.uleb(keys.size());
    for (auto& k : keys) w.str(k);
    return keep(std::move(w.out));
  }
  int mapSize(int h) { return static_cast<int>(as<Map>(h).size()); }
  bool mapSet(int h, std::string key, val v) {
    auto value = decode(v);
    if (!value) return false;
    return check(as<Map>(h).set(key, std::move(*value)));
  }
  bool mapDelete(int h, std::string key) { return check(as<Map>(h).remove(key)); }
  int mapSetMap(int h, std::string key) { return make(as<Map>(h).insert_map(key)); }
  int mapSetList(int h, std::string key) { return make(as<Map>(h).insert_list(key)); }
  int mapMergeable(int h, std::string key) { return make(as<Map>(h).mergeable_map(key)); }
  val deepValue(int h) {
    base::Writer w;
    auto& e = handles_.at(static_cast<std::size_t>(h));
    if (auto* m = std::get_if<Map>(&e)) detail::encode_value(w, m->deep_value());
    else if (auto* l = std::get_if<List>(&e)) detail::encode_value(w, l->deep_value());
    else detail::encode_value(w, Value(std::get<Text>(e).to_string()));
    return keep(std::move(w.out));
  }
  val tree(int h) {
    auto& e = handles_.at(static_cast<std::size_t>(h));
    Tree t = std::holds_alternative<Map>(e) ? std::get<Map>(e).tree()
             : std::holds_alternative<List>(e) ? std::get<List>(e).tree()
                                                : std::get<Text>(e).tree();
    return keep(TreeWriter(t).run());
  }
  int treeHandles() { return 0; }

  // ---- lists ----
  int listLength(int h) { return static_cast<int>(as<List>(h).size()); }
  val listGet(int h, int i) { return entry_val(as<List>(h).get(static_cast<std::size_t>(i))); }
  int listInsertMap(int h, int i) { return make(as<List>(h).insert_map(static_cast<std::size_t>(i))); }
  int listInsertText(int h, int i) { return make(as<List>(h).insert_text(static_cast<std::size_t>(i))); }
  bool listInsert(int h, int i, val v) {
    auto value = decode(v);
    if (!value) return false;
    return check(as<List>(h).insert_value(static_cast<std::size_t>(i), std::move(*value)));
  }
  bool listDelete(int h, int i, int n) { return check(as<List>(h).remove(static_cast<std::size_t>(i), static_cast<std::size_t>(n))); }

  // ---- the typing path, called through plain exports (below) rather than embind ----
  unsigned self() { return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(this)); }
  // A buffer of at least n bytes the wrapper writes a text into; n == 0 releases it.
  char* scratch(std::size_t n) {
    if (n == 0) {
      std::string().swap(scratch_);
      return nullptr;
    }
    if (scratch_.size() < n) scratch_.resize(n);
    return scratch_.data();
  }
  bool textInsertScratch(int h, int pos, std::size_t len) {
    if (len > scratch_.size()) return fail_msg("text of " + std::to_string(len) + " bytes is larger than its buffer");
    Text* t = text_at(h);
    if (!t) return false;
    return check(t->insert(static_cast<std::size_t>(pos), std::string_view(scratch_.data(), len), Unit::Utf16));
  }
  bool textDeleteDirect(int h, int pos, int n) {
    Text* t = text_at(h);
    if (!t) return false;
    return check(t->remove(static_cast<std::size_t>(pos), static_cast<std::size_t>(n), Unit::Utf16));
  }
  bool commitPlain() { return check(doc_.commit(CommitOptions{})); }

  // ---- texts (UTF-16 offsets) ----
  int textLength(int h) { return static_cast<int>(as<Text>(h).size(Unit::Utf16)); }
  std::string textString(int h) { return as<Text>(h).to_string(); }
  bool textInsert(int h, int pos, std::string s) { return check(as<Text>(h).insert(static_cast<std::size_t>(pos), s, Unit::Utf16)); }
  bool textDelete(int h, int pos, int n) { return check(as<Text>(h).remove(static_cast<std::size_t>(pos), static_cast<std::size_t>(n), Unit::Utf16)); }
  bool textMark(int h, int s, int e, std::string key, val v) {
    auto value = decode(v);
    if (!value) return false;
    return check(as<Text>(h).mark(static_cast<std::size_t>(s), static_cast<std::size_t>(e), key, std::move(*value), Unit::Utf16));
  }
  bool textUnmark(int h, int s, int e, std::string key) {
    return check(as<Text>(h).unmark(static_cast<std::size_t>(s), static_cast<std::size_t>(e), key, Unit::Utf16));
  }
  val textDelta(int h) {
    base::Writer w;
    put_delta(w, as<Text>(h).delta());
    return keep(std::move(w.out));
  }

 private:
  template <class T>
  T& as(int h) {
    return std::get<T>(handles_.at(static_cast<std::size_t>(h)));
  }
  static std::string entry_id(const Entry& e) {
    if (auto* m = std::get_if<Map>(&e)) return m->id().to_string();
    if (auto* l = std::get_if<List>(&e)) return l->id().to_string();
    return std::get<Text>(e).id().to_string();
  }
  int intern(Entry e) {
    std::string id = entry_id(e);
    auto it = by_id_.find(id);
    if (it != by_id_.end()) return it->second;
    handles_.push_back(std::move(e));
    int h = static_cast<int>(handles_.size() - 1);
    by_id_.emplace(std::move(id), h);
    return h;
  }
  template <class T>
  int make(Result<T> r) {
    if (!r) return fail_int(r.error().message);
    return intern(Entry(std::move(*r)));
  }
  val entry_val(const Entry& e) {
    if (std::holds_alternative<std::monostate>(e)) return val::undefined();
    if (auto* v = std::get_if<Value>(&e)) {
      base::Writer w;
      detail::encode_value(w, *v);
      return keep(std::move(w.out));
    }
    return val(intern(e));
  }
  std::optional<Value> decode(const val& v) {
    Bytes b = to_bytes(v);
    base::Reader r(b);
    auto value = detail::decode_value(r);
    if (!value || !r.done()) {
      err_ = value ? "unsupported value" : value.error().message;
      return std::nullopt;
    }
    return std::move(*value);
  }
  Text* text_at(int h) {
    if (h < 0 || static_cast<std::size_t>(h) >= handles_.size() || !std::holds_alternative<Text>(handles_[static_cast<std::size_t>(h)])) {
      err_ = "handle " + std::to_string(h) + " is not a text";
      return nullptr;
    }
    return &std::get<Text>(handles_[static_cast<std::size_t>(h)]);
  }
  bool check(const Result<void>& r) {
    if (r) return true;
    err_ = r.error().message;
    return false;
  }
  bool fail_msg(std::string m) {
    err_ = std::move(m);
    return false;
  }
  int fail_int(std::string m) {
    err_ = std::move(m);
    return -1;
  }
  val fail_val(std::string m) {
    err_ = std::move(m);
    return val::undefined();
  }
  val keep(Bytes b) {
    out_ = std::move(b);
    return bytes_view(out_);
  }
  val keep_r(Result<Bytes> r) {
    if (!r) return fail_val(r.error().message);
    return keep(std::move(*r));
  }

  Doc doc_;
  std::vector<Entry> handles_;
  std::unordered_map<std::string, int> by_id_;
  std::vector<Bytes> updates_;
  std::vector<Bytes> events_;
  Bytes out_;
  std::string err_;
  std::string scratch_;
  Subscription sub_u_, sub_c_;
};

// Plain exports for the calls made once per keystroke: embind's generic invoker (no generated
// code under -sDYNAMIC_EXECUTION=0) and its string conversion cost more than the edit itself.
extern "C" {
EMSCRIPTEN_KEEPALIVE char* ov_scratch(Core* c, unsigned n) { return c->scratch(n); }
EMSCRIPTEN_KEEPALIVE int ov_text_insert(Core* c, int h, int pos, unsigned len) { return c->textInsertScratch(h, pos, len) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int ov_text_delete(Core* c, int h, int pos, int n) { return c->textDeleteDirect(h, pos, n) ? 1 : 0; }
EMSCRIPTEN_KEEPALIVE int ov_commit(Core* c) { return c->commitPlain() ? 1 : 0; }
}

EMSCRIPTEN_BINDINGS(ov_crdt) {
  emscripten::class_<Core>("Core")
      .constructor<std::string>()
      .function("takeError", &Core::takeError)
      .function("self", &Core::self)
      .function("listenUpdates", &Core::listenUpdates)
      .function("listenChanges", &Core::listenChanges)
      .function("peer", &Core::peer)
      .function("setPeer", &Core::setPeer)
      .function("setRecordTimestamps", &Core::setRecordTimestamps)
      .function("setMergeInterval", &Core::setMergeInterval)
      .function("configTextStyle", &Core::configTextStyle)
      .function("rootMap", &Core::rootMap)
      .function("container", &Core::container)
      .function("cid", &Core::cid)
      .function("ckind", &Core::ckind)
      .function("commit", &Core::commit)
      .function("rollback", &Core::rollback)
      .function("oplogVersion", &Core::oplogVersion)
      .function("oplogFrontiers", &Core::oplogFrontiers)
      .function("exportUpdates", &Core::exportUpdates)
      .function("exportSnapshot", &Core::exportSnapshot)
      .function("exportStateOnly", &Core::exportStateOnly)
      .function("importBlob", &Core::importBlob)
      .function("importBatch", &Core::importBatch)
      .function("updateCount", &Core::updateCount)
      .function("update", &Core::update)
      .function("eventCount", &Core::eventCount)
      .function("event", &Core::event)
      .function("clearQueues", &Core::clearQueues)
      .function("mapGet", &Core::mapGet)
      .function("mapKeys", &Core::mapKeys)
      .function("mapSize", &Core::mapSize)
      .function("mapSet", &Core::mapSet)
      .function("mapDelete", &Core::mapDelete)
      .function("mapSetMap", &Core::mapSetMap)
      .function("mapSetList", &Core::mapSetList)
      .function("mapMergeable", &Core::mapMergeable)
      .function("deepValue", &Core::deepValue)
      .function("tree", &Core::tree)
      .function("listLength", &Core::listLength)
      .function("listGet", &Core::listGet)
      .function("listInsertMap", &Core::listInsertMap)
      .function("listInsertText", &Core::listInsertText)
      .function("listInsert", &Core::listInsert)
      .function("listDelete", &Core::listDelete)
      .function("textLength", &Core::textLength)
      .function("textString", &Core::textString)
      .function("textInsert", &Core::textInsert)
      .function("textDelete", &Core::textDelete)
      .function("textMark", &Core::textMark)
      .function("textUnmark", &Core::textUnmark)
      .function("textDelta", &Core::textDelta);
  emscripten::function("isEmptyUpdate", emscripten::optional_override([](val b) { return is_empty_update(to_bytes(b)); }));
}
