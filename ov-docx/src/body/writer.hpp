#pragma once
// The state of one export's body writing and the methods that write blocks, paragraphs and
// runs into it.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ov_docx/body.hpp"
#include "ov_docx/revisions.hpp"
#include "ov_model/house.hpp"
#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"

namespace ov_docx::body {

using ov_model::Id;
using revisions::Mode;

// One piece of a paragraph's content: XML with the hyperlink target it belongs to, if any.
struct Piece {
  std::optional<std::string> target;
  std::string xml;
};

// Where a deleted block is shown: among blocks (with the nesting indent), among list items
// (with their numbering) or among table rows (with the grid).
struct Context {
  std::uint8_t kind = 0;  // 0 block, 1 list item, 2 table row
  std::int32_t indent = 0;
  std::uint32_t num_id = 0;
  std::uint32_t depth = 0;
  std::size_t columns = 1;
  std::uint32_t column_width = 0;
};

// One grid position of a table row.
struct Slot {
  enum class Kind : std::uint8_t { Cell, Covered, Filler };
  Kind kind = Kind::Filler;
  const ov_model::Cell* cell = nullptr;
  std::uint32_t span = 1;
  std::uint32_t rowspan = 1;  // a cell's rows, ended at the table's last row
};

// One entry of a footnote's paragraph list: a current paragraph, or an old one shown deleted.
struct NotePara {
  const ov_model::Paragraph* current = nullptr;
  std::optional<revisions::Left> gone;
};

struct Writer {
  ov_model::numbering::Numbers numbers;
  std::string language;
  std::string output;
  std::vector<std::string> footnote_slots;
  std::vector<ListLevel> list_levels;
  std::vector<NumDef> num_defs;
  std::vector<std::string> links;
  std::vector<Broken> broken;
  std::vector<std::string> clause_labels;
  std::string pending_range_start;
  std::vector<std::pair<std::string, std::uint32_t>> open_ranges;
  std::string date_text;
  std::optional<Id> last_leaf_id;
  std::optional<revisions::Revisions> revs;
  std::optional<ov_model::numbering::Numbers> base_numbers;
  std::map<std::string, std::uint32_t, std::less<>> restart_map;
  std::array<bool, 9> level_used{};
  std::array<bool, 9> restart_pending{};
  std::map<ListLevel, std::uint32_t> list_level_map;
  RoleMap role_map;
  const PageLookup* pages = nullptr;
  std::map<std::pair<Id, bool>, std::vector<std::pair<std::size_t, CMark>>> comment_marks;
  std::uint32_t abstract_base = 1;
  std::uint32_t num_base = 2;
  std::uint32_t clause_num_id = 1;
  const ov_model::House* house = nullptr;  // the house style when it is in use
  const ov_model::Document* document = nullptr;
  std::int32_t number_indent_tw = 709;
  std::int32_t signature_spacing = 0;
  std::uint32_t rev = 0;
  bool in_footnote = false;
  bool quiet = false;
  bool inline_inserted = false;
  bool carrier = false;
  Mode mode = 0;
  std::uint8_t mark_override = 255;

  // Blocks, lists, tables and figures.
  void block(const ov_model::Block& b, std::int32_t a);
  void block_inner(const ov_model::Block& b, std::int32_t a, std::uint32_t depth);
  void item(const ov_model::ListItem& it, std::uint32_t num_id, std::int32_t indent, std::uint32_t depth);
  void row(bool header, const std::vector<Slot>& slots, std::size_t columns, std::uint32_t width, bool merge);
  Mode enter(std::uint8_t kind, std::uint32_t number);
  void after(const std::optional<Id>& parent, const Id& id, const Context& ctx);
  std::string attrs();
  void clause_plain(const ov_model::Clause& c, std::int32_t a);
  void clause_house(const ov_model::Clause& c, std::int32_t a);
  void list(const ov_model::List& l, std::int32_t a, std::uint32_t depth);
  void table(const ov_model::Table& t, std::int32_t a);
  void figure(const ov_model::Figure& f, std::int32_t a);
  // A clause without heading has an empty heading text block; comment marks planned on it go
  // to the paragraph that carries the clause's number.
  void adopt_heading_marks(const Id& clause, const Id& paragraph);
  // Writes a block or item under the inserted-block test; `moved_range` opens the moveTo range
  // itself (table cells).
  void with_insert_test(const Id& id, bool rows_only_insert, const std::function<void()>& write);

  // Paragraphs and runs.
  void paragraph(const ov_model::Paragraph& p, ParaOpts o);
  void paragraph_xml(const ov_model::Paragraph& p, const ParaOpts& o);
  std::string ppr(const ov_model::Paragraph& p, const ParaOpts& o);
  std::string mark();
  void paragraph_with(const Id& id, const std::string& props, const std::vector<ov_model::Inline>& inlines,
                      bool heading);
  std::string footnote(const ov_model::Footnote& f);
  std::string xref(const ov_model::Xref& x, const std::vector<ov_model::Inline>& inlines, std::size_t index);
  std::string join(std::vector<Piece>& pieces);

  // Tracked changes.
  std::string tracked(const std::string& xml, Mode m);
  std::string deleted(const std::vector<ov_redline::Piece>& pieces);
  void lefts(const std::optional<Id>& parent, const std::optional<Id>& after, const Context& ctx);
  void lefts_in(const Id& parent, std::int32_t level);
  void show_left(const revisions::Left& left, const Context& ctx);
  std::optional<bool> whole_of(const Id& id) const;
  void range_start(const std::string& kind, std::uint32_t number);
  void range_end();
  std::vector<revisions::Left> note_lefts(const Id& footnote, const std::optional<std::optional<Id>>& after);
  // Every deleted block not shown yet, at the end of the body.
  void remaining_lefts();

  // The signature block and the section properties.
  void signature(const ov_model::SignatureBlock& s);
  void signature_table(const ov_model::SignatureBlock& s, std::uint32_t column_width);
  // The two rows of a signatory that takes a row of its own (execution kinds with two signers,
  // deeds, witnesses).
  void signatory_rows(const ov_model::Signatory& s, std::uint32_t column_width);
  // One signature paragraph of text; a signing line with an optional label standing on it; the
  // paragraphs of one cell for a signatory with execution details. They take no revision
  // marks, bookmarks or comment marks.
  static void emit_sig_para(std::string& out, std::string_view text, bool bold, bool italic, std::int32_t before,
                            std::int32_t after, bool keep);
  static void emit_sig_rule(std::string& out, std::string_view label, std::int32_t before);
  static void emit_rich_sig_cell(std::string& out, const ov_model::Signatory& s);
  void section();
};

// The house text width (page width less the side and gutter margins, at least 1440).
std::uint32_t text_width(const ov_model::House& house);

}  // namespace ov_docx::body
