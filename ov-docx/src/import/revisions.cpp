/*
 * Records the tracked changes of a part, decides which are accepted, and follows complex fields as
 * their marks go by. scan_revisions walks a whole tree and stores each change with its part and
 * node number, the pair that accepted looks up in Listed mode. field_char keeps the stack in
 * fields, which must be fed in document order, and skipping reads that stack to tell whether run
 * content is shown.
 */
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/cx.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/utf8.hpp"
#include "text.hpp"

namespace ov_docx::import {
namespace {

bool is_change_name(std::string_view l) {
  return l == "ins" || l == "del" || l == "moveTo" || l == "moveFrom" || l == "rPrChange" || l == "pPrChange";
}

bool is_range_name(std::string_view l) { return l == "ins" || l == "del" || l == "moveTo" || l == "moveFrom"; }

}  // namespace

// Takes the first word of the code and upper-cases its ASCII letters, so "  page \* X" gives
// "PAGE". Blank code gives an empty string, which field_shown ignores.
std::string Field::kind(std::string_view code) {
  std::size_t i = 0;
  std::string out;
  bool started = false;
  while (i < code.size()) {
    const std::size_t at = i;
    const char32_t c = ov_model::utf8::next(code, i);
    if (ov_model::utf8::is_space(c)) {
      if (started) break;
      continue;
    }
    started = true;
    // Bytes at to i are one code point. Those of a multi-byte character lie outside a-z and are
    // copied unchanged.
    for (std::size_t k = at; k < i; ++k) {
      const char ch = code[k];
      out += ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
    }
  }
  return out;
}

std::string tracked_text(xml::Node range) {
  std::string out;
  for (xml::Node d : range.descendant_elements())
    if (d.is(ns::w, "t") || d.is(ns::w, "delText")) out += d.text();
  return out;
}

// Depth is the number of ranges still open at an element. Say an ins is node 5, its next sibling
// node 12, and a del inside it node 7: the ins gets depth 0 and pushes 12, the del gets depth 1,
// and reaching node 12 pops the ins. This needs node numbers that rise in document order.
void Cx::scan_revisions(xml::Node root) {
  // The tracked ranges enclosing the element being visited, as the nodes that end them.
  std::vector<std::uint32_t> open_ends;
  for (xml::Node el : root.descendant_elements()) {
    while (!open_ends.empty() && el.number() >= open_ends.back()) open_ends.pop_back();
    if (el.ns() != ns::w || !is_change_name(el.local())) continue;
    Revision rev;
    rev.part = part;
    rev.node = el.number();
    rev.author = std::string(el.attr(ns::w, "author").value_or(""));
    if (auto date = el.attr(ns::w, "date")) rev.date_ms = parse_date_time(*date).value_or(0);
    rev.depth = static_cast<std::uint32_t>(open_ends.size());
    revisions.push_back(std::move(rev));
    // Property changes are recorded but open no range, so they add no depth.
    if (is_range_name(el.local())) {
      // The first node after the element: its next sibling, or the next sibling of an ancestor.
      std::uint32_t end = UINT32_MAX;
      for (xml::Node at = el; at; at = at.parent())
        if (xml::Node next = at.next_sibling()) {
          end = next.number();
          break;
        }
      open_ends.push_back(end);
    }
  }
}

// Also notes the author of a dated change against the current paragraph, whatever the answer, so
// calling it has an effect beyond the result.
bool Cx::accepted(xml::Node change) {
  const auto date = change.attr(ns::w, "date");
  if (date && current)
    if (auto author = change.attr(ns::w, "author")) authors[current->first].insert(std::string(*author));
  switch (accept) {
    case AcceptMode::All: return true;
    case AcceptMode::Undated: return !date;
    case AcceptMode::Listed: return accepted_places.contains(Place{part, change.number()});
  }
  return true;
}

void Cx::field_shown(std::string_view code) {
  const std::string kind = Field::kind(code);
  if (kind.empty()) return;
  std::string example(ov_model::utf8::trim(code));
  if (kind == "TOC") {
    note("toc");
  } else if (kind == "REF" || kind == "PAGEREF" || kind == "NOTEREF") {
    note("ref-field", std::move(example));
  } else if (kind == "SEQ") {
    note("seq-field", std::move(example));
  } else if (kind == "PAGE" || kind == "NUMPAGES" || kind == "SECTIONPAGES") {
    note("page-field");
  } else if (kind == "DATE" || kind == "TIME" || kind == "SAVEDATE" || kind == "PRINTDATE" || kind == "CREATEDATE") {
    note("date-field");
  } else if (kind == "FORMTEXT" || kind == "FORMCHECKBOX" || kind == "FORMDROPDOWN" || kind == "MACROBUTTON") {
    note("form-field", std::move(example));
  } else if (kind == "HYPERLINK") {
    note("link-field", std::move(example));
  } else {
    note("field", std::move(example));
  }
}

void Cx::field_char(xml::Node fld) {
  const auto type = fld.attr(ns::w, "fldCharType");
  if (type == "begin") {
    fields.push_back(Field{});
  } else if (type == "separate") {
    // A repeated separator is ignored, so that a field is reported once.
    if (fields.empty() || fields.back().separated) return;
    fields.back().separated = true;
    fields.back().toc = Field::kind(fields.back().code) == "TOC";
    field_shown(fields.back().code);
  } else if (type == "end") {
    if (fields.empty()) return;
    Field done = std::move(fields.back());
    fields.pop_back();
    // A field without a separator has not been reported yet.
    if (!done.separated) field_shown(done.code);
  }
}

// Looks at the whole stack, not just the innermost field: a finished result nested in another
// field's code stays hidden, as does everything inside a table of contents.
bool Cx::skipping() const {
  for (const Field& f : fields) {
    if (!f.separated || f.toc) return true;
  }
  return false;
}

}  // namespace ov_docx::import
