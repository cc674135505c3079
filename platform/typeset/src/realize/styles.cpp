/*
 * Folds set rules into shared style objects and answers what value a property has for an element.
 * apply_props sends text, par and align rules to typed fields, writes document rules into
 * ctx.realized, and keeps other elements' properties in a map by element name. Styles are shared
 * by pointer, so a change goes into a copy and the style passed in stays as it was. Lookups run
 * the other way: field tries the element's own arguments, then the map through prop. sides_of
 * serves both merging and reading of four-sided values.
 */
#include "realize/styles.hpp"

#include <algorithm>
#include <memory>

#include "flow/context.hpp"
#include "text/case.hpp"

namespace ov_typeset::lay {

using ev::Content;
using ev::Dict;
using ev::EK;
using ev::Length;
using ev::Value;

namespace {

// An integer is taken as it is; a name goes through the table, so "semibold" gives 600, and a name
// not listed gives 400.
int weight_of(const Value& v) {
  if (auto i = v.get<std::int64_t>()) return int(*i);
  static const std::pair<const char*, int> w[] = {{"thin", 100},     {"extralight", 200}, {"light", 300},
                                                  {"regular", 400},  {"medium", 500},     {"semibold", 600},
                                                  {"bold", 700},     {"extrabold", 800},  {"black", 900}};
  for (auto [n, x] : w)
    if (v.as<ev::Str>().s == n) return x;
  return 400;
}

// Packs sides in the index order sides_of uses (left, top, right, bottom), so a stored dictionary
// reads back unchanged.
Value sides_dict(const std::array<Value, 4>& s) {
  auto d = std::make_shared<Dict>();
  d->set("left", s[0]);
  d->set("top", s[1]);
  d->set("right", s[2]);
  d->set("bottom", s[3]);
  return ev::DictP(d);
}

// Properties whose dictionaries merge side by side with the earlier value. A stroke counts for
// block and box alone; on other elements a stroke dictionary replaces the old one whole.
bool is_sides_prop(const std::string& elem, const std::string& k) {
  return (k == "inset" || k == "outset" || (k == "stroke" && (elem == "block" || elem == "box"))) ||
         (elem == "page" && k == "margin");
}

// Properties apply in the order given, on a style the caller has already copied. Order matters: a
// size set earlier in the same rule is the one that later relative lengths resolve against.
void apply_text(Context& ctx, TextStyle& t, const std::string& k, const Value& v) {
  if (k == "font") {
    // A new font list replaces the enclosing one. Names are lowercased before lookup, and an
    // unknown family draws a warning but stays in the list.
    t.families.clear();
    if (auto s = v.get<ev::Str>()) t.families.push_back(lower(s->s));
    else
      for (const auto& x : *v.as<ev::ArrayP>()) t.families.push_back(lower(x.as<ev::Str>().s));
    for (const auto& f : t.families)
      if (!ctx.fonts.has_family(f)) ctx.diag.warn("unknown font family: " + f);
  } else if (k == "size") {
    // Resolved against the enclosing size, so nested relative sizes compound: 1.2em inside 10pt
    // gives 12pt, and again inside that 14.4pt.
    double sz = v.as<Length>().resolve(t.size);
    if (sz <= 0) ctx.diag.warn("text size must be positive; the enclosing size is kept");
    else t.size = sz;
  } else if (k == "weight") {
    t.weight = weight_of(v);
  } else if (k == "style") {
    const std::string& s = v.as<ev::Str>().s;
    t.style = s == "italic" ? FontStyle::italic : s == "oblique" ? FontStyle::oblique : FontStyle::normal;
  } else if (k == "fill") {
    t.fill = v.as<ev::Color>();
  } else if (k == "lang") {
    std::string l = lower(v.as<ev::Str>().s);
    std::size_t cut = l.find_first_of("-_");
    std::string lang = l.substr(0, cut);
    // Only a primary part of two or three ASCII letters is accepted; anything else becomes "und".
    bool ok = lang.size() >= 2 && lang.size() <= 3 &&
              std::all_of(lang.begin(), lang.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    t.lang = ok ? lang : "und";
    // A two-character tail fills the region only when none is set, so an explicit region wins:
    // "pt-BR" gives lang "pt" and region "br", while "zh-Hans-CN" has a longer tail and leaves the
    // region alone.
    if (ok && cut != std::string::npos && l.size() - cut - 1 == 2 && t.region.empty()) t.region = l.substr(cut + 1);
  } else if (k == "region") {
    if (auto s = v.get<ev::Str>()) t.region = s->s;
    else t.region.clear();
  } else if (k == "tracking") {
    // Kept as a length, unlike the edges below, which are resolved to a number at the size reached
    // so far.
    t.tracking = v.as<Length>();
  } else if (k == "kerning") {
    t.kerning = v.as<bool>();
  } else if (k == "overhang") {
    t.overhang = v.as<bool>();
  } else if (k == "number-width") {
    if (auto s = v.get<ev::Str>()) t.number_width = s->s == "tabular" ? 1 : s->s == "proportional" ? 2 : 0;
    else t.number_width = 0;
  } else if (k == "top-edge") {
    if (auto l = v.get<Length>()) { t.top_kind = 4; t.top_len = l->resolve(t.size); }
    else {
      const std::string& s = v.as<ev::Str>().s;
      t.top_kind = s == "ascender" ? 0 : s == "cap-height" ? 1 : s == "x-height" ? 2 : 3;
    }
  } else if (k == "bottom-edge") {
    if (auto l = v.get<Length>()) { t.bottom_kind = 2; t.bottom_len = l->resolve(t.size); }
    else t.bottom_kind = v.as<ev::Str>().s == "descender" ? 1 : 0;
  }
}

void apply_par(ParStyle& p, const std::string& k, const Value& v) {
  if (k == "leading") p.leading = v.as<Length>();
  else if (k == "spacing") p.spacing = v.as<Length>();
  else if (k == "justify") p.justify = v.as<bool>();
  else if (k == "justification-limits") {
    // Limits missing from the dictionary keep their enclosing values.
    const Dict& d = *v.as<ev::DictP>();
    if (const Value* s = d.find("spacing")) {
      const Dict& sd = *s->as<ev::DictP>();
      if (const Value* mn = sd.find("min")) p.lim_min = mn->as<ev::Ratio>().v;
      if (const Value* mx = sd.find("max")) p.lim_max = mx->as<ev::Ratio>().v;
    }
  } else if (k == "first-line-indent") {
    // A bare length also resets first_all, whereas a dictionary changes just the keys it holds.
    if (auto l = v.get<Length>()) { p.first_indent = *l; p.first_all = false; }
    else {
      const Dict& d = *v.as<ev::DictP>();
      if (const Value* a = d.find("amount"); a && a->is<Length>()) p.first_indent = a->as<Length>();
      if (const Value* a = d.find("all"); a && a->is<bool>()) p.first_all = a->as<bool>();
    }
  } else if (k == "hanging-indent") {
    p.hanging = v.as<Length>();
  }
}

void record_document(Realization& r, const Props& props) {
  for (const auto& [k, v] : props) {
    if (k == "title") r.title = plain_text(v);
    if (k == "author") {
      // A later author rule replaces the earlier list instead of adding to it; array items that
      // are not strings are skipped.
      r.authors.clear();
      if (auto a = v.get<ev::ArrayP>()) {
        for (const auto& x : **a)
          if (auto sx = x.get<ev::Str>()) r.authors.push_back(sx->s);
      } else {
        r.authors.push_back(v.as<ev::Str>().s);
      }
    }
  }
}

}  // namespace

// A rule that changes none of the text, paragraph or alignment values in force keeps the style in
// force itself, so that what follows shares it (and its text style's cache key) instead of a copy.
// A decorated text style is always a fresh one: runs of one decorated style are drawn as one.
StyleP apply_props(Context& ctx, const StyleP& st, const std::string& elem, const Props& props) {
  if (elem == "text") {
    auto t = std::make_shared<TextStyle>(*st->text);
    for (const auto& [k, v] : props) apply_text(ctx, *t, k, v);
    if (t->decos.empty() && *t == *st->text) return st;
    auto s = std::make_shared<Style>(*st);
    s->text = t;
    return s;
  }
  if (elem == "par") {
    ParStyle p = st->par;
    for (const auto& [k, v] : props) apply_par(p, k, v);
    if (p == st->par) return st;
    auto s = std::make_shared<Style>(*st);
    s->par = p;
    return s;
  }
  if (elem == "align") {
    // Worked out on local copies first, so that a rule restating the current alignment allocates
    // nothing.
    std::int8_t h = st->align_h, v = st->align_v;
    for (const auto& [k, val] : props)
      if (k == "alignment") apply_align(h, v, val.as<ev::Align>());
    if (h == st->align_h && v == st->align_v) return st;
    auto s = std::make_shared<Style>(*st);
    s->align_h = h;
    s->align_v = v;
    return s;
  }
  auto s = std::make_shared<Style>(*st);
  if (elem == "document") {
    record_document(ctx.realized, props);
  } else {
    // The map may be shared with enclosing styles, so it is copied before being written to.
    auto props_now = s->props ? std::make_shared<Style::ElemProps>(*s->props) : std::make_shared<Style::ElemProps>();
    Dict& d = (*props_now)[elem];
    for (const auto& [k, v] : props) {
      // Stored as its two halves, so a later rule for "above" alone overrides one and leaves the
      // other.
      if (elem == "block" && k == "spacing") {
        d.set("above", v);
        d.set("below", v);
        continue;
      }
      // A partial dictionary keeps the sides it does not name: margin 10 followed by (top: 20)
      // gives left 10, top 20, right 10, bottom 10. With no earlier value, unnamed sides hold a
      // default Value. A value that is not a dictionary replaces all four below.
      if (is_sides_prop(elem, k) && v.is<ev::DictP>()) {
        const Value* old = d.find(k);
        std::array<Value, 4> base{};
        if (old) base = sides_of(old, base);
        d.set(k, sides_dict(sides_of(&v, base)));
        continue;
      }
      d.set(k, v);
    }
    s->props = std::move(props_now);
  }
  return s;
}

// A negative component means that axis is not given, so a purely horizontal alignment leaves the
// vertical one in force.
void apply_align(std::int8_t& h, std::int8_t& v, ev::Align a) {
  if (a.h >= 0) h = a.h;
  if (a.v >= 0) v = a.v;
}

void apply_align(Style& s, ev::Align a) { apply_align(s.align_h, s.align_v, a); }

// Returns a new style even when f changes nothing; there is no comparison as in apply_props.
StyleP with_text(const StyleP& st, const std::function<void(TextStyle&)>& f) {
  auto s = std::make_shared<Style>(*st);
  auto t = std::make_shared<TextStyle>(*st->text);
  f(*t);
  s->text = t;
  return s;
}

// The result points into the style's own map, so it must not outlive that map.
const Value* prop(const StyleP& st, const char* elem, const char* name) {
  if (!st->props) return nullptr;
  auto it = st->props->find(elem);
  if (it == st->props->end()) return nullptr;
  return it->second.find(name);
}

// Accepts a null style, which prop itself would dereference.
const Value* page_prop(const StyleP& st, const char* name) { return st ? prop(st, "page", name) : nullptr; }

const Value* field(const ev::Elem& e, const StyleP& st, const char* name) {
  if (const Value* v = e.fields.find(name)) return v;
  return prop(st, e.name.c_str(), name);
}

// A null value yields base, and a single value fills all four sides.
std::array<Value, 4> sides_of(const Value* v, const std::array<Value, 4>& base) {
  std::array<Value, 4> out = base;
  if (!v) return out;
  auto d = v->get<ev::DictP>();
  if (!d) return {*v, *v, *v, *v};
  // Later steps override earlier ones, from general to specific: (rest: 1, x: 2, left: 3) gives
  // left 3, top 1, right 2, bottom 1, whatever order the keys were written in.
  const Dict& dd = **d;
  // rest, then x/y, then named sides
  if (const Value* r = dd.find("rest")) out = {*r, *r, *r, *r};
  if (const Value* x = dd.find("x")) { out[0] = *x; out[2] = *x; }
  if (const Value* y = dd.find("y")) { out[1] = *y; out[3] = *y; }
  static const char* const names[] = {"left", "top", "right", "bottom"};
  for (int i = 0; i < 4; ++i)
    if (const Value* s = dd.find(names[i])) out[std::size_t(i)] = *s;
  return out;
}

std::string plain_text(const Value& v) {
  if (auto s = v.get<ev::Str>()) return s->s;
  if (auto c = v.get<Content>()) {
    std::string out;
    // Descends through styled content and through element bodies that are themselves content;
    // other kinds of node add nothing.
    std::function<void(const Content&)> rec = [&](const Content& cc) {
      if (!cc) return;
      for (const auto& e : *cc) {
        if (e->kind == EK::Text) out += e->text;
        else if (e->kind == EK::Space) out += ' ';
        else if (e->kind == EK::Styled) rec(e->body);
        else if (e->kind == EK::Elem)
          if (const Value* b = e->fields.find("body"))
            if (auto bc = b->get<Content>()) rec(*bc);
      }
    };
    rec(*c);
    return out;
  }
  return {};
}

// Pointer equality is tried before comparing values, since styles derived from one another often
// share their parts.
bool same_style(const Style& a, const Style& b) {
  if (&a == &b) return true;
  if (!(a.text == b.text || (a.text && b.text && *a.text == *b.text))) return false;
  if (!(a.par == b.par) || a.align_h != b.align_h || a.align_v != b.align_v || a.in_container != b.in_container ||
      a.recipes != b.recipes)
    return false;
  if (a.props == b.props) return true;
  // Stands in for a missing map, so null and empty properties compare equal.
  static const Style::ElemProps none;
  const Style::ElemProps& pa = a.props ? *a.props : none;
  const Style::ElemProps& pb = b.props ? *b.props : none;
  if (pa.size() != pb.size()) return false;
  // Both maps are walked in step, and entries are matched by position: the same properties set in
  // a different order count as different. Value types must match too, so an integer 1 and a float
  // 1.0 differ whatever ev::equal says.
  for (auto i = pa.begin(), j = pb.begin(); i != pa.end(); ++i, ++j) {
    if (i->first != j->first || i->second.entries.size() != j->second.entries.size()) return false;
    for (std::size_t k = 0; k < i->second.entries.size(); ++k)
      if (i->second.entries[k].first != j->second.entries[k].first ||
          i->second.entries[k].second.v.index() != j->second.entries[k].second.v.index() ||
          !ev::equal(i->second.entries[k].second, j->second.entries[k].second))
        return false;
  }
  return true;
}

}  // namespace ov_typeset::lay
