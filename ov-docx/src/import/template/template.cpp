// The template reader's pipeline: the package opened, the steps run in order, the house checked.

#include <memory>
#include <string>
#include <utility>

#include "import/template/steps.hpp"
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_docx/ns.hpp"
#include "text.hpp"

namespace ov_docx::import::template_ {
namespace {

// The content type "[Content_Types].xml" gives the main part, or none.
std::expected<std::optional<std::string>, ImportError> content_type(const Texts& texts, std::string_view main) {
  // An unreadable list is an error, while a missing list or a part without an entry gives none.
  auto tree = texts.xml("[Content_Types].xml");
  if (!tree) return std::unexpected(std::move(tree.error()));
  if (!*tree) return std::nullopt;
  for (xml::Node el : (*tree)->root().elements()) {
    std::string_view part = el.attr("PartName").value_or("");
    // Entries that give a type for a file extension have no PartName. They are passed over, so a
    // main part typed only by its extension gives none.
    if (!el.attr("PartName")) continue;
    while (part.starts_with('/')) part.remove_prefix(1);
    // Part names in the list start with a slash and the package's do not: "/word/document.xml" is
    // compared as "word/document.xml".
    if (part != main) continue;
    if (auto type = el.attr("ContentType")) return std::string(*type);
    return std::nullopt;
  }
  return std::nullopt;
}

// The House as the steps find it before they fill it in.
ov_model::House initial(std::string_view name) {
  ov_model::House house;
  house.source = std::string(name);
  house.setup = ov_model::Setup{11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0};
  house.default_tab_tw = 0;
  return house;
}

// The language of new documents from the template's language tag.
std::string language_of(const std::optional<std::string>& tag) {
  if (!tag) return "en";
  // "de-AT" and "de_AT" both give "de". Without a separator the cut is npos and the whole tag is
  // taken; a tag that starts with a separator leaves nothing and falls back to "en".
  const std::size_t cut = tag->find_first_of("-_");
  std::string head = detail::ascii_lower(std::string_view(*tag).substr(0, cut));
  return head.empty() ? "en" : head;
}

}  // namespace

// The type is matched by its ending, so the differing address prefixes of transitional and strict
// documents both fit. Only a part that exists but does not parse is an error.
std::expected<std::optional<xml::Tree>, ImportError> related(const Run& run, std::string_view suffix) {
  auto part = run.rels.target_of_type(suffix);
  if (!part) return std::nullopt;
  return run.texts.xml(*part);
}

// Each step writes into out through Run, and the first failure ends the import without a template.
// Run holds references to opened and out, so it must not outlive this call.
std::expected<Template, ImportError> import_template(std::span<const std::uint8_t> bytes, std::string_view name,
                                                     std::optional<std::string_view> body_style) {
  auto opened = open_main(bytes);
  if (!opened) return std::unexpected(std::move(opened.error()));
  const Texts& texts = opened->texts;
  const std::string& main_name = opened->main;
  const Rels& main_rels = opened->rels;
  const xml::Node body = opened->body;

  Template out;
  out.report.template_name = std::string(name);

  auto type = content_type(texts, main_name);
  if (!type) return std::unexpected(std::move(type.error()));
  // Matched ignoring case, so that a macro-enabled template ("…macroEnabledTemplate.main+xml")
  // counts as a template too.
  const bool is_template = *type && detail::ascii_lower(**type).find("template.main") != std::string::npos;
  out.report.add("file", Outcome::taken, "\u201c" + std::string(name) + "\u201d",
                 is_template ? "a Word template" : "a Word document, used as a template");

  // Filled before San is made from it. A template without a theme part gets an empty Theme, not a
  // null pointer.
  auto theme = std::make_shared<Theme>();
  {
    auto part = main_rels.target_of_type("/theme");
    if (part) {
      auto tree = texts.xml(*part);
      if (!tree) return std::unexpected(std::move(tree.error()));
      if (*tree) *theme = Theme::read(**tree);
    }
  }
  const San san(theme);
  // The braces fill Run's members by position, so a member added or moved in Run must be added or
  // moved here too.
  Run run{opened->package, texts, main_rels, body, san, out, false, {}, {}, false, false};
  // All descendants are searched, because the properties of every section but the last sit inside
  // a paragraph and not directly under the body.
  for (xml::Node el : body.descendant_elements())
    if (el.is(ns::w, "sectPr")) run.sections.push_back(el);

  // Must come before the steps: they write into this same house, and assigning it later would wipe
  // out their work.
  out.house = initial(name);
  if (auto done = read_styles(run); !done) return std::unexpected(std::move(done.error()));
  if (auto done = read_numbering(run); !done) return std::unexpected(std::move(done.error()));
  if (auto done = map_roles(run, body_style); !done) return std::unexpected(std::move(done.error()));
  // Needs theme_used and the styles from read_styles, and the clauses' level fragments.
  read_fonts(run);
  page_setup(run);
  if (auto done = headers(run); !done) return std::unexpected(std::move(done.error()));
  if (auto done = pictures(run); !done) return std::unexpected(std::move(done.error()));
  if (auto done = building_blocks(run); !done) return std::unexpected(std::move(done.error()));
  other_parts(run);

  out.lang = language_of(out.house.lang);
  // Checked only after the last step, when the house is complete. A problem turns the whole import
  // into an error.
  if (auto problem = out.house.check()) return std::unexpected(ImportError::Unholdable{*problem});
  return out;
}

}  // namespace ov_docx::import::template_
