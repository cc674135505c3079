// Whole-tree reads, iterative: a node's children are numbered as its entries are read and pushed
// on an explicit stack, so nesting takes no call stack. The walk goes depth first, the order in
// which documents are mostly written, which keeps the container state it touches close together
// in memory. A Tree holds everything read in its flat arrays, so a read makes a handful of
// allocations however large the tree.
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

// The walk is bound by memory latency: every container's state is its own allocation, and what
// it holds lies elsewhere again. As the table's next slots are mostly the next containers walked,
// their memory is asked for ahead, one level per step: three slots on, the state itself; two on
// (fetched the step before), the arrays it points to; one on, what those point to (a map's
// string values, a sequence's first leaf).
void prefetch_ahead(const DocImpl& d, std::uint32_t ci) {
#if defined(__wasm__)
  // no prefetch there, and reading ahead instead costs more than it saves
  (void)d;
  (void)ci;
#else
  const std::size_t n = d.conts.size();
  if (ci + 3 < n) {
    const char* p = reinterpret_cast<const char*>(d.conts[ci + 3].get());
    for (std::size_t line = 0; line < sizeof(ContainerState); line += 64) __builtin_prefetch(p + line);
  }
  if (ci + 2 < n) {
    const ContainerState& s = *d.conts[ci + 2];
    if (s.kind == Kind::Map) {
      if (!s.map.empty()) {
        const char* p = reinterpret_cast<const char*>(&*s.map.begin());
        const std::size_t bytes = s.map.size() * sizeof(*s.map.begin());
        for (std::size_t line = 0; line < bytes; line += 64) __builtin_prefetch(p + line);
      }
    } else if (!s.leaves.empty()) {
      __builtin_prefetch(s.leaves.data());
      if (s.kind == Kind::List) __builtin_prefetch(s.items.data());
      else __builtin_prefetch(s.text.data());
    }
  }
  if (ci + 1 < n) {
    const ContainerState& s = *d.conts[ci + 1];
    if (s.kind == Kind::Map) {
      for (const auto& [key, slot] : s.map)
        if (slot.what == 0 && slot.value.type() == Value::Type::String) __builtin_prefetch(&slot.value.as_string());
    } else if (s.first_leaf != kNone) {
      const char* p = reinterpret_cast<const char*>(&s.leaves[s.first_leaf]);
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
    }
  }
#endif
}

using Style = TreeVisitor::Style;

// The walk shared by read_tree and visit_tree. It decides what the tree holds and in which order;
// the sink records it. A sink has node(index, kind), key, value, child, run(styles), text and end,
// called as TreeVisitor describes.
template <class Sink>
class Walker {
 public:
  Walker(const DocImpl& d, Sink& s) : d_(d), s_(s) {}

  void run(const ContainerId& id) {
    named_.push_back(&id);
    std::vector<std::uint32_t> todo{0};
    while (!todo.empty()) {
      const std::uint32_t i = todo.back();
      todo.pop_back();
      const std::size_t first_child = named_.size();
      const ContainerId& cid = *named_[i];
      s_.node(i, cid.kind());
      const std::uint32_t ci = slot_of(cid);
      if (ci != kNone) {
        prefetch_ahead(d_, ci);
        const ContainerState& cs = d_.cst(ci);
        switch (cid.kind()) {
          case Kind::Map: map(cs); break;
          case Kind::List: list(cs); break;
          case Kind::Text: text(cs); break;
        }
      }
      s_.end();
      for (std::size_t c = named_.size(); c-- > first_child;) todo.push_back(static_cast<std::uint32_t>(c));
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

  // Ids live in the container states, which do not change during the read.
  void child(const ContainerId& cid) {
    named_.push_back(&cid);
    s_.child(cid);
  }

  void map(const ContainerState& cs) {
    for (const auto& [key, slot] : cs.map) {
      if (slot.what == 2) continue;
      s_.key(key);
      if (slot.what == 1) child(*slot.child);
      else s_.value(slot.value);
    }
  }

  void list(const ContainerState& cs) {
    walk_list_items(cs, [&](const ListItem& it) {
      if (it.child) child(*it.child);
      else s_.value(it.value);
    });
  }

  static bool same(const std::vector<Style>& a, const std::vector<Style>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
      if (a[k].first != b[k].first || !(*a[k].second == *b[k].second)) return false;
    return true;
  }

  // The styles in force are in pairs_: a new run starts unless they are the current run's.
  void styles_now() {
    if (open_ && same(pairs_, cur_)) return;
    cur_.swap(pairs_);
    open_ = true;
    s_.run(std::span<const Style>(cur_));
  }

  void text(const ContainerState& cs) {
    open_ = false;
    if (cs.frozen) {
      for (const auto& seg : cs.frozen->segments(cs.text)) {
        if (seg.text.empty()) continue;
        pairs_.clear();
        for (const auto& [k, v] : seg.attrs) pairs_.emplace_back(k, &v);
        styles_now();
        s_.text(seg.text);
      }
      return;
    }
    walk_text_runs(
        cs, scratch_, [&](std::string_view s) { s_.text(s); },
        [&](const std::vector<std::uint32_t>& winners) {
          pairs_.clear();
          for (auto m : winners) pairs_.emplace_back(cs.marks[m].key, &cs.marks[m].value);
          styles_now();
        });
  }

  const DocImpl& d_;
  Sink& s_;
  std::vector<const ContainerId*> named_;  // by node number
  std::uint32_t last_ = kNone;
  TextRunScratch scratch_;
  std::vector<Style> pairs_, cur_;  // the styles in force; the current run's
  bool open_ = false;               // a run of the current text is open
};

// Records the walk as a Tree.
class TreeBuilder {
 public:
  TreeBuilder(const DocImpl& d, Tree& t, const ContainerId& id) : t_(t) {
    // A root usually holds most of the document: the table's size bounds its node count and
    // saves the table's regrowth. The other arrays grow as they need: sized up front they are
    // mostly too large, and large blocks cost more than their regrowth.
    if (id.is_root()) t_.nodes.reserve(d.conts.size() + 1);
    t_.style_sets.push_back(TreeRange{});
    t_.nodes.push_back(TreeNode{id, id.kind(), {}});
  }

  void node(std::uint32_t i, Kind k) {
    node_ = i;
    kind_ = k;
    first_ = static_cast<std::uint32_t>(k == Kind::Map ? t_.entries.size() : k == Kind::List ? t_.items.size() : t_.runs.size());
  }
  void key(std::string_view k) {
    key_off_ = bytes(k);
    key_len_ = static_cast<std::uint32_t>(k.size());
  }
  void value(const Value& v) { add(plain(v)); }
  void child(const ContainerId& cid) {
    TreeItem item;
    item.node = static_cast<std::uint32_t>(t_.nodes.size());
    t_.nodes.push_back(TreeNode{cid, cid.kind(), {}});
    add(item);
  }
  void run(std::span<const Style> styles) {
    std::uint32_t set = 0;
    if (!styles.empty()) {
      TreeRange r{static_cast<std::uint32_t>(t_.entries.size()), static_cast<std::uint32_t>(styles.size())};
      for (const auto& [k, v] : styles) {
        TreeEntry e;
        e.key_off = bytes(k);
        e.key_len = static_cast<std::uint32_t>(k.size());
        e.item = plain(*v);
        t_.entries.push_back(e);
      }
      t_.style_sets.push_back(r);
      set = static_cast<std::uint32_t>(t_.style_sets.size() - 1);
    }
    // the run's characters follow its styles' bytes, each text() right after the one before
    TreeRun r;
    r.off = static_cast<std::uint32_t>(t_.bytes.size());
    r.styles = set;
    t_.runs.push_back(r);
  }
  void text(std::string_view s) {
    t_.bytes.append(s);
    t_.runs.back().len += static_cast<std::uint32_t>(s.size());
  }
  void end() {
    const std::size_t n = kind_ == Kind::Map ? t_.entries.size() : kind_ == Kind::List ? t_.items.size() : t_.runs.size();
    t_.nodes[node_].range = TreeRange{first_, static_cast<std::uint32_t>(n) - first_};
  }

 private:
  std::uint32_t bytes(std::string_view s) {
    auto off = static_cast<std::uint32_t>(t_.bytes.size());
    t_.bytes.append(s);
    return off;
  }

  void add(const TreeItem& it) {
    if (kind_ == Kind::Map) t_.entries.push_back(TreeEntry{key_off_, key_len_, it});
    else t_.items.push_back(it);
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

  Tree& t_;
  std::uint32_t node_ = 0;
  Kind kind_ = Kind::Map;
  std::uint32_t first_ = 0;
  std::uint32_t key_off_ = 0, key_len_ = 0;  // the pending map entry's key
};

// Hands the walk to a visitor.
struct VisitorSink {
  TreeVisitor& v;
  void node(std::uint32_t i, Kind) { v.node(i); }
  void key(std::string_view k) { v.key(k); }
  void value(const Value& x) { v.value(x); }
  void child(const ContainerId& id) { v.child(id); }
  void run(std::span<const Style> styles) { v.run(styles); }
  void text(std::string_view s) { v.text(s); }
  void end() { v.end(); }
};

}  // namespace

Tree read_tree(const DocImpl& d, const ContainerId& id) {
  Tree t;
  TreeBuilder b(d, t, id);
  Walker<TreeBuilder>(d, b).run(id);
  return t;
}

void visit_tree(const DocImpl& d, const ContainerId& id, TreeVisitor& v) {
  VisitorSink s{v};
  Walker<VisitorSink>(d, s).run(id);
}

}  // namespace detail

void Handle::visit_tree(TreeVisitor& v) const {
  with_doc(*doc_, [&](detail::DocImpl& d) { detail::visit_tree(d, id_, v); });
}
}  // namespace ov_crdt
