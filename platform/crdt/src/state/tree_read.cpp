// Whole-tree reads, iterative: a node's children are appended to the table as its entries are
// read and pushed on an explicit stack, so nesting takes no call stack. The walk goes depth
// first, the order in which documents are mostly written, which keeps the container state it
// touches close together in memory. Everything read goes into the tree's flat arrays, so a read
// makes a handful of allocations however large the tree.
#include "state/tree_read.hpp"

#include <algorithm>
#include <cmath>

#include "state/text_runs.hpp"

namespace ov_crdt {

namespace {

bool same_item(const Tree& a, const TreeItem& x, const Tree& b, const TreeItem& y) {
  if (x.is_node() || y.is_node()) return x.node == y.node;
  if (x.type != y.type) return false;
  switch (x.type) {
    case Value::Type::Null: return true;
    case Value::Type::Bool:
    case Value::Type::I64: return x.bits == y.bits;
    case Value::Type::Double: return x.bits == y.bits || (std::isnan(x.as_double()) && std::isnan(y.as_double()));
    case Value::Type::String: return a.str(x) == b.str(y);
    default: return a.complex(x) == b.complex(y);
  }
}

bool same_entries(const Tree& a, std::span<const TreeEntry> x, const Tree& b, std::span<const TreeEntry> y) {
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i)
    if (a.key(x[i]) != b.key(y[i]) || !same_item(a, x[i].item, b, y[i].item)) return false;
  return true;
}

}  // namespace

const TreeItem* Tree::find(const TreeNode& map, std::string_view k) const {
  auto e = entries_of(map);
  auto it = std::lower_bound(e.begin(), e.end(), k, [this](const TreeEntry& x, std::string_view v) { return key(x) < v; });
  return it != e.end() && key(*it) == k ? &it->item : nullptr;
}

Value Tree::value(const TreeItem& it) const {
  if (it.is_node()) return Value();
  switch (it.type) {
    case Value::Type::Null: return Value();
    case Value::Type::Bool: return Value(it.as_bool());
    case Value::Type::Double: return Value(it.as_double());
    case Value::Type::I64: return Value(it.as_i64());
    case Value::Type::String: return Value(str(it));
    default: return complex(it);
  }
}

bool Tree::equals(const TreeItem& it, const Value& v) const {
  if (it.is_node() || it.type != v.type()) return false;
  switch (it.type) {
    case Value::Type::Null: return true;
    case Value::Type::Bool: return it.as_bool() == v.as_bool();
    case Value::Type::I64: return it.as_i64() == v.as_i64();
    case Value::Type::Double: return Value(it.as_double()) == v;
    case Value::Type::String: return str(it) == v.as_string();
    default: return complex(it) == v;
  }
}

std::vector<Segment> Tree::delta(const TreeNode& text) const {
  std::vector<Segment> out;
  if (text.kind != Kind::Text) return out;
  for (const TreeRun& r : runs_of(text)) {
    Segment s{std::string(this->text(r)), {}};
    for (const TreeEntry& e : styles_of(r)) s.attrs.emplace_back(std::string(key(e)), value(e.item));
    out.push_back(std::move(s));
  }
  return out;
}

bool Tree::operator==(const Tree& o) const {
  if (nodes.size() != o.nodes.size()) return false;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const TreeNode& x = nodes[i];
    const TreeNode& y = o.nodes[i];
    if (!(x.id == y.id) || x.kind != y.kind || x.range.count != y.range.count) return false;
    switch (x.kind) {
      case Kind::Map:
        if (!same_entries(*this, entries_of(x), o, o.entries_of(y))) return false;
        break;
      case Kind::List: {
        auto a = items_of(x), b = o.items_of(y);
        for (std::size_t k = 0; k < a.size(); ++k)
          if (!same_item(*this, a[k], o, b[k])) return false;
        break;
      }
      case Kind::Text: {
        auto a = runs_of(x), b = o.runs_of(y);
        for (std::size_t k = 0; k < a.size(); ++k)
          if (text(a[k]) != o.text(b[k]) || !same_entries(*this, styles_of(a[k]), o, o.styles_of(b[k]))) return false;
        break;
      }
    }
  }
  return true;
}

namespace detail {
namespace {

// The walk is bound by memory latency: every container's state is its own allocation. As the
// table's next slots are mostly the next containers walked, their state is fetched ahead: two
// slots on, the state itself; one slot on (fetched the step before), what it points to.
void prefetch_ahead(const DocImpl& d, std::uint32_t ci) {
  if (ci + 2 < d.conts.size()) {
    const char* p = reinterpret_cast<const char*>(d.conts[ci + 2].get());
    for (std::size_t line = 0; line < sizeof(ContainerState); line += 64) __builtin_prefetch(p + line);
  }
  if (ci + 1 < d.conts.size()) {
    const ContainerState& n = *d.conts[ci + 1];
    if (n.kind == Kind::Map) {
      if (!n.map.empty()) __builtin_prefetch(&*n.map.begin());
    } else {
      __builtin_prefetch(n.leaves.data());
      if (n.kind == Kind::List) __builtin_prefetch(n.items.data());
      else __builtin_prefetch(n.text.data());
    }
  }
}

class TreeReader {
 public:
  TreeReader(const DocImpl& d, Tree& t) : d_(d), t_(t) {}

  void run(const ContainerId& id) {
    // A root usually holds most of the document: the table's size bounds its node count and
    // saves the table's regrowth. The other arrays grow as they need: sized up front they are
    // mostly too large, and large blocks cost more than their regrowth.
    if (id.is_root()) t_.nodes.reserve(d_.conts.size() + 1);
    t_.style_sets.push_back(TreeRange{});
    t_.nodes.push_back(TreeNode{id, id.kind(), {}});
    std::vector<std::uint32_t> todo{0};
    while (!todo.empty()) {
      const std::uint32_t i = todo.back();
      todo.pop_back();
      const std::size_t first_child = t_.nodes.size();
      const std::uint32_t ci = slot_of(t_.nodes[i].id);
      if (ci == kNone) continue;
      prefetch_ahead(d_, ci);
      const ContainerState& cs = d_.cst(ci);
      // The node table grows while the node is read: its range is set afterwards.
      TreeRange range;
      switch (t_.nodes[i].kind) {
        case Kind::Map: map(cs, range); break;
        case Kind::List: list(cs, range); break;
        case Kind::Text: text(cs, range); break;
      }
      t_.nodes[i].range = range;
      for (std::size_t c = t_.nodes.size(); c-- > first_child;) todo.push_back(static_cast<std::uint32_t>(c));
    }
  }

 private:
  // A document written in one go holds its containers in the table in the order of this walk,
  // so the slot after the last one found is tried before the id index.
  std::uint32_t slot_of(const ContainerId& cid) {
    const std::uint32_t next = last_ + 1;
    if (next < d_.conts.size() && d_.conts[next]->id == cid) return last_ = next;
    const std::uint32_t ci = d_.find_cont(cid);
    if (ci != kNone) last_ = ci;
    return ci;
  }

  std::uint32_t bytes(std::string_view s) {
    auto off = static_cast<std::uint32_t>(t_.bytes.size());
    t_.bytes.append(s);
    return off;
  }

  // The item for a child container: a new node at the end of the table.
  TreeItem child(const ContainerId& cid) {
    TreeItem item;
    item.node = static_cast<std::uint32_t>(t_.nodes.size());
    t_.nodes.push_back(TreeNode{cid, cid.kind(), {}});
    return item;
  }

  TreeItem plain(const Value& v) {
    TreeItem it;
    it.type = v.type();
    switch (v.type()) {
      case Value::Type::Null: break;
      case Value::Type::Bool: it.bits = v.as_bool() ? 1 : 0; break;
      case Value::Type::Double: {
        double x = v.as_double();
        std::memcpy(&it.bits, &x, sizeof x);
        break;
      }
      case Value::Type::I64: it.bits = static_cast<std::uint64_t>(v.as_i64()); break;
      case Value::Type::String: {
        const std::string& s = v.as_string();
        it.bits = static_cast<std::uint64_t>(bytes(s)) << 32 | static_cast<std::uint32_t>(s.size());
        break;
      }
      default:
        it.bits = t_.values.size();
        t_.values.push_back(v);
        break;
    }
    return it;
  }

  void map(const ContainerState& cs, TreeRange& range) {
    range.first = static_cast<std::uint32_t>(t_.entries.size());
    for (const auto& [key, slot] : cs.map) {
      if (slot.what == 2) continue;
      TreeEntry e;
      e.key_off = bytes(key);
      e.key_len = static_cast<std::uint32_t>(key.size());
      e.item = slot.what == 1 ? child(*slot.child) : plain(slot.value);
      t_.entries.push_back(e);
    }
    range.count = static_cast<std::uint32_t>(t_.entries.size()) - range.first;
  }

  void list(const ContainerState& cs, TreeRange& range) {
    range.first = static_cast<std::uint32_t>(t_.items.size());
    for (Loc l = cs.first_loc(); !cs.at_end(l); cs.next_span(l)) {
      const Span& s = cs.span(l);
      if (s.deleted) continue;
      for (std::int32_t k = 0; k < s.len; ++k) {
        const ListItem& it = cs.items[s.content + static_cast<std::uint32_t>(k)];
        t_.items.push_back(it.child ? child(*it.child) : plain(it.value));
      }
    }
    range.count = static_cast<std::uint32_t>(t_.items.size()) - range.first;
  }

  // A style set from (key, value) pairs sorted by key: the set of the text's last run when it
  // holds the same styles, else a new one (the empty set is always set 0).
  template <class Pairs>
  std::uint32_t style_set(const Pairs& pairs, std::uint32_t last) {
    if (pairs.empty()) return 0;
    if (last != 0) {
      const TreeRange& r = t_.style_sets[last];
      bool same = r.count == pairs.size();
      for (std::size_t k = 0; same && k < pairs.size(); ++k) {
        const TreeEntry& e = t_.entries[r.first + k];
        same = t_.key(e) == pairs[k].first && t_.equals(e.item, *pairs[k].second);
      }
      if (same) return last;
    }
    TreeRange r{static_cast<std::uint32_t>(t_.entries.size()), static_cast<std::uint32_t>(pairs.size())};
    for (const auto& [k, v] : pairs) {
      TreeEntry e;
      e.key_off = bytes(k);
      e.key_len = static_cast<std::uint32_t>(k.size());
      e.item = plain(*v);
      t_.entries.push_back(e);
    }
    t_.style_sets.push_back(r);
    return static_cast<std::uint32_t>(t_.style_sets.size() - 1);
  }

  // Appends a run, joining it with the text's last run when it has the same styles.
  void run_of(std::string_view s, std::uint32_t styles, const TreeRange& range) {
    if (t_.runs.size() > range.first) {
      TreeRun& last = t_.runs.back();
      if (last.styles == styles && last.off + last.len == t_.bytes.size()) {
        t_.bytes.append(s);
        last.len += static_cast<std::uint32_t>(s.size());
        return;
      }
    }
    TreeRun r;
    r.len = static_cast<std::uint32_t>(s.size());
    r.off = bytes(s);
    r.styles = styles;
    t_.runs.push_back(r);
  }

  void text(const ContainerState& cs, TreeRange& range) {
    range.first = static_cast<std::uint32_t>(t_.runs.size());
    auto& pairs = pairs_;
    if (cs.frozen) {
      for (const Segment& seg : *cs.frozen) {
        if (seg.text.empty()) continue;
        pairs.clear();
        for (const auto& [k, v] : seg.attrs) pairs.emplace_back(k, &v);
        const std::uint32_t last = t_.runs.size() > range.first ? t_.runs.back().styles : 0;
        run_of(seg.text, style_set(pairs, last), range);
      }
    } else {
      std::uint32_t styles = 0;
      walk_text_runs(
          cs, scratch_, [&](std::string_view s) { run_of(s, styles, range); },
          [&](const std::vector<std::uint32_t>& winners) {
            pairs.clear();
            for (auto m : winners) pairs.emplace_back(cs.marks[m].key, &cs.marks[m].value);
            const std::uint32_t last = t_.runs.size() > range.first ? t_.runs.back().styles : 0;
            styles = style_set(pairs, last);
          });
    }
    range.count = static_cast<std::uint32_t>(t_.runs.size()) - range.first;
  }

  const DocImpl& d_;
  Tree& t_;
  std::uint32_t last_ = kNone;
  TextRunScratch scratch_;
  std::vector<std::pair<std::string_view, const Value*>> pairs_;
};

}  // namespace

Tree read_tree(const DocImpl& d, const ContainerId& id) {
  Tree t;
  TreeReader(d, t).run(id);
  return t;
}

}  // namespace detail
}  // namespace ov_crdt
