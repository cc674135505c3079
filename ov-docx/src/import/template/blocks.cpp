// The building blocks of the template's glossary document, and what else the template carries
// that a house style does not keep: its own text, macros, custom XML data and comments.

#include <string>
#include <string_view>

#include "import/template/steps.hpp"
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/utf8.hpp"
#include "text.hpp"

namespace ov_docx::import::template_ {
namespace {

// Whitespace alone does not count, and the search covers every level below the node, so text
// inside a hyperlink or a nested table is found too.
bool has_text(xml::Node node) {
  for (xml::Node t : node.descendant_elements())
    if (t.is(ns::w, "t") && !ov_model::utf8::trim(t.text()).empty()) return true;
  return false;
}

std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

// Reads each w:docPart into a name, a gallery, a category and a list of (style id, text) pairs,
// appended to the house in document order. A template without a glossary part passes with nothing
// added; a part that cannot be read stops the step with its error.
Step building_blocks(Run& run) {
  auto tree = related(run, "/glossaryDocument");
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (!*tree) return {};
  std::vector<ov_model::BuildingBlock>& blocks = run.house().blocks;
  for (xml::Node part : (*tree)->root().descendant_elements()) {
    if (!part.is(ns::w, "docPart")) continue;
    const xml::Node pr = w(part, "docPartPr");
    ov_model::BuildingBlock block;
    block.name = std::string(child_val(pr, "name").value_or(""));
    // Word writes the gallery beside the category's name, inside w:category.
    const xml::Node category = w(pr, "category");
    block.gallery = std::string(child_val(category, "gallery").value_or(""));
    block.category = std::string(child_val(category, "name").value_or(""));
    bool text = false;
    if (xml::Node body = w(part, "docPartBody"))
      for (xml::Node p : body.descendant_elements()) {
        if (!p.is(ns::w, "p")) continue;
        std::string joined;
        // Word splits a paragraph into runs wherever the formatting changes, so the pieces are
        // joined before the text is judged or stored.
        for (xml::Node t : p.descendant_elements())
          if (t.is(ns::w, "t")) joined += t.text();
        // Must come before the emplace_back below, which moves the joined text away.
        text = text || !ov_model::utf8::trim(joined).empty();
        block.paragraphs.emplace_back(std::string(child_val(w(p, "pPr"), "pStyle").value_or("")), std::move(joined));
      }
    // Drops blocks without a name, placeholder prompts, and "General" blocks without visible text.
    // The text test applies to "General" alone: an empty block in another category is kept.
    if (block.name.empty() || block.gallery == "placeholder" || (block.category == "General" && !text)) continue;
    blocks.push_back(std::move(block));
  }
  if (blocks.empty()) return {};
  std::string names;
  // Names at most five blocks: with seven, the report shows the first five and then ", ...".
  for (std::size_t i = 0; i < blocks.size() && i < 5; ++i) names += (i ? ", " : "") + blocks[i].name;
  if (blocks.size() >= 6) names += ", ...";
  run.report().add("blocks", Outcome::approximated, plural(blocks.size(), "building block"),
                   "kept with the house style (" + names + "); the editor cannot insert standard text blocks yet");
  return {};
}

// Only reports; nothing read here enters the house.
void other_parts(Run& run) {
  TemplateReport& report = run.report();
  std::size_t paragraphs = 0;
  std::size_t tables = 0;
  for (xml::Node el : run.body.elements()) {
    // Looks at direct children of the body. A paragraph must hold text to count, while a table
    // counts even when it is empty.
    if (el.is(ns::w, "p") && has_text(el)) ++paragraphs;
    else if (el.is(ns::w, "tbl")) ++tables;
  }
  if (paragraphs + tables != 0)
    report.add("content", Outcome::left, "the template's own text",
               plural(paragraphs, "paragraph") + " and " + plural(tables, "table") + ": a new document starts empty");
  bool macros = false;
  bool custom = false;
  for (const std::string& name : run.texts.names) {
    // Matched on the lower-cased end of the name, so neither the folder nor the letter case of the
    // part matters.
    macros = macros || detail::ascii_lower(name).ends_with("vbaproject.bin");
    custom = custom || name.starts_with("customXml/");
  }
  if (macros) report.add("macros", Outcome::left, "macros", "never kept and never run");
  if (custom) report.add("custom", Outcome::left, "custom XML data", "not part of the look");
  if (!run.rels.of_type("/comments").empty()) report.add("comments", Outcome::left, "comments", "not part of the look");
}

}  // namespace ov_docx::import::template_
