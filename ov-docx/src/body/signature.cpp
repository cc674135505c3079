// The signatories' table at the end of the body and the paragraphs inside it: signature
// paragraphs of text, signing lines, and the cell of a signatory with execution details.

#include <algorithm>

#include "body/writer.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/utf8.hpp"
#include "parts/fixed.hpp"

namespace ov_docx::body {

using parts::fixed::num;

namespace {

// Direct zeros override any indents the Signature style brings, so the lines start at the cell's
// edge.
constexpr std::string_view kNeutralIndent = "<w:ind w:left=\"0\" w:right=\"0\" w:firstLine=\"0\"/>";

std::string trimmed(std::string_view s) { return std::string(ov_model::utf8::trim(s)); }
bool blank(std::string_view s) { return ov_model::utf8::trim(s).empty(); }

// The lines of a text split at line feeds, a carriage return before a line feed dropped.
std::vector<std::string> lines_of(std::string_view s) {
  // There is always at least one line, empty for empty text, and a final line feed adds an empty
  // one. A carriage return not followed by a line feed stays. Callers skip the blank lines.
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t lf = s.find('\n', start);
    std::string_view line = s.substr(start, lf == std::string_view::npos ? s.npos : lf - start);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    out.emplace_back(line);
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return out;
}

// Changes only the bytes a to z, so multi-byte UTF-8 characters pass through whole and accented
// letters keep their case.
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Leaves the cell open. The caller adds the content and the closing tag, and a table cell has to
// hold at least one paragraph.
std::string cell_open(std::uint32_t width) {
  return "<w:tc><w:tcPr><w:tcW w:w=\"" + num(width) + "\" w:type=\"dxa\"/></w:tcPr>";
}

// Also left open; cantSplit keeps the row from breaking across pages.
constexpr std::string_view kRowOpen = "<w:tr><w:trPr><w:cantSplit/></w:trPr>";

}  // namespace

// Spacing is in twentieths of a point, so 40 is 2 pt. The text is escaped here, so callers pass it
// raw. keep ties the paragraph to the next one and is turned off for closing lines of a cell.
void Writer::emit_sig_para(std::string& out, std::string_view text, bool bold, bool italic, std::int32_t before,
                           std::int32_t after, bool keep) {
  std::string rpr;
  if (bold || italic) rpr = std::string("<w:rPr>") + (bold ? "<w:b/>" : "") + (italic ? "<w:i/>" : "") + "</w:rPr>";
  out += "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/>";
  if (keep) out += "<w:keepNext/>";
  out += "<w:spacing w:before=\"" + num(before) + "\" w:after=\"" + num(after) + "\"/>";
  out += kNeutralIndent;
  out += "</w:pPr><w:r>" + rpr + "<w:t xml:space=\"preserve\">" + xml::esc(text) + "</w:t></w:r></w:p>";
}

// The line to sign on is the bottom border of a paragraph, and the spacing before it is the room
// for the signature: 1304 is about 23 mm and 1814 about 32 mm. An empty label leaves a paragraph
// without a run, which still draws its border.
void Writer::emit_sig_rule(std::string& out, std::string_view label, std::int32_t before) {
  out += "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/><w:keepNext/><w:pBdr><w:bottom w:val=\"single\" w:sz=\"4\" "
         "w:space=\"1\" w:color=\"000000\"/></w:pBdr><w:spacing w:before=\"" +
         num(before) + "\" w:after=\"60\"/>";
  out += kNeutralIndent;
  out += "</w:pPr>";
  if (!label.empty()) out += "<w:r><w:t xml:space=\"preserve\">" + xml::esc(label) + "</w:t></w:r>";
  out += "</w:p>";
}

void Writer::emit_rich_sig_cell(std::string& out, const ov_model::Signatory& s) {
  using ov_model::EntityKind;
  const auto e = s.exec();
  // Tracks whether the cell has content yet: the first paragraph gets 480 before it, later ones
  // 40.
  bool written = false;
  bool role_line = false;
  if (!blank(e.role)) {
    emit_sig_para(out, upper_ascii(trimmed(e.role)), true, false, 480, 40, true);
    written = role_line = true;
  }
  // An individual without a party name is headed by the signatory's own name, which then appears
  // again on the name line below.
  const std::string party =
      e.kind == EntityKind::individual && blank(s.party) ? trimmed(s.name) : trimmed(s.party);
  if (!party.empty()) {
    emit_sig_para(out, party, true, false, role_line ? 40 : 480, 40, true);
    written = true;
  }
  const bool attorney = e.kind == EntityKind::power_of_attorney;
  for (const auto& entry : e.acting_through) {
    if (blank(entry)) continue;
    emit_sig_para(out, trimmed(entry), false, attorney, written ? 40 : 480, 20, true);
    written = true;
  }
  // A power of attorney with no entries at all still gets a fixed line of representation, in the
  // same italics as listed entries.
  if (e.acting_through.empty() && attorney) {
    emit_sig_para(out, "represented by Attorney-in-Fact:", false, true, written ? 40 : 480, 20, true);
    written = true;
  }
  if (!blank(e.place_date)) emit_sig_para(out, trimmed(e.place_date), false, false, 80, 40, true);
  emit_sig_rule(out, e.kind == EntityKind::individual ? "" : "By: ", e.qes_space ? 1814 : 1304);
  emit_sig_para(out, blank(s.name) ? std::string("Name:") : "Name: " + trimmed(s.name), false, false, 0, 20, true);
  // The title holds on to the next paragraph only when notice details follow it.
  if (!blank(s.capacity))
    emit_sig_para(out, "Title: " + trimmed(s.capacity), false, false, 0, 20, !blank(e.notice_details));
  for (const auto& line : lines_of(e.notice_details))
    if (!blank(line)) emit_sig_para(out, trimmed(line), false, false, 40, 0, false);
}

namespace {

// A signatory of the rich layout that takes a row of its own.
bool full_row(const ov_model::Signatory& s) {
  // The joint and deed kinds, a witness or any second signatory detail need both columns, so such
  // a signatory cannot share a row.
  const auto e = s.exec();
  return e.kind == ov_model::EntityKind::joint_dual || e.kind == ov_model::EntityKind::uk_deed || e.witness ||
         !blank(e.second_name) || !blank(e.second_capacity);
}

}  // namespace

void Writer::signature_table(const ov_model::SignatureBlock& block, std::uint32_t W) {
  const auto& sigs = block.signatories;
  if (sigs.empty()) return;
  std::string& out = output;
  // The table is two columns of W each. The width is doubled in 64 bits so that a large W cannot
  // wrap around.
  out += "<w:tbl><w:tblPr><w:tblW w:w=\"" + num(2 * static_cast<std::int64_t>(W)) +
         "\" w:type=\"dxa\"/><w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:left w:w=\"0\" w:type=\"dxa\"/>"
         "<w:right w:w=\"425\" w:type=\"dxa\"/></w:tblCellMar></w:tblPr><w:tblGrid><w:gridCol w:w=\"" +
         num(W) + "\"/><w:gridCol w:w=\"" + num(W) + "\"/></w:tblGrid>";
  const std::string cell = cell_open(W);
  const std::string rule_props = "<w:pPr><w:pStyle w:val=\"Signature\"/><w:keepNext/>";

  // One signatory with execution details that are not the default moves the whole table to the
  // rich layout.
  const bool plain = std::all_of(sigs.begin(), sigs.end(), [](const ov_model::Signatory& s) {
    return !s.execution || s.execution->is_default();
  });
  if (plain) {
    // The party paragraph is written even when the name is empty, so the cell always has content.
    // Empty name and capacity lines are skipped.
    auto plain_cell = [&](const ov_model::Signatory& s) {
      out += cell;
      out += "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/><w:keepNext/><w:spacing w:before=\"480\" w:after=\"0\"/>";
      out += kNeutralIndent;
      out += "</w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + xml::esc(s.party) + "</w:t></w:r></w:p>";
      emit_sig_rule(out, "", 1247);
      for (const std::string* t : {&s.name, &s.capacity}) {
        if (t->empty()) continue;
        out += "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/><w:keepNext/><w:spacing w:after=\"0\"/>";
        out += kNeutralIndent;
        out += "</w:pPr><w:r><w:t xml:space=\"preserve\">" + xml::esc(*t) + "</w:t></w:r></w:p>";
      }
      out += "</w:tc>";
    };
    // Signatories go two to a row in their given order. Three of them make two rows, the second
    // closed by a cell with an empty paragraph.
    for (std::size_t i = 0; i < sigs.size(); i += 2) {
      out += kRowOpen;
      plain_cell(sigs[i]);
      if (i + 1 < sigs.size()) plain_cell(sigs[i + 1]);
      else out += cell + "<w:p/></w:tc>";
      out += "</w:tr>";
    }
    out += "</w:tbl>";
    return;
  }

  // Holds a half-width signatory until a partner comes. For half, full, half, half the first gets
  // a row with an empty cell, then come the full one's rows, then the last two side by side. The
  // pointer leads into the block's own list, which does not change here.
  const ov_model::Signatory* waiting = nullptr;
  auto flush_waiting = [&] {
    if (!waiting) return;
    out += kRowOpen;
    out += cell;
    emit_rich_sig_cell(out, *waiting);
    out += "</w:tc>" + cell + "<w:p/></w:tc></w:tr>";
    waiting = nullptr;
  };
  for (const auto& s : sigs) {
    if (!full_row(s)) {
      if (!waiting) {
        waiting = &s;
        continue;
      }
      out += kRowOpen;
      out += cell;
      emit_rich_sig_cell(out, *waiting);
      out += "</w:tc>" + cell;
      emit_rich_sig_cell(out, s);
      out += "</w:tc></w:tr>";
      waiting = nullptr;
      continue;
    }
    // The waiting signatory must be written before the full-width rows, or it would end up after
    // someone listed later.
    flush_waiting();
    signatory_rows(s, W);
  }
  // Writes a last signatory that found no partner.
  flush_waiting();
  out += "</w:tbl>";
}

void Writer::signatory_rows(const ov_model::Signatory& s, std::uint32_t W) {
  using ov_model::EntityKind;
  std::string& out = output;
  const auto e = s.exec();
  const std::string cell = cell_open(W);

  // First row: the heading lines across both columns.
  out += kRowOpen;
  // One cell spans both grid columns, so its width is the doubled W that matches the grid.
  out += "<w:tc><w:tcPr><w:tcW w:w=\"" + num(2 * static_cast<std::int64_t>(W)) +
         "\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/></w:tcPr>";
  bool written = false;
  if (!blank(e.role)) {
    emit_sig_para(out, upper_ascii(trimmed(e.role)), true, false, 520, 40, true);
    written = true;
  }
  // The party line takes the larger gap of 520 only when no role line stands above it.
  const std::int32_t party_before = blank(e.role) ? 520 : 40;
  // The wording follows the witness flag. A blank party without a witness gives "EXECUTED AS A
  // DEED by the Company acting by two authorised officers:".
  if (e.kind == EntityKind::uk_deed) {
    const std::string party = blank(s.party) ? std::string("the Company") : trimmed(s.party);
    const char* who = e.witness ? "a director in the presence of a witness:" : "two authorised officers:";
    emit_sig_para(out, "EXECUTED AS A DEED by " + party + " acting by " + who, true, false, party_before, 40, true);
    written = true;
  } else {
    const std::string party =
        e.kind == EntityKind::individual && blank(s.party) ? trimmed(s.name) : trimmed(s.party);
    if (!party.empty()) {
      emit_sig_para(out, party, true, false, party_before, 40, true);
      written = true;
    }
  }
  for (const auto& entry : e.acting_through) {
    if (blank(entry)) continue;
    emit_sig_para(out, trimmed(entry), false, false, written ? 20 : 480, 20, true);
    written = true;
  }
  if (!blank(e.place_date)) {
    emit_sig_para(out, trimmed(e.place_date), false, false, 60, 20, true);
    written = true;
  }
  // With no heading line at all the cell still needs a paragraph.
  if (!written) out += "<w:p/>";
  out += "</w:tc></w:tr>";

  // Second row: the signing lines.
  const std::int32_t space = e.qes_space ? 1814 : 1304;
  out += kRowOpen;
  out += cell;
  emit_sig_rule(out, "", space);
  emit_sig_para(out, blank(s.name) ? std::string("Name:") : "Name: " + trimmed(s.name), false, false, 0, 20, true);
  // A deed falls back to "Director" when no capacity is given; other kinds leave the line out.
  if (!blank(s.capacity)) emit_sig_para(out, trimmed(s.capacity), false, false, 0, 20, false);
  else if (e.kind == EntityKind::uk_deed) emit_sig_para(out, "Director", false, false, 0, 20, false);
  for (const auto& line : lines_of(e.notice_details))
    if (!blank(line)) emit_sig_para(out, trimmed(line), false, false, 40, 0, false);
  out += "</w:tc>" + cell;
  // A joint signature always gets a second signing line, even with a witness set. A deed gets one
  // only without a witness, and other kinds only without a witness and with a second name or
  // capacity.
  const bool second = e.kind == EntityKind::joint_dual || (e.kind == EntityKind::uk_deed && !e.witness) ||
                      (e.kind != EntityKind::uk_deed && !e.witness && (!blank(e.second_name) || !blank(e.second_capacity)));
  if (second) {
    emit_sig_rule(out, "", space);
    emit_sig_para(out, blank(e.second_name) ? std::string("Name:") : "Name: " + trimmed(e.second_name), false, false,
                  0, 20, true);
    const std::string cap = !blank(e.second_capacity) ? trimmed(e.second_capacity)
                            : e.kind == EntityKind::uk_deed ? std::string("Director / Company Secretary")
                                                            : std::string("Authorized Signatory");
    emit_sig_para(out, cap, false, false, 0, 20, false);
  } else if (e.witness) {
    emit_sig_para(out, "In the presence of:", true, false, 80, 20, true);
    // The heading above takes some of the height, so the gap is 240 smaller: 1304 becomes 1064.
    emit_sig_rule(out, "", space - 240);
    emit_sig_para(out, "Witness Signature", false, true, 0, 40, true);
    emit_sig_para(out, "Witness Name: ___________________________", false, false, 40, 20, true);
    emit_sig_para(out, "Address: ________________________________", false, false, 40, 20, true);
    emit_sig_para(out, "Occupation: _____________________________", false, false, 40, 0, false);
  } else {
    out += "<w:p/>";
  }
  out += "</w:tc></w:tr>";
}

}  // namespace ov_docx::body
