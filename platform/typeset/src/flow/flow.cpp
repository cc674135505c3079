#include "flow/flow.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "flow/blocks.hpp"
#include "flow/footnotes.hpp"
#include "inline/linebreak.hpp"
#include "inline/paragraph.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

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
        case Child::Kind::place: places_.push_back({i, c.elem, c.style}); continue;
        case Child::Kind::context: {
          // its value is realised in its place
          ctx_.intro.styles = c.style;
          auto cc = displayed(ctx_, context_value(ctx_, c.elem->ctx));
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

  // A placed item waiting for the region's end, and the child that gave it.
  struct Place {
    std::size_t child;
    ev::ElemP elem;
    StyleP style;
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
    for (auto& pl : places_) place_item(ctx_, f, *pl.elem, pl.style, r_.width, area_h);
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
      // the children from `resume` on are laid out again in the next region: the flow tags and
      // placed items they gave go with them, once
      tags_.clear();
      std::erase_if(places_, [&](const Place& pl) { return pl.child >= resume; });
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
    // a pad has no spacing of its own: its first and last child's spacing stand for it
    std::optional<std::vector<Child>> body;
    std::optional<Spacing> below_edge;
    if (c.elem->name == "pad") {
      body = realize_body(ctx_, *c.elem, c.style);
      if (const Child* f = edge_child(*body, true)) above = spacing_of(*f, "above", wk);
      if (const Child* l = edge_child(*body, false)) {
        below_edge.emplace();
        below_edge->amount = spacing_of(*l, "below", below_edge->weakness);
      }
    }
    add_weak({above, wk});
    const Mark m = mark();
    before_content();
    bool sticky = false;
    if (const Value* s = field(*c.elem, c.style, "sticky")) sticky = s->as<bool>();
    const Regions where{r_.width, room() - y_, r_.full, page(), r_.measure};
    auto frags = body ? layout_block(ctx_, c, where, std::move(*body)) : layout_block(ctx_, c, where);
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
    const double below = spacing_of(c, "below", wb);
    add_weak(below_edge ? *below_edge : Spacing{below, wb});
    return std::nullopt;
  }

  // The first or last child of a pad's body that has spacing of its own (a paragraph or a block).
  static const Child* edge_child(const std::vector<Child>& kids, bool first) {
    for (std::size_t k = 0; k < kids.size(); ++k) {
      const Child& c = kids[first ? k : kids.size() - 1 - k];
      if (c.kind == Child::Kind::par || c.kind == Child::Kind::block) return &c;
      if (c.kind == Child::Kind::v || c.kind == Child::Kind::context || c.kind == Child::Kind::pagebreak) return nullptr;
    }
    return nullptr;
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
  std::vector<Place> places_;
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
