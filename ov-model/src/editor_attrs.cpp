/*
 * Turns model nodes and marks into lists of named, typed attributes, and turns such a list into
 * one JSON object. Each editor_attrs overload empties the caller's vector before filling it, so a
 * single vector can be reused from node to node. Nodes go through with_id, which puts the id
 * first, while cross-references and marks clear the vector themselves and carry no id.
 * editor_attrs_json then builds the object by calling EditorAttr::to_json on each entry.
 */
#include "ov_model/editor_attrs.hpp"

namespace ov_model {

using json::Json;

Json EditorAttr::to_json() const {
  switch (type) {
    case Type::Null: return nullptr;
    case Type::Str: return std::string(s);
    case Type::Int: return i;
    case Type::Bool: return b;
    case Type::Json: return j;
  }
  // Reached only if `type` holds a value outside the cases above, which then reads as null.
  return nullptr;
}

Json editor_attrs_json(const EditorAttrs& attrs) {
  Json out = Json::object();
  // Entries are assigned by key, so if a name occurs twice the later value replaces the earlier
  // one.
  for (const auto& a : attrs) out[std::string(a.name)] = a.to_json();
  return out;
}

namespace {

EditorAttr local_attr(const std::optional<Local>& l) {
  // A missing value and an empty one both become a null attribute, so the `local` key is present
  // either way.
  if (!l || l->is_empty()) return EditorAttr::null("local");
  return EditorAttr::json("local", l->to_json());
}

// `out` replaced by the node's id and the given attributes.
void with_id(EditorAttrs& out, const Id& id, std::initializer_list<EditorAttr> rest = {}) {
  out.clear();
  out.push_back(EditorAttr::str("id", id.str()));
  for (const auto& a : rest) out.push_back(a);
}

}  // namespace

void editor_attrs(const Paragraph& p, EditorAttrs& out) {
  with_id(out, p.id, {EditorAttr::str("style", p.style)});
  out.push_back(local_attr(p.local));
}
void editor_attrs(const Clause& c, EditorAttrs& out) {
  with_id(out, c.id);
  out.push_back(local_attr(c.local));
}
void editor_attrs(const List& l, EditorAttrs& out) {
  with_id(out, l.id, {EditorAttr::str("kind", list_kind_name(l.kind)), EditorAttr::opt("style", l.style)});
}
void editor_attrs(const ListItem& i, EditorAttrs& out) { with_id(out, i.id); }
void editor_attrs(const Table& t, EditorAttrs& out) { with_id(out, t.id, {EditorAttr::opt("style", t.style)}); }
void editor_attrs(const Row& r, EditorAttrs& out) { with_id(out, r.id, {EditorAttr::flag("header", r.header)}); }
void editor_attrs(const Cell& c, EditorAttrs& out) {
  with_id(out, c.id, {EditorAttr::integer("colspan", c.colspan), EditorAttr::integer("rowspan", c.rowspan)});
}
void editor_attrs(const Figure& f, EditorAttrs& out) {
  with_id(out, f.id, {EditorAttr::opt("asset", f.asset), EditorAttr::str("alt", f.alt)});
}
void editor_attrs(const SignatureBlock& s, EditorAttrs& out) { with_id(out, s.id); }
void editor_attrs(const Signatory& s, EditorAttrs& out) {
  with_id(out, s.id,
          {EditorAttr::str("party", s.party), EditorAttr::str("name", s.name), EditorAttr::str("capacity", s.capacity)});
  // An execution for which is_default() holds is reported like an absent one: the key stays and
  // its value is null.
  if (s.execution && !s.execution->is_default()) out.push_back(EditorAttr::json("execution", s.execution->to_json()));
  else out.push_back(EditorAttr::null("execution"));
}
void editor_attrs(const Footnote& f, EditorAttrs& out) { with_id(out, f.id); }
void editor_attrs(const Xref& x, EditorAttrs& out) {
  out.clear();
  out.push_back(EditorAttr::str("target", x.target.str()));
  out.push_back(EditorAttr::str("form", xref_form_name(x.form)));
  // `shown` is listed only together with `doc`. Without `doc` the list ends after target and form,
  // with no null entries standing in for the two.
  if (x.doc) {
    out.push_back(EditorAttr::str("doc", *x.doc));
    out.push_back(EditorAttr::opt("shown", x.shown));
  }
}
void editor_attrs(const Mark& m, EditorAttrs& out) {
  out.clear();
  // At most one branch runs. A mark of a kind not tested here leaves the list empty.
  if (const auto* d = m.get_if<Mark::Definition>()) out.push_back(EditorAttr::str("term", d->term.str()));
  else if (const auto* r = m.get_if<Mark::TermRef>()) out.push_back(EditorAttr::str("term", r->term.str()));
  else if (const auto* l = m.get_if<Mark::Link>()) out.push_back(EditorAttr::str("href", l->href));
  else if (const auto* u = m.get_if<Mark::Underline>()) out.push_back(EditorAttr::flag("double", u->double_));
  else if (const auto* f = m.get_if<Mark::Font>()) {
    out.push_back(EditorAttr::opt("family", f->family));
    // An unset size still produces a `size_hpt` entry, holding null.
    out.push_back(f->size_hpt ? EditorAttr::integer("size_hpt", *f->size_hpt) : EditorAttr::null("size_hpt"));
    out.push_back(EditorAttr::opt("color", f->color));
  } else if (const auto* h = m.get_if<Mark::Highlight>()) {
    out.push_back(EditorAttr::str("color", h->color));
  }
}

}  // namespace ov_model
