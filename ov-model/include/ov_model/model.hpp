#pragma once
// The typed contract: a tree of blocks (paragraphs, clauses, lists, tables, figures) with
// inline content, closed by an optional signature block, with the document's language,
// its own paragraph styles, its running header and footer and an optional house style.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ov_model/align.hpp"
#include "ov_model/house.hpp"
#include "ov_model/id.hpp"
#include "ov_model/json.hpp"
#include "ov_model/page.hpp"
#include "ov_model/pm.hpp"
#include "ov_model/schema.hpp"
#include "ov_model/styles.hpp"
#include "ov_model/variant_node.hpp"

namespace ov_model::numbering {
struct Numbers;  // ov_model/numbering.hpp
}

namespace ov_model::model {

// Deepest nesting of blocks and footnotes that any reader or writer of the tree accepts.
inline constexpr std::size_t kMaxDepth = 256;
// The problem text of a tree nested deeper than kMaxDepth.
std::string too_deep_problem();

// ---- Records that travel as JSON attribute values ---------------------------------------

enum class ListKind { bullet, ordered, legal };
enum class XrefForm { number, title, number_title, page };
enum class EntityKind { corporate, joint_dual, fund_gp, individual, uk_deed, power_of_attorney };

std::string_view list_kind_name(ListKind k);
std::string_view xref_form_name(XrefForm f);
std::string_view entity_kind_name(EntityKind k);
// Reading refuses any other text with an unknown-variant message naming the expected values.
std::expected<ListKind, json::JsonError> list_kind_from_json(const json::Json& v);
std::expected<XrefForm, json::JsonError> xref_form_from_json(const json::Json& v);
std::expected<EntityKind, json::JsonError> entity_kind_from_json(const json::Json& v);
std::expected<Align, json::JsonError> align_from_json(const json::Json& v);

// A paragraph's or clause's own formatting over its style.
struct Local {
  std::optional<Align> align;
  std::optional<std::int32_t> indent_left_tw;
  std::optional<std::int32_t> indent_right_tw;
  std::optional<std::int32_t> indent_first_tw;
  std::optional<std::int32_t> space_before_tw;
  std::optional<std::int32_t> space_after_tw;
  std::optional<bool> keep_with_next;
  std::optional<bool> page_break_before;

  bool is_empty() const;
  // Set keys only, in declared order; an empty Local is "{}".
  json::Json to_json() const;
  // Unknown keys are refused; missing keys and null are unset.
  static std::expected<Local, json::JsonError> from_json(const json::Json& v);
  bool operator==(const Local&) const = default;
};

// How a party signs.
struct SignatoryExecution {
  EntityKind kind = EntityKind::corporate;
  std::string role;
  std::vector<std::string> acting_through;
  std::string second_name;
  std::string second_capacity;
  bool witness = false;
  std::string place_date;
  std::string notice_details;
  bool qes_space = false;

  bool is_default() const;
  // Keys at their default are left out; the default execution is "{}".
  json::Json to_json() const;
  // Unknown keys are ignored; missing keys take the default.
  static std::expected<SignatoryExecution, json::JsonError> from_json(const json::Json& v);
  bool operator==(const SignatoryExecution&) const = default;
};

// ---- Errors ------------------------------------------------------------------------------

struct ModelError {
  struct Structure {
    std::string at;
    std::string problem;
    bool operator==(const Structure&) const = default;
  };
  struct MissingId {
    std::string at;  // the place and the node's type in parentheses
    bool operator==(const MissingId&) const = default;
  };
  struct DuplicateId {
    Id id;
    bool operator==(const DuplicateId&) const = default;
  };
  using Value = std::variant<schema::SchemaError, Structure, MissingId, DuplicateId>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, ModelError> &&
             std::is_constructible_v<Value, T &&>)
  ModelError(T&& v) : value(std::forward<T>(v)) {}

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  std::string text() const;
  bool operator==(const ModelError&) const = default;
};

// ---- Marks -------------------------------------------------------------------------------

struct Mark {
  struct Definition {
    Id term;
    bool operator==(const Definition&) const = default;
  };
  struct TermRef {
    Id term;
    bool operator==(const TermRef&) const = default;
  };
  struct Link {
    std::string href;
    bool operator==(const Link&) const = default;
  };
  struct Strong {
    bool operator==(const Strong&) const = default;
  };
  struct Em {
    bool operator==(const Em&) const = default;
  };
  struct Underline {
    bool double_ = false;  // attribute "double"
    bool operator==(const Underline&) const = default;
  };
  struct Strike {
    bool operator==(const Strike&) const = default;
  };
  struct SmallCaps {
    bool operator==(const SmallCaps&) const = default;
  };
  struct Caps {
    bool operator==(const Caps&) const = default;
  };
  struct Sup {
    bool operator==(const Sup&) const = default;
  };
  struct Sub {
    bool operator==(const Sub&) const = default;
  };
  struct Font {
    std::optional<std::string> family;
    std::optional<std::uint32_t> size_hpt;
    std::optional<std::string> color;
    bool operator==(const Font&) const = default;
  };
  struct Highlight {
    std::string color = "yellow";
    bool operator==(const Highlight&) const = default;
  };

  // Alternatives in the schema's mark order.
  using Value = std::variant<Definition, TermRef, Link, Strong, Em, Underline, Strike, SmallCaps,
                             Caps, Sup, Sub, Font, Highlight>;
  Value value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, Mark> &&
             std::is_constructible_v<Value, T &&>)
  Mark(T&& v) : value(std::forward<T>(v)) {}

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get_if() const { return std::get_if<T>(&value); }
  // The schema name of the mark type ("definition", "strong", …).
  std::string_view type_name() const;

  // Converts an editor mark carried by the text node at `at`.
  static std::expected<Mark, ModelError> from_pm(const pm::PmMark& m, const std::string& at);
  // The editor mark, completed against the schema.
  pm::PmMark to_pm() const;
  bool operator==(const Mark&) const = default;
};

// ---- Inlines -----------------------------------------------------------------------------

struct Paragraph;

struct Text {
  std::string text;
  std::vector<Mark> marks;
  bool operator==(const Text&) const = default;
};

struct Footnote {
  Id id;
  std::vector<Paragraph> paragraphs;
  bool operator==(const Footnote&) const;
};

struct Xref {
  Id target;
  XrefForm form = XrefForm::number;
  std::optional<std::string> doc;
  std::optional<std::string> shown;
  bool operator==(const Xref&) const = default;
};

struct HardBreak {
  bool operator==(const HardBreak&) const = default;
};

struct Inline : VariantNode<Inline, Text, Footnote, Xref, HardBreak> {
  using VariantNode::VariantNode;
  bool operator==(const Inline&) const = default;
};

// The plain text of inlines: texts, a line feed per hard break; footnotes and
// cross-references add nothing.
std::string plain_text(const std::vector<Inline>& inlines);

// ---- Blocks ------------------------------------------------------------------------------

struct Paragraph {
  Id id;
  std::string style = "body";
  std::optional<Local> local;
  std::vector<Inline> inlines;

  std::string plain_text() const;
  static std::expected<Paragraph, ModelError> from_pm(const pm::PmNode& node,
                                                      const std::string& at);
  // The "paragraph" node; fails only past the nesting bound.
  std::expected<pm::PmNode, ModelError> to_pm() const;
  bool operator==(const Paragraph&) const = default;
};

struct Block;

struct Clause {
  Id id;
  std::optional<Local> local;
  std::vector<Inline> heading;
  std::vector<Block> children;
  bool operator==(const Clause&) const;
};

struct ListItem {
  Id id;
  std::vector<Block> blocks;
  bool operator==(const ListItem&) const;
};

struct List {
  Id id;
  ListKind kind = ListKind::bullet;
  std::optional<std::string> style;
  std::vector<ListItem> items;
  bool operator==(const List&) const = default;
};

struct Cell {
  Id id;
  std::uint32_t colspan = 1;
  std::uint32_t rowspan = 1;
  std::vector<Block> blocks;
  bool operator==(const Cell&) const;
};

struct Row {
  Id id;
  bool header = false;
  std::vector<Cell> cells;
  bool operator==(const Row&) const = default;
};

struct Table {
  Id id;
  std::optional<std::string> style;
  std::vector<Row> rows;
  bool operator==(const Table&) const = default;
};

struct Figure {
  Id id;
  std::optional<std::string> asset;
  std::string alt;
  std::string caption;
  bool operator==(const Figure&) const = default;
};

struct Block : VariantNode<Block, Paragraph, Clause, List, Table, Figure> {
  using VariantNode::VariantNode;
  // The block's own id.
  const Id& id() const;

  // Appends the block's own id, then the ids beneath it, in document order.
  void collect_ids(std::vector<const Id*>& out) const;
  // `inner`: the block stands in a table cell or a list item.
  static std::expected<Block, ModelError> from_pm(const pm::PmNode& node,
                                                         const std::string& at, bool inner);
  // The editor node (not canonicalised); fails only past the nesting bound.
  std::expected<pm::PmNode, ModelError> to_pm() const;
  bool operator==(const Block&) const;
};

// ---- Signature block ---------------------------------------------------------------------

struct Signatory {
  Id id;
  std::string party;
  std::string name;
  std::string capacity;
  std::optional<SignatoryExecution> execution;

  SignatoryExecution exec() const;
  std::string summary_text() const;
  bool operator==(const Signatory&) const = default;
};

struct SignatureBlock {
  Id id;
  Paragraph intro;
  std::vector<Signatory> signatories;

  // The "signature_block" node; fails only past the nesting bound.
  std::expected<pm::PmNode, ModelError> to_pm() const;
  bool operator==(const SignatureBlock&) const = default;
};

// ---- Document ----------------------------------------------------------------------------

struct Document {
  std::string lang;
  std::vector<Block> blocks;
  std::optional<SignatureBlock> signature;
  styles::Styles styles;
  page::Page page;
  std::optional<house::House> house;

  // Fails with the first id that occurs twice, or with a structure error for a tree that
  // nests deeper than kMaxDepth.
  std::expected<void, ModelError> check() const;
  // The ids of all nodes, each node before what lies inside it.
  std::vector<const Id*> ids() const;
  // Font families named by font marks, sorted, without repeats.
  std::vector<std::string> font_families() const;

  // The editor tree, canonical; fails only for a tree nested deeper than kMaxDepth.
  std::expected<pm::PmNode, ModelError> to_pm() const;
  static std::expected<Document, ModelError> from_pm(const pm::PmNode& tree,
                                                     std::string_view lang);
  // The document as it reads after a round trip through the editor tree, with its own
  // normalised styles and its page, without house style. Fails for a document that breaks
  // the structural rules of the editor tree.
  std::expected<Document, ModelError> normalized() const;
  // Every number the document shows or a cross-reference can cite (ov_model/numbering.hpp).
  numbering::Numbers numbers() const;
  bool operator==(const Document&) const = default;
};

// Whether a link target may be offered as a link: http, https or mailto with something after.
bool is_safe_link(std::string_view target);

// Editor nodes of inlines and back; used by the block conversion and by each other.
std::expected<std::vector<Inline>, ModelError> inlines_from_pm(const std::vector<pm::PmNode>& nodes,
                                                               const std::string& at);
std::expected<std::vector<pm::PmNode>, ModelError> inlines_to_pm(const std::vector<Inline>& inlines);

}  // namespace ov_model::model

namespace ov_model {
using model::Block;
using model::Cell;
using model::Clause;
using model::Document;
using model::EntityKind;
using model::Figure;
using model::Footnote;
using model::HardBreak;
using model::Inline;
using model::is_safe_link;
using model::List;
using model::ListItem;
using model::ListKind;
using model::Local;
using model::Mark;
using model::ModelError;
using model::Paragraph;
using model::plain_text;
using model::Row;
using model::SignatoryExecution;
using model::Signatory;
using model::SignatureBlock;
using model::Table;
using model::Text;
using model::Xref;
using model::XrefForm;
}  // namespace ov_model
