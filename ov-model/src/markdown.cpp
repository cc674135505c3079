#include "ov_model/markdown.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "ov_model/concat.hpp"
#include "ov_model/numbering.hpp"
#include "ov_model/utf8.hpp"

namespace ov_model::markdown {

using model::Block;
using model::Inline;
using model::kMaxDepth;

namespace {

// The most columns a Word table has.
constexpr std::size_t kWordColumns = 63;

constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kNbsp = "\u00A0";

// Length of the leading run of spaces and no-break spaces.
std::size_t leading_spaces(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ')
      ++i;
    else if (s.substr(i, kNbsp.size()) == kNbsp)
      i += kNbsp.size();
    else
      break;
  }
  return i;
}

// Start of the trailing run of spaces and no-break spaces.
std::size_t trailing_spaces_start(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    if (s[end - 1] == ' ')
      --end;
    else if (end >= kNbsp.size() && s.substr(end - kNbsp.size(), kNbsp.size()) == kNbsp)
      end -= kNbsp.size();
    else
      break;
  }
  return end;
}

// `s` without Unicode white space at its end.
std::string_view trim_end(std::string_view s) {
  std::size_t end = 0, i = 0;
  while (i < s.size()) {
    const char32_t c = utf8::next(s, i);
    if (!utf8::is_space(c)) end = i;
  }
  return s.substr(0, end);
}

std::string unicode_upper(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toUpper(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

std::string replace_all(std::string_view s, char from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The lines of a text: a line feed ends a line, a carriage return before it is dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  return lines;
}

// The link address as written: trimmed, with spaces and parentheses percent-encoded. Control
// characters and angle brackets are percent-encoded too: a line feed in an address would end
// the link and let the rest of the address through as raw Markdown or HTML.
std::string link_address(std::string_view href) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : utf8::trim(href)) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '(' || c == ')' || c == '<' || c == '>' || c < 0x20 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// One open mark of the inline renderer, in the order in which marks are opened.
struct Open {
  enum Kind { link, strong, emphasis, strike, underline, superscript, subscript };
  Kind kind;
  std::string href;  // links only
  bool operator==(const Open&) const = default;

  std::string opening() const {
    switch (kind) {
      case link: return "[";
      case strong: return "**";
      case emphasis: return "*";
      case strike: return "~~";
      case underline: return "<u>";
      case superscript: return "<sup>";
      case subscript: return "<sub>";
    }
    return {};
  }
  std::string closing() const {
    switch (kind) {
      case link: return "](" + link_address(href) + ")";
      case strong: return "**";
      case emphasis: return "*";
      case strike: return "~~";
      case underline: return "</u>";
      case superscript: return "</sup>";
      case subscript: return "</sub>";
    }
    return {};
  }
};

std::vector<Open> wanted_marks(const std::vector<Mark>& marks) {
  bool strong = false, em = false, strike = false, underline = false, sup = false, sub = false;
  const std::string* href = nullptr;
  for (const auto& m : marks) {
    if (const auto* l = m.get_if<Mark::Link>()) {
      if (!href && model::is_safe_link(l->href)) href = &l->href;
    } else if (m.is<Mark::Strong>() || m.is<Mark::Definition>()) {
      strong = true;
    } else if (m.is<Mark::Em>()) {
      em = true;
    } else if (m.is<Mark::Strike>()) {
      strike = true;
    } else if (m.is<Mark::Underline>()) {
      underline = true;
    } else if (m.is<Mark::Sup>()) {
      sup = true;
    } else if (m.is<Mark::Sub>()) {
      sub = true;
    }
  }
  std::vector<Open> out;
  if (href) out.push_back({Open::link, *href});
  if (strong) out.push_back({Open::strong, {}});
  if (em) out.push_back({Open::emphasis, {}});
  if (strike) out.push_back({Open::strike, {}});
  if (underline) out.push_back({Open::underline, {}});
  if (sup) out.push_back({Open::superscript, {}});
  if (sub) out.push_back({Open::subscript, {}});
  return out;
}

const Mark::Definition* first_definition(const Inline& in) {
  const auto* t = in.get_if<model::Text>();
  if (!t) return nullptr;
  for (const auto& m : t->marks)
    if (const auto* d = m.get_if<Mark::Definition>()) return d;
  return nullptr;
}

bool has_caps(const model::Text& t) {
  return std::any_of(t.marks.begin(), t.marks.end(), [](const Mark& m) { return m.is<Mark::Caps>(); });
}

// ---- The writer ----------------------------------------------------------------------------

class Writer {
 public:
  Writer(const model::Document& doc, const PageLookup& pages)
      : numbers(doc.numbers()), lang(doc.lang), pages(pages) {}

  numbering::Numbers numbers;
  std::string lang;
  const PageLookup& pages;
  std::vector<std::pair<std::uint64_t, std::vector<std::string>>> notes;
  std::optional<std::string> pending;

  // `nest` counts the nesting of blocks and footnotes; nothing past kMaxDepth is rendered.
  void blocks(std::span<const Block> run, std::size_t depth, std::vector<std::string>& out,
              std::size_t nest);
  std::string paragraph(const model::Paragraph& p, std::size_t nest);
  std::string lines(const std::vector<Inline>& inlines, std::size_t nest);
  void flush(std::vector<std::string>& out);

 private:
  void clause(const model::Clause& c, std::size_t depth, std::vector<std::string>& out,
              std::size_t nest);
  void list(const model::List& l, std::size_t depth, std::vector<std::string>& out,
            std::size_t nest);
  std::string table(const model::Table& t, std::size_t nest);
  std::string page_text(const model::Xref& x) const;
};

void Writer::flush(std::vector<std::string>& out) {
  if (!pending) return;
  out.push_back(concat({"**", escape(*pending), "**"}));
  pending.reset();
}

void Writer::blocks(std::span<const Block> run, std::size_t depth, std::vector<std::string>& out,
                    std::size_t nest) {
  if (nest > kMaxDepth) return;
  for (const auto& b : run) {
    if (const auto* p = b.get_if<model::Paragraph>()) {
      out.push_back(paragraph(*p, nest));
      continue;
    }
    flush(out);
    if (const auto* c = b.get_if<model::Clause>()) {
      clause(*c, depth, out, nest);
    } else if (const auto* l = b.get_if<model::List>()) {
      list(*l, depth, out, nest);
    } else if (const auto* t = b.get_if<model::Table>()) {
      out.push_back(table(*t, nest));
    } else if (const auto* f = b.get_if<model::Figure>()) {
      const auto caption = utf8::trim(f->caption);
      if (!caption.empty()) out.push_back(concat({"*", escape(caption), "*"}));
    }
  }
}

void Writer::clause(const model::Clause& c, std::size_t depth, std::vector<std::string>& out,
                    std::size_t nest) {
  const auto number = numbers.clause(c.id);
  const std::string heading = replace_all(lines(c.heading, nest), '\n', " ");
  if (utf8::is_blank(heading)) {
    if (number) pending = std::string(*number);
  } else {
    std::string h(std::min<std::size_t>(depth + 2, 6), '#');
    h += ' ';
    if (number) {
      h += escape(*number);
      h += ' ';
    }
    h += heading;
    out.push_back(std::move(h));
  }
  if (nest + 1 <= kMaxDepth) blocks(c.children, depth + 1, out, nest + 1);
  flush(out);
}

void Writer::list(const model::List& l, std::size_t depth, std::vector<std::string>& out,
                  std::size_t nest) {
  for (const auto& item : l.items) {
    std::vector<std::string> chunks;
    if (nest + 1 <= kMaxDepth) {
      for (std::size_t k = 0; k < item.blocks.size(); ++k) {
        const Block& b = item.blocks[k];
        if (k == 0 && b.is<model::Paragraph>())
          chunks.push_back(paragraph(*b.get_if<model::Paragraph>(), nest + 1));
        else
          blocks(std::span<const Block>(&b, 1), depth, chunks, nest + 1);
      }
    }
    const std::string first = chunks.empty() ? std::string() : chunks.front();
    if (l.kind == model::ListKind::bullet) {
      out.push_back(std::string(trim_end(concat({"- ", first}))));
      for (std::size_t k = 1; k < chunks.size(); ++k) out.push_back(indent(chunks[k], "  "));
    } else {
      const auto label = numbers.label(item.id);
      const std::string head = escape(label ? *label : std::string_view()) + " " + first;
      out.push_back(std::string(utf8::trim(head)));
      for (std::size_t k = 1; k < chunks.size(); ++k) out.push_back(std::move(chunks[k]));
    }
  }
}

std::string Writer::table(const model::Table& t, std::size_t nest) {
  // Spans are clipped so that the grid follows the real table, whatever span a cell claims:
  // no span reaches past as many columns as the table has cells, nor past the widest row or
  // Word's 63 columns, whichever is more.
  std::size_t real = 0, widest = 0;
  for (const auto& row : t.rows) {
    real += row.cells.size();
    widest = std::max(widest, row.cells.size());
  }
  const std::size_t cap = std::max<std::size_t>(std::min(real, std::max<std::size_t>(widest, kWordColumns)), 1);

  std::vector<std::vector<std::string>> grid;
  grid.reserve(t.rows.size());
  std::vector<std::uint32_t> covered;  // per column: rows still covered by a cell above
  for (const auto& row : t.rows) {
    std::vector<std::string> cells;
    std::size_t pos = 0;
    const auto skip_covered = [&] {
      while (pos < covered.size() && covered[pos] > 0) {
        --covered[pos];
        cells.emplace_back();
        ++pos;
      }
    };
    for (const auto& cell : row.cells) {
      skip_covered();
      std::vector<std::string> chunks;
      if (nest + 1 <= kMaxDepth) blocks(cell.blocks, 0, chunks, nest + 1);
      cells.push_back(replace_all(join(chunks, "<br>"), '\n', "<br>"));
      std::size_t span = std::max<std::uint32_t>(cell.colspan, 1);
      span = pos < cap ? std::min(span, cap - pos) : 1;
      const std::uint32_t down = std::max<std::uint32_t>(cell.rowspan, 1) - 1;
      if (covered.size() < pos + span) covered.resize(pos + span, 0);
      covered[pos] = down;
      for (std::size_t k = 1; k < span; ++k) {
        cells.emplace_back();
        covered[pos + k] = down;
      }
      pos += span;
    }
    skip_covered();
    grid.push_back(std::move(cells));
  }

  std::size_t columns = 1;
  for (const auto& r : grid) columns = std::max(columns, r.size());
  std::string out;
  for (std::size_t r = 0; r < grid.size(); ++r) {
    if (r) out += '\n';
    out += "| ";
    for (std::size_t c = 0; c < columns; ++c) {
      if (c) out += " | ";
      if (c < grid[r].size()) out += grid[r][c];
    }
    out += " |";
    if (r == 0) {
      out += "\n|";
      for (std::size_t c = 0; c < columns; ++c) {
        if (c) out += '|';
        out += " --- ";
      }
      out += '|';
    }
  }
  return out;
}

std::string Writer::paragraph(const model::Paragraph& p, std::size_t nest) {
  const std::string text = lines(p.inlines, nest);
  std::string prefix;
  if (pending) {
    prefix = concat({"**", escape(*pending), "** "});
    pending.reset();
  }
  if (p.style == "title" && prefix.empty() && !text.empty()) return concat({"# ", text});
  if (p.style == "quote") return indent(prefix + text, "> ");
  return prefix + text;
}

std::string Writer::page_text(const model::Xref& x) const {
  const auto anchor = numbers.page_anchor(x.target);
  if (!anchor || !pages) return std::string(kEllipsis);
  const auto page = pages(*anchor);
  return page ? std::to_string(*page) : std::string(kEllipsis);
}

std::string Writer::lines(const std::vector<Inline>& inlines, std::size_t nest) {
  std::string out;
  std::vector<Open> stack;
  const auto close_to = [&](std::size_t height) {
    if (stack.size() <= height) return;
    const std::size_t end = trailing_spaces_start(out);
    const std::string spaces = out.substr(end);
    out.resize(end);
    while (stack.size() > height) {
      out += stack.back().closing();
      stack.pop_back();
    }
    out += spaces;
  };
  const std::string_view open_quote = lang == "en" ? "\u201C" : "\u00AB";
  const std::string_view close_quote = lang == "en" ? "\u201D" : "\u00BB";

  for (std::size_t i = 0; i < inlines.size(); ++i) {
    const Inline& in = inlines[i];
    if (const auto* t = in.get_if<model::Text>()) {
      std::string s = escape(has_caps(*t) ? unicode_upper(t->text) : t->text);
      if (const auto* def = first_definition(in)) {
        const auto same_term = [&](std::size_t j) {
          const auto* other = first_definition(inlines[j]);
          return other && other->term == def->term;
        };
        if (i == 0 || !same_term(i - 1)) s.insert(0, open_quote);
        if (i + 1 == inlines.size() || !same_term(i + 1)) s += close_quote;
      }
      const auto wanted = wanted_marks(t->marks);
      std::size_t common = 0;
      while (common < stack.size() && common < wanted.size() && stack[common] == wanted[common])
        ++common;
      close_to(common);
      const std::size_t lead = leading_spaces(s);
      if (wanted.size() > common && lead < s.size()) {
        out.append(s, 0, lead);
        for (std::size_t k = common; k < wanted.size(); ++k) {
          out += wanted[k].opening();
          stack.push_back(wanted[k]);
        }
        out.append(s, lead, std::string::npos);
      } else {
        out += s;
      }
    } else if (const auto* f = in.get_if<model::Footnote>()) {
      close_to(0);
      const auto known = numbers.footnote(f->id);
      const std::uint64_t number = known ? *known : notes.size() + 1;
      std::vector<std::string> texts;
      if (nest + 1 <= kMaxDepth)
        for (const auto& p : f->paragraphs) texts.push_back(lines(p.inlines, nest + 1));
      notes.emplace_back(number, std::move(texts));
      out += "[^" + std::to_string(number) + "]";
    } else if (const auto* x = in.get_if<model::Xref>()) {
      close_to(0);
      const auto r = numbers.xref_text(*x);
      std::string text;
      if (const auto* s = r.text())
        text = *s;
      else if (r.is_page())
        text = page_text(*x);
      else
        text = "missing reference";
      out += escape(text);
    } else if (in.is<model::HardBreak>()) {
      close_to(0);
      out += "\\\n";
    }
  }
  close_to(0);

  // Guard every line; unlike `indent`, an ending line feed keeps an empty last line.
  std::string guarded;
  guarded.reserve(out.size() + 8);
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = out.find('\n', start);
    guarded += guard(std::string_view(out).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    guarded += '\n';
    start = nl + 1;
  }
  return guarded;
}

// ---- Page references ------------------------------------------------------------------------

bool inlines_have_page_refs(const std::vector<Inline>& inlines, std::size_t nest);

bool paragraph_has_page_refs(const model::Paragraph& p, std::size_t nest) {
  return inlines_have_page_refs(p.inlines, nest);
}

bool inlines_have_page_refs(const std::vector<Inline>& inlines, std::size_t nest) {
  for (const auto& in : inlines) {
    if (const auto* x = in.get_if<model::Xref>()) {
      if (x->form == model::XrefForm::page) return true;
    } else if (const auto* f = in.get_if<model::Footnote>()) {
      if (nest + 1 > kMaxDepth) continue;
      for (const auto& p : f->paragraphs)
        if (paragraph_has_page_refs(p, nest + 1)) return true;
    }
  }
  return false;
}

bool blocks_have_page_refs(const std::vector<Block>& run, std::size_t nest) {
  if (nest > kMaxDepth) return false;
  for (const auto& b : run) {
    if (const auto* p = b.get_if<model::Paragraph>()) {
      if (paragraph_has_page_refs(*p, nest)) return true;
    } else if (const auto* c = b.get_if<model::Clause>()) {
      if (inlines_have_page_refs(c->heading, nest)) return true;
      if (blocks_have_page_refs(c->children, nest + 1)) return true;
    } else if (const auto* l = b.get_if<model::List>()) {
      for (const auto& item : l->items)
        if (blocks_have_page_refs(item.blocks, nest + 1)) return true;
    } else if (const auto* t = b.get_if<model::Table>()) {
      for (const auto& row : t->rows)
        for (const auto& cell : row.cells)
          if (blocks_have_page_refs(cell.blocks, nest + 1)) return true;
    }
  }
  return false;
}

}  // namespace

// ---- Public functions -------------------------------------------------------------------------

std::string escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': case '*': case '<': case '>': case '[': case '\\': case ']':
      case '_': case '|': case '~': case '`':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

std::string guard(std::string_view line) {
  std::size_t start = 0;
  while (start < line.size()) {
    std::size_t j = start;
    if (!utf8::is_space(utf8::next(line, j))) break;
    start = j;
  }
  const std::string_view rest = line.substr(start);
  std::size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  if (digits >= 1 && digits <= 9 && digits < rest.size() && (rest[digits] == '.' || rest[digits] == ')'))
    return concat({rest.substr(0, digits), "\\", rest.substr(digits)});
  if (!rest.empty() && (rest[0] == '#' || rest[0] == '+' || rest[0] == '-' || rest[0] == '='))
    return concat({"\\", rest});
  return std::string(rest);
}

std::string indent(std::string_view text, std::string_view prefix) {
  std::string out;
  const auto parts = split_lines(text);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    if (!parts[i].empty()) {
      out += prefix;
      out += parts[i];
    }
  }
  return out;
}

bool has_page_refs(const model::Document& doc) {
  if (blocks_have_page_refs(doc.blocks, 0)) return true;
  return doc.signature && paragraph_has_page_refs(doc.signature->intro, 0);
}

std::string markdown(const model::Document& doc, const PageLookup& pages) {
  Writer w(doc, pages);
  std::vector<std::string> chunks;
  w.blocks(doc.blocks, 0, chunks, 0);
  if (doc.signature) {
    chunks.push_back(w.paragraph(doc.signature->intro, 0));
    for (const auto& s : doc.signature->signatories) {
      // Guarded like running text, so that a party such as "1. FC" does not start a list.
      std::string summary;
      const std::string escaped = escape(s.summary_text());
      const auto lines = split_lines(escaped);
      for (std::size_t k = 0; k < lines.size(); ++k) {
        if (k) summary += '\n';
        summary += guard(lines[k]);
      }
      if (!summary.empty()) chunks.push_back(std::move(summary));
    }
  }
  for (const auto& [number, texts] : w.notes) {
    std::string note = "[^" + std::to_string(number) + "]: ";
    if (!texts.empty()) note += texts.front();
    for (std::size_t k = 1; k < texts.size(); ++k) {
      note += "\n\n";
      note += indent(texts[k], "    ");
    }
    chunks.push_back(std::move(note));
  }
  std::string out;
  for (const auto& c : chunks) {
    if (c.empty()) continue;
    if (!out.empty()) out += "\n\n";
    out += c;
  }
  out += '\n';
  return out;
}

}  // namespace ov_model::markdown
