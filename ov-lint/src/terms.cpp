/*
 * Finds defined terms, their definitions and their uses, and reports terms defined twice,
 * unmarked, unused, used too early or used without a definition. Definitions come from marked runs
 * and from quotations that read like one; they are grouped by exact text into entries. Uses are
 * then sought in three passes: marked runs, plain text in the term's own capitals, and text in
 * other capitals. A map of covered characters per segment keeps one stretch of text from being
 * counted twice, so it has to be updated between passes. Locations that depend on clause numbers
 * are left as segment indices.
 */
#include "ov_lint/terms.hpp"

#include <algorithm>
#include <array>
#include <tuple>
#include <unordered_map>

#include "ov_lint/checks.hpp"
#include "unicode.hpp"

namespace ov_lint::terms {

using text::Segment;
using text::Tag;
using text::Word;

std::u32string fold(std::u32string_view text) {
  std::u32string out;
  fold_into(text, out);
  return out;
}

// Lowers just the first character: “Party” and “party” fold alike, “PARTY” becomes “pARTY”. `out`
// is cleared first, so `text` must not point into it.
void fold_into(std::u32string_view text, std::u32string& out) {
  out.clear();
  if (text.empty()) return;
  const char32_t c = text[0];
  if (c < 0x80) out.push_back(c >= U'A' && c <= U'Z' ? c + 32 : c);
  else out = uni::lower(c);
  out.append(text.substr(1));
}

// Puts an umlaut on the last a, o or u, as German plurals do: “Vertrag” gives “Verträg”, to which
// the caller adds endings. A word without such a vowel gives nothing.
std::optional<std::u32string> umlaut(std::u32string_view word) {
  for (std::size_t k = word.size(); k-- > 0;) {
    char32_t c = word[k];
    if (c != U'a' && c != U'o' && c != U'u' && c != U'A' && c != U'O' && c != U'U') continue;
    // In “au” the a takes the umlaut, so “Haus” gives “Häus”.
    if (c == U'u' && k > 0 && word[k - 1] == U'a') {
      --k;
      c = U'a';
    }
    std::u32string out(word);
    switch (c) {
      case U'a': out[k] = U'ä'; break;
      case U'o': out[k] = U'ö'; break;
      case U'u': out[k] = U'ü'; break;
      case U'A': out[k] = U'Ä'; break;
      case U'O': out[k] = U'Ö'; break;
      default: out[k] = U'Ü'; break;
    }
    return out;
  }
  return std::nullopt;
}

namespace {

bool is_quote(char32_t c) {
  switch (c) {
    case U'"': case U'“': case U'”': case U'„': case U'‘': case U'’': case U'‚':
    case U'‹': case U'›': case U'«': case U'»':
      return true;
    default:
      return false;
  }
}

bool in(std::u32string_view w, std::initializer_list<std::u32string_view> list) {
  return std::find(list.begin(), list.end(), w) != list.end();
}

std::u32string_view slice(std::u32string_view chars, const Word& w) {
  return chars.substr(w.start, w.end - w.start);
}

// The text of a marked run: trimmed, quotation marks stripped, trimmed again.
std::u32string visible(std::u32string_view run) {
  return uni::trim(strip_quotes(uni::trim_view(run)));
}

}  // namespace

// Removes quotation marks from both ends, however many, without asking whether they pair up; a
// text of marks alone becomes empty.
std::u32string_view strip_quotes(std::u32string_view text) {
  while (!text.empty() && is_quote(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_quote(text.back())) text.remove_suffix(1);
  return text;
}

WordForms::WordForms(const std::vector<std::u32string>& given, bool fold_word_) : fold_word(fold_word_) {
  // `folded` serves the index lookup and is filled in either case; `forms` is what `matches`
  // compares with, folded only for words whose first letter may vary in case.
  for (const auto& f : given) folded.insert(fold(f));
  if (fold_word) forms = folded;
  else forms.insert(given.begin(), given.end());
}

// Splits the term at white space and lists the accepted forms of each word. In languages other
// than German only the last word is inflected. A term of white space alone gets no words and
// matches nothing.
Matcher::Matcher(std::u32string_view term, std::string_view language) {
  std::vector<std::u32string> split;
  for (std::size_t i = 0; i < term.size();) {
    if (uni::is_space(term[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < term.size() && !uni::is_space(term[j])) ++j;
    split.emplace_back(term.substr(i, j - i));
    i = j;
  }
  const bool de = language == "de";
  for (std::size_t k = 0; k < split.size(); ++k) {
    const std::u32string& w = split[k];
    const bool last = k + 1 == split.size();
    std::vector<std::u32string> forms;
    bool fold_word = false;
    if (de && last) {
      // Noun endings, tried on the word and then on its umlaut form: “Vertrag” accepts “Vertrages”
      // and “Verträge”. The list isn't filtered, so it also holds forms that aren't words.
      for (std::u32string_view suffix : {U"", U"s", U"es", U"n", U"en", U"e", U"er", U"ern", U"nen"})
        forms.push_back(w + std::u32string(suffix));
      if (auto u = umlaut(w))
        for (std::u32string_view suffix : {U"", U"e", U"en", U"er", U"ern"}) forms.push_back(*u + std::u32string(suffix));
    } else if (de) {
      // Earlier German words are treated as adjectives: the ending comes off and each of the
      // others is tried, so “Vertrauliche” has the stem “Vertraulich” and accepts “Vertraulichen”.
      std::u32string stem = w;
      const auto ends = [&](std::u32string_view s) { return std::u32string_view(w).ends_with(s); };
      if (w.size() > 1 && (ends(U"er") || ends(U"es") || ends(U"en") || ends(U"em"))) stem.resize(w.size() - 2);
      else if (ends(U"e")) stem.resize(w.size() - 1);
      forms.push_back(w);
      for (std::u32string_view suffix : {U"", U"e", U"er", U"es", U"en", U"em"})
        forms.push_back(stem + std::u32string(suffix));
      // An adjective may start in lower case, so the case of its first letter is ignored.
      fold_word = true;
    } else if (last) {
      forms.push_back(w);
      // “Licence” accepts “Licences”; in English, “Tax” also accepts “Taxes” and “Party” accepts
      // “Parties”.
      forms.push_back(w + U"s");
      if (language == "en") {
        forms.push_back(w + U"es");
        if (!w.empty() && w.back() == U'y') forms.push_back(w.substr(0, w.size() - 1) + U"ies");
      }
    } else {
      forms.push_back(w);
    }
    words.emplace_back(forms, fold_word);
  }
}

// Tests whether the term's words stand one after another from word k on. Every word must be one of
// its accepted forms, and only white space may lie between two of them, so “Confidential,
// Information” isn't “Confidential Information”.
bool Matcher::matches(std::u32string_view chars, const std::vector<Word>& ws, std::size_t k) const {
  const std::size_t n = words.size();
  if (n == 0 || k + n > ws.size()) return false;
  // Kept per thread so that its memory is reused from word to word and call to call.
  thread_local std::u32string key;
  for (std::size_t j = 0; j < n; ++j) {
    const auto t = slice(chars, ws[k + j]);
    const auto& f = words[j];
    if (f.fold_word) fold_into(t, key);
    else key.assign(t);
    if (!f.forms.contains(key)) return false;
    if (j + 1 < n) {
      const std::size_t a = ws[k + j].end, b = ws[k + j + 1].start;
      if (a >= b) return false;
      for (std::size_t c = a; c < b; ++c)
        if (!uni::is_space(chars[c])) return false;
    }
  }
  return true;
}

bool after_keyword(std::u32string_view chars, std::size_t open) {
  // Looks at no more than 40 characters before the quotation and at the last three words in them:
  // “hereinafter the” qualifies, while “hereinafter referred to as” doesn't and needs the
  // parenthesis rule.
  const std::size_t from = open > 40 ? open - 40 : 0;
  const auto window = chars.substr(from, open - from);
  const auto ws = text::words(window);
  for (std::size_t k = ws.size() > 3 ? ws.size() - 3 : 0; k < ws.size(); ++k)
    if (in(uni::lower(slice(window, ws[k])), {U"hereinafter", U"hereafter", U"hiernach", U"folgenden",
                                              U"nachfolgend", U"nachstehend", U"ci-après", U"seguito"}))
      return true;
  return false;
}

bool before_means(std::u32string_view chars, std::size_t close) {
  if (close + 1 >= chars.size()) return false;
  auto window = chars.substr(close + 1, 40);
  std::size_t p = 0;
  while (p < window.size() && (uni::is_space(window[p]) || window[p] == U',')) ++p;
  // After spaces and commas a word must follow; another sign, such as a full stop or bracket, ends
  // the search.
  if (p >= window.size() || !uni::is_alnum(window[p])) return false;
  window = window.substr(p);
  const auto ws = text::words(window);
  // A missing word reads as empty, so the comparisons below need no bounds checks.
  const auto word = [&](std::size_t k) { return k < ws.size() ? uni::lower(slice(window, ws[k])) : std::u32string(); };
  const auto first = word(0);
  if (in(first, {U"means", U"meint", U"indica", U"bedeutet", U"désigne", U"signifie", U"significa", U"bezeichnet"}))
    return true;
  if (first == U"shall") {
    const auto second = word(1);
    return second == U"mean" || second == U"have";
  }
  return first == U"has" && word(1) == U"the" && word(2) == U"meaning";
}

namespace {

// One definition. Offsets are characters in the segment, with `end` exclusive; for a marked one
// they span the whole run, for an unmarked one they leave out the quotation marks.
struct Site {
  std::u32string text;
  std::size_t segment, start, end;
  bool marked;
};

struct Span {
  std::size_t segment, start, end;
  auto key() const { return std::tie(segment, start, end); }
};

struct Entry {
  std::u32string text;
  // In reading order, since the sites are sorted before grouping; the front one is the first
  // definition.
  std::vector<Site> defs;
  std::vector<Span> uses;
  std::vector<Span> other_case;
  bool in_definitions = false;
};

// Opening quotation marks and whether `close` closes them.
bool opens(char32_t c) {
  switch (c) {
    case U'"': case U'“': case U'„': case U'‚': case U'‘': case U'«': case U'»': case U'‹':
      return true;
    default:
      return false;
  }
}

bool closes(char32_t open, char32_t close) {
  switch (open) {
    case U'"': return close == U'"';
    case U'“': return close == U'”';
    // German quotations open low and close with a mark that opens in English, so both “ and ” are
    // accepted.
    case U'„': return close == U'“' || close == U'”';
    case U'‚': return close == U'‘' || close == U'’';
    case U'‘': return close == U'’';
    case U'«': return close == U'»';
    case U'»': return close == U'«';
    case U'‹': return close == U'›';
    default: return false;
  }
}

bool paren_word(std::u32string_view w) {
  static constexpr std::array<std::u32string_view, 71> kWords = {
      U"the", U"a", U"an", U"each", U"together", U"collectively", U"jointly", U"individually",
      U"severally", U"both", U"and", U"or", U"hereinafter", U"hereafter", U"referred", U"to", U"as",
      U"called", U"also", U"der", U"die", U"das", U"den", U"dem", U"des", U"ein", U"eine", U"einzeln",
      U"gemeinsam", U"zusammen", U"beide", U"jeweils", U"und", U"oder", U"nachfolgend", U"im",
      U"folgenden", U"hiernach", U"nachstehend", U"genannt", U"bezeichnet", U"als", U"le", U"la", U"les",
      U"l", U"un", U"une", U"ensemble", U"et", U"ou", U"chacun", U"chacune", U"ci-après", U"dénommé",
      U"dénommée", U"dénommés", U"il", U"lo", U"i", U"gli", U"di", U"seguito", U"denominato",
      U"denominata", U"denominati", U"e", U"o", U"insieme", U"ciascuno", U"ciascuna"};
  return std::find(kWords.begin(), kWords.end(), w) != kWords.end();
}

// The parenthesis rule: the quotation at `open` stands in a parenthesis after allowed words only.
bool in_parenthesis(std::u32string_view ch, std::size_t open, std::optional<std::size_t> after_previous) {
  std::optional<std::size_t> paren;
  // Walks back at most 80 characters; a closing parenthesis met first means the quotation stands
  // outside.
  for (std::size_t k = open, steps = 0; k-- > 0 && steps < 80; ++steps) {
    if (ch[k] == U')') return false;
    if (ch[k] == U'(') {
      paren = k;
      break;
    }
  }
  if (!paren) return false;
  std::size_t from = *paren + 1;
  // After an earlier quotation only the text since its end is tested, so in (the “Seller” or
  // “Vendor”) the second name is judged by “or” alone.
  if (after_previous) from = std::max(from, *after_previous);
  if (from >= open) return true;
  const auto text = ch.substr(from, open - from);
  for (char32_t c : text)
    if (!uni::is_alnum(c) && !uni::is_space(c) && c != U'\'' && c != U',' && c != U'-' && c != U';' && c != U'’')
      return false;
  const auto ws = text::words(text);
  if (ws.size() > 6) return false;
  for (const auto& w : ws)
    if (!paren_word(uni::lower(slice(text, w)))) return false;
  return true;
}

// Adds the quotations in one segment that read as definitions. A candidate must pass the tests on
// its own shape first and then one of three on its surroundings: an opening parenthesis, a keyword
// before it or a word like “means” after it.
void unmarked(const Segment& s, std::size_t segment, std::vector<Site>& sites) {
  const std::u32string_view ch = s.chars;
  const std::size_t n = ch.size();
  std::optional<std::size_t> after_previous;
  std::size_t i = 0;
  while (i < n) {
    if (!opens(ch[i]) || !s.tags[i].is_none() || i + 1 >= n) {
      ++i;
      continue;
    }
    std::optional<std::size_t> close;
    // The closing mark may be up to 61 characters on, which leaves room for 60 in between; a line
    // break or an object character ends the search.
    for (std::size_t c = i + 1; c < n && c <= i + 61; ++c) {
      if (ch[c] == U'\n' || ch[c] == text::kObject) break;
      if (closes(ch[i], ch[c])) {
        close = c;
        break;
      }
    }
    if (!close) {
      ++i;
      continue;
    }
    const std::size_t c = *close;
    const auto between = ch.substr(i + 1, c - i - 1);
    // “Closing Date” passes, “closing date” and “Closing ” don't.
    bool ok = !between.empty() && uni::is_upper(between.front()) && !uni::is_space(between.back());
    if (ok) {
      const auto count = text::words(between).size();
      ok = count >= 1 && count <= 6;
    }
    for (std::size_t k = 0; ok && k < between.size(); ++k)
      ok = !is_quote(between[k]);
    for (std::size_t k = i; ok && k <= c; ++k) ok = s.tags[k].is_none();
    if (ok && (in_parenthesis(ch, i, after_previous) || after_keyword(ch, i) || before_means(ch, c)))
      sites.push_back(Site{std::u32string(between), segment, i + 1, c, false});
    // Recorded even for a rejected quotation, as `in_parenthesis` needs the end of the previous
    // one whatever became of it.
    after_previous = c + 1;
    i = c + 1;
  }
}

// Runs of characters tagged with the same mark kind and term id.
template <class F>
void runs(const Segment& s, Tag::Kind kind, F&& f) {
  const std::size_t n = s.chars.size();
  for (std::size_t i = 0; i < n;) {
    if (s.tags[i].kind != kind) {
      ++i;
      continue;
    }
    // The kind was checked at the start; `same` then ends the run where the tag changes, so two
    // adjacent terms give two runs. `f` gets the bounds with the end exclusive.
    std::size_t j = i + 1;
    while (j < n && s.tags[j].same(s.tags[i])) ++j;
    f(i, j);
    i = j;
  }
}

// The index of matchers by the folded forms of their first word, with a quick test of the
// first character that spares most words a hash lookup.
struct Index {
  std::unordered_map<std::u32string, std::vector<std::size_t>> map;
  std::array<bool, 128> ascii_first{};
  bool other_first = false;

  void add(const std::u32string& key, std::size_t entry) {
    auto& list = map[key];
    // A term's forms are added in one go, so a look at the last element is enough to keep an entry
    // from being listed twice under a key.
    if (list.empty() || list.back() != entry) list.push_back(entry);
    if (key.empty()) return;
    if (key[0] < 0x80) ascii_first[key[0]] = true;
    else other_first = true;
  }
  // The entries listed under the fold of `word`; `key` is a working buffer.
  const std::vector<std::size_t>* find(std::u32string_view word, std::u32string& key) const {
    if (word.empty() || map.empty()) return nullptr;
    const char32_t c = word[0];
    if (c < 0x80) {
      // Must agree with `fold_into`, or a word in the map would be turned away here.
      const char32_t f = c >= U'A' && c <= U'Z' ? c + 32 : c;
      if (!ascii_first[f]) return nullptr;
    } else if (!other_first && uni::lower(c)[0] >= 0x80) {
      // A character outside ASCII may have an ASCII lower case, as the Kelvin sign has k; such a
      // word goes on to the lookup, because its key may be filed under ASCII.
      return nullptr;
    }
    fold_into(word, key);
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
  }
};

// Of the listed entries that match at a word, the one of most words, an exact match before a
// match of other case or form among equals, else the first listed. `words(e)` gives the words
// entry e matches there, or nothing; `exact(e, n)` whether those n words match it exactly.
template <class Words, class Exact>
std::optional<std::size_t> longest_entry(const std::vector<std::size_t>* listed, std::size_t& best_n, Words&& words,
                                         Exact&& exact) {
  std::optional<std::size_t> best;
  bool best_exact = false;
  best_n = 0;
  if (!listed) return best;
  for (std::size_t e : *listed) {
    const auto n = words(e);
    if (!n) continue;
    const bool ex = exact(e, *n);
    // With “Service” and “Service Fee” defined, “Service Fee” goes to the second by length; among
    // equal lengths an exact match replaces an inexact one, and otherwise the earlier entry stays.
    if (!best || *n > best_n || (*n == best_n && ex && !best_exact)) {
      best = e;
      best_n = *n;
      best_exact = ex;
    }
  }
  return best;
}

const std::array<std::u32string_view, 17> kDeterminers = {
    U"A", U"An", U"No", U"The", U"Any", U"All", U"Its", U"This", U"That", U"Each", U"Such", U"These",
    U"Those", U"Every", U"Their", U"Either", U"Neither"};

std::string q(std::u32string_view text) { return "“" + uni::to_utf8(text) + "”"; }

}  // namespace

std::vector<PendingTerm> check(const std::vector<Segment>& segments, std::string_view language, Findings& out) {
  const std::size_t nseg = segments.size();

  // Marked definitions; the first text seen for a term id names every run of that id.
  std::unordered_map<std::string_view, std::u32string> marked_text;
  std::vector<Site> sites;
  for (std::size_t si = 0; si < nseg; ++si) {
    const auto& s = segments[si];
    runs(s, Tag::Kind::Definition, [&](std::size_t a, std::size_t b) {
      auto t = visible(std::u32string_view(s.chars).substr(a, b - a));
      if (t.empty()) return;
      auto [it, fresh] = marked_text.try_emplace(s.tags[a].term->str(), std::move(t));
      (void)fresh;
      sites.push_back(Site{it->second, si, a, b, true});
    });
  }
  for (std::size_t si = 0; si < nseg; ++si) unmarked(segments[si], si, sites);
  // Marked and unmarked sites were gathered apart; reading order makes the first site of each text
  // its first definition.
  std::stable_sort(sites.begin(), sites.end(), [](const Site& a, const Site& b) {
    return std::tie(a.segment, a.start) < std::tie(b.segment, b.start);
  });

  // Sites per top clause, and the heading segment of each top clause.
  std::unordered_map<std::string_view, std::size_t> per_top;
  for (const auto& site : sites)
    if (const auto& top = segments[site.segment].context.top) ++per_top[top->str()];
  std::unordered_map<std::string_view, std::size_t> heading_of;
  for (std::size_t si = 0; si < nseg; ++si)
    if (segments[si].heading) heading_of.try_emplace(segments[si].block.str(), si);

  std::vector<Entry> entries;
  std::unordered_map<std::u32string, std::size_t> by_text;
  for (auto& site : sites) {
    // Grouping is by exact text: “Party” and “Parties” as two definitions make two entries.
    auto [it, fresh] = by_text.try_emplace(site.text, entries.size());
    if (fresh) {
      Entry e;
      e.text = site.text;
      if (const auto& top = segments[site.segment].context.top) {
        // A term counts as part of a definitions section if the top clause of its first definition
        // holds at least three sites, or if that clause's heading contains “defini” or “begriff”.
        // This later switches off the use-before-definition check, as such a section covers the
        // document wherever it stands.
        bool defs = per_top[top->str()] >= 3;
        if (!defs) {
          if (auto h = heading_of.find(top->str()); h != heading_of.end()) {
            const auto lowered = uni::lower(segments[h->second].chars);
            defs = lowered.find(U"defini") != std::u32string::npos || lowered.find(U"begriff") != std::u32string::npos;
          }
        }
        e.in_definitions = defs;
      }
      entries.push_back(std::move(e));
    }
    entries[it->second].defs.push_back(std::move(site));
  }

  // Covered characters: anything tagged, and every definition.
  std::vector<std::vector<bool>> covered(nseg);
  for (std::size_t si = 0; si < nseg; ++si) {
    const auto& s = segments[si];
    covered[si].resize(s.chars.size());
    for (std::size_t k = 0; k < s.chars.size(); ++k) covered[si][k] = !s.tags[k].is_none();
  }
  // Unmarked definitions carry no tag, so they have to be covered separately, or each would count
  // as a use of itself.
  for (const auto& e : entries)
    for (const auto& d : e.defs) std::fill(covered[d.segment].begin() + d.start, covered[d.segment].begin() + d.end, true);

  // Marked uses.
  std::vector<Pending> missing;
  for (std::size_t si = 0; si < nseg; ++si) {
    const auto& s = segments[si];
    runs(s, Tag::Kind::TermRef, [&](std::size_t a, std::size_t b) {
      const auto shown = visible(std::u32string_view(s.chars).substr(a, b - a));
      std::optional<std::size_t> entry;
      // The term id decides first; the visible text is tried only if the id has no definition.
      if (auto m = marked_text.find(s.tags[a].term->str()); m != marked_text.end()) {
        if (auto e = by_text.find(m->second); e != by_text.end()) entry = e->second;
      }
      if (!entry)
        if (auto e = by_text.find(shown); e != by_text.end()) entry = e->second;
      if (entry) {
        entries[*entry].uses.push_back({si, a, b});
        return;
      }
      const auto text = uni::to_utf8(shown);
      missing.push_back(Pending{Issue{Kind::MissingDefinition, Severity::Warning,
                                      "“" + text + "” is marked as a defined term, but its definition is gone.",
                                      place_of(s, a, b), {}, text, std::nullopt, std::nullopt},
                                si});
    });
  }

  // Plain-text uses.
  std::vector<Matcher> matchers;
  Index index;
  matchers.reserve(entries.size());
  // Matcher e belongs to entry e; the index leads from the first word to the candidates, which
  // `matches` then tests in full.
  for (std::size_t e = 0; e < entries.size(); ++e) {
    matchers.emplace_back(entries[e].text, language);
    if (!matchers.back().words.empty())
      for (const auto& f : matchers.back().words.front().folded) index.add(f, e);
  }
  std::vector<std::vector<Word>> seg_words(nseg);
  std::u32string key;
  const bool english = language == "en";
  for (std::size_t si = 0; si < nseg; ++si) {
    const auto& s = segments[si];
    // Title segments take no part in the plain-text passes, and their word list stays empty.
    if (s.title) continue;
    const std::u32string_view ch = s.chars;
    auto& ws = seg_words[si] = text::words(ch);
    if (index.map.empty()) continue;
    for (std::size_t k = 0; k < ws.size();) {
      const auto* listed = index.find(slice(ch, ws[k]), key);
      std::size_t best_n = 0;
      const auto best = longest_entry(listed, best_n, [&](std::size_t e) -> std::optional<std::size_t> {
        if (!matchers[e].matches(ch, ws, k)) return std::nullopt;
        return matchers[e].words.size();
      }, [&](std::size_t e, std::size_t n) {
        return ch.substr(ws[k].start, ws[k + n - 1].end - ws[k].start) == entries[e].text;
      });
      if (!best) {
        ++k;
        continue;
      }
      const std::size_t a = ws[k].start, b = ws[k + best_n - 1].end;
      // One covered character is enough to refuse the use, yet the words are still passed over, so
      // no other term is sought inside them.
      bool use = std::none_of(covered[si].begin() + a, covered[si].begin() + b, [](bool c) { return c; });
      // In English a capitalised word right before the term suggests a longer name: with
      // “Agreement” defined, “Lease Agreement” isn't a use, while “This Agreement” is.
      if (use && english && k > 0) {
        bool spaces = true;
        for (std::size_t c = ws[k - 1].end; c < ws[k].start; ++c) spaces = spaces && uni::is_space(ch[c]);
        const auto prev = slice(ch, ws[k - 1]);
        if (spaces && uni::is_upper(prev.front()) &&
            std::find(kDeterminers.begin(), kDeterminers.end(), prev) == kDeterminers.end())
          use = false;
      }
      if (use) entries[*best].uses.push_back({si, a, b});
      k += best_n;
    }
  }
  // The next pass must not report the same text again, so the plain uses are covered first.
  for (const auto& e : entries)
    for (const auto& u : e.uses) std::fill(covered[u.segment].begin() + u.start, covered[u.segment].begin() + u.end, true);

  // Other capitals.
  if (!entries.empty()) {
    std::vector<std::u32string> lowered_text;
    std::vector<Matcher> lowered;
    Index index2;
    for (std::size_t e = 0; e < entries.size(); ++e) {
      lowered_text.push_back(uni::lower(entries[e].text));
      lowered.emplace_back(lowered_text.back(), language);
      if (!lowered.back().words.empty())
        for (const auto& f : lowered.back().words.front().folded) index2.add(f, e);
    }
    std::u32string low;
    for (std::size_t si = 0; si < nseg; ++si) {
      const auto& s = segments[si];
      if (s.title) continue;
      const std::u32string_view ch = s.chars;
      low.assign(ch);
      // One character in, one out: the word positions found in the original text have to fit the
      // lowered copy as well.
      for (auto& c : low) c = uni::lower_single(c);
      const auto& ws = seg_words[si];
      for (std::size_t k = 0; k < ws.size();) {
        const auto* listed = index2.find(std::u32string_view(low).substr(ws[k].start, ws[k].end - ws[k].start), key);
        std::size_t best_n = 0;
        const auto best = longest_entry(listed, best_n, [&](std::size_t e) -> std::optional<std::size_t> {
          // An entry that also matches in its own capitals was handled by the pass before; for the
          // term “Services”, “services” gets through here and “Services” doesn't.
          if (!lowered[e].matches(low, ws, k) || matchers[e].matches(ch, ws, k)) return std::nullopt;
          return lowered[e].words.size();
        }, [&](std::size_t e, std::size_t n) {
          return std::u32string_view(low).substr(ws[k].start, ws[k + n - 1].end - ws[k].start) == lowered_text[e];
        });
        if (!best) {
          ++k;
          continue;
        }
        const std::size_t a = ws[k].start, b = ws[k + best_n - 1].end;
        if (std::none_of(covered[si].begin() + a, covered[si].begin() + b, [](bool c) { return c; }))
          entries[*best].other_case.push_back({si, a, b});
        k += best_n;
      }
    }
  }

  // Issues and the term list.
  for (auto& m : missing) out.issues.push_back(std::move(m));
  std::vector<PendingTerm> terms;
  terms.reserve(entries.size());
  for (auto& e : entries) {
    // Marked uses were added before plain ones; the early-use check and the list of places need
    // reading order.
    std::sort(e.uses.begin(), e.uses.end(), [](const Span& a, const Span& b) { return a.key() < b.key(); });
    const Site& first = e.defs.front();
    const auto& fs = segments[first.segment];
    const Place first_at = place_of(fs, first.start, first.end);
    const std::string text = uni::to_utf8(e.text);
    const std::string quoted = q(e.text);
    for (std::size_t d = 1; d < e.defs.size(); ++d) {
      const auto& site = e.defs[d];
      // The message names where the first definition stands: written in last, before the full stop.
      std::string message = quoted + " is defined again here; it is already defined in ";
      const std::size_t insert = message.size();
      message += ".";
      out.issues.push_back(Pending{Issue{Kind::DefinedTwice, Severity::Warning, std::move(message),
                                         place_of(segments[site.segment], site.start, site.end), {}, text, first_at,
                                         std::nullopt},
                                   site.segment, first.segment, insert});
    }
    for (const auto& site : e.defs) {
      if (site.marked) continue;
      out.issues.push_back(Pending{Issue{Kind::UnmarkedDefinition, Severity::Info,
                                         quoted + " reads as a definition. Mark it, so its uses are tracked.",
                                         place_of(segments[site.segment], site.start, site.end), {}, text,
                                         std::nullopt, Fix{Fix::MarkDefinition{text}}},
                                   site.segment});
    }
    if (!e.in_definitions) {
      std::vector<const Span*> early;
      for (const auto& u : e.uses)
        if (!segments[u.segment].heading && std::tie(u.segment, u.start) < std::tie(first.segment, first.start))
          early.push_back(&u);
      if (!early.empty()) {
        std::string more;
        // The issue stands on the first early use, so the count leaves it out: four early uses
        // give “3 more times”.
        if (early.size() == 2) more = " It is used once more before then.";
        else if (early.size() > 2) more = " It is used " + std::to_string(early.size() - 1) + " more times before then.";
        const auto& u = *early.front();
        std::string message = quoted + " is used here but defined only later, in ";
        const std::size_t insert = message.size();
        message += "." + more;
        out.issues.push_back(Pending{Issue{Kind::UseBeforeDefinition, Severity::Warning, std::move(message),
                                           place_of(segments[u.segment], u.start, u.end), {}, text, first_at,
                                           std::nullopt},
                                     u.segment, first.segment, insert});
      }
    }
    // Text in other capitals isn't a use, so a term met only that way is still reported here.
    if (e.uses.empty())
      out.issues.push_back(Pending{Issue{Kind::UnusedDefinition, Severity::Info, quoted + " is defined but never used.",
                                         first_at, {}, text, std::nullopt, std::nullopt},
                                   first.segment});
    // Locations stay empty; the segment indices beside them let `finish` fill them in. `found`
    // here and in the term grow together, so position i means the same use in both.
    PendingTerm t{Term{text, first_at, {},
                       std::any_of(e.defs.begin(), e.defs.end(), [](const Site& s) { return s.marked; }),
                       e.uses.size(), e.in_definitions, {}, {}},
                  first.segment, {}, {}};
    t.term.found.reserve(e.uses.size());
    t.found.reserve(e.uses.size());
    for (const auto& u : e.uses) {
      t.term.found.push_back(Found{place_of(segments[u.segment], u.start, u.end), {}});
      t.found.push_back(u.segment);
    }
    for (const auto& u : e.other_case) {
      t.term.other_case.push_back(Found{place_of(segments[u.segment], u.start, u.end), {}});
      t.other_case.push_back(u.segment);
    }
    terms.push_back(std::move(t));
  }
  return terms;
}

}  // namespace ov_lint::terms
