/*
 * Finds which people made each change between two versions of a document, and when. The comparison
 * itself comes from the redline library; attribution then reads the CRDT history since the older
 * version. Shape indexes the tree of one document, and Reader holds two of them, the newer state
 * and the older one, together with the operations in between, sorted by container and by what they
 * deleted. For each change the reader collects peers and a latest time, and the peers become
 * names. The session functions look up versions, forks and people and pass them on in one Gathered
 * value.
 */
#include "ov_core/who.hpp"

#include <algorithm>
#include <limits>
#include <mutex>

#include "ov_core/exports.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/locks.hpp"

namespace ov_core::who {

namespace {

// Marks a node without a parent: the root, and any node the walk in Shape did not reach.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Counts UTF-16 code units, the unit Reader::ids uses for span offsets; a character outside the
// basic plane counts as two.
std::size_t text_units(const ov_crdt::Tree& tree, const ov_crdt::TreeNode& text) {
  std::size_t n = 0;
  for (const auto& run : tree.runs_of(text)) n += ov_model::comments::utf16_length(tree.text(run));
  return n;
}

// The lints of the older sides of recent comparisons, kept while their fork lives: a fork is a
// fixed state, so its lint never changes.
class OldLints {
 public:
  std::shared_ptr<const ov_lint::Lint> of(const forks::ForkHandle& fork) {
    {
      std::lock_guard lock(mutex_);
      std::erase_if(entries_, [](const auto& e) { return e.first.expired(); });
      for (const auto& [owner, lint] : entries_) {
        // Neither owner ordered before the other means both share one control block, which finds
        // the entry without locking the weak pointer.
        if (!owner.owner_before(fork) && !fork.owner_before(owner)) return lint;
      }
    }
    // Made outside the lock, so a long lint does not hold up lookups for other forks. Two threads
    // that both miss on one fork each lint it, and later lookups take the first entry.
    auto made = std::make_shared<const ov_lint::Lint>(ov_lint::lint(fork->document()));
    std::lock_guard lock(mutex_);
    entries_.emplace_back(fork, made);
    while (entries_.size() > forks::Forks::kCapacity) entries_.erase(entries_.begin());
    return made;
  }

 private:
  std::mutex mutex_;
  // Oldest first, since eviction takes from the front. The weak pointer keeps the cache from
  // prolonging the life of a fork, while callers share the lint and keep it after eviction.
  std::vector<std::pair<std::weak_ptr<const forks::Fork>, std::shared_ptr<const ov_lint::Lint>>> entries_;
};

OldLints& old_lints() {
  static OldLints cache;
  return cache;
}

}  // namespace

void Found::add(std::uint64_t peer, std::int64_t time) {
  // A peer is kept once, in the order first met; the time is the latest over all calls, even for a
  // peer already listed.
  if (std::find(peers.begin(), peers.end(), peer) == peers.end()) peers.push_back(peer);
  latest = std::max(latest, time);
}

// ---- The tree of one document ------------------------------------------------------------

Shape::Shape(ov_crdt::Doc& doc) : doc_(&doc), tree_(doc.root_map("doc").tree()) {
  // Sized to the whole tree, so a node the walk does not reach keeps kNone as its parent, and
  // text_handle then gives no handle for it.
  parent_.assign(tree_.nodes.size(), kNone);
  slot_.assign(tree_.nodes.size(), 0);
  // Depth first, a node before its children, without recursion: node maps may nest as deep
  // as the library allows.
  std::vector<std::uint32_t> stack{0};
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    if (auto attrs = attributes(n)) {
      if (const auto* id = tree_.find(tree_.nodes[*attrs], "id"); id && id->is_string()) {
        // If two nodes carry one id, the later in document order wins.
        if (auto parsed = ov_model::Id::parse(tree_.str(*id))) blocks_.insert_or_assign(*parsed, n);
      }
    }
    auto list = child_list(n);
    if (!list) continue;
    const auto items = tree_.items_of(tree_.nodes[*list]);
    for (std::size_t i = items.size(); i-- > 0;) {
      const auto& item = items[i];
      if (!item.is_node() || tree_.nodes[item.node].kind != ov_crdt::Kind::Map) continue;
      parent_[item.node] = n;
      // The slot counts all items of the list, not just maps, because text_handle uses it as an
      // index into the live list.
      slot_[item.node] = static_cast<std::uint32_t>(i);
      stack.push_back(item.node);
    }
  }
}

std::optional<std::uint32_t> Shape::block(const ov_model::Id& id) const {
  auto it = blocks_.find(id);
  if (it == blocks_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::uint32_t> Shape::attributes(std::uint32_t node) const {
  const auto& n = tree_.nodes[node];
  if (n.kind != ov_crdt::Kind::Map) return std::nullopt;
  const auto* item = tree_.find(n, "attributes");
  if (!item || !item->is_node() || tree_.nodes[item->node].kind != ov_crdt::Kind::Map) return std::nullopt;
  return item->node;
}

std::optional<std::uint32_t> Shape::child_list(std::uint32_t node) const {
  const auto& n = tree_.nodes[node];
  if (n.kind != ov_crdt::Kind::Map) return std::nullopt;
  const auto* item = tree_.find(n, "children");
  if (!item || !item->is_node() || tree_.nodes[item->node].kind != ov_crdt::Kind::List) return std::nullopt;
  return item->node;
}

std::optional<std::string_view> Shape::node_name(std::uint32_t node) const {
  const auto& n = tree_.nodes[node];
  if (n.kind != ov_crdt::Kind::Map) return std::nullopt;
  const auto* item = tree_.find(n, "nodeName");
  if (!item || !item->is_string()) return std::nullopt;
  return tree_.str(*item);
}

std::vector<std::uint32_t> Shape::children(std::uint32_t node) const {
  std::vector<std::uint32_t> out;
  auto list = child_list(node);
  if (!list) return out;
  for (const auto& item : tree_.items_of(tree_.nodes[*list])) {
    if (item.is_node() && tree_.nodes[item.node].kind == ov_crdt::Kind::Map) out.push_back(item.node);
  }
  return out;
}

// Lists what stands in a block or, with heading, in its first clause_heading child. Without such a
// child the result is empty and holder keeps the caller's value. Otherwise holder names the node
// whose list the slots refer to, which text_handle needs.
std::vector<Shape::Run> Shape::runs(std::uint32_t node, bool heading, std::uint32_t* holder) const {
  std::vector<Run> out;
  std::uint32_t from = node;
  if (heading) {
    from = kNone;
    for (auto child : children(node)) {
      if (node_name(child) == std::optional<std::string_view>("clause_heading")) {
        from = child;
        break;
      }
    }
    if (from == kNone) return out;
  }
  if (holder) *holder = from;
  auto list = child_list(from);
  if (!list) return out;
  const auto items = tree_.items_of(tree_.nodes[*list]);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    if (!item.is_node()) continue;
    const auto kind = tree_.nodes[item.node].kind;
    // Text becomes a text run; any other container except a list, such as a nested map, becomes a
    // run that counts as one unit in Reader::ids.
    if (kind == ov_crdt::Kind::List) continue;
    out.push_back(Run{item.node, static_cast<std::uint32_t>(i), kind == ov_crdt::Kind::Text});
  }
  return out;
}

// Gathers the containers that make up a node: its own, its attributes map and its child list, then
// the same for its children. The reader stores operations per container, so leaving out the lists
// or the attributes would miss edits made there.
std::vector<ov_crdt::ContainerId> Shape::subtree(std::uint32_t node) const {
  std::vector<ov_crdt::ContainerId> out;
  std::vector<std::uint32_t> stack{node};
  while (!stack.empty()) {
    const std::uint32_t n = stack.back();
    stack.pop_back();
    out.push_back(tree_.nodes[n].id);
    if (auto attrs = attributes(n)) out.push_back(tree_.nodes[*attrs].id);
    auto list = child_list(n);
    if (!list) continue;
    out.push_back(tree_.nodes[*list].id);
    // A child text is listed when popped (it has no attributes or list of its own).
    const auto items = tree_.items_of(tree_.nodes[*list]);
    for (std::size_t i = items.size(); i-- > 0;) {
      const auto& item = items[i];
      if (item.is_node() && tree_.nodes[item.node].kind != ov_crdt::Kind::List) stack.push_back(item.node);
    }
  }
  return out;
}

// Finds the live text for a run by walking slots from the root. A holder at slot 2 of a node at
// root slot 5 gives the path 2, 5, which is then followed from the back: 5, then 2.
std::optional<ov_crdt::Text> Shape::text_handle(std::uint32_t holder, const Run& run) const {
  std::vector<std::uint32_t> path;
  for (std::uint32_t n = holder; n != 0 && n != kNone; n = parent_[n]) {
    if (parent_[n] == kNone) return std::nullopt;
    path.push_back(slot_[n]);
  }
  ov_crdt::Map map = doc_->root_map("doc");
  auto child = [](const ov_crdt::Map& m, std::uint32_t slot) -> ov_crdt::Entry {
    ov_crdt::Entry list = m.get("children");
    const auto* l = std::get_if<ov_crdt::List>(&list);
    if (!l || slot >= l->size()) return {};
    return l->get(slot);
  };
  for (std::size_t i = path.size(); i-- > 0;) {
    ov_crdt::Entry e = child(map, path[i]);
    const auto* m = std::get_if<ov_crdt::Map>(&e);
    if (!m) return std::nullopt;
    map = *m;
  }
  // The tree was read once at construction, so a later edit may have put another container in the
  // same slot; comparing ids here and for the text catches that.
  if (map.id() != tree_.nodes[holder].id) return std::nullopt;
  ov_crdt::Entry e = child(map, run.slot);
  const auto* t = std::get_if<ov_crdt::Text>(&e);
  if (!t || t->id() != tree_.nodes[run.node].id) return std::nullopt;
  return *t;
}

// ---- The reader ----------------------------------------------------------------------------

Result<Reader> Reader::make(ov_crdt::Doc& doc, const ov_crdt::Frontiers& frontiers, ov_crdt::Doc& then) {
  auto before = doc.frontiers_to_vv(frontiers);
  if (!before) return std::unexpected(Error::message("the version is not in the document's history"));
  const ov_crdt::VersionVector current = doc.oplog_vv();
  auto changes = doc.changes_between(*before, current);
  if (!changes) return std::unexpected(Error::message(changes.error().message));
  Reader r;
  // Kept as a plain pointer, as in Shape, so both documents must outlive the reader.
  r.doc_ = &doc;
  r.before_ = std::move(*before);
  for (const auto& change : *changes) {
    for (const auto& info : change.ops) {
      const Op op{change.meta.peer, change.meta.timestamp, info.is_text_mark()};
      r.ops_[info.container].push_back(op);
      // Deletions are indexed by the peer who wrote the deleted content, not the one who deleted
      // it; the latter is in op.
      if (info.kind == ov_crdt::OpKind::Delete && info.deleted) {
        const auto& d = *info.deleted;
        // Ends a half-open range of counters. The length can be negative, so its absolute value is
        // used: start 10 and length -3 cover 10 to 12. The sum is made in 64 bits and cut to the
        // 32-bit maximum, so it cannot overflow.
        const std::int64_t end = static_cast<std::int64_t>(d.start) + std::abs(static_cast<std::int64_t>(d.len));
        r.deletions_[d.peer].push_back(Deletion{
            d.start, static_cast<std::int32_t>(std::min<std::int64_t>(end, std::numeric_limits<std::int32_t>::max())),
            op});
      }
    }
  }
  r.now_ = std::make_unique<Shape>(doc);
  r.then_ = std::make_unique<Shape>(then);
  return r;
}

// Gives the operation ids of the content a span covers, or nothing if the block is not in this
// tree. The running position p is where the current run starts, counted in UTF-16 units from the
// start of the block or heading.
std::vector<ov_crdt::Id> Reader::ids(const Shape& shape, const ov_redline::Span& span) const {
  std::vector<ov_crdt::Id> out;
  auto node = shape.block(span.block);
  if (!node) return out;
  std::uint32_t holder = *node;
  const auto runs = shape.runs(*node, span.heading, &holder);
  const auto& tree = shape.tree();
  std::uint64_t p = 0;
  for (const auto& run : runs) {
    const auto& n = tree.nodes[run.node];
    if (!run.text) {
      if (span.start <= p && p < span.end && n.id.is_normal()) out.push_back(n.id.op());
      p += 1;
      continue;
    }
    const std::uint64_t len = text_units(tree, n);
    const std::uint64_t lo = std::max(span.start, p);
    const std::uint64_t hi = std::min(p + len, span.end);
    if (lo < hi) {
      if (auto text = shape.text_handle(holder, run)) {
        // Ids are read per Unicode scalar, so the offsets are converted first. A run at 5 with 10
        // units and a span of 8 to 20 gives units 3 to 10 of the run; a character that takes two
        // units yields one id.
        auto a = text->convert(lo - p, ov_crdt::Unit::Utf16, ov_crdt::Unit::Scalar);
        auto b = text->convert(hi - p, ov_crdt::Unit::Utf16, ov_crdt::Unit::Scalar);
        if (a && b) {
          for (std::size_t k = *a; k < *b; ++k) {
            if (auto id = text->id_at(k, ov_crdt::Unit::Scalar)) out.push_back(*id);
          }
        }
      }
    }
    p += len;
  }
  return out;
}

void Reader::created(const ov_crdt::Id& id, Found& found) const {
  // Content the older version already had is not credited to anyone.
  if (before_.includes(id)) return;
  std::int64_t time = 0;
  if (auto meta = doc_->change_at(id)) time = meta->timestamp;
  found.add(id.peer, time);
}

void Reader::deleted(const ov_crdt::Id& id, Found& found) const {
  auto it = deletions_.find(id.peer);
  if (it == deletions_.end()) return;
  for (const auto& d : it->second) {
    // No early exit: several people may have deleted the same content independently, and each is
    // credited.
    if (d.start <= id.counter && id.counter < d.end) found.add(d.op.peer, d.op.time);
  }
}

void Reader::ops_of(const ov_crdt::ContainerId& container, Found& found, int marks) const {
  auto it = ops_.find(container);
  if (it == ops_.end()) return;
  for (const auto& op : it->second) {
    // The marks argument picks the operations: -1 takes all, 0 leaves out text marks, 1 takes text
    // marks only.
    if (marks < 0 || op.mark == (marks == 1)) found.add(op.peer, op.time);
  }
}

void Reader::node_created(const Shape& shape, std::uint32_t node, Found& found) const {
  const auto& id = shape.tree().nodes[node].id;
  if (id.is_normal()) created(id.op(), found);
}

Found Reader::made(const ov_redline::Change& change) const {
  using ov_redline::Kind;
  Found found;
  switch (change.kind) {
    case Kind::Insert:
      if (auto node = now_->block(change.object)) {
        node_created(*now_, *node, found);
        for (const auto& c : now_->subtree(*node)) ops_of(c, found, -1);
      }
      break;
    case Kind::Delete:
      // The block is gone from the newer tree, so its container is looked up in the older one.
      if (auto node = then_->block(change.object)) {
        const auto& id = then_->tree().nodes[*node].id;
        if (id.is_normal()) deleted(id.op(), found);
      }
      break;
    case Kind::Move:
      // Credits whoever created the node that now holds the block. If that node is as old as the
      // older version, nothing is found and the general rule at the end applies.
      if (auto node = now_->block(change.object)) node_created(*now_, *node, found);
      break;
    case Kind::Text:
      // New text credits its writers and old text its deleters, so a replacement can name both.
      if (change.new_ && change.new_->at) {
        for (const auto& id : ids(*now_, *change.new_->at)) created(id, found);
      }
      if (change.old && change.old->at) {
        for (const auto& id : ids(*then_, *change.old->at)) deleted(id, found);
      }
      break;
    case Kind::Format:
      if (change.new_ && change.new_->at) {
        if (auto node = now_->block(change.new_->at->block)) {
          for (const auto& run : now_->runs(*node, change.new_->at->heading)) {
            // Counts marks on the whole of each text run, not just the changed span, as operations
            // are stored per container.
            if (run.text) ops_of(now_->tree().nodes[run.node].id, found, 1);
          }
        }
      }
      break;
    case Kind::Style: {
      auto style_of = [&](const ov_model::Id& id) {
        auto node = now_->block(id);
        if (!node) return;
        if (auto attrs = now_->attributes(*node)) ops_of(now_->tree().nodes[*attrs].id, found, 0);
      };
      style_of(change.object);
      for (const auto& other : change.others) style_of(other);
      break;
    }
  }
  if (found.peers.empty()) {
    // Nothing found by the kind's own rule: every operation on the object counts.
    const Shape* shape = now_.get();
    auto node = now_->block(change.object);
    // A block missing from the newer tree is sought in the older one; the lookup of its operations
    // then relies on container ids being equal in both trees.
    if (!node) {
      shape = then_.get();
      node = then_->block(change.object);
    }
    if (node) {
      for (const auto& c : shape->subtree(*node)) ops_of(c, found, -1);
    }
  }
  return found;
}

// ---- Attribution ---------------------------------------------------------------------------

ov_model::json::Json Attributed::to_json() const {
  using ov_model::json::Json;
  Json out = Json::object();
  change.write_fields(out);
  out["by"] = by;
  out["at_ms"] = at_ms ? Json(*at_ms) : Json(nullptr);
  // Written only when true, unlike the other fields, so readers must take a missing key as false.
  if (untracked) out["untracked"] = true;
  return out;
}

ov_model::json::Json AttributedComparison::to_json() const {
  using ov_model::json::Json;
  Json out = Json::object();
  Json c = Json::array();
  for (const auto& a : changes) c.push_back(a.to_json());
  Json r = Json::array();
  for (const auto& a : reach) r.push_back(a.to_json());
  Json o = Json::array();
  for (const auto& a : reopened) o.push_back(a.to_json());
  Json l = Json::array();
  for (const auto& a : locks) l.push_back(a.to_json());
  out["changes"] = std::move(c);
  out["reach"] = std::move(r);
  out["reopened"] = std::move(o);
  out["locks"] = std::move(l);
  return out;
}

std::string AttributedComparison::to_json_text() const { return ov_model::json::write(to_json()); }

AttributedComparison unattributed(std::vector<ov_redline::Change> changes) {
  AttributedComparison out;
  out.changes.reserve(changes.size());
  for (auto& c : changes) out.changes.push_back(Attributed{std::move(c), {}, std::nullopt, false});
  return out;
}

AttributedComparison attribute(ov_crdt::Doc& doc, const ov_crdt::Frontiers& frontiers,
                               const std::vector<ov_store::Peer>& people, std::vector<ov_redline::Change> changes,
                               forks::Forks& forks) {
  std::unordered_map<std::uint64_t, std::string> names;
  for (const auto& p : people) names.insert_or_assign(p.peer, p.name);
  return attribute_named(doc, frontiers, names, std::move(changes), forks);
}

AttributedComparison attribute_named(ov_crdt::Doc& doc, const ov_crdt::Frontiers& frontiers,
                                     const std::unordered_map<std::uint64_t, std::string>& names,
                                     std::vector<ov_redline::Change> changes, forks::Forks& forks) {
  auto fork = forks.at(doc, frontiers);
  // Unreadable history costs only the attribution: the changes are returned without authors or
  // times instead of an error.
  if (!fork) return unattributed(std::move(changes));
  auto reader = Reader::make(doc, frontiers, (*fork)->doc());
  if (!reader) return unattributed(std::move(changes));
  AttributedComparison out;
  out.changes.reserve(changes.size());
  for (auto& change : changes) {
    const Found found = reader->made(change);
    Attributed a{std::move(change), {}, std::nullopt, false};
    for (auto peer : found.peers) {
      auto it = names.find(peer);
      // Unnamed peers are passed over and names are listed once, so two peers with one name give
      // one entry. A change can thus have a time but no names.
      if (it == names.end() || it->second.empty()) continue;
      if (std::find(a.by.begin(), a.by.end(), it->second) == a.by.end()) a.by.push_back(it->second);
    }
    // Times in the history are in seconds: 90 becomes 90000 ms. Zero means no time was found and
    // leaves at_ms empty.
    if (found.latest > 0) a.at_ms = found.latest * 1000;
    out.changes.push_back(std::move(a));
  }
  return out;
}

AttributedComparison compare_gathered(const Gathered& g, const ov_redline::CompareOptions& options,
                                      forks::Forks& forks) {
  const ov_model::Document& old_doc = g.old_fork->document();
  const ov_model::Document& newer_doc = g.newer_document();
  ov_crdt::Doc& newer = g.newer_crdt();
  std::vector<ov_redline::Change> changes = ov_redline::compare(old_doc, newer_doc, options).changes;
  // Filled only if the reach search asks for it, and held here because the callback returns a
  // reference into it.
  std::shared_ptr<const ov_lint::Lint> old_lint;
  auto reached = reach::definition_reach(old_doc, newer_doc, changes, [&]() -> const ov_lint::Lint& {
    if (!old_lint) old_lint = old_lints().of(g.old_fork);
    return *old_lint;
  });
  auto reopened = reopen::reopened(*g.live, old_doc, g.from_id, g.label, changes, g.rounds, forks);
  // Moves changes away, so reach and reopened are worked out before it; the lock check below reads
  // them from out.changes.
  AttributedComparison out = attribute(newer, g.from_frontiers, g.people, std::move(changes), forks);
  out.reach = std::move(reached);
  out.reopened = std::move(reopened);
  returns::mark_returns(*g.live, g.from_id, out.changes);
  const auto held = ov_model::locks::read_locks(newer);
  out.locks = locks::broken_locks(newer_doc, &old_doc, held, out.changes);
  return out;
}

}  // namespace ov_core::who

namespace ov_core::returns {
void mark_returns(ov_crdt::Doc&, std::string_view, std::vector<who::Attributed>&) {}
}  // namespace ov_core::returns

namespace ov_core::session {

namespace {

Result<forks::ForkHandle> history_fork(forks::Forks& forks, ov_crdt::Doc& live, const ov_crdt::Frontiers& at) {
  auto fork = forks.at(live, at);
  if (!fork) return std::unexpected(Error::message("the document history could not be read: " + fork.error().text()));
  return fork;
}

}  // namespace

// Compares from with to, or with the draft when to is absent; current is read only in that case
// and saves loading the document from the store. The first failed lookup ends the call with its
// error.
Result<who::AttributedComparison> who_in(ov_store::Store& store, std::string_view from,
                                         std::optional<std::string_view> to,
                                         const ov_redline::CompareOptions& options,
                                         const ov_model::Document* current, forks::Forks& forks) {
  auto from_version = exports::find_version(store, from);
  if (!from_version) return std::unexpected(std::move(from_version.error()));
  std::optional<ov_store::Version> to_version;
  if (to) {
    auto v = exports::find_version(store, *to);
    if (!v) return std::unexpected(std::move(v.error()));
    to_version = std::move(*v);
  }
  auto frontiers = store.version_frontiers(from_version->id);
  if (!frontiers) return std::unexpected(Error(std::move(frontiers.error())));
  who::Gathered g;
  g.from_id = from_version->id;
  g.from_frontiers = *frontiers;
  g.live = &store.doc();
  auto old_fork = history_fork(forks, store.doc(), *frontiers);
  if (!old_fork) return std::unexpected(std::move(old_fork.error()));
  g.old_fork = std::move(*old_fork);
  if (to_version) {
    auto at = store.version_frontiers(to_version->id);
    if (!at) return std::unexpected(Error(std::move(at.error())));
    auto newer = history_fork(forks, store.doc(), *at);
    if (!newer) return std::unexpected(std::move(newer.error()));
    g.newer_fork = std::move(*newer);
    g.label = "\u201C" + to_version->name + "\u201D";
  } else {
    if (current) {
      // An aliasing pointer with no owner: it neither frees nor keeps the caller's document, which
      // must stay alive until the comparison returns.
      g.current = std::shared_ptr<const ov_model::Document>(std::shared_ptr<void>(), current);
    } else {
      auto doc = store.document();
      if (!doc) return std::unexpected(Error(std::move(doc.error())));
      g.current = std::make_shared<const ov_model::Document>(std::move(*doc));
    }
    g.label = "the draft";
  }
  auto versions = store.versions();
  if (!versions) return std::unexpected(Error(std::move(versions.error())));
  for (const auto& v : *versions) g.rounds.push_back(reopen::Round{v.id, v.name, v.created_ms});
  auto people = store.peers();
  if (!people) return std::unexpected(Error(std::move(people.error())));
  g.people = std::move(*people);
  return who::compare_gathered(g, options, forks);
}

Result<who::AttributedComparison> compare_who_in(ov_store::Store& store, std::string_view from,
                                                 std::optional<std::string_view> to,
                                                 const ov_redline::CompareOptions& options) {
  // These forks live for this call only, so the next call makes its own.
  forks::Forks own;
  return who_in(store, from, to, options, nullptr, own);
}

}  // namespace ov_core::session
