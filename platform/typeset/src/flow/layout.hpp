#pragma once
// Realisation and layout of evaluated content into pages.
#include <map>
#include <memory>
#include <vector>

#include "eval/eval.hpp"
#include "flow/frame.hpp"
#include "flow/style.hpp"
#include "ov_typeset/world.hpp"

namespace ov_typeset::lay {

// What a pass learned about the document, asked by the next pass.
struct Intro {
  std::map<std::string, std::vector<std::size_t>> pages;  // key -> pages of the elements carrying it
  std::vector<std::int64_t> numbers;                      // page number of each page
  std::int64_t footnotes = 0;
};
// A question a pass asked of the previous pass's introspection, with its answer.
struct Query {
  int kind = 0;  // 0 page of, 1 page number at, 2 final page number, 3 final footnote number
  std::string key;
  std::int64_t answer = 0;
};
std::int64_t answer(const Intro&, int kind, const std::string& key);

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
LayoutResult layout_document(const ev::Content& root, ev::Evaluator& ev, const World& world, const Intro& prev,
                             ParCache* cache = nullptr);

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
