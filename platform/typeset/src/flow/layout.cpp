// Realisation (styles, show rules, paragraphs) and layout (paragraphs, flows, pages, marginals).
#include "flow/layout.hpp"

#include <hb-ot.h>
#include <hb.h>
#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "base/utf8.hpp"
#include "inline/linebreak.hpp"
#include "text/fontdata.hpp"

namespace ov_typeset::lay {

using ev::Content;
using ev::Dict;
using ev::EK;
using ev::Elem;
using ev::ElemP;
using ev::Length;
using ev::Value;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

std::string lower(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), std::int32_t(s.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}
std::string upper(std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), std::int32_t(s.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

int weight_of(const Value& v) {
  if (auto i = v.get<std::int64_t>()) return int(*i);
  static const std::pair<const char*, int> w[] = {{"thin", 100},     {"extralight", 200}, {"light", 300},
                                                  {"regular", 400},  {"medium", 500},     {"semibold", 600},
                                                  {"bold", 700},     {"extrabold", 800},  {"black", 900}};
  for (auto [n, x] : w)
    if (v.as<ev::Str>().s == n) return x;
  return 400;
}

// Four sides from a sides value: a single value or a dictionary with left/top/right/bottom/x/y/rest.
std::array<Value, 4> sides_of(const Value* v, const std::array<Value, 4>& base) {
  std::array<Value, 4> out = base;
  if (!v) return out;
  auto d = v->get<ev::DictP>();
  if (!d) return {*v, *v, *v, *v};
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
Value sides_dict(const std::array<Value, 4>& s) {
  auto d = std::make_shared<Dict>();
  d->set("left", s[0]);
  d->set("top", s[1]);
  d->set("right", s[2]);
  d->set("bottom", s[3]);
  return ev::DictP(d);
}

bool is_sides_prop(const std::string& elem, const std::string& k) {
  return (k == "inset" || k == "outset" || (k == "stroke" && (elem == "block" || elem == "box"))) ||
         (elem == "page" && k == "margin");
}

// ------------------------------------------------------------------ inline pieces and flow children

struct Piece {
  enum class Kind : std::uint8_t { text, space, h, linebreak, box, tag, context } kind = Kind::text;
  std::string text;
  std::shared_ptr<const TextStyle> ts;
  double amount = 0;
  double fr = 0;
  bool weak = false;
  ElemP elem;
  StyleP style;
  bool is_label = false;  // tag: a source label
  int fn = -1;            // tag: a footnote marker
};

struct Child {
  enum class Kind : std::uint8_t { par, block, v, pagebreak, place, context, update, page_run, tag } kind = Kind::par;
  std::vector<Piece> pieces;
  StyleP style;
  ElemP elem;
  double amount = 0;
  double fr = 0;
  bool weak = false;
  std::int64_t value = 0;
  bool after_par = false;  // a paragraph directly before (for the first-line indent)
  std::string key;         // tag: the located element
  bool is_label = false;
};

}  // namespace

struct Line {
  Frame frame;
  double width = 0;
};

// Paragraph layouts by content: the same paragraph in the same widths and styles gives the same lines,
// in the next pass and in the next compilation. The warnings it raised are replayed on a hit.
struct ParCache {
  struct Entry {
    std::vector<Line> lines;
    std::vector<Diagnostic> warnings;
    unsigned used = 0;
  };
  std::unordered_map<std::string, Entry> entries;
  unsigned now = 0;
  std::size_t hits = 0;
};

std::shared_ptr<ParCache> make_par_cache() { return std::make_shared<ParCache>(); }
void par_cache_begin(ParCache& c, unsigned compilation) { c.now = compilation; }
void par_cache_evict(ParCache& c, unsigned max_age) {
  for (auto it = c.entries.begin(); it != c.entries.end();)
    if (c.now - it->second.used >= max_age) it = c.entries.erase(it);
    else ++it;
}
std::size_t par_cache_size(const ParCache& c) { return c.entries.size(); }
std::size_t par_cache_hits(const ParCache& c) { return c.hits; }

bool operator==(const TextStyle& a, const TextStyle& b);
bool operator==(const TextStyle& a, const TextStyle& b) {
  return a.families == b.families && a.size == b.size && a.weight == b.weight && a.style == b.style &&
         a.fill == b.fill && a.lang == b.lang && a.tracking == b.tracking && a.kerning == b.kerning &&
         a.overhang == b.overhang && a.top_kind == b.top_kind && a.top_len == b.top_len &&
         a.bottom_kind == b.bottom_kind && a.bottom_len == b.bottom_len && a.upper == b.upper &&
         a.smallcaps == b.smallcaps && a.smallcaps_all == b.smallcaps_all && a.number_width == b.number_width &&
         a.shift == b.shift && a.hidden == b.hidden && a.decos.empty() && b.decos.empty() && a.link == b.link;
}

// ------------------------------------------------------------------ the layouter

class Layouter : public ev::Hooks {
 public:
  Layouter(ev::Evaluator& e, const World& w, const Intro& prev, ParCache* cache = nullptr)
      : ev_(e), world_(w), prev_(prev), cache_(cache) {
    fonts_.assign(w.fonts().begin(), w.fonts().end());
    for (std::size_t i = 0; i < fonts_.size(); ++i) families_[lower(fonts_[i]->info().family)].push_back(i);
  }

  LayoutResult run(const Content& root) {
    auto st = std::make_shared<Style>();
    std::vector<Child> kids;
    walk_into(root, st, kids, true);
    layout_pages(kids, st);
    LayoutResult r;
    r.pages = std::move(pages_);
    for (std::size_t p = 0; p < r.pages.size(); ++p) collect_tags(r.pages[p].frame, p, 0, 0, r.tags);
    for (const auto& t : r.tags) r.intro.pages[t.key].push_back(t.position.page);
    r.intro.numbers = numbers_;
    r.intro.footnotes = footnote_count_;
    r.numbers = numbers_;
    for (const auto& ps : page_styles_) {
      const Value* n = page_prop(ps, "numbering");
      r.numbering.push_back(n && n->is<ev::Str>() ? n->as<ev::Str>().s : std::string());
    }
    r.outline = std::move(outline_);
    r.queries = std::move(queries_);
    r.label_refs = std::move(label_refs_);
    for (auto& l : link_labels_) r.label_refs.push_back(std::move(l));
    r.warnings = std::move(warnings_);
    r.errors = std::move(errors_);
    r.title = title_;
    r.authors = authors_;
    r.lang = root_lang_;
    return r;
  }

  static void collect_tags(const Frame& f, std::size_t page, double ox, double oy, std::vector<LocatedTag>& out) {
    for (const auto& it : f.items) {
      if (it.kind == FrameItem::Kind::locate) out.push_back({it.text, it.is_label, {page, ox + it.x, oy + it.y}});
      else if (it.kind == FrameItem::Kind::group && it.group) collect_tags(*it.group, page, ox + it.x, oy + it.y, out);
    }
  }

  std::vector<LineProbe> probe(const std::string& text, const std::string& family, double size, double width,
                               bool justify) {
    auto st = std::make_shared<Style>();
    auto ts = std::make_shared<TextStyle>();
    ts->families = {lower(family)};
    ts->size = size;
    st->text = ts;
    st->par.justify = justify;
    std::vector<Piece> pieces;
    Piece p;
    p.kind = Piece::Kind::text;
    p.text = text;
    p.ts = ts;
    pieces.push_back(p);
    std::vector<LineProbe> out;
    layout_par(pieces, st, width, false, &out);
    return out;
  }

  // ------------------------------------------------------------ hooks
  std::size_t here_page() override { return here_; }
  std::int64_t page_number() override { return number_of(here_); }
  std::int64_t final_page_number() override { return ask(2, ""); }
  std::optional<std::size_t> page_of(const std::string& key) override {
    if (key == "@here") return here_;
    return std::size_t(ask(0, key));
  }
  std::optional<std::int64_t> page_number_at(const std::string& key) override {
    if (key == "@here") return number_of(here_);
    return ask(1, key);
  }
  std::optional<std::int64_t> footnote_number_at(const std::string& key) override {
    if (key == "@final") return ask(3, "");
    if (!key.empty() && key[0] != '@') label_refs_.push_back(key);
    auto it = footnote_numbers_.find(key);
    if (it != footnote_numbers_.end()) return it->second;
    return std::int64_t(0);
  }
  std::int64_t footnote_number_here() override { return footnote_count_; }
  std::optional<std::string> page_numbering() override {
    if (const Value* n = page_prop(cur_page_style_, "numbering"))
      if (auto s = n->get<ev::Str>()) return s->s;
    return std::nullopt;
  }
  std::pair<double, double> measure(const Content& c) override {
    std::vector<Child> kids;
    auto st = measure_style_ ? measure_style_ : std::make_shared<Style>();
    ++measure_depth_;
    walk_into(c, st, kids);
    auto frames = layout_flow(kids, kInf, kInf, kInf, here_, true);
    --measure_depth_;
    double w = 0, h = 0;
    if (!frames.empty()) { w = frames[0].width; h = frames[0].height; }
    return {w, h};
  }

 private:
  ev::Evaluator& ev_;
  const World& world_;
  const Intro& prev_;
  ParCache* cache_ = nullptr;
  std::vector<Query> queries_;
  std::vector<std::string> label_refs_;
  std::int64_t ask(int kind, const std::string& key) {
    std::int64_t a = answer(prev_, kind, key);
    queries_.push_back({kind, key, a});
    if (!key.empty() && key[0] != '@') label_refs_.push_back(key);
    return a;
  }
  std::vector<FontRef> fonts_;
  std::map<std::string, std::vector<std::size_t>> families_;
  std::vector<Page> pages_;
  std::vector<Diagnostic> warnings_, errors_;
  std::set<std::string> warned_;
  std::size_t here_ = 0;
  StyleP cur_page_style_;
  StyleP measure_style_;
  std::vector<std::int64_t> numbers_;            // v(p) of the pages laid out so far
  std::map<std::size_t, std::int64_t> updates_;  // page -> number set by an update
  std::vector<std::int64_t> heading_numbers_;
  std::string title_;
  std::vector<std::string> authors_;
  std::string root_lang_ = "en";
  int walk_depth_ = 0;

  void warn(std::string msg, std::vector<std::string> hints = {}, std::optional<Span> span = std::nullopt) {
    std::string key = msg + (span ? std::to_string(span->start) : "");
    if (!warned_.insert(key).second) return;
    Diagnostic d;
    d.severity = Severity::warning;
    d.message = std::move(msg);
    d.hints = std::move(hints);
    d.span = std::move(span);
    warnings_.push_back(std::move(d));
  }
  void error(Diagnostic d) { errors_.push_back(std::move(d)); }
  // The content an evaluation produced, or none after reporting why there is none.
  std::optional<ev::Content> displayed(const std::expected<ev::Value, Diagnostic>& v) {
    if (!v) {
      error(v.error());
      return std::nullopt;
    }
    auto c = ev::display(*v);
    if (!c) {
      Diagnostic d;
      d.message = c.error();
      error(d);
      return std::nullopt;
    }
    return std::move(*c);
  }

  std::int64_t number_of(std::size_t page) {
    // v(p) from the updates recorded so far
    std::int64_t v = 0;
    for (std::size_t p = 0; p <= page; ++p) {
      auto it = updates_.find(p);
      v = it != updates_.end() ? it->second : v + 1;
    }
    return v;
  }

  // ------------------------------------------------------------ styles
  static const Value* prop(const StyleP& st, const char* elem, const char* name) {
    auto it = st->props.find(elem);
    if (it == st->props.end()) return nullptr;
    return it->second.find(name);
  }
  static const Value* page_prop(const StyleP& st, const char* name) { return st ? prop(st, "page", name) : nullptr; }

  // An element's property: its explicit argument, else the innermost set rule, else none.
  static const Value* field(const Elem& e, const StyleP& st, const char* name) {
    if (const Value* v = e.fields.find(name)) return v;
    return prop(st, e.name.c_str(), name);
  }

  StyleP apply_props(const StyleP& st, const std::string& elem, const std::vector<std::pair<std::string, Value>>& props) {
    auto s = std::make_shared<Style>(*st);
    if (elem == "text") {
      auto t = std::make_shared<TextStyle>(*s->text);
      for (const auto& [k, v] : props) apply_text(*t, k, v);
      s->text = t;
    } else if (elem == "par") {
      for (const auto& [k, v] : props) apply_par(s->par, k, v);
    } else if (elem == "align") {
      for (const auto& [k, v] : props)
        if (k == "alignment") apply_align(*s, v.as<ev::Align>());
    } else if (elem == "document") {
      for (const auto& [k, v] : props) {
        if (k == "title") title_ = plain_text(v);
        if (k == "author") {
          authors_.clear();
          if (auto a = v.get<ev::ArrayP>()) {
            for (const auto& x : **a)
              if (auto sx = x.get<ev::Str>()) authors_.push_back(sx->s);
          } else {
            authors_.push_back(v.as<ev::Str>().s);
          }
        }
      }
    } else {
      Dict& d = s->props[elem];
      for (const auto& [k, v] : props) {
        if (elem == "block" && k == "spacing") {
          d.set("above", v);
          d.set("below", v);
          continue;
        }
        if (is_sides_prop(elem, k) && v.is<ev::DictP>()) {
          const Value* old = d.find(k);
          std::array<Value, 4> base{};
          if (old) base = sides_of(old, base);
          d.set(k, sides_dict(sides_of(&v, base)));
          continue;
        }
        d.set(k, v);
      }
    }
    return s;
  }

  static std::string plain_text(const Value& v) {
    if (auto s = v.get<ev::Str>()) return s->s;
    if (auto c = v.get<Content>()) {
      std::string out;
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

  void apply_align(Style& s, ev::Align a) {
    if (a.h >= 0) s.align_h = a.h;
    if (a.v >= 0) s.align_v = a.v;
  }

  void apply_text(TextStyle& t, const std::string& k, const Value& v) {
    if (k == "font") {
      t.families.clear();
      if (auto s = v.get<ev::Str>()) t.families.push_back(lower(s->s));
      else
        for (const auto& x : *v.as<ev::ArrayP>()) t.families.push_back(lower(x.as<ev::Str>().s));
      for (const auto& f : t.families)
        if (!families_.count(f)) warn("unknown font family: " + f);
    } else if (k == "size") {
      double sz = v.as<Length>().resolve(t.size);
      if (sz <= 0) warn("text size must be positive; the enclosing size is kept");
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
      bool ok = lang.size() >= 2 && lang.size() <= 3 &&
                std::all_of(lang.begin(), lang.end(), [](char c) { return c >= 'a' && c <= 'z'; });
      t.lang = ok ? lang : "und";
      if (ok && cut != std::string::npos && l.size() - cut - 1 == 2 && t.region.empty()) t.region = l.substr(cut + 1);
    } else if (k == "region") {
      if (auto s = v.get<ev::Str>()) t.region = s->s;
      else t.region.clear();
    } else if (k == "tracking") {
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

  static void apply_par(ParStyle& p, const std::string& k, const Value& v) {
    if (k == "leading") p.leading = v.as<Length>();
    else if (k == "spacing") p.spacing = v.as<Length>();
    else if (k == "justify") p.justify = v.as<bool>();
    else if (k == "justification-limits") {
      const Dict& d = *v.as<ev::DictP>();
      if (const Value* s = d.find("spacing")) {
        const Dict& sd = *s->as<ev::DictP>();
        if (const Value* mn = sd.find("min")) p.lim_min = mn->as<ev::Ratio>().v;
        if (const Value* mx = sd.find("max")) p.lim_max = mx->as<ev::Ratio>().v;
      }
    } else if (k == "first-line-indent") {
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

  StyleP with_text(const StyleP& st, const std::function<void(TextStyle&)>& f) {
    auto s = std::make_shared<Style>(*st);
    auto t = std::make_shared<TextStyle>(*st->text);
    f(*t);
    s->text = t;
    return s;
  }

  // ------------------------------------------------------------ realisation
  struct Walker {
    Layouter& L;
    std::vector<Child>& out;
    std::vector<Piece> pending;
    StyleP pending_style;
    bool top_level;

    void flush() {
      // drop collapsible spaces only: a paragraph of spaces alone makes nothing
      bool any = false;
      bool only_context = true;
      for (const auto& p : pending) {
        if (p.kind != Piece::Kind::space) any = true;
        if (p.kind != Piece::Kind::space && p.kind != Piece::Kind::context && p.kind != Piece::Kind::tag)
          only_context = false;
      }
      if (any) {
        if (only_context) {
          for (auto& p : pending)
            if (p.kind == Piece::Kind::context) {
              Child c; c.kind = Child::Kind::context;
              c.elem = p.elem;
              c.style = p.style;
              out.push_back(std::move(c));
            } else if (p.kind == Piece::Kind::tag) {
              Child c; c.kind = Child::Kind::tag;
              c.key = p.text;
              c.is_label = p.is_label;
              c.style = pending_style;
              out.push_back(std::move(c));
            }
        } else {
          Child c; c.kind = Child::Kind::par;
          c.pieces = std::move(pending);
          c.style = pending_style;
          c.after_par = !out.empty() && out.back().kind == Child::Kind::par;
          out.push_back(std::move(c));
        }
      }
      pending.clear();
      pending_style = nullptr;
    }
    void piece(Piece p, const StyleP& st) {
      if (!pending_style) pending_style = st;
      pending.push_back(std::move(p));
    }
  };

  void walk_into(const Content& c, const StyleP& st, std::vector<Child>& out, bool top = false) {
    Walker w{*this, out, {}, nullptr, top};
    walk(c, st, w);
    w.flush();
  }

  // The children of an element's "body", laid out inside it as in a container.
  std::vector<Child> body_children(const Elem& e, const StyleP& st) {
    std::vector<Child> kids;
    auto inner = std::make_shared<Style>(*st);
    inner->in_container = true;
    if (const Value* b = e.fields.find("body"))
      if (auto bc = b->get<Content>()) walk_into(*bc, inner, kids);
    return kids;
  }

  void walk(const Content& c, const StyleP& st, Walker& w) {
    if (!c) return;
    if (++walk_depth_ > 512) {
      --walk_depth_;
      Diagnostic d;
      d.message = "content is nested too deeply";
      error(d);
      return;
    }
    for (const auto& e : *c) walk_elem(e, st, w);
    --walk_depth_;
  }

  void walk_body(const Elem& e, const StyleP& st, Walker& w) {
    if (const Value* b = e.fields.find("body"))
      if (auto bc = b->get<Content>()) walk(*bc, st, w);
  }

  static bool block_level(const std::string& n) {
    static const std::set<std::string> names = {"par", "block", "grid", "table", "enum", "heading", "line", "rect",
                                                "pad", "image", "repeat", "v", "pagebreak", "place", "align"};
    return names.count(n) > 0;
  }

  void tag_piece(Walker& w, const StyleP& st, std::string key, bool is_label, int fn = -1) {
    Piece p;
    p.kind = Piece::Kind::tag;
    p.text = std::move(key);
    p.is_label = is_label;
    p.fn = fn;
    p.ts = st->text;
    w.piece(std::move(p), st);
  }
  void tag_child(Walker& w, const StyleP& st, std::string key, bool is_label) {
    Child c; c.kind = Child::Kind::tag;
    c.key = std::move(key);
    c.is_label = is_label;
    c.style = st;
    w.out.push_back(std::move(c));
  }

  void walk_elem(const ElemP& ep, const StyleP& st, Walker& w) {
    const Elem& e = *ep;
    if (e.label && e.kind == EK::Elem && e.name != "heading" && e.name != "footnote") {
      if (block_level(e.name) || (e.name == "metadata" && w.pending.empty())) {
        w.flush();
        tag_child(w, st, *e.label, true);
      } else {
        tag_piece(w, st, *e.label, true);
      }
    } else if (e.label && e.kind != EK::Elem) {
      tag_piece(w, st, *e.label, true);
    }
    switch (e.kind) {
      case EK::Text: {
        Piece p;
        p.kind = Piece::Kind::text;
        p.text = st->text->upper ? upper(e.text) : e.text;
        p.ts = st->text;
        w.piece(std::move(p), st);
        return;
      }
      case EK::Space: {
        Piece p;
        p.kind = Piece::Kind::space;
        p.text = " ";
        p.ts = st->text;
        w.piece(std::move(p), st);
        return;
      }
      case EK::Parbreak: w.flush(); return;
      case EK::Linebreak: {
        Piece p;
        p.kind = Piece::Kind::linebreak;
        p.ts = st->text;
        w.piece(std::move(p), st);
        return;
      }
      case EK::Context: {
        Piece p;
        p.kind = Piece::Kind::context;
        p.elem = ep;
        p.style = st;
        p.ts = st->text;
        w.piece(std::move(p), st);
        return;
      }
      case EK::Styled: {
        const ev::StyleEntry& se = *e.style;
        if (se.kind == ev::StyleEntry::Kind::set) {
          StyleP ns = apply_props(st, se.elem, se.props);
          if (se.elem == "page" && w.top_level) {
            w.flush();
            Child c; c.kind = Child::Kind::page_run;
            c.style = ns;
            w.out.push_back(std::move(c));
          }
          if (se.elem == "text" && w.top_level && w.out.empty())
            root_lang_ = ns->text->region.empty() ? ns->text->lang : ns->text->lang + "-" + upper(ns->text->region);
          walk(e.body, ns, w);
        } else {
          auto ns = std::make_shared<Style>(*st);
          ns->recipes.push_back(e.style);
          walk(e.body, ns, w);
        }
        return;
      }
      case EK::Elem: break;
    }
    const std::string& n = e.name;
    if (n == "text") {
      StyleP ns = st;
      std::vector<std::pair<std::string, Value>> props;
      for (const auto& [k, v] : e.fields.entries)
        if (k != "body") props.emplace_back(k, v);
      ns = apply_props(st, "text", props);
      walk_body(e, ns, w);
    } else if (n == "strong") {
      const Value* d = field(e, st, "delta");
      int delta = d ? int(d->as<std::int64_t>()) : 300;
      walk_body(e, with_text(st, [&](TextStyle& t) { t.weight = std::clamp(t.weight + delta, 100, 900); }), w);
    } else if (n == "emph") {
      walk_body(e, with_text(st, [](TextStyle& t) {
                  t.style = t.style == FontStyle::normal ? FontStyle::italic : FontStyle::normal;
                }), w);
    } else if (n == "upper") {
      walk_body(e, with_text(st, [](TextStyle& t) { t.upper = true; }), w);
    } else if (n == "smallcaps") {
      const Value* a = field(e, st, "all");
      walk_body(e, with_text(st, [&](TextStyle& t) { t.smallcaps = true; t.smallcaps_all = a && a->as<bool>(); }), w);
    } else if (n == "super" || n == "sub") {
      bool sup = n == "super";
      walk_body(e, with_text(st, [&](TextStyle& t) {
                  const FontData* fd = first_face(t);
                  double s = t.size;
                  double size = 0, off = 0;
                  if (fd) {
                    size = (sup ? fd->sup_size : fd->sub_size) / fd->upem * s;
                    off = (sup ? fd->sup_offset : fd->sub_offset) / fd->upem * s;
                  }
                  if (size <= 0) { size = 0.6 * s; off = sup ? 0.5 * s : 0.2 * s; }
                  if (off <= 0) off = sup ? 0.5 * s : 0.2 * s;
                  t.size = size;
                  t.shift += sup ? off : -off;
                }), w);
    } else if (n == "hide") {
      walk_body(e, with_text(st, [](TextStyle& t) { t.hidden = true; }), w);
    } else if (n == "underline" || n == "strike") {
      Deco d;
      d.strike = n == "strike";
      if (const Value* s = field(e, st, "stroke"); s && s->is<ev::Stroke>()) d.stroke = s->as<ev::Stroke>();
      if (const Value* o = field(e, st, "offset"); o && o->is<Length>()) d.offset = o->as<Length>();
      walk_body(e, with_text(st, [&](TextStyle& t) { t.decos.push_back(d); }), w);
    } else if (n == "par") {
      w.flush();
      std::vector<std::pair<std::string, Value>> props;
      for (const auto& [k, v] : e.fields.entries)
        if (k != "body") props.emplace_back(k, v);
      StyleP ns = apply_props(st, "par", props);
      std::size_t before = w.out.size();
      walk_body(e, ns, w);
      w.flush();
      for (std::size_t i = before; i < w.out.size(); ++i)
        if (w.out[i].kind != Child::Kind::par && w.out[i].kind != Child::Kind::tag &&
            w.out[i].kind != Child::Kind::update) {
          Diagnostic d;
          d.message = "a paragraph can only hold inline content";
          error(d);
          break;
        }
    } else if (n == "parbreak") {
      w.flush();
    } else if (n == "linebreak") {
      Piece p;
      p.kind = Piece::Kind::linebreak;
      p.ts = st->text;
      w.piece(std::move(p), st);
    } else if (n == "v") {
      w.flush();
      Child c; c.kind = Child::Kind::v;
      const Value& a = *e.fields.find("amount");
      if (auto l = a.get<Length>()) c.amount = l->resolve(st->text->size);
      else c.fr = a.as<ev::Fraction>().v;
      const Value* wk = e.fields.find("weak");
      c.weak = wk && wk->as<bool>();
      c.style = st;
      w.out.push_back(std::move(c));
    } else if (n == "h") {
      Piece p;
      p.kind = Piece::Kind::h;
      const Value& a = *e.fields.find("amount");
      if (auto l = a.get<Length>()) p.amount = l->resolve(st->text->size);
      else p.fr = a.as<ev::Fraction>().v;
      const Value* wk = e.fields.find("weak");
      p.weak = wk && wk->as<bool>();
      p.ts = st->text;
      w.piece(std::move(p), st);
    } else if (n == "pagebreak") {
      const Value* wk = e.fields.find("weak");
      bool weak = wk && wk->as<bool>();
      if (!w.top_level || st->in_container) {
        if (weak)
          warn("a page break inside a block, list or table is ignored", {"page breaks only work at the top level of the document"});
        else {
          Diagnostic d;
          d.message = "pagebreak is only allowed at the top level";
          error(d);
        }
        return;
      }
      w.flush();
      Child c; c.kind = Child::Kind::pagebreak;
      c.weak = weak;
      w.out.push_back(std::move(c));
    } else if (n == "block" || n == "rect" || n == "line" || n == "pad" || n == "repeat") {
      w.flush();
      Child c; c.kind = Child::Kind::block;
      c.elem = ep;
      c.style = st;
      w.out.push_back(std::move(c));
    } else if (n == "align") {
      const Value* a = e.fields.find("alignment");
      auto ns = std::make_shared<Style>(*st);
      if (a) apply_align(*ns, a->as<ev::Align>());
      w.flush();
      walk_body(e, ns, w);
      w.flush();
    } else if (n == "place") {
      Child c; c.kind = Child::Kind::place;
      c.elem = ep;
      c.style = st;
      w.out.push_back(std::move(c));
    } else if (n == "box") {
      Piece p;
      p.kind = Piece::Kind::box;
      p.elem = ep;
      p.style = st;
      p.ts = st->text;
      w.piece(std::move(p), st);
    } else if (n == "heading") {
      walk_heading(ep, st, w);
    } else if (n == "metadata") {
      // located through its label (above); without one it is invisible and neutral
    } else if (n == "link") {
      const Value* d = e.fields.find("dest");
      std::string dest;
      if (auto u = d->get<ev::Str>()) dest = "url:" + percent_encode(u->s);
      else if (auto l = d->get<ev::LabelV>()) { dest = "key:" + l->s; link_labels_.push_back(l->s); }
      else if (auto l = d->get<ev::Location>()) dest = "key:" + l->key;
      walk_body(e, with_text(st, [&](TextStyle& t) { t.link = dest; }), w);
    } else if (n == "footnote") {
      walk_footnote(ep, st, w);
    } else if (n == "grid" || n == "table" || n == "enum") {
      w.flush();
      Child c; c.kind = Child::Kind::block;
      c.elem = ep;
      StyleP s2 = st;
      if (n == "table")
        for (const auto& r : st->recipes)
          if (r->kind == ev::StyleEntry::Kind::show_set && r->selector == "table") s2 = apply_props(s2, r->elem, r->props);
      c.style = s2;
      w.out.push_back(std::move(c));
    } else if (n == "counter.update") {
      Child c; c.kind = Child::Kind::update;
      c.value = e.fields.find("value")->as<std::int64_t>();
      if (!w.pending.empty()) {
        // inside a paragraph the update lands on the paragraph's page
        w.out.push_back(std::move(c));
      } else {
        w.out.push_back(std::move(c));
      }
    } else if (n == "page") {
      if (!w.top_level) {
        Diagnostic d;
        d.message = "page can only be set at the top level";
        error(d);
        return;
      }
      w.flush();
      std::vector<std::pair<std::string, Value>> props;
      for (const auto& [k, v] : e.fields.entries)
        if (k != "body") props.emplace_back(k, v);
      StyleP ns = apply_props(st, "page", props);
      Child c; c.kind = Child::Kind::page_run;
      c.style = ns;
      w.out.push_back(std::move(c));
      Child brk; brk.kind = Child::Kind::pagebreak;
      brk.weak = true;
      walk_body(e, ns, w);
      w.flush();
      Child back; back.kind = Child::Kind::page_run;
      back.style = st;
      w.out.push_back(std::move(back));
    } else if (n == "document") {
      std::vector<std::pair<std::string, Value>> props(e.fields.entries.begin(), e.fields.entries.end());
      apply_props(st, "document", props);
    } else {
      Diagnostic d;
      d.message = n + " is not supported by this engine yet";
      error(d);
    }
  }

  struct Footnote {
    ElemP elem;
    StyleP style;
    std::int64_t number = 0;
    std::string key;
  };
  std::vector<Footnote> footnotes_;
  std::map<std::string, std::int64_t> footnote_numbers_;
  std::map<std::string, int> footnote_index_;
  std::int64_t footnote_count_ = 0;
  int measure_depth_ = 0;
  bool in_marginal_ = false;
  std::vector<std::string> link_labels_;
  std::vector<OutlineEntry> outline_;

  static std::string percent_encode(const std::string& u) {
    std::string o;
    for (unsigned char c : u) {
      if (c >= 0x80 || c < 0x21 || c == 0x7F) {
        char b[4];
        std::snprintf(b, sizeof b, "%%%02X", c);
        o += b;
      } else {
        o += char(c);
      }
    }
    return o;
  }

  std::string footnote_marker_text(const Elem& e, const StyleP& st, std::int64_t n) {
    const Value* nv = field(e, st, "numbering");
    if (nv && nv->is<ev::FuncP>()) {
      auto r = ev_.call(nv->as<ev::FuncP>(), {Value(n)}, this);
      if (!r) { error(r.error()); return std::to_string(n); }
      return plain_text(*r);
    }
    std::string pat = nv && nv->is<ev::Str>() ? nv->as<ev::Str>().s : "1";
    auto r = ev::format_numbering(pat, {n});
    return r ? *r : std::to_string(n);
  }

  void superscript(TextStyle& t) {
    const FontData* fd = first_face(t);
    double s = t.size, size = 0, off = 0;
    if (fd) {
      size = fd->sup_size / fd->upem * s;
      off = fd->sup_offset / fd->upem * s;
    }
    if (size <= 0) { size = 0.6 * s; off = 0.5 * s; }
    if (off <= 0) off = 0.5 * s;
    t.size = size;
    t.shift += off;
  }

  void walk_footnote(const ElemP& ep, const StyleP& st, Walker& w) {
    const Elem& e = *ep;
    std::string key = ev::location_key(e);
    std::int64_t number = footnote_count_ + 1;
    int idx = -1;
    if (auto known = footnote_index_.find(key); known != footnote_index_.end() && measure_depth_ == 0) {
      // a nested footnote met again when its parent's entry is realised: counted already
      idx = known->second;
      number = footnotes_[std::size_t(idx)].number;
    } else if (measure_depth_ == 0) {
      footnote_count_ = number;
      footnote_numbers_[key] = number;
      if (!in_marginal_) {
        idx = int(footnotes_.size());
        // the note as show rules read it: its fields resolved against styles and defaults
        auto note = std::make_shared<Elem>(e);
        note->key = key;
        const Value* nv = field(e, st, "numbering");
        note->fields.set("numbering", nv ? *nv : Value(ev::Str{"1"}));
        footnotes_.push_back({note, st, number, key});
        footnote_index_[key] = idx;
        // nested footnotes count right after their parent: the body is visited at the marker
        if (const Value* b = e.fields.find("body"))
          if (auto bc = b->get<Content>()) {
            std::vector<Child> scratch;
            Walker w2{*this, scratch, {}, nullptr, false};
            walk(*bc, st, w2);
          }
      } else {
        warn("footnotes in page headers, footers and backgrounds are not shown");
      }
    }
    Piece h;
    h.kind = Piece::Kind::h;
    h.weak = true;
    h.ts = st->text;
    w.piece(std::move(h), st);
    tag_piece(w, st, key, e.label.has_value(), idx);
    Piece m;
    m.kind = Piece::Kind::text;
    m.text = footnote_marker_text(e, st, number);
    auto ts = std::make_shared<TextStyle>(*st->text);
    superscript(*ts);
    ts->link = "key:@entry" + key;
    m.ts = ts;
    w.piece(std::move(m), st);
  }

  // The frame of a footnote's entry, laid out in the given width.
  std::map<int, Frame> entry_frames_;
  const Frame& entry_frame(int idx, double width) {
    if (auto it = entry_frames_.find(idx); it != entry_frames_.end()) return it->second;
    auto frames = layout_flow(entry_kids(idx), width, kInf, kInf, here_);
    Frame fr = frames.empty() ? Frame{} : frames[0];
    return entry_frames_[idx] = std::move(fr);
  }

  // The flow children of a footnote's entry: its location tag, then the realised entry.
  std::vector<Child> entry_kids(int idx) {
    const Footnote& f = footnotes_[std::size_t(idx)];
    StyleP s2 = std::make_shared<Style>(*f.style);
    s2 = apply_props(s2, "text", {{"size", Value(Length{0, 0.85})}});
    for (const auto& r : f.style->recipes)
      if (r->kind == ev::StyleEntry::Kind::show_set && r->selector == "footnote.entry")
        s2 = apply_props(s2, r->elem, r->props);
    auto in = std::make_shared<Style>(*s2);
    in->in_container = true;
    s2 = in;
    double size = f.style->text->size;
    auto entry = std::make_shared<Elem>();
    entry->kind = EK::Elem;
    entry->name = "footnote.entry";
    entry->fields.set("note", ev::make_content({f.elem}));
    auto len_prop = [&](const char* n, Length def) {
      const Value* v = prop(s2, "footnote.entry", n);
      return v && v->is<Length>() ? v->as<Length>() : def;
    };
    Length indent = len_prop("indent", Length{0, 1});
    entry->fields.set("indent", indent);
    entry->fields.set("gap", len_prop("gap", Length{0, 0.5}));
    entry->fields.set("clearance", len_prop("clearance", Length{0, 1}));
    std::vector<Child> kids;
    tag_child_into(kids, s2, "@entry" + f.key);
    Content body;
    const ev::FuncP* rule = nullptr;
    for (auto it = f.style->recipes.rbegin(); it != f.style->recipes.rend(); ++it)
      if ((*it)->kind == ev::StyleEntry::Kind::show_fn && (*it)->selector == "footnote.entry") { rule = &(*it)->fn; break; }
    std::size_t saved_here = here_;
    if (rule) {
      if (auto c = displayed(ev_.call_show(*rule, ev::make_content({entry}), this))) body = std::move(*c);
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
      num->text = footnote_marker_text(*f.elem, f.style, f.number);
      auto sup = mk("super");
      sup->fields.set("body", ev::make_content({num}));
      auto ln = mk("link");
      ln->fields.set("dest", ev::Location{0, f.key});
      ln->fields.set("body", ev::make_content({sup}));
      auto h2 = mk("h");
      h2->fields.set("amount", Length{0, 0.25});
      std::vector<ElemP> items{h1, ln, h2};
      if (const Value* b = f.elem->fields.find("body"))
        if (auto bc = b->get<Content>(); bc && *bc) items.insert(items.end(), (*bc)->begin(), (*bc)->end());
      body = ev::make_content(std::move(items));
    }
    here_ = saved_here;
    if (body) walk_into(body, s2, kids);
    (void)size;
    return kids;
  }

  void tag_child_into(std::vector<Child>& out, const StyleP& st, std::string key) {
    Child c; c.kind = Child::Kind::tag;
    c.key = std::move(key);
    c.style = st;
    out.push_back(std::move(c));
  }

  struct FootnoteLook {
    double clearance = 11, gap = 5.5;
    Frame separator;
  };
  FootnoteLook footnote_look(int idx, double width) {
    const Footnote& f = footnotes_[std::size_t(idx)];
    FootnoteLook k;
    double size = f.style->text->size;
    StyleP st = f.style;
    for (const auto& r : f.style->recipes)
      if (r->kind == ev::StyleEntry::Kind::show_set && r->selector == "footnote.entry") st = apply_props(st, r->elem, r->props);
    auto len = [&](const char* n, double em) {
      const Value* v = prop(st, "footnote.entry", n);
      return v && v->is<Length>() ? v->as<Length>().resolve(size) : em * size;
    };
    k.clearance = len("clearance", 1);
    k.gap = len("gap", 0.5);
    const Value* sv = prop(st, "footnote.entry", "separator");
    std::vector<Child> kids;
    if (sv && sv->is<Content>()) {
      walk_into(sv->as<Content>(), st, kids);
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
    auto frames = layout_flow(std::move(kids), width, kInf, kInf, here_);
    if (!frames.empty()) k.separator = frames[0];
    return k;
  }

  static void markers_of(const Frame& f, std::vector<int>& out) {
    for (const auto& it : f.items) {
      if (it.kind == FrameItem::Kind::locate && it.fn >= 0) out.push_back(it.fn);
      else if (it.kind == FrameItem::Kind::group && it.group) markers_of(*it.group, out);
    }
  }

  void walk_heading(const ElemP& ep, const StyleP& st, Walker& w) {
    StyleP s2 = st;
    for (const auto& r : st->recipes)
      if (r->kind == ev::StyleEntry::Kind::show_set && r->selector == "heading") s2 = apply_props(s2, r->elem, r->props);
    const Elem& e = *ep;
    // resolve the fields
    auto h = std::make_shared<Elem>(e);
    const Value* lv = field(e, s2, "level");
    std::int64_t level = lv ? lv->as<std::int64_t>() : 1;
    h->fields.set("level", level);
    const Value* nv = field(e, s2, "numbering");
    h->fields.set("numbering", nv ? *nv : Value(ev::NoneV{}));
    const Value* bv = field(e, s2, "bookmarked");
    h->fields.set("bookmarked", bv ? *bv : Value(ev::AutoV{}));
    h->key = ev::location_key(e);
    // heading numbers count in document order
    if (heading_numbers_.size() < std::size_t(level)) heading_numbers_.resize(std::size_t(level), 0);
    if (!h->applied.size()) {
      heading_numbers_.resize(std::size_t(level));
      heading_numbers_.back() += 1;
    }
    if (e.applied.empty()) {
      w.flush();
      tag_child(w, st, h->key, e.label.has_value());
      const Value* bm = h->fields.find("bookmarked");
      if (!(bm->is<bool>() && !bm->as<bool>()) && measure_depth_ == 0) {
        std::string title;
        const Value* nv2 = h->fields.find("numbering");
        if (auto ns = nv2->get<ev::Str>()) {
          auto r = ev::format_numbering(ns->s, heading_numbers_);
          if (r) title = *r;
        } else if (nv2->is<ev::FuncP>()) {
          std::vector<Value> args;
          for (auto x : heading_numbers_) args.push_back(x);
          if (auto r = ev_.call(nv2->as<ev::FuncP>(), args, this)) title = plain_text(*r);
        }
        Value body = e.fields.find("body") ? *e.fields.find("body") : Value(ev::make_content());
        std::string bt = plain_text(body);
        title = title.empty() ? bt : title + " " + bt;
        if (title.size() > 32767) {
          std::size_t cut = 32767;
          while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
          title.resize(cut);
        }
        outline_.push_back({int(level), title, h->key});
      }
    }
    for (auto it = st->recipes.rbegin(); it != st->recipes.rend(); ++it) {
      const auto& r = *it;
      if (r->kind != ev::StyleEntry::Kind::show_fn || r->selector != "heading") continue;
      if (std::find(h->applied.begin(), h->applied.end(), r->id) != h->applied.end()) continue;
      h->applied.push_back(r->id);
      here_ = pages_.size();
      auto c = displayed(ev_.call_show(r->fn, ev::make_content({h}), this));
      if (!c) return;
      walk(*c, s2, w);
      return;
    }
    // built-in realisation
    std::string numbers;
    if (auto ns = h->fields.find("numbering")->get<ev::Str>()) {
      std::vector<std::int64_t> nums(heading_numbers_.begin(), heading_numbers_.end());
      auto r = ev::format_numbering(ns->s, nums);
      if (r) numbers = *r;
    }
    double rel = level == 1 ? 1.4 : level == 2 ? 1.2 : 1.0;
    auto text = std::make_shared<Elem>();
    text->kind = EK::Elem;
    text->name = "text";
    text->fields.set("weight", ev::Str{"bold"});
    text->fields.set("size", Length{0, rel});
    std::vector<ElemP> inner;
    if (!numbers.empty()) {
      auto t = std::make_shared<Elem>();
      t->kind = EK::Text;
      t->text = numbers;
      inner.push_back(t);
      auto hh = std::make_shared<Elem>();
      hh->kind = EK::Elem;
      hh->name = "h";
      hh->fields.set("amount", Length{0, 0.3});
      inner.push_back(hh);
    }
    if (const Value* b = e.fields.find("body"))
      if (auto bc = b->get<Content>()) inner.insert(inner.end(), (*bc)->begin(), (*bc)->end());
    text->fields.set("body", ev::make_content(std::move(inner)));
    auto block = std::make_shared<Elem>();
    block->kind = EK::Elem;
    block->name = "block";
    block->fields.set("sticky", true);
    block->fields.set("above", Length{0, 1.25 * rel});
    block->fields.set("below", Length{0, 0.75 * rel});
    block->fields.set("body", ev::make_content({text}));
    w.flush();
    Child c; c.kind = Child::Kind::block;
    c.elem = block;
    c.style = s2;
    w.out.push_back(std::move(c));
  }

  // ------------------------------------------------------------ fonts
  std::optional<std::size_t> nearest(const std::vector<std::size_t>& faces, const TextStyle& t) {
    std::optional<std::size_t> best;
    std::tuple<int, int, int, std::size_t> bk{};
    for (std::size_t i : faces) {
      const FontInfo& fi = fonts_[i]->info();
      int sr = fi.style == t.style ? 0
               : (fi.style != FontStyle::normal && t.style != FontStyle::normal) ? 1
                                                                                 : 2;
      std::tuple<int, int, int, std::size_t> k{sr, std::abs(int(fi.weight) - t.weight), std::abs(int(fi.stretch) - 1000), i};
      if (!best || k < bk) { best = i; bk = k; }
    }
    return best;
  }

  const FontData* first_face(const TextStyle& t) {
    for (const auto& f : t.families) {
      auto it = families_.find(f);
      if (it != families_.end()) if (auto i = nearest(it->second, t)) return &fonts_[*i]->data();
    }
    return fonts_.empty() ? nullptr : &fonts_[0]->data();
  }

  std::unordered_map<std::string, std::size_t> select_cache_;

  // Single code points are looked up by (style id, code point) without building a string key.
  std::unordered_map<const TextStyle*, std::uint32_t> select_style_ids_;
  std::unordered_map<std::string, std::uint32_t> select_style_keys_;
  std::unordered_map<std::uint64_t, std::size_t> select_fast_;

  std::vector<std::shared_ptr<const TextStyle>> select_keep_;  // keeps the keyed addresses alive

  std::size_t select(const std::shared_ptr<const TextStyle>& tp, const std::u32string& cluster) {
    const TextStyle& t = *tp;
    if (cluster.size() == 1) {
      std::uint32_t sid;
      if (auto it = select_style_ids_.find(&t); it != select_style_ids_.end()) {
        sid = it->second;
      } else {
        std::string sk;
        for (const auto& f : t.families) sk += f + '\x01';
        sk += std::to_string(t.weight) + ',' + std::to_string(int(t.style));
        auto [kit, fresh] = select_style_keys_.emplace(sk, std::uint32_t(select_style_keys_.size()));
        (void)fresh;
        sid = kit->second;
        select_style_ids_.emplace(&t, sid);
        select_keep_.push_back(tp);
      }
      std::uint64_t fk = (std::uint64_t(sid) << 32) | std::uint64_t(cluster[0]);
      if (auto it = select_fast_.find(fk); it != select_fast_.end()) return it->second;
      std::size_t r = select_slow(t, cluster);
      select_fast_.emplace(fk, r);
      return r;
    }
    return select_slow(t, cluster);
  }

  std::size_t select_slow(const TextStyle& t, const std::u32string& cluster) {
    std::string key;
    for (const auto& f : t.families) key += f + '\x01';
    key += std::to_string(t.weight) + ',' + std::to_string(int(t.style)) + ',';
    for (char32_t c : cluster) base::append(key, c);
    if (auto it = select_cache_.find(key); it != select_cache_.end()) return it->second;
    auto covers = [&](std::size_t i) {
      for (char32_t c : cluster) {
        if (u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
            u_hasBinaryProperty(UChar32(c), UCHAR_VARIATION_SELECTOR))
          continue;
        if (!fonts_[i]->covers(c)) return false;
      }
      return true;
    };
    std::optional<std::size_t> out;
    for (const auto& f : t.families) {
      auto it = families_.find(f);
      if (it == families_.end()) continue;
      std::vector<std::size_t> ok;
      for (std::size_t i : it->second)
        if (covers(i)) ok.push_back(i);
      if (!ok.empty()) { out = nearest(ok, t); break; }
    }
    if (!out) {
      for (std::size_t i = 0; i < fonts_.size(); ++i)
        if (covers(i)) {
          auto& fam = families_[lower(fonts_[i]->info().family)];
          std::vector<std::size_t> ok;
          for (std::size_t j : fam)
            if (covers(j)) ok.push_back(j);
          out = nearest(ok, t);
          break;
        }
    }
    if (!out) {
      for (const auto& f : t.families) {
        auto it = families_.find(f);
        if (it != families_.end()) { out = nearest(it->second, t); break; }
      }
      if (!out) out = 0;
      char32_t c = cluster.empty() ? 0 : cluster[0];
      if (c != 0xFFFC && c != 0x2028 && c != '\n' && c != '\r' && c != '\t' && c != ' ') {
        std::string s;
        base::append(s, c);
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X", unsigned(c));
        warn("no font has a glyph for \"" + s + "\" (" + hex + ")");
      }
    }
    select_cache_[key] = *out;
    return *out;
  }

  // ------------------------------------------------------------ paragraphs
  struct Shaped {
    std::size_t start = 0, end = 0;  // byte range in the paragraph text
    std::size_t font = 0;
    std::shared_ptr<const TextStyle> ts;
    struct G {
      std::uint32_t id;
      std::uint32_t cluster;
      double adv, dx, dy;
      bool unsafe;
    };
    std::vector<G> glyphs;
  };

  struct Seg {  // a piece's range in the paragraph text
    std::size_t start, end;
    std::size_t piece;
  };

  std::vector<Shaped::G> shape(const std::string& text, std::size_t s, std::size_t e, std::size_t font,
                               const TextStyle& ts) {
    const FontData& fd = fonts_[font]->data();
    hb_buffer_t* buf = hb_buffer_create();
    hb_buffer_set_cluster_level(buf, HB_BUFFER_CLUSTER_LEVEL_MONOTONE_CHARACTERS);
    hb_buffer_set_flags(buf, hb_buffer_flags_t(HB_BUFFER_FLAG_PRODUCE_UNSAFE_TO_CONCAT));
    hb_buffer_add_utf8(buf, text.data(), int(text.size()), unsigned(s), int(e - s));
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buf);
    hb_buffer_set_direction(buf, HB_DIRECTION_LTR);
    hb_buffer_set_language(buf, hb_language_from_string(ts.lang.c_str(), -1));
    std::vector<hb_feature_t> feats;
    auto feat = [&](const char* tag, unsigned v) {
      hb_feature_t f;
      f.tag = hb_tag_from_string(tag, 4);
      f.value = v;
      f.start = HB_FEATURE_GLOBAL_START;
      f.end = HB_FEATURE_GLOBAL_END;
      feats.push_back(f);
    };
    feat("kern", ts.kerning ? 1 : 0);
    bool tracked = ts.tracking.abs != 0 || ts.tracking.em != 0;
    if (tracked) { feat("liga", 0); feat("clig", 0); }
    if (ts.number_width == 1) feat("tnum", 1);
    if (ts.number_width == 2) feat("pnum", 1);
    if (ts.smallcaps) feat("smcp", 1);
    if (ts.smallcaps_all) feat("c2sc", 1);
    hb_shape(fd.font, buf, feats.data(), unsigned(feats.size()));
    unsigned n = 0;
    hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf, &n);
    hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf, &n);
    double k = ts.size / fd.upem;
    std::vector<Shaped::G> out;
    out.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
      out.push_back({info[i].codepoint, info[i].cluster, pos[i].x_advance * k, pos[i].x_offset * k,
                     pos[i].y_offset * k,
                     (hb_glyph_info_get_glyph_flags(&info[i]) & HB_GLYPH_FLAG_UNSAFE_TO_BREAK) != 0});
    }
    hb_buffer_destroy(buf);
    return out;
  }

  class Para : public LineSource {
   public:
    Layouter& L;
    std::string text;
    std::vector<Piece> pieces;
    std::vector<Seg> segs;
    std::vector<Shaped> runs;
    std::vector<Breakpoint> bps;
    StyleP style;
    double width_first = 0, width_rest = 0;
    double indent_first = 0, indent_rest = 0;
    struct Built {
      std::vector<FrameItem> items;  // positioned relative to the line start (x) and baseline (y = 0)
      Measured m;
      double top = 0, bottom = 0;
      bool has_frac = false;
      double frac_total = 0;
      std::string visible;
    };
    std::map<std::pair<std::size_t, std::size_t>, Measured> cache;
    std::vector<std::uint8_t> h_kind;  // per text byte: 1 weak h, 2 fixed h starts here
    std::vector<std::size_t> special;  // segments holding h or boxes

    explicit Para(Layouter& l) : L(l) {}

    const std::vector<Breakpoint>& breakpoints() const override { return bps; }
    double width(bool first) const override { return first ? width_first : width_rest; }
    std::size_t trimmed_count(std::size_t i, std::size_t j) const override {
      std::size_t a = bps[i].end, b = bps[j].end;
      std::u32string s = base::to_u32(std::string_view(text).substr(a, b - a));
      std::size_t lo = 0, hi = s.size();
      while (lo < hi && u_isUWhiteSpace(UChar32(s[lo]))) ++lo;
      while (hi > lo && u_isUWhiteSpace(UChar32(s[hi - 1]))) --hi;
      return hi - lo;
    }
    Measured measure(std::size_t start, std::size_t bp, bool first) override {
      auto key = std::make_pair(start, bp);
      if (auto it = cache.find(key); it != cache.end()) return it->second;
      Built b = build(start, bps[bp].end, first, false);
      cache[key] = b.m;
      return b.m;
    }

    static bool hangs(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x2028 || c == 0x3000; }

    Built build(std::size_t s, std::size_t e, bool first, bool materialise) {
      Built b;
      // trailing white space hangs
      std::size_t ve = e;
      while (ve > s) {
        std::size_t p = ve - 1;
        while (p > s && (static_cast<unsigned char>(text[p]) & 0xC0) == 0x80) --p;
        std::size_t l;
        char32_t c = base::decode(text, p, l);
        bool weak_h = p < h_kind.size() && h_kind[p] == 1;
        if (!hangs(c) && !weak_h && c != 0x00A0) break;
        if (c == 0x00A0) break;
        // a fixed h is not white space that hangs
        if (p < h_kind.size() && h_kind[p] == 2) break;
        ve = p;
      }
      double x = first ? indent_first : indent_rest;
      double x0 = x;
      const double tab = 36.0;
      bool have_last = false;
      std::size_t last_run_glyphs = 0;
      double last_adv = 0;
      char32_t last_char = 0;
      std::size_t item_count = 0;
      // text runs
      std::size_t seg_i = 0;
      for (std::size_t ri = 0; ri < runs.size(); ++ri) {
        (void)seg_i;
        const Shaped& r = runs[ri];
        std::size_t a = std::max(r.start, s), z = std::min(r.end, ve);
        if (a >= z) {
          continue;
        }
        // glyphs of [a, z): reuse when the cut is safe, else reshape the piece
        std::vector<Shaped::G> local;
        const std::vector<Shaped::G>* gl = &r.glyphs;
        std::size_t g0 = 0, g1 = r.glyphs.size();
        auto index_of = [&](std::size_t off) {
          std::size_t i = 0;
          while (i < r.glyphs.size() && r.glyphs[i].cluster < off) ++i;
          return i;
        };
        if (a > r.start || z < r.end) {
          g0 = index_of(a);
          g1 = index_of(z);
          bool safe = (a == r.start || (g0 < r.glyphs.size() && !r.glyphs[g0].unsafe && r.glyphs[g0].cluster == a)) &&
                      (z == r.end || (g1 < r.glyphs.size() && !r.glyphs[g1].unsafe && r.glyphs[g1].cluster == z));
          if (!safe) {
            local = L.shape(text, a, z, r.font, *r.ts);
            gl = &local;
            g0 = 0;
            g1 = local.size();
          }
        }
        const TextStyle& ts = *r.ts;
        const FontData& fd = L.fonts_[r.font]->data();
        double tracking = ts.tracking.resolve(ts.size);
        FrameItem it;
        it.kind = FrameItem::Kind::text;
        it.x = x;
        it.y = -ts.shift;
        it.run.font = L.fonts_[r.font];
        it.run.size = ts.size;
        it.run.fill = ts.fill;
        it.run.link = ts.link;
        double k = ts.size / fd.upem;
        std::size_t run_glyphs = 0;
        for (std::size_t g = g0; g < g1; ++g) {
          const auto& G = (*gl)[g];
          std::size_t cl = G.cluster;
          std::size_t l;
          char32_t c = base::decode(text, cl, l);
          double adv = G.adv;
          // cluster end
          std::size_t next_cl = g + 1 < g1 ? (*gl)[g + 1].cluster : z;
          bool begins = g == g0 || (*gl)[g - 1].cluster != G.cluster;
          bool ends = g + 1 >= g1 || (*gl)[g + 1].cluster != G.cluster;
          if (c == '\t') {
            double target = std::floor((x - x0 + 1e-6) / tab + 1) * tab;
            if (target - (x - x0) <= kEpsilon) target += tab;
            adv = target - (x - x0);
          }
          if (ends) adv += tracking;
          bool is_space = (c == ' ' || c == 0x00A0 || c == 0x3000);
          if (is_space) {
            b.m.spaces += 1;
            b.m.space_width += std::isfinite(G.adv) ? G.adv : 0;
          }
          if (materialise) {
            Glyph out;
            out.id = G.id;
            out.advance = adv;
            out.font_advance = hb_font_get_glyph_h_advance(fd.font, G.id) * k;
            out.dx = G.dx;
            out.dy = G.dy;
            if (begins) out.text = text.substr(cl, (next_cl > cl ? next_cl : cl + l) - cl);
            it.run.glyphs.push_back(std::move(out));
          }
          ++run_glyphs;
          last_adv = adv;
          x += adv;
          last_char = c;
        }
        double top = 0, bottom = 0;
        L.edges(ts, fd, top, bottom);
        b.top = std::max(b.top, top + ts.shift);
        b.bottom = std::max(b.bottom, bottom - ts.shift);
        // decorations
        if (materialise && !ts.decos.empty() && !ts.hidden) {
          for (const auto& d : ts.decos) {
            FrameItem ln;
            ln.kind = FrameItem::Kind::line;
            double thick = d.stroke && d.stroke->thickness ? d.stroke->thickness->resolve(ts.size)
                                                            : (d.strike ? fd.strike_size : fd.underline_thickness) * k;
            double off = d.offset ? d.offset->resolve(ts.size)
                                  : (d.strike ? fd.strike_pos * k : -fd.underline_pos * k);
            double yy = d.strike ? -off - ts.shift : off - ts.shift;
            ln.x = it.x;
            ln.y = yy;
            ln.x2 = x;
            ln.y2 = yy;
            StrokeSpec sp;
            sp.thickness = thick;
            sp.paint = d.stroke && d.stroke->paint ? *d.stroke->paint : ts.fill;
            sp.dash = d.stroke ? d.stroke->dash : "";
            ln.stroke = sp;
            b.items.push_back(ln);
          }
        }
        if (run_glyphs > 0) {
          ++item_count;
          have_last = true;
          last_run_glyphs = run_glyphs;
          if (materialise && !ts.hidden) b.items.push_back(std::move(it));
        }
        // interleave non-text pieces positioned inside this run? they are separate segments below
      }
      // non-text pieces: h, boxes (placed by their text position)
      // recompute x positions in text order so that boxes and h sit between runs
      b.m.width = 0;
      {
        // order items by text position: runs are already in order; h and boxes are segments
        std::vector<std::pair<std::size_t, int>> order;  // (text offset, kind 0 run 1 seg)
        (void)order;
      }
      // A simple pass in text order over segments that are not text, adding their widths.
      double extra = 0;
      for (std::size_t si : special) {
        const Seg& sg = segs[si];
        const Piece& p = pieces[sg.piece];
        if (sg.start < s || sg.start >= ve) continue;
        if (p.kind == Piece::Kind::h) {
          if (p.fr > 0) { b.has_frac = true; b.frac_total += p.fr; }
          else extra += p.amount;
          ++item_count;
        } else if (p.kind == Piece::Kind::box && L.box_fraction(p) > 0) {
          b.has_frac = true;
          b.frac_total += L.box_fraction(p);
          ++item_count;
        } else if (p.kind == Piece::Kind::box) {
          const Frame* f = L.box_frame(p, width_first);
          if (f) {
            extra += f->width;
            b.top = std::max(b.top, f->baseline);
            b.bottom = std::max(b.bottom, f->height - f->baseline);
          }
          ++item_count;
        }
      }
      b.m.width = x - x0 + extra;
      // overhang of the last glyph
      if (have_last && (item_count > 1 || last_run_glyphs > 1)) {
        const TextStyle* ts = nullptr;
        for (const auto& r : runs)
          if (r.start < ve && r.end >= ve) ts = r.ts.get();
        if (ts && ts->overhang) {
          double share = 0;
          switch (last_char) {
            case '.': case ',': share = 0.8; break;
            case ':': case ';': share = 0.3; break;
            case '-': share = 0.55; break;
            case 0x2013: case 0x2014: share = 0.2; break;
            default: break;
          }
          b.m.width -= share * last_adv;
        }
      }
      if (materialise) {
        b.visible = text.substr(s, ve - s);
        if (extra != 0 || b.has_frac) b.items = L.position_mixed(*this, s, ve, first, b.items);
      }
      return b;
    }
  };

  Piece::Kind piece_at(const Para& p, std::size_t off) {
    for (const auto& sg : p.segs)
      if (sg.start <= off && off < sg.end) return p.pieces[sg.piece].kind;
    return Piece::Kind::text;
  }

  void edges(const TextStyle& ts, const FontData& fd, double& top, double& bottom) {
    double k = ts.size / fd.upem;
    switch (ts.top_kind) {
      case 0: top = fd.ascender * k; break;
      case 1: top = fd.cap_height * k; break;
      case 2: top = fd.x_height * k; break;
      case 3: top = 0; break;
      default: top = ts.top_len;
    }
    switch (ts.bottom_kind) {
      case 0: bottom = 0; break;
      case 1: bottom = -fd.descender * k; break;
      default: bottom = -ts.bottom_len;
    }
  }

  double box_fraction(const Piece& p) {
    if (p.kind != Piece::Kind::box || !p.elem) return 0;
    const Value* wv = field(*p.elem, p.style, "width");
    return wv && wv->is<ev::Fraction>() ? std::max(0.0, wv->as<ev::Fraction>().v) : 0;
  }

  // A box of a fixed width (its share of a line's leftover).
  Frame sized_box_frame(const Piece& p, double width) {
    const Elem& e = *p.elem;
    std::vector<Child> kids = body_children(e, p.style);
    double size = p.style->text->size;
    auto ins = sides_of(field(e, p.style, "inset"), {Value(Length{}), Value(Length{}), Value(Length{}), Value(Length{})});
    auto rel = [&](const Value& v, double base) {
      auto r = ev::check_type(v, "relative");
      return r ? r->as<ev::Relative>().resolve(base, size) : 0.0;
    };
    double il = rel(ins[0], width), it_ = rel(ins[1], width), ir = rel(ins[2], width), ib = rel(ins[3], width);
    auto frames = layout_flow(kids, std::max(0.0, width - il - ir), kInf, kInf, here_);
    Frame body = frames.empty() ? Frame{} : frames[0];
    Frame f;
    f.width = width;
    f.height = body.height + it_ + ib;
    if (const Value* hv = field(e, p.style, "height"); hv && !hv->is<ev::AutoV>()) f.height = rel(*hv, 0);
    add_fill_stroke(f.items, e, p.style, 0, 0, f.width, f.height);
    f.baseline = first_baseline(body, it_).value_or(f.height);
    FrameItem g;
    g.kind = FrameItem::Kind::group;
    g.x = il;
    g.y = it_;
    g.group = std::make_shared<Frame>(std::move(body));
    f.items.push_back(std::move(g));
    return f;
  }

  // repeat: copies of its body across the region's width, the gaps widened to fill it exactly.
  std::vector<Frame> layout_repeat(const Child& c, double width) {
    const Elem& e = *c.elem;
    const StyleP& st = c.style;
    double size = st->text->size;
    std::vector<Child> kids = body_children(e, st);
    auto frames = layout_flow(kids, kInf, kInf, kInf, here_, true);
    Frame body = frames.empty() ? Frame{} : frames[0];
    double w = body.width, gap = 0;
    if (const Value* g = field(e, st, "gap"); g && g->is<Length>()) gap = g->as<Length>().resolve(size);
    bool justify = true;
    if (const Value* j = field(e, st, "justify"); j && j->is<bool>()) justify = j->as<bool>();
    double W = std::isfinite(width) ? width : w;
    std::size_t n = w + gap > 1e-9 ? std::size_t(std::max(0.0, std::floor((W + gap) / (w + gap) + 1e-9))) : 0;
    n = std::min<std::size_t>(n, 10000);
    double g2 = justify && n > 1 ? (W - double(n) * w) / double(n - 1) : gap;
    Frame f;
    f.width = W;
    f.height = body.height;
    f.baseline = first_baseline(body, 0).value_or(body.height);
    for (std::size_t i = 0; i < n; ++i) {
      FrameItem it;
      it.kind = FrameItem::Kind::group;
      it.x = double(i) * (w + g2);
      it.group = std::make_shared<Frame>(body);
      f.items.push_back(std::move(it));
    }
    return {f};
  }

  // Box frames by element, available width and page (a box may hold contextual content); the element is
  // kept alive so that its address is never reused while cached.
  std::map<std::tuple<const Elem*, double, std::size_t>, std::pair<ElemP, Frame>> box_cache_;
  const Frame* box_frame(const Piece& p, double avail) {
    auto ckey = std::make_tuple(p.elem.get(), avail, here_);
    auto it = box_cache_.find(ckey);
    if (it != box_cache_.end()) return &it->second.second;
    const Elem& e = *p.elem;
    Frame f;
    std::vector<Child> kids = body_children(e, p.style);
    double size = p.style->text->size;
    auto ins = sides_of(field(e, p.style, "inset"), {Value(Length{}), Value(Length{}), Value(Length{}), Value(Length{})});
    auto rel = [&](const Value& v, double base) {
      auto r = ev::check_type(v, "relative");
      // a ratio of an unbounded width (measuring) counts as nothing
      return r ? r->as<ev::Relative>().resolve(std::isfinite(base) ? base : 0, size) : 0.0;
    };
    double il = rel(ins[0], avail), it_ = rel(ins[1], avail), ir = rel(ins[2], avail), ib = rel(ins[3], avail);
    const Value* wv = field(e, p.style, "width");
    double width = -1;
    if (wv && !wv->is<ev::AutoV>() && !wv->is<ev::Fraction>()) width = rel(*wv, avail);
    double inner_w = width >= 0 ? width - il - ir : (std::isfinite(avail) ? avail - il - ir : kInf);
    auto frames = layout_flow(kids, inner_w, kInf, kInf, here_, width < 0);
    Frame body = frames.empty() ? Frame{} : frames[0];
    double w = width >= 0 ? width : body.width + il + ir;
    double h = body.height + it_ + ib;
    if (const Value* hv = field(e, p.style, "height"); hv && !hv->is<ev::AutoV>()) h = rel(*hv, 0);
    f.width = w;
    f.height = h;
    add_fill_stroke(f.items, e, p.style, 0, 0, w, h);
    FrameItem g;
    g.kind = FrameItem::Kind::group;
    g.x = il;
    g.y = it_;
    g.group = std::make_shared<Frame>(body);
    f.items.push_back(g);
    f.baseline = first_baseline(body, it_).value_or(h);
    return &(box_cache_[ckey] = std::make_pair(p.elem, std::move(f))).second;
  }

  static std::optional<double> first_baseline(const Frame& f, double dy) {
    for (const auto& it : f.items) {
      if (it.kind == FrameItem::Kind::line_info) return dy + it.y + it.baseline;
      if (it.kind == FrameItem::Kind::group && it.group)
        if (auto b = first_baseline(*it.group, dy + it.y)) return b;
    }
    return std::nullopt;
  }

  // Places text runs, h and boxes of a line in text order (lines that hold boxes or h).
  std::vector<FrameItem> position_mixed(Para& p, std::size_t s, std::size_t ve, bool first,
                                        const std::vector<FrameItem>& runs_items) {
    std::vector<FrameItem> out;
    double x = first ? p.indent_first : p.indent_rest;
    // map text items to their start offsets
    std::size_t ti = 0;
    std::vector<std::pair<std::size_t, const FrameItem*>> text_items;
    for (const auto& r : p.runs) {
      std::size_t a = std::max(r.start, s), z = std::min(r.end, ve);
      if (a >= z) continue;
      (void)z;
      while (ti < runs_items.size() && runs_items[ti].kind != FrameItem::Kind::text) {
        out.push_back(runs_items[ti]);
        ++ti;
      }
      if (ti < runs_items.size()) text_items.emplace_back(a, &runs_items[ti++]);
    }
    for (; ti < runs_items.size(); ++ti) out.push_back(runs_items[ti]);
    std::vector<std::pair<std::size_t, int>> order;
    for (std::size_t i = 0; i < text_items.size(); ++i) order.emplace_back(text_items[i].first, int(i));
    for (std::size_t i = 0; i < p.segs.size(); ++i) {
      const Piece& pc = p.pieces[p.segs[i].piece];
      if (p.segs[i].start >= s && p.segs[i].start < ve && (pc.kind == Piece::Kind::h || pc.kind == Piece::Kind::box))
        order.emplace_back(p.segs[i].start, -1 - int(i));
    }
    std::stable_sort(order.begin(), order.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto [off, idx] : order) {
      if (idx >= 0) {
        FrameItem it = *text_items[std::size_t(idx)].second;
        double w = 0;
        for (const auto& g : it.run.glyphs) w += g.advance;
        double shift = x - it.x;
        it.x = x;
        // decorations of this run follow it
        for (auto& o : out)
          if (o.kind == FrameItem::Kind::line && std::abs(o.x - (it.x - shift)) < 1e-9) { o.x += shift; o.x2 += shift; }
        out.push_back(std::move(it));
        x += w;
      } else {
        const Seg& sg = p.segs[std::size_t(-1 - idx)];
        const Piece& pc = p.pieces[sg.piece];
        if (pc.kind == Piece::Kind::h) {
          FrameItem h;
          h.kind = FrameItem::Kind::tag;
          h.x = x;
          h.w = pc.fr;  // fractions are resolved at commit
          h.text = pc.fr > 0 ? "fr" : "h";
          out.push_back(h);
          x += pc.fr > 0 ? 0 : pc.amount;
        } else if (double fr = box_fraction(pc); fr > 0) {
          FrameItem h;
          h.kind = FrameItem::Kind::tag;
          h.x = x;
          h.w = fr;
          h.text = "fr";
          h.fn = int(sg.piece);
          out.push_back(h);
        } else {
          const Frame* f = box_frame(pc, p.width_first);
          if (f) {
            FrameItem g;
            g.kind = FrameItem::Kind::group;
            g.x = x;
            g.y = -f->baseline;
            g.group = std::make_shared<Frame>(*f);
            out.push_back(g);
            x += f->width;
          }
        }
      }
    }
    return out;
  }

  // Resolves the contextual pieces of a paragraph, collapses spaces and lays out its lines.
  std::vector<Line> layout_par(std::vector<Piece> pieces, const StyleP& st, double width, bool indent_first,
                               std::vector<LineProbe>* probe = nullptr) {
    // contexts
    std::vector<Piece> flat;
    for (auto& p : pieces) {
      if (p.kind != Piece::Kind::context) { flat.push_back(std::move(p)); continue; }
      auto c = displayed(ev_.eval_context(*p.elem->ctx, this));
      if (!c) continue;
      std::vector<Child> kids;
      Walker w{*this, kids, {}, nullptr, false};
      walk(*c, p.style, w);
      for (auto& q : w.pending) flat.push_back(std::move(q));
      for (auto& k : kids)
        for (auto& q : k.pieces) flat.push_back(std::move(q));
    }
    // collapse spaces
    std::vector<Piece> ps;
    for (auto& p : flat) {
      if (p.kind == Piece::Kind::space) {
        if (ps.empty()) continue;
        const Piece& b = ps.back();
        if (b.kind == Piece::Kind::space || b.kind == Piece::Kind::linebreak ||
            (b.kind == Piece::Kind::h && (b.weak || b.fr > 0)))
          continue;
      }
      if ((p.kind == Piece::Kind::linebreak || (p.kind == Piece::Kind::h && (p.weak || p.fr > 0))) && !ps.empty() &&
          ps.back().kind == Piece::Kind::space)
        ps.pop_back();
      ps.push_back(std::move(p));
    }
    while (!ps.empty() && ps.back().kind == Piece::Kind::space) ps.pop_back();

    std::string cache_key;
    if (cache_ && !probe) cache_key = par_key(ps, *st, width, indent_first);
    if (!cache_key.empty()) {
      if (auto it = cache_->entries.find(cache_key); it != cache_->entries.end()) {
        it->second.used = cache_->now;
        ++cache_->hits;
        for (const auto& d : it->second.warnings) warn(d.message, d.hints, d.span);
        return it->second.lines;
      }
    }
    std::size_t warnings_before = warnings_.size();
    auto lines = break_par(std::move(ps), st, width, indent_first, probe);
    if (!cache_key.empty()) {
      ParCache::Entry& en = cache_->entries[cache_key];
      en.lines = lines;
      en.warnings.assign(warnings_.begin() + std::ptrdiff_t(warnings_before), warnings_.end());
      en.used = cache_->now;
    }
    return lines;
  }

  // The key of a paragraph: its items and every style value its lines depend on. Paragraphs with
  // boxes are laid out each time (a box may hold contextual content).
  std::unordered_map<const TextStyle*, std::string> ts_keys_;
  std::vector<std::shared_ptr<const TextStyle>> ts_keep_;
  const std::string& ts_key(const std::shared_ptr<const TextStyle>& tp) {
    if (auto it = ts_keys_.find(tp.get()); it != ts_keys_.end()) return it->second;
    const TextStyle& t = *tp;
    std::string k;
    for (const auto& f : t.families) k += f + '\x01';
    auto num = [&](double d) { k.append(reinterpret_cast<const char*>(&d), sizeof d); };
    num(t.size);
    k += std::to_string(t.weight) + ',' + std::to_string(int(t.style)) + ',' + std::to_string(t.fill.rgb) + ',' +
         std::to_string(t.fill.r) + ',' + std::to_string(t.fill.g) + ',' + std::to_string(t.fill.b) + ',' + t.lang +
         ',' + t.region + ',';
    num(t.tracking.abs);
    num(t.tracking.em);
    k += char('0' + t.kerning) + std::string(1, char('0' + t.overhang)) + std::to_string(t.top_kind) + ',';
    num(t.top_len);
    k += std::to_string(t.bottom_kind);
    num(t.bottom_len);
    k += char('0' + t.upper) + std::string(1, char('0' + t.smallcaps)) + char('0' + t.smallcaps_all) +
         std::to_string(t.number_width);
    num(t.shift);
    k += char('0' + t.hidden);
    k += t.link;
    k += '\x05';
    for (const auto& d : t.decos) {
      k += d.strike ? 'S' : 'U';
      if (d.offset) { num(d.offset->abs); num(d.offset->em); }
      if (d.stroke) {
        k += 's';
        if (d.stroke->thickness) { num(d.stroke->thickness->abs); num(d.stroke->thickness->em); }
        if (d.stroke->paint) k += std::to_string(d.stroke->paint->rgb) + std::to_string(d.stroke->paint->r) + ',' +
                                  std::to_string(d.stroke->paint->g) + ',' + std::to_string(d.stroke->paint->b);
        k += d.stroke->dash;
      }
      k += ';';
    }
    ts_keep_.push_back(tp);
    return ts_keys_[tp.get()] = std::move(k);
  }

  std::string par_key(const std::vector<Piece>& ps, const Style& st, double width, bool indent_first) {
    std::string k;
    auto num = [&](double d) { k.append(reinterpret_cast<const char*>(&d), sizeof d); };
    num(width);
    k += char('0' + indent_first);
    k += ts_key(st.text);
    k += '\x02';
    const ParStyle& p = st.par;
    for (double d : {p.first_indent.abs, p.first_indent.em, p.hanging.abs, p.hanging.em, p.lim_min, p.lim_max}) num(d);
    k += char('0' + p.justify) + std::string(1, char('0' + p.first_all)) + char('0' + st.align_h);
    const TextStyle* last = nullptr;
    std::uint32_t last_id = 0;
    for (const auto& pc : ps) {
      if (pc.kind == Piece::Kind::box || pc.kind == Piece::Kind::context) return {};
      k += char('a' + int(pc.kind));
      if (pc.ts.get() != last) {
        last = pc.ts.get();
        ++last_id;
        k += '\x03';
        k += ts_key(pc.ts);
        k += '\x03';
      }
      if (pc.kind == Piece::Kind::h) { num(pc.amount); num(pc.fr); k += char('0' + pc.weak); }
      if (pc.kind == Piece::Kind::tag) k += pc.text;
      k += pc.text;
      k += '\x04';
    }
    (void)last_id;
    return k;
  }

  std::vector<Line> break_par(std::vector<Piece> ps, const StyleP& st, double width, bool indent_first,
                              std::vector<LineProbe>* probe) {
    Para para(*this);
    para.style = st;
    const TextStyle& pts = *st->text;
    double size = pts.size;
    double fi = st->par.first_indent.resolve(size);
    double hi = st->par.hanging.resolve(size);
    para.indent_first = (indent_first || st->par.first_all) ? fi : 0;
    para.indent_rest = hi;
    para.width_first = width - para.indent_first;
    para.width_rest = width - para.indent_rest;
    // the text
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const Piece& p = ps[i];
      std::size_t s = para.text.size();
      switch (p.kind) {
        case Piece::Kind::text: para.text += p.text; break;
        case Piece::Kind::space: para.text += ' '; break;
        case Piece::Kind::h: if (p.amount != 0 || p.fr > 0 || !p.weak) para.text += ' '; break;
        case Piece::Kind::box: para.text += "\uFFFC"; break;
        case Piece::Kind::linebreak: para.text += "\u2028"; break;
        default: break;
      }
      para.segs.push_back({s, para.text.size(), i});
    }
    para.pieces = std::move(ps);
    para.h_kind.assign(para.text.size() + 1, 0);
    for (std::size_t si = 0; si < para.segs.size(); ++si) {
      const Piece& p = para.pieces[para.segs[si].piece];
      if (p.kind == Piece::Kind::h || p.kind == Piece::Kind::box) para.special.push_back(si);
      if (p.kind == Piece::Kind::h && para.segs[si].end > para.segs[si].start) para.h_kind[para.segs[si].start] = p.weak ? 1 : 2;
    }
    // runs by style and face
    for (const auto& sg : para.segs) {
      const Piece& p = para.pieces[sg.piece];
      if (p.kind != Piece::Kind::text && p.kind != Piece::Kind::space) continue;
      std::size_t i = sg.start;
      while (i < sg.end) {
        std::size_t l;
        std::u32string cl;
        std::size_t cs = i;
        cl += base::decode(para.text, i, l);
        i += l;
        while (i < sg.end) {
          std::size_t l2;
          char32_t c = base::decode(para.text, i, l2);
          auto gc = u_charType(UChar32(c));
          if (gc == U_NON_SPACING_MARK || gc == U_ENCLOSING_MARK || gc == U_COMBINING_SPACING_MARK || c == 0x200D ||
              u_hasBinaryProperty(UChar32(c), UCHAR_VARIATION_SELECTOR)) {
            cl += c;
            i += l2;
          } else {
            break;
          }
        }
        std::size_t font = fonts_.empty() ? 0 : select(p.ts, cl);
        if (!para.runs.empty() && para.runs.back().end == cs && para.runs.back().font == font &&
            (para.runs.back().ts == p.ts || *para.runs.back().ts == *p.ts))
          para.runs.back().end = i;
        else
          para.runs.push_back({cs, i, font, p.ts, {}});
      }
    }
    if (!fonts_.empty())
      for (auto& r : para.runs) r.glyphs = shape(para.text, r.start, r.end, r.font, *r.ts);
    // breakpoints
    if (para.text.empty()) {
      para.bps.push_back({0, true});
    } else {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(para.text);
      std::vector<std::size_t> u16_to_byte(std::size_t(u.length()) + 1, para.text.size());
      {
        std::size_t bi = 0;
        std::int32_t ui = 0;
        while (bi < para.text.size()) {
          std::size_t l;
          char32_t c = base::decode(para.text, bi, l);
          u16_to_byte[std::size_t(ui)] = bi;
          ui += c >= 0x10000 ? 2 : 1;
          if (c >= 0x10000) u16_to_byte[std::size_t(ui - 1)] = bi;
          bi += l;
        }
        u16_to_byte[std::size_t(ui)] = para.text.size();
      }
      UErrorCode err = U_ZERO_ERROR;
      std::string loc = pts.region.empty() ? pts.lang : pts.lang + "_" + upper(pts.region);
      std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createLineInstance(icu::Locale(loc.c_str()), err));
      if (U_SUCCESS(err) && bi) {
        bi->setText(u);
        for (std::int32_t p = bi->next(); p != icu::BreakIterator::DONE; p = bi->next()) {
          std::int32_t status = bi->getRuleStatus();
          bool hard = status >= UBRK_LINE_HARD && status < UBRK_LINE_HARD_LIMIT;
          std::size_t off = u16_to_byte[std::size_t(p)];
          if (p == u.length()) hard = true;
          para.bps.push_back({off, hard});
        }
      }
      if (para.bps.empty() || para.bps.back().end != para.text.size()) para.bps.push_back({para.text.size(), true});
    }
    // break
    bool justify = st->par.justify;
    std::vector<std::size_t> chosen = linebreak(para, justify);
    // commit
    std::vector<Line> lines;
    std::size_t s = 0;
    for (std::size_t li = 0; li < chosen.size(); ++li) {
      std::size_t bp = chosen[li];
      bool first = li == 0;
      auto b = para.build(s, para.bps[bp].end, first, true);
      double W = para.width(first);
      double indent = first ? para.indent_first : para.indent_rest;
      bool mandatory = para.bps[bp].mandatory;
      double width_now = b.m.width;
      // fractions take the leftover
      if (b.has_frac) {
        double left = std::max(0.0, W - b.m.width);
        double shift = 0;
        std::vector<FrameItem> boxes;
        for (auto& it : b.items) {
          it.x += shift;
          if (it.kind == FrameItem::Kind::tag && it.text == "fr") {
            double add = left * it.w / b.frac_total;
            if (it.fn >= 0) {
              // a fractional box: its content is laid out in its share
              Frame f = sized_box_frame(para.pieces[std::size_t(it.fn)], add);
              FrameItem g;
              g.kind = FrameItem::Kind::group;
              g.x = it.x;
              g.y = -f.baseline;
              b.top = std::max(b.top, f.baseline);
              b.bottom = std::max(b.bottom, f.height - f.baseline);
              g.group = std::make_shared<Frame>(std::move(f));
              boxes.push_back(std::move(g));
            }
            shift += add;
          }
        }
        for (auto& g : boxes) b.items.push_back(std::move(g));
        width_now = b.m.width + left;
      }
      bool justified = false;
      if (justify && !mandatory && !b.has_frac && b.m.spaces > 0 && b.m.space_width > 0) {
        double d = W - b.m.width;
        double f = 1 + d / b.m.space_width;
        f = std::clamp(f, st->par.lim_min, st->par.lim_max);
        double shift = 0;
        for (auto& it : b.items) {
          it.x += shift;
          if (it.kind != FrameItem::Kind::text) continue;
          for (auto& g : it.run.glyphs) {
            if (g.text == " " || g.text == "\u00A0" || g.text == "\u3000") {
              double add = (f - 1) * (g.advance);
              g.advance += add;
              shift += add;
            }
          }
        }
        // decorations stretch with their runs
        width_now = b.m.width + (f - 1) * b.m.space_width;
        justified = true;
      }
      double dx = 0;
      if (!justified && !b.has_frac && std::isfinite(W)) {
        if (st->align_h == 1) dx = (W - width_now) / 2;
        else if (st->align_h == 2) dx = W - width_now;
      }
      // line box
      if (b.top == 0 && b.bottom == 0) {
        const FontData* fd = first_face(pts);
        if (fd) edges(pts, *fd, b.top, b.bottom);
      }
      Line ln;
      ln.frame.width = width;
      ln.frame.height = b.top + b.bottom;
      ln.frame.baseline = b.top;
      ln.width = width_now;
      for (auto& it : b.items) {
        it.x += dx;
        it.y += b.top;
        if (it.kind == FrameItem::Kind::line) { it.x2 += dx; it.y2 += b.top; }
        if (it.kind == FrameItem::Kind::tag) continue;
        ln.frame.items.push_back(std::move(it));
      }
      // located tags standing in this line, and link rectangles over its linked runs
      std::size_t line_end = para.bps[bp].end;
      bool last_line = li + 1 == chosen.size();
      for (const auto& sg : para.segs) {
        const Piece& pc = para.pieces[sg.piece];
        if (pc.kind != Piece::Kind::tag) continue;
        if (sg.start < s || sg.start > line_end || (sg.start == line_end && !last_line)) continue;
        double x = indent + dx;
        if (sg.start > s) x += para.build(s, sg.start, first, false).m.width;
        FrameItem t;
        t.kind = FrameItem::Kind::locate;
        t.x = x;
        t.y = 0;
        t.text = pc.text;
        t.is_label = pc.is_label;
        t.fn = pc.fn;
        ln.frame.items.push_back(std::move(t));
      }
      {
        std::vector<FrameItem> links;
        for (const auto& it : ln.frame.items) {
          if (it.kind != FrameItem::Kind::text || it.run.link.empty()) continue;
          double w = 0;
          for (const auto& g : it.run.glyphs) w += g.advance;
          if (!links.empty() && links.back().text == it.run.link && std::abs(links.back().x + links.back().w - it.x) < 0.5) {
            links.back().w = it.x + w - links.back().x;
            continue;
          }
          FrameItem l;
          l.kind = FrameItem::Kind::link;
          l.x = it.x;
          l.y = 0;
          l.w = w;
          l.h = ln.frame.height;
          l.text = it.run.link;
          links.push_back(std::move(l));
        }
        for (auto& l : links) ln.frame.items.push_back(std::move(l));
      }
      FrameItem info;
      info.kind = FrameItem::Kind::line_info;
      info.x = indent + dx;
      info.y = 0;
      info.w = width_now;
      info.h = ln.frame.height;
      info.baseline = b.top;
      std::string vis;
      for (char32_t c : base::to_u32(b.visible)) {
        if (c == 0xFFFC || c == 0x2028) continue;
        base::append(vis, c);
      }
      info.text = vis;
      ln.frame.items.insert(ln.frame.items.begin(), info);
      if (probe) probe->push_back({s, para.bps[bp].end, b.m.width, b.visible});
      lines.push_back(std::move(ln));
      s = para.bps[bp].end;
    }
    return lines;
  }

  // ------------------------------------------------------------ drawing helpers
  void add_fill_stroke(std::vector<FrameItem>& items, const Elem& e, const StyleP& st, double x, double y, double w,
                       double h, bool rect_default = false) {
    double size = st->text->size;
    auto outs = sides_of(field(e, st, "outset"), {Value(Length{}), Value(Length{}), Value(Length{}), Value(Length{})});
    auto rel = [&](const Value& v, double base) {
      auto r = ev::check_type(v, "relative");
      return r ? r->as<ev::Relative>().resolve(base, size) : 0.0;
    };
    double ol = rel(outs[0], w), ot = rel(outs[1], h), orr = rel(outs[2], w), ob = rel(outs[3], h);
    double X = x - ol, Y = y - ot, Wd = w + ol + orr, Ht = h + ot + ob;
    if (const Value* f = field(e, st, "fill"); f && f->is<ev::Color>()) {
      FrameItem r;
      r.kind = FrameItem::Kind::rect;
      r.x = X;
      r.y = Y;
      r.w = Wd;
      r.h = Ht;
      r.fill = f->as<ev::Color>();
      items.push_back(r);
    }
    const Value* sv = field(e, st, "stroke");
    std::array<std::optional<StrokeSpec>, 4> sides;
    auto to_spec = [&](const Value& v) -> std::optional<StrokeSpec> {
      auto s = ev::check_type(v, "stroke");
      if (!s) return std::nullopt;
      const ev::Stroke& k = s->as<ev::Stroke>();
      StrokeSpec sp;
      sp.thickness = k.thickness ? k.thickness->resolve(size) : 1.0;
      sp.paint = k.paint ? *k.paint : ev::Color{};
      sp.dash = k.dash;
      return sp;
    };
    if (rect_default && (!sv || sv->is<ev::AutoV>())) {
      StrokeSpec sp;
      sides = {sp, sp, sp, sp};
    } else if (sv && !sv->is<ev::NoneV>() && !sv->is<ev::AutoV>()) {
      auto ss = sides_of(sv, {});
      for (int i = 0; i < 4; ++i)
        if (!ss[std::size_t(i)].is<ev::NoneV>()) sides[std::size_t(i)] = to_spec(ss[std::size_t(i)]);
    }
    bool all = sides[0] && sides[1] && sides[2] && sides[3] && sides[0]->thickness == sides[1]->thickness &&
               sides[0]->thickness == sides[2]->thickness && sides[0]->thickness == sides[3]->thickness &&
               sides[0]->paint == sides[1]->paint && sides[0]->paint == sides[2]->paint &&
               sides[0]->paint == sides[3]->paint && sides[0]->dash == sides[1]->dash;
    if (all) {
      FrameItem r;
      r.kind = FrameItem::Kind::rect;
      r.x = X;
      r.y = Y;
      r.w = Wd;
      r.h = Ht;
      r.stroke = sides[0];
      items.push_back(r);
      return;
    }
    const double xs[4][4] = {{X, Y, X, Y + Ht}, {X, Y, X + Wd, Y}, {X + Wd, Y, X + Wd, Y + Ht}, {X, Y + Ht, X + Wd, Y + Ht}};
    for (int i = 0; i < 4; ++i) {
      if (!sides[std::size_t(i)]) continue;
      FrameItem l;
      l.kind = FrameItem::Kind::line;
      l.x = xs[i][0];
      l.y = xs[i][1];
      l.x2 = xs[i][2];
      l.y2 = xs[i][3];
      l.stroke = sides[std::size_t(i)];
      items.push_back(l);
    }
  }

  // ------------------------------------------------------------ flow
  struct Spacing {
    double amount = 0;
    int weakness = 0;
  };

  struct FlowState {
    std::vector<Frame> regions;
    Frame cur;
    double y = 0;
    bool has_content = false;
    std::optional<Spacing> pending;  // weak spacing waiting for content
    struct Placed {
      std::size_t child;
      std::size_t items_before;
      double y_before;
      bool sticky;
      bool had_content;
      std::optional<Spacing> pending_before;
    };
    std::vector<Placed> placed;
    std::vector<std::pair<ElemP, StyleP>> places;
    std::vector<std::pair<std::string, bool>> tags;  // flow tags waiting for the next content
    std::size_t tags_from = 0;                        // the child that holds the first of them
    // the footnote area of a page flow
    std::vector<int> fns;
    std::vector<Frame> fn_frames;
    double fn_area = 0;
    std::optional<FootnoteLook> fn_look;
    std::vector<Frame> fn_carry;  // the rest of an entry split at a page foot, for the next pages
  };

  void emit_tags(FlowState& fs, double x, double y) {
    for (auto& [k, lab] : fs.tags) {
      FrameItem t;
      t.kind = FrameItem::Kind::locate;
      t.x = x;
      t.y = y;
      t.text = k;
      t.is_label = lab;
      fs.cur.items.push_back(std::move(t));
    }
    fs.tags.clear();
  }

  // The growth of the footnote area when the entries of these markers join it.
  double fn_growth(FlowState& fs, const std::vector<int>& fns, double width) {
    double g = 0;
    bool empty = fs.fns.empty();
    for (int f : fns) {
      if (std::find(fs.fns.begin(), fs.fns.end(), f) != fs.fns.end()) continue;
      const Frame& fr = entry_frame(f, width);
      if (empty) {
        FootnoteLook lk = footnote_look(f, width);
        g += lk.clearance + lk.separator.height + lk.gap + fr.height;
        empty = false;
      } else {
        g += (fs.fn_look ? fs.fn_look->gap : footnote_look(f, width).gap) + fr.height;
      }
      std::vector<int> nested;
      markers_of(fr, nested);
      nested.erase(std::remove_if(nested.begin(), nested.end(), [&](int n) { return n <= f; }), nested.end());
      if (!nested.empty() && ++fn_depth_ < 16) g += fn_growth(fs, nested, width);
      if (!nested.empty()) --fn_depth_;
    }
    return g;
  }
  // Adds the entries of these markers to the area. An entry that does not fit under the body's bottom
  // (a line placed in an empty region) is split; its rest continues at the top of the next pages' areas.
  void fn_commit(FlowState& fs, const std::vector<int>& fns, double width, double body_bottom, double region_full) {
    for (int f : fns) {
      if (std::find(fs.fns.begin(), fs.fns.end(), f) != fs.fns.end()) continue;
      Frame fr = entry_frame(f, width);
      double before = fs.fn_area;
      if (fs.fn_frames.empty()) {
        if (!fs.fn_look) fs.fn_look = footnote_look(f, width);
        before = fs.fn_look->clearance + fs.fn_look->separator.height + fs.fn_look->gap;
      } else {
        before += fs.fn_look->gap;
      }
      fs.fns.push_back(f);
      double room = region_full - body_bottom - before;
      if (std::isfinite(region_full) && !fits(fr.height, room) && room > 0) {
        double next = region_full - (fs.fn_look->clearance + fs.fn_look->separator.height + fs.fn_look->gap);
        auto parts = layout_flow(entry_kids(f), width, room, std::max(1.0, next), here_);
        if (parts.size() > 1 && !parts[0].items.empty()) {
          fr = std::move(parts[0]);
          for (std::size_t k = 1; k < parts.size(); ++k) fs.fn_carry.push_back(std::move(parts[k]));
        }
      }
      fs.fn_area = before + fr.height;
      std::vector<int> nested;
      markers_of(fr, nested);
      fs.fn_frames.push_back(std::move(fr));
      // entries of footnotes inside this entry follow it
      nested.erase(std::remove_if(nested.begin(), nested.end(), [&](int n) { return n <= f; }), nested.end());
      if (!nested.empty() && ++fn_depth_ < 16) fn_commit(fs, nested, width, body_bottom, region_full);
      if (!nested.empty()) --fn_depth_;
    }
  }
  int fn_depth_ = 0;

  double spacing_of(const Child& c, const char* which, int& weakness) {
    const StyleP& st = c.style;
    double size = st->text->size;
    if (c.kind == Child::Kind::par) {
      weakness = 4;
      return st->par.spacing.resolve(size);
    }
    const Elem& e = *c.elem;
    const Value* v = e.fields.find(which);
    if (!v && (e.name == "block" || e.name == "rect" || e.name == "line" || e.name == "repeat" || e.name == "grid" ||
               e.name == "table" || e.name == "enum"))
      v = prop(st, "block", which);
    if (e.name == "pad") { weakness = 4; return 0; }
    if (v && v->is<Length>()) {
      weakness = 3;
      return v->as<Length>().resolve(size);
    }
    weakness = 4;
    return st->par.spacing.resolve(size);
  }

  void add_weak(FlowState& fs, Spacing x) {
    if (!fs.has_content) return;  // at the region's start weak spacing is dropped
    if (!fs.pending) { fs.pending = x; return; }
    Spacing y = *fs.pending;
    if (x.weakness < y.weakness || (x.weakness == y.weakness && x.amount > y.amount)) fs.pending = x;
  }
  void before_content(FlowState& fs) {
    if (fs.pending) {
      fs.y += fs.pending->amount;
      fs.pending.reset();
    }
  }

  void finish_region(FlowState& fs, double width, double region_h, bool measure_mode) {
    fs.pending.reset();
    if (!fs.fn_frames.empty() && fs.fn_look) {
      // the footnote area: clearance, separator, gap, then the entries, its bottom on the region's bottom
      double bottom = std::isfinite(region_h) ? region_h : fs.y + fs.fn_area;
      double y = bottom - fs.fn_area + fs.fn_look->clearance;
      FrameItem sep;
      sep.kind = FrameItem::Kind::group;
      sep.y = y;
      sep.group = std::make_shared<Frame>(fs.fn_look->separator);
      fs.cur.items.push_back(std::move(sep));
      y += fs.fn_look->separator.height + fs.fn_look->gap;
      for (std::size_t i = 0; i < fs.fn_frames.size(); ++i) {
        if (i) y += fs.fn_look->gap;
        FrameItem g;
        g.kind = FrameItem::Kind::group;
        g.y = y;
        double h = fs.fn_frames[i].height;
        g.group = std::make_shared<Frame>(std::move(fs.fn_frames[i]));
        fs.cur.items.push_back(std::move(g));
        y += h;
      }
    }
    fs.fns.clear();
    fs.fn_frames.clear();
    fs.fn_area = 0;
    std::optional<FootnoteLook> look = std::move(fs.fn_look);
    fs.fn_look.reset();
    Frame f = std::move(fs.cur);
    f.width = width;
    f.height = fs.y;
    if (measure_mode) {
      double w = 0;
      widest(f, 0, w);
      f.width = w;
    }
    // placed items against the region's area
    double area_h = std::isfinite(region_h) ? region_h : f.height;
    for (auto& [ep, st] : fs.places) place_item(f, *ep, st, width, area_h);
    fs.places.clear();
    fs.regions.push_back(std::move(f));
    fs.cur = Frame{};
    fs.y = 0;
    fs.has_content = false;
    fs.placed.clear();
    if (!fs.fn_carry.empty() && look) {
      // the continued entry opens the next page's area, before that page's own entries
      fs.fn_look = look;
      Frame part = std::move(fs.fn_carry.front());
      fs.fn_carry.erase(fs.fn_carry.begin());
      fs.fn_area = look->clearance + look->separator.height + look->gap + part.height;
      fs.fn_frames.push_back(std::move(part));
    }
  }

  static void widest(const Frame& f, double dx, double& w) {
    for (const auto& it : f.items) {
      if (it.kind == FrameItem::Kind::line_info) w = std::max(w, dx + it.x + it.w);
      else if (it.kind == FrameItem::Kind::group && it.group) {
        double inner = 0;
        widest(*it.group, 0, inner);
        if (inner == 0 && std::isfinite(it.group->width)) inner = it.group->width;
        w = std::max(w, dx + it.x + inner);
      } else if (it.kind == FrameItem::Kind::rect) {
        w = std::max(w, dx + it.x + it.w);
      }
    }
  }

  void place_item(Frame& f, const Elem& e, const StyleP& st, double width, double area_h) {
    std::vector<Child> kids = body_children(e, st);
    auto frames = layout_flow(kids, width, kInf, kInf, here_, true);
    if (frames.empty()) return;
    Frame body = frames[0];
    ev::Align a{0, 0};
    if (const Value* av = field(e, st, "alignment")) {
      auto x = av->as<ev::Align>();
      if (x.h >= 0) a.h = x.h;
      if (x.v >= 0) a.v = x.v;
    }
    double size = st->text->size;
    double dx = 0, dy = 0;
    if (const Value* v = field(e, st, "dx")) dx = v->as<ev::Relative>().resolve(std::isfinite(width) ? width : 0, size);
    if (const Value* v = field(e, st, "dy")) dy = v->as<ev::Relative>().resolve(std::isfinite(area_h) ? area_h : 0, size);
    double bw = body.width;
    double x = a.h == 0 ? 0 : a.h == 1 ? (width - bw) / 2 : width - bw;
    double y = a.v == 0 ? 0 : a.v == 1 ? (area_h - body.height) / 2 : area_h - body.height;
    FrameItem g;
    g.kind = FrameItem::Kind::group;
    g.x = x + dx;
    g.y = y + dy;
    g.group = std::make_shared<Frame>(std::move(body));
    f.items.push_back(std::move(g));
  }

  // Lays out flow children in regions of `width`: the first `first_h` high, the others `full_h`.
  // Returns one frame per region used; with `measure_mode` frames are as wide as their content.
  std::vector<Frame> layout_flow(std::vector<Child> kids, double width, double first_h, double full_h,
                                 std::size_t page0, bool measure_mode = false, bool page_flow = false) {
    FlowState fs;
    auto region_h = [&]() { return (fs.regions.empty() ? first_h : full_h) - fs.fn_area; };
    auto full_region_h = [&]() { return fs.regions.empty() ? first_h : full_h; };
    auto page_now = [&]() { return page0 + fs.regions.size(); };
    bool has_update = false;
    std::int64_t pending_update = 0;
    auto content_placed = [&]() {
      if (has_update) {
        std::size_t p = page_now();
        if (!fs.has_content) updates_[p] = pending_update;
        else updates_[p + 1] = pending_update;
        has_update = false;
      }
      fs.has_content = true;
    };
    // move the sticky run before child i with it; returns the index to resume from
    auto next_region = [&](std::size_t i) -> std::size_t {
      std::size_t resume = i;
      std::size_t k = fs.placed.size();
      while (k > 0 && fs.placed[k - 1].sticky) --k;
      if (k < fs.placed.size() && k > 0) {
        const auto& p = fs.placed[k];
        fs.cur.items.resize(p.items_before);
        fs.y = p.y_before;
        resume = p.child;
      }
      finish_region(fs, width, full_region_h(), measure_mode);
      return resume;
    };
    std::size_t guard = 0;
    for (std::size_t i = 0; i < kids.size(); ++i) {
      if (++guard > 2000000) break;
      if (fs.regions.size() > 10001) break;
      Child& c = kids[i];
      here_ = page_now();
      switch (c.kind) {
        case Child::Kind::v: {
          if (c.weak) add_weak(fs, {c.amount, 1});
          else {
            fs.y += c.amount;
          }
          continue;
        }
        case Child::Kind::update: pending_update = c.value; has_update = true; continue;
        case Child::Kind::tag:
          if (fs.tags.empty()) fs.tags_from = i;
          fs.tags.emplace_back(c.key, c.is_label);
          continue;
        case Child::Kind::page_run: continue;
        case Child::Kind::pagebreak: continue;
        case Child::Kind::place: fs.places.emplace_back(c.elem, c.style); continue;
        case Child::Kind::context: {
          measure_style_ = c.style;
          auto cc = displayed(ev_.eval_context(*c.elem->ctx, this));
          if (!cc) continue;
          std::vector<Child> sub;
          walk_into(*cc, c.style, sub);
          kids.erase(kids.begin() + std::ptrdiff_t(i));
          kids.insert(kids.begin() + std::ptrdiff_t(i), sub.begin(), sub.end());
          --i;
          continue;
        }
        case Child::Kind::par: {
          int wk = 4;
          double above = spacing_of(c, "above", wk);
          add_weak(fs, {above, wk});
          bool indent = c.after_par;
          measure_style_ = c.style;
          double avail_w = measure_mode && !std::isfinite(width) ? kInf : width;
          auto lines = layout_par(c.pieces, c.style, avail_w, indent);
          double leading = c.style->par.leading.resolve(c.style->text->size);
          std::size_t li = 0;
          bool first_fragment = true;
          std::size_t par_tag_index = tag_child_index(fs, i);
          while (li < lines.size()) {
            std::size_t items_before = fs.cur.items.size();
            double y_before = fs.y;
            bool had = fs.has_content;
            auto pend = fs.pending;
            before_content(fs);
            // how many lines fit
            double y = fs.y;
            std::size_t n = 0;
            double H = full_region_h();
            double area = fs.fn_area;
            std::vector<double> areas;
            for (std::size_t k = li; k < lines.size(); ++k) {
              double add = (k > li ? leading : 0) + lines[k].frame.height;
              double grow = 0;
              if (page_flow) {
                std::vector<int> fns;
                markers_of(lines[k].frame, fns);
                if (!fns.empty()) grow = fn_growth(fs, fns, width) ;
                // entries of earlier candidate lines of this fragment count too
                if (!areas.empty()) grow += areas.back() - fs.fn_area;
              }
              if (!fits(y + add, H - (fs.fn_area + grow))) break;
              areas.push_back(fs.fn_area + grow);
              area = fs.fn_area + grow;
              y += add;
              ++n;
            }
            (void)area;
            std::size_t rest = lines.size() - li;
            std::size_t take = n;
            if (n < rest) {
              // widows and orphans: keep at least two on each side
              std::size_t total = lines.size();
              std::size_t k_abs = li + n;  // lines placed so far would be k_abs
              while (take > 0) {
                std::size_t before_k = li + take;
                bool ok = (before_k >= 2 || li > 0) && (total - before_k >= 2);
                if (li > 0 && take >= 1 && total - before_k >= 2) ok = true;
                if (li == 0 && before_k < 2) ok = false;
                if (ok) break;
                --take;
              }
              (void)k_abs;
              if (take == 0 && !fs.has_content && !had) take = std::max<std::size_t>(n, 1);
              if (take == 0 && !had && fs.cur.items.size() == items_before && fs.y == y_before) take = std::max<std::size_t>(n, 1);
            }
            if (take == 0) {
              fs.y = y_before;
              fs.pending = pend;
              fs.cur.items.resize(items_before);
              if (first_fragment) {
                std::size_t resume = next_region(i);
                if (resume != i) { i = resume - 1; goto next_child; }
              } else {
                finish_region(fs, width, full_region_h(), measure_mode);
              }
              continue;
            }
            for (std::size_t k = 0; k < take; ++k) {
              if (k > 0 || !first_fragment || li > 0) {
                if (k > 0) fs.y += leading;
              }
              if (k == 0 && !fs.tags.empty()) emit_tags(fs, 0, fs.y);
              if (page_flow) {
                std::vector<int> fns;
                markers_of(lines[li + k].frame, fns);
                if (!fns.empty()) fn_commit(fs, fns, width, fs.y + lines[li + k].frame.height, full_region_h());
              }
              FrameItem g;
              g.kind = FrameItem::Kind::group;
              g.x = 0;
              g.y = fs.y;
              double lh = lines[li + k].frame.height;
              g.group = std::make_shared<Frame>(std::move(lines[li + k].frame));
              fs.cur.items.push_back(std::move(g));
              fs.y += lh;
              content_placed();
            }
            fs.placed.push_back({par_tag_index, items_before, y_before, false, had, pend});
            li += take;
            first_fragment = false;
            if (li < lines.size()) finish_region(fs, width, full_region_h(), measure_mode);
          }
          int wb = 4;
          add_weak(fs, {spacing_of(c, "below", wb), wb});
          continue;
        }
        case Child::Kind::block: {
          int wk = 4;
          double above = spacing_of(c, "above", wk);
          add_weak(fs, {above, wk});
          std::size_t items_before = fs.cur.items.size();
          double y_before = fs.y;
          bool had = fs.has_content;
          auto pend = fs.pending;
          before_content(fs);
          const Elem& e = *c.elem;
          bool sticky = false;
          if (const Value* s = field(e, c.style, "sticky")) sticky = s->as<bool>();
          auto frags = layout_block(c, width, region_h() - fs.y, full_h, page_now(), measure_mode);
          if (frags.empty()) { fs.pending = pend; continue; }
          // an unbreakable or first fragment that does not fit moves on
          if (!fits(fs.y + frags[0].height, region_h()) && had) {
            fs.y = y_before;
            fs.pending = pend;
            fs.cur.items.resize(items_before);
            std::size_t resume = next_region(i);
            i = resume - 1;
            continue;
          }
          if (page_flow && had && frags.size() == 1) {
            std::vector<int> fns;
            markers_of(frags[0], fns);
            if (!fns.empty() && !fits(fs.y + frags[0].height, full_region_h() - fs.fn_area - fn_growth(fs, fns, width))) {
              fs.y = y_before;
              fs.pending = pend;
              fs.cur.items.resize(items_before);
              std::size_t resume = next_region(i);
              i = resume - 1;
              continue;
            }
          }
          if (!fits(fs.y + frags[0].height, region_h()) && frags.size() == 1)
            warn("content is taller than the page and runs past its bottom margin");
          std::size_t tag_index = tag_child_index(fs, i);
          for (std::size_t k = 0; k < frags.size(); ++k) {
            if (k > 0) finish_region(fs, width, full_region_h(), measure_mode);
            double x = 0;
            if (std::isfinite(width)) {
              if (c.style->align_h == 1) x = (width - frags[k].width) / 2;
              else if (c.style->align_h == 2) x = width - frags[k].width;
            }
            if (k == 0 && !fs.tags.empty()) emit_tags(fs, x, fs.y);
            if (page_flow) {
              std::vector<int> fns;
              markers_of(frags[k], fns);
              if (!fns.empty()) fn_commit(fs, fns, width, fs.y + frags[k].height, full_region_h());
            }
            FrameItem g;
            g.kind = FrameItem::Kind::group;
            g.x = x;
            g.y = fs.y;
            double hgt = frags[k].height;
            g.group = std::make_shared<Frame>(std::move(frags[k]));
            fs.cur.items.push_back(std::move(g));
            fs.y += hgt;
            content_placed();
          }
          fs.placed.push_back({tag_index, items_before, y_before, sticky, had, pend});
          int wb = 4;
          add_weak(fs, {spacing_of(c, "below", wb), wb});
          continue;
        }
      }
    next_child:;
    }
    if (!fs.tags.empty()) emit_tags(fs, 0, fs.y);
    finish_region(fs, width, full_region_h(), measure_mode);
    while (!fs.fn_frames.empty()) finish_region(fs, width, full_region_h(), measure_mode);
    return std::move(fs.regions);
  }

  // The child to resume from when the content of child i moves on: its flow tags move with it.
  static std::size_t tag_child_index(const FlowState& fs, std::size_t i) {
    return fs.tags.empty() ? i : fs.tags_from;
  }

  // ------------------------------------------------------------ grids, tables, lists
  struct GCell {
    Content body;
    std::size_t x = 0, y = 0, cs = 1, rs = 1;
    bool header = false;
  };

  static void strip_locates(Frame& f) {
    std::vector<FrameItem> keep;
    for (auto& it : f.items) {
      if (it.kind == FrameItem::Kind::locate) continue;
      if (it.kind == FrameItem::Kind::group && it.group) {
        Frame g = *it.group;
        strip_locates(g);
        it.group = std::make_shared<Frame>(std::move(g));
      }
      keep.push_back(std::move(it));
    }
    f.items = std::move(keep);
  }

  std::optional<ev::Color> cell_fill(const Value* fv, std::size_t x, std::size_t y) {
    if (!fv) return std::nullopt;
    if (fv->is<ev::Color>()) return fv->as<ev::Color>();
    if (auto f = fv->get<ev::FuncP>()) {
      auto r = ev_.call(*f, {Value(std::int64_t(x)), Value(std::int64_t(y))}, this);
      if (!r) { error(r.error()); return std::nullopt; }
      if (r->is<ev::Color>()) return r->as<ev::Color>();
      if (r->is<ev::NoneV>()) return std::nullopt;
      Diagnostic d;
      d.message = std::string("expected color or none, found ") + ev::type_name(*r);
      error(d);
    }
    return std::nullopt;
  }

  std::vector<Frame> layout_grid(const Child& c, double width, double first_h, double full_h, std::size_t page,
                                 bool measure_mode) {
    const Elem& e = *c.elem;
    const StyleP& st = c.style;
    double size = st->text->size;
    bool is_table = e.name == "table";
    double W = std::isfinite(width) ? width : 0;
    // tracks: 0 auto, 1 length, 2 relative, 3 fraction
    struct Track { int kind = 0; double v = 0; ev::Relative rel; };
    std::vector<Track> tracks;
    auto track_of = [&](const Value& v) {
      Track t;
      if (v.is<ev::AutoV>()) t.kind = 0;
      else if (auto l = v.get<Length>()) { t.kind = 1; t.v = l->resolve(size); }
      else if (auto r = v.get<ev::Ratio>()) { t.kind = 2; t.rel = ev::Relative{r->v, {}}; }
      else if (auto r = v.get<ev::Relative>()) { t.kind = 2; t.rel = *r; }
      else if (auto f = v.get<ev::Fraction>()) { t.kind = 3; t.v = f->v; }
      return t;
    };
    if (const Value* cv = field(e, st, "columns")) {
      if (auto n = cv->get<std::int64_t>()) tracks.assign(std::size_t(std::clamp<std::int64_t>(*n, 1, 1000)), Track{});
      else if (auto a = cv->get<ev::ArrayP>()) for (const auto& v : **a) tracks.push_back(track_of(v));
      else tracks.push_back(track_of(*cv));
    }
    if (tracks.empty()) tracks.push_back(Track{});
    const std::size_t ncols = tracks.size();
    auto len_field = [&](const char* n) {
      const Value* v = field(e, st, n);
      return v && v->is<Length>() ? v->as<Length>().resolve(size) : 0.0;
    };
    double cgut = len_field("column-gutter"), rgut = len_field("row-gutter");
    Value def_inset = is_table ? Value(Length{5, 0}) : Value(Length{});
    auto ins = sides_of(field(e, st, "inset"), {def_inset, def_inset, def_inset, def_inset});
    auto rel = [&](const Value& v, double base) {
      auto r = ev::check_type(v, "relative");
      return r ? r->as<ev::Relative>().resolve(base, size) : 0.0;
    };
    double il = rel(ins[0], W), it_ = rel(ins[1], W), ir = rel(ins[2], W), ib = rel(ins[3], W);
    std::optional<StrokeSpec> stroke;
    {
      const Value* sv = field(e, st, "stroke");
      if (!sv && is_table) stroke = StrokeSpec{};
      else if (sv && !sv->is<ev::NoneV>()) {
        auto k = ev::check_type(*sv, "stroke");
        if (k) {
          const ev::Stroke& sk = k->as<ev::Stroke>();
          StrokeSpec sp;
          sp.thickness = sk.thickness ? sk.thickness->resolve(size) : 1.0;
          sp.paint = sk.paint ? *sk.paint : ev::Color{};
          sp.dash = sk.dash;
          stroke = sp;
        }
      }
    }
    const Value* fillv = field(e, st, "fill");
    const Value* alignv = field(e, st, "align");
    // cells and their placement
    std::vector<GCell> cells;
    bool header_repeat = true;
    std::vector<std::vector<char>> occ;
    std::size_t cursor = 0;
    auto slot_free = [&](std::size_t x, std::size_t y, std::size_t cs, std::size_t rs) {
      for (std::size_t yy = y; yy < y + rs; ++yy)
        for (std::size_t xx = x; xx < x + cs; ++xx)
          if (yy < occ.size() && occ[yy][xx]) return false;
      return true;
    };
    auto place_cell = [&](GCell cell) {
      if (cell.cs > ncols) {
        Diagnostic d;
        d.message = "cell spans more columns than the table has";
        error(d);
        cell.cs = ncols;
      }
      std::size_t pos = cursor;
      for (;; ++pos) {
        std::size_t x = pos % ncols, y = pos / ncols;
        if (x + cell.cs > ncols) continue;
        if (slot_free(x, y, cell.cs, cell.rs)) break;
      }
      cell.x = pos % ncols;
      cell.y = pos / ncols;
      if (occ.size() < cell.y + cell.rs) occ.resize(cell.y + cell.rs, std::vector<char>(ncols, 0));
      for (std::size_t yy = cell.y; yy < cell.y + cell.rs; ++yy)
        for (std::size_t xx = cell.x; xx < cell.x + cell.cs; ++xx) occ[yy][xx] = 1;
      cursor = pos + cell.cs;
      cells.push_back(std::move(cell));
    };
    auto single_elem = [](const Content& ct, const char* name) -> const Elem* {
      if (!ct) return nullptr;
      const Elem* found = nullptr;
      for (const auto& x : *ct) {
        if (x->kind == EK::Space) continue;
        if (x->kind == EK::Elem && x->name == name && !found) { found = x.get(); continue; }
        return nullptr;
      }
      return found;
    };
    auto to_cell = [&](const Value& v, bool header) {
      GCell cell;
      cell.header = header;
      Content ct = v.is<Content>() ? v.as<Content>() : ev::make_content();
      if (const Elem* ce = single_elem(ct, "table.cell")) {
        if (const Value* b = ce->fields.find("body")) cell.body = b->as<Content>();
        if (const Value* x = ce->fields.find("colspan")) cell.cs = std::size_t(std::clamp<std::int64_t>(x->as<std::int64_t>(), 1, 1000));
        if (const Value* x = ce->fields.find("rowspan")) cell.rs = std::size_t(std::clamp<std::int64_t>(x->as<std::int64_t>(), 1, 1000));
      } else {
        cell.body = ct;
      }
      return cell;
    };
    std::size_t header_rows = 0;
    if (const Value* ch = e.fields.find("children")) {
      const auto& kids = *ch->as<ev::ArrayP>();
      for (std::size_t i = 0; i < kids.size(); ++i) {
        Content ct = kids[i].is<Content>() ? kids[i].as<Content>() : nullptr;
        if (const Elem* he = single_elem(ct, "table.header")) {
          if (i != 0) {
            Diagnostic d;
            d.message = "a table header must come first";
            error(d);
            continue;
          }
          if (const Value* r = field(*he, st, "repeat"); r && r->is<bool>()) header_repeat = r->as<bool>();
          if (const Value* hc = he->fields.find("children"))
            for (const auto& v : *hc->as<ev::ArrayP>()) place_cell(to_cell(v, true));
          header_rows = occ.size();
          cursor = header_rows * ncols;
          continue;
        }
        place_cell(to_cell(kids[i], false));
      }
    }
    const std::size_t nrows = occ.size();
    auto cell_style = [&](const GCell& cell) {
      auto s2 = std::make_shared<Style>(*st);
      s2->in_container = true;
      if (alignv && !alignv->is<ev::AutoV>()) {
        ev::Align a{-1, -1};
        if (auto x = alignv->get<ev::Align>()) a = *x;
        else if (auto arr = alignv->get<ev::ArrayP>(); arr && !(*arr)->empty())
          if (auto x = (**arr)[cell.x % (*arr)->size()].get<ev::Align>()) a = *x;
        apply_align(*s2, a);
      }
      return StyleP(s2);
    };
    auto cell_kids = [&](const GCell& cell, const StyleP& cs) {
      std::vector<Child> kids;
      if (cell.body) walk_into(cell.body, cs, kids);
      return kids;
    };
    // column widths
    std::vector<double> cw(ncols, 0);
    double G = cgut * double(ncols - 1);
    double fixed_sum = 0, fr_sum = 0;
    for (std::size_t i = 0; i < ncols; ++i) {
      if (tracks[i].kind == 1) cw[i] = tracks[i].v;
      else if (tracks[i].kind == 2) cw[i] = tracks[i].rel.resolve(W, size);
      if (tracks[i].kind == 1 || tracks[i].kind == 2) fixed_sum += cw[i];
      if (tracks[i].kind == 3) fr_sum += tracks[i].v;
    }
    double limit = std::isfinite(width) ? width : kInf;
    auto natural = [&](const GCell& cell) {
      auto cs = cell_style(cell);
      ++measure_depth_;
      auto fr = layout_flow(cell_kids(cell, cs), std::isfinite(limit) ? std::max(0.0, limit - il - ir) : kInf, kInf, kInf, page, true);
      --measure_depth_;
      return (fr.empty() ? 0.0 : fr[0].width) + il + ir;
    };
    for (const auto& cell : cells)
      if (cell.cs == 1 && tracks[cell.x].kind == 0) cw[cell.x] = std::max(cw[cell.x], natural(cell));
    for (const auto& cell : cells) {
      if (cell.cs == 1) continue;
      std::optional<std::size_t> last_auto;
      for (std::size_t x = cell.x; x < cell.x + cell.cs; ++x)
        if (tracks[x].kind == 0) last_auto = x;
      if (!last_auto) continue;
      double others = cgut * double(cell.cs - 1);
      for (std::size_t x = cell.x; x < cell.x + cell.cs; ++x)
        if (x != *last_auto && tracks[x].kind != 3) others += cw[x];
      cw[*last_auto] = std::max(cw[*last_auto], natural(cell) - others);
    }
    double R = (std::isfinite(width) ? width : 0) - fixed_sum - G;
    double auto_sum = 0;
    std::vector<std::size_t> autos;
    for (std::size_t i = 0; i < ncols; ++i)
      if (tracks[i].kind == 0) { auto_sum += cw[i]; autos.push_back(i); }
    if (!std::isfinite(width)) {
      // measuring: every track keeps its natural size, fractions get nothing
    } else if (auto_sum <= R + kEpsilon) {
      double rest = R - auto_sum;
      for (std::size_t i = 0; i < ncols; ++i)
        if (tracks[i].kind == 3) cw[i] = fr_sum > 0 ? std::max(0.0, rest) * tracks[i].v / fr_sum : 0;
    } else {
      for (std::size_t i = 0; i < ncols; ++i)
        if (tracks[i].kind == 3) cw[i] = 0;
      if (R <= 0) {
        for (auto i : autos) cw[i] = 0;
      } else {
        // fair share q with sum of min(auto_i, q) = R
        std::vector<double> ws;
        for (auto i : autos) ws.push_back(cw[i]);
        std::sort(ws.begin(), ws.end());
        double remaining = R;
        std::size_t left = ws.size();
        double q = 0;
        for (std::size_t k = 0; k < ws.size(); ++k) {
          double share = remaining / double(left);
          if (ws[k] <= share) { remaining -= ws[k]; --left; continue; }
          q = share;
          break;
        }
        if (left == 0) q = ws.empty() ? 0 : ws.back();
        for (auto i : autos) cw[i] = std::min(cw[i], q);
      }
    }
    std::vector<double> cx(ncols, 0);
    for (std::size_t i = 1; i < ncols; ++i) cx[i] = cx[i - 1] + cw[i - 1] + cgut;
    double grid_w = 0;
    for (double x : cw) grid_w += x;
    grid_w += G;
    auto span_w = [&](const GCell& cell) {
      double w = cgut * double(cell.cs - 1);
      for (std::size_t x = cell.x; x < cell.x + cell.cs; ++x) w += cw[x];
      return w;
    };
    // natural row heights (cells laid out in their widths without a height limit)
    std::vector<std::vector<Frame>> whole(cells.size());
    std::vector<double> row_h(nrows, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto& cell = cells[i];
      auto cs = cell_style(cell);
      if (cell.header) ++measure_depth_;
      whole[i] = layout_flow(cell_kids(cell, cs), std::max(0.0, span_w(cell) - il - ir), kInf, kInf, page);
      if (cell.header) --measure_depth_;
      double h = (whole[i].empty() ? 0 : whole[i][0].height) + it_ + ib;
      if (cell.rs == 1) row_h[cell.y] = std::max(row_h[cell.y], h);
    }
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const auto& cell = cells[i];
      if (cell.rs == 1) continue;
      double h = (whole[i].empty() ? 0 : whole[i][0].height) + it_ + ib;
      double have = rgut * double(cell.rs - 1);
      for (std::size_t y = cell.y; y < cell.y + cell.rs; ++y) have += row_h[y];
      if (h > have) row_h[cell.y + cell.rs - 1] += h - have;
    }
    // groups of rows joined by rowspans
    std::vector<std::size_t> group_end(nrows);
    for (std::size_t y = 0; y < nrows; ++y) group_end[y] = y;
    for (const auto& cell : cells)
      for (std::size_t y = cell.y; y < cell.y + cell.rs; ++y) group_end[cell.y] = std::max(group_end[cell.y], cell.y + cell.rs - 1);
    // pieces of rows placed on pages
    struct PlacedCell { std::size_t cell; double y, h; Frame content; };
    struct Region { std::vector<PlacedCell> cells; double height = 0; bool body = false; };
    std::vector<Region> regions(1);
    double avail = first_h;
    bool first_region = true;
    auto draw_cell = [&](Frame& out, const GCell& cell, double x, double y, double w, double h, const Frame& content) {
      if (auto f = cell_fill(fillv, cell.x, cell.y)) {
        FrameItem r;
        r.kind = FrameItem::Kind::rect;
        r.x = x;
        r.y = y;
        r.w = w;
        r.h = h;
        r.fill = *f;
        out.items.push_back(r);
      }
      double dy = it_;
      auto cs = cell_style(cell);
      if (cs->align_v >= 1) {
        double free = std::max(0.0, h - it_ - ib - content.height);
        dy += cs->align_v == 1 ? free / 2 : free;
      }
      FrameItem g;
      g.kind = FrameItem::Kind::group;
      g.x = x + il;
      g.y = y + dy;
      g.group = std::make_shared<Frame>(content);
      out.items.push_back(std::move(g));
    };
    // the header, laid out once
    double header_h = 0;
    for (std::size_t y = 0; y < header_rows; ++y) header_h += row_h[y] + (y + 1 < header_rows || nrows > header_rows ? rgut : 0);
    auto rows_height = [&](std::size_t a, std::size_t b) {
      double h = 0;
      for (std::size_t y = a; y <= b; ++y) h += row_h[y] + (y > a ? rgut : 0);
      return h;
    };
    std::vector<std::pair<std::size_t, double>> row_top(nrows, {0, 0});  // region and y of each row
    double y = 0;
    auto put_header = [&](bool copy) {
      if (header_rows == 0) return;
      double yy = y;
      for (std::size_t r = 0; r < header_rows; ++r) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (cells[i].y != r) continue;
          Frame content = whole[i].empty() ? Frame{} : whole[i][0];
          if (copy) strip_locates(content);
          regions.back().cells.push_back({i, yy, rows_height(r, r + cells[i].rs - 1), std::move(content)});
        }
        yy += row_h[r] + rgut;
      }
      y = yy;
    };
    put_header(false);
    auto new_region = [&]() {
      regions.back().height = y - (y > 0 ? rgut : 0);
      regions.emplace_back();
      first_region = false;
      avail = full_h;
      y = 0;
      if (header_repeat) put_header(true);
    };
    std::size_t r = header_rows;
    while (r < nrows) {
      std::size_t g_end = group_end[r];
      for (std::size_t k = r; k <= g_end; ++k) g_end = std::max(g_end, group_end[k]);
      double gh = rows_height(r, g_end);
      bool fits_here = fits(y + gh, avail);
      if (fits_here || !std::isfinite(avail)) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (cells[i].header || cells[i].y < r || cells[i].y > g_end) continue;
          double top = y + rows_height(r, cells[i].y) - row_h[cells[i].y];
          regions.back().cells.push_back({i, top, rows_height(cells[i].y, cells[i].y + cells[i].rs - 1),
                                          whole[i].empty() ? Frame{} : whole[i][0]});
        }
        y += gh + rgut;
        regions.back().body = true;
        r = g_end + 1;
        continue;
      }
      bool region_has_body = regions.back().body;
      if (g_end == r) {
        // split the row: each cell's flow continues in its column on the next page
        double room = avail - y - it_ - ib;
        double next_room = full_h - (header_repeat ? header_h : 0) - it_ - ib;
        std::vector<std::vector<Frame>> parts;
        bool any_here = false, all_fit = true;
        for (std::size_t i = 0; i < cells.size(); ++i) {
          if (cells[i].header || cells[i].y != r) { parts.emplace_back(); continue; }
          auto cs = cell_style(cells[i]);
          auto fr = layout_flow(cell_kids(cells[i], cs), std::max(0.0, span_w(cells[i]) - il - ir), std::max(0.0, room),
                                std::max(1.0, next_room), page);
          if (!fr.empty() && !fr[0].items.empty()) any_here = true;
          if (!fr.empty() && !fits(fr[0].height, room)) all_fit = false;
          parts.push_back(std::move(fr));
        }
        any_here = any_here && all_fit;
        if (any_here || (!region_has_body && !first_region) || (!region_has_body && first_h >= full_h)) {
          std::size_t nparts = 1;
          for (const auto& p : parts) nparts = std::max(nparts, p.size());
          for (std::size_t k = 0; k < nparts; ++k) {
            if (k > 0) new_region();
            double ph = 0;
            for (const auto& p : parts)
              if (k < p.size()) ph = std::max(ph, p[k].height + it_ + ib);
            for (std::size_t i = 0; i < cells.size(); ++i) {
              if (cells[i].header || cells[i].y != r) continue;
              Frame content = k < parts[i].size() ? parts[i][k] : Frame{};
              regions.back().cells.push_back({i, y, ph, std::move(content)});
            }
            y += ph + rgut;
            regions.back().body = true;
          }
          r = g_end + 1;
          continue;
        }
      }
      if (!region_has_body && first_region && first_h < full_h) {
        // not even the first body row fits after the header: the table moves on whole
        return layout_grid(c, width, full_h, full_h, page, measure_mode);
      }
      if (!region_has_body && !first_region) {
        // an unbreakable group taller than a page: placed anyway
        avail = kInf;
        continue;
      }
      new_region();
    }
    regions.back().height = y - (y > 0 ? rgut : 0);
    // frames: fills and contents, then strokes
    std::vector<Frame> out;
    for (auto& reg : regions) {
      Frame f;
      f.width = grid_w;
      f.height = std::max(0.0, reg.height);
      std::set<std::tuple<long long, long long, long long, long long>> seen;
      std::vector<FrameItem> strokes;
      auto seg = [&](double x1, double y1, double x2, double y2) {
        auto q = [](double v) { return (long long)std::llround(v * 1000); };
        if (!seen.insert({q(x1), q(y1), q(x2), q(y2)}).second) return;
        FrameItem l;
        l.kind = FrameItem::Kind::line;
        l.x = x1;
        l.y = y1;
        l.x2 = x2;
        l.y2 = y2;
        l.stroke = stroke;
        strokes.push_back(l);
      };
      for (auto& pc : reg.cells) {
        const GCell& cell = cells[pc.cell];
        double x = cx[cell.x], w = span_w(cell);
        draw_cell(f, cell, x, pc.y, w, pc.h, pc.content);
        if (stroke) {
          seg(x, pc.y, x + w, pc.y);
          seg(x, pc.y + pc.h, x + w, pc.y + pc.h);
          seg(x, pc.y, x, pc.y + pc.h);
          seg(x + w, pc.y, x + w, pc.y + pc.h);
        }
      }
      for (auto& l : strokes) f.items.push_back(std::move(l));
      out.push_back(std::move(f));
    }
    if (measure_mode) {
      // a measured grid is as wide as its tracks
    }
    return out;
  }

  std::vector<Frame> layout_enum(const Child& c, double width, double first_h, double full_h, std::size_t page,
                                 bool measure_mode) {
    const Elem& e = *c.elem;
    const StyleP& st = c.style;
    double size = st->text->size;
    auto len = [&](const char* n, Length def) {
      const Value* v = field(e, st, n);
      return (v && v->is<Length>() ? v->as<Length>() : def).resolve(size);
    };
    double indent = len("indent", Length{}), body_indent = len("body-indent", Length{0, 0.5});
    bool tight = true;
    if (const Value* t = field(e, st, "tight"); t && t->is<bool>()) tight = t->as<bool>();
    double spacing = tight ? st->par.leading.resolve(size) : st->par.spacing.resolve(size);
    if (const Value* sp = field(e, st, "spacing"); sp && sp->is<Length>()) spacing = sp->as<Length>().resolve(size);
    std::int64_t start = 1;
    if (const Value* sv = field(e, st, "start"); sv && sv->is<std::int64_t>()) start = sv->as<std::int64_t>();
    ev::Align na{2, 0};
    if (const Value* a = field(e, st, "number-align"); a && a->is<ev::Align>()) {
      if (a->as<ev::Align>().h >= 0) na.h = a->as<ev::Align>().h;
      if (a->as<ev::Align>().v >= 0) na.v = a->as<ev::Align>().v;
    }
    const Value* numv = field(e, st, "numbering");
    std::vector<Content> items;
    if (const Value* ch = e.fields.find("children"))
      for (const auto& v : *ch->as<ev::ArrayP>()) items.push_back(v.is<Content>() ? v.as<Content>() : ev::make_content());
    auto inner = std::make_shared<Style>(*st);
    inner->in_container = true;
    StyleP ist = inner;
    // labels
    std::vector<Frame> labels;
    double label_w = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::int64_t n = start + std::int64_t(i);
      Content lc;
      if (numv && numv->is<ev::FuncP>()) {
        auto r = ev_.call(numv->as<ev::FuncP>(), {Value(n)}, this);
        if (!r) error(r.error());
        else if (auto d = ev::display(*r)) lc = *d;
      } else {
        std::string pat = numv && numv->is<ev::Str>() ? numv->as<ev::Str>().s : "1.";
        auto r = ev::format_numbering(pat, {n});
        lc = ev::text_content(r ? *r : std::to_string(n));
      }
      std::vector<Child> kids;
      if (lc) walk_into(lc, ist, kids);
      auto fr = layout_flow(std::move(kids), kInf, kInf, kInf, page, true);
      labels.push_back(fr.empty() ? Frame{} : fr[0]);
      label_w = std::max(label_w, labels.back().width);
    }
    double body_x = indent + label_w + body_indent;
    double bw = std::isfinite(width) ? std::max(0.0, width - body_x) : kInf;
    std::vector<Frame> out(1);
    double y = 0, avail = first_h;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i > 0) y += spacing;
      std::vector<Child> kids;
      walk_into(items[i], ist, kids);
      auto parts = layout_flow(std::move(kids), bw, std::max(0.0, avail - y), full_h, page + out.size() - 1, measure_mode);
      if (parts.empty()) parts.push_back(Frame{});
      if (parts[0].items.empty() && parts.size() > 1 && y > 0) {
        // nothing of the item fits here: it starts on the next page
        out.back().height = y - spacing;
        out.emplace_back();
        y = 0;
        avail = full_h;
        kids.clear();
        walk_into(items[i], ist, kids);
        parts = layout_flow(std::move(kids), bw, avail, full_h, page + out.size() - 1, measure_mode);
        if (parts.empty()) parts.push_back(Frame{});
      }
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) {
          out.back().height = y;
          out.emplace_back();
          y = 0;
          avail = full_h;
        }
        Frame& f = out.back();
        if (k == 0) {
          const Frame& lab = labels[i];
          double lx = indent + (na.h == 1 ? (label_w - lab.width) / 2 : na.h == 2 ? label_w - lab.width : 0);
          double ly = y;
          auto bb = first_baseline(parts[0], 0);
          auto lb = first_baseline(lab, 0);
          if (na.v == 0 && bb && lb) ly = y + *bb - *lb;
          else if (na.v == 1) ly = y + (parts[0].height - lab.height) / 2;
          else if (na.v == 2) ly = y + parts[0].height - lab.height;
          FrameItem g;
          g.kind = FrameItem::Kind::group;
          g.x = lx;
          g.y = ly;
          g.group = std::make_shared<Frame>(lab);
          f.items.push_back(std::move(g));
        }
        FrameItem g;
        g.kind = FrameItem::Kind::group;
        g.x = body_x;
        g.y = y;
        double h = parts[k].height;
        double pw = parts[k].width;
        g.group = std::make_shared<Frame>(std::move(parts[k]));
        f.items.push_back(std::move(g));
        f.width = std::isfinite(width) ? width : std::max(f.width, body_x + pw);
        y += h;
      }
    }
    out.back().height = y;
    for (auto& f : out)
      if (std::isfinite(width)) f.width = width;
    return out;
  }

  // A block-level element's fragments (one per region it reaches).
  std::vector<Frame> layout_block(const Child& c, double width, double first_h, double full_h, std::size_t page,
                                  bool measure_mode) {
    const Elem& e = *c.elem;
    if (e.name == "grid" || e.name == "table") return layout_grid(c, width, first_h, full_h, page, measure_mode);
    if (e.name == "enum") return layout_enum(c, width, first_h, full_h, page, measure_mode);
    if (e.name == "repeat") return layout_repeat(c, measure_mode ? kInf : width);
    const StyleP& st = c.style;
    double size = st->text->size;
    auto rel = [&](const Value& v, double base) {
      auto r = ev::check_type(v, "relative");
      return r ? r->as<ev::Relative>().resolve(std::isfinite(base) ? base : 0, size) : 0.0;
    };
    if (e.name == "line") {
      const Value* lv = field(e, st, "length");
      double len = lv ? rel(*lv, width) : 30;
      const Value* av = field(e, st, "angle");
      double ang = av ? av->as<ev::Angle>().deg * M_PI / 180 : 0;
      StrokeSpec sp;
      if (const Value* sv = field(e, st, "stroke")) {
        const ev::Stroke& k = sv->as<ev::Stroke>();
        if (k.thickness) sp.thickness = k.thickness->resolve(size);
        if (k.paint) sp.paint = *k.paint;
        sp.dash = k.dash;
      }
      double dx = len * std::cos(ang), dy = len * std::sin(ang);
      Frame f;
      f.width = std::abs(dx);
      f.height = std::abs(dy);
      FrameItem l;
      l.kind = FrameItem::Kind::line;
      l.x = dx < 0 ? -dx : 0;
      l.y = dy < 0 ? -dy : 0;
      l.x2 = l.x + dx;
      l.y2 = l.y + dy;
      l.stroke = sp;
      f.items.push_back(l);
      return {f};
    }
    bool is_rect = e.name == "rect";
    bool is_pad = e.name == "pad";
    std::array<Value, 4> zero{Value(Length{}), Value(Length{}), Value(Length{}), Value(Length{})};
    std::array<Value, 4> ins;
    if (is_pad) {
      Dict d;
      for (const char* k : {"left", "top", "right", "bottom", "x", "y", "rest"})
        if (const Value* v = field(e, st, k)) d.set(k, *v);
      Value dv = ev::DictP(std::make_shared<Dict>(d));
      ins = sides_of(&dv, zero);
    } else if (is_rect) {
      const Value* iv = field(e, st, "inset");
      ins = sides_of(iv, {Value(Length{5, 0}), Value(Length{5, 0}), Value(Length{5, 0}), Value(Length{5, 0})});
    } else {
      ins = sides_of(field(e, st, "inset"), zero);
    }
    double il = rel(ins[0], width), it_ = rel(ins[1], width), ir = rel(ins[2], width), ib = rel(ins[3], width);
    double w = width;
    const Value* wv = is_pad ? nullptr : field(e, st, "width");
    bool auto_w = !wv || wv->is<ev::AutoV>();
    if (!auto_w) w = rel(*wv, width);
    const Value* hv = is_pad ? nullptr : field(e, st, "height");
    bool fixed_h = hv && !hv->is<ev::AutoV>();
    double hfix = fixed_h ? rel(*hv, std::isfinite(first_h) ? full_h : 0) : 0;
    bool breakable = !is_rect && !fixed_h;
    if (const Value* b = field(e, st, "breakable"); b && b->is<bool>() && !is_rect) breakable = breakable && b->as<bool>();
    std::vector<Child> kids = body_children(e, st);
    double inner_w = std::isfinite(w) ? std::max(0.0, w - il - ir) : kInf;
    bool measure_inner = measure_mode || (is_rect && auto_w);
    std::vector<Frame> bodies;
    if (breakable && std::isfinite(first_h)) {
      bodies = layout_flow(kids, inner_w, first_h - it_ - ib, full_h - it_ - ib, page, measure_inner);
    } else {
      bodies = layout_flow(kids, inner_w, kInf, kInf, page, measure_inner);
      if (bodies.size() > 1) bodies.resize(1);
    }
    std::vector<Frame> out;
    for (auto& body : bodies) {
      Frame f;
      double fw = auto_w && (measure_mode || is_rect) ? body.width + il + ir : w;
      if (!std::isfinite(fw)) fw = body.width + il + ir;
      double fh = fixed_h ? hfix : body.height + it_ + ib;
      f.width = fw;
      f.height = fh;
      if (!is_pad) add_fill_stroke(f.items, e, st, 0, 0, fw, fh, is_rect);
      double dy = it_;
      if (fixed_h && st->align_v >= 1) {
        double free = std::max(0.0, fh - it_ - ib - body.height);
        dy += st->align_v == 1 ? free / 2 : free;
      }
      FrameItem g;
      g.kind = FrameItem::Kind::group;
      g.x = il;
      g.y = dy;
      g.group = std::make_shared<Frame>(std::move(body));
      f.items.push_back(std::move(g));
      out.push_back(std::move(f));
    }
    // a first fragment without content moves the whole block on
    return out;
  }

  // ------------------------------------------------------------ pages
  struct PageGeom {
    double W = 595.2756, H = 841.8898;
    double l = 0, t = 0, r = 0, b = 0;
  };

  PageGeom geometry(const StyleP& st) {
    PageGeom g;
    if (const Value* p = page_prop(st, "paper")) {
      const std::string& s = p->as<ev::Str>().s;
      if (s == "a5") { g.W = 419.5276; g.H = 595.2756; }
      else if (s == "a3") { g.W = 841.8898; g.H = 1190.5512; }
      else if (s == "us-letter") { g.W = 612; g.H = 792; }
      else if (s == "us-legal") { g.W = 612; g.H = 1008; }
    }
    double size = st->text->size;
    if (const Value* v = page_prop(st, "width"); v && v->is<Length>()) g.W = v->as<Length>().resolve(size);
    if (const Value* v = page_prop(st, "height"); v && v->is<Length>()) g.H = v->as<Length>().resolve(size);
    if (const Value* v = page_prop(st, "flipped"); v && v->as<bool>()) std::swap(g.W, g.H);
    g.W = std::clamp(g.W, 1.0, 1e6);
    g.H = std::clamp(g.H, 1.0, 1e6);
    double am = 2.5 / 21 * std::min(g.W, g.H);
    auto m = sides_of(page_prop(st, "margin"), {Value(ev::AutoV{}), Value(ev::AutoV{}), Value(ev::AutoV{}), Value(ev::AutoV{})});
    auto side = [&](const Value& v) { return v.is<Length>() ? v.as<Length>().resolve(size) : am; };
    g.l = side(m[0]);
    g.t = side(m[1]);
    g.r = side(m[2]);
    g.b = side(m[3]);
    auto fix = [&](double& a, double& b2, double total) {
      if (a + b2 > total - 1) {
        double f = (total - 1) / std::max(1e-9, a + b2);
        a *= f;
        b2 *= f;
        warn("the page margins are larger than the page; they were reduced");
      }
    };
    fix(g.l, g.r, g.W);
    fix(g.t, g.b, g.H);
    return g;
  }

  static bool has_content(const std::vector<Child>& kids) {
    for (const auto& k : kids)
      if (k.kind == Child::Kind::par || k.kind == Child::Kind::block || k.kind == Child::Kind::context ||
          k.kind == Child::Kind::place)
        return true;
    return false;
  }

  void layout_pages(std::vector<Child>& kids, const StyleP& root) {
    // cut into runs at page style changes and page breaks
    struct Run {
      StyleP style;
      std::vector<Child> kids;
      bool forced = false;  // made by a strong break: at least one page
    };
    std::vector<Run> runs;
    runs.push_back({root, {}, false});
    std::vector<Child> carry;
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
      PageGeom g = geometry(run.style);
      cur_page_style_ = run.style;
      std::size_t first = pages_.size();
      auto frames = layout_flow(std::move(run.kids), g.W - g.l - g.r, g.H - g.t - g.b, g.H - g.t - g.b, first, false, true);
      if (frames.empty()) frames.push_back(Frame{});
      for (auto& f : frames) {
        if (pages_.size() >= 10000) {
          Diagnostic d;
          d.message = "the document has more than 10000 pages";
          error(d);
          return;
        }
        Page p;
        p.size = {g.W, g.H};
        p.frame.width = g.W;
        p.frame.height = g.H;
        FrameItem body;
        body.kind = FrameItem::Kind::group;
        body.x = g.l;
        body.y = g.t;
        f.height = g.H - g.t - g.b;
        body.group = std::make_shared<Frame>(std::move(f));
        p.frame.items.push_back(std::move(body));
        pages_.push_back(std::move(p));
        page_styles_.push_back(run.style);
      }
    }
    if (pages_.empty()) {
      PageGeom g = geometry(runs.back().style);
      Page p;
      p.size = {g.W, g.H};
      p.frame.width = g.W;
      p.frame.height = g.H;
      pages_.push_back(std::move(p));
      page_styles_.push_back(runs.back().style);
    }
    // page numbers
    numbers_.clear();
    std::int64_t v = 0;
    for (std::size_t p = 0; p < pages_.size(); ++p) {
      auto it = updates_.find(p);
      v = it != updates_.end() ? it->second : v + 1;
      numbers_.push_back(v);
    }
    // marginals
    for (std::size_t p = 0; p < pages_.size(); ++p) marginals(p);
  }

  std::vector<StyleP> page_styles_;

  void marginals(std::size_t p) {
    const StyleP& st = page_styles_[p];
    cur_page_style_ = st;
    here_ = p;
    PageGeom g = geometry(st);
    double size = st->text->size;
    double bw = g.W - g.l - g.r;
    Page& page = pages_[p];
    auto layout_content = [&](const Content& c, double width) -> Frame {
      std::vector<Child> kids;
      auto inner = std::make_shared<Style>(*st);
      inner->in_container = true;
      in_marginal_ = true;
      walk_into(c, inner, kids);
      here_ = p;
      auto frames = layout_flow(kids, width, kInf, kInf, p);
      in_marginal_ = false;
      return frames.empty() ? Frame{} : frames[0];
    };
    auto content_of = [&](const char* name) -> std::optional<Content> {
      const Value* v = page_prop(st, name);
      if (v) {
        if (auto c = v->get<Content>()) return *c;
        if (v->is<ev::NoneV>()) return std::nullopt;
      }
      if (std::string(name) == "footer") {
        const Value* num = page_prop(st, "numbering");
        if (num && num->is<ev::Str>()) {
          auto r = ev::format_numbering(num->as<ev::Str>().s, {numbers_[p]});
          auto t = std::make_shared<Elem>();
          t->kind = EK::Text;
          t->text = r ? *r : std::to_string(numbers_[p]);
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
    auto group_at = [](Frame f, double x, double y) {
      FrameItem it;
      it.kind = FrameItem::Kind::group;
      it.x = x;
      it.y = y;
      it.group = std::make_shared<Frame>(std::move(f));
      return it;
    };
    if (auto bg = content_of("background")) under.push_back(group_at(layout_content(*bg, g.W), 0, 0));
    if (auto hd = content_of("header")) {
      Frame f = layout_content(*hd, bw);
      double ascent = 0.3 * g.t;
      if (const Value* a = page_prop(st, "header-ascent")) ascent = a->as<ev::Relative>().resolve(g.t, size);
      const double y = (g.t - ascent) - f.height;
      under.push_back(group_at(std::move(f), g.l, y));
    }
    if (auto ft = content_of("footer")) {
      double descent = 0.3 * g.b;
      if (const Value* a = page_prop(st, "footer-descent")) descent = a->as<ev::Relative>().resolve(g.b, size);
      over.push_back(group_at(layout_content(*ft, bw), g.l, g.H - g.b + descent));
    }
    if (auto fg = content_of("foreground")) over.push_back(group_at(layout_content(*fg, g.W), 0, 0));
    // paint order: background, header, body, footer, foreground
    std::vector<FrameItem> items = std::move(under);
    for (auto& it : page.frame.items) items.push_back(std::move(it));
    for (auto& it : over) items.push_back(std::move(it));
    page.frame.items = std::move(items);
  }
};

std::int64_t answer(const Intro& in, int kind, const std::string& key) {
  switch (kind) {
    case 0: {
      auto it = in.pages.find(key);
      return it == in.pages.end() || it->second.empty() ? 0 : std::int64_t(it->second[0]);
    }
    case 1: {
      auto it = in.pages.find(key);
      if (it == in.pages.end() || it->second.empty()) return 1;
      std::size_t p = it->second[0];
      return p < in.numbers.size() ? in.numbers[p] : 1;
    }
    case 2: return in.numbers.empty() ? 1 : in.numbers.back();
    default: return in.footnotes;
  }
}

LayoutResult layout_document(const ev::Content& root, ev::Evaluator& ev, const World& world, const Intro& prev,
                             ParCache* cache) {
  Layouter L(ev, world, prev, cache);
  return L.run(root);
}

std::vector<LineProbe> probe_paragraph(const std::vector<FontRef>& fonts, const std::string& text,
                                       const std::string& family, double size, double width, bool justify) {
  MemoryWorld w(fonts);
  ev::Evaluator e("", "/probe");
  Intro none;
  Layouter L(e, w, none);
  return L.probe(text, family, size, width, justify);
}

}  // namespace ov_typeset::lay
