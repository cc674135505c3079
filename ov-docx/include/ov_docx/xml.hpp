#pragma once
// A read-only XML tree with namespaced names, node numbers and byte ranges, and the one escaping
// routine for text written into Word XML.
//
// Nodes are numbered in document order: the document node is 0, then every element, text
// (a CDATA section is a text node of its own), comment and processing instruction. Attributes,
// the XML declaration and white space outside the root element are not nodes. Document files
// keep these numbers, so they must never change for the same text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ov_docx::xml {

// The deepest element nesting a text may have; the root element is at level 1.
inline constexpr std::size_t max_depth = 256;

enum class Kind : std::uint8_t { document, element, text, comment, pi };

// Bytes [begin, end) of the text that was parsed: an element from its "<" to the end of its
// closing or only tag, a text node its characters as written (a CDATA section with its markup),
// a comment or instruction with its delimiters. The document node spans the whole text.
struct Range {
  std::size_t begin = 0;
  std::size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

struct Attribute {
  std::string_view name;   // as written, such as "w:val"
  std::string_view local;  // "val"
  std::string_view ns;     // the namespace its prefix is bound to; empty without a prefix
  std::string_view value;  // with references replaced
};

namespace detail {
struct TreeData;
}

class Node;

// Forward iteration over nodes, each step given by `Step`.
template <class Step>
class NodeRange {
 public:
  class iterator {
   public:
    using value_type = Node;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const detail::TreeData* data, std::uint32_t at, std::uint32_t stop)
        : data_(data), at_(at), stop_(stop) {}
    Node operator*() const;
    iterator& operator++() {
      at_ = Step::next(data_, at_, stop_);
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++*this;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const detail::TreeData* data_ = nullptr;
    std::uint32_t at_ = 0;
    std::uint32_t stop_ = 0;
  };
  NodeRange(const detail::TreeData* data, std::uint32_t first, std::uint32_t stop)
      : data_(data), first_(first), stop_(stop) {}
  iterator begin() const { return {data_, first_, stop_}; }
  iterator end() const { return {data_, stop_, stop_}; }
  bool empty() const { return first_ == stop_; }

 private:
  const detail::TreeData* data_;
  std::uint32_t first_;
  std::uint32_t stop_;
};

namespace detail {
struct SiblingStep {
  static std::uint32_t next(const TreeData* d, std::uint32_t at, std::uint32_t stop);
};
struct ElementStep {
  static std::uint32_t next(const TreeData* d, std::uint32_t at, std::uint32_t stop);
};
struct OrderStep {
  static std::uint32_t next(const TreeData*, std::uint32_t at, std::uint32_t) { return at + 1; }
};
struct DescendantElementStep {
  static std::uint32_t next(const TreeData* d, std::uint32_t at, std::uint32_t stop);
};
}  // namespace detail

using Children = NodeRange<detail::SiblingStep>;
using Elements = NodeRange<detail::ElementStep>;
using Descendants = NodeRange<detail::OrderStep>;
using DescendantElements = NodeRange<detail::DescendantElementStep>;

class Attributes;

// A handle on one node of a tree, or none (the default value, false in a test). Handles stay
// valid while their tree lives, also when the tree is moved.
class Node {
 public:
  Node() = default;
  explicit operator bool() const { return data_ != nullptr; }

  Kind kind() const;
  bool is_element() const { return data_ && kind() == Kind::element; }
  bool is_text() const { return data_ && kind() == Kind::text; }
  // A text node that was written as a CDATA section.
  bool is_cdata() const;
  // The position in document order (the document node is 0).
  std::uint32_t number() const { return index_; }
  Range range() const;

  // An element's or instruction's name as written ("w:p"), its local part and namespace.
  std::string_view name() const;
  std::string_view local() const;
  std::string_view ns() const;
  // An element with this namespace and local name.
  bool is(std::string_view ns, std::string_view local) const;

  // A text node's characters, a comment's text, an instruction's data; empty for elements.
  std::string_view value() const;
  // A text node's characters; for an element, the characters of its text children joined.
  std::string text() const;

  Node parent() const;
  Node first_child() const;
  Node next_sibling() const;
  // The first child element with this namespace and local name, or none.
  Node child(std::string_view ns, std::string_view local) const;
  Children children() const;
  Elements elements() const;
  // This node and every node inside it, in document order.
  Descendants descendants() const;
  // The elements among `descendants()`.
  DescendantElements descendant_elements() const;

  Attributes attributes() const;
  // The value of the attribute with this local name and no namespace, or none.
  std::optional<std::string_view> attr(std::string_view local) const;
  // The value of the attribute with this namespace and local name, or none.
  std::optional<std::string_view> attr(std::string_view ns, std::string_view local) const;

  friend bool operator==(const Node& a, const Node& b) {
    return a.data_ == b.data_ && a.index_ == b.index_;
  }

 private:
  friend class Tree;
  friend class Attributes;
  template <class>
  friend class NodeRange;
  Node(const detail::TreeData* data, std::uint32_t index) : data_(data), index_(index) {}
  const detail::TreeData* data_ = nullptr;
  std::uint32_t index_ = 0;
};

class Attributes {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  Attribute operator[](std::size_t i) const;
  class iterator {
   public:
    using value_type = Attribute;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    iterator(const Attributes* of, std::size_t at) : of_(of), at_(at) {}
    Attribute operator*() const { return (*of_)[at_]; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator old = *this;
      ++at_;
      return old;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    const Attributes* of_ = nullptr;
    std::size_t at_ = 0;
  };
  iterator begin() const { return {this, 0}; }
  iterator end() const { return {this, count_}; }

 private:
  friend class Node;
  Attributes(const detail::TreeData* data, std::uint32_t first, std::uint32_t count)
      : data_(data), first_(first), count_(count) {}
  const detail::TreeData* data_;
  std::uint32_t first_;
  std::uint32_t count_;
};

// One parsed XML text. It keeps its own copy of the characters it needs.
class Tree {
 public:
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  ~Tree();

  Node document() const { return {data_.get(), 0}; }
  // The first element of the document.
  Node root() const;
  // The number of nodes, the document node included.
  std::size_t size() const;
  // The node with this number, or none.
  Node node(std::uint32_t number) const;

 private:
  friend std::expected<Tree, std::string> parse(std::string_view text);
  explicit Tree(std::unique_ptr<detail::TreeData> data);
  std::unique_ptr<detail::TreeData> data_;
};

// Parses one XML text. A leading byte order mark is set aside (ranges still count its bytes).
// Refused, with a lower-case fragment: what the parser finds malformed ("… at byte {n}"), any
// document type declaration (so no entity of the text's own is ever expanded), elements nested
// deeper than `max_depth` ("elements nest more than 256 deep"). White space in text is kept.
std::expected<Tree, std::string> parse(std::string_view text);

// The text made safe for Word XML, in element content and in double-quoted attribute values
// alike: & < > and the double quote become entities; tab, line feed and carriage return stay;
// other characters below U+0020 and U+FFFE, U+FFFF are dropped; the rest (the apostrophe too)
// is copied.
std::string esc(std::string_view text);
void esc_to(std::string& out, std::string_view text);

template <class Step>
Node NodeRange<Step>::iterator::operator*() const {
  return Node(data_, at_);
}

}  // namespace ov_docx::xml
