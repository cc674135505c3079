// Whole-tree reads: a container and everything under it, read in one call under one lock, as a
// flat table of nodes (Map::tree, List::tree, Text::tree).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_crdt/doc.hpp"
#include "ov_crdt/types.hpp"
#include "ov_crdt/value.hpp"

namespace ov_crdt {

// An entry of a map or an element of a list: a plain value, or a child container given as the
// index of its node in Tree::nodes.
struct TreeItem {
  static constexpr std::uint32_t kValue = 0xFFFFFFFFu;
  Value value;                  // when not a node
  std::uint32_t node = kValue;  // index into Tree::nodes, or kValue
  bool is_node() const { return node != kValue; }
  bool operator==(const TreeItem&) const = default;
};

// One container as its handle reads it: a map's visible entries (Map::keys with Map::get), a
// list's visible elements (List::get), a text's Text::delta.
struct TreeNode {
  ContainerId id;
  Kind kind = Kind::Map;
  std::vector<std::pair<std::string, TreeItem>> entries;  // map: keys ascending by bytes
  std::vector<TreeItem> items;                            // list: in order
  std::vector<Segment> delta;                             // text: maximal runs
  // The entry under a key of a map node, or null when the key is absent.
  const TreeItem* find(std::string_view key) const;
  bool operator==(const TreeNode&) const = default;
};

// nodes[0] is the container that was read. Every other node is the child of exactly one item,
// and its index is greater than the index of the node that holds that item.
struct Tree {
  std::vector<TreeNode> nodes;
  const TreeNode& root() const { return nodes.front(); }
  bool operator==(const Tree&) const = default;
};

}  // namespace ov_crdt
