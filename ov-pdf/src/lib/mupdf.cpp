// The budgeted MuPDF context and the opening of PDF bytes.

#include "mupdf.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text.hpp"

namespace ov_pdf::detail {
namespace {

// Every block carries its size in a header.
constexpr std::size_t kHeader = 16;

// `used` counts the requested sizes without headers. Comparing n with what remains, instead of
// adding it to `used`, avoids overflow, and `used` never exceeds `limit`.
void* budget_malloc(void* user, std::size_t n) {
  auto* b = static_cast<Budget*>(user);
  if (n > b->limit - b->used) {
    b->refused = n;
    return nullptr;
  }
  auto* p = static_cast<unsigned char*>(std::malloc(n + kHeader));
  if (!p) return nullptr;
  std::memcpy(p, &n, sizeof n);
  b->used += n;
  if (n >= b->refused) b->refused = 0;
  return p + kHeader;
}

// The size is read back from the header, so the pointer must come from budget_malloc or
// budget_realloc.
void budget_free(void* user, void* ptr) {
  if (!ptr) return;
  auto* b = static_cast<Budget*>(user);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t n;
  std::memcpy(&n, p, sizeof n);
  b->used -= n;
  std::free(p);
}

// On refusal or failure the old block stays valid and `used` is unchanged.
void* budget_realloc(void* user, void* ptr, std::size_t n) {
  if (!ptr) return budget_malloc(user, n);
  if (n == 0) {
    budget_free(user, ptr);
    return nullptr;
  }
  auto* b = static_cast<Budget*>(user);
  auto* p = static_cast<unsigned char*>(ptr) - kHeader;
  std::size_t old;
  std::memcpy(&old, p, sizeof old);
  // Only growth is charged: 100 to 150 bytes needs 50 left. Testing n > old first keeps the
  // unsigned subtraction from wrapping.
  if (n > old && n - old > b->limit - b->used) {
    b->refused = n;
    return nullptr;
  }
  auto* q = static_cast<unsigned char*>(std::realloc(p, n + kHeader));
  if (!q) return nullptr;
  std::memcpy(q, &n, sizeof n);
  b->used = b->used - old + n;
  if (n >= b->refused) b->refused = 0;
  return q + kHeader;
}

void quiet(void*, const char*) {}

}  // namespace

Context::Context(std::size_t limit) : alloc_{&budget_, budget_malloc, budget_realloc, budget_free} {
  // The limit must be set before fz_new_context, which already allocates through the budget.
  budget_.limit = limit;
  ctx_ = fz_new_context(&alloc_, nullptr, FZ_STORE_DEFAULT);
  if (ctx_) {
    fz_set_warning_callback(ctx_, quiet, nullptr);
    fz_set_error_callback(ctx_, quiet, nullptr);
  }
}

// The context is dropped while budget_ still exists, since its frees update it.
Context::~Context() {
  if (ctx_) fz_drop_context(ctx_);
}

void open_doc(fz_context* ctx, const unsigned char* data, std::size_t size, Opened* o) {
  fz_stream* stm = nullptr;
  // `stm` is assigned inside fz_try and read after a possible longjmp; fz_var keeps its value
  // dependable.
  fz_var(stm);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
    stm = fz_open_memory(ctx, data, size);
    o->doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
    if (fz_needs_password(ctx, o->doc) && !fz_authenticate_password(ctx, o->doc, ""))
      o->locked = 1;
    else
      o->pages = fz_count_pages(ctx, o->doc);
  }
  // The document holds its own reference to the stream. `o->doc` may be set even when a later step
  // fails, so the caller drops it either way.
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) {
    o->failed = 1;
    // At most 255 bytes are copied into the zeroed buffer, so the text stays terminated.
    std::strncpy(o->message, fz_caught_message(ctx), sizeof o->message - 1);
  }
}

std::optional<PdfError> opening_error(const Opened& o) {
  using Kind = PdfError::Kind;
  if (o.locked) return PdfError{Kind::Encrypted, {}};
  if (!o.failed) return std::nullopt;
  std::string message = o.message;
  // MuPDF's message is the only clue here, so a failure that mentions encryption or a password is
  // reported as Encrypted.
  std::string lower = ascii_lower(message);
  if (lower.find("encrypt") != std::string::npos || lower.find("password") != std::string::npos)
    return PdfError{Kind::Encrypted, {}};
  return PdfError{Kind::Unreadable, message};
}

// Whole MiB are rounded, so a size just under 1 GiB can read "1024 MiB".
std::string size_text(std::size_t bytes) {
  double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char buf[64];
  if (mib >= 1024)
    std::snprintf(buf, sizeof buf, "%.1f GiB", mib / 1024);
  else
    std::snprintf(buf, sizeof buf, "%.0f MiB", mib);
  return buf;
}

}  // namespace ov_pdf::detail
