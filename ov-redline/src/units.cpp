/*
 * Flattens a document tree into one list of nodes in reading order, where a node's subtree runs
 * from its own index up to its end. A parent is pushed before its children, and its end is set
 * again once they are in. A context is copied on the way down, carrying the clause, footnote and
 * parent that push turns into a label and a parent id. Paragraph and clause nodes point at inlines
 * inside the document, so it must outlive them.
 */
#include "ov_redline/units.hpp"

#include "ov_model/styles.hpp"

namespace ov_redline::units {
namespace {

using namespace ov_model;

// Text made only of blanks becomes empty.
std::string trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

// Unset has its own wording, so it stays distinct from an explicit zero.
std::string twips_text(const std::optional<std::int32_t>& v) {
  return v ? styles::points(*v) : std::string("from the style");
}

std::string flag_text(const std::optional<bool>& v) {
  return v ? std::string(*v ? "yes" : "no") : std::string("from the style");
}

// Visits only footnotes directly in this list; those nested inside a footnote are reached through
// its own paragraphs.
template <class F>
void each_footnote(const std::vector<Inline>& inlines, F&& f) {
  for (const auto& in : inlines)
    if (const auto* n = in.get_if<Footnote>()) f(*n);
}

}  // namespace

std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Paragraph: return "Paragraph";
    case Kind::Clause: return "Clause";
    case Kind::List: return "List";
    case Kind::ListItem: return "ListItem";
    case Kind::Table: return "Table";
    case Kind::Row: return "Row";
    case Kind::Cell: return "Cell";
    case Kind::Figure: return "Figure";
    case Kind::Signature: return "Signature";
    case Kind::Signatory: return "Signatory";
    case Kind::Footnote: return "Footnote";
  }
  return "Paragraph";
}

std::string_view noun(Kind k) {
  switch (k) {
    case Kind::Paragraph: return "paragraph";
    case Kind::Clause: return "clause";
    case Kind::List: return "list";
    case Kind::ListItem: return "list item";
    case Kind::Table: return "table";
    case Kind::Row: return "table row";
    case Kind::Cell: return "table cell";
    case Kind::Figure: return "figure";
    case Kind::Signature: return "signature block";
    case Kind::Signatory: return "signatory";
    case Kind::Footnote: return "footnote";
  }
  return "paragraph";
}

// Null when the node holds plain text or nothing. The vector belongs to the document, not to the
// node.
const std::vector<Inline>* Node::inlines() const {
  const auto* p = std::get_if<const std::vector<Inline>*>(&content);
  return p ? *p : nullptr;
}

// Points into the node itself, so it is valid only while the node stays in place.
const std::string* Node::plain() const { return std::get_if<std::string>(&content); }

// Works on a copy, so siblings built from the same context keep their own parent.
Ctx Ctx::under(const Id& id) const {
  Ctx c = *this;
  c.parent = id;
  return c;
}

// Clause 2 headed Term gives "clause 2 (Term)", and footnote 3 in it gives "footnote 3 in clause 2
// (Term)". Outside a clause a footnote is named by number alone.
std::string Ctx::label() const {
  std::string clause_label;
  if (clause) {
    clause_label = clause->second.empty() ? "clause " + clause->first
                                          : "clause " + clause->first + " (" + clause->second + ")";
  } else {
    clause_label = in_signature ? "the signature block" : "the opening text";
  }
  if (footnote) {
    const std::string n = std::to_string(*footnote);
    return clause ? "footnote " + n + " in " + clause_label : "footnote " + n;
  }
  return clause_label;
}

// A missing Local is treated as a default one, so the result has the same names in the same order
// either way.
Attrs local_attrs(const std::optional<Local>& local) {
  const Local l = local.value_or(Local{});
  Attrs a;
  a.emplace_back("alignment", l.align ? std::string(align_name(*l.align)) : std::string("from the style"));
  a.emplace_back("left indent", twips_text(l.indent_left_tw));
  a.emplace_back("right indent", twips_text(l.indent_right_tw));
  a.emplace_back("first-line indent", twips_text(l.indent_first_tw));
  a.emplace_back("space before", twips_text(l.space_before_tw));
  a.emplace_back("space after", twips_text(l.space_after_tw));
  a.emplace_back("keep with next", flag_text(l.keep_with_next));
  a.emplace_back("page break before", flag_text(l.page_break_before));
  return a;
}

// Returns an index, not a reference, because later pushes may reallocate nodes. The end set here
// covers the node alone: the first push returns 0 with end 1. Callers that add children must set
// it again.
std::size_t Flat::push(const Id& id, Kind kind, const Ctx& ctx, Content content, Attrs attrs) {
  Node n{id, std::move(attrs), ctx.label(), ctx.parent, std::move(content), 0, false, false, kind};
  nodes.push_back(std::move(n));
  nodes.back().end = nodes.size();
  return nodes.size() - 1;
}

// Footnotes found in the inlines follow the paragraph directly and count as part of its subtree.
void Flat::paragraph(const Paragraph& p, const Ctx& ctx, std::size_t depth) {
  Attrs attrs;
  attrs.emplace_back("style", p.style);
  for (auto& a : local_attrs(p.local)) attrs.push_back(std::move(a));
  const std::size_t at = push(p.id, Kind::Paragraph, ctx, &p.inlines, std::move(attrs));
  // Footnotes hold paragraphs that may hold footnotes again, so this check bounds the recursion.
  // Each nested footnote uses two levels of depth.
  if (depth < model::kMaxDepth)
    each_footnote(p.inlines, [&](const Footnote& f) { footnote(f, p.id, ctx, depth + 1); });
  nodes[at].end = nodes.size();
}

void Flat::footnote(const Footnote& f, const Id& owner, const Ctx& ctx, std::size_t depth) {
  Ctx own = ctx;
  own.footnote = numbers.footnote(f.id);
  // The context still names the parent of the owning paragraph or clause, so it is replaced by the
  // owner.
  own.parent = owner;
  const std::size_t at = push(f.id, Kind::Footnote, own, std::monostate{}, {});
  const Ctx inner = own.under(f.id);
  for (const auto& p : f.paragraphs) {
    // The index is taken before the call because paragraph returns nothing and may push nested
    // footnotes after its own node.
    const std::size_t pi = nodes.size();
    paragraph(p, inner, depth + 1);
    nodes[pi].in_note = true;
  }
  nodes[at].end = nodes.size();
}

void Flat::blocks(const std::vector<Block>& list, const Ctx& ctx, std::size_t depth) {
  // Blocks nested deeper than the limit get no nodes.
  if (depth > model::kMaxDepth) return;
  for (const auto& b : list) {
    if (const auto* p = b.get_if<Paragraph>()) {
      paragraph(*p, ctx, depth);
    } else if (const auto* c = b.get_if<Clause>()) {
      const auto number = numbers.clause(c->id);
      Ctx own = ctx;
      // The clause is set before its own push, so the node carries its own label while its parent
      // is still the enclosing one. A nested clause overwrites it, so labels name the innermost
      // clause. Trimming lets a blank heading count as empty.
      own.clause = std::pair{number ? std::string(*number) : std::string(),
                             trim(model::plain_text(c->heading))};
      const std::size_t at = push(c->id, Kind::Clause, own, &c->heading, local_attrs(c->local));
      nodes[at].heading = true;
      // Heading footnotes come before the children, as they do when read.
      each_footnote(c->heading, [&](const Footnote& f) { footnote(f, c->id, own, depth + 1); });
      blocks(c->children, own.under(c->id), depth + 1);
      nodes[at].end = nodes.size();
    } else if (const auto* l = b.get_if<List>()) {
      const std::size_t at = push(l->id, Kind::List, ctx, std::monostate{},
                                  {{"list kind", std::string(model::list_kind_name(l->kind))},
                                   {"list style", l->style.value_or("default")}});
      const Ctx in_list = ctx.under(l->id);
      // Items hold no content themselves; their text lies in the nodes below them.
      for (const auto& item : l->items) {
        const std::size_t ii = push(item.id, Kind::ListItem, in_list, std::monostate{}, {});
        blocks(item.blocks, in_list.under(item.id), depth + 1);
        nodes[ii].end = nodes.size();
      }
      nodes[at].end = nodes.size();
    } else if (const auto* t = b.get_if<Table>()) {
      const std::size_t at = push(t->id, Kind::Table, ctx, std::monostate{},
                                  {{"table style", t->style.value_or("default")}});
      const Ctx in_table = ctx.under(t->id);
      // Ends are set from the inside out. A table with one row, one cell and one plain paragraph
      // takes indices 0 to 3, and all four nodes end at 4.
      for (const auto& row : t->rows) {
        const std::size_t ri = push(row.id, Kind::Row, in_table, std::monostate{},
                                    {{"header row", row.header ? "yes" : "no"}});
        const Ctx in_row = in_table.under(row.id);
        for (const auto& cell : row.cells) {
          const std::size_t ci = push(cell.id, Kind::Cell, in_row, std::monostate{},
                                      {{"columns spanned", std::to_string(cell.colspan)},
                                       {"rows spanned", std::to_string(cell.rowspan)}});
          blocks(cell.blocks, in_row.under(cell.id), depth + 1);
          nodes[ci].end = nodes.size();
        }
        nodes[ri].end = nodes.size();
      }
      nodes[at].end = nodes.size();
    } else if (const auto* f = b.get_if<Figure>()) {
      // A figure gets no child nodes, so the end from push stands.
      push(f->id, Kind::Figure, ctx, f->caption,
           {{"image", f->asset.value_or("none")}, {"alternative text", f->alt}});
    }
  }
}

std::vector<Node> flatten(const Document& doc, const Numbers& numbers) {
  Flat flat(numbers);
  flat.blocks(doc.blocks, Ctx{});
  if (doc.signature) {
    const auto& sig = *doc.signature;
    // Starts from a fresh context so that signature labels do not pick up a clause from the body.
    Ctx ctx;
    ctx.in_signature = true;
    const std::size_t at = flat.push(sig.id, Kind::Signature, ctx, std::monostate{}, {});
    const Ctx inner = ctx.under(sig.id);
    flat.paragraph(sig.intro, inner);
    for (const auto& s : sig.signatories) flat.push(s.id, Kind::Signatory, inner, s.summary_text(), {});
    flat.nodes[at].end = flat.nodes.size();
  }
  // A member of a local object is not moved implicitly on return, so without std::move the list
  // would be copied.
  return std::move(flat.nodes);
}

}  // namespace ov_redline::units
