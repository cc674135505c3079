#pragma once
// Pages of a PDF drawn as SVG, for showing a document's source PDF beside its text. Each call
// works on its own parsed copy with its own caches, so calls on several threads share nothing.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "ov_pdf/import.hpp"

namespace ov_pdf::render {

// A parsed PDF. It holds its own copy of the bytes; one file is used by one thread at a time.
class PdfFile {
 public:
  PdfFile(PdfFile&&) noexcept;
  PdfFile& operator=(PdfFile&&) noexcept;
  ~PdfFile();

  std::size_t page_count() const;
  // Page `index` (from 0) as one self-contained SVG document: text drawn as paths, images
  // embedded as data URLs.
  std::expected<std::string, PdfError> page_svg(std::size_t index) const;

  struct State;

 private:
  explicit PdfFile(std::unique_ptr<State> state);
  friend std::expected<PdfFile, PdfError> open_pdf(std::span<const std::uint8_t> bytes);
  std::unique_ptr<State> state_;
};

// The import's opening rules: empty bytes give NoPages, the empty password is tried, a failure
// that speaks of encryption or a password gives Encrypted, any other Unreadable. A file without
// pages opens.
std::expected<PdfFile, PdfError> open_pdf(std::span<const std::uint8_t> bytes);

// One page (from 0) as SVG; an index past the last page is Unreadable with
// "page {index + 1} out of range (PDF has {count} pages)".
std::expected<std::string, PdfError> render_pdf_page_svg(std::span<const std::uint8_t> bytes,
                                                         std::size_t page);

}  // namespace ov_pdf::render
