/*
 * Matches the units of one block tree (paragraphs, clauses, lists, rows, footnotes and so on) to
 * those of another and carries the ids across. Ix::of flattens a tree into lookup tables, and
 * rekey fills a Pairing from two such indexes in falling order of certainty: earlier pairs,
 * carried pairs, text, then containers judged by what they hold. The functions in `renamed` apply
 * a Pairing to a tree, and named_as combines these steps for two whole documents. An index points
 * into the blocks it was built from, so those must outlive it and stay unchanged. The last
 * functions translate text positions rather than ids.
 */
#include "ov_docx/returned/pairing.hpp"

#include <algorithm>

#include "ov_model/utf8.hpp"
#include "ov_model/words.hpp"
#include "ov_redline/lcs.hpp"

namespace ov_docx::returned {

using namespace ov_model;

namespace {

constexpr std::string_view kObject = "\xEF\xBF\xBC";  // U+FFFC

// Walks the tree in document order and registers a unit before anything inside it, so `order`
// lists parents ahead of their children.
struct Builder {
  Ix& ix;

  void unit(const Id& id, K kind, const std::optional<Id>& container) {
    if (!ix.kinds.emplace(id, kind).second) return;  // an id used twice keeps its first place
    ix.order.push_back(id);
    ix.parents.emplace(id, container);
    if (container) ix.children[*container].push_back(id);
    else ix.top.push_back(id);
  }

  // A footnote becomes a child of the paragraph or clause whose text holds it, and its paragraphs
  // become text units of their own, right after that text. This and `paragraph` call each other,
  // so notes inside notes are covered.
  void text(const Id& id, const std::vector<Inline>& inlines) {
    ix.text_units.push_back(id);
    ix.texts.emplace(id, unit_text(inlines));
    for (const auto& in : inlines) {
      const auto* f = in.get_if<Footnote>();
      if (!f) continue;
      unit(f->id, K::footnote, id);
      for (const auto& p : f->paragraphs) paragraph(p, f->id);
    }
  }

  void paragraph(const Paragraph& p, const std::optional<Id>& container) {
    unit(p.id, K::paragraph, container);
    ix.paragraphs.emplace(p.id, &p);
    text(p.id, p.inlines);
  }

  void blocks(const std::vector<Block>& blocks, const std::optional<Id>& container) {
    for (const auto& b : blocks) block(b, container);
  }

  // `ix.blocks` takes blocks alone: items, rows and cells have their own maps, and footnote
  // paragraphs are found through `ix.paragraphs`.
  void block(const Block& b, const std::optional<Id>& container) {
    ix.blocks.emplace(b.id(), &b);
    if (const auto* p = b.get_if<Paragraph>()) {
      paragraph(*p, container);
    } else if (const auto* c = b.get_if<Clause>()) {
      unit(c->id, K::clause, container);
      text(c->id, c->heading);
      blocks(c->children, c->id);
    } else if (const auto* l = b.get_if<List>()) {
      unit(l->id, K::list, container);
      for (const auto& item : l->items) {
        unit(item.id, K::list_item, l->id);
        ix.items.emplace(item.id, &item);
        blocks(item.blocks, item.id);
      }
    } else if (const auto* t = b.get_if<Table>()) {
      unit(t->id, K::table, container);
      for (const auto& row : t->rows) {
        unit(row.id, K::row, t->id);
        ix.rows.emplace(row.id, &row);
        for (const auto& cell : row.cells) {
          unit(cell.id, K::cell, row.id);
          ix.cells.emplace(cell.id, &cell);
          blocks(cell.blocks, cell.id);
        }
      }
    } else if (const auto* f = b.get_if<Figure>()) {
      unit(f->id, K::figure, container);
    }
  }
};

// The words and numbers of a text (no spaces, no punctuation) as numbers, one per distinct
// word, sorted, so that two units' common words are counted by one merge walk over integers.
struct Words {
  // A word that occurs twice is in here twice, so the size is the full word count and not the
  // number of distinct words.
  std::vector<std::uint32_t> sorted;
};

// Numbers the words it is given, each distinct word once. Holds views of the texts it reads.
class Vocabulary {
 public:
  // The next number is the map's size before the insertion, so numbering runs 0, 1, 2 and so on.
  // Numbers can be compared only between results of the same Vocabulary, and the text must outlive
  // it because the keys are views.
  Words words(std::string_view text) {
    Words w;
    for (const auto& tok : ov_model::words::tokens(text))
      if (tok.kind == ov_model::words::TokenKind::Word || tok.kind == ov_model::words::TokenKind::Number)
        w.sorted.push_back(ids_.try_emplace(tok.text(text), static_cast<std::uint32_t>(ids_.size())).first->second);
    std::sort(w.sorted.begin(), w.sorted.end());
    return w;
  }

 private:
  std::unordered_map<std::string_view, std::uint32_t> ids_;
};

// Counts repeated words as often as both sides have them: for 1 1 2 and 1 2 2 the result is 2. On
// equal numbers both sides advance, otherwise only the side with the smaller one. Both lists must
// be sorted.
std::size_t common(const Words& a, const Words& b) {
  std::size_t i = 0, j = 0, n = 0;
  const std::size_t as = a.sorted.size(), bs = b.sorted.size();
  while (i < as && j < bs) {
    const std::uint32_t x = a.sorted[i], y = b.sorted[j];
    n += x == y;
    i += x <= y;
    j += y <= x;
  }
  return n;
}

// A Dice score held exactly as 2 × common over the sum of the word counts.
struct Score {
  std::size_t num = 0;
  std::size_t den = 1;
  bool at_least_half() const { return 2 * num >= den; }
  // Cross-multiplies instead of dividing, so ties are exact, and in 128 bits, so the products
  // cannot overflow. 4/6 is below 5/7 because 28 < 30.
  bool below(const Score& o) const {
    return static_cast<unsigned __int128>(num) * o.den < static_cast<unsigned __int128>(o.num) * den;
  }
};

Score score_of(const Words& a, const Words& b) {
  const std::size_t n = a.sorted.size() + b.sorted.size();
  // Two texts without any words count as a full match, which also avoids a zero denominator. If
  // just one of them has words, the score is 0.
  if (n == 0) return {1, 1};
  return {2 * common(a, b), n};
}

// Extends a Pairing owned by the caller, `x` being the side whose ids are to be replaced and `t`
// the target. Nothing is ever unpaired, so the order of the calls decides which evidence wins.
class Pairer {
 public:
  Pairer(const Ix& x, const Ix& t, Pairing& p) : x_(x), t_(t), p_(p) {}

  // Every pair is entered here, which keeps the pairing one to one and between units of the same
  // kind. A refusal changes nothing, so callers may simply try.
  bool attempt(const Id& x, const Id& t) {
    if (p_.to.contains(x) || p_.used.contains(t)) return false;
    const auto xk = x_.kind(x);
    const auto tk = t_.kind(t);
    if (!xk || !tk || *xk != *tk) return false;
    p_.to.emplace(x, t);
    p_.used.insert(t);
    return true;
  }

  // Compares texts only between neighbouring fixed points: text units that are already paired cut
  // both documents into gaps, and a unit may only find its partner in the gap at the same place.
  // This keeps repeated wording from pairing across distant parts of the document.
  void by_text() {
    const auto& xs = x_.text_units;
    const auto& ts = t_.text_units;
    std::unordered_map<Id, std::size_t> position;
    position.reserve(ts.size());
    for (std::size_t i = 0; i < ts.size(); ++i) position.emplace(ts[i], i);

    std::vector<std::pair<std::size_t, std::size_t>> anchors;
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const Id* partner = p_.partner(xs[i]);
      if (!partner) continue;
      auto at = position.find(*partner);
      if (at == position.end()) continue;
      // Anchors must rise on both sides. With partners at positions 0, 3, 2 and 5, the 2 is passed
      // over as an anchor, though its pair stands, and 0, 3 and 5 remain.
      if (anchors.empty() || at->second > anchors.back().second) anchors.emplace_back(i, at->second);
    }
    // An end marker behind both lists, so that the stretch after the last anchor, or everything if
    // there is none, is handled as a gap too.
    anchors.emplace_back(xs.size(), ts.size());

    std::size_t a0 = 0, b0 = 0;
    for (const auto& [a, b] : anchors) {
      // Pairs that were passed over as anchors can lie inside a gap; the filters below leave their
      // units out.
      std::vector<Id> xgap, tgap;
      for (std::size_t i = a0; i < a; ++i)
        if (!p_.paired(xs[i])) xgap.push_back(xs[i]);
      for (std::size_t j = b0; j < b; ++j)
        if (!p_.used.contains(ts[j])) tgap.push_back(ts[j]);
      if (!xgap.empty() && !tgap.empty()) gap(xgap, tgap);
      a0 = a + 1;
      b0 = b + 1;
    }
  }

 private:
  // Returns a member rather than a temporary for a missing text, because `gap` keeps views of the
  // result.
  const std::string& text_of(const Ix& ix, const Id& id) {
    const std::string* s = ix.text(id);
    return s ? *s : empty_;
  }

  // Runs two passes, exact before similar, so that a merely similar text cannot take a unit that
  // has an equal one in order.
  void gap(const std::vector<Id>& xgap, const std::vector<Id>& tgap) {
    // Equal texts, in order: each unit takes the first equal unit at or after the cursor.
    std::unordered_map<std::string_view, std::vector<std::size_t>> at;
    // Positions are added in rising order, which the lower_bound below depends on.
    for (std::size_t j = 0; j < tgap.size(); ++j) at[text_of(t_, tgap[j])].push_back(j);
    std::size_t cursor = 0;
    for (const Id& x : xgap) {
      auto found = at.find(text_of(x_, x));
      if (found == at.end()) continue;
      const auto& list = found->second;
      const auto kind = x_.kind(x);
      // With targets A B A and units A A B, the first A takes 0 and the second takes 2. B stands
      // at 1, behind the cursor, so it is left for the second pass, which may look backwards.
      for (auto it = std::lower_bound(list.begin(), list.end(), cursor); it != list.end(); ++it) {
        const Id& t = tgap[*it];
        if (p_.used.contains(t) || t_.kind(t) != kind) continue;
        if (attempt(x, t)) {
          ++p_.by_text;
          cursor = *it + 1;
        }
        break;
      }
    }

    // Similar texts: the best score of at least a half, the later unit on a tie. Each unit
    // looks first at the unit after its predecessor's partner, where its own partner most
    // likely stands, then at the rest; a candidate whose word counts alone bound its score
    // under a half, or under the best so far, is not scored. The answer does not depend on the
    // order the candidates are looked at.
    const std::size_t m = tgap.size();
    std::unordered_map<Id, std::size_t> tpos;
    tpos.reserve(m);
    std::vector<char> free(m);
    std::vector<std::optional<K>> tkind(m);
    for (std::size_t j = 0; j < m; ++j) {
      tpos.emplace(tgap[j], j);
      free[j] = !p_.used.contains(tgap[j]);
      tkind[j] = t_.kind(tgap[j]);
    }
    Vocabulary vocabulary;
    std::vector<std::optional<Words>> twords(m);
    std::size_t next = 0;  // the gap position after the last paired unit's partner
    for (const Id& x : xgap) {
      // A unit paired in the first pass is not scored again, but it still moves the place where
      // its successor starts looking.
      if (const Id* partner = p_.partner(x)) {
        if (auto at = tpos.find(*partner); at != tpos.end()) next = at->second + 1;
        continue;
      }
      const auto kind = x_.kind(x);
      const Words xw = vocabulary.words(text_of(x_, x));
      std::optional<std::size_t> best;
      Score best_score;
      const auto look = [&](std::size_t j) {
        if (!free[j] || tkind[j] != kind) return;
        // Words are extracted on first use and kept, since several units may look at the same
        // candidate.
        if (!twords[j]) twords[j] = vocabulary.words(text_of(t_, tgap[j]));
        const Words& tw = *twords[j];
        const std::size_t n = xw.sorted.size() + tw.sorted.size();
        if (n > 0) {
          // The common words cannot exceed the shorter text, so this is the highest score
          // possible. For 3 words against 10 it is 6/13, under a half, and the merge walk is
          // saved.
          const Score bound{2 * std::min(xw.sorted.size(), tw.sorted.size()), n};
          if (!bound.at_least_half()) return;
          // Strictly below: a candidate that could still equal the best must be scored, since a
          // later position wins a tie.
          if (best && bound.below(best_score)) return;
        }
        const Score s = score_of(xw, tw);
        if (!s.at_least_half()) return;
        if (!best || best_score.below(s) || (!s.below(best_score) && j > *best)) {
          best = j;
          best_score = s;
        }
      };
      const std::size_t from = std::min(next, m);
      for (std::size_t j = from; j < m; ++j) look(j);
      // Tests before it decrements, so position 0 is visited and the unsigned index never wraps
      // inside the loop.
      for (std::size_t j = from; j-- > 0;) look(j);
      if (best && attempt(x, tgap[*best])) {
        ++p_.by_text;
        free[*best] = 0;
        next = *best + 1;
      }
    }
  }

  const Ix& x_;
  const Ix& t_;
  Pairing& p_;
  std::string empty_;
};

// Clauses and footnotes count as containers too, so a clause whose heading found no partner can
// still be paired through its contents.
bool is_container(K k) { return k != K::paragraph && k != K::figure; }

// Reference targets are renamed together with the ids, or cross-references would point at names
// that are gone.
void rename_inlines(std::vector<Inline>& inlines, const Pairing& p) {
  for (auto& in : inlines) {
    if (auto* f = in.get_if<Footnote>()) {
      f->id = renamed::id(f->id, p);
      for (auto& fp : f->paragraphs) renamed::para(fp, p);
    } else if (auto* x = in.get_if<Xref>()) {
      x->target = renamed::id(x->target, p);
    }
  }
}

// Appends the UTF-16 units of a text as characters, each at its offset.
void flatten_text(std::string_view text, std::vector<char32_t>& chars, std::vector<std::size_t>& at,
                  std::size_t& offset) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char32_t c = ov_model::utf8::next(text, i);
    chars.push_back(c);
    at.push_back(offset);
    offset += c >= 0x10000 ? 2 : 1;
  }
}

}  // namespace

std::optional<K> Ix::kind(const Id& id) const {
  auto it = kinds.find(id);
  if (it == kinds.end()) return std::nullopt;
  return it->second;
}

// No container means the top level. An unknown or childless one gives a shared empty list, so the
// returned reference stays valid.
const std::vector<Id>& Ix::units_of(const std::optional<Id>& container) const {
  static const std::vector<Id> none;
  if (!container) return top;
  auto it = children.find(*container);
  return it == children.end() ? none : it->second;
}

const std::string* Ix::text(const Id& id) const {
  auto it = texts.find(id);
  return it == texts.end() ? nullptr : &it->second;
}

Ix Ix::of(const std::vector<Block>& blocks) {
  Ix ix;
  Builder{ix}.blocks(blocks, std::nullopt);
  return ix;
}

// Anything that is neither text nor a hard break becomes one object character. A footnote's
// wording is therefore not part of the surrounding text; its paragraphs are indexed separately.
std::string unit_text(const std::vector<Inline>& inlines) {
  std::string out;
  for (const auto& in : inlines) {
    if (const auto* t = in.get_if<Text>()) out += t->text;
    else if (in.is<HardBreak>()) out += '\n';
    else out += kObject;
  }
  return out;
}

const Id* Pairing::partner(const Id& id) const {
  auto it = to.find(id);
  return it == to.end() ? nullptr : &it->second;
}

// Finds the first paired paragraph or clause below a container, in document order, with its depth:
// 1 for a direct child, 2 for a paragraph in an item of a list.
std::optional<std::pair<Id, std::size_t>> first(const Ix& ix, const Id& container, const Pairing& pairing) {
  // Depth first without recursion: a crafted file may nest deeply.
  struct Frame {
    const std::vector<Id>* units;
    std::size_t next;
  };
  std::vector<Frame> stack{{&ix.units_of(container), 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.units->size()) {
      stack.pop_back();
      continue;
    }
    // This reference points into the index, not the stack, so it survives the push_back below. `f`
    // does not, and must not be used after it.
    const Id& y = (*f.units)[f.next++];
    const auto k = ix.kind(y);
    if ((k == K::paragraph || k == K::clause) && pairing.paired(y)) return std::pair{y, stack.size()};
    stack.push_back({&ix.units_of(y), 0});
  }
  return std::nullopt;
}

// Earlier pairs go first and so win over carried ones, and both win over text. Containers come
// last because they are judged by the units paired before them. Ids that find no partner are
// simply absent from the result.
Pairing rekey(const std::vector<Block>& blocks, std::span<const std::pair<Id, Id>> carried, const Ix& target,
              const Pairing& earlier, bool by_text) {
  const Ix own = Ix::of(blocks);
  Pairing p;
  Pairer pairer(own, target, p);
  for (const Id& x : own.order)
    if (const Id* e = earlier.partner(x)) pairer.attempt(x, *e);
  for (const auto& [x, c] : carried)
    if (pairer.attempt(x, c)) ++p.by_carrier;
  if (by_text) pairer.by_text();
  for (const Id& x : own.order) {
    if (p.paired(x) || !is_container(*own.kind(x))) continue;
    const auto f = first(own, x, p);
    if (!f) continue;
    std::optional<Id> up = *p.partner(f->first);
    // Climbs as many levels in the target as the found unit lies below x. For a list whose first
    // paired paragraph has depth 2, that leads from the partner to its item and on to its list.
    // Running out of parents ends the climb without a pair, and `attempt` refuses an ancestor of
    // another kind.
    for (std::size_t d = 0; d < f->second && up; ++d) {
      auto it = target.parents.find(*up);
      up = it == target.parents.end() ? std::nullopt : it->second;
    }
    if (up) pairer.attempt(x, *up);
  }
  return p;
}

// Ranges from 0 to 1; "a b c" and "a b d" give 4/6. The two calls may run in either order, which
// changes the numbering but not the count.
double similarity(std::string_view a, std::string_view b) {
  Vocabulary vocabulary;
  const Score s = score_of(vocabulary.words(a), vocabulary.words(b));
  return static_cast<double>(s.num) / static_cast<double>(s.den);
}

namespace renamed {

Id id(const Id& id, const Pairing& pairing) {
  const Id* p = pairing.partner(id);
  return p ? *p : id;
}

void para(Paragraph& paragraph, const Pairing& pairing) {
  paragraph.id = id(paragraph.id, pairing);
  rename_inlines(paragraph.inlines, pairing);
}

// Visits the same units as Builder, so an id the index lists is also renamed here; a new block
// type needs adding in both places. The qualified calls are needed because the parameter hides the
// function's name.
void blocks(std::vector<Block>& blocks, const Pairing& pairing) {
  for (auto& b : blocks) {
    if (auto* p = b.get_if<Paragraph>()) {
      para(*p, pairing);
    } else if (auto* c = b.get_if<Clause>()) {
      c->id = id(c->id, pairing);
      rename_inlines(c->heading, pairing);
      renamed::blocks(c->children, pairing);
    } else if (auto* l = b.get_if<List>()) {
      l->id = id(l->id, pairing);
      for (auto& item : l->items) {
        item.id = id(item.id, pairing);
        renamed::blocks(item.blocks, pairing);
      }
    } else if (auto* t = b.get_if<Table>()) {
      t->id = id(t->id, pairing);
      for (auto& row : t->rows) {
        row.id = id(row.id, pairing);
        for (auto& cell : row.cells) {
          cell.id = id(cell.id, pairing);
          renamed::blocks(cell.blocks, pairing);
        }
      }
    } else if (auto* f = b.get_if<Figure>()) {
      f->id = id(f->id, pairing);
    }
  }
}

}  // namespace renamed

// Gives a copy of the first document the ids of the second. Units sharing an id and a kind are
// paired as they are, and text is not compared, so the ids that change are those of containers
// recognised by their contents.
Document named_as(const Document& first_doc, const Document& second) {
  const Ix a = Ix::of(first_doc.blocks);
  const Ix b = Ix::of(second.blocks);
  Pairing earlier;
  for (const Id& id : a.order)
    if (b.has(id)) earlier.to.emplace(id, id);
  const Pairing p = rekey(first_doc.blocks, {}, b, earlier, false);
  Document out = first_doc;
  renamed::blocks(out.blocks, p);
  if (out.signature && second.signature) {
    out.signature->id = second.signature->id;
    auto& mine = out.signature->signatories;
    const auto& theirs = second.signature->signatories;
    // Signatories are matched by position; those beyond the shorter list keep their ids.
    for (std::size_t i = 0; i < std::min(mine.size(), theirs.size()); ++i) mine[i].id = theirs[i].id;
  }
  return out;
}

// Null when the id is unknown or names a unit of the wrong sort, such as a paragraph when a
// heading is asked for.
const std::vector<Inline>* content(const Ix& ix, const Id& id, bool heading) {
  if (heading) {
    auto it = ix.blocks.find(id);
    if (it == ix.blocks.end()) return nullptr;
    const auto* c = it->second->get_if<Clause>();
    return c ? &c->heading : nullptr;
  }
  auto it = ix.paragraphs.find(id);
  return it == ix.paragraphs.end() ? nullptr : &it->second->inlines;
}

// Gives, for each UTF-16 offset of the first content including its end, the matching offset in the
// second. An inline that is not text takes one offset. For "abc" against "ac" the result is 0, 0,
// 1, 2: the missing b takes the value before it.
std::vector<std::size_t> offset_map(const std::vector<Inline>& first_inlines, const std::vector<Inline>& second,
                                    const numbering::Numbers& numbers, const PageOf& page) {
  std::vector<char32_t> fc, sc;
  std::vector<std::size_t> fat, sat;
  std::size_t l = 0, m = 0;
  for (const auto& in : first_inlines) {
    if (const auto* t = in.get_if<Text>()) {
      flatten_text(t->text, fc, fat, l);
    } else {
      fc.push_back(in.is<HardBreak>() ? U'\n' : U'\uFFFC');
      fat.push_back(l++);
    }
  }
  for (const auto& in : second) {
    if (const auto* t = in.get_if<Text>()) {
      flatten_text(t->text, sc, sat, m);
    } else if (const auto* x = in.get_if<Xref>()) {
      // A reference is compared by the text it shows, so that it can match the same words typed
      // out on the first side. All its characters share one offset, as it is a single inline.
      std::string shown;
      if (x->form == XrefForm::page) {
        std::optional<std::uint32_t> n;
        if (const auto anchor = numbers.page_anchor(x->target); anchor && page) n = page(*anchor);
        shown = n ? std::to_string(*n) : "\xE2\x80\xA6";
      } else {
        // The reference's text lives in the answer: keep it for as long as it is read.
        const auto answer = numbers.xref_text(*x);
        if (const std::string* s = answer.text()) shown = *s;
      }
      std::size_t i = 0;
      while (i < shown.size()) {
        sc.push_back(ov_model::utf8::next(shown, i));
        sat.push_back(m);
      }
      ++m;
    } else {
      sc.push_back(in.is<HardBreak>() ? U'\n' : U'\uFFFC');
      sat.push_back(m++);
    }
  }
  std::vector<ov_redline::lcs::Pair> pairs;
  ov_redline::lcs::solve(std::span<const char32_t>(fc), std::span<const char32_t>(sc), 0, 0, pairs);
  std::vector<std::optional<std::size_t>> map(l + 1);
  for (const auto& [i, j] : pairs) map[fat[i]] = sat[j];
  // The end maps to the end even if the last characters match nothing.
  map[l] = m;
  std::vector<std::size_t> out(l + 1, 0);
  // Fills offsets without a match from the one before, which also covers the second half of a
  // surrogate pair.
  for (std::size_t i = 0; i <= l; ++i) out[i] = map[i] ? *map[i] : (i == 0 ? 0 : out[i - 1]);
  return out;
}

// Returns the tokens with their starts counted in code points, not bytes or UTF-16 units: in "é a"
// the a starts at byte 3 but gets 2.
std::pair<std::vector<std::string>, std::vector<std::size_t>> word_map(std::string_view text) {
  std::pair<std::vector<std::string>, std::vector<std::size_t>> out;
  std::size_t chars = 0, byte = 0;
  for (const auto& tok : ov_model::words::tokens(text)) {
    // Continues from the previous token's start, so the text is decoded once; this relies on
    // tokens coming in rising order.
    while (byte < tok.start) {
      (void)ov_model::utf8::next(text, byte);
      ++chars;
    }
    out.first.emplace_back(tok.text(text));
    out.second.push_back(chars);
  }
  return out;
}

}  // namespace ov_docx::returned
