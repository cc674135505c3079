/*
 * Builds a Fixture from contract text in a small line-based notation. read_lines splits the text
 * into headings, paragraphs and list items; read then goes over these entries twice. The first
 * pass draws IDs, numbers the clauses and items and collects the defined terms; the second has
 * parse and uses turn each entry's text into inlines. Two passes are needed because a reference or
 * a term may point to something further down. IDs come from seeded generators in reading order, so
 * the order of the draws is part of the result.
 */
#include "ov_fixtures/sample.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <optional>
#include <utility>

namespace ov_fixtures::sample {
namespace {

constexpr std::string_view kTitle = "Stock Purchase Agreement";
constexpr std::string_view kSeller = "Ashgrove Industries, Inc.";
constexpr std::string_view kBuyer = "Kestrel Bay Acquisition Corp.";
constexpr std::string_view kIntro = "New York, November 18, 2026";
// Footnote ids come from a second source so that adding a footnote moves no other id.
constexpr std::uint64_t kFootnoteSalt = 0x5a3f1e;
// Items are lettered with a single character from a to z, so a 27th item would run past the
// alphabet.
constexpr std::size_t kMaxLetters = 26;
// Also the length of kNumerals. To allow more nested items, extend the table together with this
// limit, since the count of items is used as an index into it.
constexpr std::size_t kMaxNumerals = 10;
constexpr std::string_view kNumerals[kMaxNumerals] = {"i",   "ii",   "iii", "iv", "v",
                                                      "vi",  "vii",  "viii", "ix", "x"};

// A fixed ASCII set, so the result does not depend on the locale and no byte of a multibyte UTF-8
// character is taken for a space.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Returns a view into the same characters, valid only as long as the text behind it. Text made
// only of spaces gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Takes a code point, or the negative value the ICU macros give for ill-formed UTF-8. Numbers of
// all three general categories count, so letter-like numerals and superscript digits are part of a
// word as well as decimal digits.
bool alnum(UChar32 c) {
  if (c < 0) return false;  // an ill-formed byte counts as a word end
  return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

// Whether the character starting at byte `i` is a letter or digit.
bool alnum_at(std::string_view s, std::size_t i) {
  // The end of the text counts as no letter. The test also keeps U8_NEXT from reading past the
  // view, which need not end in a null byte.
  if (i >= s.size()) return false;
  UChar32 c;
  auto off = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
  return alnum(c);
}

// Whether the character ending just before byte `i` is a letter or digit.
bool alnum_before(std::string_view s, std::size_t i) {
  if (i == 0) return false;
  UChar32 c;
  auto off = static_cast<int32_t>(i);
  // U8_PREV steps back from the offset to the start of the character before it, so a multibyte
  // letter such as é is tested whole and not by its last byte.
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, off, c);
  return alnum(c);
}

// Length in bytes of the character at i, which must lie inside the text. U8_NEXT moves forward by
// at least one byte even on ill-formed input, and the scan in uses relies on that to come to an
// end.
std::size_t char_len(std::string_view s, std::size_t i) {
  auto off = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
  (void)c;
  return static_cast<std::size_t>(off) - i;
}

// Shortens text for an error message. Up to 60 bytes are returned unchanged; longer text is cut to
// at most 60 bytes and gets a three-byte ellipsis, so the result can reach 63 bytes.
std::string excerpt(std::string_view s) {
  constexpr std::size_t kMax = 60;
  if (s.size() <= kMax) return std::string(s);
  // Moves the cut back while it points at a UTF-8 continuation byte. If a two-byte character fills
  // bytes 59 and 60, the cut goes from 60 to 59 and the whole character is left out, not split.
  std::size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return std::string(s.substr(0, cut)) + "\xE2\x80\xA6";
}

// Makes an error without a position. The code that finds a problem often sees only a piece of
// text, so read adds the line and excerpt through placed.
FixtureError fail(std::string problem) { return FixtureError{std::move(problem), 0, {}}; }

// One heading, paragraph or list item of the notation, before ids are drawn.
struct Entry {
  enum Kind { Heading, Para, Item } kind;
  int level = 0;  // heading level or item depth
  std::string text;
  // Line of the notation where the entry starts, counted from 1. Continuation lines do not change
  // it, so an error in a long paragraph points to its first line.
  std::size_t line = 0;
};

// Splits the notation into entries in reading order and drops blank lines and comment lines.
// Markers inside the text are left alone, apart from the heading and item prefixes, which are
// removed. An entry has no ID or label yet.
std::vector<Entry> read_lines(std::string_view notation) {
  std::vector<Entry> entries;
  bool open = false;  // a paragraph or item is taking continuation lines
  std::size_t number = 0;
  // The second condition lets empty notation through once; that pass sees one blank line and adds
  // nothing. A newline at the very end leaves the rest empty and adds no further line.
  while (!notation.empty() || number == 0) {
    ++number;
    const auto nl = notation.find('\n');
    std::string_view line = notation.substr(0, nl);
    notation = nl == std::string_view::npos ? std::string_view{} : notation.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Blank lines, comments and items are recognized on the trimmed line, but headings on the
    // untrimmed one. An indented # is therefore ordinary text, while an indented // is still a
    // comment.
    const auto t = trim(line);
    if (t.empty()) {
      open = false;
    } else if (t.starts_with("//")) {
      // a comment leaves the open paragraph as it is
    } else if (line.starts_with("## ")) {
      entries.push_back({Entry::Heading, 2, std::string(trim(line.substr(3))), number});
      open = false;
    } else if (line.starts_with("# ")) {
      entries.push_back({Entry::Heading, 1, std::string(trim(line.substr(2))), number});
      open = false;
    } else if (t.starts_with("- ")) {
      // Only a leading space marks the second depth, and the number of spaces makes no difference.
      // An item indented by a tab is of the first depth.
      const int depth = line.starts_with(' ') ? 2 : 1;
      entries.push_back({Entry::Item, depth, std::string(t.substr(2)), number});
      open = true;
    } else if (open) {
      // While open is true the last entry is the one taking text, since each push sets open to
      // match its kind. Lines are joined by one space, so wrapping a paragraph differently in the
      // source gives the same text.
      entries.back().text += ' ';
      entries.back().text += t;
    } else {
      entries.push_back({Entry::Para, 0, std::string(t), number});
      open = true;
    }
    if (nl == std::string_view::npos) break;
  }
  return entries;
}

// Where an entry's inlines go once parsed.
struct Place {
  // Positions are kept as indexes, not pointers, because the vectors of blocks and items still
  // grow during the first pass and would move their elements. With item empty the place is a
  // paragraph, with only item set a list item, and with both set an item of a sublist.
  std::size_t block = 0;
  std::optional<std::size_t> item;
  std::optional<std::size_t> sub;
};

}  // namespace

// Appends text to out, split at each use of a defined term. The caller has to order terms from
// longest to shortest, as the first match decides. Endings are only added, never removed: the term
// "Tax" is found in "Taxes", but a term defined as "Losses" is not found in "Loss". Empty Text
// pieces can be appended; parse passes the finished list through merge_text.
void uses(std::string_view text, const std::vector<std::string>& terms,
          std::vector<Inline>& out) {
  // The end of the text counts as a word end, and so does punctuation: in "Seller's" the term ends
  // at the apostrophe and is found without an ending.
  const auto word_end = [&](std::size_t p) { return p >= text.size() || !alnum_at(text, p); };
  std::size_t plain = 0;  // start of the plain text not yet appended
  std::size_t i = 0;
  while (i < text.size()) {
    // A match may start only where no letter or digit stands directly before it, so a term inside
    // a longer word is not taken for a use.
    if (!alnum_before(text, i)) {
      std::optional<std::size_t> next;
      for (const auto& term : terms) {
        // Empty terms are skipped because they would match at every position. compare shortens the
        // range at the end of the text, so a term longer than what remains fails to match and does
        // not throw.
        if (term.empty() || text.compare(i, term.size(), term) != 0) continue;
        // The first term the text continues with decides; its ending must reach a word end.
        const std::size_t after = i + term.size();
        const std::string_view rest = text.substr(after);
        std::optional<std::size_t> ending;
        if (rest.starts_with("es") && word_end(after + 2)) {
          ending = 2;
        } else if (rest.starts_with("s") && word_end(after + 1)) {
          ending = 1;
        } else if (word_end(after)) {
          ending = 0;
        }
        if (ending) {
          // For the term "Tax" in "the Taxes due", i is 4 and after is 7. The rest starts with
          // "es" and a space follows, so the pieces are "the ", the use of "Tax" and "es". The
          // scan goes on at byte 9, and " due" is added at the end.
          out.push_back(Text{std::string(text.substr(plain, i - plain))});
          out.push_back(Use{term});
          out.push_back(Text{std::string(text.substr(after, *ending))});
          next = after + *ending;
        }
        // Stops even when the ending did not fit, so shorter terms are not tried at this position.
        // With "Closing Date" and "Closing" defined, "Closing Dated" gives no use at all.
        break;
      }
      if (next) {
        // Both move past the ending, so the characters just appended are neither scanned again nor
        // copied again as plain text.
        i = plain = *next;
        continue;
      }
    }
    // Steps by a whole character, so a term comparison never starts in the middle of a multibyte
    // one.
    i += char_len(text, i);
  }
  out.push_back(Text{std::string(text.substr(plain))});
}

// Turns the text of one entry into inlines. Plain stretches go through uses, while marked
// stretches are taken as written, so a term or marker inside a footnote or between backticks is
// not looked at. Labels and terms must be complete before the call. Each footnote draws one ID
// from footnotes, which moves that generator on for the entries that follow.
std::expected<std::vector<Inline>, FixtureError> parse(std::string_view text,
                                                       const Labels& labels,
                                                       const std::vector<std::string>& terms,
                                                       Rng& footnotes) {
  std::vector<Inline> out;
  std::size_t pos = 0;
  while (true) {
    const auto k = text.find_first_of("<[^`", pos);
    if (k == std::string_view::npos) {
      // No marker is left, so the rest is plain text. This is the only way out of the loop without
      // an error, and it runs for empty text too.
      uses(text.substr(pos), terms, out);
      break;
    }
    // The stretch before the marker is appended first to keep reading order. It is searched on its
    // own, so a marker on either side counts as the edge of a word.
    uses(text.substr(pos, k - pos), terms, out);
    const char c = text[k];
    std::string_view open(&text[k], 1);
    // The caret and the backtick close with the same character that opens them, so this default
    // serves both. Only the bracket and the angle need a different closing mark.
    std::string_view close = open;
    if (c == '[') {
      if (text.substr(k).starts_with("[[")) {
        open = "[[";
        close = "]]";
      } else {
        // A single bracket is refused instead of being kept as text. The contract therefore cannot
        // contain a plain [ outside backticks and footnotes.
        return std::unexpected(fail("a lone bracket: " + std::string(text.substr(k))));
      }
    } else if (c == '<') {
      close = ">";
    }
    const std::size_t start = k + open.size();
    // The first closing mark ends the stretch, so stretches of one kind cannot nest. For
    // "<3.2(c)>" at the start of the text, start is 1 and stop is 7, which gives the label
    // "3.2(c)" and lets the scan go on at 8.
    const auto stop = text.find(close, start);
    if (stop == std::string_view::npos) {
      return std::unexpected(
          fail(std::string(open) + " not closed: " + std::string(text.substr(start))));
    }
    const std::string inner(text.substr(start, stop - start));
    switch (c) {
      case '<': {
        const auto it = labels.find(inner);
        // A label has to match exactly, spaces included. An unknown one is an error, so a
        // reference to a clause that no longer exists stops the build.
        if (it == labels.end()) return std::unexpected(fail("no clause or item " + inner));
        out.push_back(Ref{it->second});
        break;
      }
      case '[':
        // The defining words become a Define and do not go through uses, so a term is not also
        // marked as a use at the place of its own definition.
        out.push_back(Define{inner});
        break;
      case '^':
        out.push_back(Footnote{footnotes.ulid(), inner});
        break;
      default:  // backtick: marked words stay plain text
        out.push_back(Text{inner});
        break;
    }
    pos = stop + close.size();
  }
  return merge_text(std::move(out));
}

// Reads the notation into a Fixture and stops at the first error, which carries the line and a
// short excerpt of the entry concerned. The seed is stored in the fixture as well as used here,
// because the later conversion to a document derives its own generator from it.
std::expected<Fixture, FixtureError> read(std::string_view notation, std::uint64_t seed) {
  const auto entries = read_lines(notation);

  Fixture fx;
  fx.title = kTitle;
  fx.party_a = kSeller;
  fx.party_b = kBuyer;
  fx.seed = seed;
  fx.german = false;

  // Draws one ID after another in reading order: clause, paragraph, list, item, item paragraph and
  // term. Adding a clause or a term therefore shifts the IDs drawn after it, while rewording plain
  // text shifts none.
  Rng rng(seed);
  Labels labels;
  std::size_t article = 0;
  std::size_t section = 0;
  std::string heading;  // the label of the last heading
  // The largest size_t, which cannot be an index into fx.blocks and so can stand for no open list.
  constexpr std::size_t kNoList = static_cast<std::size_t>(-1);
  std::size_t open_list = kNoList;  // index in fx.blocks of the list taking items
  // Runs parallel to entries. Headings leave their place at the default value, and the second pass
  // skips them before it reads one.
  std::vector<Place> places(entries.size());

  // Adds the position to an error and wraps it for returning. It overwrites line and item, so
  // problem is the only part that has to be filled in before.
  const auto placed = [](FixtureError e, const Entry& at) {
    e.line = at.line;
    e.item = excerpt(at.text);
    return std::unexpected(std::move(e));
  };

  // First pass. It creates all blocks and items with empty inlines, so that every label and term
  // exists before any text is parsed.
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const Entry& e = entries[n];
    std::string label;
    std::string defining;  // the id of the paragraph defining this entry's terms
    if (e.kind == Entry::Heading) {
      // A heading ends the list, so items after it start again at the letter a in a list of their
      // own.
      open_list = kNoList;
      Clause cl{rng.ulid(), e.text, static_cast<std::uint8_t>(e.level)};
      if (e.level == 1) {
        ++article;
        // Sections are counted within their article. After article 2 with five sections, the next
        // "# " gives the label "3" and the next "## " gives "3.1".
        section = 0;
        heading = std::to_string(article);
      } else {
        ++section;
        heading = std::to_string(article) + "." + std::to_string(section);
      }
      label = heading;
      // Copied before the clause is moved into fx.blocks, since the moved-from clause need not
      // keep its ID. The item branches below copy for the same reason.
      const std::string id = cl.id;
      fx.blocks.push_back(std::move(cl));
      if (!labels.emplace(label, id).second) return placed(fail(label + " twice"), e);
      // Headings skip the search for definitions, and the second pass skips them too, so markers
      // in a heading stay as plain characters.
      continue;
    }
    if (e.kind == Entry::Para) {
      // A paragraph also ends the list. Items after it would form a second list under the same
      // heading, whose first label, such as "4.6(a)", is already taken, and the emplace below
      // reports it. This is what limits a section to one lettered list.
      open_list = kNoList;
      Paragraph p{rng.ulid(), {}};
      defining = p.id;
      places[n] = Place{fx.blocks.size(), {}, {}};
      fx.blocks.push_back(std::move(p));
    } else if (e.level == 1) {
      // The first item opens the list and later ones join it. Blank lines between items do not
      // split the list, since read_lines makes no entry for them.
      if (open_list == kNoList) {
        open_list = fx.blocks.size();
        fx.blocks.push_back(List{rng.ulid(), {}});
      }
      auto& list = std::get<List>(fx.blocks[open_list]);
      if (list.items.size() >= kMaxLetters) {
        return placed(fail("a list has more than 26 items"), e);
      }
      Item item;
      item.id = rng.ulid();
      item.paragraph = rng.ulid();
      defining = item.paragraph;
      // The label is built before the item is added, so the size is the index of the new item:
      // with two items present, the third under heading 7.2 becomes "7.2(c)".
      label = heading + "(" + static_cast<char>('a' + list.items.size()) + ")";
      places[n] = Place{open_list, list.items.size(), {}};
      const std::string id = item.id;
      list.items.push_back(std::move(item));
      if (!labels.emplace(label, id).second) return placed(fail(label + " twice"), e);
    } else {
      // A nested item needs an item of the first depth before it, with no heading or paragraph
      // between them.
      if (open_list == kNoList) return placed(fail("a list starts at the first depth: " + e.text), e);
      auto& list = std::get<List>(fx.blocks[open_list]);
      if (list.items.empty()) return placed(fail("an item to nest in"), e);
      auto& parent = list.items.back();
      // The sublist is created with its first item, so its ID is drawn just before that item's.
      // Later nested items under the same parent reuse it.
      if (!parent.sublist) parent.sublist = List{rng.ulid(), {}};
      auto& sub = *parent.sublist;
      if (sub.items.size() >= kMaxNumerals) {
        return placed(fail("an item has more than ten items under it"), e);
      }
      Item item;
      item.id = rng.ulid();
      item.paragraph = rng.ulid();
      defining = item.paragraph;
      // The parent is already in the list, so its letter is one below the size. With two items
      // present the parent is b, and its first nested item under 2.3 becomes "2.3(b)(i)".
      const char letter = static_cast<char>('a' + list.items.size() - 1);
      label = heading + "(" + letter + ")(" + std::string(kNumerals[sub.items.size()]) + ")";
      places[n] = Place{open_list, list.items.size() - 1, sub.items.size()};
      const std::string id = item.id;
      sub.items.push_back(std::move(item));
      if (!labels.emplace(label, id).second) return placed(fail(label + " twice"), e);
    }
    // The terms this paragraph or item defines, in order.
    std::size_t from = 0;
    while (true) {
      // For "[[Tax]]" at the start, k is 0 and stop is 5, so three characters from position 2 give
      // "Tax" and the search goes on at 7. An entry can define several terms, and all of them
      // point to the same defining paragraph.
      const auto k = e.text.find("[[", from);
      if (k == std::string::npos) break;
      const auto stop = e.text.find("]]", k + 2);
      if (stop == std::string::npos) return placed(fail("[[ closed"), e);
      // For a list item, defining holds the ID of the item's paragraph and not that of the item.
      fx.terms.push_back(Term{rng.ulid(), e.text.substr(k + 2, stop - k - 2), defining});
      from = stop + 2;
    }
  }
  // The signature draws from the same generator after all entries, so its ID moves when an entry
  // or term is added or removed anywhere before it.
  fx.signature = Signature{rng.ulid(), std::string(kIntro),
                           {std::string(kSeller), std::string(kBuyer)}};

  std::vector<std::string> sorted;
  sorted.reserve(fx.terms.size());
  for (const auto& t : fx.terms) sorted.push_back(t.text);
  // Longest first, measured in bytes, because uses takes the first term that fits. With "Closing"
  // ahead of "Closing Date", the longer term would never be found. The stable sort keeps terms of
  // equal length in the order of their definitions, so the result does not vary between library
  // implementations.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

  // One generator serves all entries, so footnote IDs follow the reading order across the whole
  // text and do not start again with each paragraph.
  Rng notes(seed ^ kFootnoteSalt);
  // Second pass. It fills only the inlines of blocks made in the first pass and adds no blocks, so
  // the indexes in places stay valid throughout.
  for (std::size_t n = 0; n < entries.size(); ++n) {
    const Entry& e = entries[n];
    if (e.kind == Entry::Heading) continue;
    auto inlines = parse(e.text, labels, sorted, notes);
    // parse knows only the text it was given, so the line and excerpt of the entry are added here.
    if (!inlines) return placed(std::move(inlines.error()), e);
    const Place& at = places[n];
    Block& b = fx.blocks[at.block];
    // The case follows from which indexes are set. Each std::get names the type that the first
    // pass stored at that index; a place recorded wrongly would make it throw.
    if (!at.item) {
      std::get<Paragraph>(b).inlines = std::move(*inlines);
    } else if (!at.sub) {
      std::get<List>(b).items[*at.item].inlines = std::move(*inlines);
    } else {
      std::get<List>(b).items[*at.item].sublist->items[*at.sub].inlines = std::move(*inlines);
    }
  }
  return fx;
}

// Joins the built-in contract text with the caller's seed. A mistake in that text shows up as an
// error from this call and not when the program is compiled.
std::expected<Fixture, FixtureError> fixture(std::uint64_t seed) { return read(text(), seed); }

}  // namespace ov_fixtures::sample
