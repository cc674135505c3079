#pragma once
// Image-only copies of PDFs, written with MuPDF: each page is drawn to a grey picture at a given
// scale (an invisible text layer draws nothing) and becomes a page of the same size that shows
// only that picture, the way a scanner writes its files.

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

namespace ov_pdf::test {

namespace image_pdf_detail {

inline void copy_pages(fz_context* ctx, const unsigned char* data, std::size_t size, float scale, fz_buffer** result) {
  fz_stream* stm = nullptr;
  fz_document* src = nullptr;
  pdf_document* out = nullptr;
  fz_buffer* written = nullptr;
  fz_output* o = nullptr;
  fz_var(stm);
  fz_var(src);
  fz_var(out);
  fz_var(written);
  fz_var(o);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    stm = fz_open_memory(ctx, data, size);
    src = fz_open_document_with_stream(ctx, "application/pdf", stm);
    out = pdf_create_document(ctx);
    int pages = fz_count_pages(ctx, src);
    for (int i = 0; i < pages; ++i) {
      fz_page* page = fz_load_page(ctx, src, i);
      fz_rect box = fz_bound_page(ctx, page);
      fz_pixmap* pix = fz_new_pixmap_from_page(ctx, page, fz_scale(scale, scale), fz_device_gray(ctx), 0);
      fz_drop_page(ctx, page);
      fz_image* img = fz_new_image_from_pixmap(ctx, pix, nullptr);
      fz_drop_pixmap(ctx, pix);
      pdf_obj* res = pdf_new_dict(ctx, out, 1);
      pdf_obj* xobj = pdf_dict_put_dict(ctx, res, PDF_NAME(XObject), 1);
      pdf_obj* ref = pdf_add_image(ctx, out, img);
      fz_drop_image(ctx, img);
      pdf_dict_puts_drop(ctx, xobj, "Im0", ref);
      float w = box.x1 - box.x0, h = box.y1 - box.y0;
      fz_buffer* contents = fz_new_buffer(ctx, 64);
      fz_append_printf(ctx, contents, "q %g 0 0 %g 0 0 cm /Im0 Do Q", w, h);
      pdf_obj* obj = pdf_add_page(ctx, out, fz_make_rect(0, 0, w, h), 0, res, contents);
      fz_drop_buffer(ctx, contents);
      pdf_drop_obj(ctx, res);
      pdf_insert_page(ctx, out, -1, obj);
      pdf_drop_obj(ctx, obj);
    }
    written = fz_new_buffer(ctx, 1 << 20);
    o = fz_new_output_with_buffer(ctx, written);
    pdf_write_options opts = pdf_default_write_options;
    opts.do_compress = 1;
    pdf_write_document(ctx, out, o, &opts);
    fz_close_output(ctx, o);
    *result = fz_keep_buffer(ctx, written);
  }
  fz_always(ctx) {
    fz_drop_output(ctx, o);
    fz_drop_buffer(ctx, written);
    pdf_drop_document(ctx, out);
    fz_drop_document(ctx, src);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) { *result = nullptr; }
}

}  // namespace image_pdf_detail

// The image-only copy, or empty bytes when MuPDF cannot read or write it.
inline std::vector<std::uint8_t> image_only_pdf(const std::vector<std::uint8_t>& pdf, float scale = 200.0f / 72) {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return {};
  fz_buffer* buf = nullptr;
  image_pdf_detail::copy_pages(ctx, pdf.data(), pdf.size(), scale, &buf);
  std::vector<std::uint8_t> bytes;
  if (buf) {
    unsigned char* data = nullptr;
    std::size_t n = fz_buffer_storage(ctx, buf, &data);
    bytes.assign(data, data + n);
    fz_drop_buffer(ctx, buf);
  }
  fz_drop_context(ctx);
  return bytes;
}

}  // namespace ov_pdf::test
