/*
 * Lays a document out through the engine, keeps the latest result and draws single pages from it
 * as SVG. A layout has to succeed before a page can be drawn; the summary it returns carries a
 * generation number that tells one layout from the next.
 */
#include "ov_core/pager.hpp"

namespace ov_core::pager {

ov_model::json::Json PageSummary::to_json() const {
  using ov_model::json::Json;
  Json out = Json::object();
  out["generation"] = generation;
  Json sizes = Json::array();
  for (const auto& p : pages) sizes.push_back(Json::array({p.width, p.height}));
  out["pages"] = std::move(sizes);
  Json places = Json::object();
  for (const auto& [id, at] : positions) places[id] = Json{{"page", at.page}, {"x", at.x}, {"y", at.y}};
  out["positions"] = std::move(places);
  out["broken"] = broken;
  out["warnings"] = warnings;
  return out;
}

std::string PageSummary::to_json_text() const { return ov_model::json::write(to_json()); }

Result<PageSummary> Pager::layout(const ov_model::Document& document, std::optional<std::uint32_t> toc) {
  // On failure last_ is left alone, so page_svg goes on drawing the previous layout and the
  // generation does not advance.
  auto pages = engine_.layout(document, ov_layout::Options{toc, std::nullopt});
  if (!pages) return std::unexpected(Error(std::move(pages.error())));
  PageSummary summary;
  summary.generation = last_ ? last_->generation + 1 : 1;
  // The engine's unit is the point already.
  for (const auto& size : pages->document().pages()) summary.pages.push_back({size.width, size.height});
  summary.positions = pages->positions();
  for (const auto& b : pages->broken) summary.broken.push_back(b.text());
  summary.warnings = pages->warnings;
  // Must come last: the summary is filled from pages above, and this moves them away.
  last_.emplace(Laid{summary.generation, std::move(*pages)});
  return summary;
}

Result<std::string> Pager::page_svg(std::size_t page) const {
  if (!last_) return std::unexpected(Error::message("lay the document out first"));
  const std::size_t count = last_->pages.page_count();
  // Pages count from 0 here but from 1 in the message: asking for 3 of 3 reports that there is no
  // page 4.
  if (page >= count) {
    return std::unexpected(Error::message("there is no page " + std::to_string(page + 1) + " (the document has " +
                                          std::to_string(count) + ")"));
  }
  return last_->pages.svg(page);
}

}  // namespace ov_core::pager
