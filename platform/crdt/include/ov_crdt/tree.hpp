// Whole-tree reads: a container and everything under it, read in one call under one lock, as a
// flat table of nodes (Map::tree, List::tree, Text::tree).
//
// The tree owns everything it read in a few flat arrays: a node's map entries, list elements or
// text runs are a range of one array, and every key and string is a range of one byte buffer.
// Scalars are held in the items themselves; only lists, maps and bytes are kept as Values.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_crdt/doc.hpp"
#include "ov_crdt/types.hpp"
#include "ov_crdt/value.hpp"

namespace ov_crdt {

// An entry of a map, an element of a list or a style of a text run: a plain value, or a child
// container given as the index of its node in Tree::nodes.
struct TreeItem {
  static constexpr std::uint32_t kValue = 0xFFFFFFFFu;
  std::uint32_t node = kValue;          // index into Tree::nodes, or kValue
  Value::Type type = Value::Type::Null;  // of a plain value
  // Bool: 0 or 1; Double: its bits; I64: its bits; String: offset << 32 | length in Tree::bytes;
  // List, Map, Binary, Container: index into Tree::values.
  std::uint64_t bits = 0;

  bool is_node() const { return node != kValue; }
  bool is_string() const { return !is_node() && type == Value::Type::String; }
  bool as_bool() const { return bits != 0; }
  double as_double() const {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  std::int64_t as_i64() const { return static_cast<std::int64_t>(bits); }
};

struct TreeEntry {
  std::uint32_t key_off = 0, key_len = 0;  // in Tree::bytes
  TreeItem item;
};

// A maximal run of a text's characters with one set of styles.
struct TreeRun {
  std::uint32_t off = 0, len = 0;  // UTF-8 bytes in Tree::bytes
  std::uint32_t styles = 0;        // index into Tree::style_sets; 0 is the empty set
};

struct TreeRange {
  std::uint32_t first = 0, count = 0;
};

// One container as its handle reads it: a map's visible entries (Map::keys with Map::get), keys
// ascending by bytes; a list's visible elements (List::get), in order; a text's Text::delta.
// `range` indexes Tree::entries, Tree::items or Tree::runs by kind.
struct TreeNode {
  ContainerId id;
  Kind kind = Kind::Map;
  TreeRange range;
};

// nodes[0] is the container that was read. Every other node is the child of exactly one item,
// and its index is greater than the index of the node that holds that item.
struct Tree {
  std::vector<TreeNode> nodes;
  std::vector<TreeEntry> entries;     // map entries; also the styles of the style sets
  std::vector<TreeItem> items;        // list elements
  std::vector<TreeRun> runs;          // text runs
  std::vector<TreeRange> style_sets;  // ranges of entries, sorted by key; [0] is empty
  std::vector<Value> values;          // plain lists, maps and bytes
  std::string bytes;                  // every key, string and text

  const TreeNode& root() const { return nodes.front(); }
  std::span<const TreeEntry> entries_of(const TreeNode& n) const { return slice(entries, n); }
  std::span<const TreeItem> items_of(const TreeNode& n) const { return slice(items, n); }
  std::span<const TreeRun> runs_of(const TreeNode& n) const { return slice(runs, n); }
  std::span<const TreeEntry> styles_of(const TreeRun& r) const {
    const TreeRange& s = style_sets[r.styles];
    return std::span<const TreeEntry>(entries.data() + s.first, s.count);
  }
  std::string_view key(const TreeEntry& e) const { return std::string_view(bytes).substr(e.key_off, e.key_len); }
  std::string_view text(const TreeRun& r) const { return std::string_view(bytes).substr(r.off, r.len); }
  std::string_view str(const TreeItem& it) const {  // a String item's text
    return std::string_view(bytes).substr(static_cast<std::uint32_t>(it.bits >> 32), static_cast<std::uint32_t>(it.bits));
  }
  const Value& complex(const TreeItem& it) const { return values[static_cast<std::size_t>(it.bits)]; }

  // The entry under a key of a map node, or null when the key is absent.
  const TreeItem* find(const TreeNode& map, std::string_view key) const;
  // A plain item as a Value.
  Value value(const TreeItem& it) const;
  // Whether a plain item holds the value.
  bool equals(const TreeItem& it, const Value& v) const;
  // A text node's runs as Text::delta gives them.
  std::vector<Segment> delta(const TreeNode& text) const;

  // Same containers with the same content (offsets and the sharing of style sets aside).
  bool operator==(const Tree&) const;

 private:
  template <class T>
  static std::span<const T> slice(const std::vector<T>& v, const TreeNode& n) {
    return std::span<const T>(v.data() + n.range.first, n.range.count);
  }
};

// The same whole-tree read given as calls instead of a Tree (Handle::visit_tree), for a reader that
// turns it straight into a form of its own. The calls come while the document's lock is held: a
// visitor must not call the document. Every view it is given is valid only until the read returns.
//
// Nodes are numbered as in Tree::nodes: the container read is node 0, and each child() names the
// next number. Every node's content comes once, between node() and end(), and the contents come
// depth first: a node's, then its first child's with everything under it, then its second
// child's, and so on. A map gives key() then value() or child() per entry, keys ascending by
// bytes; a list gives value() or child() per element; a text gives its maximal runs as Text::delta
// does, each as run() with its styles, then text() once or more for its characters.
class TreeVisitor {
 public:
  using Style = std::pair<std::string_view, const Value*>;

  virtual ~TreeVisitor() = default;
  virtual void node(std::uint32_t index) = 0;  // the content of node `index` follows
  virtual void key(std::string_view key) = 0;
  virtual void value(const Value& v) = 0;          // a plain entry or element
  virtual void child(const ContainerId& id) = 0;  // a child container: the next node
  virtual void run(std::span<const Style> styles) = 0;  // sorted by key; empty for plain text
  virtual void text(std::string_view utf8) = 0;         // a non-empty stretch of the current run
  virtual void end() = 0;                               // the end of the node's content
};

}  // namespace ov_crdt
