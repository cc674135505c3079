#pragma once
// Text recognition of scanned PDF pages, in this process: MuPDF draws each page on white, and
// Tesseract (LSTM engine, English and German) reads its lines. Nothing is written, fetched or
// run outside the process; Tesseract only ever sees pixels.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {
// The pages' texts in page order joined by "\f", each page's lines joined by "\n" (an empty text
// for a page that could not be read), as one NUL-terminated UTF-8 string from malloc; null when
// the path is null or not UTF-8, or the file is not a readable PDF, needs a password, has no
// pages, or the recognition data is missing. `most_pages` 0 reads every page. Release the string
// with ov_ocr_free.
char* ov_ocr_pdf(const char* path, std::size_t most_pages);
void ov_ocr_free(char* text);
}

namespace ov_pdf::ocr {

// The languages read on every page.
inline constexpr const char* kLanguages = "eng+deu";
// The pages the desktop shell recognises at most.
inline constexpr std::size_t kShellPages = 120;

struct Options {
  // Pages recognised at once; 0: as many as the machine has cores. Never more than pages.
  std::size_t workers = 0;
  // Called once per finished page with "page N of M" (N counts finished pages), from the
  // recognising threads one at a time.
  std::function<void(std::string_view)> progress;
  // Tesseract's data folder; empty: its own default.
  std::string data_dir;
};

// ov_ocr_pdf with options; none where ov_ocr_pdf gives null.
std::optional<std::string> ocr_pdf(const char* path, std::size_t most_pages, const Options& options = {});

// The same for a path held as text: one with a NUL inside (which a C string would cut short,
// naming another file) or that is not UTF-8 is never tried.
std::optional<std::string> ocr_path(std::string_view path, std::size_t most_pages, const Options& options = {});

// What the shell does with a result: split at "\f" (invalid UTF-8 replaced) into page texts;
// none when every page text is blank (the scanned import then stands).
std::optional<std::vector<std::string>> recognised_pages(std::string_view text);

// ---- The steps, for tests and fuzzing ---------------------------------------------------------

// A page's bitmap: 2.78 pixels per point, less when the longer side would pass 2600 pixels.
struct Raster {
  double scale = 0;
  int width = 0, height = 0;
  bool operator==(const Raster&) const = default;
};
// None for a box that is not finite or not positive, or whose bitmap would be empty.
std::optional<Raster> raster_for(double box_width, double box_height);

// A recognised line, its box normalised to the bitmap: origin at the box's bottom-left, y up.
struct Observation {
  std::string text;
  double x = 0, y = 0, width = 0, height = 0;
};
// a before b: a is higher by more than 0.008, or within 0.008 and further left.
bool reads_before(const Observation& a, const Observation& b);
// Stable merge sort by reads_before; it stays in bounds and ends whatever the comparison answers.
void sort_reading_order(std::vector<Observation>& lines);

// Page `index` of a PDF drawn on white as the recogniser sees it (RGB, 3 bytes per pixel); none
// when the file or page cannot be read, the box is unusable, or drawing runs out of the budget.
struct Bitmap {
  Raster raster;
  std::vector<std::uint8_t> pixels;  // width × height × 3
};
std::optional<Bitmap> page_bitmap(std::span<const std::uint8_t> bytes, std::size_t index,
                                  std::size_t memory_limit);

}  // namespace ov_pdf::ocr
