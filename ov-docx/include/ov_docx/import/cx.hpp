#pragma once
// The body converter of the Word reader: it walks the paragraphs and tables of a part into flat
// items (a paragraph with a kind, a role, local formatting and inlines, or a table) and folds the
// items into the model's tree of clauses, lists, paragraphs and tables. What it cannot take over
// exactly becomes a note of the import report; nothing here fails.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_docx/import/props.hpp"
#include "ov_docx/import/report.hpp"
#include "ov_docx/import/texts.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_docx::import {

// How a paragraph enters the tree.
struct Kind {
  enum class Type : std::uint8_t { Body, Heading, Clause, List };
  Type type = Type::Body;
  std::uint8_t level = 0;                 // Heading and Clause, 0 the top
  std::optional<std::string> style;       // List: "dash" or none
  std::int32_t indent_tw = 0;             // List
  ov_model::ListKind list_kind = ov_model::ListKind::bullet;  // List
  friend bool operator==(const Kind&, const Kind&) = default;
};

struct Para {
  ov_model::Id id;
  std::vector<ov_model::Inline> inlines;
  Kind kind;
  std::optional<ov_model::Local> local;
  Role role;
  // The left indent Word gives the paragraph, zero included: for a body paragraph its own
  // `w:ind`; for a heading or clause paragraph where its text starts (its own `w:ind`, else its
  // numbering level's). A body paragraph inside a clause is indented from there.
  std::optional<std::int32_t> left_tw = std::nullopt;
};

struct TableItem {
  ov_model::Block block;
  bool signature_table = false;
};

// One gathered body item: a paragraph or a table.
using Item = std::variant<Para, TableItem>;

// One open complex field.
struct Field {
  std::string code;
  bool separated = false;
  bool toc = false;  // separated, and its kind is "TOC"
  // The kind of a field code: its first word with ASCII letters upper-cased; empty without one.
  static std::string kind(std::string_view code);
};

class Cx {
 public:
  using Point = ov_model::comments::Point;

  Cx(const StyleSheet& sheet, const Numbering& numbering, Rels rels, ov_model::IdGen& gen, Report& report,
     xml::Node body);

  // ---- Inputs and options
  const StyleSheet& sheet;
  const Numbering& numbering;
  Rels rels;         // of the part being read
  std::string part;  // its name
  ov_model::IdGen& gen;
  Report& report;
  std::map<Place, ov_model::Id> fixed_ids;
  std::set<Place> accepted_places;
  AcceptMode accept = AcceptMode::All;

  // ---- Gathered for the caller
  std::map<Place, ov_model::Id> ids;
  std::vector<std::pair<ov_model::Id, ov_model::Id>> carried;
  std::vector<Revision> revisions;
  std::map<ov_model::Id, std::set<std::string>> authors;

  // ---- Walk state
  std::vector<Field> fields;
  std::map<std::pair<std::string, std::string>, std::vector<ov_model::Paragraph>> notes;
  std::set<std::string> clause_abstracts;
  std::vector<std::string> pending_starts;
  std::map<std::string, Point, std::less<>> comment_starts;
  CommentRanges comment_ranges;
  std::optional<std::pair<ov_model::Id, bool>> current;  // block whose text is converted, heading flag
  std::optional<Point> last_end;
  std::size_t chars = 0;
  bool break_before = false;
  bool inner_break = false;
  bool merge_next = false;
  bool in_deleted = false;

  // A story (one note, or the body) begins: fields and page-break flags of another story end.
  void fresh_story();

  // The element's block id: the fixed id of its place, else a new one; recorded in `ids`.
  ov_model::Id mint(xml::Node element);
  // Reads a container's children (the body, a cell, a content control) into items.
  void items(xml::Node container, std::vector<Item>& out);
  void paragraph(xml::Node p, std::vector<Item>& out);
  // Folds items into blocks: clauses by level, lists by indent.
  static std::vector<ov_model::Block> tree(ov_model::IdGen& gen, std::vector<Item> items);
  static ov_model::Paragraph empty(ov_model::IdGen& gen);

  // ---- Runs and inline content
  std::vector<ov_model::Inline> inlines(xml::Node p, std::optional<std::string_view> style, const ov_model::Id& id);
  void walk(xml::Node container, std::vector<ov_model::Inline>& out, const std::optional<std::string>& link,
            const Props& look);
  void run(xml::Node r, std::vector<ov_model::Inline>& out, const std::optional<std::string>& link,
           const Props& look);

  // ---- Tracked changes and fields
  void scan_revisions(xml::Node root);
  bool accepted(xml::Node change);
  void field_shown(std::string_view code);

  // ---- Tables, pictures, sections, signatures, carried ids
  // A table; none when the tracked changes taken leave it without a row.
  std::optional<TableItem> table(xml::Node tbl);
  std::vector<Item> cell_blocks(std::vector<Item> items) const;
  std::optional<ov_model::SignatureBlock> signature(std::vector<Item>& items);
  void graphic(xml::Node element);
  void sections(xml::Node body);
  void carrier(xml::Node p, const ov_model::Id& id);

  // Records a note of the body converter by its key.
  void note(std::string_view key, std::optional<std::string> example = std::nullopt);

 private:
  void field_char(xml::Node fld);
  bool skipping() const;
  void flush(std::string& pending, std::vector<ov_model::Inline>& out, const std::vector<ov_model::Mark>& marks);
  void reference(xml::Node ref, std::string_view kind, std::string& pending, std::vector<ov_model::Inline>& out,
                 const std::vector<ov_model::Mark>& marks);
  void move_points(const ov_model::Id& from, const ov_model::Id& to, std::size_t shift);
};

// The text of every w:t and w:delText inside a deletion or a move away.
std::string tracked_text(xml::Node range);
// Every w:sectPr inside the node, in document order.
std::vector<xml::Node> section_list(xml::Node node);
// The rows of a table: its w:tr children, and those inside wrappers (content controls, custom
// XML), never reaching into a table nested in a cell.
std::vector<xml::Node> table_rows(xml::Node tbl);
// The texts of the text boxes inside a drawing.
std::vector<std::string> text_box_texts(xml::Node drawing);
// The lines of a signature cell: the non-blank plain texts of its paragraphs, those of lists too.
std::vector<std::string> signature_lines(const std::vector<ov_model::Block>& blocks);

}  // namespace ov_docx::import
