// The revisions of a negotiation export: the comparison's changes arranged per block once, so
// that the body writer can ask, block by block and text block by text block, what to mark.

#include "ov_docx/revisions.hpp"

#include <algorithm>

namespace ov_docx::revisions {

using ov_model::Block;
using ov_model::Id;
using ov_model::Inline;
using ov_model::Paragraph;

// A mode outside 1 to 4, 0 included, gives an empty name, so a caller has to test for that before
// it writes a tag.
std::string_view element_name(Mode m) {
  switch (m) {
    case 1: return "ins";
    case 2: return "del";
    case 3: return "moveFrom";
    case 4: return "moveTo";
    default: return "";
  }
}

namespace {

// Declared ahead because the two overloads call each other: a block holds inlines, and a footnote
// among them holds paragraphs with inlines of their own.
void note_paragraphs_of(const std::vector<Inline>& inlines, std::vector<const Paragraph*>& out);

// Walks the block depth first, so notes come out in reading order: a clause's heading before its
// children, a table row by row and cell by cell. A block of another kind adds nothing.
void note_paragraphs_of(const Block& b, std::vector<const Paragraph*>& out) {
  if (const auto* p = b.get_if<ov_model::Paragraph>()) {
    note_paragraphs_of(p->inlines, out);
  } else if (const auto* c = b.get_if<ov_model::Clause>()) {
    note_paragraphs_of(c->heading, out);
    for (const auto& k : c->children) note_paragraphs_of(k, out);
  } else if (const auto* l = b.get_if<ov_model::List>()) {
    for (const auto& it : l->items)
      for (const auto& k : it.blocks) note_paragraphs_of(k, out);
  } else if (const auto* t = b.get_if<ov_model::Table>()) {
    for (const auto& r : t->rows)
      for (const auto& cell : r.cells)
        for (const auto& k : cell.blocks) note_paragraphs_of(k, out);
  }
}

void note_paragraphs_of(const std::vector<Inline>& inlines, std::vector<const Paragraph*>& out) {
  for (const auto& in : inlines)
    if (const auto* f = in.get_if<ov_model::Footnote>())
      for (const auto& p : f->paragraphs) {
        // The paragraph goes in before its own inlines are searched, so a note inside a note
        // follows the paragraph that holds it.
        out.push_back(&p);
        note_paragraphs_of(p.inlines, out);
      }
}

// The mark names of the first text piece of a side, or none when it has no text piece.
std::optional<std::vector<std::string>> first_text_marks(const std::optional<ov_redline::Side>& side) {
  // No side and a side without text both give none, while a text piece without marks gives an
  // empty list. Callers can tell the two apart.
  if (!side) return std::nullopt;
  for (const auto& p : side->pieces)
    if (const auto* t = p.get_if<ov_redline::piece::Text>()) return t->marks;
  return std::nullopt;
}

}  // namespace

// The pointers lead into the document's own paragraphs, so they hold only while it lives and its
// vectors stay unchanged.
std::vector<const Paragraph*> note_paragraphs(const ov_model::Document& d) {
  std::vector<const Paragraph*> out;
  for (const auto& b : d.blocks) note_paragraphs_of(b, out);
  return out;
}

void Revisions::index(const Block& b) {
  // Old keeps a pointer into the base document, which therefore has to outlive the index. With
  // emplace, the first entry for an id stays if the id comes up again.
  old_index.emplace(b.id(), Old{&b});
  if (const auto* p = b.get_if<ov_model::Paragraph>()) {
    old_paragraphs.emplace(p->id, *p);
  } else if (const auto* c = b.get_if<ov_model::Clause>()) {
    for (const auto& k : c->children) index(k);
  } else if (const auto* l = b.get_if<ov_model::List>()) {
    for (const auto& it : l->items) {
      old_index.emplace(it.id, Old{&it});
      for (const auto& k : it.blocks) index(k);
    }
  } else if (const auto* t = b.get_if<ov_model::Table>()) {
    for (const auto& r : t->rows) {
      old_index.emplace(r.id, Old{&r});
      for (const auto& cell : r.cells)
        for (const auto& k : cell.blocks) index(k);
    }
  }
}

// Hands out each left at most once, in the order of the changes. One that fails the test stays
// available for a later call with another test.
std::vector<Left> Revisions::take(const std::function<bool(const Left&)>& test) {
  std::vector<Left> out;
  for (std::size_t i = 0; i < lefts.size(); ++i) {
    if (taken[i] || !test(lefts[i])) continue;
    taken[i] = true;
    out.push_back(lefts[i]);
  }
  return out;
}

// Sorts the changes into lookups in one pass, then orders the ranges and indexes the base. Note
// ids come first because the Move case asks for them.
Revisions Revisions::make(const ov_model::Document& base, const ov_model::Document& current,
                          std::span<const ov_redline::Change> changes, std::string author) {
  using ov_redline::Kind;
  Revisions r;
  r.author = std::move(author);

  std::set<Id> note_ids;
  for (const auto* d : {&base, &current})
    for (const auto* p : note_paragraphs(*d)) note_ids.insert(p->id);

  // Numbers start at 1, and 0 stands for no move. Both ends of a move carry the same number, which
  // is what pairs them.
  std::uint32_t moves = 0;
  auto left_of = [&](const ov_redline::Change& c, bool moved, std::uint32_t number) {
    if (!c.from) return;
    r.lefts.push_back(Left{c.object, c.from->parent, c.from->after, moved, number});
  };
  for (const auto& c : changes) {
    switch (c.kind) {
      case Kind::Insert:
        r.whole[c.object] = Whole{false, 0};
        break;
      case Kind::Delete:
        // These kinds leave no entry behind: the break ends the case before left_of.
        if (c.object_kind == "footnote" || c.object_kind == "signatory" || c.object_kind == "table cell" ||
            c.object_kind == "signature block")
          break;
        left_of(c, false, 0);
        break;
      case Kind::Move:
        // A moved note paragraph is recorded as an insertion plus a deletion and uses up no move
        // number.
        if (note_ids.count(c.object)) {
          r.whole[c.object] = Whole{false, 0};
          left_of(c, false, 0);
        } else {
          ++moves;
          r.whole[c.object] = Whole{true, moves};
          left_of(c, true, moves);
        }
        break;
      case Kind::Text: {
        if (!c.new_ || !c.new_->at) break;
        const auto& at = *c.new_->at;
        // The heading flag is part of the key, so offsets into a heading never mix with those into
        // the block's other text.
        auto& [ranges, gones] = r.by_block[{at.block, at.heading}];
        // A pure deletion at 5 has start and end 5: it adds no range, only a Gone at 5. A
        // replacement adds both.
        if (at.start < at.end) ranges.push_back(Range{std::nullopt, at.start, at.end});
        if (c.old && !c.old->pieces.empty()) gones.push_back(Gone{c.old->pieces, at.start});
        break;
      }
      case Kind::Format: {
        if (!c.new_ || !c.new_->at) break;
        const auto& at = *c.new_->at;
        // The old marks travel with the range, so the earlier formatting can be stated; inserted
        // text carries none instead.
        r.by_block[{at.block, at.heading}].first.push_back(Range{first_text_marks(c.old), at.start, at.end});
        break;
      }
      case Kind::Style:
        r.restyled.insert(c.object);
        for (const auto& o : c.others) r.restyled.insert(o);
        break;
    }
  }
  for (auto& [key, lists] : r.by_block) {
    // A stable sort keeps changes at the same offset in their given order: starts 12, 4, 12 become
    // 4, then the first 12, then the second.
    std::stable_sort(lists.first.begin(), lists.first.end(),
                     [](const Range& a, const Range& b) { return a.start < b.start; });
    std::stable_sort(lists.second.begin(), lists.second.end(),
                     [](const Gone& a, const Gone& b) { return a.at < b.at; });
  }
  // Has to follow the last push to lefts, since take reads both vectors by the same index.
  r.taken.assign(r.lefts.size(), false);
  for (const auto& b : base.blocks) r.index(b);
  // The index method does not look into inlines, so note paragraphs are added here.
  for (const auto* p : note_paragraphs(base)) r.old_index.emplace(p->id, Old{p});
  return r;
}

// The order of the output is fixed by the code and not by the names, because the schema prescribes
// a sequence for run properties. For example, sub, em, strong gives b, i, vertAlign. Unknown names
// add nothing.
std::string rpr_of_names(const std::vector<std::string>& names) {
  auto has = [&](std::string_view n) {
    for (const auto& x : names)
      if (x == n) return true;
    return false;
  };
  std::string out;
  if (has("strong") || has("definition")) out += "<w:b/>";
  if (has("em")) out += "<w:i/>";
  if (has("caps")) out += "<w:caps/>";
  if (has("small_caps")) out += "<w:smallCaps/>";
  if (has("strike")) out += "<w:strike/>";
  if (has("underline")) out += "<w:u w:val=\"single\"/>";
  // One vertAlign element holds one value, so sup wins when both names are present.
  if (has("sup")) out += "<w:vertAlign w:val=\"superscript\"/>";
  else if (has("sub")) out += "<w:vertAlign w:val=\"subscript\"/>";
  return out;
}

}  // namespace ov_docx::revisions
