#pragma once
// The PDF import: bytes and a seed in, a contract and its report out.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_model/house.hpp"
#include "ov_model/model.hpp"
#include "ov_model/page.hpp"
#include "ov_pdf/items.hpp"

namespace ov_pdf {

// Bounds checked before any page is read.
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
inline constexpr std::size_t kMaxPages = 10'000;
// What the reader may allocate in one import.
inline constexpr std::size_t kMemoryBudget = std::size_t{2} << 30;

enum class Effect { left, changed, kept };
std::string_view effect_name(Effect e);  // "left", "changed", "kept"

struct Note {
  std::string_view id;
  Effect effect = Effect::left;
  std::uint32_t count = 0;
  std::string title;
  std::string text;
  std::vector<std::string> examples;
  bool operator==(const Note&) const = default;
};

struct ImportReport {
  std::vector<Note> notes;
  std::uint32_t clauses = 0, paragraphs = 0, lists = 0, tables = 0, footnotes = 0, signatories = 0;

  void note(std::string_view id, Effect effect, std::string title, std::string text,
            std::optional<std::string_view> example = std::nullopt);
  const Note* find(std::string_view id) const;
  bool operator==(const ImportReport&) const = default;
};

struct PdfError {
  enum class Kind { Encrypted, NoPages, Unreadable };
  Kind kind = Kind::Unreadable;
  std::string description;  // Unreadable only
  std::string text() const;
  bool operator==(const PdfError&) const = default;
};

struct ImportedPdf {
  ov_model::Document document;
  ImportReport report;
  std::vector<std::pair<double, double>> page_sizes;
  std::uint32_t pages = 0;
  bool scanned = false;
};

struct BuildContext {
  std::optional<double> left, right;
  std::string font = "Liberation Serif";
  std::vector<std::pair<double, double>> page_sizes;
  ov_model::page::Page page;
  double body_size = 11;
  double line_gap = 13.75;
  ov_model::house::Setup setup;
  bool measured = true;
};

// Called before each page is read, with the page number from 1 and the page count.
using Progress = std::function<void(std::size_t page, std::size_t pages)>;

std::expected<ImportedPdf, PdfError> import_pdf(std::span<const std::uint8_t> bytes,
                                                std::array<std::uint8_t, 8> seed,
                                                const Progress& progress = {});

// The steps after extraction, on all pages' lines (the plain-page road joins here too).
ImportedPdf import_lines(std::vector<VisualLine> lines, std::vector<HRule> rules,
                         std::vector<std::pair<double, double>> page_sizes, std::uint32_t images,
                         std::uint64_t seed, ImportReport report = {});

// The plain-page road after text recognition: page texts (lines split at "\n") and page sizes in
// points (fewer sizes than texts: the rest are A4) become a document through the same steps as
// the glyph road. "pdf-ocr" is the report's first note; nothing is measured.
ImportedPdf from_plain_pages_with_dims(const std::vector<std::string>& pages,
                                       const std::vector<std::pair<double, double>>& page_sizes,
                                       std::array<std::uint8_t, 8> seed);
// Its lines: page i's line j at x 72 and y 72 + 14 j, 5.5 points per character, size 11; band 1
// for a page's first line, 2 for its last of two or more.
std::vector<VisualLine> plain_page_lines(const std::vector<std::string>& pages,
                                         const std::vector<std::pair<double, double>>& page_sizes);

// The body size and body font of lines (11 and "Liberation Serif" without lines).
double body_size_of(const std::vector<VisualLine>& lines);
std::string body_font_of(const std::vector<VisualLine>& lines, double body_size);

ImportedPdf build_document(std::vector<DraftItem> items, const BuildContext& context,
                           std::uint32_t pages, bool scanned, std::uint64_t seed,
                           ImportReport report);

// "de", "fr", "it" or "en" from the first forty non-table items.
std::string guess_language(const std::vector<DraftItem>& items);

}  // namespace ov_pdf
