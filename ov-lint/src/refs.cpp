/*
 * Handles cross-references in three ways: it words the error for a broken one, collects the
 * document's clause ids, and finds references typed as plain text, such as “Section 4.2”.
 * `literal` only spots these and stores the quoted text and number, as it isn't given the clause
 * numbers. `typed` later looks the number up among the labels and sets the issue's severity,
 * message and `fix`.
 */
#include <algorithm>
#include <array>
#include <unordered_map>

#include "ov_lint/checks.hpp"
#include "unicode.hpp"

namespace ov_lint::refs {

using namespace ov_model;
using text::Segment;

std::optional<std::string> broken(const Numbers& numbers, const Xref& x) {
  auto problem = numbers.xref_text(x).problem();
  if (!problem) return std::nullopt;
  std::string what;
  switch (*problem) {
    case RefProblem::Missing: what = "text that was deleted"; break;
    case RefProblem::NoNumber: what = "something without a number; use a page reference or point it at a clause"; break;
    case RefProblem::NoTitle: what = "something without a title; show its number instead"; break;
  }
  return "This cross-reference points to " + what + ".";
}

namespace {

enum class Class { None, Article, Clause };

// Expects a lower-cased word. The two groups differ in one rule of `literal`: a following “of” can
// rule out an article reference but not a clause one.
Class reference_class(std::u32string_view w) {
  static constexpr std::array<std::u32string_view, 8> kArticle = {
      U"§", U"§§", U"art", U"article", U"artikel", U"articles", U"articolo", U"articoli"};
  static constexpr std::array<std::u32string_view, 21> kClause = {
      U"cl",        U"sec",       U"para",       U"ch",       U"abs",     U"ziff",     U"clause",
      U"clauses",   U"section",   U"sections",   U"ziffer",   U"ziffern", U"absatz",   U"klausel",
      U"chiffre",   U"sezione",   U"paragraph",  U"paragraphs", U"paragraphe", U"paragrafo",
      U"abschnitt"};
  if (std::find(kArticle.begin(), kArticle.end(), w) != kArticle.end()) return Class::Article;
  if (std::find(kClause.begin(), kClause.end(), w) != kClause.end()) return Class::Clause;
  return Class::None;
}

bool in(std::u32string_view w, std::initializer_list<std::u32string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

bool is_subdivision(std::u32string_view w) {
  return in(w, {U"ziff", U"para", U"satz", U"abs", U"lit", U"let", U"cpv", U"bst", U"al", U"ch",
                U"phrase", U"sentence"});
}

struct Token {
  std::size_t start, end;
  std::u32string text;  // lower-cased
};

}  // namespace

// Walks with an explicit stack, so deep nesting doesn't recurse. The ids of one list come out
// together, then the children of its last clause before those of earlier ones, so the result isn't
// in reading order.
std::vector<Id> clauses(const Document& document) {
  std::vector<Id> out;
  std::vector<const std::vector<Block>*> stack{&document.blocks};
  while (!stack.empty()) {
    const auto* list = stack.back();
    stack.pop_back();
    for (const auto& b : *list) {
      const auto* c = b.get_if<Clause>();
      if (!c) continue;
      out.push_back(c->id);
      stack.push_back(&c->children);
    }
  }
  return out;
}

void literal(const std::vector<Segment>& segments, Findings& out) {
  for (const auto& s : segments) {
    const std::u32string_view ch = s.chars;
    const std::size_t n = ch.size();
    std::vector<Token> tokens;
    std::u32string lowered;
    for (const auto& w : text::words(ch)) {
      // Only reference words matter, and none is longer than ten characters.
      if (w.end - w.start > 10) continue;
      uni::lower_into(ch.substr(w.start, w.end - w.start), lowered);
      if (reference_class(lowered) == Class::None) continue;
      tokens.push_back({w.start, w.end, lowered});
    }
    for (std::size_t i = 0; i < n; ++i) {
      // A doubled sign makes one token, taken at its first character.
      if (ch[i] != U'§' || (i > 0 && ch[i - 1] == U'§')) continue;
      if (i + 1 < n && ch[i + 1] == U'§') tokens.push_back({i, i + 2, U"§§"});
      else tokens.push_back({i, i + 1, U"§"});
    }
    // The section signs were appended after the words; sorting puts the tokens in reading order.
    std::stable_sort(tokens.begin(), tokens.end(),
                     [](const Token& a, const Token& b) { return a.start < b.start; });

    for (const auto& t : tokens) {
      const Class cls = reference_class(t.text);
      std::size_t p = t.end;
      bool dot = false;
      if (p < n && ch[p] == U'.') {
        ++p;
        dot = true;
      }
      bool space = false;
      while (p < n && uni::is_space(ch[p])) {
        ++p;
        space = true;
      }
      // Without a dot or space only the section sign may touch its number: “§5” goes on, “art5”
      // doesn't.
      if (!space && !dot && t.text != U"§" && t.text != U"§§") continue;
      if (p >= n) continue;
      const std::size_t num_start = p;
      if (!uni::is_digit(ch[p])) continue;
      while (p < n && uni::is_digit(ch[p])) ++p;
      // A dot belongs to the number only before a digit, so “4.2.” at the end of a sentence gives
      // “4.2”.
      while (p + 1 < n && ch[p] == U'.' && uni::is_digit(ch[p + 1])) {
        ++p;
        while (p < n && uni::is_digit(ch[p])) ++p;
      }
      const std::size_t num_end = p;
      if (p < n && uni::is_alnum(ch[p])) continue;
      bool tagged = false;
      // One tagged character from the word to the number's end is enough to drop the match.
      for (std::size_t k = t.start; k < num_end && !tagged; ++k) tagged = !s.tags[k].is_none();
      if (tagged) continue;

      const auto after = ch.substr(num_end, std::min<std::size_t>(60, n - num_end));
      const auto ws = text::words(after);
      std::size_t w = 0;
      // Subdivisions are passed over with their value, two words at a time: in “Art. 12 Abs. 2 OR”
      // the next word judged is “OR”.
      while (ws.size() - w >= 2 && is_subdivision(uni::lower(after.substr(ws[w].start, ws[w].end - ws[w].start))))
        w += 2;
      bool report = true;
      if (w < ws.size()) {
        const auto word = after.substr(ws[w].start, ws[w].end - ws[w].start);
        std::size_t upper = 0;
        for (char32_t c : word) upper += uni::is_upper(c) ? 1 : 0;
        bool stop = false;
        for (std::size_t k = 0; k < ws[w].start; ++k) stop = stop || after[k] == U':' || after[k] == U';';
        // A short word with two or more capitals, such as “OR” or “GDPR”, reads as the name of a
        // statute, so the reference is external, unless a colon or semicolon comes first.
        if (upper > 1 && word.size() < 9 && !stop) {
          report = false;
        } else if (cls == Class::Article &&
                   in(uni::lower(word), {U"of", U"du", U"de", U"des", U"der", U"del", U"della", U"dello"}) &&
                   w + 1 < ws.size()) {
          // “Article 5 of the Treaty” is dropped, while “Article 5 of this Agreement” is reported.
          const auto next = uni::lower(after.substr(ws[w + 1].start, ws[w + 1].end - ws[w + 1].start));
          if (!in(next, {U"this", U"these", U"dieses", U"dieser", U"diesem", U"présent", U"presente",
                         U"présente"}))
            report = false;
        }
      }
      if (!report) continue;

      // Severity and message are provisional; `typed` sets both.
      Pending found{Issue{Kind::LiteralReference, Severity::Info, {}, place_of(s, num_start, num_end), {},
                          std::nullopt, std::nullopt, std::nullopt},
                    out.index(s)};
      found.typed.emplace(uni::to_utf8(ch.substr(t.start, num_end - t.start)),
                          uni::to_utf8(ch.substr(num_start, num_end - num_start)));
      out.issues.push_back(std::move(found));
    }
  }
}

void typed(Issue& issue, const std::pair<std::string, std::string>& typed,
           const std::unordered_map<std::string, const Id*>& labels) {
  const auto& [quote, number] = typed;
  // The match is on the exact label, so “4.2” finds a clause only if its label is written the same
  // way.
  if (auto it = labels.find(number); it != labels.end()) {
    issue.severity = Severity::Warning;
    issue.message = "“" + quote + "” is typed as text and will not follow if clauses move. Make it a cross-reference.";
    issue.fix = Fix{Fix::MakeReference{*it->second, XrefForm::number}};
  } else {
    issue.severity = Severity::Info;
    issue.message = "“" + quote + "” is typed as text, and no clause has that number.";
    issue.fix.reset();
  }
}

}  // namespace ov_lint::refs
