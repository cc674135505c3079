// Whole-tree reads. The nodes table doubles as the work queue: a node's children are appended
// as its entries are read, and the loop goes on with the next node, so nesting takes no stack.
#include "state/tree_read.hpp"

#include <algorithm>

namespace ov_crdt {

const TreeItem* TreeNode::find(std::string_view key) const {
  auto it = std::lower_bound(entries.begin(), entries.end(), key,
                             [](const std::pair<std::string, TreeItem>& e, std::string_view k) { return e.first < k; });
  return it != entries.end() && it->first == key ? &it->second : nullptr;
}

namespace detail {

Tree read_tree(const DocImpl& d, const ContainerId& id) {
  Tree t;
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
  for (std::size_t i = 0; i < t.nodes.size(); ++i) {
    const std::uint32_t ci = d.find_cont(t.nodes[i].id);
    if (ci == kNone) continue;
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
  }
  return t;
}

}  // namespace detail
}  // namespace ov_crdt
