#pragma once
// Realisation and layout of evaluated content into pages.
#include <memory>
#include <vector>

#include "eval/eval.hpp"
#include "flow/frame.hpp"
#include "flow/style.hpp"
#include "ov_typeset/world.hpp"

namespace ov_typeset::lay {

struct LayoutResult {
  std::vector<Page> pages;
  std::vector<Diagnostic> warnings;
  std::vector<Diagnostic> errors;
  bool final_queried = false;
  std::int64_t final_number = 1;
  std::string title;
  std::vector<std::string> authors;
  std::string lang = "en";
};

// Paragraph layouts kept between passes and compilations (by content, never by address).
struct ParCache;
std::shared_ptr<ParCache> make_par_cache();
void par_cache_begin(ParCache&, unsigned compilation);
void par_cache_evict(ParCache&, unsigned max_age);  // drops entries unused in the last max_age compilations
std::size_t par_cache_size(const ParCache&);
std::size_t par_cache_hits(const ParCache&);

// Lays out the document once, answering `counter(page).final()` with `final_guess`.
LayoutResult layout_document(const ev::Content& root, ev::Evaluator& ev, const World& world,
                             std::int64_t final_guess, ParCache* cache = nullptr);

// A laid-out paragraph line, for tests: its text range and width.
struct LineProbe {
  std::size_t start = 0, end = 0;
  double width = 0;
  std::string text;
};
// Lays out one paragraph of plain text in the given fonts and width (test entry).
std::vector<LineProbe> probe_paragraph(const std::vector<FontRef>& fonts, const std::string& text,
                                       const std::string& family, double size, double width, bool justify);

}  // namespace ov_typeset::lay
