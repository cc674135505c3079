/*
 * Builds model tables from w:tbl elements and, when the last item is a table of signature
 * paragraphs only, turns it into a signature block. Cx::table collects rows and cells, applies row
 * revisions and vertical merges, and sends cell content through paragraph and items. It leaves a
 * flag on the item for Cx::signature to read. The remaining functions report graphics and sections
 * and pick up ids carried in bookmarks.
 */
#include <map>

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/cx.hpp"
#include "ov_docx/import/numbers.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/utf8.hpp"

namespace ov_docx::import {
namespace {

using ov_model::Block;
using ov_model::Id;
using ov_model::Paragraph;

// Looks through wrappers but stops at each row, so rows of tables nested in cells are not mixed
// in.
void rows_into(xml::Node node, std::vector<xml::Node>& out) {
  for (xml::Node el : node.elements()) {
    if (el.is(ns::w, "tr")) {
      out.push_back(el);
    } else if (!el.is(ns::w, "tbl")) {
      rows_into(el, out);
    }
  }
}

// The cells of a row: its w:tc children and those wrapped in content controls (counted in
// `controls`) or custom XML.
void cells_into(xml::Node node, std::vector<xml::Node>& out, std::size_t& controls) {
  for (xml::Node el : node.elements()) {
    if (el.is(ns::w, "tc")) {
      out.push_back(el);
    } else if (el.is(ns::w, "sdt")) {
      // Each control is counted, nested ones too, because table notes them one by one.
      ++controls;
      if (xml::Node content = sdt_content(el)) cells_into(content, out, controls);
    } else if (el.is(ns::w, "customXml")) {
      cells_into(el, out, controls);
    }
  }
}

// Lists are flattened in order, blank paragraphs dropped and other blocks passed over.
void lines_into(const std::vector<Block>& blocks, std::vector<std::string>& out) {
  for (const Block& b : blocks) {
    if (const auto* p = b.get_if<Paragraph>()) {
      std::string text = p->plain_text();
      if (!ov_model::utf8::is_blank(text)) out.push_back(std::move(text));
    } else if (const auto* l = b.get_if<ov_model::List>()) {
      for (const auto& item : l->items) lines_into(item.blocks, out);
    }
  }
}

}  // namespace

// Covers all descendants, since every section but the last keeps its properties inside a
// paragraph. They come in document order.
std::vector<xml::Node> section_list(xml::Node node) {
  std::vector<xml::Node> out;
  for (xml::Node el : node.descendant_elements())
    if (el.is(ns::w, "sectPr")) out.push_back(el);
  return out;
}

std::vector<xml::Node> table_rows(xml::Node tbl) {
  std::vector<xml::Node> out;
  for (xml::Node el : tbl.elements()) {
    if (el.is(ns::w, "tr"))
      out.push_back(el);
    else if (!el.is(ns::w, "tbl"))
      rows_into(el, out);
  }
  return out;
}

// Gives one string per text box, even an empty one, so the count of boxes is kept.
std::vector<std::string> text_box_texts(xml::Node drawing) {
  std::vector<std::string> out;
  for (xml::Node el : drawing.descendant_elements()) {
    if (el.local() != "txbxContent") continue;
    std::string text;
    for (xml::Node t : el.descendant_elements())
      if (t.is(ns::w, "t")) text += t.text();
    out.push_back(std::move(text));
  }
  return out;
}

std::vector<std::string> signature_lines(const std::vector<Block>& blocks) {
  std::vector<std::string> out;
  lines_into(blocks, out);
  return out;
}

// Returns nothing only when row revisions removed every row.
std::optional<TableItem> Cx::table(xml::Node tbl) {
  ov_model::Table table{gen.next_id(), std::nullopt, {}};
  bool rows_left_out = false;
  std::size_t signature_paras = 0;
  std::size_t other_paras = 0;
  // Grid column to the (row, cell) that opened a vertical merge there.
  std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> merges;

  for (xml::Node tr : table_rows(tbl)) {
    xml::Node trpr = w(tr, "trPr");
    bool marked = false;
    bool left_out = false;
    for (xml::Node mark : trpr.elements()) {
      if (!is_ins_del(mark)) continue;
      marked = true;
      const bool ok = accepted(mark);
      // A row goes if its insertion is refused or its deletion accepted. One such mark is enough.
      if ((mark.local() == "ins" && !ok) || (mark.local() == "del" && ok)) left_out = true;
    }
    if (marked) note("tracked-change");
    if (left_out) {
      // A merge does not reach across a removed row. A continuation below it opens a cell of its
      // own.
      merges.clear();
      rows_left_out = true;
      continue;
    }
    xml::Node header = w(trpr, "tblHeader");
    ov_model::Row row{gen.next_id(), header && on(header), {}};

    std::vector<xml::Node> tcs;
    std::size_t controls = 0;
    cells_into(tr, tcs, controls);
    for (std::size_t i = 0; i < controls; ++i) note("content-control");
    // Counts grid columns, not cells: after a cell spanning 2, the next one is at column 2. Merges
    // are matched by this number.
    std::uint32_t col = 0;
    for (xml::Node tc : tcs) {
      xml::Node tcpr = w(tc, "tcPr");
      std::uint32_t span = read_u32(child_val(tcpr, "gridSpan")).value_or(1);
      if (span < 1) span = 1;
      bool stays = true;
      if (xml::Node vmerge = w(tcpr, "vMerge")) {
        if (val(vmerge) == "restart") {
          // Stored as indices because the vectors still grow. The row being built is not in
          // table.rows yet, so its index is the present size.
          merges[col] = {table.rows.size(), row.cells.size()};
        } else if (auto open = merges.find(col); open != merges.end()) {
          // A restart at column 2 in row 0 followed by one continuation there gives the first cell
          // rowspan 2, and the second row gets no cell for it.
          table.rows[open->second.first].cells[open->second.second].rowspan += 1;
          stays = false;
        } else {
          // A continuation with nothing open above it is treated as a start.
          merges[col] = {table.rows.size(), row.cells.size()};
        }
      } else {
        // A cell without a merge mark ends any merge in its column.
        merges.erase(col);
      }
      // Moves on before the test below, since a merged-away cell still takes up its columns. The
      // sum stops at the maximum instead of wrapping.
      col = span > UINT32_MAX - col ? UINT32_MAX : col + span;
      if (!stays) continue;

      std::vector<Item> cell_items;
      for (xml::Node el : tc.elements()) {
        if (el.is(ns::w, "p")) {
          paragraph(el, cell_items);
        } else if (el.is(ns::w, "tbl")) {
          note("nested-table");
          // A nested table is flattened: its paragraphs, at any depth, join the cell's own.
          for (xml::Node p : el.descendant_elements())
            if (p.is(ns::w, "p")) paragraph(p, cell_items);
        } else if (el.is(ns::w, "sdt")) {
          note("content-control");
          if (xml::Node content = sdt_content(el)) items(content, cell_items);
        } else if (el.is(ns::w, "customXml")) {
          items(el, cell_items);
        }
      }
      for (const Item& item : cell_items)
        if (const auto* p = std::get_if<Para>(&item))
          (p->role.kind == Role::Kind::Signature ? signature_paras : other_paras) += 1;
      std::vector<Block> blocks = tree(gen, cell_blocks(std::move(cell_items)));
      // Every cell begins with a paragraph, even if it has to be an empty one.
      if (blocks.empty() || !blocks.front().get_if<Paragraph>()) blocks.insert(blocks.begin(), Block(empty(gen)));
      row.cells.push_back(ov_model::Cell{gen.next_id(), span, 1, std::move(blocks)});
    }
    // A row whose cells all continued merges is left out. It opened no merge, so the stored
    // indices still hold.
    if (row.cells.empty()) continue;
    table.rows.push_back(std::move(row));
  }
  // Every row inserted and not taken, or deleted and taken: the table is gone with them.
  if (table.rows.empty() && rows_left_out) return std::nullopt;
  // A table that had no usable rows to begin with becomes a single cell with an empty paragraph.
  if (table.rows.empty()) {
    ov_model::Row row{gen.next_id(), false, {}};
    ov_model::Cell cell{gen.next_id(), 1, 1, {}};
    cell.blocks.emplace_back(empty(gen));
    row.cells.push_back(std::move(cell));
    table.rows.push_back(std::move(row));
  }
  // One paragraph in any other role, even an empty one, stops the table from counting as
  // signatures.
  return TableItem{Block(std::move(table)), signature_paras > 0 && other_paras == 0};
}

// Headings and clauses lose their kind inside a cell, so they do not build document structure
// there. Other kinds stay.
std::vector<Item> Cx::cell_blocks(std::vector<Item> items) const {
  for (Item& item : items)
    if (auto* p = std::get_if<Para>(&item))
      if (p->kind.type == Kind::Type::Heading || p->kind.type == Kind::Type::Clause) p->kind = Kind{};
  return items;
}

// Looks only at the end of items and leaves the list untouched unless it finds a signature table.
// On success it removes that table and possibly the paragraph before it.
std::optional<ov_model::SignatureBlock> Cx::signature(std::vector<Item>& items) {
  if (items.empty()) return std::nullopt;
  auto* last = std::get_if<TableItem>(&items.back());
  if (!last || !last->signature_table) return std::nullopt;
  ov_model::Table table = std::move(*last->block.get_if<ov_model::Table>());
  items.pop_back();
  std::optional<Paragraph> intro;
  if (!items.empty())
    if (auto* p = std::get_if<Para>(&items.back());
        p && p->kind.type == Kind::Type::Body && p->role.kind != Role::Kind::Title &&
        p->role.kind != Role::Kind::Subtitle) {
      intro = Paragraph{p->id, std::string(p->role.style()), p->local, std::move(p->inlines)};
      items.pop_back();
    }
  ov_model::SignatureBlock block{gen.next_id(), intro ? std::move(*intro) : empty(gen), {}};
  for (const auto& row : table.rows)
    for (const auto& cell : row.cells) {
      std::vector<std::string> lines = signature_lines(cell.blocks);
      // Blank cells, such as spacers, yield no signatory.
      if (lines.empty()) continue;
      ov_model::Signatory s{gen.next_id(), {}, {}, {}, std::nullopt};
      // The lines are read by position: "Seller", a name, "Director", "Chair" give the party, the
      // name and the capacity "Director, Chair".
      s.party = lines[0];
      if (lines.size() > 1) s.name = lines[1];
      for (std::size_t i = 2; i < lines.size(); ++i) {
        if (i > 2) s.capacity += ", ";
        s.capacity += lines[i];
      }
      block.signatories.push_back(std::move(s));
    }
  return block;
}

// Reports the element under a single heading: text boxes come first and end the search, then
// embedded objects, then images.
void Cx::graphic(xml::Node element) {
  if (!element) return;
  std::vector<std::string> boxes = text_box_texts(element);
  if (!boxes.empty()) {
    for (std::string& text : boxes) note("text-box", std::move(text));
    return;
  }
  bool object = element.local() == "object";
  std::optional<std::string> described;
  bool seen_docpr = false;
  for (xml::Node d : element.descendant_elements()) {
    if (d.local() == "OLEObject") object = true;
    // Only the first docPr is asked for a description, and its title serves if descr is missing or
    // empty.
    if (!seen_docpr && d.local() == "docPr") {
      seen_docpr = true;
      if (auto descr = d.attr("descr"); descr && !descr->empty())
        described = std::string(*descr);
      else if (auto title = d.attr("title"); title && !title->empty())
        described = std::string(*title);
    }
  }
  if (object)
    note("object");
  else
    note("image", std::move(described));
}

void Cx::sections(xml::Node body) {
  const std::vector<xml::Node> list = section_list(body);
  // Starts at 1 because a single section is the normal case: three sections give two notes.
  for (std::size_t i = 1; i < list.size(); ++i) note("section");
  for (xml::Node s : list)
    if (w(s, "pgSz").attr(ns::w, "orient") == "landscape") {
      note("landscape");
      break;
    }
}

// Pairs the paragraph's id with one stored in a bookmark name after the four characters "_OV_". A
// bare prefix or an id that does not parse is passed over, and the first good one ends the search.
void Cx::carrier(xml::Node p, const Id& id) {
  for (xml::Node el : p.descendant_elements()) {
    if (!el.is(ns::w, "bookmarkStart")) continue;
    auto name = el.attr(ns::w, "name");
    if (!name || !name->starts_with("_OV_") || name->size() <= 4) continue;
    auto carried_id = Id::parse(name->substr(4));
    if (!carried_id) continue;
    carried.emplace_back(id, *carried_id);
    return;
  }
}

}  // namespace ov_docx::import
