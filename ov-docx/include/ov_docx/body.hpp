#pragma once
// The body writer of the Word export: a document into the content of the main part (blocks,
// signature block, section properties), its footnotes, hyperlink targets, comments and the
// numbering its paragraphs refer to.

#include <cstdint>
#include <compare>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ov_docx/export.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_docx::body {

// One level of a list: its level text ("%1.", a bullet), numbering format and left indent.
// Lists with equal levels share one abstract numbering.
struct ListLevel {
  std::string text;
  std::string format;
  std::uint32_t indent_tw = 0;
  auto operator<=>(const ListLevel&) const = default;
};

// One numbering instance.
struct NumDef {
  // A list of the document's own, restarting at 1, over the abstract numbering with this id.
  struct List {
    std::uint32_t abstract = 0;
    bool operator==(const List&) const = default;
  };
  // A restart of a house clause level.
  struct Restart {
    std::string abstract_id;  // the house abstract's w:abstractNumId, empty when none
    std::uint8_t level = 0;
    std::uint32_t start = 1;
    bool operator==(const Restart&) const = default;
  };
  std::variant<List, Restart> value;
  bool operator==(const NumDef&) const = default;
};

// One message of a placed comment thread.
struct CommentPart {
  std::string name;
  std::string text;
  std::int64_t at = 0;  // milliseconds since 1970
  std::uint32_t id = 0;
  bool reply = false;
  std::uint32_t parent = 0;  // the id of the thread's first message
  bool operator==(const CommentPart&) const = default;
};

// The start or end of comment `n` inside a text block.
struct CMark {
  bool start = true;
  std::uint32_t n = 0;
  bool operator==(const CMark&) const = default;
};

// What the package assembly builds the package around.
struct Body {
  std::string document;                // the content of w:body, section properties included
  std::vector<std::string> footnotes;  // footnote n at index n - 1, each a whole w:footnote
  std::vector<ListLevel> levels;       // level i is abstract numbering abstract_base + i
  std::vector<NumDef> nums;            // entry i is numbering instance num_base + i
  std::vector<std::string> links;      // hyperlink target i has the relationship id rId{i + 7}
  std::vector<CommentPart> comments;
  CommentReport report;
  // (abstractNumId, numId) of the program's own clause numbering; none under house levels.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> clause_ids;
  std::uint32_t abstract_base = 1;
  std::uint32_t num_base = 2;
  std::int32_t number_indent_tw = 709;
};

// The options every exported paragraph is written with.
struct ParaOpts {
  std::optional<std::pair<std::uint32_t, std::uint8_t>> num;  // (numId, level)
  std::int32_t extra_left_tw = 0;
  std::int32_t hanging_tw = 0;
  bool bold_mark = false;
  bool keep_next = false;
  bool page_break = false;
  bool no_hanging = false;
};

using RoleMap = std::map<std::string, std::string, std::less<>>;

// The body of one export; `options` only for negotiation exports.
std::expected<Body, DocxError> write(const ov_model::Document& document, const PageLookup& pages,
                                     const NegotiationOptions* options);

// The inner text of a paragraph's w:pPr from its style, own formatting and the options.
std::string ppr_base(const ov_model::Paragraph& paragraph, const ParaOpts& options,
                     const RoleMap& roles);

// One w:r of a text with its run properties; nothing for an empty text.
std::string run(std::string_view text, std::string_view properties);

// The id of the last leaf block: the last block, or inside a last clause its last leaf.
std::optional<ov_model::Id> last_leaf(const std::vector<ov_model::Block>& blocks);

// The left and hanging indent of the program's clause numbers for this document.
std::int32_t number_indent(const ov_model::Document& document);

}  // namespace ov_docx::body
