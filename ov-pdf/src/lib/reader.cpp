// The PDF reader: MuPDF opens the bytes under a memory budget, and a device of ours records what
// each page draws. MuPDF reports errors by longjmp, so every call into it sits in an fz_try of a
// function whose own frame holds no object with a destructor, and no C++ exception leaves a
// device callback.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include "ov_pdf/import.hpp"
#include "mupdf.hpp"
#include "text.hpp"

namespace ov_pdf {
namespace {

// ---- Font facts, read once per span ---------------------------------------------------------

struct RawFont {
  int outline = 0;  // the font has an outline face (not Type 3)
  int data = 0;     // the font carries font data
  int has_key = 0;
  unsigned char key[16] = {};
  // Zero-filled, and read_font copies at most 63 bytes, so the name stays terminated even when it
  // is cut.
  char name[64] = {};
  // Stays -1 when no weight was found; span_glyphs then leaves the weight in its facts alone.
  int weight = -1;
  int italic = 0;
};

// Fills a plain struct so that no object with a destructor is in the frame when MuPDF jumps. A
// null font leaves the defaults. An error partway keeps what was read but clears has_key, which
// makes span_glyphs treat the font as unstyled.
void read_font(fz_context* ctx, fz_font* font, RawFont* out) {
  if (!font) return;
  out->outline = font->ft_face != nullptr && font->t3procs == nullptr;
  out->data = font->buffer != nullptr;
  fz_try(ctx) {
    const char* n = fz_font_name(ctx, font);
    if (n) std::strncpy(out->name, n, sizeof out->name - 1);
    out->italic = fz_font_is_italic(ctx, font);
    // The digest is taken over the font's data, so a font without a buffer is not asked for one.
    if (out->data) {
      fz_font_digest(ctx, font, out->key);
      out->has_key = 1;
    }
    if (out->outline) {
      auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(static_cast<FT_Face>(font->ft_face), FT_SFNT_OS2));
      // FreeType marks a missing OS/2 table with version 0xFFFF; its weight field would mean
      // nothing.
      if (os2 && os2->version != 0xFFFF) out->weight = os2->usWeightClass;
    }
  }
  fz_catch(ctx) { out->has_key = 0; }
}

// Returns 1 with the advance in ems, or 0 after a MuPDF error. Keeping the fz_try in here lets
// span_glyphs, which holds strings, call it without being jumped over.
int glyph_advance(fz_context* ctx, fz_font* font, int gid, int wmode, float* out) {
  int ok = 0;
  fz_try(ctx) {
    *out = fz_advance_glyph(ctx, font, gid, wmode);
    ok = 1;
  }
  fz_catch(ctx) { ok = 0; }
  return ok;
}

// Writes just the three colour floats, so the alpha that text_event put in the fourth place
// survives. A missing colour space or colour gives 0 before MuPDF is called.
int rgb_of(fz_context* ctx, fz_colorspace* cs, const float* color, fz_color_params cp, float* rgb) {
  int ok = 0;
  if (!cs || !color) return 0;
  fz_try(ctx) {
    fz_convert_color(ctx, cs, color, fz_device_rgb(ctx), rgb, nullptr, cp);
    ok = 1;
  }
  fz_catch(ctx) { ok = 0; }
  return ok;
}

// The box comes back in device space, already transformed by ctm. A null stroke bounds the filled
// shape; a stroke state widens the box by the line.
int bound_path(fz_context* ctx, const fz_path* path, const fz_stroke_state* stroke, fz_matrix ctm, fz_rect* r) {
  int ok = 0;
  fz_try(ctx) {
    *r = fz_bound_path(ctx, path, stroke, ctm);
    ok = 1;
  }
  fz_catch(ctx) { ok = 0; }
  return ok;
}

// ---- The device -----------------------------------------------------------------------------

struct Device {
  // Must stay the first member: the callbacks get a pointer to it and cast that back to Device.
  fz_device super;
  PageExtractor* ex;
};

Matrix matrix(fz_matrix m) { return Matrix{m.a, m.b, m.c, m.d, m.e, m.f}; }

// Turns one span into glyph events. Each glyph is held back until the next real glyph or the end
// of the span, because the items after it may still add to its text.
void span_glyphs(fz_context* ctx, PageExtractor& ex, const fz_text_span* span, fz_matrix ctm,
                 const RawFont& raw, const float* rgba) {
  FontFacts facts;
  // Font facts are passed on only when outline, data and digest are all present; otherwise the
  // event's font pointer is null.
  bool styled = raw.outline && raw.data && raw.has_key;
  if (styled) {
    std::memcpy(facts.key.data(), raw.key, 16);
    facts.name = raw.name;
    if (raw.weight >= 0) facts.weight = raw.weight;
    facts.italic = raw.italic != 0;
  }
  GlyphEvent g;
  bool pending = false;
  // Sends the held glyph at most once; clearing pending makes a second call harmless.
  auto flush = [&] {
    if (pending) ex.draw_glyph(g);
    pending = false;
  };
  for (int k = 0; k < span->len; ++k) {
    const fz_text_item& it = span->items[k];
    if (it.gid < 0) {
      // one glyph standing for several characters: the rest of its text
      if (pending && it.ucs > 0) ov_model::utf8::append(g.text, static_cast<char32_t>(it.ucs));
      continue;
    }
    flush();
    g = GlyphEvent{};
    g.text.clear();
    // A glyph with no known character is still recorded, with empty text.
    if (it.ucs >= 0) ov_model::utf8::append(g.text, static_cast<char32_t>(it.ucs));
    // The span's matrix gives the shape and scale, while each item has its own origin, so e and f
    // are replaced.
    g.trm = matrix(span->trm);
    g.trm.e = it.x;
    g.trm.f = it.y;
    g.ctm = matrix(ctm);
    g.outline = styled;
    // The pointer refers to a local of this call, which is still alive at every flush, including
    // the last one below.
    g.font = styled ? &facts : nullptr;
    float adv = 0;
    // Ems become thousandths: an advance of 0.5 is stored as 500. If the advance can't be read,
    // the event keeps its default.
    if (raw.outline && glyph_advance(ctx, span->font, it.gid, span->wmode, &adv)) g.advance = adv * 1000.0;
    if (rgba) g.rgba = std::array<float, 4>{rgba[0], rgba[1], rgba[2], rgba[3]};
    pending = true;
  }
  // Without this the last glyph of the span would be lost.
  flush();
}

// The text callbacks all end here, so text used for clipping and invisible text are recorded along
// with painted text. Spans are handled one by one, and a failure in one does not stop the next.
void text_event(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
                const float* color, float alpha, fz_color_params cp) {
  PageExtractor& ex = *reinterpret_cast<Device*>(dev)->ex;
  float rgba[4] = {0, 0, 0, alpha};
  // With no colour to convert, or when conversion fails, the glyphs are sent without a colour
  // rather than as black.
  bool paint = rgb_of(ctx, cs, color, cp, rgba) != 0;
  for (const fz_text_span* span = text ? text->head : nullptr; span; span = span->next) {
    RawFont raw;
    read_font(ctx, span->font, &raw);
    try {
      span_glyphs(ctx, ex, span, ctm, raw, paint ? rgba : nullptr);
    } catch (...) {
      // out of memory: the page keeps what it has
    }
  }
}

void fill_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_colorspace* cs,
               const float* color, float alpha, fz_color_params cp) {
  text_event(ctx, dev, text, ctm, cs, color, alpha, cp);
}
void stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*, fz_matrix ctm,
                 fz_colorspace* cs, const float* color, float alpha, fz_color_params cp) {
  text_event(ctx, dev, text, ctm, cs, color, alpha, cp);
}
void clip_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm, fz_rect) {
  text_event(ctx, dev, text, ctm, nullptr, nullptr, 1, fz_default_color_params);
}
void clip_stroke_text(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state*,
                      fz_matrix ctm, fz_rect) {
  text_event(ctx, dev, text, ctm, nullptr, nullptr, 1, fz_default_color_params);
}
// Invisible text matters because scanned pages often carry their recognized words this way.
void ignore_text(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm) {
  text_event(ctx, dev, text, ctm, nullptr, nullptr, 1, fz_default_color_params);
}

// Reduces a path to its bounding box, which is all the extractor gets. A path that can't be
// bounded is skipped.
void path_event(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                fz_matrix ctm) {
  fz_rect r;
  if (!bound_path(ctx, path, stroke, ctm, &r)) return;
  try {
    reinterpret_cast<Device*>(dev)->ex->draw_path(r.x0, r.y0, r.x1, r.y1);
  } catch (...) {
  }
}
void fill_path(fz_context* ctx, fz_device* dev, const fz_path* path, int, fz_matrix ctm, fz_colorspace*,
               const float*, float, fz_color_params) {
  path_event(ctx, dev, path, nullptr, ctm);
}
void stroke_path(fz_context* ctx, fz_device* dev, const fz_path* path, const fz_stroke_state* stroke,
                 fz_matrix ctm, fz_colorspace*, const float*, float, fz_color_params) {
  path_event(ctx, dev, path, stroke, ctm);
}
// Passes on only that an image was drawn, not where or how large.
void fill_image(fz_context*, fz_device* dev, fz_image*, fz_matrix, float, fz_color_params) {
  reinterpret_cast<Device*>(dev)->ex->draw_image();
}
void fill_image_mask(fz_context*, fz_device* dev, fz_image*, fz_matrix, fz_colorspace*, const float*, float,
                     fz_color_params) {
  reinterpret_cast<Device*>(dev)->ex->draw_image();
}

// ---- Opening and pages ----------------------------------------------------------------------

struct PageRun {
  float width = 0, height = 0;
};

// Loads one page and plays it into the extractor. Errors end here, so the caller sees them only as
// missing content or as a size left at 0.
void run_page(fz_context* ctx, fz_document* doc, int index, PageExtractor* ex, PageRun* out) {
  fz_page* page = nullptr;
  Device* dev = nullptr;
  // The pointers are set inside fz_try and read after a possible longjmp; without fz_var the
  // cleanup could see old values and leak.
  fz_var(page);
  fz_var(dev);
  fz_try(ctx) {
    page = fz_load_page(ctx, doc, index);
    fz_rect b = fz_bound_page(ctx, page);
    // Stored before the page is run, so a page that fails while drawing still has its size.
    out->width = b.x1 - b.x0;
    out->height = b.y1 - b.y0;
    // The device is allocated zeroed, and MuPDF skips callbacks that are null, so shadings and
    // other events not set below are ignored.
    dev = fz_new_derived_device(ctx, Device);
    dev->ex = ex;
    dev->super.fill_text = fill_text;
    dev->super.stroke_text = stroke_text;
    dev->super.clip_text = clip_text;
    dev->super.clip_stroke_text = clip_stroke_text;
    dev->super.ignore_text = ignore_text;
    dev->super.fill_path = fill_path;
    dev->super.stroke_path = stroke_path;
    dev->super.fill_image = fill_image;
    dev->super.fill_image_mask = fill_image_mask;
    // Moves the corner of the page box to the origin: with a box starting at (10, 20), that point
    // is reported as (0, 0).
    fz_run_page(ctx, page, &dev->super, fz_translate(-b.x0, -b.y0), nullptr);
    fz_close_device(ctx, &dev->super);
  }
  fz_always(ctx) {
    if (dev) fz_drop_device(ctx, &dev->super);
    // Dropping a null page is allowed, so a failed load needs no test.
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    // a page that breaks off keeps what it drew
  }
}

// NaN, infinite, zero and negative sizes all become 0, leaving one value that means unknown.
double finite_or_zero(float v) { return std::isfinite(v) && v > 0 ? static_cast<double>(v) : 0.0; }

}  // namespace

// Checks the size, opens the document, then runs each page through its own extractor and collects
// lines, rules and sizes for import_lines. A damaged page adds less content but does not fail the
// import.
std::expected<ImportedPdf, PdfError> import_pdf(std::span<const std::uint8_t> bytes,
                                                std::array<std::uint8_t, 8> seed, const Progress& progress) {
  using Kind = PdfError::Kind;
  if (bytes.empty()) return std::unexpected(PdfError{Kind::NoPages, {}});
  if (bytes.size() > kMaxBytes)
    return std::unexpected(PdfError{Kind::Unreadable, "it is " + detail::size_text(bytes.size()) +
                                                          " and an import reads at most 1 GiB; split it "
                                                          "and import the parts"});
  // Declared before the document is opened so that it outlives it: finish drops the document while
  // the context still exists.
  detail::Context context;
  fz_context* ctx = context.get();
  if (!ctx) return std::unexpected(PdfError{Kind::Unreadable, "there is not enough memory to open it"});

  detail::Opened o;
  detail::open_doc(ctx, bytes.data(), bytes.size(), &o);
  // Once open_doc has run, each return goes through here, because the document handle has no owner
  // that would drop it. A new early return must do the same.
  auto finish = [&](auto result) {
    if (o.doc) fz_drop_document(ctx, o.doc);
    return result;
  };
  using Result = std::expected<ImportedPdf, PdfError>;
  if (auto e = detail::opening_error(o)) return finish(Result(std::unexpected(std::move(*e))));
  if (o.pages <= 0) return finish(Result(std::unexpected(PdfError{Kind::NoPages, {}})));
  std::size_t pages = static_cast<std::size_t>(o.pages);
  if (pages > kMaxPages)
    return finish(Result(std::unexpected(
        PdfError{Kind::Unreadable, "it has " + std::to_string(pages) + " pages and an import reads at most " +
                                       "10,000; split it and import the parts"})));

  std::vector<std::pair<double, double>> sizes;
  std::vector<VisualLine> lines;
  std::vector<HRule> rules;
  std::uint32_t images = 0;
  for (std::size_t i = 0; i < pages; ++i) {
    // Reported before the page is read and counted from 1, so the first call is (1, pages).
    if (progress) progress(i + 1, pages);
    PageExtractor ex(static_cast<std::uint32_t>(i));
    PageRun run;
    run_page(ctx, o.doc, static_cast<int>(i), &ex, &run);
    double w = finite_or_zero(run.width), h = finite_or_zero(run.height);
    // Added for each page, even one that failed, so that the index into sizes stays the page
    // index.
    sizes.emplace_back(w, h);
    rules.insert(rules.end(), ex.rules.begin(), ex.rules.end());
    images += ex.images;
    // Takes the glyphs out of the extractor, which lives for this one page.
    std::vector<VisualLine> page_lines = glyphs_to_lines(std::move(ex.glyphs), ex.page, w, h);
    lines.insert(lines.end(), std::make_move_iterator(page_lines.begin()),
                 std::make_move_iterator(page_lines.end()));
  }
  return finish(Result(import_lines(std::move(lines), std::move(rules), std::move(sizes), images, detail::seed_number(seed))));
}

}  // namespace ov_pdf
