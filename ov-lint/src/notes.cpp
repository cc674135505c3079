/*
 * Warns about footnotes that hold neither a cross-reference nor a character other than white
 * space, placing each warning on the note's character in its segment.
 */
#include "ov_lint/checks.hpp"
#include "unicode.hpp"

namespace ov_lint::notes {

using namespace ov_model;

namespace {

bool has_content(const Footnote& f) {
  for (const auto& p : f.paragraphs)
    for (const auto& i : p.inlines) {
      // A cross-reference is enough by itself, wherever it points; inlines other than text and
      // cross-references don't count.
      if (i.is<Xref>()) return true;
      if (const auto* t = i.get_if<Text>()) {
        const auto chars = uni::from_utf8(t->text);
        for (char32_t c : chars)
          if (!uni::is_space(c)) return true;
      }
    }
  return false;
}

}  // namespace

void empty(const std::vector<text::Segment>& segments, Findings& out) {
  for (const auto& s : segments)
    for (const auto& [i, f] : s.notes) {
      if (has_content(*f)) continue;
      out.add(Issue{Kind::EmptyFootnote, Severity::Warning,
                    "This footnote is empty: the PDF and the Word file would print its number with no text.",
                    place_of(s, i, i + 1), {}, std::nullopt, std::nullopt, std::nullopt},
              s);
    }
}

}  // namespace ov_lint::notes
