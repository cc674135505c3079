// The engine: parse, evaluate and lay out a world's main source; the document's accessors.
#include <algorithm>
#include <set>

#include "base/hash.hpp"
#include "base/utf8.hpp"
#include "eval/eval.hpp"
#include "flow/frame.hpp"
#include "flow/layout.hpp"
#include "flow/memo.hpp"
#include "image/picture.hpp"
#include "ov_typeset/typeset.hpp"
#include "syntax/ast.hpp"

namespace ov_typeset {

// Compiles a world's main source into a document: the text is checked, parsed and evaluated once,
// then laid out in passes until the answers a pass was given match what it produced. This state
// outlives a single compile, so the last parse, the paragraph cache and the pictures can serve the
// next one. The compilations counter is the clock for their ages: the parse is stamped with it and
// the caches are handed it, so it must grow before a compile touches them. The accessors at the
// end only read the finished data.
struct Engine::Impl {
  unsigned compilations = 0;
  unsigned last_passes = 0;
  std::array<std::uint64_t, 2> source_key{};
  std::shared_ptr<syn::ParseResult> parsed;
  unsigned parsed_used = 0;
  std::shared_ptr<lay::ParCache> pars = lay::make_par_cache();
  std::vector<std::array<std::uint64_t, 2>> font_keys;  // the fonts the paragraph cache was filled with
  img::PictureCache pictures;
};

// Defined here because Impl is complete only in this file, and moving or destroying its owner
// needs the whole type.
Engine::Engine() : impl_(std::make_unique<Impl>()) {}
Engine::Engine(Engine&&) noexcept = default;
Engine& Engine::operator=(Engine&&) noexcept = default;
Engine::~Engine() = default;

namespace {
Diagnostic plain_error(std::string msg, std::optional<Span> span = std::nullopt) {
  Diagnostic d;
  d.severity = Severity::error;
  d.message = std::move(msg);
  d.span = std::move(span);
  return d;
}

// Orders by start offset, an error without a span counting as 0, then keeps the first of equal
// ones. The stable sort leaves errors at one offset in the order they came.
void sort_errors(std::vector<Diagnostic>& errs) {
  std::stable_sort(errs.begin(), errs.end(), [](const Diagnostic& a, const Diagnostic& b) {
    std::uint32_t sa = a.span ? a.span->start : 0, sb = b.span ? b.span->start : 0;
    return sa < sb;
  });
  std::vector<Diagnostic> out;
  for (auto& d : errs) {
    bool dup = std::any_of(out.begin(), out.end(), [&](const Diagnostic& o) {
      return o.message == d.message && o.span.has_value() == d.span.has_value() &&
             (!o.span || (o.span->start == d.span->start && o.span->end == d.span->end));
    });
    if (!dup) out.push_back(std::move(d));
  }
  errs = std::move(out);
}
// Uses the same test of equality as sort_errors but keeps the order of issue.
void dedup_warnings(std::vector<Diagnostic>& ws) {
  std::vector<Diagnostic> out;
  for (auto& d : ws) {
    bool dup = std::any_of(out.begin(), out.end(), [&](const Diagnostic& o) {
      return o.message == d.message && o.span.has_value() == d.span.has_value() &&
             (!o.span || (o.span->start == d.span->start && o.span->end == d.span->end));
    });
    if (!dup) out.push_back(std::move(d));
  }
  ws = std::move(out);
}
}  // namespace

std::expected<Document, Failure> Engine::compile(const World& world) {
  ++impl_->compilations;
  Failure fail;
  if (world.fonts().empty()) {
    fail.errors.push_back(plain_error("no fonts are available"));
    return std::unexpected(std::move(fail));
  }
  const Source& src = world.main();
  // At most 67,108,864 bytes pass, so the offsets cast to 32 bits below fit.
  if (src.text.size() > (64u << 20)) {
    fail.errors.push_back(plain_error("the source is larger than 64 MiB"));
    return std::unexpected(std::move(fail));
  }
  if (auto bad = base::first_invalid(src.text)) {
    fail.errors.push_back(
        plain_error("source is not valid UTF-8", syn::make_span(src.text, src.path, std::uint32_t(*bad), std::uint32_t(*bad + 1))));
    return std::unexpected(std::move(fail));
  }
  auto key = base::siphash128(src.text.data(), src.text.size());
  std::shared_ptr<syn::ParseResult> parsed;
  if (impl_->parsed && impl_->source_key == key) {
    parsed = impl_->parsed;
  } else {
    // Kept even when it holds errors, so the same broken text fails again without a second parse.
    parsed = std::make_shared<syn::ParseResult>(syn::parse(src.text, src.path));
    impl_->parsed = parsed;
    impl_->source_key = key;
  }
  impl_->parsed_used = impl_->compilations;
  if (!parsed->errors.empty()) {
    // A copy, since the parse stays cached and sorting must not touch it.
    fail.errors = parsed->errors;
    sort_errors(fail.errors);
    return std::unexpected(std::move(fail));
  }
  ev::Evaluator evaluator(src.text, src.path);
  auto content = evaluator.eval_main(*parsed->root);
  if (!content) {
    fail.errors.push_back(content.error());
    fail.warnings = evaluator.take_warnings();
    dedup_warnings(fail.warnings);
    return std::unexpected(std::move(fail));
  }
  // The warnings of evaluation alone. Each pass starts from this copy, so those added by a
  // superseded pass are not reported.
  std::vector<Diagnostic> eval_warnings = evaluator.warnings();
  {
    std::vector<std::array<std::uint64_t, 2>> keys;
    for (const auto& f : world.fonts()) keys.push_back(f->key());
    // Compared in order, so the same fonts listed differently also start a new paragraph cache.
    if (keys != impl_->font_keys) {
      impl_->pars = lay::make_par_cache();
      impl_->font_keys = std::move(keys);
    }
  }
  lay::par_cache_begin(*impl_->pars, impl_->compilations);
  lay::Intro prev;
  lay::EvalMemo memo;
  lay::LayoutResult res;
  unsigned passes = 0;
  for (;;) {
    ++passes;
    evaluator.warnings() = eval_warnings;
    res = lay::layout_document(*content, evaluator, world, prev, impl_->pars.get(), &impl_->pictures,
                                   impl_->compilations, &memo);
    if (!res.errors.empty()) break;
    // Puts to this pass's result the questions the pass had asked of the previous one. If it was
    // told the final page is 9 and produced 10, another pass runs with this result as prev; a pass
    // without questions settles at once.
    bool settled = std::all_of(res.queries.begin(), res.queries.end(), [&](const lay::Query& q) {
      return lay::answer(res.intro, q.kind, q.key) == q.answer;
    });
    if (settled) break;
    // The fifth result is kept with a warning, since a reference that moves its own page could
    // alternate forever.
    if (passes >= 5) {
      Diagnostic d;
      d.severity = Severity::warning;
      d.message = "page numbers did not settle after 5 layout passes";
      d.hints = {"a page reference or page count changes the layout it depends on"};
      res.warnings.push_back(d);
      break;
    }
    prev = res.intro;
  }
  // labels that links and counters name must be carried by exactly one element
  if (res.errors.empty()) {
    std::set<std::string> seen;
    for (const auto& l : res.label_refs) {
      // A label named several times is checked and reported once.
      if (!seen.insert(l).second) continue;
      auto it = res.intro.pages.find(l);
      std::size_t n = it == res.intro.pages.end() ? 0 : it->second.size();
      if (n == 0) res.errors.push_back(plain_error("label <" + l + "> does not exist in the document"));
      else if (n > 1) res.errors.push_back(plain_error("label <" + l + "> occurs multiple times in the document"));
    }
  }
  impl_->last_passes = passes;
  if (lay::par_cache_size(*impl_->pars) > 100000) lay::par_cache_evict(*impl_->pars, 1);
  if (impl_->pictures.bytes() > (256u << 20)) impl_->pictures.evict(impl_->compilations, 1);
  std::vector<Diagnostic> warnings = evaluator.take_warnings();
  for (auto& w : res.warnings) warnings.push_back(std::move(w));
  dedup_warnings(warnings);
  if (!res.errors.empty()) {
    fail.errors = std::move(res.errors);
    for (auto& e : fail.errors)
      if (!e.span) e.span = std::nullopt;
    sort_errors(fail.errors);
    fail.warnings = std::move(warnings);
    return std::unexpected(std::move(fail));
  }
  auto data = std::make_shared<DocumentData>();
  data->pages = std::move(res.pages);
  // Read from data->pages because res.pages has been moved from.
  for (const auto& p : data->pages) data->sizes.push_back(p.size);
  data->warnings = std::move(warnings);
  data->passes = passes;
  data->title = res.title;
  data->authors = res.authors;
  data->lang = res.lang;
  data->tags = std::move(res.tags);
  data->outline = std::move(res.outline);
  data->numbers = std::move(res.numbers);
  data->numbering = std::move(res.numbering);
  return Document(data);
}

void Engine::evict(unsigned max_age) {
  // A parse last used by compile 7 has age 2 after compile 9: evict(2) drops it, evict(3) keeps
  // it.
  if (impl_->parsed && impl_->compilations - impl_->parsed_used >= max_age) impl_->parsed.reset();
  lay::par_cache_evict(*impl_->pars, max_age);
  impl_->pictures.evict(impl_->compilations, max_age);
}

Engine::Stats Engine::stats() const {
  Stats s;
  s.entries = (impl_->parsed ? 1 : 0) + lay::par_cache_size(*impl_->pars) + impl_->pictures.size();
  // Only pictures are measured in bytes; the parse and the paragraphs count as entries alone.
  s.bytes = impl_->pictures.bytes();
  s.last_passes = impl_->last_passes;
  return s;
}

std::span<const Size> Document::pages() const { return data_->sizes; }
const std::vector<Diagnostic>& Document::warnings() const { return data_->warnings; }
unsigned Document::passes() const { return data_->passes; }
// Empty both for an unknown label and for one carried twice: compile rejects duplicates only among
// the labels in label_refs.
std::optional<Position> Document::position(std::string_view label) const {
  std::optional<Position> found;
  for (const auto& t : data_->tags) {
    if (!t.is_label || t.key != label) continue;
    if (found) return std::nullopt;
    found = t.position;
  }
  return found;
}
std::vector<Placed> Document::labels() const {
  std::vector<Placed> out;
  for (const auto& t : data_->tags)
    if (t.is_label) out.push_back({t.key, t.position});
  return out;
}

}  // namespace ov_typeset
