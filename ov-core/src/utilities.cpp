/*
 * Holds small services over a whole document: build information as JSON, linting with the missing
 * fonts, Markdown export, and the making of blank and sample documents. Markdown is the one that
 * may need the layout engine, since page references can be filled in only from laid-out pages.
 */
#include "ov_core/utilities.hpp"

#include "ov_fixtures/fixtures.hpp"
#include "ov_layout/fonts.hpp"
#include "ov_model/id.hpp"
#include "ov_model/markdown.hpp"

namespace ov_core {

ov_model::json::Json CoreInfo::to_json() const {
  using ov_model::json::Json;
  Json pairs = Json::array();
  for (const auto& [name, role] : crates) pairs.push_back(Json::array({name, role}));
  Json out = Json::object();
  out["version"] = version;
  out["crates"] = std::move(pairs);
  return out;
}

std::string CoreInfo::to_json_text() const { return ov_model::json::write(to_json()); }

CoreInfo info() {
  return CoreInfo{"0.3.0",
                  {{"ov-model", "WP1"},
                   {"ov-store", "WP2"},
                   {"ov-layout", "WP3"},
                   {"ov-redline", "WP6"},
                   {"ov-lint", "WP5"},
                   {"ov-docx", "WP7 to WP9"},
                   {"ov-pdf", "PDF import"}}};
}

ov_lint::Lint lint(const ov_model::Document& document) {
  return ov_lint::lint_with_fonts(document, ov_layout::fonts::missing(document));
}

Result<std::string> markdown(ov_layout::Engine& engine, const ov_model::Document& document) {
  std::optional<ov_layout::Pages> pages;
  // Layout runs only when the document has page references; without them the engine is not touched
  // and the lookup below answers nothing.
  if (ov_model::markdown::has_page_refs(document)) {
    auto laid = engine.layout(document, ov_layout::Options{});
    if (!laid) return std::unexpected(Error(std::move(laid.error())));
    pages.emplace(std::move(*laid));
  }
  return ov_model::markdown::markdown(document, [&](const ov_model::Id& id) -> std::optional<std::uint32_t> {
    if (!pages) return std::nullopt;
    auto at = pages->position(id);
    if (!at) return std::nullopt;
    // Positions count pages from zero: page index 0 is shown as page 1.
    return static_cast<std::uint32_t>(at->page + 1);
  });
}

ov_model::Document blank_document(std::string_view lang, const ov_model::EnvHandle& env) {
  ov_model::IdGen ids(env);
  ov_model::Document d;
  d.lang = std::string(lang);
  // One empty body paragraph with a fresh id, so the document does not start with an empty block
  // list.
  d.blocks.emplace_back(ov_model::Paragraph{ids.next_id(), "body", std::nullopt, {}});
  return d;
}

ov_model::Document sample_document(std::string_view lang) {
  return ov_fixtures::generated(ov_fixtures::sample_spec(lang));
}

}  // namespace ov_core
