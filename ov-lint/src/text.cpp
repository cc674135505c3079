/*
 * Flattens a document into a list of segments and splits characters into words. A paragraph or
 * clause heading becomes one segment: code points, a tag for each of them, a table of UTF-16
 * offsets, and the context that says where the text stands. Builder walks the blocks depth first
 * and hands an adjusted copy of the context down at clauses and footnotes, so siblings don't
 * affect each other. Footnote text follows the segment that refers to it, and the signature's
 * intro comes last. Term tags point into the document, so it must outlive the segments.
 */
#include "ov_lint/text.hpp"

#include "unicode.hpp"

namespace ov_lint::text {

using namespace ov_model;

bool Tag::same(const Tag& o) const {
  if (kind != o.kind) return false;
  // Equal pointers settle it at once, two null ones included; otherwise the terms are compared by
  // value, and a null never equals a set term.
  if (term == o.term) return true;
  return term && o.term && *term == *o.term;
}

std::string Context::describe() const {
  std::string in_clause;
  if (clause) {
    in_clause = "clause " + clause->first;
    if (!clause->second.empty()) in_clause += " (" + clause->second + ")";
  }
  if (footnote) {
    std::string out = "footnote " + std::to_string(*footnote);
    if (clause) out += " in " + in_clause;
    return out;
  }
  if (clause) return in_clause;
  return signature ? "the signature block" : "the opening text";
}

// Looks the numbers up again by the stored ids and leaves the clause title as it was. A clause
// without a number gets an empty string.
Context Context::renumbered(const Numbers& numbers) const {
  Context out = *this;
  if (footnote_id) out.footnote = numbers.footnote(*footnote_id);
  if (clause && clause_id) {
    auto number = numbers.clause(*clause_id);
    out.clause->first = number ? std::string(*number) : std::string();
  }
  return out;
}

namespace {

struct Builder {
  const Numbers& numbers;
  std::vector<Segment>& out;

  void mark_title(const Paragraph& p) {
    if (p.style != "title") return;
    // Searches from the back because the paragraph's footnote segments were appended after its
    // own.
    for (auto it = out.rbegin(); it != out.rend(); ++it)
      if (it->block == p.id) {
        it->title = true;
        return;
      }
  }

  void paragraph(const Paragraph& p, const Context& ctx, std::size_t depth) {
    inlines(p.inlines, p.id, false, ctx, depth);
    mark_title(p);
  }

  void inlines(const std::vector<Inline>& in, const Id& block, bool heading, const Context& ctx,
               std::size_t depth) {
    Segment s{ctx, block, {}, {}, {}, {}, {}, heading, false};
    std::size_t bytes = 0;
    for (const auto& i : in) bytes += i.is<Text>() ? i.get_if<Text>()->text.size() : 1;
    s.chars.reserve(bytes);
    s.tags.reserve(bytes);
    const auto push = [&](char32_t c, Tag t) {
      s.chars.push_back(c);
      s.tags.push_back(t);
    };
    for (const auto& i : in) {
      if (const auto* t = i.get_if<Text>()) {
        Tag tag;
        for (const auto& m : t->marks) {
          if (const auto* d = m.get_if<Mark::Definition>()) {
            tag = {Tag::Kind::Definition, &d->term};
            break;
          }
          if (const auto* r = m.get_if<Mark::TermRef>()) {
            tag = {Tag::Kind::TermRef, &r->term};
            break;
          }
        }
        uni::append_from_utf8(s.chars, t->text);
        // Only the newly added positions take the tag, which keeps tags and chars the same length.
        s.tags.resize(s.chars.size(), tag);
      } else if (const auto* x = i.get_if<Xref>()) {
        s.xrefs.emplace_back(s.chars.size(), x);
        push(kObject, {Tag::Kind::Object, nullptr});
      } else if (const auto* f = i.get_if<Footnote>()) {
        s.notes.emplace_back(s.chars.size(), f);
        push(kObject, {Tag::Kind::Object, nullptr});
      } else {
        push(kObject, {Tag::Kind::Object, nullptr});
      }
    }
    // Has one entry more than chars, so the end of a range has an offset too. For a, U+1F600, b
    // the table is 0, 1, 3, 4.
    s.units.resize(s.chars.size() + 1);
    std::size_t units = 0;
    for (std::size_t k = 0; k < s.chars.size(); ++k) {
      s.units[k] = units;
      units += s.chars[k] > 0xFFFF ? 2 : 1;
    }
    s.units[s.chars.size()] = units;
    out.push_back(std::move(s));
    // At the limit the segment itself is kept and only its footnotes are dropped.
    if (depth >= model::kMaxDepth) return;
    for (const auto& i : in) {
      const auto* f = i.get_if<Footnote>();
      if (!f) continue;
      Context inner = ctx;
      inner.footnote = numbers.footnote(f->id);
      inner.footnote_id = f->id;
      for (const auto& p : f->paragraphs) paragraph(p, inner, depth + 1);
    }
  }

  void blocks(const std::vector<Block>& bs, const Context& ctx, std::size_t depth) {
    if (depth >= model::kMaxDepth) return;
    for (const auto& b : bs) {
      if (const auto* p = b.get_if<Paragraph>()) {
        paragraph(*p, ctx, depth);
      } else if (const auto* c = b.get_if<Clause>()) {
        Context inner = ctx;
        auto number = numbers.clause(c->id);
        // The trimmed view points into a temporary, so the conversion back must finish within this
        // expression.
        auto title = uni::to_utf8(uni::trim_view(uni::from_utf8(plain_text(c->heading))));
        inner.clause = std::make_pair(number ? std::string(*number) : std::string(), std::move(title));
        inner.clause_id = c->id;
        // Set by the outermost clause only; nested ones inherit it.
        if (!inner.top) inner.top = c->id;
        inlines(c->heading, c->id, true, inner, depth);
        blocks(c->children, inner, depth + 1);
      } else if (const auto* l = b.get_if<List>()) {
        for (const auto& item : l->items) blocks(item.blocks, ctx, depth + 1);
      } else if (const auto* t = b.get_if<Table>()) {
        for (const auto& row : t->rows)
          for (const auto& cell : row.cells) blocks(cell.blocks, ctx, depth + 1);
      }
    }
  }
};

}  // namespace

std::vector<Segment> segments(const Document& document, const Numbers& numbers) {
  std::vector<Segment> out;
  Builder b{numbers, out};
  b.blocks(document.blocks, Context{}, 0);
  if (document.signature) {
    Context sig;
    sig.signature = true;
    b.paragraph(document.signature->intro, sig, 0);
  }
  return out;
}

// Returns half-open ranges. A hyphen joins a word only between two alphanumerics: "re-use--now"
// gives 0 to 6 and 8 to 11.
std::vector<Word> words(std::u32string_view chars) {
  std::vector<Word> out;
  const std::size_t n = chars.size();
  std::size_t i = 0;
  while (i < n) {
    if (!uni::is_alnum(chars[i])) {
      ++i;
      continue;
    }
    std::size_t start = i++;
    while (i < n) {
      if (uni::is_alnum(chars[i])) {
        ++i;
      } else if (chars[i] == U'-' && i + 1 < n && uni::is_alnum(chars[i + 1])) {
        i += 2;
      } else {
        break;
      }
    }
    out.push_back({start, i});
  }
  return out;
}

}  // namespace ov_lint::text
