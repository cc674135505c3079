// Clause numbers at the start of a line: marker words ("Article IV", "§ 3") and bare numbers
// ("7.", "2.1"), with their depth, where the title begins and the numbering family.

#include <array>

#include "ov_pdf/items.hpp"
#include "text.hpp"

namespace ov_pdf {

namespace u8 = ov_model::utf8;

namespace {

struct Word {
  std::string_view word;
  MarkerFamily family;
  bool roman;
  std::uint32_t least_depth;
};

constexpr std::array<Word, 8> kWords{{
    {"article ", MarkerFamily::UsArticle, true, 0},
    {"section ", MarkerFamily::UsArticle, false, 1},
    {"clause ", MarkerFamily::Decimal, false, 1},
    {"art. ", MarkerFamily::SwissArt, true, 0},
    {"art ", MarkerFamily::SwissArt, true, 0},
    {"ziff. ", MarkerFamily::SwissArt, false, 1},
    {"ziffer ", MarkerFamily::SwissArt, false, 1},
    {"\xC2\xA7 ", MarkerFamily::GermanSection, true, 0},
}};

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// White space, "-", ".", ":" and the en dash after a marker word's number.
std::size_t skip_separators(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    std::size_t j = i;
    char32_t c = u8::next(s, j);
    if (!(u8::is_space(c) || c == '-' || c == '.' || c == ':' || c == 0x2013)) break;
    i = j;
  }
  return i;
}

}  // namespace

std::optional<ClauseMarker> parse_clause_marker(std::string_view text, double bold, double size,
                                                double body_size) {
  bool plain = size < 1.06 * body_size && bold < 0.45;
  bool emphasised = bold >= 0.45 || size >= 1.05 * body_size;
  std::string_view s = detail::trim_start(text);
  std::size_t lead = text.size() - s.size();
  if (s.empty()) return std::nullopt;
  std::string lower = ov_model::utf8::lower(s);

  for (const Word& w : kWords) {
    if (!lower.starts_with(w.word)) continue;
    // The marker words are ASCII (and "§" lower-cases to itself), so byte offsets agree.
    std::size_t at = w.word.size();
    std::size_t end = at;
    while (end < s.size() && (is_ascii_alnum(s[end]) || s[end] == '.')) ++end;
    if (end == at) continue;
    std::string_view run = s.substr(at, end - at);
    std::string_view number = run;
    while (!number.empty() && number.back() == '.') number.remove_suffix(1);
    bool digits = !number.empty(), has_digit = false;
    for (char c : number) {
      if (c >= '0' && c <= '9') has_digit = true;
      else if (c != '.') digits = false;
    }
    digits = digits && has_digit;
    bool roman = w.roman && !number.empty() && number.size() <= 6 &&
                 number.find_first_not_of("IVXL") == std::string_view::npos;
    if (!digits && !roman) continue;
    std::size_t dots = 0;
    for (char c : number) dots += c == '.';
    std::size_t title = skip_separators(s, end);
    if (s.size() - title > 90 && plain) continue;
    // In plain type, a number followed by a comma or semicolon, or a title that begins in lower
    // case, is a citation that a wrapped line happens to begin with ("Section 4.1, Section 4.2
    // and ...", "Section 4.9 of the Disclosure Schedule ..."), not a heading.
    if (plain && title < s.size() &&
        (s[end] == ',' || s[end] == ';' || s[end] == ')' || detail::begins_lower(s.substr(title))))
      continue;
    // ... and so is a plain line that ends with the number and a full stop ("Section 6.4.").
    if (plain && title == s.size() && run.back() == '.') continue;
    ClauseMarker m;
    m.family = w.family;
    m.depth = (dots == 0 && w.least_depth == 0) ? 0 : (dots >= 2 ? 2 : 1);
    m.body_start = lead + title;
    return m;
  }

  std::size_t end = 0;
  while (end < s.size() && ((s[end] >= '0' && s[end] <= '9') || s[end] == '.')) ++end;
  if (end == 0 || end == s.size()) return std::nullopt;
  {
    std::size_t j = end;
    if (!u8::is_space(u8::next(s, j))) return std::nullopt;
  }
  std::string_view number = s.substr(0, end);
  bool final_dot = number.back() == '.';
  while (!number.empty() && number.back() == '.') number.remove_suffix(1);
  if (number.empty()) return std::nullopt;
  std::vector<std::string_view> parts;
  for (std::size_t p = 0;;) {
    std::size_t q = number.find('.', p);
    parts.push_back(number.substr(p, q == std::string_view::npos ? std::string_view::npos : q - p));
    if (q == std::string_view::npos) break;
    p = q + 1;
  }
  if (parts.size() > 3) return std::nullopt;
  for (std::string_view p : parts)
    if (p.empty() || p.size() > 3) return std::nullopt;
  std::string_view rest = detail::trim_start(s.substr(end));
  std::size_t title = s.size() - rest.size();
  auto value = [](std::string_view p) {
    int v = 0;
    for (char c : p) v = v * 10 + (c - '0');
    return v;
  };
  ClauseMarker m;
  m.family = MarkerFamily::Decimal;
  m.body_start = lead + title;
  if (parts.size() == 1) {
    int n = value(parts[0]);
    if (n < 1 || n > 60) return std::nullopt;
    if (!emphasised && !final_dot) return std::nullopt;
    if (rest.size() >= 111) return std::nullopt;
    if (!rest.empty() && rest.back() == ',') return std::nullopt;
    m.depth = 0;
    return m;
  }
  int first = value(parts[0]);
  if (first < 1 || first > 99) return std::nullopt;
  std::vector<std::string_view> ws = detail::words(rest);
  if (!ws.empty()) {
    std::string w = ov_model::utf8::lower(ws[0]);
    for (std::string_view q : {"%", "days", "years", "months", "percent", "million", "billion"})
      if (w == q) return std::nullopt;
  }
  m.depth = static_cast<std::uint32_t>(parts.size() - 1);
  return m;
}

}  // namespace ov_pdf
