#pragma once
// The PDF a document was imported from, as the page view's source pane shows it: its bytes as
// the document file keeps them, and pictures of its pages.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "ov_store/store.hpp"

namespace ov_app {

inline constexpr std::string_view no_kept_pdf_text = "this document has no kept original PDF";

// The kept PDF's bytes as the document file keeps them; the no-kept-PDF text without them.
std::expected<std::vector<std::uint8_t>, std::string> read_kept_pdf(ov_store::Store& store);

// One page of the PDF (from 0) as SVG text.
std::expected<std::string, std::string> render_kept_page(std::span<const std::uint8_t> pdf, std::size_t page);

}  // namespace ov_app
