#include "page_source.hpp"

#include "ov_model/source.hpp"
#include "ov_pdf/render.hpp"

namespace ov_app {

std::expected<std::vector<std::uint8_t>, std::string> read_kept_pdf(ov_store::Store& store) {
  auto kept = ov_model::source::read_pdf_source(store.doc());
  if (!kept) return std::unexpected(std::string(no_kept_pdf_text));
  if (!kept->pdf_sha256) {
    if (kept->pdf.empty()) return std::unexpected(std::string(no_kept_pdf_text));
    return std::move(kept->pdf);
  }
  auto blob = store.blob(*kept->pdf_sha256);
  if (!blob) return std::unexpected(blob.error().text());
  if (!*blob) return std::unexpected(std::string(no_kept_pdf_text));
  return std::move((*blob)->bytes);
}

std::expected<std::string, std::string> render_kept_page(std::span<const std::uint8_t> pdf, std::size_t page) {
  auto svg = ov_pdf::render::render_pdf_page_svg(pdf, page);
  if (!svg) return std::unexpected(svg.error().text());
  return std::move(*svg);
}

}  // namespace ov_app
