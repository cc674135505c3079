// Reading a document straight from its CRDT document into the typed model, without the
// editor tree in between. It follows the reading through the editor tree (the tree, its
// canonical shape, then the conversion into the document) for every well-formed document and
// gives up on anything else, leaving errors, repairs and odd shapes to that road. The "doc"
// tree is read from the CRDT document in one whole-tree read.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <utility>

#include "crdt_detail.hpp"
#include "ov_model/schema.hpp"

namespace ov_model::crdt_io::detail {

using ov_crdt::Entry;
using ov_crdt::TreeEntry;
using ov_crdt::TreeItem;
using ov_crdt::Value;
using Attrs = std::vector<std::pair<std::string, Value>>;  // a map value's entries
using Entries = std::span<const TreeEntry>;                // a map node's entries

namespace {


// Thrown nowhere: every step answers false when the direct road does not apply.
struct Reader {
  const schema::Schema& schema = schema::schema();

  // The whole "doc" tree, read at once.
  const ov_crdt::Tree& tree;

  // The marks of each style set of the tree, parsed on first use; none when a style is no mark.
  std::vector<std::optional<std::vector<Mark>>> marks_of{};
  std::vector<bool> marks_done{};

  // One node map: its type, its attributes (sorted by key, as the library keeps them) and its
  // children, each a node map or a rich text in the tree.
  struct Raw {
    std::string_view type;
    Entries attrs;
    std::span<const TreeItem> kids;
    const Entries& attrs_list() const { return attrs; }
  };

  bool is(std::uint32_t node, ov_crdt::Kind kind) const { return tree.nodes[node].kind == kind; }
  // Whether a rich text holds no characters.
  bool empty_text(std::uint32_t node) const {
    for (const auto& run : tree.runs_of(tree.nodes[node]))
      if (run.len != 0) return false;
    return true;
  }

  bool open(std::uint32_t node, Raw& out) {
    const ov_crdt::TreeNode& map = tree.nodes[node];
    const TreeItem* name = tree.find(map, "nodeName");
    if (!name || !name->is_string()) return false;
    out.type = tree.str(*name);
    if (out.type == "text") return false;
    const schema::Spec* spec = schema.node(out.type);
    if (!spec) return false;
    if (const TreeItem* attrs = tree.find(map, "attributes")) {
      if (!attrs->is_node() || !is(attrs->node, ov_crdt::Kind::Map)) return false;
      // Attributes that hold containers are left to the long way, which resolves them.
      const ov_crdt::TreeNode& am = tree.nodes[attrs->node];
      out.attrs = tree.entries_of(am);
      for (const TreeEntry& e : out.attrs)
        if (e.item.is_node() || !spec->attr(tree.key(e))) return false;
    }
    for (const auto& [attr, def] : spec->attrs)
      if (!def && !find(out.attrs, attr)) return false;
    if (const TreeItem* children = tree.find(map, "children")) {
      if (!children->is_node() || !is(children->node, ov_crdt::Kind::List)) return false;
      out.kids = tree.items_of(tree.nodes[children->node]);
      for (const TreeItem& item : out.kids)
        if (!item.is_node() || is(item.node, ov_crdt::Kind::List)) return false;
    }
    return true;
  }

  // ---- node attributes ---------------------------------------------------------------------

  const TreeItem* find(const Entries& attrs, std::string_view name) const {
    for (const TreeEntry& e : attrs)
      if (tree.key(e) == name) return &e.item;
    return nullptr;
  }
  // Whether a stored item reads as JSON null.
  static bool null_item(const TreeItem& it) {
    return null_like(it.type, it.type == Value::Type::Double ? it.as_double() : 0);
  }
  // The attribute as the conversion sees it: absent when missing or null.
  const TreeItem* attr(const Entries& attrs, std::string_view name) const {
    const TreeItem* v = find(attrs, name);
    return v && !null_item(*v) ? v : nullptr;
  }
  std::optional<std::string_view> str(const Entries& attrs, std::string_view name) const {
    const TreeItem* v = attr(attrs, name);
    if (v && v->type == Value::Type::String) return tree.str(*v);
    return std::nullopt;
  }
  std::optional<std::string> string(const Entries& attrs, std::string_view name) const {
    if (auto s = str(attrs, name)) return std::string(*s);
    return std::nullopt;
  }
  std::optional<Id> id(const Entries& attrs, std::string_view name = "id") const {
    auto s = str(attrs, name);
    if (!s) return std::nullopt;
    auto parsed = Id::parse(*s);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }
  std::optional<std::optional<Local>> local(const Entries& attrs) const {
    const TreeItem* v = attr(attrs, "local");
    if (!v) return std::optional<Local>{};
    auto l = Local::from_json(from_crdt_value(tree.value(*v)));
    if (!l) return std::nullopt;
    return std::optional<Local>{std::move(*l)};
  }
  // A reference form or list kind: the bare name, or a map whose one entry is a name with
  // null; a missing entry takes the schema's default (the first name).
  template <std::size_t N>
  std::optional<std::size_t> variant(const Entries& attrs, std::string_view key, const std::string_view (&names)[N]) const {
    const TreeItem* v = find(attrs, key);
    if (!v) return 0;
    std::string_view name;
    if (v->type == Value::Type::String) {
      name = tree.str(*v);
    } else if (v->type == Value::Type::Map && tree.complex(*v).as_map().size() == 1 &&
               null_like(tree.complex(*v).as_map()[0].second)) {
      name = tree.complex(*v).as_map()[0].first;
    } else {
      return std::nullopt;
    }
    for (std::size_t i = 0; i < N; ++i)
      if (names[i] == name) return i;
    return std::nullopt;
  }
  // A positive whole number (table spans), at most the largest 32-bit value.
  std::optional<std::uint32_t> span(const Entries& attrs, std::string_view key) const {
    const TreeItem* present = find(attrs, key);
    if (!present) return 1;
    const TreeItem* v = attr(attrs, key);
    if (!v) return std::nullopt;
    double d;
    if (v->type == Value::Type::Double) d = v->as_double();
    else if (v->type == Value::Type::I64) d = static_cast<double>(v->as_i64());
    else return std::nullopt;
    if (!(d >= 1.0 && std::floor(d) == d)) return std::nullopt;
    if (d > 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(d);
  }

  // ---- mark attributes (style values) ------------------------------------------------------

  static const Value* vfind(const Attrs& attrs, std::string_view name) {
    for (const auto& e : attrs)
      if (e.first == name) return &e.second;
    return nullptr;
  }
  static const Value* vattr(const Attrs& attrs, std::string_view name) {
    const Value* v = vfind(attrs, name);
    return v && !null_like(*v) ? v : nullptr;
  }
  static std::optional<std::string> vstr(const Attrs& attrs, std::string_view name) {
    const Value* v = vattr(attrs, name);
    if (v && v->type() == Value::Type::String) return v->as_string();
    return std::nullopt;
  }
  static std::optional<Id> vid(const Attrs& attrs, std::string_view name) {
    const Value* v = vattr(attrs, name);
    if (!v || v->type() != Value::Type::String) return std::nullopt;
    auto parsed = Id::parse(v->as_string());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
  }

  // ---- marks and text -------------------------------------------------------------------

  // A mark from a style of the rich text; none for a style that is no mark. The conversion
  // must be exact both ways (the mark's editor form equals what is stored), so that marks
  // compare as the editor tree compares them.
  bool mark(std::string_view key, const TreeItem& item, std::optional<Mark>& out) {
    out.reset();
    if (null_item(item)) return true;
    const schema::Spec* spec = schema.mark(key);
    if (!spec) return false;
    static const Attrs kNone;
    const Attrs& a = item.type == Value::Type::Map ? tree.complex(item).as_map() : kNone;
    for (const auto& [k, e] : a)
      if (!spec->attr(k)) return false;
    if (key == "definition" || key == "term_ref") {
      auto term = vid(a, "term");
      if (!term) return false;
      if (key == "definition") out.emplace(Mark::Definition{std::move(*term)});
      else out.emplace(Mark::TermRef{std::move(*term)});
      return true;
    }
    if (key == "link") {
      auto href = vstr(a, "href");
      if (!href) return false;
      out.emplace(Mark::Link{std::move(*href)});
      return true;
    }
    if (key == "underline") {
      const Value* d = vfind(a, "double");
      if (d && d->type() != Value::Type::Bool) return false;
      out.emplace(Mark::Underline{d && d->as_bool()});
      return true;
    }
    if (key == "font") {
      Mark::Font f;
      for (const char* name : {"family", "color"}) {
        const Value* s = vfind(a, name);
        if (!s || null_like(*s)) continue;
        if (s->type() != Value::Type::String) return false;
        (name[0] == 'f' ? f.family : f.color) = s->as_string();
      }
      if (const Value* s = vfind(a, "size_hpt"); s && !null_like(*s)) {
        if (s->type() == Value::Type::Double) {
          double d = s->as_double();
          if (!(d >= 0 && d <= 4294967295.0 && d == std::trunc(d))) return false;
          f.size_hpt = static_cast<std::uint32_t>(d);
        } else if (s->type() == Value::Type::I64 && s->as_i64() >= 0 && s->as_i64() <= 4294967295) {
          f.size_hpt = static_cast<std::uint32_t>(s->as_i64());
        } else {
          return false;
        }
      }
      out.emplace(std::move(f));
      return true;
    }
    if (key == "highlight") {
      const Value* c = vfind(a, "color");
      if (c && c->type() != Value::Type::String) return false;
      out.emplace(Mark::Highlight{c ? c->as_string() : std::string("yellow")});
      return true;
    }
    if (key == "strong") out.emplace(Mark::Strong{});
    else if (key == "em") out.emplace(Mark::Em{});
    else if (key == "strike") out.emplace(Mark::Strike{});
    else if (key == "small_caps") out.emplace(Mark::SmallCaps{});
    else if (key == "caps") out.emplace(Mark::Caps{});
    else if (key == "sup") out.emplace(Mark::Sup{});
    else if (key == "sub") out.emplace(Mark::Sub{});
    else return false;
    return true;
  }

  // The marks of a style set in schema order, parsed once per set; null when a style is no
  // mark.
  const std::vector<Mark>* marks(std::uint32_t set) {
    if (marks_done.empty()) {
      marks_done.assign(tree.style_sets.size(), false);
      marks_of.resize(tree.style_sets.size());
    }
    if (!marks_done[set]) {
      marks_done[set] = true;
      std::vector<Mark> ms;
      const ov_crdt::TreeRange& r = tree.style_sets[set];
      ms.reserve(r.count);
      bool ok = true;
      for (std::uint32_t k = 0; ok && k < r.count; ++k) {
        const TreeEntry& e = tree.entries[r.first + k];
        std::optional<Mark> m;
        if (!mark(tree.key(e), e.item, m)) ok = false;
        else if (m) ms.push_back(std::move(*m));
      }
      // Schema order: the variant's alternatives are in that order; the library lists styles
      // by key, so keys of one type cannot repeat. An insertion sort (a set has few marks)
      // needs no buffer.
      for (std::size_t i = 1; i < ms.size(); ++i)
        for (std::size_t k = i; k > 0 && ms[k - 1].value.index() > ms[k].value.index(); --k) std::swap(ms[k - 1], ms[k]);
      if (ok) marks_of[set] = std::move(ms);
    }
    return marks_of[set] ? &*marks_of[set] : nullptr;
  }

  // Appends the text of a rich text to `out` as text inlines, merging with a text inline
  // right before it when the marks are equal (the canonical shape's merge of adjacent runs).
  // `open_text` tells whether the last inline of `out` may take more text.
  bool text(std::uint32_t node, std::vector<Inline>& out, bool& open_text) {
    for (const auto& run : tree.runs_of(tree.nodes[node])) {
      if (run.len == 0) continue;
      const std::vector<Mark>* ms = marks(run.styles);
      if (!ms) return false;
      if (open_text) {
        auto& last = std::get<Text>(out.back().value);
        if (last.marks == *ms) {
          last.text += tree.text(run);
          continue;
        }
      }
      out.emplace_back(Text{std::string(tree.text(run)), *ms});
      open_text = true;
    }
    return true;
  }

  // ---- inlines and blocks ------------------------------------------------------------------

  bool inlines(const Raw& node, std::vector<Inline>& out, std::size_t depth) {
    // At most one inline per run of a rich text and one per other child.
    std::size_t most = out.size();
    for (const TreeItem& item : node.kids) most += is(item.node, ov_crdt::Kind::Text) ? tree.nodes[item.node].range.count : 1;
    out.reserve(most);
    bool open_text = false;
    for (const TreeItem& item : node.kids) {
      const std::uint32_t kid = item.node;
      if (is(kid, ov_crdt::Kind::Text)) {
        if (!text(kid, out, open_text)) return false;
        continue;
      }
      Raw n;
      if (!open(kid, n)) return false;
      open_text = false;
      if (n.type == "hard_break") {
        if (!n.kids.empty() || !n.attrs_list().empty()) return false;
        out.emplace_back(HardBreak{});
      } else if (n.type == "xref") {
        if (!n.kids.empty()) return false;
        auto target = id(n.attrs_list(), "target");
        if (!target) return false;
        static constexpr std::string_view forms[] = {"number", "title", "number_title", "page"};
        auto form = variant(n.attrs_list(), "form", forms);
        if (!form) return false;
        out.emplace_back(Xref{std::move(*target), static_cast<XrefForm>(*form), string(n.attrs_list(), "doc"),
                              string(n.attrs_list(), "shown")});
      } else if (n.type == "footnote") {
        if (depth + 1 > kDirectDepth) return false;
        auto fid = id(n.attrs_list());
        if (!fid) return false;
        Footnote f{std::move(*fid), {}};
        if (!maps(n, [&](Raw& p) {
              auto para = paragraph(p, depth + 1);
              if (!para) return false;
              f.paragraphs.push_back(std::move(*para));
              return true;
            }))
          return false;
        if (f.paragraphs.empty()) return false;
        out.emplace_back(std::move(f));
      } else {
        return false;
      }
    }
    return true;
  }

  // Calls `each` for every node map among the children; a rich text that holds text fails
  // (text where blocks belong), an empty one is passed over as the editor tree drops it.
  template <class F>
  bool maps(const Raw& node, F&& each) {
    for (const TreeItem& item : node.kids) {
      const std::uint32_t kid = item.node;
      if (is(kid, ov_crdt::Kind::Text)) {
        if (!empty_text(kid)) return false;
        continue;
      }
      Raw n;
      if (!open(kid, n)) return false;
      if (!each(n)) return false;
    }
    return true;
  }

  std::optional<Paragraph> paragraph(const Raw& n, std::size_t depth) {
    if (n.type != "paragraph") return std::nullopt;
    auto pid = id(n.attrs_list());
    if (!pid) return std::nullopt;
    auto l = local(n.attrs_list());
    if (!l) return std::nullopt;
    Paragraph out{std::move(*pid), string(n.attrs_list(), "style").value_or("body"), std::move(*l), {}};
    if (!inlines(n, out.inlines, depth)) return std::nullopt;
    return out;
  }

  bool leaf(const Raw& n) {
    for (const TreeItem& item : n.kids)
      if (!is(item.node, ov_crdt::Kind::Text) || !empty_text(item.node)) return false;
    return true;
  }

  bool block(const Raw& n, std::vector<Block>& out, bool inner, std::size_t depth) {
    if (depth > kDirectDepth) return false;
    if (n.type == "paragraph") {
      auto p = paragraph(n, depth);
      if (!p) return false;
      out.emplace_back(std::move(*p));
      return true;
    }
    if (n.type == "list") {
      auto lid = id(n.attrs_list());
      if (!lid) return false;
      List l{std::move(*lid), ListKind::bullet, std::nullopt, {}};
      l.items.reserve(n.kids.size());
      if (!maps(n, [&](Raw& item) {
            if (item.type != "list_item") return false;
            auto iid = id(item.attrs_list());
            if (!iid) return false;
            ListItem li{std::move(*iid), {}};
            li.blocks.reserve(item.kids.size());
            if (!maps(item, [&](Raw& b) { return block(b, li.blocks, true, depth + 1); })) return false;
            if (li.blocks.empty() || !li.blocks.front().is<Paragraph>()) return false;
            l.items.push_back(std::move(li));
            return true;
          }))
        return false;
      if (l.items.empty()) return false;
      static constexpr std::string_view kinds[] = {"bullet", "ordered", "legal"};
      auto kind = variant(n.attrs_list(), "kind", kinds);
      if (!kind) return false;
      l.kind = static_cast<ListKind>(*kind);
      l.style = string(n.attrs_list(), "style");
      out.emplace_back(std::move(l));
      return true;
    }
    if (inner) return false;
    if (n.type == "clause") {
      auto cid = id(n.attrs_list());
      if (!cid) return false;
      auto l = local(n.attrs_list());
      if (!l) return false;
      Clause c{std::move(*cid), std::move(*l), {}, {}};
      c.children.reserve(n.kids.size());
      bool first = true;
      if (!maps(n, [&](Raw& k) {
            if (first) {
              first = false;
              if (k.type != "clause_heading" || !k.attrs_list().empty()) return false;
              return inlines(k, c.heading, depth);
            }
            return block(k, c.children, false, depth + 1);
          }))
        return false;
      if (first) return false;
      out.emplace_back(std::move(c));
      return true;
    }
    if (n.type == "table") {
      auto tid = id(n.attrs_list());
      if (!tid) return false;
      Table t{std::move(*tid), string(n.attrs_list(), "style"), {}};
      if (!maps(n, [&](Raw& r) {
            if (r.type != "table_row") return false;
            auto rid = id(r.attrs_list());
            if (!rid) return false;
            const TreeItem* h = attr(r.attrs_list(), "header");
            Row row{std::move(*rid), h && h->type == Value::Type::Bool && h->as_bool(), {}};
            if (!maps(r, [&](Raw& c) {
                  if (c.type != "table_cell") return false;
                  auto cid = id(c.attrs_list());
                  if (!cid) return false;
                  auto colspan = span(c.attrs_list(), "colspan");
                  auto rowspan = span(c.attrs_list(), "rowspan");
                  if (!colspan || !rowspan) return false;
                  Cell cell{std::move(*cid), *colspan, *rowspan, {}};
                  cell.blocks.reserve(c.kids.size());
                  if (!maps(c, [&](Raw& b) { return block(b, cell.blocks, true, depth + 1); })) return false;
                  if (cell.blocks.empty()) return false;
                  row.cells.push_back(std::move(cell));
                  return true;
                }))
              return false;
            t.rows.push_back(std::move(row));
            return true;
          }))
        return false;
      out.emplace_back(std::move(t));
      return true;
    }
    if (n.type == "figure") {
      auto fid = id(n.attrs_list());
      if (!fid) return false;
      Figure f{std::move(*fid), string(n.attrs_list(), "asset"), string(n.attrs_list(), "alt").value_or(""), {}};
      std::vector<Inline> caption;
      bool open_text = false;
      for (const TreeItem& item : n.kids)
        if (!is(item.node, ov_crdt::Kind::Text) || !text(item.node, caption, open_text)) return false;
      for (const auto& in : caption) f.caption += std::get<Text>(in.value).text;
      out.emplace_back(std::move(f));
      return true;
    }
    return false;
  }

  std::optional<SignatureBlock> signature(const Raw& n) {
    auto block_id = id(n.attrs_list());
    if (!block_id) return std::nullopt;
    std::optional<Paragraph> intro;
    std::vector<Signatory> signatories;
    bool first = true;
    if (!maps(n, [&](Raw& k) {
          if (first) {
            first = false;
            intro = paragraph(k, 1);
            return intro.has_value();
          }
          if (k.type != "signatory" || !leaf(k)) return false;
          auto sid = id(k.attrs_list());
          if (!sid) return false;
          Signatory s{std::move(*sid), string(k.attrs_list(), "party").value_or(""), string(k.attrs_list(), "name").value_or(""),
                      string(k.attrs_list(), "capacity").value_or(""), std::nullopt};
          if (const TreeItem* e = attr(k.attrs_list(), "execution")) {
            auto ex = SignatoryExecution::from_json(from_crdt_value(tree.value(*e)));
            if (!ex) return false;
            if (!ex->is_default()) s.execution = std::move(*ex);
          }
          signatories.push_back(std::move(s));
          return true;
        }))
      return std::nullopt;
    if (!intro || signatories.empty()) return std::nullopt;
    return SignatureBlock{std::move(*block_id), std::move(*intro), std::move(signatories)};
  }

  bool document(Document& d) {
    Raw r;
    if (!open(0, r) || r.type != "doc" || !r.attrs_list().empty()) return false;
    bool signed_off = false;
    d.blocks.reserve(r.kids.size());
    if (!maps(r, [&](Raw& k) {
          if (signed_off) return false;  // the signature block comes last
          if (k.type == "signature_block") {
            signed_off = true;
            d.signature = signature(k);
            return d.signature.has_value();
          }
          return block(k, d.blocks, false, 1);
        }))
      return false;
    return !d.blocks.empty();
  }
};

}  // namespace

std::optional<Document> read_document_direct(ov_crdt::Doc& doc) {
  Document d;
  ov_crdt::Tree tree = doc.root_map("doc").tree();
  Reader reader{schema::schema(), tree};
  if (!reader.document(d)) return std::nullopt;
  d.lang = "en";
  if (Entry lang = doc.root_map("meta").get("lang"); const Value* v = std::get_if<Value>(&lang))
    if (v->type() == Value::Type::String) d.lang = v->as_string();
  return d;
}

}  // namespace ov_model::crdt_io::detail
