/*
 * Reads the PDF kept in a store and draws single pages from bytes the caller holds, with library
 * errors passed on as text.
 */
#include "page_source.hpp"

#include "ov_core/writeback.hpp"
#include "ov_pdf/render.hpp"

namespace ov_app {

std::expected<std::vector<std::uint8_t>, std::string> read_kept_pdf(ov_store::Store& store) {
  auto kept = ov_core::writeback::read_pdf_source_bytes(store);
  if (!kept) return std::unexpected(kept.error().text());
  // Success without a value means no PDF is kept, which becomes an error here.
  if (!*kept) return std::unexpected(std::string(no_kept_pdf_text));
  return std::move(**kept);
}

std::expected<std::string, std::string> render_kept_page(std::span<const std::uint8_t> pdf, std::size_t page) {
  auto svg = ov_pdf::render::render_pdf_page_svg(pdf, page);
  if (!svg) return std::unexpected(svg.error().text());
  return std::move(*svg);
}

}  // namespace ov_app
