// Whole-tree reads, iterative: a node's children are appended to the table as its entries are
// read and pushed on an explicit stack, so nesting takes no call stack. The walk goes depth
// first, the order in which documents are mostly written, which keeps the container state it
// touches close together in memory.
#include "state/tree_read.hpp"

#include <algorithm>

namespace ov_crdt {

const TreeItem* TreeNode::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const std::pair<std::string, TreeItem>& e, std::string_view k) { return e.first < k; });
  return it != entries.end() && it->first == key ? &it->second : nullptr;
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

}  // namespace

Tree read_tree(const DocImpl& d, const ContainerId& id) {
  Tree t;
  // A root usually holds most of the document: the table's size bounds its node count and saves
  // the table's regrowth.
  if (id.is_root()) t.nodes.reserve(d.conts.size() + 1);
  t.nodes.emplace_back();
  t.nodes[0].id = id;
  t.nodes[0].kind = id.kind();
  // The item for a child container: a new node at the end of the table.
  auto child = [&t](const ContainerId& cid) {
    TreeItem item;
    item.node = static_cast<std::uint32_t>(t.nodes.size());
    TreeNode& n = t.nodes.emplace_back();
    n.id = cid;
    n.kind = cid.kind();
    return item;
  };
  // A document written in one go holds its containers in the table in the order of this walk,
  // so the slot after the last one found is tried before the id index.
  std::uint32_t last = kNone;
  auto slot_of = [&d, &last](const ContainerId& cid) {
    const std::uint32_t next = last + 1;
    if (next < d.conts.size() && d.conts[next]->id == cid) return last = next;
    const std::uint32_t ci = d.find_cont(cid);
    if (ci != kNone) last = ci;
    return ci;
  };
  std::vector<std::uint32_t> todo{0};
  while (!todo.empty()) {
    const std::uint32_t i = todo.back();
    todo.pop_back();
    const std::size_t first_child = t.nodes.size();
    const std::uint32_t ci = slot_of(t.nodes[i].id);
    if (ci == kNone) continue;
    prefetch_ahead(d, ci);
    const ContainerState& cs = d.cst(ci);
    switch (t.nodes[i].kind) {
      case Kind::Map: {
        std::vector<std::pair<std::string, TreeItem>> entries;
        entries.reserve(cs.map_visible);
        for (const auto& [key, slot] : cs.map) {
          if (slot.what == 2) continue;
          if (slot.what == 1) entries.emplace_back(key, child(*slot.child));
          else entries.emplace_back(key, TreeItem{slot.value, TreeItem::kValue});
        }
        t.nodes[i].entries = std::move(entries);
        break;
      }
      case Kind::List: {
        std::vector<TreeItem> items;
        items.reserve(static_cast<std::size_t>(cs.total.vis));
        for (Loc l = cs.first_loc(); !cs.at_end(l); cs.next_span(l)) {
          const Span& s = cs.span(l);
          if (s.deleted) continue;
          for (std::int32_t k = 0; k < s.len; ++k) {
            const ListItem& it = cs.items[s.content + static_cast<std::uint32_t>(k)];
            if (it.child) items.push_back(child(*it.child));
            else items.push_back(TreeItem{it.value, TreeItem::kValue});
          }
        }
        t.nodes[i].items = std::move(items);
        break;
      }
      case Kind::Text:
        t.nodes[i].delta = d.text_delta(cs);
        break;
    }
    for (std::size_t c = t.nodes.size(); c-- > first_child;) todo.push_back(static_cast<std::uint32_t>(c));
  }
  return t;
}

}  // namespace detail
}  // namespace ov_crdt
