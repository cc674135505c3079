#pragma once
// The Word file or PDF a document was made from, kept inside its document file: the bytes as a
// blob of the file, named by their SHA-256 from the document's source records, with the Word
// import's origin table (which paragraph of which part became which block) or the PDF's page
// sizes beside them.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_core/error.hpp"
#include "ov_crdt/crdt.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_model/json.hpp"
#include "ov_model/source.hpp"
#include "ov_store/store.hpp"

namespace ov_core::writeback {

inline constexpr std::string_view kDocxMedia = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
inline constexpr std::string_view kPdfMedia = "application/pdf";

using Origins = std::map<ov_docx::import::Place, ov_model::Id>;

struct PdfSourceInfo {
  std::string name;
  std::vector<std::pair<double, double>> pages;  // width and height in points
  // {"name": ..., "pages": [[width, height], ...]}
  ov_model::json::Json to_json() const;
  friend bool operator==(const PdfSourceInfo&, const PdfSourceInfo&) = default;
};

// One (part name, node number, id text) entry per place of the table.
std::vector<ov_model::source::Origin> origins_of(const Origins& origins);

// Keeps the Word file in the store: the bytes as a blob (stored once per content), the record
// in the live document, committed. Nothing is saved.
ov_store::Result<void> keep_source_in(ov_store::Store& store, std::string_view name,
                                      std::span<const std::uint8_t> bytes, const Origins& origins);
// The same for a PDF with its page sizes.
ov_store::Result<void> keep_pdf_source_in(ov_store::Store& store, std::string_view name,
                                          std::span<const std::uint8_t> bytes,
                                          const std::vector<std::pair<double, double>>& pages);

// The kept Word file's name; none without one.
std::optional<std::string> source_name(ov_crdt::Doc& doc);
// The kept PDF's name and pages; none without a record; a record that is there but does not
// read (no file name, or neither the bytes nor the key of their blob) is refused with what is
// wrong with it.
ov_core::Result<std::optional<PdfSourceInfo>> pdf_source_info(ov_crdt::Doc& doc);
// The kept PDF's bytes: none without a record, with an older record holding no bytes, or with
// a blob the file no longer holds.
ov_store::Result<std::optional<std::vector<std::uint8_t>>> read_pdf_source_bytes(ov_store::Store& store);

}  // namespace ov_core::writeback
