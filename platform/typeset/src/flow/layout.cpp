// One layout pass: the root realised, its pages laid out, and what the pass learned collected.
#include "flow/layout.hpp"

#include "flow/context.hpp"
#include "flow/pages.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"
#include "text/case.hpp"

namespace ov_typeset::lay {

LayoutResult layout_document(const ev::Content& root, ev::Evaluator& ev, const World& world, const Intro& prev,
                             ParCache* cache, img::PictureCache* pictures, unsigned compilation, EvalMemo* memo) {
  Context ctx(ev, world.fonts(), prev, cache);
  ctx.memo = memo;
  ctx.world = &world;
  ctx.pictures = pictures;
  ctx.compilation = compilation;
  auto st = std::make_shared<Style>();
  // Realisation comes first because it turns the root into the children that layout_pages cuts
  // into page runs.
  std::vector<Child> kids = realize(ctx, root, st, true);
  Paged paged = layout_pages(ctx, std::move(kids), st);
  LayoutResult r;
  r.pages = std::move(paged.pages);
  // Read from r.pages, since paged.pages has been moved from by now.
  r.tags = located_tags(r.pages);
  // A key that stands in several places gets one page per place, in the order of the tags.
  for (const auto& t : r.tags) r.intro.pages[t.key].push_back(t.position.page);
  // Copied here because the same vector is moved into r.numbers below.
  r.intro.numbers = paged.numbers;
  r.intro.footnotes = ctx.notes.count();
  r.numbers = std::move(paged.numbers);
  for (const auto& ps : paged.styles) {
    // One entry is pushed per page style, so numbering stays parallel to pages; a numbering that
    // is missing or not a string gives an empty pattern.
    const ev::Value* n = page_prop(ps, "numbering");
    r.numbering.push_back(n && n->is<ev::Str>() ? n->as<ev::Str>().s : std::string());
  }
  r.outline = std::move(ctx.realized.outline);
  // The records are taken only after layout_pages has returned, since laying out the marginals
  // still realises content and can add to them.
  r.queries = ctx.intro.take_queries();
  r.label_refs = ctx.intro.take_label_refs();
  for (auto& l : ctx.realized.link_labels) r.label_refs.push_back(std::move(l));
  r.warnings = ctx.diag.take_warnings();
  r.errors = ctx.diag.take_errors();
  r.title = ctx.realized.title;
  r.authors = ctx.realized.authors;
  r.lang = ctx.realized.lang;
  return r;
}

std::vector<LineProbe> probe_paragraph(const std::vector<FontRef>& fonts, const std::string& text,
                                       const std::string& family, double size, double width, bool justify) {
  ev::Evaluator e("", "/probe");
  Intro none;
  // With an empty Intro and no cache, the probe depends on its arguments alone.
  Context ctx(e, fonts, none, nullptr);
  auto st = std::make_shared<Style>();
  auto ts = std::make_shared<TextStyle>();
  ts->families = {lower(family)};
  ts->size = size;
  st->text = ts;
  st->par.justify = justify;
  Piece p;
  p.kind = Piece::Kind::text;
  p.text = text;
  p.ts = ts;
  std::vector<LineProbe> out;
  // The lines are collected through the last argument; the call's own result is dropped.
  layout_par(ctx, {p}, st, width, false, &out);
  return out;
}

}  // namespace ov_typeset::lay
