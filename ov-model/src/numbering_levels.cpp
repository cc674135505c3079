// Clause numbering levels: label texts, citations, number formats and the presets.

#include <unicode/uchar.h>

#include "ov_model/house.hpp"
#include "ov_model/utf8.hpp"

namespace ov_model::house {

std::string tab() { return "tab"; }
std::string left() { return "left"; }

// Builds a text that names every level up to n: 3 gives "%1.%2.%3", and 0 leaves it empty.
Level Level::plain(unsigned n) {
  Level l;
  l.format = "decimal";
  for (unsigned k = 1; k <= n; ++k) {
    if (k > 1) l.text += ".";
    l.text += '%';
    l.text += std::to_string(k);
  }
  l.start = 1;
  l.left_tw = 709;
  l.hang_tw = 709;
  l.suffix = tab();
  l.jc = left();
  return l;
}

// Greedy subtraction, which works because the pairs run from large to small and include the
// subtractive forms: 1994 gives m, cm, xc, iv. Zero gives an empty string, and above 3999 the m
// simply repeats.
std::string roman(std::uint64_t n) {
  static constexpr std::pair<std::uint64_t, const char*> pairs[] = {
      {1000, "m"}, {900, "cm"}, {500, "d"}, {400, "cd"}, {100, "c"}, {90, "xc"}, {50, "l"},
      {40, "xl"},  {10, "x"},   {9, "ix"},  {5, "v"},    {4, "iv"},  {1, "i"}};
  std::string out;
  for (const auto& [value, text] : pairs) {
    while (n >= value) {
      out += text;
      n -= value;
    }
  }
  return out;
}

// Past z the same letter is repeated rather than carried: 26 is "z", 27 "aa", 28 "bb", 53 "aaa".
// Zero must return early because n - 1 would wrap around.
std::string letters(std::uint64_t n) {
  if (n == 0) return {};
  const char c = static_cast<char>('a' + (n - 1) % 26);
  return std::string(static_cast<std::size_t>((n - 1) / 26 + 1), c);
}

namespace {
std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool alphanumeric(char32_t c) {
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto t = u_charType(static_cast<UChar32>(c));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

// Decodes from the front so that a multi-byte last character comes out whole. An empty string
// gives 0, which does not count as alphanumeric.
char32_t last_code_point(std::string_view s) {
  std::size_t i = 0;
  char32_t c = 0;
  while (i < s.size()) c = utf8::next(s, i);
  return c;
}
}  // namespace

// An unknown format falls through to plain decimal. decimalZero pads single digits only, so 7
// becomes "07" and 10 stays "10".
std::string format_number(std::uint64_t n, std::string_view format) {
  if (format == "none" || format == "bullet") return {};
  if (format == "lowerRoman") return roman(n);
  if (format == "upperRoman") return upper_ascii(roman(n));
  if (format == "lowerLetter") return letters(n);
  if (format == "upperLetter") return upper_ascii(letters(n));
  if (format == "decimalZero") return n <= 9 ? std::string(1, '0').append(std::to_string(n)) : std::to_string(n);
  return std::to_string(n);
}

// Fills the placeholders %1 to %9 in the level's text. d counts from 0 but placeholders from 1, so
// the level's own number is %(d + 1).
std::string label(const std::vector<Level>& levels, std::size_t d,
                  const std::vector<std::uint64_t>& counters) {
  // Deeper than the defined levels, the counters are joined with periods: 2, 1, 4 gives "2.1.4".
  if (d >= levels.size()) {
    std::string out;
    for (std::size_t k = 0; k <= d && k < counters.size(); ++k) {
      if (k) out += ".";
      out += std::to_string(counters[k]);
    }
    return out;
  }
  const Level& L = levels[d];
  const std::string& t = L.text;
  std::string out;
  std::size_t i = 0;
  while (i < t.size()) {
    if (t[i] != '%') {
      out.push_back(t[i]);
      ++i;
      continue;
    }
    if (i + 1 < t.size() && t[i + 1] >= '1' && t[i + 1] <= '9') {
      const std::size_t j = static_cast<std::size_t>(t[i + 1] - '1');
      const std::uint64_t number = j < counters.size() ? counters[j] : 0;
      std::string_view format;
      // The level's own number keeps its own format even when legal is set; legal affects only the
      // other numbers. Under "ARTICLE II" the third section thus reads "Section 2.3", not "Section
      // II.3".
      if (j == d) format = L.format;
      else if (L.legal) format = "decimal";
      else if (j < levels.size()) format = levels[j].format;
      else format = "decimal";
      out += format_number(number, format);
      i += 2;
    } else {
      // A percent sign without a digit from 1 to 9 after it is ordinary text.
      out.push_back('%');
      ++i;
    }
  }
  return out;
}

// Turns a label into a citation that stands by itself. Trailing periods go, so "1." is cited as
// "1", and the parent's citation is put in front unless the label already contains it.
std::string reference(const std::vector<Level>& levels, std::size_t d, std::string_view label,
                      std::optional<std::string_view> parent) {
  std::string own(utf8::trim(label));
  while (!own.empty() && own.back() == '.') own.pop_back();
  if (d == 0 || d >= levels.size() || !parent || parent->empty()) return own;
  bool names_ancestors = true;
  // Placeholders 1 to d are the ancestors. With "%1.%2" at depth 1 the label already names its
  // parent, so a prefix would repeat it.
  for (std::size_t k = 1; k <= d; ++k)
    if (levels[d].text.find(std::string(1, '%').append(std::to_string(k))) == std::string::npos) names_ancestors = false;
  if (names_ancestors) return own;
  const std::string p(*parent);
  // The separator depends on what meets at the joint: a label containing a space is set off by
  // one, two alphanumeric characters get a period ("2" and "a" give "2.a"), and otherwise nothing
  // is needed ("§ 3" and "(1)" give "§ 3(1)").
  if (own.find(' ') != std::string::npos) return p + " " + own;
  if (!own.empty()) {
    std::size_t i = 0;
    const char32_t first = utf8::next(own, i);
    if (alphanumeric(last_code_point(p)) && alphanumeric(first)) return p + "." + own;
  }
  return p + own;
}

std::string_view NumberingPreset::json_name() const {
  switch (kind) {
    case Decimal: return "decimal";
    case UsArticle: return "us_article";
    case SwissArt: return "swiss_art";
    case GermanSection: return "german_section";
  }
  return "decimal";
}

// apply writes this name into House::source, so renaming a variant here changes that text.
std::string_view NumberingPreset::variant_name() const {
  switch (kind) {
    case Decimal: return "Decimal";
    case UsArticle: return "UsArticle";
    case SwissArt: return "SwissArt";
    case GermanSection: return "GermanSection";
  }
  return "Decimal";
}

// The match is exact and case-sensitive. A new preset has to be added to this loop and to the list
// in the error message as well as to json_name.
std::expected<NumberingPreset, std::string> NumberingPreset::from_json(std::string_view text) {
  for (auto k : {Decimal, UsArticle, SwissArt, GermanSection}) {
    if (NumberingPreset(k).json_name() == text) return NumberingPreset(k);
  }
  return std::unexpected("unknown variant `" + std::string(text) +
                         "`, expected one of `decimal`, `us_article`, `swiss_art`, "
                         "`german_section`");
}

// Decimal has no levels on purpose: with an empty list, Document::numbers uses its built-in
// decimal numbering.
std::vector<Level> NumberingPreset::levels() const {
  auto lvl = [](const char* format, const char* text, bool legal) {
    Level l;
    l.format = format;
    l.text = text;
    l.start = 1;
    l.left_tw = 0;
    l.hang_tw = 0;
    l.suffix = "space";
    l.legal = legal;
    l.jc = left();
    return l;
  };
  switch (kind) {
    case Decimal: return {};
    case UsArticle:
      return {lvl("upperRoman", "ARTICLE %1", false), lvl("decimal", "Section %1.%2", true),
              lvl("decimal", "%1.%2.%3", true), lvl("lowerLetter", "(%4)", false)};
    case SwissArt:
      return {lvl("decimal", "Art. %1", false), lvl("decimal", "%1.%2", false),
              lvl("lowerLetter", "(%3)", false), lvl("lowerRoman", "(%4)", false)};
    case GermanSection:
      return {lvl("decimal", "\u00a7 %1", false), lvl("decimal", "(%2)", false),
              lvl("lowerLetter", "%3)", false), lvl("lowerRoman", "%4)", false)};
  }
  return {};
}

namespace {
// Used both to create a house and to recognise one in apply, so the two uses have to share these
// values.
Setup preset_setup() {
  Setup s;
  s.width_tw = 11906;
  s.height_tw = 16838;
  s.top_tw = 1418;
  s.right_tw = 1418;
  s.bottom_tw = 1531;
  s.left_tw = 1418;
  s.header_tw = 709;
  s.footer_tw = 709;
  s.gutter_tw = 0;
  return s;
}
}  // namespace

// Returns a new value and leaves the given house untouched. A preset with levels replaces only the
// clauses of an existing house, or creates a minimal house if there is none.
std::optional<House> NumberingPreset::apply(const std::optional<House>& house) const {
  if (kind != Decimal) {
    if (!house) {
      House h;
      h.source = "preset:" + std::string(variant_name());
      h.setup = preset_setup();
      h.default_tab_tw = 0;
      h.clauses = levels();
      return h;
    }
    House h = *house;
    h.clauses = levels();
    return h;
  }
  if (!house) return std::nullopt;
  // Back to Decimal, a house with no styles, no images and the preset page setup is dropped
  // altogether, so applying a preset to no house and then Decimal ends with no house again.
  // Otherwise only its clauses are cleared.
  if (house->styles.empty() && house->images.empty() && house->setup == preset_setup())
    return std::nullopt;
  House h = *house;
  h.clauses.clear();
  return h;
}

}  // namespace ov_model::house
