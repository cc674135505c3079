// Checks a whole-tree read against what the container handles read, one call at a time.
#pragma once
#include <gtest/gtest.h>

#include <ov_crdt/crdt.hpp>
#include <string>
#include <variant>
#include <vector>

namespace ov_crdt::testing {

// Empty when the tree's node `at` reads like the handle; otherwise where and how they differ.
// Also checks the table's shape: children come after their parent, and each node is the child
// of exactly one item.
class TreeCheck {
 public:
  // Keeps the tree by reference, so it must outlive the checker. An object is good for one run: a
  // second would add to the counts of the first.
  explicit TreeCheck(const Tree& t) : t_(t), seen_(t.nodes.size(), 0) {}

  std::string run(const Entry& root) {
    if (t_.nodes.empty()) return "no nodes";
    // No item points at the root, so its one reference is counted by hand. An item that did point
    // at node 0 fails the order check in item().
    seen_[0] = 1;
    std::string err = node(0, root, "root");
    if (!err.empty()) return err;
    // The counts are complete only after a walk without a mismatch. A 0 here is a node the walk
    // never reached, a 2 is a node shared by two items.
    for (std::size_t i = 0; i < seen_.size(); ++i)
      if (seen_[i] != 1) return "node " + std::to_string(i) + " is referenced " + std::to_string(seen_[i]) + " times";
    return "";
  }

 private:
  std::string item(std::uint32_t parent, const TreeItem& it, const Entry& e, const std::string& where) {
    if (std::holds_alternative<std::monostate>(e)) return where + ": the handle reads nothing";
    if (const auto* v = std::get_if<Value>(&e)) {
      if (it.is_node()) return where + ": a node where the handle reads the value " + v->to_json();
      // value() and equals() are two separate reads of the same item, so both have to agree with
      // the handle.
      if (!(t_.value(it) == *v) || !t_.equals(it, *v))
        return where + ": value " + t_.value(it).to_json() + " where the handle reads " + v->to_json();
      return "";
    }
    if (!it.is_node()) return where + ": the value " + t_.value(it).to_json() + " where the handle reads a container";
    // A child index must be above its parent's, so the recursion only moves forward and ends even
    // on a malformed table. The upper bound must hold before seen_ and nodes are indexed.
    if (it.node <= parent || it.node >= t_.nodes.size()) return where + ": child index " + std::to_string(it.node) + " out of order";
    ++seen_[it.node];
    return node(it.node, e, where);
  }

  std::string node(std::uint32_t at, const Entry& e, const std::string& where) {
    const TreeNode& n = t_.nodes[at];
    if (const auto* m = std::get_if<Map>(&e)) {
      if (n.kind != Kind::Map || !(n.id == m->id())) return where + ": not the map " + m->id().to_string();
      if (n.range.first + n.range.count > t_.entries.size()) return where + ": entries out of range";
      auto keys = m->keys();
      auto entries = t_.entries_of(n);
      // Equal sizes let one index serve both sides below. Comparing position by position also
      // checks the order of the keys.
      if (keys.size() != entries.size()) return where + ": " + std::to_string(entries.size()) + " entries, the handle reads " + std::to_string(keys.size());
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const std::string k(t_.key(entries[i]));
        if (k != keys[i]) return where + ": key " + k + " where the handle reads " + keys[i];
        // Compares addresses, not contents: find has to land on the very item in the table, so an
        // equal item elsewhere does not pass.
        if (t_.find(n, keys[i]) != &entries[i].item) return where + ": find(" + keys[i] + ") misses";
        auto err = item(at, entries[i].item, m->get(keys[i]), where + "." + keys[i]);
        if (!err.empty()) return err;
      }
      return "";
    }
    if (const auto* l = std::get_if<List>(&e)) {
      if (n.kind != Kind::List || !(n.id == l->id())) return where + ": not the list " + l->id().to_string();
      if (n.range.first + n.range.count > t_.items.size()) return where + ": items out of range";
      auto items = t_.items_of(n);
      if (items.size() != l->size()) return where + ": " + std::to_string(items.size()) + " items, the handle reads " + std::to_string(l->size());
      for (std::size_t i = 0; i < items.size(); ++i) {
        auto err = item(at, items[i], l->get(i), where + "[" + std::to_string(i) + "]");
        if (!err.empty()) return err;
      }
      return "";
    }
    // Maps and lists returned above, and item() keeps empty entries and values away, so a text is
    // left; std::get would throw on anything else.
    const Text& t = std::get<Text>(e);
    if (n.kind != Kind::Text || !(n.id == t.id())) return where + ": not the text " + t.id().to_string();
    if (n.range.first + n.range.count > t_.runs.size()) return where + ": runs out of range";
    if (!(t_.delta(n) == t.delta())) return where + ": the delta differs from the handle's";
    return "";
  }

  const Tree& t_;
  std::vector<int> seen_;
};

// The temporary tree lives until the end of the full expression, which covers the whole run.
inline std::string tree_mismatch(const Map& m) { return TreeCheck(m.tree()).run(m); }
inline std::string tree_mismatch(const List& l) { return TreeCheck(l.tree()).run(l); }
inline std::string tree_mismatch(const Text& t) { return TreeCheck(t.tree()).run(t); }

}  // namespace ov_crdt::testing
