// Seeded random documents (nested clauses, lists, tables with spans, footnotes, links,
// cross-references, comment threads) export without failure, every part parses, every
// bookmark id is unique and every comment range is closed.

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "export_support.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

// Draws one random document per seed, exports it clean and for negotiation, and checks the XML
// parts of both packages. Maker builds the nested blocks with cross-references that do not yet
// name a clause. clause_ids then gathers the clauses and aim points the references at them, which
// has to happen before the blocks move into the document. All draws come from the one Random held
// by the Maker, so the seed printed with a failure identifies its document, and adding, dropping
// or reordering a draw changes what the later draws give.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Gives 0 to n - 1 as a remainder. For n = 0 it returns 0 without a draw, which avoids a
  // division by zero and leaves the state as it was.
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
  // below(100) gives 0 to 99, so chance(15) holds for 0 to 14, 0 is never true and 100 always is.
  // The percentage must not be negative: the cast would turn it into a huge number and the result
  // would be true.
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }
};

// Mixes plain words with characters that need escaping in XML, letters of two UTF-8 bytes and an
// emoji that takes two UTF-16 units, so that escaping and offset counting are both exercised.
const char* const kWords[] = {"Seller", "Buyer", "shall", "deliver", "the", "Shares", "on", "Closing", "&", "<a>",
                              "\"q\"", "Zürich", "\u00e9t\u00e9", "\U0001F600", "price", "within", "days"};

struct Maker {
  Random rnd;
  Ids ids;
  std::vector<Xref*> xrefs;

  std::string words(std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) {
      if (k) out += rnd.chance(10) ? "\t" : " ";
      out += kWords[rnd.below(std::size(kWords))];
    }
    return out;
  }

  // The marks are drawn independently, so a run may carry none or several, in this fixed order.
  // Details such as the link's address are drawn only when the mark is taken.
  std::vector<Mark> marks() {
    std::vector<Mark> m;
    if (rnd.chance(15)) m.push_back(Mark::Strong{});
    if (rnd.chance(10)) m.push_back(Mark::Em{});
    if (rnd.chance(5)) m.push_back(Mark::Underline{rnd.chance(50)});
    if (rnd.chance(5)) m.push_back(Mark::Font{std::string("Liberation Sans"), 20, std::string("#1f4e79")});
    // Four links in five go to one of three addresses, so the same address comes up repeatedly.
    // The rest use a scheme that is no web address, and the export has to succeed with it too.
    if (rnd.chance(8)) m.push_back(Mark::Link{rnd.chance(80) ? "https://example.com/" + std::to_string(rnd.below(3)) : "javascript:x"});
    if (rnd.chance(4)) m.push_back(Mark::Definition{ids.next()});
    if (rnd.chance(4)) m.push_back(Mark::Highlight{});
    return m;
  }

  // Makes one to five inlines. Footnotes call back into this method one level deeper and stop at
  // depth 4, where their share of the draws goes to cross-references.
  Paragraph paragraph(int depth, bool in_note) {
    std::vector<Inline> in;
    const std::size_t n = 1 + rnd.below(5);
    for (std::size_t k = 0; k < n; ++k) {
      const auto r = rnd.below(100);
      if (r < 70) in.push_back(text(words(1 + rnd.below(6)), marks()));
      else if (r < 78) in.push_back(HardBreak{});
      else if (r < 88 && depth < 4) {
        Footnote f{.id = ids.next()};
        for (std::size_t p = rnd.below(3); p > 0; --p) f.paragraphs.push_back(paragraph(depth + 1, true));
        in.push_back(std::move(f));
      } else {
        // The new id is only a placeholder target; aim later replaces it with a clause's id or
        // turns the whole reference into text.
        in.push_back(Xref{ids.next(), rnd.chance(70) ? XrefForm::number : XrefForm::page, std::nullopt, std::nullopt});
      }
    }
    (void)in_note;
    return para(ids, std::move(in));
  }

  // Below depth 3 no kind is drawn and r is 0, so the block is a paragraph and the recursion ends.
  // Otherwise 100 draws split into 45 paragraphs, 20 clauses, 15 lists, 15 tables and 5 figures.
  Block block(int depth) {
    const auto r = depth > 3 ? 0 : rnd.below(100);
    if (r < 45) return paragraph(depth, false);
    if (r < 65) {
      std::vector<Block> children;
      for (std::size_t k = rnd.below(4); k > 0; --k) children.push_back(block(depth + 1));
      return clause(ids, rnd.chance(75) ? words(2) : std::string(), std::move(children));
    }
    if (r < 80) {
      List l{.id = ids.next(), .kind = static_cast<ListKind>(rnd.below(3))};
      if (rnd.chance(20)) l.style = "dash";
      for (std::size_t k = 1 + rnd.below(3); k > 0; --k) {
        ListItem it{.id = ids.next()};
        for (std::size_t b = rnd.below(3); b > 0; --b) it.blocks.push_back(block(depth + 1));
        l.items.push_back(std::move(it));
      }
      return l;
    }
    if (r < 95) {
      Table t{.id = ids.next()};
      if (rnd.chance(30)) t.style = "plain";
      // Tables may have no rows, rows no cells and cells no blocks; these empty shapes must export
      // as well.
      for (std::size_t k = rnd.below(4); k > 0; --k) {
        Row row{.id = ids.next(), .header = rnd.chance(20)};
        for (std::size_t c = rnd.below(4); c > 0; --c) {
          Cell cell{.id = ids.next()};
          // The largest 32-bit value forces the export to deal with spans far wider or taller than
          // the table, and a colspan of 0 is drawn too.
          cell.colspan = rnd.chance(10) ? 4'294'967'295u : static_cast<std::uint32_t>(rnd.below(3));
          cell.rowspan = rnd.chance(5) ? 4'294'967'295u : static_cast<std::uint32_t>(1 + rnd.below(3));
          for (std::size_t b = rnd.below(3); b > 0; --b) cell.blocks.push_back(block(depth + 1));
          row.cells.push_back(std::move(cell));
        }
        t.rows.push_back(std::move(row));
      }
      return t;
    }
    Figure f{.id = ids.next()};
    f.alt = words(2);
    if (rnd.chance(50)) f.caption = words(3);
    return f;
  }
};

// Points every cross-reference at a clause of the document (or makes it text when there is none).
void aim(std::vector<Block>& blocks, const std::vector<Id>& clauses, Random& rnd);
void aim(std::vector<Inline>& in, const std::vector<Id>& clauses, Random& rnd) {
  for (auto& i : in) {
    if (auto* x = i.get_if<Xref>()) {
      // The assignment destroys the Xref that x points to, so x must not be used after it.
      if (clauses.empty()) i = Text{"ref", {}};
      else x->target = clauses[rnd.below(clauses.size())];
    } else if (auto* f = i.get_if<Footnote>()) {
      for (auto& p : f->paragraphs) aim(p.inlines, clauses, rnd);
    }
  }
}
// Walks the document in order and works in turn with the overload for inlines, which reaches into
// footnotes. Figures hold no inlines that are visited here.
void aim(std::vector<Block>& blocks, const std::vector<Id>& clauses, Random& rnd) {
  for (auto& b : blocks) {
    if (auto* p = b.get_if<Paragraph>()) aim(p->inlines, clauses, rnd);
    else if (auto* c = b.get_if<Clause>()) {
      aim(c->heading, clauses, rnd);
      aim(c->children, clauses, rnd);
    } else if (auto* l = b.get_if<List>()) {
      for (auto& it : l->items) aim(it.blocks, clauses, rnd);
    } else if (auto* t = b.get_if<Table>()) {
      for (auto& r : t->rows)
        for (auto& c : r.cells) aim(c.blocks, clauses, rnd);
    }
  }
}
// Appends a clause before its children and descends through clauses only. A clause inside a list
// item or a table cell is not gathered, so no reference is aimed at it.
void clause_ids(const std::vector<Block>& blocks, std::vector<Id>& out) {
  for (const auto& b : blocks) {
    if (const auto* c = b.get_if<Clause>()) {
      out.push_back(c->id);
      clause_ids(c->children, out);
    }
  }
}

// Returns the distinct values, so duplicates collapse. The space after the element name keeps
// "comment" from matching "commentRangeStart", and [^>]* keeps the match within one tag.
std::set<std::string> values_of(const std::string& xml, const std::string& element, const std::string& attr) {
  std::set<std::string> out;
  const std::regex re("<w:" + element + " [^>]*" + attr + "=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), re); it != std::sregex_iterator(); ++it)
    out.insert((*it)[1]);
  return out;
}

TEST(ExportProperty, RandomDocumentsExportIntoSoundPackages) {
  const std::uint64_t seeds = long_mode() ? 400 : 25;
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    Maker m{Random{seed}, Ids{}, {}};
    std::vector<Block> blocks;
    for (std::size_t k = 1 + m.rnd.below(8); k > 0; --k) blocks.push_back(m.block(0));
    std::vector<Id> clauses;
    clause_ids(blocks, clauses);
    aim(blocks, clauses, m.rnd);
    Document d = doc_of(std::move(blocks), m.rnd.chance(50) ? "en" : "de");
    if (m.rnd.chance(30)) d.page.first = Pair{{"First", "", ""}, {"", "", "{page} of {pages}"}};
    Negotiation n{d, {}};
    const auto tbs = comments::text_blocks(d);
    // A document without text blocks gets no threads, since there is nothing to pick from.
    for (std::size_t k = m.rnd.below(6); k > 0 && !tbs.empty(); --k) {
      const auto& tb = tbs[m.rnd.below(tbs.size())];
      comments::Thread t{.id = m.ids.next(), .kind = m.rnd.chance(80) ? comments::ThreadKind::comment
                                                                      : comments::ThreadKind::note};
      const std::size_t len = comments::utf16_length(tb.text);
      // a lies in 0 to len and b in a to len, so empty ranges occur. With len = 10 and a = 4,
      // below(7) adds 0 to 6 and b is 4 to 10.
      const std::size_t a = m.rnd.below(len + 1), b = a + m.rnd.below(len - a + 1);
      // If slice16 gives no text for the range, the thread stays without an anchor and is exported
      // like that.
      if (auto q = tb.slice16(a, b)) t.anchor = comments::Anchor{{tb.block, tb.heading, a}, {tb.block, tb.heading, b}, *q};
      for (std::size_t r = m.rnd.below(4); r > 0; --r) t.messages.push_back({"m", std::nullopt, "A B", 0, m.words(3)});
      n.threads.push_back(std::move(t));
    }
    auto c = clean(d, no_pages());
    ASSERT_TRUE(c) << "seed " << seed << ": " << c.error().text();
    auto neg = negotiation(d, no_pages(), n.options());
    ASSERT_TRUE(neg) << "seed " << seed << ": " << neg.error().text();
    for (const Bytes* bytes : {&*c, &neg->bytes}) {
      const auto parts = parts_of(*bytes);
      for (const auto& [name, text] : parts) {
        if (!name.ends_with(".xml") && !name.ends_with(".rels")) continue;
        auto tree = xml::parse(text);
        ASSERT_TRUE(tree) << "seed " << seed << ", " << name << ": " << tree.error();
      }
      // Body and footnotes are searched together because their bookmark ids must not clash with
      // each other. at() throws when either part is absent, so both are required in each package.
      const std::string all = parts.at("word/document.xml") + parts.at("word/footnotes.xml");
      std::size_t starts = count_of(all, "<w:bookmarkStart ");
      // Ids 1, 2, 2 would give a set of two against three starts, so equal numbers mean that no id
      // repeats.
      EXPECT_EQ(values_of(all, "bookmarkStart", "w:id").size(), starts) << "seed " << seed;
      EXPECT_EQ(values_of(all, "bookmarkStart", "w:id"), values_of(all, "bookmarkEnd", "w:id")) << "seed " << seed;
      // Comparing sets shows an id that is opened but not closed or not referenced, and the
      // reverse. Without comments the sets are empty and equal.
      const auto opened = values_of(all, "commentRangeStart", "w:id");
      EXPECT_EQ(opened, values_of(all, "commentRangeEnd", "w:id")) << "seed " << seed;
      EXPECT_EQ(opened, values_of(all, "commentReference", "w:id")) << "seed " << seed;
      if (parts.count("word/comments.xml"))
        EXPECT_EQ(opened, values_of(parts.at("word/comments.xml"), "comment", "w:id")) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace ov_docx::test
