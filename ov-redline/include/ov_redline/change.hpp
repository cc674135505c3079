#pragma once
// The result of comparing two versions of a document: an ordered list of changes, each with
// a stable identifier, a one-line description for people and a JSON form for the page.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "ov_model/id.hpp"
#include "ov_model/json.hpp"
#include "ov_model/variant_node.hpp"

namespace ov_redline {

using ov_model::Id;
using ov_model::VariantNode;
using ov_model::json::Json;

// What sort of change.
enum class Kind { Insert, Delete, Move, Text, Format, Style };

// "insert", "delete", "move", "text", "format", "style".
std::string_view kind_json(Kind k);
// "Insert", "Delete", "Move", "Text", "Format", "Style": the name in identifier keys.
std::string_view kind_name(Kind k);

// Where changed words lie in one version's text, in UTF-16 code units of the unit's own
// text (each footnote, cross-reference and hard break counts one); `end` is exclusive.
struct Span {
  Id block;
  bool heading = false;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Span&) const = default;
  Json to_json() const;
};

// Where an old unit would stand in the new version.
struct Anchor {
  std::optional<Id> parent;
  std::optional<Id> after;
  bool operator==(const Anchor&) const = default;
  Json to_json() const;
};

// The kinds of run a change shows.
namespace piece {
struct Text {
  std::string text;
  std::vector<std::string> marks;  // mark type names, in the run's order
  bool operator==(const Text&) const = default;
};
struct Footnote {
  Id id;
  std::optional<std::uint64_t> number;
  std::string text;  // the plain texts of its paragraphs, joined by line feeds
  bool operator==(const Footnote&) const = default;
};
struct Xref {
  Id target;
  std::string text;
  bool operator==(const Xref&) const = default;
};
// A hard line break, or the boundary between two units' contents.
struct Break {
  bool operator==(const Break&) const = default;
};
}  // namespace piece

// One run of content as a change shows it.
struct Piece : VariantNode<Piece, piece::Text, piece::Footnote, piece::Xref, piece::Break> {
  using Text = piece::Text;
  using Footnote = piece::Footnote;
  using Xref = piece::Xref;
  using Break = piece::Break;
  using VariantNode::VariantNode;
  bool operator==(const Piece&) const = default;
  // Tagged by "type", which comes first.
  Json to_json() const;
};

// One side of a change.
struct Side {
  std::optional<Span> at;
  std::vector<Piece> pieces;
  std::string text;  // the plain text of the pieces
  bool operator==(const Side&) const = default;
  Json to_json() const;
};

struct Change {
  Change(Kind k, Id obj) : kind(k), object(std::move(obj)) {}

  std::string id;  // "ch-" and 16 lower-case hexadecimal digits
  Kind kind = Kind::Insert;
  Id object;
  std::vector<Id> others;
  std::string object_kind;
  std::string context;
  std::optional<Side> old;
  std::optional<Side> new_;  // key "new"
  std::optional<Anchor> from;
  std::optional<std::string> detail;

  bool operator==(const Change&) const = default;

  // One line for people, quoting side texts between the caller's quotation marks.
  std::string describe(std::string_view open, std::string_view close) const;
  // The key the identifier is hashed from.
  std::string id_key() const;
  // Appends the ten keys, all of them, to a record (null for absent values).
  void write_fields(Json& record) const;
  // A record holding only the ten keys.
  Json to_json() const;
};

struct Comparison {
  std::vector<Change> changes;
  bool operator==(const Comparison&) const = default;
  // {"changes": [...]}
  Json to_json() const;
};

// 64-bit FNV-1a of the bytes.
std::uint64_t fnv1a(std::string_view bytes);
// "ch-" and the value in 16 lower-case hexadecimal digits.
std::string change_id_text(std::uint64_t value);
// Gives every change its identifier, in list order, repeats of one key numbered by order.
void assign_ids(std::vector<Change>& changes);
// The quoting rule of descriptions: line feeds as " / ", at most 70 characters and "…".
std::string quoted(const std::optional<Side>& side, std::string_view open, std::string_view close);

}  // namespace ov_redline
