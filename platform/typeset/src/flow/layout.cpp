// One layout pass: the root realised, its pages laid out, and what the pass learned collected;
// the stages that have no file of their own yet follow, each behind its header.
#include "flow/layout.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "flow/blocks.hpp"
#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "flow/footnotes.hpp"
#include "flow/pages.hpp"
#include "inline/linebreak.hpp"
#include "inline/paragraph.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"
#include "text/case.hpp"

// ------------------------------------------------------------ the flow

namespace ov_typeset::lay {

using ev::Value;

namespace {

// A spacing between children with its weakness: 0 strong (v), 1 weak v, 3 a length for above or
// below, 4 the paragraph spacing.
struct Spacing {
  double amount = 0;
  int weakness = 0;
};

double spacing_of(const Child& c, const char* which, int& weakness) {
  const StyleP& st = c.style;
  double size = st->text->size;
  if (c.kind == Child::Kind::par) {
    weakness = 4;
    return st->par.spacing.resolve(size);
  }
  const ev::Elem& e = *c.elem;
  const Value* v = e.fields.find(which);
  if (!v && (e.name == "block" || e.name == "rect" || e.name == "line" || e.name == "repeat" || e.name == "grid" ||
             e.name == "table" || e.name == "enum"))
    v = prop(st, "block", which);
  if (e.name == "pad") { weakness = 4; return 0; }
  if (v && v->is<ev::Length>()) {
    weakness = 3;
    return v->as<ev::Length>().resolve(size);
  }
  weakness = 4;
  return st->par.spacing.resolve(size);
}

// Widows and orphans: of the `fit` lines of a paragraph (`placed` of its `total` lines already
// placed in earlier regions) that fit in this region, how many stay. A split leaves at least two
// lines on each side; in an empty region the rule is dropped and as many lines as fit, at least one,
// stay.
std::size_t lines_to_keep(std::size_t placed, std::size_t fit, std::size_t total, bool region_empty) {
  if (fit == total - placed) return fit;
  std::size_t take = fit;
  while (take > 0) {
    std::size_t before = placed + take;
    if ((before >= 2 || placed > 0) && total - before >= 2) break;
    --take;
  }
  if (take == 0 && region_empty) take = std::max<std::size_t>(fit, 1);
  return take;
}

class Flow {
 public:
  Flow(Context& ctx, std::vector<Child> kids, const Regions& r, bool page_body)
      : ctx_(ctx), kids_(std::move(kids)), r_(r), page_body_(page_body) {}

  std::vector<Frame> run() {
    std::size_t guard = 0;
    for (std::size_t i = 0; i < kids_.size(); ++i) {
      if (++guard > 2000000) break;
      if (regions_.size() > 10001) break;
      Child& c = kids_[i];
      ctx_.intro.here = page();
      switch (c.kind) {
        case Child::Kind::v:
          if (c.weak) add_weak({c.amount, 1});
          else y_ += c.amount;
          continue;
        case Child::Kind::update: pending_update_ = c.value; has_update_ = true; continue;
        case Child::Kind::tag:
          if (tags_.empty()) tags_from_ = i;
          tags_.emplace_back(c.key, c.is_label);
          continue;
        case Child::Kind::page_run: continue;
        case Child::Kind::pagebreak: continue;
        case Child::Kind::place: places_.emplace_back(c.elem, c.style); continue;
        case Child::Kind::context: {
          // its value is realised in its place
          ctx_.intro.styles = c.style;
          auto cc = displayed(ctx_, ctx_.ev.eval_context(*c.elem->ctx, &ctx_.intro));
          if (!cc) continue;
          std::vector<Child> sub = realize(ctx_, *cc, c.style);
          kids_.erase(kids_.begin() + std::ptrdiff_t(i));
          kids_.insert(kids_.begin() + std::ptrdiff_t(i), sub.begin(), sub.end());
          --i;
          continue;
        }
        case Child::Kind::par:
          if (auto resume = paragraph(i)) i = *resume - 1;
          continue;
        case Child::Kind::block:
          if (auto resume = block(i)) i = *resume - 1;
          continue;
      }
    }
    if (!tags_.empty()) emit_tags(0, y_);
    finish_region();
    while (notes_.holds_entries()) finish_region();
    return std::move(regions_);
  }

 private:
  // What was placed in the current region, to move it on with what follows when it is sticky.
  struct Placed {
    std::size_t child;
    std::size_t items_before;
    double y_before;
    bool sticky;
  };

  // Where the region stood before a child was placed, to take the child out again.
  struct Mark {
    std::size_t items;
    double y;
    bool had_content;
    std::optional<Spacing> pending;
  };
  Mark mark() const { return {cur_.items.size(), y_, has_content_, pending_}; }
  void rewind(const Mark& m) {
    y_ = m.y;
    pending_ = m.pending;
    cur_.items.resize(m.items);
  }

  double full_height() const { return regions_.empty() ? r_.first : r_.full; }
  double room() const { return full_height() - notes_.height(); }
  std::size_t page() const { return r_.page + regions_.size(); }

  // Weak spacing looks back past tags, placed items and strong spacing; the weakest (the larger
  // of equals) wins; at the region's start it is dropped.
  void add_weak(Spacing x) {
    if (!has_content_) return;
    if (!pending_) { pending_ = x; return; }
    Spacing y = *pending_;
    if (x.weakness < y.weakness || (x.weakness == y.weakness && x.amount > y.amount)) pending_ = x;
  }
  void before_content() {
    if (pending_) {
      y_ += pending_->amount;
      pending_.reset();
    }
  }

  // A page counter update lands on the page of the content that follows it.
  void content_placed() {
    if (has_update_) {
      std::size_t p = page();
      if (!has_content_) ctx_.intro.set_page_number(p, pending_update_);
      else ctx_.intro.set_page_number(p + 1, pending_update_);
      has_update_ = false;
    }
    has_content_ = true;
  }

  // Flow tags belong to the next content and stand at its top-left.
  void emit_tags(double x, double y) {
    for (auto& [k, lab] : tags_) cur_.items.push_back(locate_item(k, lab, x, y));
    tags_.clear();
  }

  // The child to resume from when the content of child i moves on: its flow tags move with it.
  std::size_t tag_child_index(std::size_t i) const { return tags_.empty() ? i : tags_from_; }

  void finish_region() {
    pending_.reset();
    notes_.finish(cur_, full_height(), y_);
    Frame f = std::move(cur_);
    f.width = r_.width;
    f.height = y_;
    if (r_.measure) {
      double w = 0;
      widest(f, 0, w);
      f.width = w;
    }
    // placed items against the region's area
    double area_h = std::isfinite(full_height()) ? full_height() : f.height;
    for (auto& [ep, st] : places_) place_item(ctx_, f, *ep, st, r_.width, area_h);
    places_.clear();
    regions_.push_back(std::move(f));
    cur_ = Frame{};
    y_ = 0;
    has_content_ = false;
    placed_.clear();
  }

  // Finishes the region before child i; the sticky run placed directly before it (unless the run
  // begins the region) moves on with it. The child to resume from.
  std::size_t next_region(std::size_t i) {
    std::size_t resume = i;
    std::size_t k = placed_.size();
    while (k > 0 && placed_[k - 1].sticky) --k;
    if (k < placed_.size() && k > 0) {
      const auto& p = placed_[k];
      cur_.items.resize(p.items_before);
      y_ = p.y_before;
      resume = p.child;
    }
    finish_region();
    return resume;
  }

  // Adds a frame at the current position (the footnote entries of its markers to the page's area).
  void put(Frame frame, double x) {
    if (page_body_) {
      std::vector<int> fns;
      footnote_markers(frame, fns);
      if (!fns.empty()) notes_.add(ctx_, fns, r_.width, y_ + frame.height, full_height());
    }
    double h = frame.height;
    cur_.items.push_back(group_item(std::move(frame), x, y_));
    y_ += h;
    content_placed();
  }

  // A paragraph's lines, split over regions; the child to resume from when it moves on with the
  // sticky blocks before it.
  std::optional<std::size_t> paragraph(std::size_t i) {
    const Child& c = kids_[i];
    int wk = 4;
    double above = spacing_of(c, "above", wk);
    add_weak({above, wk});
    bool indent = c.after_par;
    ctx_.intro.styles = c.style;
    double avail_w = r_.measure && !std::isfinite(r_.width) ? kInf : r_.width;
    auto lines = layout_par(ctx_, c.pieces, c.style, avail_w, indent);
    double leading = c.style->par.leading.resolve(c.style->text->size);
    std::size_t li = 0;
    bool first_fragment = true;
    std::size_t par_tag_index = tag_child_index(i);
    while (li < lines.size()) {
      const Mark m = mark();
      before_content();
      // how many lines fit, with the footnote entries of their markers
      double y = y_;
      std::size_t n = 0;
      double H = full_height();
      std::vector<double> areas;
      for (std::size_t k = li; k < lines.size(); ++k) {
        double add = (k > li ? leading : 0) + lines[k].frame.height;
        double grow = 0;
        if (page_body_) {
          std::vector<int> fns;
          footnote_markers(lines[k].frame, fns);
          if (!fns.empty()) grow = notes_.growth(ctx_, fns, r_.width);
          // entries of earlier candidate lines of this fragment count too
          if (!areas.empty()) grow += areas.back() - notes_.height();
        }
        if (!fits(y + add, H - (notes_.height() + grow))) break;
        areas.push_back(notes_.height() + grow);
        y += add;
        ++n;
      }
      std::size_t take = lines_to_keep(li, n, lines.size(), !m.had_content);
      if (take == 0) {
        rewind(m);
        if (first_fragment) {
          std::size_t resume = next_region(i);
          if (resume != i) return resume;
        } else {
          finish_region();
        }
        continue;
      }
      for (std::size_t k = 0; k < take; ++k) {
        if (k > 0) y_ += leading;
        if (k == 0 && !tags_.empty()) emit_tags(0, y_);
        put(std::move(lines[li + k].frame), 0);
      }
      placed_.push_back({par_tag_index, m.items, m.y, false});
      li += take;
      first_fragment = false;
      if (li < lines.size()) finish_region();
    }
    int wb = 4;
    add_weak({spacing_of(c, "below", wb), wb});
    return std::nullopt;
  }

  // A block-level element's fragments; the child to resume from when it moves on.
  std::optional<std::size_t> block(std::size_t i) {
    const Child& c = kids_[i];
    int wk = 4;
    double above = spacing_of(c, "above", wk);
    add_weak({above, wk});
    const Mark m = mark();
    before_content();
    bool sticky = false;
    if (const Value* s = field(*c.elem, c.style, "sticky")) sticky = s->as<bool>();
    auto frags = layout_block(ctx_, c, {r_.width, room() - y_, r_.full, page(), r_.measure});
    if (frags.empty()) {
      pending_ = m.pending;
      return std::nullopt;
    }
    auto move_on = [&]() {
      rewind(m);
      return next_region(i);
    };
    // an unbreakable or first fragment that does not fit moves on
    if (!fits(y_ + frags[0].height, room()) && m.had_content) return move_on();
    // so does one whose footnote entries do not fit under it
    if (page_body_ && m.had_content && frags.size() == 1) {
      std::vector<int> fns;
      footnote_markers(frags[0], fns);
      if (!fns.empty() &&
          !fits(y_ + frags[0].height, full_height() - notes_.height() - notes_.growth(ctx_, fns, r_.width)))
        return move_on();
    }
    if (!fits(y_ + frags[0].height, room()) && frags.size() == 1)
      ctx_.diag.warn("content is taller than the page and runs past its bottom margin");
    std::size_t tag_index = tag_child_index(i);
    for (std::size_t k = 0; k < frags.size(); ++k) {
      if (k > 0) finish_region();
      double x = 0;
      if (std::isfinite(r_.width)) {
        if (c.style->align_h == 1) x = (r_.width - frags[k].width) / 2;
        else if (c.style->align_h == 2) x = r_.width - frags[k].width;
      }
      if (k == 0 && !tags_.empty()) emit_tags(x, y_);
      put(std::move(frags[k]), x);
    }
    placed_.push_back({tag_index, m.items, m.y, sticky});
    int wb = 4;
    add_weak({spacing_of(c, "below", wb), wb});
    return std::nullopt;
  }

  Context& ctx_;
  std::vector<Child> kids_;
  const Regions r_;
  const bool page_body_;

  std::vector<Frame> regions_;
  Frame cur_;
  double y_ = 0;
  bool has_content_ = false;
  std::optional<Spacing> pending_;  // weak spacing waiting for content
  std::vector<Placed> placed_;
  std::vector<std::pair<ev::ElemP, StyleP>> places_;
  std::vector<std::pair<std::string, bool>> tags_;  // flow tags waiting for the next content
  std::size_t tags_from_ = 0;                        // the child that holds the first of them
  FootnoteArea notes_;                               // the footnote area of a page body
  bool has_update_ = false;
  std::int64_t pending_update_ = 0;
};

}  // namespace

std::vector<Frame> layout_flow(Context& ctx, std::vector<Child> kids, const Regions& r, bool page_body) {
  return Flow(ctx, std::move(kids), r, page_body).run();
}

}  // namespace ov_typeset::lay

// ------------------------------------------------------------ pages

namespace ov_typeset::lay {

using ev::Content;
using ev::EK;
using ev::Elem;
using ev::Value;

namespace {

struct PageGeom {
  double W = 595.2756, H = 841.8898;
  double l = 0, t = 0, r = 0, b = 0;
};

// The page size and margins of a page style; margins that leave less than 1pt are reduced.
PageGeom geometry(Context& ctx, const StyleP& st) {
  PageGeom g;
  if (const Value* p = page_prop(st, "paper")) {
    const std::string& s = p->as<ev::Str>().s;
    if (s == "a5") { g.W = 419.5276; g.H = 595.2756; }
    else if (s == "a3") { g.W = 841.8898; g.H = 1190.5512; }
    else if (s == "us-letter") { g.W = 612; g.H = 792; }
    else if (s == "us-legal") { g.W = 612; g.H = 1008; }
  }
  double size = st->text->size;
  if (const Value* v = page_prop(st, "width"); v && v->is<ev::Length>()) g.W = v->as<ev::Length>().resolve(size);
  if (const Value* v = page_prop(st, "height"); v && v->is<ev::Length>()) g.H = v->as<ev::Length>().resolve(size);
  if (const Value* v = page_prop(st, "flipped"); v && v->as<bool>()) std::swap(g.W, g.H);
  g.W = std::clamp(g.W, 1.0, 1e6);
  g.H = std::clamp(g.H, 1.0, 1e6);
  double am = 2.5 / 21 * std::min(g.W, g.H);
  auto m = sides_of(page_prop(st, "margin"), {Value(ev::AutoV{}), Value(ev::AutoV{}), Value(ev::AutoV{}), Value(ev::AutoV{})});
  auto side = [&](const Value& v) { return v.is<ev::Length>() ? v.as<ev::Length>().resolve(size) : am; };
  g.l = side(m[0]);
  g.t = side(m[1]);
  g.r = side(m[2]);
  g.b = side(m[3]);
  auto fix = [&](double& a, double& b2, double total) {
    if (a + b2 > total - 1) {
      double f = (total - 1) / std::max(1e-9, a + b2);
      a *= f;
      b2 *= f;
      ctx.diag.warn("the page margins are larger than the page; they were reduced");
    }
  };
  fix(g.l, g.r, g.W);
  fix(g.t, g.b, g.H);
  return g;
}

// A run holding only neutral items, spaces and weak breaks makes no page.
bool has_content(const std::vector<Child>& kids) {
  for (const auto& k : kids)
    if (k.kind == Child::Kind::par || k.kind == Child::Kind::block || k.kind == Child::Kind::context ||
        k.kind == Child::Kind::place)
      return true;
  return false;
}

Frame empty_page_frame(const PageGeom& g) {
  Frame f;
  f.width = g.W;
  f.height = g.H;
  return f;
}

// The background, header, footer and foreground of page p, laid out after its body with the page's
// own location; paint order: background, header, body, footer, foreground.
void marginals(Context& ctx, Paged& out, std::size_t p) {
  const StyleP& st = out.styles[p];
  ctx.intro.page_style = st;
  ctx.intro.here = p;
  PageGeom g = geometry(ctx, st);
  double size = st->text->size;
  double bw = g.W - g.l - g.r;
  Page& page = out.pages[p];
  auto layout_content = [&](const Content& c, double width) -> Frame {
    auto inner = std::make_shared<Style>(*st);
    inner->in_container = true;
    ctx.realized.in_marginal = true;
    std::vector<Child> kids = realize(ctx, c, inner);
    ctx.intro.here = p;
    auto frames = layout_flow(ctx, std::move(kids), {width, kInf, kInf, p});
    ctx.realized.in_marginal = false;
    return first_frame(std::move(frames));
  };
  auto content_of = [&](const char* name) -> std::optional<Content> {
    const Value* v = page_prop(st, name);
    if (v) {
      if (auto c = v->get<Content>()) return *c;
      if (v->is<ev::NoneV>()) return std::nullopt;
    }
    if (std::string(name) == "footer") {
      // the page number, centred, where the page style has a numbering
      const Value* num = page_prop(st, "numbering");
      if (num && num->is<ev::Str>()) {
        auto r = ev::format_numbering(num->as<ev::Str>().s, {out.numbers[p]});
        auto t = std::make_shared<Elem>();
        t->kind = EK::Text;
        t->text = r ? *r : std::to_string(out.numbers[p]);
        auto al = std::make_shared<Elem>();
        al->kind = EK::Elem;
        al->name = "align";
        al->fields.set("alignment", ev::Align{1, -1});
        al->fields.set("body", ev::make_content({t}));
        return ev::make_content({al});
      }
    }
    return std::nullopt;
  };
  std::vector<FrameItem> under, over;
  if (auto bg = content_of("background")) under.push_back(group_item(layout_content(*bg, g.W), 0, 0));
  if (auto hd = content_of("header")) {
    // its bottom at the header frame's bottom (taller content grows upwards)
    Frame f = layout_content(*hd, bw);
    double ascent = 0.3 * g.t;
    if (const Value* a = page_prop(st, "header-ascent")) ascent = a->as<ev::Relative>().resolve(g.t, size);
    const double y = (g.t - ascent) - f.height;
    under.push_back(group_item(std::move(f), g.l, y));
  }
  if (auto ft = content_of("footer")) {
    double descent = 0.3 * g.b;
    if (const Value* a = page_prop(st, "footer-descent")) descent = a->as<ev::Relative>().resolve(g.b, size);
    over.push_back(group_item(layout_content(*ft, bw), g.l, g.H - g.b + descent));
  }
  if (auto fg = content_of("foreground")) over.push_back(group_item(layout_content(*fg, g.W), 0, 0));
  std::vector<FrameItem> items = std::move(under);
  for (auto& it : page.frame.items) items.push_back(std::move(it));
  for (auto& it : over) items.push_back(std::move(it));
  page.frame.items = std::move(items);
}

}  // namespace

Paged layout_pages(Context& ctx, std::vector<Child> kids, const StyleP& root) {
  // cut into runs at page style changes and page breaks
  struct Run {
    StyleP style;
    std::vector<Child> kids;
    bool forced = false;  // made by a strong break: at least one page
  };
  std::vector<Run> runs;
  runs.push_back({root, {}, false});
  for (auto& k : kids) {
    if (k.kind == Child::Kind::page_run) {
      runs.push_back({k.style, {}, false});
      continue;
    }
    if (k.kind == Child::Kind::pagebreak) {
      if (!k.weak) runs.back().forced = true;
      runs.push_back({runs.back().style, {}, false});
      continue;
    }
    runs.back().kids.push_back(std::move(k));
  }
  Paged out;
  auto add_page = [&](Page p, const StyleP& style) {
    out.pages.push_back(std::move(p));
    out.styles.push_back(style);
    ctx.intro.pages_made = out.pages.size();
  };
  // the counter updates of a run that makes no page move to the start of the next run
  std::vector<Child> moved;
  for (std::size_t ri = 0; ri < runs.size(); ++ri) {
    Run& run = runs[ri];
    if (!moved.empty()) {
      run.kids.insert(run.kids.begin(), moved.begin(), moved.end());
      moved.clear();
    }
    if (!has_content(run.kids) && !run.forced) {
      for (auto& k : run.kids)
        if (k.kind == Child::Kind::update) moved.push_back(k);
      continue;
    }
    PageGeom g = geometry(ctx, run.style);
    ctx.intro.page_style = run.style;
    std::size_t first = out.pages.size();
    auto frames = layout_flow(ctx, std::move(run.kids), {g.W - g.l - g.r, g.H - g.t - g.b, g.H - g.t - g.b, first}, true);
    if (frames.empty()) frames.push_back(Frame{});
    for (auto& f : frames) {
      if (out.pages.size() >= 10000) {
        ctx.diag.error("the document has more than 10000 pages");
        return out;
      }
      Page p;
      p.size = {g.W, g.H};
      p.frame = empty_page_frame(g);
      f.height = g.H - g.t - g.b;
      p.frame.items.push_back(group_item(std::move(f), g.l, g.t));
      add_page(std::move(p), run.style);
    }
  }
  if (out.pages.empty()) {
    // a document that makes no page gets one empty page in the last page style
    PageGeom g = geometry(ctx, runs.back().style);
    Page p;
    p.size = {g.W, g.H};
    p.frame = empty_page_frame(g);
    add_page(std::move(p), runs.back().style);
  }
  out.numbers = ctx.intro.page_numbers(out.pages.size());
  for (std::size_t p = 0; p < out.pages.size(); ++p) marginals(ctx, out, p);
  return out;
}

}  // namespace ov_typeset::lay

// ------------------------------------------------------------ the pass

namespace ov_typeset::lay {

LayoutResult layout_document(const ev::Content& root, ev::Evaluator& ev, const World& world, const Intro& prev,
                             ParCache* cache) {
  Context ctx(ev, world.fonts(), prev, cache);
  auto st = std::make_shared<Style>();
  std::vector<Child> kids = realize(ctx, root, st, true);
  Paged paged = layout_pages(ctx, std::move(kids), st);
  LayoutResult r;
  r.pages = std::move(paged.pages);
  r.tags = located_tags(r.pages);
  for (const auto& t : r.tags) r.intro.pages[t.key].push_back(t.position.page);
  r.intro.numbers = paged.numbers;
  r.intro.footnotes = ctx.notes.count();
  r.numbers = std::move(paged.numbers);
  for (const auto& ps : paged.styles) {
    const ev::Value* n = page_prop(ps, "numbering");
    r.numbering.push_back(n && n->is<ev::Str>() ? n->as<ev::Str>().s : std::string());
  }
  r.outline = std::move(ctx.realized.outline);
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
  layout_par(ctx, {p}, st, width, false, &out);
  return out;
}

}  // namespace ov_typeset::lay
