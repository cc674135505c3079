/*
 * Looks for text still waiting to be filled in: outermost square-bracket pairs, brackets without a
 * partner, bullets and underscore lines. Each segment is read twice: the first pass pairs brackets
 * with a stack and flags the characters of outermost pairs in `inside`, and the second looks for
 * blank marks outside them, so the passes can't be swapped. Both leave tagged characters alone.
 * Every finding is a warning added together with its segment.
 */
#include <algorithm>
#include <array>

#include "ov_lint/checks.hpp"
#include "unicode.hpp"

namespace ov_lint::brackets {

using text::Segment;

namespace {

// Whether the text between a pair of brackets says the pair is no drafting point.
bool not_placeholder(std::u32string_view inner) {
  const auto t = uni::trim_view(inner);
  // An empty pair such as “[ ]” still counts as a gap to fill.
  if (t.empty()) return false;
  const std::string bytes = uni::to_utf8(t);
  // One to four ASCII digits, as in “[12]” or “[2024]”, exempt the pair; “[12345]” is reported.
  if (bytes.size() < 5 && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return true;
  const std::string l = uni::ascii_lower(bytes);
  static constexpr std::array<std::string_view, 15> kEditorial = {
      "n", "s", "es", "in", "ies", "sic", "innen", "translation", "emphasis added",
      "emphasis supplied", "citations omitted", "footnotes omitted", "emphasis in original",
      "alteration in original", "internal citations omitted"};
  if (std::find(kEditorial.begin(), kEditorial.end(), l) != kEditorial.end()) return true;
  // Above 160 characters after trimming, the pair is taken for bracketed prose, unless it opens
  // with one of these words: a long “Note to draft …” is still reported.
  if (t.size() > 160) {
    static constexpr std::array<std::string_view, 7> kNotes = {
        "ntd", "note to draft", "drafting note", "insert", "tbd", "tbc", "comment"};
    return std::none_of(kNotes.begin(), kNotes.end(), [&](std::string_view p) { return l.starts_with(p); });
  }
  return false;
}

std::string shown(std::u32string_view pair) {
  std::u32string out;
  bool in_space = false;
  for (char32_t c : pair) {
    if (uni::is_space(c)) {
      if (!in_space) out.push_back(U' ');
      in_space = true;
    } else {
      out.push_back(c);
      in_space = false;
    }
  }
  if (out.size() > 48) {
    // 47 characters plus the ellipsis keep the quotation at 48.
    out.resize(47);
    out.push_back(U'…');
  }
  return uni::to_utf8(out);
}

Issue warning(Kind kind, std::string message, const Segment& s, std::size_t a, std::size_t b) {
  return Issue{kind, Severity::Warning, std::move(message), place_of(s, a, b), {}, std::nullopt, std::nullopt,
               std::nullopt};
}

}  // namespace

void check(const std::vector<Segment>& segments, Findings& out) {
  for (const auto& s : segments) {
    const std::u32string_view ch = s.chars;
    const std::size_t n = ch.size();
    std::vector<std::size_t> stack;
    std::vector<bool> inside(n, false);
    for (std::size_t i = 0; i < n; ++i) {
      if (!s.tags[i].is_none()) continue;
      if (ch[i] == U'[') {
        stack.push_back(i);
      } else if (ch[i] == U']') {
        if (stack.empty()) {
          out.add(warning(Kind::UnmatchedBracket,
                                   "Stray closing bracket “]” with no matching “[” in this paragraph.", s, i, i + 1), s);
          continue;
        }
        const std::size_t open = stack.back();
        stack.pop_back();
        // Nested pairs count once: in “[a [b] c]” the inner close leaves the outer index on the
        // stack, so only the outer pair goes on.
        if (!stack.empty()) continue;
        // Done before the exemption test, so blanks in an exempt pair are skipped too, and “[●]”
        // is reported as one pair rather than twice.
        std::fill(inside.begin() + static_cast<std::ptrdiff_t>(open),
                  inside.begin() + static_cast<std::ptrdiff_t>(i + 1), true);
        if (not_placeholder(ch.substr(open + 1, i - open - 1))) continue;
        out.add(warning(Kind::Placeholder,
                                 "Open bracketed placeholder “" + shown(ch.substr(open, i + 1 - open)) +
                                     "”: resolve or remove before signing.",
                                 s, open, i + 1), s);
      }
    }
    for (std::size_t open : stack)
      out.add(warning(Kind::UnmatchedBracket,
                               "Unclosed opening bracket “[” with no matching “]” in this paragraph.", s, open,
                               open + 1), s);

    const auto free = [&](std::size_t i) { return !inside[i] && s.tags[i].is_none(); };
    for (std::size_t i = 0; i < n;) {
      const char32_t c = ch[i];
      if (!free(i) || (c != U'●' && c != U'_')) {
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < n && ch[j] == c && free(j)) ++j;
      // Adjacent bullets make one finding; underscores need four, so “___” passes.
      if (c == U'●')
        out.add(warning(Kind::Placeholder,
                                 "Unfilled placeholder “●”: replace with the final value before signing.", s, i, j), s);
      else if (j - i >= 4)
        out.add(warning(Kind::Placeholder, "Blank fill line “____”: fill in before signing.", s, i, j), s);
      i = j;
    }
  }
}

}  // namespace ov_lint::brackets
