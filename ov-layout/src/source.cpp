// The markup generator: the frame (preamble, running lines, table of contents) and the body
// (blocks, paragraphs, inlines), written into one growing string.

#include "ov_layout/source.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "blackline.hpp"
#include "ov_layout/fonts.hpp"
#include "ov_model/utf8.hpp"
#include "ov_model/numbering.hpp"
#include "ov_model/page.hpp"
#include "ov_model/concat.hpp"

namespace ov_layout {

using ov_model::Align;
using ov_model::Block;
using ov_model::Id;
using ov_model::Inline;
using ov_model::Mark;
using ov_model::StyleDef;

namespace source {

namespace {

void append_utf8_code(std::string& out, std::uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u{%x}", c);
  out += buf;
}

std::string fixed(double x, int decimals, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (!s.empty() && s.back() == '0') s.pop_back();
    if (!s.empty() && s.back() == '.') s.pop_back();
  }
  return s + unit;
}

}  // namespace

std::string lit(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_utf8_code(out, c);
      continue;
    }
    // U+0080 to U+009F are C2 80 .. C2 9F in UTF-8.
    if (c == 0xc2 && i + 1 < text.size()) {
      const auto d = static_cast<unsigned char>(text[i + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        append_utf8_code(out, d);
        ++i;
        continue;
      }
    }
    out += static_cast<char>(c);
  }
  out += '"';
  return out;
}

std::string pt(double points) { return fixed(points, 2, "pt"); }
std::string em(double ems) { return fixed(ems, 4, "em"); }

std::string font_list(const std::optional<std::string>& family) {
  static const std::string serif = lit("Liberation Serif");
  if (!family || *family == "Liberation Serif") return serif;
  return "(" + lit(*family) + ", " + serif + ")";
}

std::string part(std::string_view text) {
  std::string out = "[";
  for (const auto& piece : ov_model::page::pieces(text)) {
    switch (piece.kind) {
      case ov_model::Piece::Kind::Text: out += "#" + lit(piece.text); break;
      case ov_model::Piece::Kind::PageNumber: out += "#PN"; break;
      case ov_model::Piece::Kind::PageCount: out += "#PC"; break;
      case ov_model::Piece::Kind::Break: out += "#linebreak()"; break;
    }
  }
  return out + "]";
}

std::string running(const ov_model::Line& line) {
  if (line.is_empty()) return "none";
  return "RUN(" + part(line.left) + ", " + part(line.center) + ", " + part(line.right) + ")";
}

std::optional<std::string> hex_colour(std::string_view colour) {
  std::size_t i = 0;
  while (i < colour.size() && colour[i] == '#') ++i;
  const auto digits = colour.substr(i);
  if (digits.size() != 6) return std::nullopt;
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return std::string(digits);
}

std::pair<std::string, std::string> edges(const StyleDef& style) {
  const auto m = fonts::line_metrics(style.font ? *style.font : std::string("Liberation Serif"));
  const double d = m.descent, h = m.line;
  const double s = style.size_hpt ? *style.size_hpt / 2.0 : 11.0;
  using Kind = ov_model::LineSpacing::Kind;
  if (!style.line || style.line->kind == Kind::Auto) {
    const double n = style.line ? style.line->value : 240.0;
    return {em(h * n / 240 - d), em(-d)};
  }
  const double v = style.line->value / 20.0;
  if (style.line->kind == Kind::Exact) return {pt(v - d * s), pt(-d * s)};
  return {pt(std::max(v, h * s) - d * s), pt(-d * s)};
}

std::vector<std::string> text_args(const StyleDef& style) {
  std::vector<std::string> out;
  out.push_back("font: " + font_list(style.font));
  out.push_back("size: " + (style.size_hpt ? pt(*style.size_hpt / 2.0) : std::string("11pt")));
  out.push_back(style.bold.value_or(false) ? "weight: \"bold\"" : "weight: \"regular\"");
  out.push_back(style.italic.value_or(false) ? "style: \"italic\"" : "style: \"normal\"");
  if (style.color) {
    if (auto hex = hex_colour(*style.color)) out.push_back("fill: rgb(\"#" + *hex + "\")");
  }
  if (style.caps.value_or(false)) out.push_back("caps: true");
  if (style.small_caps.value_or(false)) out.push_back("sc: true");
  auto [top, bottom] = edges(style);
  out.push_back("top: " + top);
  out.push_back("bottom: " + bottom);
  return out;
}

double indent_points(const ov_model::Document& document, const ov_model::Numbers& numbers) {
  double widest = 0;
  for (const Id* id : document.ids()) {
    const auto label = numbers.clause_label(*id);
    if (!label) continue;
    double w = 0;
    for (unsigned char c : *label) {
      if ((c & 0xc0) == 0x80) continue;  // continuation byte: one character counts once
      w += c == '.' ? 0.28 : 0.55;
    }
    widest = std::max(widest, w);
  }
  return std::clamp((widest + 1) * 11, 35.43, 108.0);
}

}  // namespace source

std::string markup_literal(std::string_view text) { return source::lit(text); }

namespace {

using namespace source;

std::string label_of(const Id& id) { return ov_model::concat({"<ov-", id.str(), ">"}); }
std::string meta(const Id& id) { return "#metadata(none)" + label_of(id); }

const char* align_word(std::optional<Align> a, Align unset) {
  switch (a.value_or(unset)) {
    case Align::right: return "right";
    case Align::center: return "center";
    default: return "left";
  }
}

struct Look {
  std::vector<std::string> ind;
  std::optional<double> right;
  std::optional<std::string> above, below;
  bool sticky = false;
  std::optional<std::string> al;
  std::optional<double> first, hang;
  std::optional<std::string> size, weight, style, font;
  std::optional<bool> justify;
  std::optional<std::string> bar;

  std::string args() const {
    std::vector<std::string> parts;
    if (!ind.empty()) {
      std::string s = "ind: ";
      for (std::size_t i = 0; i < ind.size(); ++i) s += (i ? " + " : "") + ind[i];
      parts.push_back(std::move(s));
    }
    if (right) parts.push_back("right: " + pt(*right));
    if (above) parts.push_back("above: " + *above);
    if (below) parts.push_back("below: " + *below);
    if (sticky) parts.push_back("sticky: true");
    if (al) parts.push_back("al: " + *al);
    if (first) parts.push_back("first: " + pt(*first));
    if (hang) parts.push_back("hang: " + pt(*hang));
    if (size) parts.push_back("size: " + *size);
    if (weight) parts.push_back("weight: \"" + *weight + "\"");
    if (style) parts.push_back("style: \"" + *style + "\"");
    if (font) parts.push_back("font: " + *font);
    if (justify) parts.push_back(std::string("justify: ") + (*justify ? "true" : "false"));
    if (bar) parts.push_back("bar: " + *bar);
    std::string out = "(";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
    return out + ")";
  }
};

void trim_end(std::string& s, std::size_t floor) {
  while (s.size() > floor) {
    const auto c = static_cast<unsigned char>(s.back());
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      s.pop_back();
    } else {
      break;
    }
  }
}

std::string last_six_words(const std::string& text) {
  std::vector<std::string> words;
  std::string cur;
  for (char c : text) {
    if (std::isspace(static_cast<unsigned char>(c))) {
      if (!cur.empty()) words.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(std::move(cur));
  std::string out;
  const std::size_t start = words.size() > 6 ? words.size() - 6 : 0;
  for (std::size_t i = start; i < words.size(); ++i) {
    if (i > start) out += ' ';
    out += words[i];
  }
  return out;
}

std::optional<Id> last_leaf(const std::vector<Block>& blocks) {
  if (blocks.empty()) return std::nullopt;
  const Block& b = blocks.back();
  if (const auto* c = b.get_if<ov_model::Clause>()) {
    if (auto inner = last_leaf(c->children)) return inner;
    return c->id;
  }
  return b.id();
}

struct Gen {
  ov_model::Numbers numbers;
  std::string lang;
  std::string out;
  std::vector<BrokenRef> broken;
  std::vector<SideFile> files;
  ov_model::styles::Styles styles;
  StyleDef body;
  std::optional<Id> last;
  std::vector<BrokenClause> clauses;
  std::optional<Id> current;
  bool in_heading = false;

  // Blackline: the index of changes, which of its deleted blocks are placed, the whole-block
  // state of the block being written, and the change bars collected inside lists and tables.
  std::optional<blackline::Index> bl;
  std::vector<bool> placed;
  std::optional<std::pair<blackline::Whole, bool>> whole;
  std::vector<std::vector<std::string>> collecting;

  // Records the whole-block state of a block about to be written; the state before comes back
  // when the returned guard goes.
  struct Entered {
    Gen& g;
    std::optional<std::pair<blackline::Whole, bool>> saved;
    ~Entered() { g.whole = saved; }
  };
  [[nodiscard]] Entered enter(const Id& id) {
    Entered e{*this, whole};
    if (bl)
      if (auto it = bl->whole.find(std::string(id.str())); it != bl->whole.end()) whole = it->second;
    return e;
  }
  std::optional<std::string> bar(const Id& id) const {
    if (!bl) return std::nullopt;
    if (auto it = bl->bars.find(std::string(id.str())); it != bl->bars.end()) return it->second ? "HELD" : "BAR";
    if (whole) return whole->second ? "HELD" : "BAR";
    return std::nullopt;
  }
  // A bar for the list or table being written, when there is one; true when it was collected.
  bool collect(const std::optional<std::string>& b) {
    if (collecting.empty()) return false;
    if (b) collecting.back().push_back(*b);
    return true;
  }
  static std::optional<std::string> combined(const std::optional<std::string>& own,
                                             const std::vector<std::string>& inside) {
    if ((own && *own == "BAR") || std::find(inside.begin(), inside.end(), "BAR") != inside.end())
      return std::string("BAR");
    if (own) return own;
    if (!inside.empty()) return inside.front();
    return std::nullopt;
  }
  void left(const std::optional<Id>& parent, const std::optional<Id>& preceding, bool indent, bool any_after = false);
  void write_left(std::size_t i, bool indent);
  std::vector<std::string> note_left(const Id& parent, const std::optional<Id>& after, bool positional);
  const char* whole_name() const {
    if (!whole) return nullptr;
    return whole->first == blackline::Whole::inserted ? "INS" : "MOV";
  }

  const ov_model::house::House* house = nullptr;  // the document's house style, when it has one
  bool house_mode = false;                         // a house style with template styles

  bool is_last(const Id& id) const { return last && *last == id; }

  // House mode: the indents and `Q` arguments of a look, and the number in front of a clause.
  struct Set {
    bool hang = false;
    double left = 0;
    std::vector<std::string> args;
    double start = 0;
  };
  struct Number {
    std::string label;
    std::size_t level = 0;
    Id clause;
  };
  const ov_model::house::Level* level_of(std::size_t level) const {
    return house && level >= 1 && level <= house->clauses.size() ? &house->clauses[level - 1] : nullptr;
  }
  StyleDef clause_look(std::size_t level, bool paragraph) const;
  Set set(const StyleDef& style, const ov_model::Local* local, bool numbered) const;
  std::string label_for(std::size_t level, const std::string& label, const Set& s) const;
  void house_clause(const ov_model::Clause& c, const std::string& label, std::size_t level);
  void house_paragraph(const ov_model::Paragraph& p, bool sticky, const std::optional<Number>& number);
  std::string house_preamble(const ov_model::Document& document);

  void block(const Block& b, bool top_level, bool in_list);
  void paragraph(const ov_model::Paragraph& p, Look look,
                 const std::optional<std::pair<std::string, Id>>& number);
  void clause(const ov_model::Clause& c);
  void list(const ov_model::List& l);
  void table(const ov_model::Table& t);
  void wrap_open(const Id& id, bool top_level, bool in_list, bool sticky, bool unbreakable,
                 const std::optional<std::string>& bar = std::nullopt);
  void wrapped(const Block& b, const Id& id, bool top_level, bool in_list, bool unbreakable);
  void wrap_close() { out += "]\n\n"; }
  void inlines(const std::vector<Inline>& ins);
  void text_run(const std::vector<Inline>& ins, std::size_t i, const ov_model::Text& t, std::uint64_t at,
                const blackline::Marks* marks, const std::function<void(std::uint64_t)>& gone_before);
  void run_piece(const std::vector<Inline>& ins, std::size_t i, const ov_model::Text& t, std::string_view piece,
                 bool first_piece, bool last_piece, const char* name);
  void xref(const std::vector<Inline>& ins, std::size_t i, const ov_model::Xref& x);
  void signature(const ov_model::SignatureBlock& s);
};

void Gen::wrap_open(const Id& id, bool top_level, bool in_list, bool sticky, bool unbreakable,
                    const std::optional<std::string>& bar) {
  std::vector<std::string> args;
  if (!top_level && !in_list && !house_mode) args.push_back("inset: (left: INDENT)");
  if (bar) args.push_back("stroke: (left: " + *bar + "), outset: (left: 10pt)");
  if (sticky) args.push_back("sticky: true");
  if (unbreakable) args.push_back("breakable: false");
  out += "#block(";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
  out += ")[";
  out += meta(id);
}

// A list, table or figure in its labelled block, with the change bar of what it holds.
void Gen::wrapped(const Block& b, const Id& id, bool top_level, bool in_list, bool unbreakable) {
  std::string content;
  std::swap(out, content);
  collecting.emplace_back();
  if (const auto* l = b.get_if<ov_model::List>()) list(*l);
  else if (const auto* t = b.get_if<ov_model::Table>()) table(*t);
  else if (const auto* f = b.get_if<ov_model::Figure>()) out += "#FIG(" + lit(f->alt) + ", " + lit(f->caption) + ")";
  std::vector<std::string> inside = std::move(collecting.back());
  collecting.pop_back();
  std::swap(out, content);
  const auto drawn = combined(bar(id), inside);
  const bool outer = collect(drawn);
  const std::size_t at = out.size();
  wrap_open(id, top_level, in_list, is_last(id), unbreakable, outer ? std::nullopt : drawn);
  if (house_mode && b.is<ov_model::List>())
    out.replace(at, 7, "#block(below: " + pt(body.space_after_tw.value_or(0) / 20.0) + ", ");
  out += content;
  wrap_close();
  // deleted blocks that stood inside it come right after it
  if (bl && !b.is<ov_model::Figure>()) left(id, std::nullopt, !top_level && !in_list && !house_mode, true);
}

void Gen::block(const Block& b, bool top_level, bool in_list) {
  auto entered = enter(b.id());
  if (const auto* p = b.get_if<ov_model::Paragraph>()) {
    if (house_mode) {
      house_paragraph(*p, false, std::nullopt);
      return;
    }
    Look look;
    if (!top_level && !in_list) look.ind.push_back("INDENT");
    paragraph(*p, std::move(look), std::nullopt);
  } else if (const auto* c = b.get_if<ov_model::Clause>()) {
    clause(*c);
  } else if (const auto* l = b.get_if<ov_model::List>()) {
    wrapped(b, l->id, top_level, in_list, false);
  } else if (const auto* t = b.get_if<ov_model::Table>()) {
    wrapped(b, t->id, top_level, in_list, false);
  } else if (const auto* f = b.get_if<ov_model::Figure>()) {
    wrapped(b, f->id, top_level, in_list, true);
  }
}

void Gen::left(const std::optional<Id>& parent, const std::optional<Id>& preceding, bool indent, bool any_after) {
  if (!bl) return;
  for (std::size_t i = 0; i < bl->left.size(); ++i) {
    const auto& e = bl->left[i];
    if (placed[i] || e.parent != parent || (!any_after && e.after != preceding)) continue;
    write_left(i, indent);
  }
}

void Gen::write_left(std::size_t i, bool indent) {
  {
    const auto& e = bl->left[i];
    placed[i] = true;
    Look look;
    look.bar = e.held ? "HELD" : "BAR";
    if (indent) look.ind.push_back("INDENT");
    if (const auto* ps = std::get_if<std::vector<ov_redline::Piece>>(&e.what)) {
      for (const auto& line : blackline::lines(*ps))
        out += "#P" + look.args() + "[#par[#DEL[" + blackline::pieces(line) + "]]]\n\n";
    } else {
      const auto& away = std::get<blackline::Away>(e.what);
      out += "#P" + look.args() + "[#par[#text(size: 9pt, style: \"italic\", fill: rgb(\"#6b3fb3\"), " +
             lit(blackline::capital(away.kind) + " moved from here, now in " + away.context + ".") + ")]]\n\n";
    }
  }
}

std::vector<std::string> Gen::note_left(const Id& parent, const std::optional<Id>& after, bool positional) {
  std::vector<std::string> out_texts;
  if (!bl) return out_texts;
  for (std::size_t i = 0; i < bl->left.size(); ++i) {
    const auto& e = bl->left[i];
    if (placed[i] || e.parent != parent || (positional && e.after != after)) continue;
    placed[i] = true;
    if (const auto* ps = std::get_if<std::vector<ov_redline::Piece>>(&e.what)) {
      for (const auto& line : blackline::lines(*ps)) out_texts.push_back("#DEL[" + blackline::pieces(line) + "]");
    } else {
      const auto& away = std::get<blackline::Away>(e.what);
      out_texts.push_back("#text(style: \"italic\", fill: rgb(\"#6b3fb3\"), " +
                          lit(blackline::capital(away.kind) + " moved from here, now in " + away.context + ".") + ")");
    }
  }
  return out_texts;
}

void Gen::paragraph(const ov_model::Paragraph& p, Look look,
                    const std::optional<std::pair<std::string, Id>>& number) {
  const StyleDef st = styles.resolved(p.style);
  const ov_model::Local local = p.local.value_or(ov_model::Local{});
  if (st.font != body.font) look.font = font_list(st.font);
  if (st.size_hpt && st.size_hpt != body.size_hpt) look.size = pt(*st.size_hpt / 2.0);
  if (st.bold != body.bold) look.weight = st.bold.value_or(false) ? "bold" : "regular";
  if (st.italic != body.italic) look.style = st.italic.value_or(false) ? "italic" : "normal";
  if (local.align || (st.align && st.align != body.align)) {
    const Align a = local.align ? *local.align : *st.align;
    look.al = align_word(a, Align::left);
    look.justify = a == Align::justify;
  }
  const auto left_tw = local.indent_left_tw ? local.indent_left_tw : st.indent_left_tw;
  const auto first_tw = local.indent_first_tw ? local.indent_first_tw : st.indent_first_tw;
  const double left = left_tw.value_or(0) / 20.0;
  const double first = first_tw.value_or(0) / 20.0;
  const double inset = left + std::min(first, 0.0);
  if (inset != 0) look.ind.push_back(pt(inset));
  if (first > 0) look.first = first;
  if (first < 0) look.hang = -first;
  const auto right_tw = local.indent_right_tw ? local.indent_right_tw : st.indent_right_tw;
  if (right_tw) look.right = *right_tw / 20.0;
  const auto before_tw = local.space_before_tw ? local.space_before_tw : st.space_before_tw;
  if (before_tw) look.above = pt(*before_tw / 20.0);
  if (local.space_after_tw) {
    look.below = pt(*local.space_after_tw / 20.0);
  } else if (st.space_after_tw != body.space_after_tw && st.space_after_tw) {
    look.below = pt(*st.space_after_tw / 20.0);
  }
  const auto keep = local.keep_with_next ? local.keep_with_next : st.keep_with_next;
  if (keep.value_or(false)) look.sticky = true;
  if (local.page_break_before.value_or(false)) out += "#pagebreak(weak: true)\n";
  if (is_last(p.id)) look.sticky = true;
  if (const auto b = bar(p.id); !collect(b)) look.bar = b;

  const auto saved = current;
  current = p.id;
  out += "#P" + look.args() + "[";
  if (number) {
    out += "#grid(columns: (INDENT, 1fr), [" + meta(number->second) +
           "#text(weight: \"bold\", " + lit(number->first) + ")], par[";
  } else {
    out += "#par[";
  }
  out += meta(p.id);
  if (p.inlines.empty()) {
    out += "#hide[x]";
  } else {
    inlines(p.inlines);
  }
  out += number ? "])]\n\n" : "]]\n\n";
  current = saved;
}

void Gen::clause(const ov_model::Clause& c) {
  const auto* target = numbers.target(c.id);
  const auto* tc = target ? target->get_if<ov_model::Target::Clause>() : nullptr;
  std::string label;
  if (auto l = numbers.clause_label(c.id)) {
    label = std::string(*l);
  } else if (tc) {
    label = tc->number;
  }
  const std::size_t depth = tc ? tc->depth : 0;
  if (house_mode) {
    house_clause(c, label, depth + 1);
    return;
  }
  if (c.local && c.local->page_break_before.value_or(false)) out += "#pagebreak(weak: true)\n";
  clauses.push_back({label, tc ? tc->title : std::string()});
  const auto saved = current;
  current = c.id;
  std::size_t skip = 0;
  if (!c.heading.empty()) {
    out += "#heading(level: " + std::to_string(depth + 1) + ", numbering: (..n) => " + lit(label) +
           ", bookmarked: true)[";
    if (const auto b = bar(c.id))
      out += "#place(top + left, dx: -INDENT - 10pt, dy: 0.05em, line(length: 1.1em, angle: 90deg, stroke: " + *b + "));";
    in_heading = true;
    inlines(c.heading);
    in_heading = false;
    out += "]" + label_of(c.id) + "\n\n";
  } else if (!c.children.empty() && c.children.front().is<ov_model::Paragraph>()) {
    const auto& first = *c.children.front().get_if<ov_model::Paragraph>();
    {
      auto entered = enter(first.id);
      paragraph(first, Look{}, std::make_pair(label, c.id));
    }
    left(c.id, std::nullopt, true);
    left(c.id, first.id, true);
    skip = 1;
  } else {
    out += "#block(sticky: true)[" + meta(c.id) + "#text(weight: \"bold\", " + lit(label) + ")]\n\n";
  }
  if (skip == 0) left(c.id, std::nullopt, true);
  for (std::size_t i = skip; i < c.children.size(); ++i) {
    block(c.children[i], false, false);
    left(c.id, c.children[i].id(), true);
  }
  current = saved;
  clauses.pop_back();
}

void Gen::list(const ov_model::List& l) {
  out += "#L((";
  for (std::size_t i = 0; i < l.items.size(); ++i) {
    if (i) out += ", ";
    const auto label = numbers.label(l.items[i].id);
    out += lit(label ? *label : std::string_view("\u2022"));
  }
  out += ",)";
  for (const auto& item : l.items) {
    auto entered = enter(item.id);
    collect(bar(item.id));
    out += ", [" + meta(item.id);
    for (const auto& child : item.blocks) {
      const std::size_t floor = out.size();
      if (const auto* p = child.get_if<ov_model::Paragraph>()) {
        auto inner = enter(p->id);
        if (house_mode) house_paragraph(*p, false, std::nullopt);
        else paragraph(*p, Look{}, std::nullopt);
      } else if (const auto* nested = child.get_if<ov_model::List>()) {
        auto inner = enter(nested->id);
        out += "#block[" + meta(nested->id);
        collecting.emplace_back();
        list(*nested);
        std::vector<std::string> inside = std::move(collecting.back());
        collecting.pop_back();
        collect(combined(bar(nested->id), inside));
        out += "]";
      } else {
        block(child, false, true);
      }
      trim_end(out, floor);
    }
    out += "]";
  }
  out += ")";
}

// The first free column at or after `from` in a row given its occupied intervals.
std::uint64_t first_free(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& taken) {
  std::uint64_t col = 0;
  bool moved = true;
  while (moved) {
    moved = false;
    for (const auto& [a, b] : taken) {
      if (col >= a && col < b) {
        col = b;
        moved = true;
      }
    }
  }
  return col;
}

std::uint64_t column_count(const ov_model::Table& t) {
  std::vector<std::vector<std::pair<std::uint64_t, std::uint64_t>>> taken(t.rows.size());
  std::uint64_t widest = 1;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    for (const auto& cell : t.rows[r].cells) {
      const std::uint64_t col = first_free(taken[r]);
      const std::uint64_t end = col + std::max<std::uint32_t>(cell.colspan, 1);
      const std::size_t rows = std::max<std::uint32_t>(cell.rowspan, 1);
      for (std::size_t k = r; k < t.rows.size() && k - r < rows; ++k) taken[k].push_back({col, end});
      widest = std::max(widest, end);
    }
  }
  return widest;
}

void Gen::table(const ov_model::Table& t) {
  out += "#table(columns: " + std::to_string(column_count(t)) +
         ", stroke: " + (t.style && *t.style == "plain" ? "none" : "0.5pt + luma(140)");
  std::size_t headers = 0;
  while (headers < t.rows.size() && t.rows[headers].header) ++headers;
  for (std::size_t r = 0; r < t.rows.size(); ++r) {
    const auto& row = t.rows[r];
    auto entered = enter(row.id);
    collect(bar(row.id));
    if (r == 0 && headers > 0) out += ", table.header(repeat: true";
    const bool header = r < headers;
    for (std::size_t ci = 0; ci < row.cells.size(); ++ci) {
      const auto& cell = row.cells[ci];
      out += ", table.cell(colspan: " + std::to_string(cell.colspan) +
             ", rowspan: " + std::to_string(cell.rowspan) + ")[";
      if (ci == 0) out += meta(row.id);
      out += meta(cell.id);
      if (header) out += "#strong[";
      const std::size_t floor = out.size();
      for (const auto& child : cell.blocks) {
        block(child, false, true);
      }
      trim_end(out, floor);
      if (header) out += "]";
      out += "]";
    }
    if (headers > 0 && r + 1 == headers) out += ")";
  }
  out += ")";
}


bool starts_with_quote(std::string_view s) {
  std::size_t i = 0;
  return !s.empty() && ov_model::utf8::is_quote_mark(ov_model::utf8::next(s, i));
}

bool ends_with_quote(std::string_view s) {
  if (s.empty()) return false;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return ov_model::utf8::is_quote_mark(ov_model::utf8::next(s, i));
}

bool has_definition(const ov_model::Text& t, const Id& term) {
  for (const auto& m : t.marks) {
    if (const auto* d = m.get_if<Mark::Definition>(); d && d->term == term) return true;
  }
  return false;
}

// The UTF-16 length of UTF-8 text.
std::uint64_t utf16_length(std::string_view s) {
  std::uint64_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xc0) == 0x80) continue;
    n += c >= 0xf0 ? 2 : 1;
  }
  return n;
}

// The byte offset of a UTF-16 offset in UTF-8 text (never inside a character).
std::size_t byte_at(std::string_view s, std::uint64_t units) {
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xc0) == 0x80) continue;
    if (n >= units) return i;
    n += c >= 0xf0 ? 2 : 1;
  }
  return s.size();
}

void Gen::text_run(const std::vector<Inline>& ins, std::size_t i, const ov_model::Text& t, std::uint64_t at,
                   const blackline::Marks* marks, const std::function<void(std::uint64_t)>& gone_before) {
  const std::uint64_t end = at + utf16_length(t.text);
  // the run's pieces, cut where the block's marked ranges begin and end inside it, and where
  // deleted words stood, so that they are shown where they were
  std::vector<std::uint64_t> cuts;
  if (marks) {
    for (const auto& r : marks->ranges)
      for (std::uint64_t c : {r.start, r.end})
        if (c > at && c < end) cuts.push_back(c);
    for (const auto& g : marks->gones)
      if (g.at > at && g.at < end) cuts.push_back(g.at);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<std::uint64_t> bounds{at};
  bounds.insert(bounds.end(), cuts.begin(), cuts.end());
  bounds.push_back(end);
  for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
    if (k > 0) gone_before(bounds[k]);
    const std::size_t from = byte_at(t.text, bounds[k] - at), to = byte_at(t.text, bounds[k + 1] - at);
    const char* name = whole_name();
    if (!name && marks)
      for (const auto& r : marks->ranges)
        if (r.start <= bounds[k] && bounds[k + 1] <= r.end && r.start < r.end) {
          name = r.name.c_str();
          break;
        }
    run_piece(ins, i, t, std::string_view(t.text).substr(from, to - from), k == 0, k + 2 == bounds.size(), name);
  }
}

void Gen::run_piece(const std::vector<Inline>& ins, std::size_t i, const ov_model::Text& t, std::string_view piece,
                    bool first_piece, bool last_piece, const char* name) {
  const Mark::Definition* def = nullptr;
  bool strong = false;
  for (const auto& m : t.marks) {
    if (const auto* d = m.get_if<Mark::Definition>(); d && !def) def = d;
    if (m.is<Mark::Strong>()) strong = true;
  }
  std::string text;
  if (def) {
    const bool en = lang == "en";
    const auto* prev = i > 0 ? ins[i - 1].get_if<ov_model::Text>() : nullptr;
    const auto* next = i + 1 < ins.size() ? ins[i + 1].get_if<ov_model::Text>() : nullptr;
    // a term whose text already stands in quotation marks, its own or its neighbours', gets no more
    const bool quoted_before = starts_with_quote(t.text) || (prev && ends_with_quote(prev->text));
    const bool quoted_after = (t.text.size() > 1 && ends_with_quote(t.text)) || (next && starts_with_quote(next->text));
    if (first_piece && !(prev && has_definition(*prev, def->term)) && !quoted_before) text += en ? "\u201c" : "\u00ab";
    text += piece;
    if (last_piece && !(next && has_definition(*next, def->term)) && !quoted_after) text += en ? "\u201d" : "\u00bb";
  } else {
    text = std::string(piece);
  }
  std::string e = lit(text);
  for (auto it = t.marks.rbegin(); it != t.marks.rend(); ++it) {
    const Mark& m = *it;
    if (m.is<Mark::Definition>()) {
      if (!strong) e = "strong(" + e + ")";
    } else if (const auto* l = m.get_if<Mark::Link>()) {
      if (ov_model::is_safe_link(l->href)) {
        std::string_view h = l->href;
        while (!h.empty() && std::isspace(static_cast<unsigned char>(h.front()))) h.remove_prefix(1);
        while (!h.empty() && std::isspace(static_cast<unsigned char>(h.back()))) h.remove_suffix(1);
        e = "link(" + lit(h) + ", " + e + ")";
      }
    } else if (m.is<Mark::Strong>()) {
      e = "strong(" + e + ")";
    } else if (m.is<Mark::Em>()) {
      e = "emph(" + e + ")";
    } else if (const auto* u = m.get_if<Mark::Underline>()) {
      e = u->double_ ? "underline(offset: 1.6pt, underline(offset: 3.4pt, " + e + "))"
                     : "underline(" + e + ")";
    } else if (m.is<Mark::Strike>()) {
      e = "strike(" + e + ")";
    } else if (m.is<Mark::SmallCaps>()) {
      e = "smallcaps(" + e + ")";
    } else if (m.is<Mark::Caps>()) {
      e = "upper(" + e + ")";
    } else if (m.is<Mark::Sup>()) {
      e = "super(" + e + ")";
    } else if (m.is<Mark::Sub>()) {
      e = "sub(" + e + ")";
    } else if (const auto* f = m.get_if<Mark::Font>()) {
      std::vector<std::string> args;
      if (f->family) args.push_back("font: " + font_list(f->family));
      if (f->size_hpt) args.push_back("size: " + pt(*f->size_hpt / 2.0));
      if (f->color && f->color->size() == 7 && (*f->color)[0] == '#') {
        if (auto hex = hex_colour(*f->color)) args.push_back("fill: rgb(\"#" + *hex + "\")");
      }
      if (!args.empty()) {
        std::string s = "text(";
        for (const auto& a : args) s += a + ", ";
        e = s + e + ")";
      }
    }
  }
  if (name) out += std::string("#") + name + "(" + e + ");";
  else out += "#" + e + ";";
}

void Gen::xref(const std::vector<Inline>& ins, std::size_t i, const ov_model::Xref& x) {
  const auto shown = numbers.xref_text(x);
  if (x.doc) {
    const auto* t = shown.text();
    out += "#text(" + lit(t ? *t : std::string()) + ");";
    return;
  }
  const auto anchor = numbers.page_anchor(x.target);
  if (anchor && shown.text()) {
    out += "#link(" + label_of(*anchor) + ", " + lit(*shown.text()) + ");";
    return;
  }
  if (anchor && shown.is_page()) {
    const auto l = label_of(*anchor);
    out += "#context link(" + l + ", str(counter(page).at(" + l + ").first()));";
    return;
  }
  BrokenRef ref;
  ref.target = x.target.str();
  const std::vector<Inline> before(ins.begin(), ins.begin() + static_cast<std::ptrdiff_t>(i));
  ref.before = last_six_words(ov_model::plain_text(before));
  ref.block = current;
  if (!clauses.empty()) ref.clause = clauses.back();
  ref.problem = shown.problem().value_or(ov_model::RefProblem::Missing);
  ref.form = x.form;
  broken.push_back(std::move(ref));
  const char* placeholder = lang == "de"   ? "[Verweis fehlt]"
                            : lang == "fr" ? "[renvoi manquant]"
                            : lang == "it" ? "[rinvio mancante]"
                                           : "[missing reference]";
  out += "#text(fill: rgb(\"#b3261e\"), " + lit(placeholder) + ");";
}

void Gen::inlines(const std::vector<Inline>& ins) {
  const blackline::Marks* marks = nullptr;
  if (bl && current)
    if (auto it = bl->ranges.find({std::string(current->str()), in_heading}); it != bl->ranges.end()) marks = &it->second;
  std::size_t gone = 0;
  // deleted words due at an offset (all that remain at the end)
  auto show_gone = [&](std::optional<std::uint64_t> limit) {
    while (marks && gone < marks->gones.size() && (!limit || marks->gones[gone].at <= *limit)) {
      out += "#DEL[" + blackline::pieces(marks->gones[gone].pieces) + "]#h(0.2em);";
      ++gone;
    }
  };
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < ins.size(); ++i) {
    const Inline& in = ins[i];
    show_gone(at);
    if (const auto* t = in.get_if<ov_model::Text>()) {
      text_run(ins, i, *t, at, marks, [&](std::uint64_t off) { show_gone(off); });
      at += utf16_length(t->text);
      continue;
    }
    // an inline object counts one unit of the text
    const char* name = whole_name();
    if (!name && marks)
      for (const auto& r : marks->ranges)
        if (r.start <= at && at + 1 <= r.end) {
          name = r.name.c_str();
          break;
        }
    if (name) out += std::string("#") + name + "[";
    if (const auto* f = in.get_if<ov_model::Footnote>()) {
      const auto saved = current;
      const bool saved_heading = in_heading;
      in_heading = false;
      std::vector<std::string> parts = note_left(f->id, std::nullopt, true);
      for (const auto& fp : f->paragraphs) {
        std::string one;
        std::swap(out, one);
        current = fp.id;
        out += meta(fp.id);
        inlines(fp.inlines);
        std::swap(out, one);
        parts.push_back(std::move(one));
        for (auto& n : note_left(f->id, fp.id, true)) parts.push_back(std::move(n));
      }
      for (auto& n : note_left(f->id, std::nullopt, false)) parts.push_back(std::move(n));
      out += "#footnote[";
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k) out += "#parbreak()";
        out += parts[k];
      }
      out += "]" + label_of(f->id);
      current = saved;
      in_heading = saved_heading;
    } else if (const auto* x = in.get_if<ov_model::Xref>()) {
      xref(ins, i, *x);
    } else if (in.is<ov_model::HardBreak>()) {
      out += "#linebreak();";
    }
    if (name) out += "]";
    at += 1;
  }
  show_gone(std::nullopt);
}

void Gen::signature(const ov_model::SignatureBlock& s) {
  // the intro, kept with the signatories and without its trailing white space
  const std::size_t floor = out.size();
  if (house_mode) {
    house_paragraph(s.intro, true, std::nullopt);
  } else {
    Look look;
    look.below = "1.2em";
    look.sticky = true;
    look.justify = false;
    paragraph(s.intro, std::move(look), std::nullopt);
  }
  trim_end(out, floor);
  const std::string intro = out.substr(floor);
  out.resize(floor);
  std::optional<std::int32_t> before;
  if (s.intro.local && s.intro.local->space_before_tw) before = s.intro.local->space_before_tw;
  else before = styles.resolved(s.intro.style).space_before_tw;
  const std::string gap = pt(std::max(before.value_or(0) / 20.0, 24.0));
  const std::string label = meta(s.id);
  const bool plain = std::all_of(s.signatories.begin(), s.signatories.end(),
                                 [](const ov_model::Signatory& g) { return g.exec().is_default(); });
  if (plain) {
    std::string cells;
    for (std::size_t i = 0; i < s.signatories.size(); ++i) {
      const auto& g = s.signatories[i];
      if (i) cells += ", ";
      cells += "[" + meta(g.id) + "#SIG(" + lit(g.party) + ", " + lit(g.name) + ", " + lit(g.capacity) + ")]";
    }
    out += std::string("#block(breakable: ") + (s.signatories.size() > 4 ? "true" : "false") + ", above: " + gap +
           ")[" + label + intro + "#grid(columns: (1fr, 1fr), " + cells + ")]\n";
    return;
  }
  std::string body;
  std::optional<std::string> waiting;
  auto flush = [&] {
    if (!waiting) return;
    body += "#grid(columns: (1fr, 1fr), column-gutter: 1.0cm, [" + *waiting + "], [])\n";
    waiting.reset();
  };
  for (const auto& g : s.signatories) {
    std::string one = meta(g.id) + render_signatory_markup(g, false);
    if (signatory_full_width(g)) {
      flush();
      body += one + "\n";
    } else if (waiting) {
      body += "#grid(columns: (1fr, 1fr), column-gutter: 1.0cm, [" + *waiting + "], [" + one + "])\n";
      waiting.reset();
    } else {
      waiting = std::move(one);
    }
  }
  flush();
  out += std::string("#block(breakable: ") + (s.signatories.size() > 2 ? "true" : "false") + ", above: " + gap +
         ")[" + label + intro + body + "]\n";
}

StyleDef Gen::clause_look(std::size_t level, bool paragraph) const {
  if (!paragraph) {
    for (std::size_t k = level; k >= 1; --k) {
      if (k <= 3) return styles.resolved("heading" + std::to_string(k));
      if (house) {
        if (auto it = house->looks.find("heading" + std::to_string(k)); it != house->looks.end()) return it->second;
      }
    }
    return styles.resolved("heading1");
  }
  if (house) {
    if (auto role = house->roles.find("para" + std::to_string(level)); role != house->roles.end()) {
      const auto& names = ov_model::styles::builtin_names();
      if (std::find(names.begin(), names.end(), role->second) != names.end()) return styles.resolved(role->second);
      if (auto it = house->looks.find(role->second); it != house->looks.end()) return it->second;
    }
  }
  StyleDef st = styles.resolved("body");
  if (const auto* lv = level_of(level)) {
    st.indent_left_tw = lv->left_tw;
    st.indent_first_tw = -lv->hang_tw;
  }
  return st;
}

Gen::Set Gen::set(const StyleDef& style, const ov_model::Local* local, bool numbered) const {
  auto pick = [&](auto member_local, auto member_style) {
    if (local && (local->*member_local)) return local->*member_local;
    return style.*member_style;
  };
  Set s;
  s.args = text_args(style);
  const auto align = pick(&ov_model::Local::align, &StyleDef::align);
  s.args.push_back(std::string("al: ") + align_word(align, Align::left));
  s.args.push_back(std::string("justify: ") + (align == Align::justify ? "true" : "false"));
  const double left = pick(&ov_model::Local::indent_left_tw, &StyleDef::indent_left_tw).value_or(0) / 20.0;
  const double first = pick(&ov_model::Local::indent_first_tw, &StyleDef::indent_first_tw).value_or(0) / 20.0;
  if (left + std::min(first, 0.0) != 0) s.args.push_back("ind: " + pt(left + std::min(first, 0.0)));
  if (first < 0) s.args.push_back("hang: " + pt(-first));
  else if (!numbered && first > 0) s.args.push_back("first: " + pt(first));
  const double right = pick(&ov_model::Local::indent_right_tw, &StyleDef::indent_right_tw).value_or(0) / 20.0;
  const double above = pick(&ov_model::Local::space_before_tw, &StyleDef::space_before_tw).value_or(0) / 20.0;
  const double below = pick(&ov_model::Local::space_after_tw, &StyleDef::space_after_tw).value_or(0) / 20.0;
  if (right != 0) s.args.push_back("right: " + pt(right));
  if (above != 0) s.args.push_back("above: " + pt(above));
  if (below != 0) s.args.push_back("below: " + pt(below));
  if (pick(&ov_model::Local::keep_with_next, &StyleDef::keep_with_next).value_or(false))
    s.args.push_back("sticky: true");
  s.hang = first < 0;
  s.left = left;
  s.start = left + first;
  return s;
}

// The number's own formatting of a clause level, as text arguments.
std::vector<std::string> number_args(const ov_model::house::Level* lv) {
  std::vector<std::string> a;
  if (!lv) return a;
  if (lv->bold) a.push_back(*lv->bold ? "weight: \"bold\"" : "weight: \"regular\"");
  if (lv->italic) a.push_back(*lv->italic ? "style: \"italic\"" : "style: \"normal\"");
  if (lv->font) a.push_back("font: " + font_list(lv->font));
  if (lv->size_hpt) a.push_back("size: " + pt(*lv->size_hpt / 2.0));
  return a;
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep = ", ") {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Gen::label_for(std::size_t level, const std::string& label, const Set& s) const {
  const auto* lv = level_of(level);
  const auto args = number_args(lv);
  const std::string suffix = lv ? lv->suffix : std::string("tab");
  const std::string number =
      args.empty() ? "[#" + lit(label) + "]" : "text(" + joined(args) + ")[#" + lit(label) + "]";
  return "#NL(" + pt(s.start) + ", " + (s.hang ? pt(s.left) : std::string("none")) + ", " + lit(suffix) + ", " +
         number + ")";
}

void Gen::house_paragraph(const ov_model::Paragraph& p, bool sticky, const std::optional<Number>& number) {
  const auto saved = current;
  current = p.id;
  const StyleDef style = number ? clause_look(number->level, true) : styles.resolved(p.style);
  Set s = set(style, p.local ? &*p.local : nullptr, number.has_value());
  // one "sticky" argument at most: a look that keeps with the next paragraph already has it
  if ((sticky || is_last(p.id)) && std::find(s.args.begin(), s.args.end(), "sticky: true") == s.args.end())
    s.args.push_back("sticky: true");
  if (const auto b = bar(p.id); !collect(b) && b) s.args.push_back("bar: " + *b);
  if (p.local && p.local->page_break_before.value_or(false)) out += "#pagebreak(weak: true)\n";
  out += "#Q(" + joined(s.args) + ")[#par[";
  if (number) out += meta(number->clause) + label_for(number->level, number->label, s);
  out += meta(p.id);
  if (p.inlines.empty()) out += "#hide[x]";
  else inlines(p.inlines);
  out += "]]\n\n";
  current = saved;
}

void Gen::house_clause(const ov_model::Clause& c, const std::string& label, std::size_t level) {
  const auto* target = numbers.target(c.id);
  const auto* tc = target ? target->get_if<ov_model::Target::Clause>() : nullptr;
  if (c.local && c.local->page_break_before.value_or(false)) out += "#pagebreak(weak: true)\n";
  clauses.push_back({label, tc ? tc->title : std::string()});
  const auto saved = current;
  current = c.id;
  std::size_t skip = 0;
  if (!c.heading.empty()) {
    out += "#heading(level: " + std::to_string(level) + ", numbering: (..n) => " + lit(label) +
           ", bookmarked: true)[";
    if (const auto b = bar(c.id))
      out += "#place(top + left, dx: -10pt, dy: 0.05em, line(length: 1.1em, angle: 90deg, stroke: " + *b + "));";
    in_heading = true;
    inlines(c.heading);
    in_heading = false;
    out += "]" + label_of(c.id) + "\n\n";
    left(c.id, std::nullopt, false);
  } else if (c.children.empty() || !c.children.front().is<ov_model::Paragraph>()) {
    Set s = set(clause_look(level, true), nullptr, true);
    out += "#Q(" + joined(s.args) + ", sticky: true)[#par[" + meta(c.id) + label_for(level, label, s) + "]]\n\n";
    // deleted blocks that stood first in the clause go to its start here too
    left(c.id, std::nullopt, false);
  } else {
    const auto& first = *c.children.front().get_if<ov_model::Paragraph>();
    {
      auto entered = enter(first.id);
      house_paragraph(first, false, Number{label, level, c.id});
    }
    left(c.id, std::nullopt, false);
    left(c.id, first.id, false);
    skip = 1;
  }
  for (std::size_t i = skip; i < c.children.size(); ++i) {
    block(c.children[i], false, false);
    left(c.id, c.children[i].id(), false);
  }
  current = saved;
  clauses.pop_back();
}

// Whether a picture's data is base64 text: its alphabet, padding only at the end, white space between.
bool valid_base64(std::string_view text) {
  std::size_t n = 0, pad = 0;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    if (c == '=') {
      ++pad;
      ++n;
      continue;
    }
    if (pad) return false;
    if (!(std::isalnum(c) || c == '+' || c == '/')) return false;
    ++n;
  }
  return n > 0 && n % 4 == 0 && pad <= 2;
}

std::string Gen::house_preamble(const ov_model::Document& document) {
  const auto& h = *house;
  std::string o;
  std::string name = h.source;
  for (char& ch : name)
    if (ch == '\n' || ch == '\r') ch = ' ';
  o += "// The house style \u201c" + name + "\u201d.\n";
  o += "#let TAB = " + pt(h.default_tab_tw / 20.0) + "\n";
  o += "#set par(leading: 0pt, spacing: 0pt, justify: false)\n#set block(spacing: 0pt)\n";
  o += "#let Q(ind: 0pt, right: 0pt, first: 0pt, hang: 0pt, above: 0pt, below: 0pt, sticky: false, al: left,\n"
       "  justify: false, font: auto, size: auto, weight: auto, style: auto, fill: auto, caps: false, sc: false,\n"
       "  top: auto, bottom: auto, bar: none, body) = block(width: 100%, above: above, below: below,\n"
       "  inset: (left: ind, right: right), sticky: sticky,\n"
       "  stroke: if bar == none { none } else { (left: bar) }, outset: (left: if bar == none { 0pt } else { 10pt }), {\n"
       "    set par(first-line-indent: (amount: first, all: true), hanging-indent: hang, justify: justify, leading: 0pt, spacing: 0pt)\n"
       "    // Word sets a justified line with its spaces at their natural width, may shrink them to take\n"
       "    // in more words, and stretches them to the margin. The Word-compatible line breaker breaks such\n"
       "    // lines; the limits below only let the spaces shrink and stretch as far as those lines need,\n"
       "    // never beyond.\n"
       "    set par(linebreaks: \"simple\", justification-limits: (spacing: (min: 60%, max: 100000%))) if justify\n"
       "    set text(font: font) if font != auto\n"
       "    set text(size: size) if size != auto\n"
       "    set text(weight: weight) if weight != auto\n"
       "    set text(style: style) if style != auto\n"
       "    set text(fill: fill) if fill != auto\n"
       "    set text(top-edge: top) if top != auto\n"
       "    set text(bottom-edge: bottom) if bottom != auto\n"
       "    set align(al)\n"
       "    show: it => if caps { upper(it) } else { it }\n"
       "    show: it => if sc { smallcaps(it) } else { it }\n"
       "    body\n"
       "  })\n";
  o += "// A clause number and what follows it: a tab to the hanging indent, or past it to the next default tab\n"
       "// stop (from the margin), a space, or nothing.\n"
       "#let NL(start, ind, suffix, lab) = context {\n"
       "  let w = measure(lab).width\n"
       "  let end = start + w\n"
       "  let gap = if suffix == \"tab\" {\n"
       "    if ind != none and end < ind - 0.01pt { ind - end } else { (calc.floor(end / TAB + 0.0001) + 1) * TAB - end }\n"
       "  } else if suffix == \"space\" { measure([#\" \"]).width } else { 0pt }\n"
       "  box(lab)\n"
       "  h(gap)\n"
       "}\n\n";
  const StyleDef fn = styles.resolved("footnote");
  const auto fe = edges(fn);
  o += "#set footnote.entry(indent: 0pt, gap: " + pt(fn.space_after_tw.value_or(0) / 20.0) + ")\n";
  o += "#show footnote.entry: set text(top-edge: " + fe.first + ", bottom-edge: " + fe.second + ")\n";
  o += "#show footnote.entry: it => {\n"
       "  let n = numbering(it.note.numbering, ..counter(footnote).at(it.note.location()))\n"
       "  [#super(n) #it.note.body]\n"
       "}\n";
  const auto be = edges(body);
  const bool kern = h.default_rpr.find("<w:kern ") != std::string::npos &&
                    h.default_rpr.find("<w:kern w:val=\"0\"") == std::string::npos;
  o += "#set text(top-edge: " + be.first + ", bottom-edge: " + be.second + ", kerning: " + (kern ? "true" : "false") +
       ", overhang: false)\n";
  o += "#set enum(spacing: " + pt(body.space_after_tw.value_or(0) / 20.0) + ")\n";
  std::vector<std::string> entries;
  const std::size_t levels = std::max<std::size_t>(3, h.clauses.size());
  for (std::size_t lv = 1; lv <= levels; ++lv) {
    const Set st = set(clause_look(lv, false), nullptr, true);
    const auto* level = level_of(lv);
    const auto args = number_args(level);
    entries.push_back("(lab, body) => Q(" + joined(st.args) + ")[#par[#NL(" + pt(st.start) + ", " +
                      (st.hang ? pt(st.left) : std::string("none")) + ", " +
                      lit(level ? level->suffix : std::string("tab")) + ", " +
                      (args.empty() ? std::string("[#lab]") : "text(" + joined(args) + ")[#lab]") + ")#body]]");
  }
  o += "#let HSH = (\n  " + joined(entries, ",\n  ") + ",\n)\n";
  o += "#show heading: it => HSH.at(calc.min(it.level, HSH.len()) - 1)((it.numbering)(), it.body)\n";
  auto run_fn = [&](const char* fname, const char* look, const char* v) {
    auto it = h.looks.find(look);
    const StyleDef& st = it != h.looks.end() ? it->second : body;
    std::vector<std::string> args;
    for (auto a : text_args(st)) {
      if (a.rfind("caps:", 0) == 0 || a.rfind("sc:", 0) == 0) continue;
      if (a.rfind("top: ", 0) == 0) a = "top-edge: " + a.substr(5);
      else if (a.rfind("bottom: ", 0) == 0) a = "bottom-edge: " + a.substr(8);
      args.push_back(std::move(a));
    }
    o += std::string("#let ") + fname + "(l, c, r) = {\n"
         "  set par(justify: false, first-line-indent: 0pt, hanging-indent: 0pt, leading: 0pt, spacing: 0pt)\n"
         "  set text(" + joined(args) + ")\n"
         "  grid(columns: (1fr, auto, 1fr), column-gutter: 1em, align(left + " + v + ", l), align(center + " + v +
         ", c), align(right + " + v + ", r))\n}\n";
  };
  run_fn("HRUN", "header", "top");
  run_fn("FRUN", "footer", "bottom");
  // the pictures as side files, each with the item that places it
  struct Pic {
    std::string pages;
    bool behind;
    std::string item;
  };
  std::vector<Pic> pics;
  for (std::size_t i = 0; i < h.images.size(); ++i) {
    const auto& im = h.images[i];
    if (!valid_base64(im.data)) continue;
    const auto bytes = im.bytes();
    const std::string path = "/house-" + std::to_string(i) + "." + (im.kind == "png" ? "png" : "jpg");
    files.push_back({path, std::string(bytes.begin(), bytes.end())});
    pics.push_back({im.pages, im.behind,
                    "place(top + left, dx: " + pt(im.x_tw / 20.0) + ", dy: " + pt(im.y_tw / 20.0) + ", image(" +
                        lit(path) + ", width: " + pt(im.width_tw / 20.0) + ", height: " + pt(im.height_tw / 20.0) +
                        ", fit: \"stretch\"))"});
  }
  const auto& su = h.setup;
  const double left = (double(su.gutter_tw) + su.left_tw) / 20.0;
  const double text_width = (double(su.width_tw) - su.gutter_tw - su.left_tw - su.right_tw) / 20.0;
  const auto& page = document.page;
  auto heads = [&](const ov_model::Pair& pair, std::vector<std::string>& items) {
    if (!pair.header.is_empty())
      items.push_back("place(top + left, dx: " + pt(left) + ", dy: " + pt(su.header_tw / 20.0) + ", block(width: " +
                      pt(text_width) + ", HRUN(" + part(pair.header.left) + ", " + part(pair.header.center) + ", " +
                      part(pair.header.right) + ")))");
    if (!pair.footer.is_empty())
      items.push_back("place(bottom + left, dx: " + pt(left) + ", dy: " + pt(-(su.footer_tw / 20.0)) +
                      ", block(width: " + pt(text_width) + ", FRUN(" + part(pair.footer.left) + ", " +
                      part(pair.footer.center) + ", " + part(pair.footer.right) + ")))");
  };
  auto layer = [&](bool background) {
    std::vector<std::string> kinds[3];
    const char* names[3] = {"all", "first", "even"};
    bool any = false;
    for (int k = 0; k < 3; ++k) {
      for (const auto& p : pics)
        if (p.pages == names[k] && p.behind == background) kinds[k].push_back(p.item);
      if (!background) {
        if (k == 0) heads(page.default_, kinds[k]);
        if (k == 1 && page.first) heads(*page.first, kinds[k]);
        if (k == 2 && page.even) heads(*page.even, kinds[k]);
      }
      any = any || !kinds[k].empty();
    }
    if (!any) return std::string("none");
    auto content = [&](int k) { return kinds[k].empty() ? std::string("{ none }") : "{ " + joined(kinds[k], "; ") + " }"; };
    std::string v = "context { let p = here().page(); ";
    if (page.first) v += "if p == 1 " + content(1) + " else ";
    if (page.even) v += "if calc.even(p) " + content(2) + " else ";
    return v + content(0) + " }";
  };
  const std::string bg = layer(true), fg = layer(false);
  o += "#set page(width: " + pt(su.width_tw / 20.0) + ", height: " + pt(su.height_tw / 20.0) +
       ", margin: (left: " + pt(left) + ", right: " + pt(su.right_tw / 20.0) + ", top: " +
       pt(std::fabs(su.top_tw / 20.0)) + ", bottom: " + pt(std::fabs(su.bottom_tw / 20.0)) +
       "), numbering: \"1\", header: none, footer: none,\n";
  o += "  background: " + bg + ",\n";
  o += "  foreground: " + fg + ")\n";
  o += "\n";
  return o;
}

std::string heading_look(const StyleDef& s) {
  const bool justify = s.align == Align::justify;
  return "(font: " + font_list(s.font) + ", size: " + (s.size_hpt ? pt(*s.size_hpt / 2.0) : "11pt") +
         ", weight: \"" + (s.bold.value_or(false) ? "bold" : "regular") + "\", style: \"" +
         (s.italic.value_or(false) ? "italic" : "normal") + "\", al: " + align_word(s.align, Align::left) +
         ", justify: " + (justify ? "true" : "false") + ", above: " +
         (s.space_before_tw ? pt(*s.space_before_tw / 20.0) : "0pt") + ", below: " +
         (s.space_after_tw ? pt(*s.space_after_tw / 20.0) : "0pt") + ", sticky: " +
         (s.keep_with_next.value_or(false) ? "true" : "false") + ")";
}

}  // namespace

Generated generate(const ov_model::Document& document, const Options& options) {
  Gen g;
  g.numbers = document.numbers();
  g.lang = document.lang;
  g.styles = document.styles;
  g.body = g.styles.resolved("body");
  if (document.signature) g.last = last_leaf(document.blocks);
  if (options.blackline) {
    g.bl = blackline::Index::make(*options.blackline);
    g.placed.assign(g.bl->left.size(), false);
  }
  if (document.house) {
    g.house = &*document.house;
    g.house_mode = !document.house->styles.empty();
  }
  g.out.reserve(16384 + document.blocks.size() * 256);
  const StyleDef& body = g.body;

  const std::string indent = pt(indent_points(document, g.numbers));
  const std::string lang = lit(document.lang);
  const std::string region = document.lang == "en" ? "\"gb\""
                             : (document.lang == "de" || document.lang == "fr" || document.lang == "it")
                                 ? "\"ch\""
                                 : "none";

  auto switched = [](const std::string& dflt, const std::optional<std::string>& first) {
    if (!first || *first == dflt) return dflt;
    return "context if here().page() == 1 { " + *first + " } else { " + dflt + " }";
  };
  const auto& page = document.page;
  const std::string header = switched(
      running(page.default_.header),
      page.first ? std::optional<std::string>(running(page.first->header)) : std::nullopt);
  const std::string footer = switched(
      running(page.default_.footer),
      page.first ? std::optional<std::string>(running(page.first->footer)) : std::nullopt);

  std::string page_line;
  if (document.house) {
    const auto& s = document.house->setup;
    page_line = "#set page(width: " + pt(s.width_tw / 20.0) + ", height: " + pt(s.height_tw / 20.0) +
                ", margin: (left: " + pt((double(s.gutter_tw) + s.left_tw) / 20.0) +
                ", right: " + pt(s.right_tw / 20.0) + ", top: " + pt(std::fabs(s.top_tw / 20.0)) +
                ", bottom: " + pt(std::fabs(s.bottom_tw / 20.0)) + "), numbering: \"1\",\n";
  } else {
    page_line =
        "#set page(paper: \"a4\", margin: (x: 2.5cm, top: 2.5cm, bottom: 2.7cm), numbering: \"1\",\n";
  }
  page_line += "  header: " + header + ", footer: " + footer + ")";

  const std::string body_font = font_list(body.font);
  const double s = body.size_hpt ? *body.size_hpt / 2.0 : 11.0;
  const char* weight = body.bold.value_or(false) ? "bold" : "regular";
  const char* style = body.italic.value_or(false) ? "italic" : "normal";
  std::string colour;
  if (body.color) {
    if (auto hex = hex_colour(*body.color)) colour = ", fill: rgb(\"#" + *hex + "\")";
  }
  const bool justify = body.align.value_or(Align::justify) == Align::justify;
  const char* al = align_word(body.align, Align::justify);

  std::string leading = "0.62em";
  if (body.line) {
    const auto& ls = *body.line;
    if (ls.kind == ov_model::LineSpacing::Kind::Auto) {
      const double r = std::clamp(ls.value / 240.0, 0.95, 2.2);
      leading = em(std::clamp(1.15 * r - 0.65, 0.42, 1.8));
    } else {
      leading = pt(std::clamp(ls.value / 20.0 - 0.72 * s, 3.0, 28.0));
    }
  }
  const std::string spacing = em((body.space_after_tw ? *body.space_after_tw / 20.0 : 9.9) / s);

  const std::string hs = "(" + heading_look(g.styles.resolved("heading1")) + ", " +
                         heading_look(g.styles.resolved("heading2")) + ", " +
                         heading_look(g.styles.resolved("heading3")) + ")";

  const StyleDef fn = g.styles.resolved("footnote");
  std::string notes = "#show footnote.entry: set text(font: " + font_list(fn.font) +
                      ", size: " + (fn.size_hpt ? pt(*fn.size_hpt / 2.0) : "9pt");
  if (fn.bold != body.bold) notes += fn.bold.value_or(false) ? ", weight: \"bold\"" : ", weight: \"regular\"";
  if (fn.italic != body.italic) notes += fn.italic.value_or(false) ? ", style: \"italic\"" : ", style: \"normal\"";
  notes += ")\n#show footnote.entry: set par(justify: ";
  notes += fn.align == Align::justify ? "true" : "false";
  notes += ")\n#show footnote.entry: set align(";
  notes += align_word(fn.align, Align::left);
  notes += ")\n#set footnote.entry(indent: 0pt)\n"
           "#show footnote.entry: it => {\n"
           "  let n = numbering(it.note.numbering, ..counter(footnote).at(it.note.location()))\n"
           "  grid(columns: (14.2pt, 1fr), link(it.note.location(), super(n)), it.note.body)\n"
           "}";
  if (const auto gap = g.styles.own("footnote").space_after_tw) {
    notes += "\n#set footnote.entry(gap: " + pt(*gap / 20.0) + ")";
  }

  std::string& o = g.out;
  o += "// Generated by ov-layout from the document model. Do not edit.\n"
       "#set document(title: none, author: ())\n"
       "#let PN = context counter(page).display(\"1\")\n"
       "#let PC = context str(counter(page).final().first())\n"
       "#let RUN(l, c, r) = {\n"
       "  set par(justify: false, first-line-indent: 0pt, hanging-indent: 0pt)\n"
       "  set text(font: " + body_font + ", size: 9pt, weight: \"regular\", style: \"normal\")\n"
       "  grid(columns: (1fr, auto, 1fr), column-gutter: 1em, align(left + bottom, l), "
       "align(center + bottom, c), align(right + bottom, r))\n"
       "}\n";
  o += page_line + "\n";
  o += "#set text(font: " + body_font + ", size: " + pt(s) + ", weight: \"" + weight +
       "\", style: \"" + style + "\"" + colour + ", lang: " + lang + ", region: " + region +
       ", hyphenate: false)\n";
  o += "// Justified lines break the way Word breaks them; spaces keep their natural width.\n";
  o += std::string("#set par(justify: ") + (justify ? "true" : "false") + ", leading: " + leading +
       ", spacing: " + spacing +
       ", linebreaks: \"simple\", justification-limits: (spacing: (min: 60%, max: 100000%)))\n";
  o += std::string("#set align(") + al + ")\n";
  o += "#set block(spacing: " + spacing + ")\n";
  o += "#set enum(indent: 0pt, body-indent: 0.6em, spacing: " + spacing + ")\n";
  o += "#set table(inset: (x: 5pt, y: 4pt))\n"
       "#show table: set par(justify: false)\n"
       "// Raised and lowered digits, never a font's own superscript glyphs: fonts have them for some\n"
       "// characters only (Liberation Serif for some digits), and footnote 3 must look like footnote 4.\n"
       "#set super(typographic: false)\n"
       "#set sub(typographic: false)\n";
  o += notes + "\n";
  o += "#let INDENT = " + indent + "\n";
  o += "#let HS = " + hs + "\n";
  if (g.house_mode) {
    o += "\n";
  } else {
    o += "#show heading: it => {\n"
         "  let s = HS.at(calc.min(it.level, 3) - 1)\n"
         "  set text(font: s.font, size: s.size, weight: s.weight, style: s.style)\n"
         "  set par(justify: s.justify)\n"
         "  set align(s.al)\n"
         "  block(above: s.above, below: s.below, sticky: s.sticky,\n"
         "    grid(columns: (INDENT, 1fr), (it.numbering)(), it.body))\n"
         "}\n";
  }
  o += "#let P(ind: 0pt, right: 0pt, above: auto, below: auto, sticky: false, al: auto, first: 0pt, hang: 0pt,\n"
       "  size: auto, weight: auto, style: auto, font: auto, justify: ";
  o += justify ? "true" : "false";
  o += ", bar: none, body) = block(width: 100%, inset: (left: ind, right: right), above: above,\n"
       "  below: below, sticky: sticky, stroke: if bar == none { none } else { (left: bar) }, "
       "outset: (left: if bar == none { 0pt } else { 10pt }), {\n"
       "    set par(first-line-indent: (amount: first, all: true), hanging-indent: hang, justify: justify)\n"
       "    set text(size: size) if size != auto\n"
       "    set text(weight: weight) if weight != auto\n"
       "    set text(style: style) if style != auto\n"
       "    set text(font: font) if font != auto\n"
       "    set align(al) if al != auto\n"
       "    body\n"
       "  })\n";
  o += "// A list: each label at the start of a column 1 cm wide (567 twips, as the Word export's numbering\n"
       "// sets it), the item's text, and its lines after the first, at the end of that column.\n"
       "#let L(labels, ..items) = enum(numbering: (..n) => box(width: 28.35pt, "
       "labels.at(n.pos().last() - 1) + h(1fr)), body-indent: 0pt, ..items)\n";
  o += "#let FIG(alt, caption) = {\n"
       "  rect(width: 100%, height: 3.5cm, stroke: 0.5pt + luma(170),\n"
       "    align(center + horizon, text(size: 9.5pt, fill: luma(110), alt)))\n"
       "  if caption != \"\" { align(center, text(size: 9.5pt, style: \"italic\", caption)) }\n"
       "}\n";
  o += "#let SIG(party, name, capacity) = block(breakable: false, inset: (right: 0.75cm), {\n"
       "  set par(justify: false, spacing: 0.35em)\n"
       "  v(24pt)\n"
       "  par(text(weight: \"bold\", party))\n"
       "  v(2.2cm)\n"
       "  line(length: 100%, stroke: 0.5pt)\n"
       "  if name != \"\" { par(name) }\n"
       "  if capacity != \"\" { par(capacity) }\n"
       "})\n";
  o += "// The table of contents: its title over a hairline; each chapter in bold with room above it, kept\n"
       "// with what follows; the clauses under it indented by level, their numbers in a column of their own;\n"
       "// light, widely spaced leaders to page numbers of equal width. Every entry links to its clause.\n";
  o += "#let TOCHEAD(title) = block(below: 1.6em, sticky: true, {\n"
       "  text(size: 1.25em, tracking: 0.06em, upper(title))\n"
       "  v(0.5em, weak: true)\n"
       "  line(length: 100%, stroke: 0.4pt + luma(120))\n"
       "})\n";
  o += "#let TOC(level, num, title, target) = {\n"
       "  let top = level == 1\n"
       "  let w = if top { \"bold\" } else { \"regular\" }\n"
       "  let lead = box(width: 1fr, repeat(gap: 0.55em, text(fill: luma(150))[.]))\n"
       "  let pg = context text(weight: w, number-width: \"tabular\", str(counter(page).at(target).first()))\n"
       "  let ind = if top { 0pt } else { INDENT + (level - 2) * 2.8em }\n"
       "  let numw = if top { INDENT } else { 2.8em + (level - 2) * 0.6em }\n"
       "  block(above: if top { 1.25em } else { 0.6em }, below: 0pt, sticky: top, inset: (left: ind),\n"
       "    link(target, grid(columns: (numw, 1fr, 2.4em),\n"
       "      text(weight: w, number-width: \"tabular\", num),\n"
       "      par(justify: false, hanging-indent: 0pt)[#text(weight: w, title)#h(0.6em)#lead],\n"
       "      align(right + bottom, pg))))\n"
       "}\n";
  o += "\n";
  if (g.house_mode) o += g.house_preamble(document);
  if (options.blackline) {
    o += blackline::helpers(*options.blackline);
    o += blackline::cover(*options.blackline);
  }
  g.left(std::nullopt, std::nullopt, false);

  const std::uint32_t depth = options.toc.value_or(0);
  bool toc_due = depth != 0;
  const std::string toc_title = document.lang == "de"   ? "Inhaltsverzeichnis"
                                : document.lang == "fr" ? "Table des mati\u00e8res"
                                : document.lang == "it" ? "Indice"
                                                        : "Contents";
  struct Walk {
    Gen& g;
    std::uint32_t depth;
    void operator()(const std::vector<Block>& blocks, std::uint32_t level) {
      for (const auto& b : blocks) {
        const auto* c = b.get_if<ov_model::Clause>();
        if (!c) continue;
        const auto* t = g.numbers.target(c->id);
        const auto* tc = t ? t->get_if<ov_model::Target::Clause>() : nullptr;
        if (tc && !tc->number.empty() && !tc->title.empty()) {
          g.out += "#TOC(" + std::to_string(level) + ", " + lit(tc->number) + ", " + lit(tc->title) +
                   ", " + label_of(c->id) + ")\n";
        }
        if (level < depth) (*this)(c->children, level + 1);
      }
    }
  };
  for (const auto& b : document.blocks) {
    if (toc_due && b.is<ov_model::Clause>()) {
      toc_due = false;
      o += "#pagebreak(weak: true)\n#TOCHEAD(" + lit(toc_title) + ")\n";
      Walk{g, depth}(document.blocks, 1);
      o += "#pagebreak(weak: true)\n\n";
    }
    g.block(b, true, false);
    g.left(std::nullopt, b.id(), false);
  }
  if (document.signature) g.signature(*document.signature);
  if (g.bl) {
    // every deleted block no parent took, in index order
    for (std::size_t i = 0; i < g.bl->left.size(); ++i)
      if (!g.placed[i]) g.write_left(i, false);
  }
  return Generated{std::move(g.out), std::move(g.broken), std::move(g.files)};
}

}  // namespace ov_layout
