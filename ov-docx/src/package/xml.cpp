/*
 * Parses XML into a flat table of records and gives read-only access to it. parse lets pugixml
 * work in place on a copy of the text, then walks its tree once, storing names and values as
 * offsets into that copy, resolving namespaces and finding each node's byte range in the original
 * text. Records stand in document order, and the field last holds the number just past a node's
 * subtree, so Node and the iteration steps move by comparing numbers. Nodes and the views they
 * return point into the Tree's data, so the Tree must outlive them.
 */
#include "ov_docx/xml.hpp"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "package/xml_tree.hpp"
#include "text.hpp"

namespace ov_docx::xml {

using detail::AttrRec;
using detail::kNone;
using detail::NodeRec;
using detail::TreeData;

namespace {

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";
// Positions in the tree's namespace table; they must match the order in which Scope's constructor
// fills it.
constexpr std::uint32_t kNoNs = 0, kXml = 1, kXmlns = 2;

std::string at_byte(std::string message, std::size_t offset) {
  message += " at byte ";
  message += std::to_string(offset);
  return message;
}

// Prefixes in scope while the walk is inside an element, innermost last.
class Scope {
 public:
  explicit Scope(std::vector<std::string_view>& namespaces) : namespaces_(namespaces) {
    namespaces_ = {std::string_view(), kXmlNs, kXmlnsNs};
    // The XML standard binds these two prefixes without a declaration. They lie below every mark
    // that parse takes, so pop_to does not remove them.
    bindings_.push_back({"xml", kXml});
    bindings_.push_back({"xmlns", kXmlns});
  }
  std::size_t mark() const { return bindings_.size(); }
  // Takes back the bindings made since the matching mark. The remembered answer may come from one
  // of them, so it is dropped, but only if something was removed.
  void pop_to(std::size_t mark) {
    if (bindings_.size() != mark) {
      bindings_.resize(mark);
      cache_valid_ = false;
    }
  }
  // `prefix` empty: the default namespace.
  void bind(std::string_view prefix, std::string_view uri) {
    std::uint32_t ns = kNoNs;
    // An empty address takes the default namespace away again and keeps number 0. Otherwise two
    // prefixes for one address share a number, the first new address getting 3.
    if (!uri.empty()) {
      auto [it, added] = interned_.try_emplace(uri, static_cast<std::uint32_t>(namespaces_.size()));
      if (added) namespaces_.push_back(uri);
      ns = it->second;
    }
    bindings_.push_back({prefix, ns});
    cache_valid_ = false;
  }
  // An unbound prefix gives no namespace: the text is still read, and no reader matches it.
  std::uint32_t lookup(std::string_view prefix) {
    // Word parts name almost every element with one prefix; remembering the last answer
    // spares the walk through some thirty declarations of the root element.
    if (cache_valid_ && prefix == cache_prefix_) return cache_ns_;
    std::uint32_t ns = kNoNs;
    // Searched from the innermost binding outwards, so that an inner declaration hides an outer
    // one for the same prefix.
    for (auto it = bindings_.rbegin(); it != bindings_.rend(); ++it)
      if (it->prefix == prefix) {
        ns = it->ns;
        break;
      }
    // A prefix that was not found is remembered too, as kNoNs.
    cache_valid_ = true;
    cache_prefix_ = prefix;
    cache_ns_ = ns;
    return ns;
  }

 private:
  struct Binding {
    std::string_view prefix;
    std::uint32_t ns;
  };
  std::vector<std::string_view>& namespaces_;
  std::vector<Binding> bindings_;
  std::unordered_map<std::string_view, std::uint32_t> interned_;
  bool cache_valid_ = false;
  std::string_view cache_prefix_;
  std::uint32_t cache_ns_ = kNoNs;
};

// Turns pugixml's pointers into offsets and finds where markup ends, which pugixml does not
// record. Decoding shortens values in buf but leaves their starts in place, so one offset is good
// for both buf and the unchanged src. These offsets leave out the byte order mark; parse adds base
// when it stores a range.
struct Builder {
  std::string_view src;  // the text without its byte order mark
  std::size_t base = 0;  // the bytes set aside before `src`
  TreeData& data;
  const char* buf;

  // pugixml returns a static empty string for a name or value that is not there. It lies outside
  // the buffer and gives false, so the caller can tell it from a stored one.
  bool offset_of(const char* p, std::uint32_t& off) const {
    if (p < buf || p > buf + src.size()) return false;
    off = static_cast<std::uint32_t>(p - buf);
    return true;
  }
  // pugixml ends each name and value with a zero byte in the buffer; the bound keeps the count
  // inside the text.
  std::uint32_t length_at(std::uint32_t off) const {
    return static_cast<std::uint32_t>(strnlen(buf + off, src.size() - off));
  }
  // Gives the end of the text instead of npos, so callers can add the marker's length and cut the
  // sum back to the text's size.
  std::size_t find(std::string_view what, std::size_t from) const {
    std::size_t at = src.find(what, from);
    return at == std::string_view::npos ? src.size() : at;
  }
  // The end of a start tag from `p` inside it, and whether it closes the element too.
  std::pair<std::size_t, bool> start_tag_end(std::size_t p) const {
    while (p < src.size()) {
      char c = src[p];
      // A quoted value is jumped over whole, because it may contain ">" as in "x>y".
      if (c == '"' || c == '\'') {
        std::size_t q = src.find(c, p + 1);
        if (q == std::string_view::npos) break;
        p = q + 1;
      } else if (c == '>') {
        return {p + 1, src[p - 1] == '/'};
      } else {
        ++p;
      }
    }
    return {src.size(), true};
  }
  // The end of a start tag whose last attribute value starts at `value`: past its closing quote
  // nothing can be quoted, so the tag ends at the next ">".
  std::pair<std::size_t, bool> start_tag_end_after_value(std::size_t value) const {
    if (value > src.size()) return {src.size(), true};
    // The character before a value is its opening quote, which src still has. The caller passes no
    // offset of 0, so the subtraction cannot wrap.
    const char quote = src[value - 1];
    if (quote != '"' && quote != '\'') return start_tag_end(value);
    const std::size_t close = src.find(quote, value);
    if (close == std::string_view::npos) return {src.size(), true};
    const std::size_t gt = src.find('>', close + 1);
    if (gt == std::string_view::npos) return {src.size(), true};
    return {gt + 1, src[gt - 1] == '/'};
  }
  // The end of the closing tag that follows `p`, past anything the parser keeps no node of
  // (an XML declaration inside an element).
  std::size_t closing_tag_end(std::size_t p) const {
    // The usual case: the content ends right at the closing tag.
    if (p + 1 < src.size() && src[p] == '<' && src[p + 1] == '/') return std::min(find(">", p) + 1, src.size());
    while (p < src.size()) {
      std::size_t lt = src.find('<', p);
      if (lt == std::string_view::npos) break;
      // Comments, CDATA sections and processing instructions are skipped whole, since "</" inside
      // one of them closes nothing.
      std::string_view rest = src.substr(lt);
      if (rest.starts_with("</")) return std::min(find(">", lt) + 1, src.size());
      if (rest.starts_with("<!--"))
        p = find("-->", lt + 4) + 3;
      else if (rest.starts_with("<![CDATA["))
        p = find("]]>", lt + 9) + 3;
      else if (rest.starts_with("<?"))
        p = find("?>", lt + 2) + 2;
      else
        p = lt + 1;
    }
    return src.size();
  }

  // "w:body" gives a skip of 2 and the prefix "w". A name without a colon gives 0 and an empty
  // prefix, which for an element means the default namespace.
  void split_name(std::uint32_t off, std::uint32_t len, std::uint32_t& skip, std::string_view& prefix) const {
    std::string_view name(buf + off, len);
    std::size_t colon = name.find(':');
    if (colon == std::string_view::npos) {
      skip = 0;
      prefix = {};
    } else {
      skip = static_cast<std::uint32_t>(colon + 1);
      prefix = name.substr(0, colon);
    }
  }
};

}  // namespace

// The text is copied, so the tree does not depend on the caller's memory. The original is still
// needed during the call, because pugixml alters the copy and the ranges are measured in the
// unaltered text.
std::expected<Tree, std::string> parse(std::string_view text) {
  std::size_t base = 0;
  if (text.starts_with("\xEF\xBB\xBF")) base = 3;
  std::string_view src = text.substr(base);
  // Offsets are kept in 32 bits; every part of a package is far below this.
  if (text.size() >= 0xFFFFFFF0u) return std::unexpected("the text is larger than 4 GiB");

  // Kept on the heap, so its address stays the same when the Tree is moved and existing nodes
  // remain valid.
  auto data = std::make_unique<TreeData>();
  // Not zeroed first: the copy fills it.
  data->buffer = std::unique_ptr<char[]>(new char[src.size() + 1]);
  // An empty view may hold a null pointer, which memcpy must not be given.
  if (!src.empty()) std::memcpy(data->buffer.get(), src.data(), src.size());
  data->buffer[src.size()] = '\0';

  // Text of white space alone, comments and processing instructions are kept as nodes. A document
  // type is asked for only so that the walk can see it and refuse it; an XML declaration is not
  // asked for and leaves no node.
  constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                pugi::parse_eol | pugi::parse_comments | pugi::parse_pi |
                                pugi::parse_ws_pcdata | pugi::parse_doctype;
  pugi::xml_document doc;
  pugi::xml_parse_result result =
      doc.load_buffer_inplace(data->buffer.get(), src.size(), kOptions, pugi::encoding_utf8);
  // The parser counts from after the byte order mark, so base is added to give a position in the
  // caller's text.
  if (!result)
    return std::unexpected(at_byte(ov_docx::detail::fragment(result.description()), static_cast<std::size_t>(result.offset) + base));

  Builder b{src, base, *data, data->buffer.get()};
  Scope scope(data->namespaces);
  auto& nodes = data->nodes;
  auto& attrs = data->attrs;

  // The tables are sized once from a count in one pass, so they never grow: every node but the
  // document starts with a "<" that does not open a closing tag, or is text just after a ">";
  // every attribute has its "=". Each count can only be too high.
  {
    // An element with the attribute b="1", the text x and a closing tag has two "<", one "</" and
    // one ">" before text: 2 - 1 + 1 + 1 = 3 nodes with the document, and one attribute.
    std::size_t opens = 0, closes = 0, texts = 0, equals = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(src.data());
    const std::size_t n = src.size();
    for (std::size_t i = 0; i + 1 < n; ++i) {
      const unsigned char c = p[i], d = p[i + 1];
      opens += c == '<';
      closes += (c == '<') & (d == '/');
      texts += (c == '>') & (d != '<');
      equals += c == '=';
    }
    // The loop looks at pairs and stops before the last byte, which is counted here.
    if (n) opens += p[n - 1] == '<', equals += p[n - 1] == '=';
    nodes.reserve(opens - closes + texts + 1);
    attrs.reserve(equals);
  }

  NodeRec document;
  document.kind = Kind::document;
  document.begin = 0;
  // The document's range covers the whole text, byte order mark included.
  document.end = static_cast<std::uint32_t>(text.size());
  nodes.push_back(document);

  // One open element, or the document at the bottom. mark is the scope's size before the element's
  // own declarations, and cursor is an offset into src without base.
  struct Frame {
    pugi::xml_node node;
    std::uint32_t index;
    std::size_t mark;
    std::size_t cursor;  // where the content after the last child starts
  };
  std::vector<Frame> stack;
  stack.reserve(64);
  stack.push_back({doc, 0, scope.mark(), 0});
  pugi::xml_node cur = doc.first_child();
  const std::string misplaced = "a node of the text could not be placed";

  while (!stack.empty()) {
    // No node left means that the innermost open element is complete: its record is finished and
    // the walk goes on with its next sibling.
    if (!cur) {
      Frame done = stack.back();
      stack.pop_back();
      NodeRec& rec = nodes[done.index];
      // Everything added since this node lies inside it, so the present size is the number just
      // past its subtree.
      rec.last = static_cast<std::uint32_t>(nodes.size());
      // An end of 0 marks an element that its start tag did not close. Its closing tag is looked
      // for behind its last child.
      if (rec.kind == Kind::element && rec.end == 0)
        rec.end = static_cast<std::uint32_t>(b.closing_tag_end(done.cursor) + base);
      scope.pop_to(done.mark);
      if (stack.empty()) break;
      // Stored ends include base and cursors do not.
      stack.back().cursor = rec.end - base;
      cur = done.node.next_sibling();
      continue;
    }

    const pugi::xml_node_type type = cur.type();
    if (type == pugi::node_doctype) {
      std::uint32_t off = 0;
      // The value starts after the keyword, so the search goes back to the "<!" to report where
      // the declaration begins.
      std::size_t at = b.offset_of(cur.value(), off) ? src.rfind("<!", off) : 0;
      if (at == std::string_view::npos) at = 0;
      return std::unexpected(at_byte("a document type declaration is not allowed", at + base));
    }
    if (type != pugi::node_element && type != pugi::node_pcdata && type != pugi::node_cdata &&
        type != pugi::node_comment && type != pugi::node_pi) {
      cur = cur.next_sibling();
      continue;
    }

    const auto index = static_cast<std::uint32_t>(nodes.size());
    NodeRec rec;
    rec.parent = stack.back().index;
    // Already right for a node without children; an element's is set again when its frame is
    // popped.
    rec.last = index + 1;

    if (type == pugi::node_element) {
      // The document's frame counts as well, so an element at level 256 finds 256 frames and
      // passes, and one at level 257 is refused.
      if (stack.size() > max_depth) return std::unexpected("elements nest more than 256 deep");
      rec.kind = Kind::element;
      // A "<" stands before every element name, so an offset of 0 cannot be right, and begin below
      // can subtract 1.
      if (!b.offset_of(cur.name(), rec.name_off) || rec.name_off == 0) return std::unexpected(misplaced);
      rec.name_len = b.length_at(rec.name_off);
      rec.begin = rec.name_off - 1;
      // Taken before the attributes are read, so that popping the frame removes exactly this
      // element's declarations.
      const std::size_t mark = scope.mark();
      rec.attr_first = static_cast<std::uint32_t>(attrs.size());
      for (pugi::xml_attribute a = cur.first_attribute(); a; a = a.next_attribute()) {
        AttrRec ar;
        if (!b.offset_of(a.name(), ar.name_off)) return std::unexpected(misplaced);
        ar.name_len = b.length_at(ar.name_off);
        if (b.offset_of(a.value(), ar.value_off))
          ar.value_len = b.length_at(ar.value_off);
        else
          ar.value_off = 0, ar.value_len = 0;
        const std::string_view name(b.buf + ar.name_off, ar.name_len);
        // The length and colon tests keep a name such as "xmlnsx" from counting as a declaration.
        // "xmlns:w" binds "w", and plain "xmlns" binds the default namespace.
        if (name.starts_with("xmlns") && (name.size() == 5 || name[5] == ':'))
          scope.bind(name.size() == 5 ? std::string_view() : name.substr(6), b.data.str(ar.value_off, ar.value_len));
        attrs.push_back(ar);
      }
      rec.attr_count = static_cast<std::uint32_t>(attrs.size()) - rec.attr_first;
      // Names resolve once the element's own declarations are in scope.
      std::string_view prefix;
      b.split_name(rec.name_off, rec.name_len, rec.local_skip, prefix);
      rec.ns = scope.lookup(prefix);
      for (std::uint32_t i = rec.attr_first; i < attrs.size(); ++i) {
        AttrRec& ar = attrs[i];
        std::string_view aprefix;
        b.split_name(ar.name_off, ar.name_len, ar.local_skip, aprefix);
        // The default namespace does not apply to attributes, so one without a prefix has none,
        // except "xmlns" itself.
        if (ar.local_skip == 0)
          ar.ns = std::string_view(b.buf + ar.name_off, ar.name_len) == "xmlns" ? kXmlns : kNoNs;
        else
          ar.ns = scope.lookup(aprefix);
      }
      // Starting from the last value saves reading all the attributes again. Without attributes,
      // or without a stored last value, the scan starts behind the name.
      auto [tag_end, closed] = rec.attr_count && attrs.back().value_off
                                   ? b.start_tag_end_after_value(attrs.back().value_off)
                                   : b.start_tag_end(rec.name_off + rec.name_len);
      // Only an element closed by its own start tag gets its end here. For others it stays 0 until
      // the frame is popped.
      if (closed && !cur.first_child()) rec.end = static_cast<std::uint32_t>(tag_end + base);
      rec.begin += static_cast<std::uint32_t>(base);
      nodes.push_back(rec);
      stack.push_back({cur, index, mark, tag_end});
      cur = cur.first_child();
      continue;
    }

    std::size_t begin = 0, end = 0;
    if (type == pugi::node_pi) {
      rec.kind = Kind::pi;
      if (!b.offset_of(cur.name(), rec.name_off) || rec.name_off < 2) return std::unexpected(misplaced);
      rec.name_len = b.length_at(rec.name_off);
      if (b.offset_of(cur.value(), rec.value_off)) rec.value_len = b.length_at(rec.value_off);
      else rec.value_off = 0;
      // The "<?" before the name belongs to the range.
      begin = rec.name_off - 2;
      end = b.find("?>", rec.name_off) + 2;
    } else {
      if (!b.offset_of(cur.value(), rec.value_off)) return std::unexpected(misplaced);
      rec.value_len = b.length_at(rec.value_off);
      if (type == pugi::node_pcdata) {
        rec.kind = Kind::text;
        begin = rec.value_off;
        // The end is looked for in the source and not taken from the value's length: "a&amp;b" has
        // a value of 3 bytes but a range of 7.
        end = b.find("<", begin);
      } else if (type == pugi::node_cdata) {
        rec.kind = Kind::text;
        rec.cdata = true;
        // The opening marker of a CDATA section is 9 bytes long, and begin steps back over it; for
        // a comment below it is 4.
        if (rec.value_off < 9) return std::unexpected(misplaced);
        begin = rec.value_off - 9;
        end = b.find("]]>", rec.value_off) + 3;
      } else {
        rec.kind = Kind::comment;
        if (rec.value_off < 4) return std::unexpected(misplaced);
        begin = rec.value_off - 4;
        end = b.find("-->", rec.value_off) + 3;
      }
    }
    rec.begin = static_cast<std::uint32_t>(begin + base);
    rec.end = static_cast<std::uint32_t>(std::min(end, src.size()) + base);
    nodes.push_back(rec);
    // Moves past this node, so that the search for the parent's closing tag does not look inside
    // it.
    stack.back().cursor = std::min(end, src.size());
    cur = cur.next_sibling();
  }

  // The parser's own nodes go now; names and values stay in the buffer.
  doc.reset();
  return Tree(std::move(data));
}

// ---- Tree and nodes --------------------------------------------------------------------

Tree::Tree(std::unique_ptr<TreeData> data) : data_(std::move(data)) {}
// These are defined here because destroying the unique_ptr needs the complete TreeData.
Tree::Tree(Tree&&) noexcept = default;
Tree& Tree::operator=(Tree&&) noexcept = default;
Tree::~Tree() = default;

std::size_t Tree::size() const { return data_->nodes.size(); }

// A number outside the table gives an empty Node, whose methods answer with empty results.
Node Tree::node(std::uint32_t number) const {
  if (number >= data_->nodes.size()) return {};
  return {data_.get(), number};
}

// The first element under the document, so comments and processing instructions before it are
// passed over.
Node Tree::root() const { return document().elements().empty() ? Node() : *document().elements().begin(); }

namespace detail {

// Jumps over the subtree: from node 1 with last 4, the next sibling is 4. stop is the parent's
// last and serves as the end mark.
std::uint32_t SiblingStep::next(const TreeData* d, std::uint32_t at, std::uint32_t stop) {
  std::uint32_t n = d->nodes[at].last;
  return n < stop ? n : stop;
}

std::uint32_t ElementStep::next(const TreeData* d, std::uint32_t at, std::uint32_t stop) {
  std::uint32_t n = d->nodes[at].last;
  while (n < stop && d->nodes[n].kind != Kind::element) n = d->nodes[n].last;
  return n < stop ? n : stop;
}

// Going up by one enters children before siblings, which is document order.
std::uint32_t DescendantElementStep::next(const TreeData* d, std::uint32_t at, std::uint32_t stop) {
  std::uint32_t n = at + 1;
  while (n < stop && d->nodes[n].kind != Kind::element) ++n;
  return n;
}

}  // namespace detail

Kind Node::kind() const { return data_ ? data_->nodes[index_].kind : Kind::document; }

bool Node::is_cdata() const { return data_ && data_->nodes[index_].cdata; }

// Offsets into the text given to parse, byte order mark included.
Range Node::range() const {
  if (!data_) return {};
  const NodeRec& r = data_->nodes[index_];
  return {r.begin, r.end};
}

std::string_view Node::name() const {
  if (!data_) return {};
  const NodeRec& r = data_->nodes[index_];
  return data_->str(r.name_off, r.name_len);
}

std::string_view Node::local() const {
  if (!data_) return {};
  const NodeRec& r = data_->nodes[index_];
  return data_->str(r.name_off + r.local_skip, r.name_len - r.local_skip);
}

std::string_view Node::ns() const { return data_ ? data_->namespaces[data_->nodes[index_].ns] : std::string_view(); }

// Lengths are compared first, which settles most mismatches cheaply. The namespace is compared by
// address, so the prefix used in the text does not matter.
bool Node::is(std::string_view ns_, std::string_view local_) const {
  if (!data_) return false;
  const NodeRec& r = data_->nodes[index_];
  return r.kind == Kind::element && r.name_len - r.local_skip == local_.size() &&
         local() == local_ && data_->namespaces[r.ns] == ns_;
}

std::string_view Node::value() const {
  if (!data_) return {};
  const NodeRec& r = data_->nodes[index_];
  return data_->str(r.value_off, r.value_len);
}

std::string Node::text() const {
  if (!data_) return {};
  const NodeRec& r = data_->nodes[index_];
  if (r.kind != Kind::element && r.kind != Kind::document) return std::string(value());
  std::string out;
  // Only direct text children are joined, CDATA included; text inside nested elements is left out.
  for (Node c : children())
    if (c.kind() == Kind::text) out += c.value();
  return out;
}

Node Node::parent() const {
  if (!data_) return {};
  std::uint32_t p = data_->nodes[index_].parent;
  return p == kNone ? Node() : Node(data_, p);
}

Node Node::first_child() const {
  if (!data_) return {};
  const NodeRec& r = data_->nodes[index_];
  // A first child has the next number. Node 5 without children has last 6, and 6 is not below 6,
  // so there is none.
  return index_ + 1 < r.last ? Node(data_, index_ + 1) : Node();
}

Node Node::next_sibling() const {
  if (!data_) return {};
  const NodeRec& r = data_->nodes[index_];
  if (r.parent == kNone) return {};
  // The last child's last equals its parent's, so the comparison finds the end of the siblings.
  return r.last < data_->nodes[r.parent].last ? Node(data_, r.last) : Node();
}

Children Node::children() const {
  if (!data_) return {nullptr, 0, 0};
  const NodeRec& r = data_->nodes[index_];
  return {data_, std::min(index_ + 1, r.last), r.last};
}

Elements Node::elements() const {
  if (!data_) return {nullptr, 0, 0};
  const NodeRec& r = data_->nodes[index_];
  // The first element is found here, because ElementStep only moves on from a given position.
  std::uint32_t n = index_ + 1;
  while (n < r.last && data_->nodes[n].kind != Kind::element) n = data_->nodes[n].last;
  return {data_, std::min(n, r.last), r.last};
}

Descendants Node::descendants() const {
  if (!data_) return {nullptr, 0, 0};
  return {data_, index_, data_->nodes[index_].last};
}

DescendantElements Node::descendant_elements() const {
  if (!data_) return {nullptr, 0, 0};
  const NodeRec& r = data_->nodes[index_];
  // Starts at the node itself, so an element is the first of its own results; callers that want
  // only what is inside must skip it.
  std::uint32_t n = index_;
  while (n < r.last && data_->nodes[n].kind != Kind::element) ++n;
  return {data_, n, r.last};
}

Node Node::child(std::string_view ns_, std::string_view local_) const {
  if (!data_) return {};
  for (Node c : elements())
    if (c.is(ns_, local_)) return c;
  return {};
}

Attributes Node::attributes() const {
  if (!data_) return {nullptr, 0, 0};
  const NodeRec& r = data_->nodes[index_];
  return {data_, r.attr_first, r.attr_count};
}

// The index is not checked; it must be below the element's attribute count.
Attribute Attributes::operator[](std::size_t i) const {
  const AttrRec& a = data_->attrs[first_ + i];
  return {data_->str(a.name_off, a.name_len), data_->str(a.name_off + a.local_skip, a.name_len - a.local_skip),
          data_->namespaces[a.ns], data_->str(a.value_off, a.value_len)};
}

// Finds only attributes written without a prefix: "val" does not match "w:val", which needs the
// overload with a namespace.
std::optional<std::string_view> Node::attr(std::string_view local_) const {
  if (!data_) return std::nullopt;
  const NodeRec& r = data_->nodes[index_];
  for (std::uint32_t i = 0; i < r.attr_count; ++i) {
    const AttrRec& a = data_->attrs[r.attr_first + i];
    if (a.ns == kNoNs && a.local_skip == 0 && data_->str(a.name_off, a.name_len) == local_)
      return data_->str(a.value_off, a.value_len);
  }
  return std::nullopt;
}

std::optional<std::string_view> Node::attr(std::string_view ns_, std::string_view local_) const {
  if (!data_) return std::nullopt;
  const NodeRec& r = data_->nodes[index_];
  for (std::uint32_t i = 0; i < r.attr_count; ++i) {
    const AttrRec& a = data_->attrs[r.attr_first + i];
    if (data_->str(a.name_off + a.local_skip, a.name_len - a.local_skip) == local_ &&
        data_->namespaces[a.ns] == ns_)
      return data_->str(a.value_off, a.value_len);
  }
  return std::nullopt;
}

}  // namespace ov_docx::xml
