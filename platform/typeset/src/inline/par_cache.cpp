// Paragraph layouts by content: the same paragraph in the same widths and styles gives the same lines,
// in the next pass and in the next compilation. The warnings it raised are replayed on a hit.
#include <unordered_map>

#include "flow/context.hpp"
#include "flow/layout.hpp"
#include "inline/paragraph.hpp"
#include "realize/realize.hpp"

namespace ov_typeset::lay {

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

const std::string& ParagraphCache::style_key(const std::shared_ptr<const TextStyle>& tp) {
  if (auto it = keys_.find(tp.get()); it != keys_.end()) return it->second;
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
  keep_.push_back(tp);
  return keys_[tp.get()] = std::move(k);
}

namespace {

// Content that realises into text alone and changes nothing as it is realised: text, spaces, and
// text styled by `text` (neither its font nor its size, which may warn), `strong` and `emph`.
bool inert(const ev::Content& c) {
  for (const auto& ep : *c) {
    const ev::Elem& e = *ep;
    if (e.label) return false;
    if (e.kind == ev::EK::Text || e.kind == ev::EK::Space) continue;
    if (e.kind != ev::EK::Elem || !(e.name == "text" || e.name == "strong" || e.name == "emph")) return false;
    const ev::Content* body = nullptr;
    for (const auto& [k, v] : e.fields.entries) {
      if (k == "body") body = v.get<ev::Content>();
      else if (e.name != "text" || k == "font" || k == "size") return false;
    }
    if (!body || !*body || !inert(*body)) return false;
  }
  return true;
}

// The key of a box holding text alone, with no width, inset, fill or stroke of its own or from a
// set rule: the one paragraph it lays out, in the styles it is laid out in. Empty for other boxes
// (they may hold contextual content).
std::string box_key(Context& ctx, const Piece& p) {
  const ev::Elem& e = *p.elem;
  if (e.label || e.fields.entries.size() != 1 || e.fields.entries[0].first != "body") return {};
  if (p.style->props && p.style->props->count("box")) return {};
  const ev::Content* body = e.fields.entries[0].second.get<ev::Content>();
  if (!body || !*body || !inert(*body)) return {};
  std::vector<Child> kids = realize_body(ctx, e, p.style);
  if (kids.size() != 1 || kids[0].kind != Child::Kind::par) return {};
  const Child& c = kids[0];
  std::string k;
  auto num = [&](double d) { k.append(reinterpret_cast<const char*>(&d), sizeof d); };
  k += '\x06';
  k += ctx.pars.style_key(c.style->text);
  const ParStyle& ps = c.style->par;
  for (double d : {ps.leading.abs, ps.leading.em, ps.spacing.abs, ps.spacing.em, ps.first_indent.abs, ps.first_indent.em,
                   ps.hanging.abs, ps.hanging.em, ps.lim_min, ps.lim_max})
    num(d);
  k += char('0' + ps.justify) + std::string(1, char('0' + ps.first_all)) + char('0' + c.style->align_h) +
       char('0' + c.style->align_v);
  const TextStyle* last = nullptr;
  for (const auto& piece : c.pieces) {
    if (piece.kind != Piece::Kind::text && piece.kind != Piece::Kind::space) return {};
    k += char('a' + int(piece.kind));
    if (piece.ts.get() != last) {
      last = piece.ts.get();
      k += '\x03';
      k += ctx.pars.style_key(piece.ts);
      k += '\x03';
    }
    k += piece.text;
    k += '\x04';
  }
  k += '\x06';
  return k;
}

// The key of a paragraph: its items and every style value its lines depend on. Paragraphs with
// boxes other than boxes of text are laid out each time (a box may hold contextual content).
std::string par_key(Context& ctx, const std::vector<Piece>& ps, const Style& st, double width, bool indent_first) {
  ParagraphCache& pc = ctx.pars;
  std::string k;
  auto num = [&](double d) { k.append(reinterpret_cast<const char*>(&d), sizeof d); };
  num(width);
  k += char('0' + indent_first);
  k += pc.style_key(st.text);
  k += '\x02';
  const ParStyle& p = st.par;
  for (double d : {p.first_indent.abs, p.first_indent.em, p.hanging.abs, p.hanging.em, p.lim_min, p.lim_max}) num(d);
  k += char('0' + p.justify) + std::string(1, char('0' + p.first_all)) + char('0' + st.align_h);
  const TextStyle* last = nullptr;
  for (const auto& piece : ps) {
    if (piece.kind == Piece::Kind::context) return {};
    k += char('a' + int(piece.kind));
    if (piece.kind == Piece::Kind::box) {
      std::string b = box_key(ctx, piece);
      if (b.empty()) return {};
      k += b;
    }
    if (piece.ts.get() != last) {
      last = piece.ts.get();
      k += '\x03';
      k += pc.style_key(piece.ts);
      k += '\x03';
    }
    if (piece.kind == Piece::Kind::h) { num(piece.amount); num(piece.fr); k += char('0' + piece.weak); }
    if (piece.kind == Piece::Kind::tag) k += piece.text;
    k += piece.text;
    k += '\x04';
  }
  return k;
}

}  // namespace

std::vector<Line> layout_par(Context& ctx, std::vector<Piece> pieces, const StyleP& st, double width,
                             bool indent_first, std::vector<LineProbe>* probe) {
  // contexts
  std::vector<Piece> flat;
  for (auto& p : pieces) {
    if (p.kind != Piece::Kind::context) { flat.push_back(std::move(p)); continue; }
    auto c = displayed(ctx, context_value(ctx, p.elem->ctx));
    if (!c) continue;
    realize_inline(ctx, *c, p.style, flat);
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

  ParCache* cache = ctx.pars.shared();
  std::string cache_key;
  if (cache && !probe) cache_key = par_key(ctx, ps, *st, width, indent_first);
  if (!cache_key.empty()) {
    if (auto it = cache->entries.find(cache_key); it != cache->entries.end()) {
      it->second.used = cache->now;
      ++cache->hits;
      for (const auto& d : it->second.warnings) ctx.diag.warn(d.message, d.hints, d.span);
      return it->second.lines;
    }
  }
  std::size_t warnings_before = ctx.diag.warning_count();
  auto lines = break_par(ctx, std::move(ps), st, width, indent_first, probe);
  if (!cache_key.empty()) {
    ParCache::Entry& en = cache->entries[cache_key];
    en.lines = lines;
    en.warnings = ctx.diag.warnings_since(warnings_before);
    en.used = cache->now;
  }
  return lines;
}

}  // namespace ov_typeset::lay
