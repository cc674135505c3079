/*
 * Flattens a tree of evaluated content into block-level children and inline pieces, resolving
 * styles on the way down. The entry points set up a Walker and call walk, which passes each
 * element to walk_elem; that either changes the style and walks the body, adds a piece to the open
 * paragraph, or flushes the paragraph and adds a child. Numbering, outline entries, footnotes and
 * link labels are recorded in the shared Context during the same pass, so elements must be visited
 * in document order. While ctx.realized.measuring is not zero, footnotes and outline entries are
 * left unrecorded, so that trial passes do not count them twice.
 */
#include "realize/realize.hpp"

#include <algorithm>
#include <cstdio>
#include <set>

#include "flow/context.hpp"
#include "realize/styles.hpp"
#include "text/case.hpp"

namespace ov_typeset::lay {

using ev::Content;
using ev::EK;
using ev::Elem;
using ev::ElemP;
using ev::Length;
using ev::Value;

namespace {

// Collects inline pieces into paragraphs between the block-level children it hands on.
struct Walker {
  // Refers to the caller's vector, which must outlive the walker; children are appended in place.
  std::vector<Child>& out;
  std::vector<Piece> pending;
  // The style of the first piece pending, which becomes the style of the whole paragraph. It is
  // null whenever nothing is pending.
  StyleP pending_style;
  // Allows page breaks, page elements and new page runs; walks of nested or inline content set it
  // to false.
  bool top_level;

  // Closes the open paragraph, if there is one. Calling it with nothing pending changes nothing,
  // so branches can flush without checking first.
  void flush() {
    // drop collapsible spaces only: a paragraph of spaces alone makes nothing
    bool any = false;
    // Stays true while the pieces are just spaces, contexts and tags. Such a run becomes separate
    // children instead of a paragraph, so a context that yields blocks is not locked inside one.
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
        // Looks at the last child handed on, whatever its kind: a tag or counter update between
        // two paragraphs makes this false.
        c.after_par = !out.empty() && out.back().kind == Child::Kind::par;
        out.push_back(std::move(c));
      }
    }
    // Needed after the move as well, since a moved-from vector has no guaranteed content.
    pending.clear();
    pending_style = nullptr;
  }
  void piece(Piece p, const StyleP& st) {
    if (!pending_style) pending_style = st;
    pending.push_back(std::move(p));
  }
};

void walk(Context& ctx, const Content& c, const StyleP& st, Walker& w);

// A piece in the text style in force.
Piece piece_of(Piece::Kind kind, const StyleP& st) {
  // Sets the text style alone. Pieces that are laid out from an element, such as boxes and
  // contexts, need elem and style filled in by the caller.
  Piece p;
  p.kind = kind;
  p.ts = st->text;
  return p;
}

void walk_body(Context& ctx, const Elem& e, const StyleP& st, Walker& w) {
  if (const Value* b = e.fields.find("body"))
    if (auto bc = b->get<Content>()) walk(ctx, *bc, st, w);
}

// Decides where the tag of a labelled element goes: these names end the paragraph, so their tag
// becomes a child; for other names it is a piece inside the paragraph.
bool block_level(const std::string& n) {
  static const std::set<std::string> names = {"par", "block", "grid", "table", "enum", "heading", "line", "rect",
                                              "pad", "image", "repeat", "v", "pagebreak", "place", "align"};
  return names.count(n) > 0;
}

void tag_piece(Walker& w, const StyleP& st, std::string key, bool is_label, int fn = -1) {
  Piece p = piece_of(Piece::Kind::tag, st);
  p.text = std::move(key);
  p.is_label = is_label;
  p.fn = fn;
  w.piece(std::move(p), st);
}

// Appends directly to the children, so pending pieces must be flushed first or the tag would land
// ahead of the text it follows.
void tag_child(Walker& w, const StyleP& st, std::string key, bool is_label) {
  Child c; c.kind = Child::Kind::tag;
  c.key = std::move(key);
  c.is_label = is_label;
  c.style = st;
  w.out.push_back(std::move(c));
}

// Escapes bytes outside printable ASCII, and the space. A space becomes %20 and the two UTF-8
// bytes of é become %C3%A9. An existing % is kept, so an address that is already encoded is not
// encoded twice.
std::string percent_encode(const std::string& u) {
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

// A superscript or subscript of the size in force: the first face's script size and offset, or
// 0.6 of the size raised 0.5 (lowered 0.2) of it where the face gives none.
void script(const FontData* fd, TextStyle& t, bool sup) {
  // Kept aside because t.size is overwritten below, while both size and offset are fractions of
  // the size before the change.
  double s = t.size;
  double size = 0, off = 0;
  if (fd) {
    size = (sup ? fd->sup_size : fd->sub_size) / fd->upem * s;
    off = (sup ? fd->sup_offset : fd->sub_offset) / fd->upem * s;
  }
  // Without a usable size the face's offset is dropped too, so the two fallbacks go together: at
  // size 10 a superscript is 6 high and raised by 5.
  if (size <= 0) { size = 0.6 * s; off = sup ? 0.5 * s : 0.2 * s; }
  if (off <= 0) off = sup ? 0.5 * s : 0.2 * s;
  t.size = size;
  // Added to the shift already there, so scripts nest. With the fallback values, a superscript
  // inside a superscript at size 10 is raised by 5 + 3 = 8.
  t.shift += sup ? off : -off;
}

// A footnote: counted where its marker stands (once, also when its parent's entry is realised
// again), its nested footnotes counted right after it; the marker a superscript linking to the entry.
void walk_footnote(Context& ctx, const ElemP& ep, const StyleP& st, Walker& w) {
  const Elem& e = *ep;
  std::string key = ev::location_key(e);
  // The number the note would get next. A measuring pass shows it in the marker but records
  // nothing, so the real pass arrives at the same count.
  std::int64_t number = ctx.notes.count() + 1;
  int idx = -1;
  if (auto known = ctx.notes.index_of(key); known && ctx.realized.measuring == 0) {
    // a nested footnote met again when its parent's entry is realised: counted already
    idx = *known;
    number = ctx.notes.note(idx).number;
  } else if (ctx.realized.measuring == 0) {
    ctx.notes.count_at(key, number);
    if (!ctx.realized.in_marginal) {
      // the note as show rules read it: its fields resolved against styles and defaults
      auto note = std::make_shared<Elem>(e);
      // Set on a copy, so the source element stays as it was and can be realised again.
      note->key = key;
      const Value* nv = field(e, st, "numbering");
      note->fields.set("numbering", nv ? *nv : Value(ev::Str{"1"}));
      // Added before the body is visited, so that the parent takes its number ahead of the
      // footnotes nested in it.
      idx = ctx.notes.add({note, st, number, key});
      // nested footnotes count right after their parent: the body is visited at the marker
      if (const Value* b = e.fields.find("body"))
        if (auto bc = b->get<Content>()) {
          // The children and pieces made here are thrown away; the walk is run for what it records
          // in the context. The entry's body is realised again later, and then the nested notes
          // are found by key.
          std::vector<Child> scratch;
          Walker w2{scratch, {}, nullptr, false};
          walk(ctx, *bc, st, w2);
        }
    } else {
      ctx.diag.warn("footnotes in page headers, footers and backgrounds are not shown");
    }
  }
  Piece h = piece_of(Piece::Kind::h, st);
  h.weak = true;
  w.piece(std::move(h), st);
  tag_piece(w, st, key, e.label.has_value(), idx);
  Piece m;
  m.kind = Piece::Kind::text;
  m.text = footnote_marker_text(ctx, e, st, number);
  // A copy, because the text style is shared with the surrounding pieces, which must keep their
  // size and link.
  auto ts = std::make_shared<TextStyle>(*st->text);
  script(ctx.fonts.first_face(*ts), *ts, true);
  ts->link = "key:@entry" + key;
  m.ts = ts;
  w.piece(std::move(m), st);
}

// A heading: numbered in document order, entered in the outline, then shown by the most recent
// show rule not yet applied to it, else as a sticky bold block.
void walk_heading(Context& ctx, const ElemP& ep, const StyleP& st, Walker& w) {
  // Show-set rules for headings are applied in the order they were added, so a later rule wins,
  // and before the fields are read, so they can supply level or numbering.
  StyleP s2 = st;
  for (const auto& r : st->recipes)
    if (r->kind == ev::StyleEntry::Kind::show_set && r->selector == "heading") s2 = apply_props(ctx, s2, r->elem, r->props);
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
  auto& numbers = ctx.realized.heading_numbers;
  if (numbers.size() < std::size_t(level)) numbers.resize(std::size_t(level), 0);
  // A heading that a show rule hands back already has that rule in applied, so it is not counted
  // again. Cutting to the level drops deeper counters: 2.3.1 followed by a level 2 heading gives
  // 2.4, and a level 3 heading after 2 gives 2.0.1.
  if (!h->applied.size()) {
    numbers.resize(std::size_t(level));
    numbers.back() += 1;
  }
  // Tag and outline entry are likewise made on the first visit only, before a show rule can
  // replace the heading.
  if (e.applied.empty()) {
    w.flush();
    tag_child(w, st, h->key, e.label.has_value());
    const Value* bm = h->fields.find("bookmarked");
    // Only an explicit false keeps a heading out of the outline; the default, auto, lets it in.
    if (!(bm->is<bool>() && !bm->as<bool>()) && ctx.realized.measuring == 0) {
      std::string title;
      const Value* nv2 = h->fields.find("numbering");
      if (auto ns = nv2->get<ev::Str>()) {
        // If the numbering cannot be formatted the title stays empty, and the entry then consists
        // of the body's text alone.
        auto r = ev::format_numbering(ns->s, numbers);
        if (r) title = *r;
      } else if (nv2->is<ev::FuncP>()) {
        std::vector<Value> args;
        for (auto x : numbers) args.push_back(x);
        if (auto r = ctx.ev.call(nv2->as<ev::FuncP>(), args, &ctx.intro)) title = plain_text(*r);
      }
      Value body = e.fields.find("body") ? *e.fields.find("body") : Value(ev::make_content());
      std::string bt = plain_text(body);
      title = title.empty() ? bt : title + " " + bt;
      // The limit is in bytes, so the cut moves back to the start of a UTF-8 character. If a
      // three-byte character starts at 32766, the byte at 32767 is a continuation byte and the cut
      // becomes 32766.
      if (title.size() > 32767) {
        std::size_t cut = 32767;
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
        title.resize(cut);
      }
      ctx.realized.outline.push_back({int(level), title, h->key});
    }
  }
  // Recipes are stored oldest first, so the search runs backwards to find the newest rule.
  for (auto it = st->recipes.rbegin(); it != st->recipes.rend(); ++it) {
    const auto& r = *it;
    if (r->kind != ev::StyleEntry::Kind::show_fn || r->selector != "heading") continue;
    if (std::find(h->applied.begin(), h->applied.end(), r->id) != h->applied.end()) continue;
    // Recorded before the rule is called, so that a rule returning the heading it was given does
    // not meet itself again. The next visit takes the next older rule, and once they are used up
    // the built-in block is made.
    h->applied.push_back(r->id);
    ctx.intro.here = ctx.intro.pages_made;
    auto c = displayed(ctx, show_value(ctx, *r, ep, h));
    // When the rule yields nothing to display, the heading shows nothing; its tag, number and
    // outline entry remain.
    if (!c) return;
    walk(ctx, *c, s2, w);
    return;
  }
  // built-in realisation
  std::string shown;
  if (auto ns = h->fields.find("numbering")->get<ev::Str>()) {
    std::vector<std::int64_t> nums(numbers.begin(), numbers.end());
    auto r = ev::format_numbering(ns->s, nums);
    if (r) shown = *r;
  }
  // The size of the title relative to the surrounding text; the spacing is derived from it. Level
  // 1 gets 1.4, with 1.25 * 1.4 = 1.75 above and 0.75 * 1.4 = 1.05 below.
  double rel = level == 1 ? 1.4 : level == 2 ? 1.2 : 1.0;
  auto text = std::make_shared<Elem>();
  text->kind = EK::Elem;
  text->name = "text";
  text->fields.set("weight", ev::Str{"bold"});
  text->fields.set("size", Length{0, rel});
  std::vector<ElemP> inner;
  if (!shown.empty()) {
    auto t = std::make_shared<Elem>();
    t->kind = EK::Text;
    t->text = shown;
    inner.push_back(t);
    // A gap of 0.3 between number and title, made only when there is a number.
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

// Turns an element's fields into style properties. The body is left out because it is content to
// be walked under the resulting style.
Props props_but_body(const Elem& e) {
  Props props;
  for (const auto& [k, v] : e.fields.entries)
    if (k != "body") props.emplace_back(k, v);
  return props;
}

// Handles one element: first its label, then its kind, then, for named elements, its name. The
// style is passed down and replaced by copies, so a change reaches the element's body but not its
// siblings.
void walk_elem(Context& ctx, const ElemP& ep, const StyleP& st, Walker& w) {
  const Elem& e = *ep;
  // The tag goes in ahead of the element, so it marks where the element starts. Headings and
  // footnotes are excluded because they place their own tag under their location key.
  if (e.label && e.kind == EK::Elem && e.name != "heading" && e.name != "footnote") {
    // Labelled metadata between paragraphs becomes a child of its own; inside a paragraph it must
    // not flush, as that would split the text.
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
      Piece p = piece_of(Piece::Kind::text, st);
      p.text = st->text->upper ? upper(e.text) : e.text;
      w.piece(std::move(p), st);
      return;
    }
    case EK::Space: {
      Piece p = piece_of(Piece::Kind::space, st);
      p.text = " ";
      w.piece(std::move(p), st);
      return;
    }
    case EK::Parbreak: w.flush(); return;
    case EK::Linebreak: w.piece(piece_of(Piece::Kind::linebreak, st), st); return;
    // Not evaluated here: the piece carries the element together with the style in force, so that
    // it can be evaluated later under that style.
    case EK::Context: {
      Piece p = piece_of(Piece::Kind::context, st);
      p.elem = ep;
      p.style = st;
      w.piece(std::move(p), st);
      return;
    }
    case EK::Styled: {
      const ev::StyleEntry& se = *e.style;
      if (se.kind == ev::StyleEntry::Kind::set) {
        StyleP ns = apply_props(ctx, st, se.elem, se.props);
        // At the top level a set rule for the page closes the paragraph and opens a new page run.
        // Deeper down it changes only the style passed on.
        if (se.elem == "page" && w.top_level) {
          w.flush();
          Child c; c.kind = Child::Kind::page_run;
          c.style = ns;
          w.out.push_back(std::move(c));
        }
        // The document language comes from text set rules met before any child has been handed on.
        // Language "en" with region "gb" gives "en-GB".
        if (se.elem == "text" && w.top_level && w.out.empty())
          ctx.realized.lang = ns->text->region.empty() ? ns->text->lang : ns->text->lang + "-" + upper(ns->text->region);
        walk(ctx, e.body, ns, w);
      } else {
        // The recipe goes at the end of a copied style, which is the order the heading code relies
        // on for oldest and newest.
        auto ns = std::make_shared<Style>(*st);
        ns->recipes.push_back(e.style);
        walk(ctx, e.body, ns, w);
      }
      return;
    }
    case EK::Elem: break;
  }
  const std::string& n = e.name;
  if (n == "text") {
    walk_body(ctx, e, apply_props(ctx, st, "text", props_but_body(e)), w);
  } else if (n == "strong") {
    const Value* d = field(e, st, "delta");
    int delta = d ? int(d->as<std::int64_t>()) : 300;
    // The weight is clamped, so nested strong text levels off: 400 becomes 700, then 900, and
    // stays there.
    walk_body(ctx, e, with_text(st, [&](TextStyle& t) { t.weight = std::clamp(t.weight + delta, 100, 900); }), w);
  } else if (n == "emph") {
    walk_body(ctx, e, with_text(st, [](TextStyle& t) {
                // Toggles rather than sets, so emphasis inside emphasis is upright again.
                t.style = t.style == FontStyle::normal ? FontStyle::italic : FontStyle::normal;
              }), w);
  } else if (n == "upper") {
    walk_body(ctx, e, with_text(st, [](TextStyle& t) { t.upper = true; }), w);
  } else if (n == "smallcaps") {
    const Value* a = field(e, st, "all");
    walk_body(ctx, e, with_text(st, [&](TextStyle& t) { t.smallcaps = true; t.smallcaps_all = a && a->as<bool>(); }), w);
  } else if (n == "super" || n == "sub") {
    bool sup = n == "super";
    walk_body(ctx, e, with_text(st, [&](TextStyle& t) { script(ctx.fonts.first_face(t), t, sup); }), w);
  } else if (n == "hide") {
    walk_body(ctx, e, with_text(st, [](TextStyle& t) { t.hidden = true; }), w);
  } else if (n == "underline" || n == "strike") {
    Deco d;
    d.strike = n == "strike";
    if (const Value* s = field(e, st, "stroke"); s && s->is<ev::Stroke>()) d.stroke = s->as<ev::Stroke>();
    if (const Value* o = field(e, st, "offset"); o && o->is<Length>()) d.offset = o->as<Length>();
    // Decorations are appended, so an underline inside a strike keeps both.
    walk_body(ctx, e, with_text(st, [&](TextStyle& t) { t.decos.push_back(d); }), w);
  } else if (n == "par") {
    w.flush();
    StyleP ns = apply_props(ctx, st, "par", props_but_body(e));
    // Remembers where this paragraph's children begin, so that the check below leaves earlier
    // siblings alone.
    std::size_t before = w.out.size();
    walk_body(ctx, e, ns, w);
    w.flush();
    // a paragraph of context expressions alone (a clause number and nothing after it) hands them
    // on as contexts, which lay out as the paragraph their content makes
    for (std::size_t i = before; i < w.out.size(); ++i)
      if (w.out[i].kind != Child::Kind::par && w.out[i].kind != Child::Kind::tag &&
          w.out[i].kind != Child::Kind::update && w.out[i].kind != Child::Kind::context) {
        ctx.diag.error("a paragraph can only hold inline content");
        break;
      }
  } else if (n == "parbreak") {
    w.flush();
  } else if (n == "linebreak") {
    w.piece(piece_of(Piece::Kind::linebreak, st), st);
  } else if (n == "v") {
    w.flush();
    Child c; c.kind = Child::Kind::v;
    // The amount must be present and be either a length or a fraction. A length is resolved
    // against the current text size; a fraction is kept as fr for sharing out later.
    const Value& a = *e.fields.find("amount");
    if (auto l = a.get<Length>()) c.amount = l->resolve(st->text->size);
    else c.fr = a.as<ev::Fraction>().v;
    const Value* wk = e.fields.find("weak");
    c.weak = wk && wk->as<bool>();
    c.style = st;
    w.out.push_back(std::move(c));
  } else if (n == "h") {
    Piece p = piece_of(Piece::Kind::h, st);
    const Value& a = *e.fields.find("amount");
    if (auto l = a.get<Length>()) p.amount = l->resolve(st->text->size);
    else p.fr = a.as<ev::Fraction>().v;
    const Value* wk = e.fields.find("weak");
    p.weak = wk && wk->as<bool>();
    w.piece(std::move(p), st);
  } else if (n == "pagebreak") {
    const Value* wk = e.fields.find("weak");
    bool weak = wk && wk->as<bool>();
    // A weak break here is dropped with a warning, while an ordinary one is an error; in both
    // cases the open paragraph goes on.
    if (!w.top_level || st->in_container) {
      if (weak)
        ctx.diag.warn("a page break inside a block, list or table is ignored",
                      {"page breaks only work at the top level of the document"});
      else
        ctx.diag.error("pagebreak is only allowed at the top level");
      return;
    }
    w.flush();
    Child c; c.kind = Child::Kind::pagebreak;
    c.weak = weak;
    w.out.push_back(std::move(c));
  } else if (n == "block" || n == "rect" || n == "line" || n == "pad" || n == "repeat" || n == "image") {
    // The body is not walked here. The child carries the element and its style, and realize_body
    // can turn the body into children later.
    w.flush();
    Child c; c.kind = Child::Kind::block;
    c.elem = ep;
    c.style = st;
    w.out.push_back(std::move(c));
  } else if (n == "align") {
    const Value* a = e.fields.find("alignment");
    auto ns = std::make_shared<Style>(*st);
    if (a) apply_align(*ns, a->as<ev::Align>());
    // Flushing on both sides keeps the text before and after in paragraphs with their own
    // alignment.
    w.flush();
    walk_body(ctx, e, ns, w);
    w.flush();
  } else if (n == "place") {
    // Added without a flush, so the surrounding paragraph is not split; the child stands ahead of
    // that paragraph in the list.
    Child c; c.kind = Child::Kind::place;
    c.elem = ep;
    c.style = st;
    w.out.push_back(std::move(c));
  } else if (n == "box") {
    Piece p = piece_of(Piece::Kind::box, st);
    p.elem = ep;
    p.style = st;
    w.piece(std::move(p), st);
  } else if (n == "heading") {
    walk_heading(ctx, ep, st, w);
  } else if (n == "metadata") {
    // located through its label (above); without one it is invisible and neutral
  } else if (n == "link") {
    const Value* d = e.fields.find("dest");
    std::string dest;
    // The prefix tells the kinds of target apart for later stages. Labels are also collected in
    // link_labels, which holds every label used as a link target in the walked content.
    if (auto u = d->get<ev::Str>()) dest = "url:" + percent_encode(u->s);
    else if (auto l = d->get<ev::LabelV>()) { dest = "key:" + l->s; ctx.realized.link_labels.push_back(l->s); }
    else if (auto l = d->get<ev::Location>()) dest = "key:" + l->key;
    walk_body(ctx, e, with_text(st, [&](TextStyle& t) { t.link = dest; }), w);
  } else if (n == "footnote") {
    walk_footnote(ctx, ep, st, w);
  } else if (n == "grid" || n == "table" || n == "enum") {
    w.flush();
    Child c; c.kind = Child::Kind::block;
    c.elem = ep;
    // Show-set rules for tables are resolved now and travel in the child's style; grids and enums
    // keep the style in force.
    StyleP s2 = st;
    if (n == "table")
      for (const auto& r : st->recipes)
        if (r->kind == ev::StyleEntry::Kind::show_set && r->selector == "table") s2 = apply_props(ctx, s2, r->elem, r->props);
    c.style = s2;
    w.out.push_back(std::move(c));
  } else if (n == "counter.update") {
    // a neutral item: inside a paragraph too it lands where the content after it does
    Child c; c.kind = Child::Kind::update;
    c.value = e.fields.find("value")->as<std::int64_t>();
    w.out.push_back(std::move(c));
  } else if (n == "page") {
    if (!w.top_level) {
      ctx.diag.error("page can only be set at the top level");
      return;
    }
    w.flush();
    StyleP ns = apply_props(ctx, st, "page", props_but_body(e));
    Child c; c.kind = Child::Kind::page_run;
    c.style = ns;
    w.out.push_back(std::move(c));
    walk_body(ctx, e, ns, w);
    w.flush();
    // A second run with the outer style ends the special page setup, so content after the element
    // returns to the earlier one.
    Child back; back.kind = Child::Kind::page_run;
    back.style = st;
    w.out.push_back(std::move(back));
  } else if (n == "document") {
    Props props(e.fields.entries.begin(), e.fields.entries.end());
    apply_props(ctx, st, "document", props);
  } else {
    ctx.diag.error(n + " is not supported by this engine yet");
  }
}

// Null content is simply empty. The depth counter lives in the context, so nested realisations add
// to the same limit of 512, and each way out must undo its own increment.
void walk(Context& ctx, const Content& c, const StyleP& st, Walker& w) {
  if (!c) return;
  if (++ctx.realized.depth > 512) {
    --ctx.realized.depth;
    ctx.diag.error("content is nested too deeply");
    return;
  }
  for (const auto& e : *c) walk_elem(ctx, e, st, w);
  --ctx.realized.depth;
}

}  // namespace

std::vector<Child> realize(Context& ctx, const Content& c, const StyleP& st, bool top) {
  std::vector<Child> out;
  Walker w{out, {}, nullptr, top};
  walk(ctx, c, st, w);
  // Closes the last paragraph, which has no following block to do it.
  w.flush();
  return out;
}

std::vector<Child> realize_body(Context& ctx, const Elem& e, const StyleP& st) {
  auto inner = std::make_shared<Style>(*st);
  // Marks everything below as nested, which is what makes a page break inside it be refused.
  inner->in_container = true;
  if (const Value* b = e.fields.find("body"))
    if (auto bc = b->get<Content>()) return realize(ctx, *bc, inner);
  return {};
}

void realize_inline(Context& ctx, const Content& c, const StyleP& st, std::vector<Piece>& out) {
  std::vector<Child> kids;
  // There is no final flush, so inline content is still in pending when the walk ends, including
  // contexts and tags that a flush would have turned into children.
  Walker w{kids, {}, nullptr, false};
  walk(ctx, c, st, w);
  for (auto& q : w.pending) out.push_back(std::move(q));
  for (auto& k : kids)
    for (auto& q : k.pieces) out.push_back(std::move(q));
}

// A numbering function is called with the number and its result reduced to plain text; otherwise
// the pattern is used, "1" by default. If either fails, the plain decimal number is shown, so a
// marker is still produced.
std::string footnote_marker_text(Context& ctx, const Elem& e, const StyleP& st, std::int64_t n) {
  const Value* nv = field(e, st, "numbering");
  if (nv && nv->is<ev::FuncP>()) {
    auto r = ctx.ev.call(nv->as<ev::FuncP>(), {Value(n)}, &ctx.intro);
    if (!r) { ctx.diag.error(r.error()); return std::to_string(n); }
    return plain_text(*r);
  }
  std::string pat = nv && nv->is<ev::Str>() ? nv->as<ev::Str>().s : "1";
  auto r = ev::format_numbering(pat, {n});
  return r ? *r : std::to_string(n);
}

}  // namespace ov_typeset::lay
