#include "flow/pages.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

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
  // the background and foreground cover the whole page, so that their placed items align within it
  auto layout_content = [&](const Content& c, double width, double height = kInf) -> Frame {
    auto inner = std::make_shared<Style>(*st);
    inner->in_container = true;
    ctx.realized.in_marginal = true;
    std::vector<Child> kids = realize(ctx, c, inner);
    ctx.intro.here = p;
    auto frames = layout_flow(ctx, std::move(kids), {width, height, height, p});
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
  if (auto bg = content_of("background")) under.push_back(group_item(layout_content(*bg, g.W, g.H), 0, 0));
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
  if (auto fg = content_of("foreground")) over.push_back(group_item(layout_content(*fg, g.W, g.H), 0, 0));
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
