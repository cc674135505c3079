// The markup generator: the frame (preamble, running lines, table of contents) and the body
// (blocks, paragraphs, inlines), written into one growing string.

#include "ov_layout/source.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ov_layout/fonts.hpp"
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

  bool is_last(const Id& id) const { return last && *last == id; }

  void block(const Block& b, bool top_level, bool in_list);
  void paragraph(const ov_model::Paragraph& p, Look look,
                 const std::optional<std::pair<std::string, Id>>& number);
  void clause(const ov_model::Clause& c);
  void list(const ov_model::List& l);
  void table(const ov_model::Table& t);
  void wrap_open(const Id& id, bool top_level, bool in_list, bool sticky, bool unbreakable);
  void wrap_close() { out += "]\n\n"; }
  void inlines(const std::vector<Inline>& ins);
  void text_run(const std::vector<Inline>& ins, std::size_t i, const ov_model::Text& t);
  void xref(const std::vector<Inline>& ins, std::size_t i, const ov_model::Xref& x);
  void signature(const ov_model::SignatureBlock& s);
};

void Gen::wrap_open(const Id& id, bool top_level, bool in_list, bool sticky, bool unbreakable) {
  std::vector<std::string> args;
  if (!top_level && !in_list) args.push_back("inset: (left: INDENT)");
  if (sticky) args.push_back("sticky: true");
  if (unbreakable) args.push_back("breakable: false");
  out += "#block(";
  for (std::size_t i = 0; i < args.size(); ++i) out += (i ? ", " : "") + args[i];
  out += ")[";
  out += meta(id);
}

void Gen::block(const Block& b, bool top_level, bool in_list) {
  if (const auto* p = b.get_if<ov_model::Paragraph>()) {
    Look look;
    if (!top_level && !in_list) look.ind.push_back("INDENT");
    paragraph(*p, std::move(look), std::nullopt);
  } else if (const auto* c = b.get_if<ov_model::Clause>()) {
    clause(*c);
  } else if (const auto* l = b.get_if<ov_model::List>()) {
    wrap_open(l->id, top_level, in_list, is_last(l->id), false);
    list(*l);
    wrap_close();
  } else if (const auto* t = b.get_if<ov_model::Table>()) {
    wrap_open(t->id, top_level, in_list, is_last(t->id), false);
    table(*t);
    wrap_close();
  } else if (const auto* f = b.get_if<ov_model::Figure>()) {
    wrap_open(f->id, top_level, in_list, is_last(f->id), true);
    out += "#FIG(" + lit(f->alt) + ", " + lit(f->caption) + ")";
    wrap_close();
  }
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
  if (c.local && c.local->page_break_before.value_or(false)) out += "#pagebreak(weak: true)\n";
  clauses.push_back({label, tc ? tc->title : std::string()});
  const auto saved = current;
  current = c.id;
  std::size_t skip = 0;
  if (!c.heading.empty()) {
    out += "#heading(level: " + std::to_string(depth + 1) + ", numbering: (..n) => " + lit(label) +
           ", bookmarked: true)[";
    in_heading = true;
    inlines(c.heading);
    in_heading = false;
    out += "]" + label_of(c.id) + "\n\n";
  } else if (!c.children.empty() && c.children.front().is<ov_model::Paragraph>()) {
    paragraph(*c.children.front().get_if<ov_model::Paragraph>(), Look{},
              std::make_pair(label, c.id));
    skip = 1;
  } else {
    out += "#block(sticky: true)[" + meta(c.id) + "#text(weight: \"bold\", " + lit(label) + ")]\n\n";
  }
  for (std::size_t i = skip; i < c.children.size(); ++i) block(c.children[i], false, false);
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
    out += ", [" + meta(item.id);
    for (const auto& child : item.blocks) {
      const std::size_t floor = out.size();
      if (const auto* p = child.get_if<ov_model::Paragraph>()) {
        paragraph(*p, Look{}, std::nullopt);
      } else if (const auto* nested = child.get_if<ov_model::List>()) {
        out += "#block[" + meta(nested->id);
        list(*nested);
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

bool has_definition(const ov_model::Text& t, const Id& term) {
  for (const auto& m : t.marks) {
    if (const auto* d = m.get_if<Mark::Definition>(); d && d->term == term) return true;
  }
  return false;
}

void Gen::text_run(const std::vector<Inline>& ins, std::size_t i, const ov_model::Text& t) {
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
    if (!(prev && has_definition(*prev, def->term))) text += en ? "\u201c" : "\u00ab";
    text += t.text;
    if (!(next && has_definition(*next, def->term))) text += en ? "\u201d" : "\u00bb";
  } else {
    text = t.text;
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
  out += "#" + e + ";";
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
  for (std::size_t i = 0; i < ins.size(); ++i) {
    const Inline& in = ins[i];
    if (const auto* t = in.get_if<ov_model::Text>()) {
      text_run(ins, i, *t);
    } else if (const auto* f = in.get_if<ov_model::Footnote>()) {
      const auto saved = current;
      const bool saved_heading = in_heading;
      in_heading = false;
      out += "#footnote[";
      for (std::size_t k = 0; k < f->paragraphs.size(); ++k) {
        if (k) out += "#parbreak()";
        current = f->paragraphs[k].id;
        out += meta(f->paragraphs[k].id);
        inlines(f->paragraphs[k].inlines);
      }
      out += "]" + label_of(f->id);
      current = saved;
      in_heading = saved_heading;
    } else if (const auto* x = in.get_if<ov_model::Xref>()) {
      xref(ins, i, *x);
    } else if (in.is<ov_model::HardBreak>()) {
      out += "#linebreak();";
    }
  }
}

void Gen::signature(const ov_model::SignatureBlock& s) {
  out += "#block(breakable: true)[" + meta(s.id) + "]\n\n";
  paragraph(s.intro, Look{}, std::nullopt);
  for (const auto& sig : s.signatories) {
    out += "#block[" + meta(sig.id) + "#SIG(" + lit(sig.party) + ", " + lit(sig.name) + ", " +
           lit(sig.capacity) + ")]\n\n";
  }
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
  o += "#show heading: it => {\n"
       "  let s = HS.at(calc.min(it.level, 3) - 1)\n"
       "  set text(font: s.font, size: s.size, weight: s.weight, style: s.style)\n"
       "  set par(justify: s.justify)\n"
       "  set align(s.al)\n"
       "  block(above: s.above, below: s.below, sticky: s.sticky,\n"
       "    grid(columns: (INDENT, 1fr), (it.numbering)(), it.body))\n"
       "}\n";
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
  }
  if (document.signature) g.signature(*document.signature);
  return Generated{std::move(g.out), std::move(g.broken), std::move(g.files)};
}

}  // namespace ov_layout
