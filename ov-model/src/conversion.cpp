// Conversion between the typed document and the editor tree, in both directions.

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ov_model/editor_attrs.hpp"
#include "ov_model/model.hpp"

namespace ov_model::model {

using json::Json;
using pm::PmMark;
using pm::PmNode;

namespace {

template <class T>
using Result = std::expected<T, ModelError>;

// A program fault: the writers below only ever give what the schema declares.
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

std::unexpected<ModelError> bad(const std::string& at, std::string problem) {
  return std::unexpected(ModelError(ModelError::Structure{at, std::move(problem)}));
}

// Paths count children from zero in the editor tree: doc[2]/0/1 is the second child of the first
// child of the third top-level node.
std::string child(const std::string& at, std::size_t i) { return at + "/" + std::to_string(i); }

// ---- Reading attributes -----------------------------------------------------------------

Result<Id> id_of(const PmNode& node, const std::string& at) {
  // A malformed id is a structure problem and an absent one is MissingId, so callers can tell the
  // two apart.
  if (auto s = node.attr_str("id")) {
    auto id = Id::parse(*s);
    if (!id) return bad(at, id.error().message());
    return *id;
  }
  return std::unexpected(ModelError(ModelError::MissingId{at + " (" + node.type + ")"}));
}

// Takes the number as a double, so 2.0 passes as 2 while 0, -1 and 1.5 are refused. Values above
// 32 bits are cut to the maximum, 5000000000 becoming 4294967295, before the cast, which would be
// undefined for them.
Result<std::uint32_t> uint_of(const PmNode& node, const char* name, const std::string& at) {
  const Json* v = node.attr(name);
  if (v && v->is_number()) {
    const double d = v->get<double>();
    if (d >= 1.0 && std::floor(d) == d) {
      if (d > 4294967295.0) return 4294967295u;
      return static_cast<std::uint32_t>(d);
    }
  }
  return bad(at, std::string(name) + " must be a positive integer");
}

// No attribute is a success with an empty optional; just formatting that is present and unreadable
// is an error.
Result<std::optional<Local>> local_of(const PmNode& node, const std::string& at) {
  const Json* v = node.attr("local");
  if (!v) return std::optional<Local>{};
  auto l = Local::from_json(*v);
  if (!l) return bad(at, "local formatting: " + l.error().message);
  return std::optional<Local>{*l};
}

// A reference form or list kind: the bare name, or an object whose only key is a name
// with null as its value.
template <std::size_t N>
std::optional<std::size_t> variant_index(const Json* v, const std::string_view (&names)[N]) {
  // Both "legal" and {"legal": null} name the same kind and give index 2. A second key, a value
  // other than null or an unknown name gives nullopt, which callers turn into a problem quoting
  // the attribute.
  std::string_view name;
  if (v && v->is_string()) {
    name = v->get_ref<const std::string&>();
  } else if (v && v->is_object() && v->size() == 1 && v->begin().value().is_null()) {
    name = v->begin().key();
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// The position in these two arrays is cast straight to ListKind and XrefForm, so the order here
// must be that of the enumerators; a new name has to go in at the matching place.
constexpr std::string_view kListKinds[] = {"bullet", "ordered", "legal"};
constexpr std::string_view kXrefForms[] = {"number", "title", "number_title", "page"};

// The attribute's JSON text as named in a problem; a missing attribute reads as null.
std::string json_text(const PmNode& node, const char* name) {
  if (node.attrs && node.attrs->is_object())
    if (const Json* v = json::find(*node.attrs, name)) return json::write(*v);
  return "null";
}

// Gives nullptr when there are no attributes or they are not an object. variant_index treats that
// like a wrong value, so list kinds and reference forms are required.
const Json* raw_attr(const PmNode& node, const char* name) {
  if (!node.attrs || !node.attrs->is_object()) return nullptr;
  return json::find(*node.attrs, name);
}

std::string str_or(const PmNode& node, const char* name, std::string fallback) {
  if (auto s = node.attr_str(name)) return std::string(*s);
  return fallback;
}

std::optional<std::string> opt_str(const PmNode& node, const char* name) {
  if (auto s = node.attr_str(name)) return std::string(*s);
  return std::nullopt;
}

// ---- Reading the tree -------------------------------------------------------------------

Result<Paragraph> paragraph_from(const PmNode& node, const std::string& at, std::size_t depth);
// Declared ahead because the readers are mutually recursive: blocks hold paragraphs, paragraphs
// hold inlines, and a footnote among these holds paragraphs again. `depth` grows by one at each
// nested block or footnote, and block_from and footnote_from stop at kMaxDepth, which bounds the
// recursion.
Result<Block> block_from(const PmNode& node, const std::string& at, bool inner, std::size_t depth);
Result<std::vector<Inline>> inlines_from(const std::vector<PmNode>& nodes, const std::string& at,
                                         std::size_t depth);

// inlines_from has already raised `depth` for this footnote, and its paragraphs are read at the
// same depth. The content is read before the id, so when both are wrong the problem in the content
// is the one reported.
Result<Footnote> footnote_from(const PmNode& node, const std::string& at, std::size_t depth) {
  if (depth > kMaxDepth) return bad(at, too_deep_problem());
  std::vector<Paragraph> paragraphs;
  for (std::size_t j = 0; j < node.content.size(); ++j) {
    auto p = paragraph_from(node.content[j], child(at, j), depth);
    if (!p) return std::unexpected(p.error());
    paragraphs.push_back(std::move(*p));
  }
  if (paragraphs.empty()) return bad(at, "empty footnote");
  auto id = id_of(node, at);
  if (!id) return std::unexpected(id.error());
  return Footnote{std::move(*id), std::move(paragraphs)};
}

// The target is checked as an id but not looked up, so a reference to a node that does not exist
// still reads. `doc` and `shown` may be absent.
Result<Xref> xref_from(const PmNode& node, const std::string& at) {
  auto target = node.attr_str("target");
  if (!target) return bad(at, "xref without target");
  auto id = Id::parse(*target);
  if (!id) return bad(at, id.error().message());
  auto form = variant_index(raw_attr(node, "form"), kXrefForms);
  if (!form) return bad(at, "form " + json_text(node, "form"));
  return Xref{std::move(*id), static_cast<XrefForm>(*form), opt_str(node, "doc"),
              opt_str(node, "shown")};
}

Result<std::vector<Inline>> inlines_from(const std::vector<PmNode>& nodes, const std::string& at,
                                         std::size_t depth) {
  std::vector<Inline> out;
  out.reserve(nodes.size());
  for (std::size_t k = 0; k < nodes.size(); ++k) {
    const PmNode& n = nodes[k];
    const std::string here = child(at, k);
    if (n.type == "hard_break") {
      out.emplace_back(HardBreak{});
    } else if (n.type == "text") {
      // A text node without text reads as an empty run; inlines_to leaves such a run out when
      // writing.
      Text t{n.text.value_or(""), {}};
      for (const auto& m : n.marks) {
        // Marks keep their order, and one unreadable mark rejects the whole run of inlines; its
        // problem is reported at the text node's path.
        auto mark = Mark::from_pm(m, here);
        if (!mark) return std::unexpected(mark.error());
        t.marks.push_back(std::move(*mark));
      }
      out.emplace_back(std::move(t));
    } else if (n.type == "footnote") {
      auto f = footnote_from(n, here, depth + 1);
      if (!f) return std::unexpected(f.error());
      out.emplace_back(std::move(*f));
    } else if (n.type == "xref") {
      auto x = xref_from(n, here);
      if (!x) return std::unexpected(x.error());
      out.emplace_back(std::move(*x));
    } else {
      return bad(here, n.type + " is not inline");
    }
  }
  return out;
}

Result<Paragraph> paragraph_from(const PmNode& node, const std::string& at, std::size_t depth) {
  // Footnotes and signature blocks hand over whatever node they hold, so the type has to be
  // checked here and not just in block_from.
  if (node.type != "paragraph") return bad(at, "expected paragraph, found " + node.type);
  auto id = id_of(node, at);
  if (!id) return std::unexpected(id.error());
  // A paragraph without a style gets "body", so the typed document has a style name even where the
  // tree gives none.
  std::string style = str_or(node, "style", "body");
  auto local = local_of(node, at);
  if (!local) return std::unexpected(local.error());
  auto inlines = inlines_from(node.content, at, depth);
  if (!inlines) return std::unexpected(inlines.error());
  return Paragraph{std::move(*id), std::move(style), std::move(*local), std::move(*inlines)};
}

Result<Block> clause_from(const PmNode& node, const std::string& at, std::size_t depth) {
  // The heading is the first child and is part of the clause, not a block: its inlines go into
  // Clause itself, and clause_heading needs no id of its own. The remaining children become the
  // clause's blocks.
  if (node.content.empty()) return bad(at, "clause without heading");
  const PmNode& heading = node.content.front();
  if (heading.type != "clause_heading")
    return bad(at, "clause must start with clause_heading, found " + heading.type);
  std::vector<Block> children;
  // Starts at 1 because the heading is child 0, so a path still gives the position in the editor
  // tree. Passing false for `inner` lets a clause hold tables, figures and further clauses.
  for (std::size_t k = 1; k < node.content.size(); ++k) {
    auto b = block_from(node.content[k], child(at, k), false, depth + 1);
    if (!b) return std::unexpected(b.error());
    children.push_back(std::move(*b));
  }
  auto id = id_of(node, at);
  if (!id) return std::unexpected(id.error());
  auto local = local_of(node, at);
  if (!local) return std::unexpected(local.error());
  // Problems inside the heading are reported under the clause's own path, without a step for the
  // heading; block_to does the same when writing.
  auto inlines = inlines_from(heading.content, at, depth);
  if (!inlines) return std::unexpected(inlines.error());
  return Clause{std::move(*id), std::move(*local), std::move(*inlines), std::move(children)};
}

Result<Block> list_from(const PmNode& node, const std::string& at, std::size_t depth) {
  if (node.content.empty()) return bad(at, "empty list");
  std::vector<ListItem> items;
  for (std::size_t i = 0; i < node.content.size(); ++i) {
    const PmNode& item = node.content[i];
    const std::string item_at = child(at, i);
    if (item.type != "list_item") return bad(item_at, "expected list_item, found " + item.type);
    std::vector<Block> blocks;
    for (std::size_t j = 0; j < item.content.size(); ++j) {
      // Passing true for `inner` limits an item to paragraphs and lists, so nesting goes on
      // through lists alone.
      auto b = block_from(item.content[j], child(item_at, j), true, depth + 1);
      if (!b) return std::unexpected(b.error());
      blocks.push_back(std::move(*b));
    }
    // The emptiness test must come first, as front() on an empty vector is undefined. An item that
    // starts with a nested list is refused.
    if (blocks.empty() || !blocks.front().is<Paragraph>())
      return bad(item_at, "list item must start with a paragraph");
    auto id = id_of(item, item_at);
    if (!id) return std::unexpected(id.error());
    items.push_back(ListItem{std::move(*id), std::move(blocks)});
  }
  auto id = id_of(node, at);
  if (!id) return std::unexpected(id.error());
  // The kind has no default: a missing one fails with the problem "kind null", since json_text
  // reads an absent attribute as null.
  auto kind = variant_index(raw_attr(node, "kind"), kListKinds);
  if (!kind) return bad(at, "kind " + json_text(node, "kind"));
  return List{std::move(*id), static_cast<ListKind>(*kind), opt_str(node, "style"), std::move(items)};
}

// Goes through rows, cells and blocks, checking the node type at each level and adding a step to
// the path. In doc[0]/1/2 the 1 is the row and the 2 the cell.
Result<Block> table_from(const PmNode& node, const std::string& at, std::size_t depth) {
  std::vector<Row> rows;
  for (std::size_t r = 0; r < node.content.size(); ++r) {
    const PmNode& row = node.content[r];
    const std::string row_at = child(at, r);
    if (row.type != "table_row") return bad(row_at, "expected table_row, found " + row.type);
    std::vector<Cell> cells;
    for (std::size_t c = 0; c < row.content.size(); ++c) {
      const PmNode& cell = row.content[c];
      const std::string cell_at = child(row_at, c);
      if (cell.type != "table_cell") return bad(cell_at, "expected table_cell, found " + cell.type);
      std::vector<Block> blocks;
      for (std::size_t i = 0; i < cell.content.size(); ++i) {
        auto b = block_from(cell.content[i], child(cell_at, i), true, depth + 1);
        if (!b) return std::unexpected(b.error());
        blocks.push_back(std::move(*b));
      }
      // A cell needs at least one block, and a blank cell therefore has to hold an empty
      // paragraph.
      if (blocks.empty()) return bad(cell_at, "empty cell");
      auto id = id_of(cell, cell_at);
      if (!id) return std::unexpected(id.error());
      // Both spans are required and at least 1; an ordinary cell says 1 and 1. Whether the spans
      // of a row fit those of the others is not checked here.
      auto colspan = uint_of(cell, "colspan", cell_at);
      if (!colspan) return std::unexpected(colspan.error());
      auto rowspan = uint_of(cell, "rowspan", cell_at);
      if (!rowspan) return std::unexpected(rowspan.error());
      cells.push_back(Cell{std::move(*id), *colspan, *rowspan, std::move(blocks)});
    }
    auto id = id_of(row, row_at);
    if (!id) return std::unexpected(id.error());
    const Json* header = row.attr("header");
    // Just the boolean true makes a header row; a missing attribute or a value of another type
    // reads as false, not as an error.
    rows.push_back(Row{std::move(*id), header && header->is_boolean() && header->get<bool>(),
                       std::move(cells)});
  }
  auto id = id_of(node, at);
  if (!id) return std::unexpected(id.error());
  return Table{std::move(*id), opt_str(node, "style"), std::move(rows)};
}

Result<Block> figure_from(const PmNode& node, const std::string& at) {
  auto id = id_of(node, at);
  if (!id) return std::unexpected(id.error());
  // The caption is the text of the direct children run together. Marks on them are not kept, since
  // the caption is a plain string, and children without text add nothing.
  std::string caption;
  for (const auto& c : node.content)
    if (c.text) caption += *c.text;
  return Figure{std::move(*id), opt_str(node, "asset"), str_or(node, "alt", ""), std::move(caption)};
}

// `inner` is true inside list items and table cells, where just paragraphs and lists may stand;
// the top level and clauses also take tables, clauses and figures.
Result<Block> block_from(const PmNode& node, const std::string& at, bool inner, std::size_t depth) {
  // Checked before anything is read, so a tree nested too deeply ends in an error and not in an
  // exhausted stack.
  if (depth > kMaxDepth) return bad(at, too_deep_problem());
  if (node.type == "paragraph") {
    auto p = paragraph_from(node, at, depth);
    if (!p) return std::unexpected(p.error());
    return Block(std::move(*p));
  }
  if (node.type == "list") return list_from(node, at, depth);
  if (!inner) {
    if (node.type == "table") return table_from(node, at, depth);
    if (node.type == "clause") return clause_from(node, at, depth);
    if (node.type == "figure") return figure_from(node, at);
  }
  return bad(at, node.type + " not allowed here");
}

// The first child must be the introductory paragraph, and at least one signatory must follow.
Result<SignatureBlock> signature_from(const PmNode& node, const std::string& at) {
  if (node.content.empty()) return bad(at, "empty signature block");
  // The introduction is read at depth 1, like a top-level block, so footnotes in it have the same
  // room to nest.
  auto intro = paragraph_from(node.content.front(), child(at, 0), 1);
  if (!intro) return std::unexpected(intro.error());
  if (node.content.size() == 1) return bad(at, "signature block without signatories");
  std::vector<Signatory> signatories;
  for (std::size_t j = 1; j < node.content.size(); ++j) {
    const PmNode& s = node.content[j];
    const std::string s_at = child(at, j);
    if (s.type != "signatory") return bad(s_at, "expected signatory, found " + s.type);
    auto id = id_of(s, s_at);
    if (!id) return std::unexpected(id.error());
    Signatory sig{std::move(*id), str_or(s, "party", ""), str_or(s, "name", ""),
                  str_or(s, "capacity", ""), std::nullopt};
    if (const Json* e = s.attr("execution")) {
      auto ex = SignatoryExecution::from_json(*e);
      if (!ex) return bad(s_at, "signatory execution: " + ex.error().message);
      // A default execution is stored as none, so a tree that spells out the default and one that
      // leaves it out give equal signatories.
      if (!ex->is_default()) sig.execution = std::move(*ex);
    }
    signatories.push_back(std::move(sig));
  }
  auto id = id_of(node, at);
  if (!id) return std::unexpected(id.error());
  return SignatureBlock{std::move(*id), std::move(*intro), std::move(signatories)};
}

// ---- Writing the tree -------------------------------------------------------------------

PmNode node(std::string type, Json attrs, std::vector<PmNode> content) {
  // Null means the node gives no attributes of its own, which the schema is told by an empty
  // optional. The completed attributes are what goes into the node.
  std::optional<Json> given;
  if (!attrs.is_null()) given = std::move(attrs);
  auto completed = schema::schema().complete_node(type, given);
  // A refusal here means the writers and the schema disagree, which no input document should
  // cause, so the program stops rather than returning an error.
  if (!completed) fault("model writes only schema attributes");
  PmNode n;
  n.type = std::move(type);
  n.attrs = std::move(*completed);
  n.content = std::move(content);
  return n;
}

// Declared ahead for the same recursion as in reading: blocks lead to paragraphs, these to
// inlines, and footnotes back to paragraphs.
Result<PmNode> paragraph_to(const Paragraph& p, const std::string& at, std::size_t depth);
Result<PmNode> block_to(const Block& b, const std::string& at, std::size_t depth);

Result<std::vector<PmNode>> inlines_to(const std::vector<Inline>& inlines, const std::string& at,
                                       std::size_t depth) {
  std::vector<PmNode> out;
  out.reserve(inlines.size());
  for (const auto& in : inlines) {
    // The index is the number of nodes already written, not the position in `inlines`, because
    // empty texts are skipped. After one empty text, a footnote is reported at child 0, where it
    // stands in the written tree.
    const std::string here = child(at, out.size());
    if (const auto* t = in.get_if<Text>()) {
      // An empty run gives no node, so it does not survive a round trip through the tree.
      if (t->text.empty()) continue;
      std::vector<PmMark> marks;
      marks.reserve(t->marks.size());
      for (const auto& m : t->marks) marks.push_back(m.to_pm());
      out.push_back(PmNode::text_node(t->text, std::move(marks)));
    } else if (const auto* f = in.get_if<Footnote>()) {
      // The same limit as in footnote_from, counted the same way. If the two drifted apart, a
      // document could be written that cannot be read back.
      if (depth + 1 > kMaxDepth) return bad(here, too_deep_problem());
      std::vector<PmNode> paragraphs;
      for (std::size_t j = 0; j < f->paragraphs.size(); ++j) {
        auto p = paragraph_to(f->paragraphs[j], child(here, j), depth + 1);
        if (!p) return std::unexpected(p.error());
        paragraphs.push_back(std::move(*p));
      }
      out.push_back(node("footnote", editor_attrs_json(editor_attrs_of(*f)), std::move(paragraphs)));
    } else if (const auto* x = in.get_if<Xref>()) {
      out.push_back(node("xref", editor_attrs_json(editor_attrs_of(*x)), {}));
    } else {
      // What is left is the hard break, which has no attributes. A new kind of inline needs a
      // branch above or it would be written as a break.
      out.push_back(node("hard_break", nullptr, {}));
    }
  }
  return out;
}

Result<PmNode> paragraph_to(const Paragraph& p, const std::string& at, std::size_t depth) {
  auto content = inlines_to(p.inlines, at, depth);
  if (!content) return std::unexpected(content.error());
  return node("paragraph", editor_attrs_json(editor_attrs_of(p)), std::move(*content));
}

// `first` is the position of the first block in its parent's content: 1 in a clause, where the
// heading comes before the blocks, and 0 in list items and cells.
Result<std::vector<PmNode>> blocks_to(const std::vector<Block>& blocks, const std::string& at,
                                      std::size_t first, std::size_t depth) {
  std::vector<PmNode> out;
  out.reserve(blocks.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto b = block_to(blocks[i], child(at, first + i), depth);
    if (!b) return std::unexpected(b.error());
    out.push_back(std::move(*b));
  }
  return out;
}

Result<PmNode> block_to(const Block& b, const std::string& at, std::size_t depth) {
  if (depth > kMaxDepth) return bad(at, too_deep_problem());
  if (const auto* p = b.get_if<Paragraph>()) return paragraph_to(*p, at, depth);
  if (const auto* c = b.get_if<Clause>()) {
    auto heading = inlines_to(c->heading, at, depth);
    if (!heading) return std::unexpected(heading.error());
    // Children are one level deeper than the clause, matching clause_from; the heading stays at
    // the clause's depth.
    auto children = blocks_to(c->children, at, 1, depth + 1);
    if (!children) return std::unexpected(children.error());
    std::vector<PmNode> content;
    content.reserve(children->size() + 1);
    content.push_back(node("clause_heading", nullptr, std::move(*heading)));
    for (auto& n : *children) content.push_back(std::move(n));
    return node("clause", editor_attrs_json(editor_attrs_of(*c)), std::move(content));
  }
  if (const auto* l = b.get_if<List>()) {
    std::vector<PmNode> items;
    for (std::size_t i = 0; i < l->items.size(); ++i) {
      auto blocks = blocks_to(l->items[i].blocks, child(at, i), 0, depth + 1);
      if (!blocks) return std::unexpected(blocks.error());
      items.push_back(node("list_item", editor_attrs_json(editor_attrs_of(l->items[i])), std::move(*blocks)));
    }
    return node("list", editor_attrs_json(editor_attrs_of(*l)), std::move(items));
  }
  if (const auto* t = b.get_if<Table>()) {
    std::vector<PmNode> rows;
    for (std::size_t r = 0; r < t->rows.size(); ++r) {
      const Row& row = t->rows[r];
      std::vector<PmNode> cells;
      for (std::size_t c = 0; c < row.cells.size(); ++c) {
        const Cell& cell = row.cells[c];
        // Names the cell by row and then column, the same path table_from gives it when reading.
        auto blocks = blocks_to(cell.blocks, child(child(at, r), c), 0, depth + 1);
        if (!blocks) return std::unexpected(blocks.error());
        cells.push_back(node("table_cell", editor_attrs_json(editor_attrs_of(cell)), std::move(*blocks)));
      }
      rows.push_back(node("table_row", editor_attrs_json(editor_attrs_of(row)), std::move(cells)));
    }
    return node("table", editor_attrs_json(editor_attrs_of(*t)), std::move(rows));
  }
  // std::get throws if the block is not a figure, so a new kind of block needs a branch above this
  // line.
  const auto& f = std::get<Figure>(b.value);
  std::vector<PmNode> content;
  // An empty caption gives a figure without content, which figure_from reads back as an empty
  // caption.
  if (!f.caption.empty()) content.push_back(PmNode::text_node(f.caption));
  return node("figure", editor_attrs_json(editor_attrs_of(f)), std::move(content));
}

// The order is fixed by signature_from: introduction first, then the signatories. An empty list of
// signatories is written without complaint, but signature_from refuses the result.
Result<PmNode> signature_to(const SignatureBlock& s, const std::string& at) {
  auto intro = paragraph_to(s.intro, child(at, 0), 1);
  if (!intro) return std::unexpected(intro.error());
  std::vector<PmNode> content;
  content.push_back(std::move(*intro));
  for (const auto& sig : s.signatories) {
    content.push_back(node("signatory", editor_attrs_json(editor_attrs_of(sig)), {}));
  }
  return node("signature_block", editor_attrs_json(editor_attrs_of(s)), std::move(content));
}

}  // namespace

// ---- Marks ------------------------------------------------------------------------------

std::string_view Mark::type_name() const {
  // Indexed by the position of the kind in the mark's variant, so both orders must stay the same:
  // index 3 is "strong". A kind inserted in the variant without its name here would shift the
  // names after it.
  static constexpr std::string_view names[] = {"definition", "term_ref", "link",  "strong", "em",
                                               "underline",  "strike",   "small_caps", "caps",
                                               "sup",        "sub",      "font",  "highlight"};
  return names[value.index()];
}

std::expected<Mark, ModelError> Mark::from_pm(const PmMark& m, const std::string& at) {
  auto attr = [&](const char* name) -> const Json* {
    if (!m.attrs || !m.attrs->is_object()) return nullptr;
    const Json* v = json::find(*m.attrs, name);
    // An attribute set to null counts as missing, here and in all uses of `str` below.
    return (v && !v->is_null()) ? v : nullptr;
  };
  auto str = [&](const char* name) -> std::optional<std::string> {
    const Json* v = attr(name);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
  };
  const std::string& t = m.type;
  // Both marks point to a term by id and need it; the id is checked for form, not for whether such
  // a term exists.
  if (t == "definition" || t == "term_ref") {
    auto term = str("term");
    if (!term) return bad(at, t + " needs term");
    auto id = Id::parse(*term);
    if (!id) return bad(at, id.error().message());
    if (t == "definition") return Mark(Definition{std::move(*id)});
    return Mark(TermRef{std::move(*id)});
  }
  if (t == "link") {
    auto href = str("href");
    if (!href) return bad(at, "link needs href");
    return Mark(Link{std::move(*href)});
  }
  if (t == "underline") {
    const Json* d = attr("double");
    // Just the boolean true gives a double line; a missing value or another type means a single
    // one.
    return Mark(Underline{d && d->is_boolean() && d->get<bool>()});
  }
  if (t == "font") {
    // The three parts of a font are independent: a family or colour that is missing or not a
    // string is left unset, and the mark is kept even when nothing is set.
    Font f{str("family"), std::nullopt, str("color")};
    // A size outside the unsigned 32-bit range is not a size at all: it reads as none
    // rather than wrapping around to an unrelated small number.
    if (const Json* s = attr("size_hpt")) {
      // Signed and unsigned integers are tested apart, each against the limit in its own type,
      // before the narrowing cast. So 24 is taken, while 12.5 and -1 leave the size unset.
      if (s->is_number_unsigned() && s->get<std::uint64_t>() <= UINT32_MAX)
        f.size_hpt = static_cast<std::uint32_t>(s->get<std::uint64_t>());
      else if (s->is_number_integer() && !s->is_number_unsigned() && s->get<std::int64_t>() >= 0 &&
               s->get<std::int64_t>() <= static_cast<std::int64_t>(UINT32_MAX))
        f.size_hpt = static_cast<std::uint32_t>(s->get<std::int64_t>());
    }
    return Mark(std::move(f));
  }
  if (t == "highlight") return Mark(Highlight{str("color").value_or("yellow")});
  if (t == "strong") return Mark(Strong{});
  if (t == "em") return Mark(Em{});
  if (t == "strike") return Mark(Strike{});
  if (t == "small_caps") return Mark(SmallCaps{});
  if (t == "caps") return Mark(Caps{});
  if (t == "sup") return Mark(Sup{});
  if (t == "sub") return Mark(Sub{});
  // An unknown mark fails the whole conversion, so formatting is never lost without notice.
  return bad(at, "unknown mark " + t);
}

PmMark Mark::to_pm() const {
  const auto attrs = editor_attrs_of(*this);
  // Marks without attributes, such as strong, pass an empty optional, and the schema completes
  // them like the others.
  std::optional<Json> given;
  if (!attrs.empty()) given = editor_attrs_json(attrs);
  auto completed = schema::schema().complete_mark(type_name(), given);
  if (!completed) fault("schema mark");
  return PmMark{std::string(type_name()), std::move(*completed)};
}

// ---- Public entry points ----------------------------------------------------------------

std::expected<std::vector<Inline>, ModelError> inlines_from_pm(const std::vector<PmNode>& nodes,
                                                               const std::string& at) {
  return inlines_from(nodes, at, 1);
}

// A piece converted by itself has no place in a document, so its problems are reported as if it
// were the first block, "doc[0]".
std::expected<std::vector<PmNode>, ModelError> inlines_to_pm(const std::vector<Inline>& inlines) {
  return inlines_to(inlines, "doc[0]", 1);
}

std::expected<Paragraph, ModelError> Paragraph::from_pm(const PmNode& node, const std::string& at) {
  return paragraph_from(node, at, 1);
}

std::expected<PmNode, ModelError> Paragraph::to_pm() const { return paragraph_to(*this, "doc[0]", 1); }

std::expected<Block, ModelError> Block::from_pm(const PmNode& node, const std::string& at, bool inner) {
  // Depth starts at 1, as for a top-level block, wherever the node really stood; the caller tells
  // through `inner` whether it came from a list item or cell.
  return block_from(node, at, inner, 1);
}

std::expected<PmNode, ModelError> Block::to_pm() const { return block_to(*this, "doc[0]", 1); }

std::expected<PmNode, ModelError> SignatureBlock::to_pm() const { return signature_to(*this, "doc[0]"); }

std::expected<Document, ModelError> Document::from_pm(const PmNode& tree, std::string_view lang) {
  // Canonicalizing changes the tree, and the caller's is const, so a copy is worked on. It happens
  // before reading, so the readers below see the canonical form.
  PmNode copy = tree;
  if (auto ok = copy.canonicalize(); !ok) return std::unexpected(ModelError(ok.error()));
  if (copy.type != "doc") return bad("root", "expected doc, found " + copy.type);
  Document d;
  d.lang = std::string(lang);
  for (std::size_t i = 0; i < copy.content.size(); ++i) {
    const PmNode& c = copy.content[i];
    const std::string at = "doc[" + std::to_string(i) + "]";
    if (c.type == "signature_block") {
      // Requiring the last place also rules out two signature blocks, since the first of them
      // could not be last.
      if (i + 1 != copy.content.size()) return bad(at, "signature block must come last");
      auto s = signature_from(c, at);
      if (!s) return std::unexpected(s.error());
      d.signature = std::move(*s);
      continue;
    }
    auto b = block_from(c, at, false, 1);
    if (!b) return std::unexpected(b.error());
    d.blocks.push_back(std::move(*b));
  }
  // The signature does not count as a block, so a document holding nothing else is refused. The
  // tree carries neither styles nor page, so `d` keeps its defaults for both.
  if (d.blocks.empty()) return bad("doc", "document needs at least one block");
  return d;
}

std::expected<PmNode, ModelError> Document::to_pm() const {
  std::vector<PmNode> content;
  content.reserve(blocks.size() + 1);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    auto b = block_to(blocks[i], "doc[" + std::to_string(i) + "]", 1);
    if (!b) return std::unexpected(b.error());
    content.push_back(std::move(*b));
  }
  if (signature) {
    // The signature follows the blocks, so its index is their number: after three blocks it is
    // doc[3].
    auto s = signature_to(*signature, "doc[" + std::to_string(blocks.size()) + "]");
    if (!s) return std::unexpected(s.error());
    content.push_back(std::move(*s));
  }
  PmNode root = node("doc", nullptr, std::move(content));
  // Every node's attributes and every mark are completed as they are made.
  root.finish_canonical(schema::schema());
  return root;
}

// Writes the document to the editor tree and reads it back, so that differences the tree does not
// carry disappear, such as empty text runs. It can fail where reading fails: a document without
// blocks is written but not read back.
std::expected<Document, ModelError> Document::normalized() const {
  auto tree = to_pm();
  if (!tree) return std::unexpected(tree.error());
  auto back = from_pm(*tree, lang);
  if (!back) return std::unexpected(back.error());
  // Styles and page are not part of the tree, so they have to be carried over by hand; without
  // these lines the result would have the defaults. A new document field that the tree does not
  // hold needs the same.
  back->styles.defs = styles.normalized();
  back->page = page;
  return back;
}

}  // namespace ov_model::model
