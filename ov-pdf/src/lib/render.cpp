// Source pages as SVG through MuPDF's SVG device: a fresh context per opened file, text as paths,
// images embedded, the page's own box as the view box.

#include "ov_pdf/render.hpp"

#include <cstring>
#include <vector>

#include "mupdf.hpp"

namespace ov_pdf::render {

// Opens a PDF and draws single pages to SVG strings. open_pdf copies the bytes into a
// heap-allocated state that a PdfFile keeps for many pages, while render_pdf_page_svg borrows the
// bytes for one page; both must pass open_state before svg_of may use the document. The document
// belongs to the state's context, so the destructor drops it in its body, before the members are
// destroyed.
struct PdfFile::State {
  std::vector<std::uint8_t> owned;  // empty when the bytes are borrowed
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  detail::Context context;
  detail::Opened opened;

  ~State() {
    if (opened.doc) fz_drop_document(context.get(), opened.doc);
  }
};

namespace {

using Kind = PdfError::Kind;

struct Drawn {
  fz_buffer* svg = nullptr;  // the caller drops it
  int failed = 0;
  char message[256] = {};
};

// Holds only plain pointers, so a MuPDF error can jump out without skipping a destructor. The
// result is either a buffer or failed with a message.
void draw_svg(fz_context* ctx, fz_document* doc, int index, Drawn* out) {
  fz_page* page = nullptr;
  fz_buffer* buf = nullptr;
  fz_output* o = nullptr;
  fz_device* dev = nullptr;
  fz_var(page);
  fz_var(buf);
  fz_var(o);
  fz_var(dev);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, index);
    fz_rect b = fz_bound_page(ctx, page);
    buf = fz_new_buffer(ctx, 64 * 1024);
    o = fz_new_output_with_buffer(ctx, buf);
    dev = fz_new_svg_device(ctx, o, b.x1 - b.x0, b.y1 - b.y0, FZ_SVG_TEXT_AS_PATH, 1);
    fz_run_page(ctx, page, dev, fz_translate(-b.x0, -b.y0), nullptr);
    // The device must be closed before the output and the output before the buffer is taken, since
    // each may still write its remaining data on closing.
    fz_close_device(ctx, dev);
    fz_close_output(ctx, o);
    // Takes a second reference, because the cleanup below drops the first; svg_of releases this
    // one.
    out->svg = fz_keep_buffer(ctx, buf);
  }
  fz_always(ctx) {
    // Runs after success and failure alike. The drop functions accept null, so objects never
    // created need no test.
    fz_drop_device(ctx, dev);
    fz_drop_output(ctx, o);
    fz_drop_buffer(ctx, buf);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    out->failed = 1;
    // Copied because the caught message lives in the context and a later error overwrites it. The
    // zeroed last byte keeps it terminated.
    std::strncpy(out->message, fz_caught_message(ctx), sizeof out->message - 1);
  }
}

std::expected<PdfFile::State*, PdfError> open_state(PdfFile::State& s) {
  if (s.size == 0) return std::unexpected(PdfError{Kind::NoPages, {}});
  if (s.size > kMaxBytes)
    return std::unexpected(PdfError{Kind::Unreadable, "it is " + detail::size_text(s.size) +
                                                          " and at most 1 GiB of PDF is read to show its pages"});
  if (!s.context.get()) return std::unexpected(PdfError{Kind::Unreadable, "there is not enough memory to open it"});
  detail::open_doc(s.context.get(), s.data, s.size, &s.opened);
  if (auto e = detail::opening_error(s.opened)) return std::unexpected(std::move(*e));
  return &s;
}

// The index counts from 0 but the messages count from 1: index 5 of a 5-page file reports page 6
// out of range.
std::expected<std::string, PdfError> svg_of(PdfFile::State& s, std::size_t index) {
  std::size_t pages = s.opened.pages > 0 ? static_cast<std::size_t>(s.opened.pages) : 0;
  if (index >= pages)
    return std::unexpected(PdfError{Kind::Unreadable, "page " + std::to_string(index + 1) +
                                                          " out of range (PDF has " + std::to_string(pages) +
                                                          " pages)"});
  fz_context* ctx = s.context.get();
  detail::Budget& budget = s.context.budget();
  // The context is shared by all pages of the file, so a refusal left from an earlier page would
  // make this one fail too.
  budget.refused = 0;
  Drawn d;
  draw_svg(ctx, s.opened.doc, static_cast<int>(index), &d);
  std::string svg;
  if (d.svg) {
    unsigned char* data = nullptr;
    std::size_t n = fz_buffer_storage(ctx, d.svg, &data);
    try {
      svg.assign(reinterpret_cast<const char*>(data), n);
    } catch (...) {
      // The string copy can throw, and the buffer has no owner that would free it.
      fz_drop_buffer(ctx, d.svg);
      throw;
    }
    fz_drop_buffer(ctx, d.svg);
  }
  // MuPDF leaves out a picture it had no memory to decode and draws on: such a page is refused
  // rather than shown incomplete.
  if (budget.refused != 0)
    return std::unexpected(PdfError{Kind::Unreadable, "page " + std::to_string(index + 1) + " needs more than " +
                                                          detail::size_text(budget.limit) + " of memory to draw"});
  if (d.failed) return std::unexpected(PdfError{Kind::Unreadable, d.message});
  return svg;
}

}  // namespace

PdfFile::PdfFile(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moves and the destructor are defaulted here, where State is complete, as unique_ptr needs
// for deleting it. A moved-from PdfFile has no state and must not be asked for pages.
PdfFile::PdfFile(PdfFile&&) noexcept = default;
PdfFile& PdfFile::operator=(PdfFile&&) noexcept = default;
PdfFile::~PdfFile() = default;

std::expected<std::string, PdfError> PdfFile::page_svg(std::size_t index) const { return svg_of(*state_, index); }

std::size_t PdfFile::page_count() const {
  return state_->opened.pages > 0 ? static_cast<std::size_t>(state_->opened.pages) : 0;
}

std::expected<PdfFile, PdfError> open_pdf(std::span<const std::uint8_t> bytes) {
  auto state = std::make_unique<PdfFile::State>();
  // The copy lets the PdfFile outlive the caller's bytes. Moving the PdfFile moves only the
  // pointer to the state, so data stays valid.
  state->owned.assign(bytes.begin(), bytes.end());
  state->data = state->owned.data();
  state->size = state->owned.size();
  if (auto r = open_state(*state); !r) return std::unexpected(std::move(r.error()));
  return PdfFile(std::move(state));
}

std::expected<std::string, PdfError> render_pdf_page_svg(std::span<const std::uint8_t> bytes, std::size_t page) {
  // The bytes outlive this call's document, so they are read in place.
  PdfFile::State state;
  state.data = bytes.data();
  state.size = bytes.size();
  if (auto r = open_state(state); !r) return std::unexpected(std::move(r.error()));
  return svg_of(state, page);
}

}  // namespace ov_pdf::render
