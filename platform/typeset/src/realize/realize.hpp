#pragma once
// Realisation: evaluated content into the flow children of a region and the pieces of its
// paragraphs, with the styles in force folded in, show rules applied, headings and footnote markers
// made, and the outline, document metadata and footnotes recorded as they are met.
#include <cstdint>
#include <string>
#include <vector>

#include "eval/value.hpp"
#include "flow/frame.hpp"
#include "flow/style.hpp"
#include "realize/content.hpp"

namespace ov_typeset::lay {

struct Context;

// What realisation records about the document as it walks it.
struct Realization {
  std::vector<std::int64_t> heading_numbers;  // the numbers of the headings met, by level
  std::vector<OutlineEntry> outline;          // bookmarked headings in document order
  std::vector<std::string> link_labels;       // labels that links name
  std::string title;
  std::vector<std::string> authors;
  std::string lang = "en";  // the language of the document's top level
  int depth = 0;            // nesting of the content being walked
  int measuring = 0;        // above 0 while content is measured: its labels and footnotes are neither located nor counted
  bool in_marginal = false;  // realising a header, footer, background or foreground
};

// The flow children of content; `top` at the document's top level, where page styles and breaks count.
std::vector<Child> realize(Context& ctx, const ev::Content& c, const StyleP& st, bool top = false);
// The children of an element's body, laid out inside it as in a container.
std::vector<Child> realize_body(Context& ctx, const ev::Elem& e, const StyleP& st);
// The inline pieces of content that stands inside a paragraph (a context's value), appended to `out`.
void realize_inline(Context& ctx, const ev::Content& c, const StyleP& st, std::vector<Piece>& out);

// The marker text of footnote number n.
std::string footnote_marker_text(Context& ctx, const ev::Elem& e, const StyleP& st, std::int64_t n);

}  // namespace ov_typeset::lay
