// The attributes of each node's and mark's editor form, listed once for every road that writes
// that form: the editor tree, the CRDT document and the canonical tree text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_model/json.hpp"
#include "ov_model/model.hpp"

namespace ov_model {

// One attribute as the typed document gives it: a text, a whole number, a flag, a JSON value, or
// null for an unset optional attribute. Names and texts are views into the typed node (and static
// names), so the node must outlive the attribute.
struct EditorAttr {
  enum class Type : std::uint8_t { Null, Str, Int, Bool, Json };
  std::string_view name;
  Type type = Type::Null;
  std::string_view s;
  std::int64_t i = 0;
  bool b = false;
  json::Json j;

  static EditorAttr null(std::string_view n) { return EditorAttr{n, Type::Null, {}, 0, false, {}}; }
  static EditorAttr str(std::string_view n, std::string_view v) { return EditorAttr{n, Type::Str, v, 0, false, {}}; }
  static EditorAttr opt(std::string_view n, const std::optional<std::string>& v) { return v ? str(n, *v) : null(n); }
  static EditorAttr integer(std::string_view n, std::int64_t v) { return EditorAttr{n, Type::Int, {}, v, false, {}}; }
  static EditorAttr flag(std::string_view n, bool v) { return EditorAttr{n, Type::Bool, {}, 0, v, {}}; }
  static EditorAttr json(std::string_view n, json::Json v) { return EditorAttr{n, Type::Json, {}, 0, false, std::move(v)}; }

  // The attribute's JSON value (null for Null).
  json::Json to_json() const;
};
using EditorAttrs = std::vector<EditorAttr>;

// A node's or mark's attributes in the schema's order, replacing `out`; optional attributes that
// are unset come as null. A cross-reference names "doc" and "shown" only when it points into
// another document. Clause headings and hard breaks have no attributes.
void editor_attrs(const Paragraph& p, EditorAttrs& out);
void editor_attrs(const Clause& c, EditorAttrs& out);
void editor_attrs(const List& l, EditorAttrs& out);
void editor_attrs(const ListItem& i, EditorAttrs& out);
void editor_attrs(const Table& t, EditorAttrs& out);
void editor_attrs(const Row& r, EditorAttrs& out);
void editor_attrs(const Cell& c, EditorAttrs& out);
void editor_attrs(const Figure& f, EditorAttrs& out);
void editor_attrs(const SignatureBlock& s, EditorAttrs& out);
void editor_attrs(const Signatory& s, EditorAttrs& out);
void editor_attrs(const Footnote& f, EditorAttrs& out);
void editor_attrs(const Xref& x, EditorAttrs& out);
void editor_attrs(const Mark& m, EditorAttrs& out);

template <class T>
EditorAttrs editor_attrs_of(const T& node) {
  EditorAttrs out;
  editor_attrs(node, out);
  return out;
}

// The attributes as one JSON object, in their order.
json::Json editor_attrs_json(const EditorAttrs& attrs);

}  // namespace ov_model
