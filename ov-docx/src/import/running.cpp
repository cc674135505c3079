/*
 * Turns header and footer parts into page lines with a left, a center and a right slot. page works
 * out which part each section reference selects, and read_pair and read_line load it. Its content
 * is then gathered as rows of cells: a paragraph or line break starts a row, a tab starts a cell,
 * and page-number fields become tokens. to_line finally assigns the cells to slots. A part that
 * cannot be read stops the import with its error, while an absent one gives an empty line.
 */
#include "ov_docx/import/running.hpp"

#include <map>
#include <utility>

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/cx.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/utf8.hpp"

namespace ov_docx::import::running {
namespace {

using Refs = std::map<std::pair<std::string, std::string>, std::string>;

// The kinds that token replaces are exactly the ones whose stored result must be dropped.
bool page_kind(std::string_view kind) { return !token(kind).empty(); }

// Text shows only when every open field has reached its result and none is a page number. The
// stored number, say "7", is dropped because walk pushes a token in its place when the field ends.
bool visible(const std::vector<Field>& fields) {
  for (const Field& f : fields)
    if (!f.separated || page_kind(Field::kind(f.instr))) return false;
  return true;
}

bool holds_text_box(xml::Node el) {
  for (xml::Node d : el.descendant_elements())
    if (d.is(ns::w, "txbxContent")) return true;
  return false;
}

std::string trimmed(std::string_view s) { return std::string(ov_model::utf8::trim(s)); }

// Looks through content controls only, so cells of a table nested in a cell are not taken for this
// row's.
void cells_of(xml::Node row, std::vector<xml::Node>& out) {
  for (xml::Node el : row.elements()) {
    if (el.is(ns::w, "tc"))
      out.push_back(el);
    else if (el.is(ns::w, "sdt"))
      cells_of(sdt_content(el), out);
  }
}

// Tables inside the cell are passed over here, since story meets their rows itself.
void cell_paragraphs(xml::Node cell, std::vector<Row>& rows, Report& report) {
  for (xml::Node el : cell.elements()) {
    if (el.is(ns::w, "p"))
      paragraph(el, rows, report);
    else if (el.is(ns::w, "sdt"))
      cell_paragraphs(sdt_content(el), rows, report);
  }
}

// The children of a header or footer part's root, and of a content control among them.
void story(xml::Node container, std::vector<Row>& rows, Report& report) {
  for (xml::Node el : container.elements()) {
    if (el.is(ns::w, "p")) {
      paragraph(el, rows, report);
    } else if (el.is(ns::w, "tbl")) {
      // The walk covers all descendants, so the rows of a nested table follow the outer row as
      // rows of their own.
      for (xml::Node tr : el.descendant_elements()) {
        if (!tr.is(ns::w, "tr")) continue;
        Row row;
        // Drops any cell a new Row starts with, since to_line goes by the exact number of cells.
        row.cells.clear();
        std::vector<xml::Node> cells;
        cells_of(tr, cells);
        for (xml::Node tc : cells) {
          std::vector<Row> inner;
          cell_paragraphs(tc, inner, report);
          // A cell becomes one string, its paragraphs joined by spaces.
          row.cells.push_back(line(inner));
        }
        // A row without cells still counts as one blank line.
        if (row.cells.empty()) row.cells.emplace_back();
        rows.push_back(std::move(row));
      }
    } else if (el.is(ns::w, "sdt")) {
      story(sdt_content(el), rows, report);
    }
  }
}

std::expected<ov_model::Line, ImportError> read_line(const Texts& texts, const Rels& rels, const Refs& refs,
                                                     std::string_view kind, std::string_view type, Report& report) {
  // No reference, no such relationship or no tree gives an empty line. Only a failed read is an
  // error.
  auto ref = refs.find(std::pair{std::string(kind), std::string(type)});
  if (ref == refs.end()) return ov_model::Line{};
  auto part = rels.part(ref->second);
  if (!part) return ov_model::Line{};
  auto tree = texts.xml(*part);
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (!*tree) return ov_model::Line{};
  std::vector<Row> rows;
  story((*tree)->root(), rows, report);
  return to_line(rows);
}

std::expected<ov_model::Pair, ImportError> read_pair(const Texts& texts, const Rels& rels, const Refs& refs,
                                                     std::string_view type, Report& report) {
  auto header = read_line(texts, rels, refs, "header", type, report);
  if (!header) return std::unexpected(std::move(header.error()));
  auto footer = read_line(texts, rels, refs, "footer", type, report);
  if (!footer) return std::unexpected(std::move(footer.error()));
  return ov_model::Pair{std::move(*header), std::move(*footer)};
}

}  // namespace

std::string Field::kind(std::string_view instr) { return import::Field::kind(instr); }

// An empty result means the kind is not a page number, which page_kind relies on. A section's page
// count shares the token of the whole document's.
std::string_view token(std::string_view kind) {
  if (kind == "PAGE") return "{page}";
  if (kind == "NUMPAGES" || kind == "SECTIONPAGES") return "{pages}";
  return {};
}

// Appends to the last cell of the last row, making either if there is none.
void push(std::vector<Row>& rows, std::string_view text) {
  if (rows.empty()) rows.emplace_back();
  if (rows.back().cells.empty()) rows.back().cells.emplace_back();
  rows.back().cells.back() += text;
}

// Only reports the graphic. The words of its text boxes serve as the example and do not reach the
// rows.
void picture(xml::Node element, Report& report) {
  std::string words;
  for (xml::Node t : element.descendant_elements())
    if (t.is(ns::w, "t")) {
      if (!words.empty()) words += ' ';
      words += t.text();
    }
  std::string example = trimmed(words);
  report.note("header-picture", Effect::left, "pictures, logos and text boxes in headers and footers",
              "headers and footers hold text and page numbers here",
              example.empty() ? std::nullopt : std::optional<std::string>(std::move(example)));
}

void paragraph(xml::Node p, std::vector<Row>& rows, Report& report) {
  const auto jc = child_val(w(p, "pPr"), "jc");
  Row first;
  // Every other alignment, justified included, counts as left.
  first.align = jc == "center" ? "center" : (jc == "right" || jc == "end") ? "right" : "left";
  // The paragraph is built in a list of its own that starts with one row, because walk uses
  // rows.back() for tabs and breaks without checking. The field stack starts empty too.
  std::vector<Row> own{std::move(first)};
  std::vector<Field> fields;
  walk(p, own, fields, report);
  for (Row& r : own) rows.push_back(std::move(r));
}

// Recurses through runs and wrappers, adding to the last row. The caller must pass at least one
// row.
void walk(xml::Node node, std::vector<Row>& rows, std::vector<Field>& fields, Report& report) {
  for (xml::Node el : node.elements()) {
    if (el.ns() != ns::w) {
      const std::string_view l = el.local();
      // Alternate content is reported once as a picture and not entered, so its choice and
      // fallback are not both read.
      if (l == "pict" || l == "drawing" || l == "AlternateContent" || holds_text_box(el))
        picture(el, report);
      else
        walk(el, rows, fields, report);
      continue;
    }
    const std::string_view name = el.local();
    if (name == "t") {
      if (visible(fields)) push(rows, el.text());
    } else if (name == "tab") {
      // A w:tab counts only directly inside a run. Elsewhere the same name defines a tab stop.
      if (visible(fields) && el.parent().is(ns::w, "r")) rows.back().cells.emplace_back();
    } else if (name == "br" || name == "cr") {
      const auto type = el.attr(ns::w, "type");
      // Page and column breaks do not start a row. The new row keeps the alignment of the one it
      // continues.
      if (visible(fields) && (!type || *type == "textWrapping")) {
        Row next;
        next.align = rows.back().align;
        rows.push_back(std::move(next));
      }
    } else if (name == "noBreakHyphen") {
      if (visible(fields)) push(rows, "\u2011");
    } else if (name == "pPr" || name == "rPr" || name == "del" || name == "moveFrom") {
      // Deleted and moved-away text is left out, while insertions go through the last branch like
      // any wrapper, so headers read as if all changes were accepted.
      continue;
    } else if (name == "pict" || name == "object" || name == "drawing") {
      picture(el, report);
    } else if (name == "fldChar") {
      const auto type = el.attr(ns::w, "fldCharType");
      if (type == "begin") {
        fields.push_back(Field{});
      } else if (type == "separate") {
        if (!fields.empty()) fields.back().separated = true;
      } else if (type == "end") {
        if (fields.empty()) continue;
        // The kind is read before the pop, and visibility is judged after it, by the outer fields
        // alone. A NUMPAGES inside the code of another field therefore yields no token.
        const std::string kind = Field::kind(fields.back().instr);
        fields.pop_back();
        if (visible(fields))
          if (auto t = token(kind); !t.empty()) push(rows, t);
      }
    } else if (name == "instrText") {
      // Code may be split over several elements. It grows until the separator.
      if (!fields.empty() && !fields.back().separated) fields.back().instr += el.text();
    } else if (name == "fldSimple") {
      const std::string kind = Field::kind(el.attr(ns::w, "instr").value_or(""));
      // The token replaces the stored result of a page field. Other simple fields show theirs.
      if (page_kind(kind)) {
        if (visible(fields)) push(rows, token(kind));
      } else {
        walk(el, rows, fields, report);
      }
    } else {
      walk(el, rows, fields, report);
    }
  }
}

// Joins the cells that are not blank with single spaces: " Draft ", "" and "{page}" give "Draft
// {page}".
std::string line(const std::vector<Row>& rows) {
  std::string out;
  for (const Row& r : rows)
    for (const std::string& c : r.cells) {
      std::string t = trimmed(c);
      if (t.empty()) continue;
      if (!out.empty()) out += ' ';
      out += t;
    }
  return out;
}

// The number of cells picks the slots. A single cell goes where the paragraph is aligned, and with
// more than one the alignment is not used.
ov_model::Line to_line(const std::vector<Row>& rows) {
  struct Slots {
    std::string left, center, right;
    bool empty() const { return left.empty() && center.empty() && right.empty(); }
  };
  std::vector<Slots> slots;
  for (const Row& r : rows) {
    std::vector<std::string> cells;
    for (const std::string& c : r.cells) cells.push_back(trimmed(c));
    Slots s;
    if (cells.size() == 1) {
      (r.align == "right" ? s.right : r.align == "center" ? s.center : s.left) = cells[0];
    } else if (cells.size() == 2) {
      // "Draft", tab, "{page}" puts the two at left and right. A tab before the only text puts it
      // in the center, as at a first, centered tab stop.
      if (!cells[0].empty()) {
        s.left = cells[0];
        s.right = cells[1];
      } else {
        s.center = cells[1];
      }
    } else if (cells.size() >= 3) {
      s.left = cells[0];
      s.center = cells[1];
      // Everything from the third cell on shares the right slot, blanks skipped: cells "A", "B",
      // "", "C" leave "C" there.
      for (std::size_t i = 2; i < cells.size(); ++i) {
        if (cells[i].empty()) continue;
        if (!s.right.empty()) s.right += ' ';
        s.right += cells[i];
      }
    }
    slots.push_back(std::move(s));
  }
  while (!slots.empty() && slots.back().empty()) slots.pop_back();
  // Blank rows at the end were popped above, and those at the top are skipped, so join begins at
  // start.
  std::size_t start = 0;
  while (start < slots.size() && slots[start].empty()) ++start;
  ov_model::Line out;
  // A row that is blank in this slot still adds its newline, which keeps the three slots level.
  // With "A" at left in the first row and "B" at right in the second, left is "A" and right is
  // "\nB".
  auto join = [&](std::string Slots::*slot) {
    std::string text;
    for (std::size_t i = start; i < slots.size(); ++i) {
      if (i > start) text += '\n';
      text += slots[i].*slot;
    }
    while (text.ends_with('\n')) text.pop_back();
    return text;
  };
  out.left = join(&Slots::left);
  out.center = join(&Slots::center);
  out.right = join(&Slots::right);
  return out;
}

// A section inherits the references it does not replace, so in_force ends up with the last
// section's view, used for default and even pages. The first page uses the first section's own
// references.
std::expected<ov_model::Page, ImportError> page(const Texts& texts, const Rels& rels, xml::Node body,
                                                Report& report) {
  const std::vector<xml::Node> sections = section_list(body);
  Refs first_refs;
  Refs in_force;
  bool vary = false;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    for (std::string_view kind : {"header", "footer"}) {
      const std::string element = std::string(kind) + "Reference";
      for (xml::Node ref : sections[i].elements()) {
        if (!ref.is(ns::w, element)) continue;
        const std::string type(ref.attr(ns::w, "type").value_or("default"));
        auto id = ref.attr(ns::r, "id");
        if (!id) continue;
        std::pair key{std::string(kind), type};
        // Only a different id for the same kind and type counts as a change. A section that
        // repeats or omits a reference does not.
        if (i > 0)
          if (auto it = in_force.find(key); it != in_force.end() && it->second != *id) vary = true;
        if (i == 0) first_refs.insert_or_assign(key, std::string(*id));
        in_force.insert_or_assign(std::move(key), std::string(*id));
      }
    }
  }
  if (vary)
    report.note("section-headers", Effect::left, "headers and footers that change from section to section",
                "the last section's are on every page here");

  ov_model::Page out;
  auto def = read_pair(texts, rels, in_force, "default", report);
  if (!def) return std::unexpected(std::move(def.error()));
  out.default_ = std::move(*def);
  // A title page without references of its own still sets first, with empty lines, so the default
  // header does not appear there.
  if (!sections.empty())
    if (xml::Node title = w(sections[0], "titlePg"); title && on(title)) {
      auto first = read_pair(texts, rels, first_refs, "first", report);
      if (!first) return std::unexpected(std::move(first.error()));
      out.first = std::move(*first);
    }
  // Even-page references take effect only if the settings part turns them on.
  if (auto settings = rels.target_of_type("/settings")) {
    auto tree = texts.xml(*settings);
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (*tree)
      if (xml::Node even = w((*tree)->root(), "evenAndOddHeaders"); even && on(even)) {
        auto pair = read_pair(texts, rels, in_force, "even", report);
        if (!pair) return std::unexpected(std::move(pair.error()));
        out.even = std::move(*pair);
      }
  }
  return out;
}

}  // namespace ov_docx::import::running
