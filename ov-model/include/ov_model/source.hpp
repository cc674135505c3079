#pragma once
// Source records: the Word file or PDF a document came from, kept in the CRDT document's
// root maps "source" and "pdf_source", with the bytes inline or named by their SHA-256.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ov_crdt/crdt.hpp"

namespace ov_model::source {

using Origin = std::tuple<std::string, std::uint64_t, std::string>;  // paragraph key, position, block id

struct Source {
  std::string name;
  std::vector<std::uint8_t> docx;          // inline bytes; ignored when docx_sha256 is set
  std::optional<std::string> docx_sha256;  // the blob holding the bytes
  std::vector<Origin> origins;
  bool operator==(const Source&) const = default;
};

struct PdfSource {
  std::string name;
  std::vector<std::uint8_t> pdf;
  std::optional<std::string> pdf_sha256;
  std::vector<std::pair<double, double>> pages;  // width and height in points
  bool operator==(const PdfSource&) const = default;
};

// Compact JSON of the origins, sorted by the whole triple.
std::string origins_json(std::vector<Origin> origins);
// Compact JSON of the pages in their order; numbers in their shortest exact form.
std::string pages_json(const std::vector<std::pair<double, double>>& pages);

// Write the record and commit; on failure the open transaction is rolled back.
ov_crdt::Result<void> set_source(ov_crdt::Doc& doc, const Source& source);
ov_crdt::Result<void> set_pdf_source(ov_crdt::Doc& doc, const PdfSource& source);
// The recorded source, or none when missing or malformed. Never fail.
std::optional<Source> read_source(ov_crdt::Doc& doc);
std::optional<PdfSource> read_pdf_source(ov_crdt::Doc& doc);

}  // namespace ov_model::source

namespace ov_model {
using source::PdfSource;
using source::Source;
}  // namespace ov_model
