// Recognition of scanned pages: the file is read once, then up to one worker per core takes
// pages in turn, each with its own MuPDF context and its own Tesseract engine. A page's pixmap,
// engine results and iterator are freed when the page ends.

#include "ov_pdf/ocr.hpp"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "mupdf.hpp"
#include "ov_model/utf8.hpp"

// libgomp, which Debian's libtesseract uses. Tesseract asks for teams of its own size
// (num_threads clauses), which omp_set_num_threads does not bound; a worker whose active levels
// are capped at 0 runs every parallel region on itself alone.
extern "C" void omp_set_num_threads(int);
extern "C" void omp_set_max_active_levels(int);

namespace ov_pdf::ocr {
namespace {

constexpr double kScale = 2.78;   // pixels per point, about 200 per inch
constexpr double kLongest = 2600;  // pixels on the longer side at most
constexpr double kOrderBand = 0.008;

// ---- Drawing a page ---------------------------------------------------------------------------

struct Drawn {
  fz_pixmap* pix = nullptr;  // the caller drops it
  Raster raster;
  int ok = 0;
};

void draw_page(fz_context* ctx, fz_document* doc, int index, Drawn* out) {
  fz_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, index);
    fz_rect b = fz_bound_page(ctx, page);
    if (auto r = raster_for(static_cast<double>(b.x1) - b.x0, static_cast<double>(b.y1) - b.y0)) {
      out->raster = *r;
      float s = static_cast<float>(r->scale);
      // Alpha 0: MuPDF clears the pixmap to opaque white before drawing.
      out->pix = fz_new_pixmap_from_page(ctx, page, fz_scale(s, s), fz_device_rgb(ctx), 0);
      out->ok = 1;
    }
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) { out->ok = 0; }
}

// One worker's MuPDF side: a context of its own over its share of the budget, and the document
// opened from the shared bytes.
struct Reader {
  detail::Context context;
  detail::Opened opened;

  Reader(std::span<const std::uint8_t> bytes, std::size_t limit) : context(limit) {
    if (context.get()) detail::open_doc(context.get(), bytes.data(), bytes.size(), &opened);
  }
  ~Reader() {
    if (opened.doc) fz_drop_document(context.get(), opened.doc);
  }
  bool usable() const { return context.get() && opened.doc && !opened.failed && !opened.locked; }

  // The page's pixels handed to `use` while they live; false when it cannot be drawn.
  template <class Use>
  bool with_page(std::size_t index, Use&& use) {
    if (!usable() || index >= static_cast<std::size_t>(std::max(opened.pages, 0))) return false;
    fz_context* ctx = context.get();
    context.budget().refused = 0;
    Drawn d;
    draw_page(ctx, opened.doc, static_cast<int>(index), &d);
    // a picture left out for want of memory leaves the page unread rather than half read
    bool ok = d.ok && d.pix && context.budget().refused == 0 && fz_pixmap_width(ctx, d.pix) == d.raster.width &&
              fz_pixmap_height(ctx, d.pix) == d.raster.height && fz_pixmap_components(ctx, d.pix) == 3;
    struct Drop {
      fz_context* ctx;
      fz_pixmap* pix;
      ~Drop() {
        if (pix) fz_drop_pixmap(ctx, pix);
      }
    } drop{ctx, d.pix};
    if (!ok) return false;
    use(d.raster, fz_pixmap_samples(ctx, d.pix), fz_pixmap_stride(ctx, d.pix));
    return true;
  }
};

// ---- Recognising a page -----------------------------------------------------------------------

std::string recognise(tesseract::TessBaseAPI& api, const Raster& r, const unsigned char* pixels, int stride) {
  api.SetImage(pixels, r.width, r.height, 3, stride);
  api.SetSourceResolution(static_cast<int>(std::lround(r.scale * 72)));
  std::vector<Observation> lines;
  if (api.Recognize(nullptr) == 0) {
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
      do {
        if (it->Empty(tesseract::RIL_TEXTLINE)) continue;
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        std::string_view trimmed = ov_model::utf8::trim(ov_model::utf8::is_valid(text.get()) ? text.get() : "");
        if (trimmed.empty()) continue;
        double w = r.width, h = r.height;
        lines.push_back(Observation{std::string(trimmed), left / w, (h - bottom) / h, (right - left) / w,
                                    (bottom - top) / h});
      } while (it->Next(tesseract::RIL_TEXTLINE));
    }
  }
  api.Clear();
  sort_reading_order(lines);
  std::string out;
  for (const Observation& o : lines) {
    if (!out.empty()) out += '\n';
    out += o.text;
  }
  return out;
}

// The whole file's bytes: a regular file within the import's byte bound.
std::optional<std::vector<std::uint8_t>> read_file(const char* path) {
  std::error_code ec;
  std::filesystem::path p(reinterpret_cast<const char8_t*>(path));
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(p, ec);
  if (ec || size == 0 || size > kMaxBytes) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<std::size_t>(in.gcount()) != bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace

std::optional<Raster> raster_for(double box_width, double box_height) {
  if (!std::isfinite(box_width) || !std::isfinite(box_height) || box_width <= 0 || box_height <= 0)
    return std::nullopt;
  double longest = std::max(box_width, box_height);
  double scale = longest * kScale > kLongest ? kLongest / longest : kScale;
  // The longer side at 2600 / L comes out a hair above 2600 in floating point: that is 2600.
  auto side = [&](double points) { return std::ceil(points * scale - 1e-6); };
  double w = side(box_width), h = side(box_height);
  if (!(w >= 1 && h >= 1 && w <= kLongest && h <= kLongest)) return std::nullopt;
  return Raster{scale, static_cast<int>(w), static_cast<int>(h)};
}

bool reads_before(const Observation& a, const Observation& b) {
  if (std::abs(a.y - b.y) > kOrderBand) return a.y > b.y;
  return a.x < b.x;
}

void sort_reading_order(std::vector<Observation>& lines) {
  // Bottom-up merge sort: each merge takes from the right run only when its head reads before
  // the left run's head, so every step stays inside the runs whatever the comparison says.
  std::vector<Observation> buffer(lines.size());
  for (std::size_t width = 1; width < lines.size(); width *= 2) {
    for (std::size_t lo = 0; lo < lines.size(); lo += 2 * width) {
      std::size_t mid = std::min(lo + width, lines.size()), hi = std::min(lo + 2 * width, lines.size());
      std::size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) buffer[k++] = std::move(reads_before(lines[j], lines[i]) ? lines[j++] : lines[i++]);
      while (i < mid) buffer[k++] = std::move(lines[i++]);
      while (j < hi) buffer[k++] = std::move(lines[j++]);
    }
    lines.swap(buffer);
  }
}

std::optional<Bitmap> page_bitmap(std::span<const std::uint8_t> bytes, std::size_t index, std::size_t memory_limit) {
  if (bytes.empty()) return std::nullopt;
  Reader reader(bytes, memory_limit);
  std::optional<Bitmap> out;
  reader.with_page(index, [&](const Raster& r, const unsigned char* px, std::ptrdiff_t stride) {
    Bitmap b{r, {}};
    b.pixels.resize(static_cast<std::size_t>(r.width) * static_cast<std::size_t>(r.height) * 3);
    for (int y = 0; y < r.height; ++y)
      std::memcpy(b.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(r.width) * 3,
                  px + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(r.width) * 3);
    out = std::move(b);
  });
  return out;
}

std::optional<std::string> ocr_pdf(const char* path, std::size_t most_pages, const Options& options) {
  if (!path || !ov_model::utf8::is_valid(path)) return std::nullopt;
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;

  std::size_t pages = 0;
  {
    Reader probe(*bytes, kMemoryBudget);
    if (!probe.usable() || probe.opened.pages <= 0) return std::nullopt;
    pages = static_cast<std::size_t>(probe.opened.pages);
  }
  if (pages > kMaxPages) return std::nullopt;
  if (most_pages != 0 && pages >= most_pages) pages = most_pages;

  std::size_t workers = options.workers ? options.workers : std::max(1u, std::thread::hardware_concurrency());
  workers = std::min(workers, pages);
  // The workers share the import's memory budget between them.
  std::size_t limit = kMemoryBudget / workers;

  std::vector<std::string> texts(pages);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex progress_mutex;
  std::size_t finished = 0;
  auto recognise_pages = [&] {
    omp_set_num_threads(1);
    omp_set_max_active_levels(0);
    tesseract::TessBaseAPI api;
    if (api.Init(options.data_dir.empty() ? nullptr : options.data_dir.c_str(), kLanguages,
                 tesseract::OEM_LSTM_ONLY) != 0) {
      failed = true;
      return;
    }
    api.SetPageSegMode(tesseract::PSM_AUTO);
    Reader reader(*bytes, limit);
    for (std::size_t i = next++; i < pages && !failed; i = next++) {
      reader.with_page(i, [&](const Raster& r, const unsigned char* px, std::ptrdiff_t stride) {
        texts[i] = recognise(api, r, px, static_cast<int>(stride));
      });
      if (options.progress) {
        std::lock_guard lock(progress_mutex);
        ++finished;
        options.progress("page " + std::to_string(finished) + " of " + std::to_string(pages));
      }
    }
    api.End();
  };
  auto work = [&] {
    try {
      recognise_pages();
    } catch (...) {
      failed = true;  // out of memory: the whole file is left unread
    }
  };
  {
    std::vector<std::jthread> threads;
    for (std::size_t w = 1; w < workers; ++w) threads.emplace_back(work);
    work();
  }
  if (failed) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += '\f';
    out += texts[i];
  }
  return out;
}

std::optional<std::string> ocr_path(std::string_view path, std::size_t most_pages, const Options& options) {
  if (path.find('\0') != std::string_view::npos || !ov_model::utf8::is_valid(path)) return std::nullopt;
  return ocr_pdf(std::string(path).c_str(), most_pages, options);
}

std::optional<std::vector<std::string>> recognised_pages(std::string_view text) {
  std::string whole = ov_model::utf8::lossy(text);
  std::vector<std::string> pages;
  bool any = false;
  std::size_t at = 0;
  while (true) {
    std::size_t end = whole.find('\f', at);
    std::string page = whole.substr(at, end == std::string::npos ? std::string::npos : end - at);
    any = any || !ov_model::utf8::is_blank(page);
    pages.push_back(std::move(page));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  if (!any) return std::nullopt;
  return pages;
}

}  // namespace ov_pdf::ocr

extern "C" char* ov_ocr_pdf(const char* path, std::size_t most_pages) {
  try {
    auto text = ov_pdf::ocr::ocr_pdf(path, most_pages);
    if (!text) return nullptr;
    char* out = static_cast<char*>(std::malloc(text->size() + 1));
    if (!out) return nullptr;
    std::memcpy(out, text->c_str(), text->size() + 1);
    return out;
  } catch (...) {
    return nullptr;
  }
}

extern "C" void ov_ocr_free(char* text) { std::free(text); }
