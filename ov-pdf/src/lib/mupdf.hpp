#pragma once
// What every use of MuPDF here shares: a context whose allocations count against a budget, the
// opening of PDF bytes with the empty password, and the mapping of opening failures to PdfError.
// MuPDF reports errors by longjmp: the functions that call into it hold no object with a
// destructor in their own frame.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <mupdf/fitz.h>
}

#include "ov_pdf/import.hpp"

namespace ov_pdf::detail {

struct Budget {
  std::size_t used = 0;
  std::size_t limit = kMemoryBudget;
  // The size of the last request refused because the budget was spent; cleared when a later
  // request at least as large succeeds (MuPDF retries a refused request after emptying its
  // caches).
  std::size_t refused = 0;
};

// A fresh MuPDF context (its own store, its own caches) over a budget; warnings and errors go
// nowhere. Not movable: MuPDF keeps a pointer to the budget.
class Context {
 public:
  explicit Context(std::size_t limit = kMemoryBudget);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  fz_context* get() const { return ctx_; }
  Budget& budget() { return budget_; }

 private:
  Budget budget_;
  fz_alloc_context alloc_;
  fz_context* ctx_ = nullptr;
};

struct Opened {
  fz_document* doc = nullptr;
  int pages = 0;
  int locked = 0;  // a password other than the empty one is needed
  int failed = 0;
  char message[256] = {};
};

// Opens bytes that must outlive the document.
void open_doc(fz_context* ctx, const unsigned char* data, std::size_t size, Opened* o);

// The error of a failed or locked opening (none when the document opened).
std::optional<PdfError> opening_error(const Opened& o);

// "12 MiB", "1.5 GiB".
std::string size_text(std::size_t bytes);

}  // namespace ov_pdf::detail
