/*
 * Records the notes of a layout pass, lays out their entries and stacks them at the bottom of a
 * region. Footnotes holds the notes and a cache of laid-out entries, while FootnoteArea holds what
 * stands in the current region. The flow collects the markers of a frame and can ask growth what
 * height their entries would take; add then puts them in the area, and finish draws the area and
 * empties it for the next region. An entry too tall for the room left can be split, its further
 * parts waiting in carry_.
 */
#include "flow/footnotes.hpp"

#include <algorithm>
#include <cmath>

#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "inline/linebreak.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

namespace ov_typeset::lay {

using ev::EK;
using ev::Elem;
using ev::Length;
using ev::Value;

std::optional<std::int64_t> Footnotes::number_of(const std::string& key) const {
  auto it = numbers_.find(key);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

std::optional<int> Footnotes::index_of(const std::string& key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

// The index is the note's position in notes_ and also keys the entry cache, so notes must not be
// removed or reordered. A key added twice resolves to the later note.
int Footnotes::add(Note note) {
  int idx = int(notes_.size());
  index_[note.key] = idx;
  notes_.push_back(std::move(note));
  return idx;
}

namespace {

// The flow children of a note's entry: its location tag, then the entry as the most recent show
// rule makes it, else its number in superscript linking back to the marker, then its body.
std::vector<Child> entry_children(Context& ctx, const Note& f) {
  // Order matters: the 0.85em default comes first (8.5pt in 10pt text), so that a size from a
  // show-set rule, applied after it, wins.
  StyleP s2 = std::make_shared<Style>(*f.style);
  s2 = apply_props(ctx, s2, "text", {{"size", Value(Length{0, 0.85})}});
  for (const auto& r : f.style->recipes)
    if (r->kind == ev::StyleEntry::Kind::show_set && r->selector == "footnote.entry")
      s2 = apply_props(ctx, s2, r->elem, r->props);
  auto in = std::make_shared<Style>(*s2);
  in->in_container = true;
  s2 = in;
  auto entry = std::make_shared<Elem>();
  entry->kind = EK::Elem;
  entry->name = "footnote.entry";
  entry->fields.set("note", ev::make_content({f.elem}));
  // A property that is unset or no plain length falls back to the default, so a show rule's
  // function finds all three lengths on the entry element.
  auto len_prop = [&](const char* n, Length def) {
    const Value* v = prop(s2, "footnote.entry", n);
    return v && v->is<Length>() ? v->as<Length>() : def;
  };
  Length indent = len_prop("indent", Length{0, 1});
  entry->fields.set("indent", indent);
  entry->fields.set("gap", len_prop("gap", Length{0, 0.5}));
  entry->fields.set("clearance", len_prop("clearance", Length{0, 1}));
  std::vector<Child> kids;
  Child tag;
  tag.kind = Child::Kind::tag;
  // The prefix keeps the entry's location apart from the marker's, which uses the bare key that
  // the number links to.
  tag.key = "@entry" + f.key;
  tag.style = s2;
  kids.push_back(std::move(tag));
  ev::Content body;
  const ev::FuncP* rule = nullptr;
  for (auto it = f.style->recipes.rbegin(); it != f.style->recipes.rend(); ++it)
    if ((*it)->kind == ev::StyleEntry::Kind::show_fn && (*it)->selector == "footnote.entry") { rule = &(*it)->fn; break; }
  std::size_t saved_here = ctx.intro.here;
  if (rule) {
    // If the rule fails, displayed has reported why and body stays null, so the entry consists of
    // its tag alone.
    if (auto c = displayed(ctx, ctx.ev.call_show(*rule, ev::make_content({entry}), &ctx.intro))) body = std::move(*c);
  } else {
    auto mk = [](const char* name) {
      auto x = std::make_shared<Elem>();
      x->kind = EK::Elem;
      x->name = name;
      return x;
    };
    auto h1 = mk("h");
    h1->fields.set("amount", indent);
    auto num = std::make_shared<Elem>();
    num->kind = EK::Text;
    num->text = footnote_marker_text(ctx, *f.elem, f.style, f.number);
    auto sup = mk("super");
    sup->fields.set("body", ev::make_content({num}));
    auto ln = mk("link");
    ln->fields.set("dest", ev::Location{0, f.key});
    ln->fields.set("body", ev::make_content({sup}));
    auto h2 = mk("h");
    h2->fields.set("amount", Length{0, 0.25});
    std::vector<ev::ElemP> items{h1, ln, h2};
    if (const Value* b = f.elem->fields.find("body"))
      if (auto bc = b->get<ev::Content>(); bc && *bc) items.insert(items.end(), (*bc)->begin(), (*bc)->end());
    body = ev::make_content(std::move(items));
  }
  // The rule or the marker text may have moved the current location; realising the body needs the
  // one from before.
  ctx.intro.here = saved_here;
  if (body) {
    auto more = realize(ctx, body, s2);
    kids.insert(kids.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return kids;
}

}  // namespace

// Laid out once at unbounded height and cached by index alone, so callers in one pass have to
// agree on the width.
const Frame& Footnotes::entry(Context& ctx, int index, double width) {
  if (auto it = entries_.find(index); it != entries_.end()) return it->second;
  // Works on a copy of the note, as realising the entry may record further notes and move the
  // stored ones.
  auto kids = entry_children(ctx, Note(note(index)));
  Frame fr = first_frame(layout_flow(ctx, std::move(kids), {width, kInf, kInf, ctx.intro.here}));
  return entries_[index] = std::move(fr);
}

// Not cached, unlike entry: the cuts depend on the room left in the region.
std::vector<Frame> Footnotes::entry_regions(Context& ctx, int index, double width, double first, double full) {
  auto kids = entry_children(ctx, Note(note(index)));
  return layout_flow(ctx, std::move(kids), {width, first, full, ctx.intro.here});
}

// Clearance and gap resolve against the text size at the marker, not the smaller entry size: in
// 10pt text the defaults give 10pt and 5pt.
FootnoteLook Footnotes::look(Context& ctx, int index, double width) {
  const Note f = note(index);
  FootnoteLook k;
  double size = f.style->text->size;
  StyleP st = f.style;
  for (const auto& r : f.style->recipes)
    if (r->kind == ev::StyleEntry::Kind::show_set && r->selector == "footnote.entry")
      st = apply_props(ctx, st, r->elem, r->props);
  auto len = [&](const char* n, double em) {
    const Value* v = prop(st, "footnote.entry", n);
    return v && v->is<Length>() ? v->as<Length>().resolve(size) : em * size;
  };
  k.clearance = len("clearance", 1);
  k.gap = len("gap", 0.5);
  const Value* sv = prop(st, "footnote.entry", "separator");
  std::vector<Child> kids;
  if (sv && sv->is<ev::Content>()) {
    kids = realize(ctx, sv->as<ev::Content>(), st);
  } else {
    auto ln = std::make_shared<Elem>();
    ln->kind = EK::Elem;
    ln->name = "line";
    ln->fields.set("length", ev::Relative{0.3, {}});
    ev::Stroke sk;
    sk.thickness = Length{0.5, 0};
    ln->fields.set("stroke", sk);
    Child c; c.kind = Child::Kind::block;
    c.elem = ln;
    c.style = st;
    kids.push_back(std::move(c));
  }
  auto frames = layout_flow(ctx, std::move(kids), {width, kInf, kInf, ctx.intro.here});
  if (!frames.empty()) k.separator = frames[0];
  return k;
}

// Walks nested groups depth first, so markers come out in item order. A negative fn marks a
// location that is no footnote marker, and duplicates are left for the callers to skip.
void footnote_markers(const Frame& f, std::vector<int>& out) {
  for (const auto& it : f.items) {
    if (it.kind == FrameItem::Kind::locate && it.fn >= 0) out.push_back(it.fn);
    else if (it.kind == FrameItem::Kind::group && it.group) footnote_markers(*it.group, out);
  }
}

namespace {
// The notes whose markers stand in an entry, after its own note.
std::vector<int> nested_markers(const Frame& entry, int note) {
  std::vector<int> nested;
  footnote_markers(entry, nested);
  // Dropping indices up to the note's own keeps an entry from pulling in itself or an earlier
  // note: for note 3, markers 2, 3 and 5 leave 5.
  nested.erase(std::remove_if(nested.begin(), nested.end(), [&](int n) { return n <= note; }), nested.end());
  return nested;
}
}  // namespace

// Leaves the area unchanged and counts entries at their full, unsplit height. With clearance 10,
// separator 1, gap 5 and two entries of 12, an empty area grows by 28 for the first and 17 for the
// second, 45 in all.
double FootnoteArea::growth(Context& ctx, const std::vector<int>& markers, double width, int depth) const {
  double g = 0;
  bool empty = notes_.empty();
  for (int f : markers) {
    if (std::find(notes_.begin(), notes_.end(), f) != notes_.end()) continue;
    const Frame& fr = ctx.notes.entry(ctx, f, width);
    if (empty) {
      FootnoteLook lk = ctx.notes.look(ctx, f, width);
      g += lk.clearance + lk.separator.height + lk.gap + fr.height;
      empty = false;
    } else {
      // look_ is still unset when the first entry was only counted in this call, so the gap then
      // comes from the note's own look.
      g += (look_ ? look_->gap : ctx.notes.look(ctx, f, width).gap) + fr.height;
    }
    std::vector<int> nested = nested_markers(fr, f);
    if (!nested.empty() && depth + 1 < 16) g += growth(ctx, nested, width, depth + 1);
  }
  return g;
}

void FootnoteArea::add(Context& ctx, const std::vector<int>& markers, double width, double body_bottom,
                       double region_full, int depth) {
  for (int f : markers) {
    if (std::find(notes_.begin(), notes_.end(), f) != notes_.end()) continue;
    Frame fr = ctx.notes.entry(ctx, f, width);
    double before = height_;
    // A part carried over from the previous region already fills frames_, so the first new entry
    // after it adds just a gap.
    if (frames_.empty()) {
      if (!look_) look_ = ctx.notes.look(ctx, f, width);
      before = look_->clearance + look_->separator.height + look_->gap;
    } else {
      before += look_->gap;
    }
    // Recorded before the nested call below, so that a marker met again inside an entry is
    // skipped.
    notes_.push_back(f);
    double room = region_full - body_bottom - before;
    // An entry is split only in a finite region with some room left. With region 700, body bottom
    // 650 and 15 before the entry, 35 remain, so an entry of 50 is split.
    if (std::isfinite(region_full) && !fits(fr.height, room) && room > 0) {
      // Later regions lose the clearance, separator and gap that open their area; the floor of 1
      // keeps the height positive.
      double next = region_full - (look_->clearance + look_->separator.height + look_->gap);
      auto parts = ctx.notes.entry_regions(ctx, f, width, room, std::max(1.0, next));
      // A split that leaves nothing in the first part is discarded and the entry stays whole.
      if (parts.size() > 1 && !parts[0].items.empty()) {
        fr = std::move(parts[0]);
        for (std::size_t k = 1; k < parts.size(); ++k) carry_.push_back(std::move(parts[k]));
      }
    }
    height_ = before + fr.height;
    std::vector<int> nested = nested_markers(fr, f);
    frames_.push_back(std::move(fr));
    // entries of footnotes inside this entry follow it
    if (!nested.empty() && depth + 1 < 16) add(ctx, nested, width, body_bottom, region_full, depth + 1);
  }
}

void FootnoteArea::finish(Frame& region, double region_h, double body_height) {
  if (!frames_.empty() && look_) {
    // its bottom on the region's bottom
    double bottom = std::isfinite(region_h) ? region_h : body_height + height_;
    // height_ includes the clearance, which stays blank above the separator. With region 700,
    // height 45, clearance 10, separator 1 and gap 5, the separator stands at 665, entries of 12
    // at 671 and 688, and the last ends at 700.
    double y = bottom - height_ + look_->clearance;
    region.items.push_back(group_item(look_->separator, 0, y));
    y += look_->separator.height + look_->gap;
    for (std::size_t i = 0; i < frames_.size(); ++i) {
      if (i) y += look_->gap;
      double h = frames_[i].height;
      region.items.push_back(group_item(std::move(frames_[i]), 0, y));
      y += h;
    }
  }
  notes_.clear();
  frames_.clear();
  height_ = 0;
  std::optional<FootnoteLook> look = std::move(look_);
  look_.reset();
  // One part moves on per call, so an entry cut in three needs two more regions; the flow keeps
  // finishing regions while entries are held.
  if (!carry_.empty() && look) {
    // the continued entry opens the next page's area, before that page's own entries
    look_ = look;
    Frame part = std::move(carry_.front());
    carry_.erase(carry_.begin());
    height_ = look->clearance + look->separator.height + look->gap + part.height;
    frames_.push_back(std::move(part));
  }
}

}  // namespace ov_typeset::lay
