#pragma once
// One layout pass over evaluated content: realisation, then the pages (their flows, grids,
// paragraphs and footnotes), then what introspection learned for the next pass.
#include <map>
#include <memory>
#include <vector>

#include "eval/eval.hpp"
#include "flow/frame.hpp"
#include "flow/style.hpp"
#include "inline/paragraph.hpp"
#include "image/picture.hpp"
#include "introspect/introspect.hpp"
#include "ov_typeset/world.hpp"

namespace ov_typeset::lay {

struct LayoutResult {
  std::vector<Page> pages;
  std::vector<LocatedTag> tags;
  std::vector<OutlineEntry> outline;
  std::vector<std::int64_t> numbers;
  std::vector<std::string> numbering;
  std::vector<Query> queries;
  std::vector<std::string> label_refs;  // labels that links and counters name
  Intro intro;
  std::vector<Diagnostic> warnings;
  std::vector<Diagnostic> errors;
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

// Lays out the document once, answering introspection from the previous pass.
// Pictures are decoded through `pictures` when given (marked with `compilation`), else afresh.
// Layout-time evaluations are remembered in `memo` when given (one per compilation, across its passes).
struct EvalMemo;
LayoutResult layout_document(const ev::Content& root, ev::Evaluator& ev, const World& world, const Intro& prev,
                             ParCache* cache = nullptr, img::PictureCache* pictures = nullptr,
                             unsigned compilation = 0, EvalMemo* memo = nullptr);

// Lays out one paragraph of plain text in the given fonts and width (test entry).
std::vector<LineProbe> probe_paragraph(const std::vector<FontRef>& fonts, const std::string& text,
                                       const std::string& family, double size, double width, bool justify);

}  // namespace ov_typeset::lay
