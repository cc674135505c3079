#pragma once
// A document flattened into comparison units: one for every paragraph, clause, list, list
// item, table, row, cell, figure, the signature block, each signatory and each footnote, in
// document order, each with its id, parent, content, attributes and a place label.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"

namespace ov_redline::units {

using ov_model::Id;

enum class Kind { Paragraph, Clause, List, ListItem, Table, Row, Cell, Figure, Signature, Signatory, Footnote };

// "Paragraph", "Clause", … (used in text keys).
std::string_view kind_name(Kind k);
// "paragraph", "clause", "list item", … (the object kind of changes).
std::string_view noun(Kind k);

using Attrs = std::vector<std::pair<std::string, std::string>>;

// What a unit itself shows: nothing, inlines of the document, or a plain text.
using Content = std::variant<std::monostate, const std::vector<ov_model::Inline>*, std::string>;

struct Node {
  Id id;
  Attrs attrs;
  std::string context;
  std::optional<Id> parent;
  Content content;
  std::size_t end = 0;  // one past the last descendant
  bool heading = false;
  bool in_note = false;
  Kind kind = Kind::Paragraph;

  const std::vector<ov_model::Inline>* inlines() const;
  const std::string* plain() const;
  bool has_content() const { return !std::holds_alternative<std::monostate>(content); }
};

struct Ctx {
  std::optional<std::uint64_t> footnote;
  std::optional<Id> parent;
  std::optional<std::pair<std::string, std::string>> clause;  // number, title
  bool in_signature = false;

  Ctx under(const Id& id) const;
  std::string label() const;
};

// The eight local-formatting attributes, "from the style" where unset.
Attrs local_attrs(const std::optional<ov_model::Local>& local);

// Units borrow the document's inlines: the document must outlive them.
struct Flat {
  std::vector<Node> nodes;
  const ov_model::Numbers& numbers;

  explicit Flat(const ov_model::Numbers& n) : numbers(n) {}

  void blocks(const std::vector<ov_model::Block>& blocks, const Ctx& ctx, std::size_t depth = 0);
  void paragraph(const ov_model::Paragraph& p, const Ctx& ctx, std::size_t depth = 0);
  void footnote(const ov_model::Footnote& f, const Id& owner, const Ctx& ctx, std::size_t depth = 0);
  std::size_t push(const Id& id, Kind kind, const Ctx& ctx, Content content, Attrs attrs);
};

// The units of the whole document, with its own numbering. Blocks nested deeper than the
// model's nesting bound are not flattened.
std::vector<Node> flatten(const ov_model::Document& doc, const ov_model::Numbers& numbers);

}  // namespace ov_redline::units
