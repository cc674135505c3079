/*
 * Holds the result of a layout and the options for exporting it. A Document is a thin handle on
 * shared, constant page data, from which its pages, label positions, PDF, SVG and dump are asked
 * for.
 */
#pragma once
// A laid-out document: pages, positions, PDF and SVG output, the layout dump.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov_typeset/diagnostic.hpp"

namespace ov_typeset {

struct Size {
  double width = 0, height = 0;
};
struct Position {
  std::size_t page = 0;
  double x = 0, y = 0;
};
struct Placed {
  std::string label;
  Position position;
};
struct Date {
  std::int32_t year = 0;
  std::uint8_t month = 1, day = 1;
  // Month and day come in wider than the byte fields that store them: 257 cut to a byte would read
  // as 1.
  static std::optional<Date> make(std::int32_t y, unsigned m, unsigned d);
};
enum class PdfStandard : std::uint8_t { a_2b };
// The flag starts false and has no public setter, so default PdfOptions ask for no archival
// output.
class PdfStandards {
 public:
  static std::expected<PdfStandards, Error> make(std::span<const PdfStandard>);
  bool archival() const { return archival_; }

 private:
  bool archival_ = false;
};
struct PdfOptions {
  std::optional<std::string> identifier;
  std::optional<Date> created;
  PdfStandards standards;
};

struct DocumentData;  // the frames of every page (internal)

class Document {
 public:
  std::span<const Size> pages() const;
  const std::vector<Diagnostic>& warnings() const;
  unsigned passes() const;
  std::optional<Position> position(std::string_view label) const;
  std::vector<Placed> labels() const;
  std::expected<std::vector<std::uint8_t>, Error> pdf(const PdfOptions&) const;
  std::expected<std::string, Error> svg(std::size_t page) const;
  std::string dump() const;

  // The pointer must not be null, since data() dereferences it unchecked. Copies of a Document
  // share the same data.
  explicit Document(std::shared_ptr<const DocumentData> d) : data_(std::move(d)) {}
  const DocumentData& data() const { return *data_; }

 private:
  std::shared_ptr<const DocumentData> data_;
};

}  // namespace ov_typeset
