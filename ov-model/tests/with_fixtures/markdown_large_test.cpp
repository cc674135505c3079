// Numbering and Markdown of generated contracts: about 300 pages in English, 100 in German.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ov_fixtures/fixtures.hpp"
#include "ov_model/markdown.hpp"
#include "ov_model/numbering.hpp"

using namespace ov_model;

namespace {

// Footnotes carry paragraphs of their own, so the walk descends into them as well; a reference
// sitting in a note would otherwise escape the check. Results are appended to `out`, which is not
// cleared.
void collect_xrefs(const std::vector<Inline>& in, std::vector<Xref>& out) {
  for (const auto& i : in) {
    if (const auto* x = i.get_if<Xref>()) out.push_back(*x);
    if (const auto* f = i.get_if<Footnote>())
      for (const auto& p : f->paragraphs) collect_xrefs(p.inlines, out);
  }
}

// Recurses through clauses, list items and table cells and hands each run of inlines to the
// overload above. A clause's heading comes before its children, so references arrive in reading
// order.
void collect_xrefs(const std::vector<Block>& blocks, std::vector<Xref>& out) {
  for (const auto& b : blocks) {
    if (const auto* p = b.get_if<Paragraph>()) collect_xrefs(p->inlines, out);
    if (const auto* c = b.get_if<Clause>()) {
      collect_xrefs(c->heading, out);
      collect_xrefs(c->children, out);
    }
    if (const auto* l = b.get_if<List>())
      for (const auto& item : l->items) collect_xrefs(item.blocks, out);
    if (const auto* t = b.get_if<Table>())
      for (const auto& r : t->rows)
        for (const auto& c : r.cells) collect_xrefs(c.blocks, out);
  }
}

}  // namespace

TEST(MarkdownLarge, GeneratedContractsRenderConsistently) {
  for (bool german : {false, true}) {
    SCOPED_TRACE(german ? "German" : "English");
    const Document doc = ov_fixtures::generated(2026, german ? 100 : 300, german);
    const Numbers n = doc.numbers();

    std::size_t clauses = 0, titled = 0, footnotes = 0;
    // These tallies come from the numbering, not from the Markdown, which gives the heading and
    // note checks below a separate source to compare with.
    for (const auto& [id, t] : n.targets) {
      if (const auto* c = t.get_if<Target::Clause>()) {
        ++clauses;
        titled += !c->title.empty();
      }
      footnotes += t.is<Target::Footnote>();
    }
    // The lower bounds stop the test from passing on a document too small to exercise anything.
    ASSERT_GT(clauses, german ? 100u : 300u);
    ASSERT_GT(footnotes, german ? 30u : 100u);

    std::vector<Xref> xrefs;
    collect_xrefs(doc.blocks, xrefs);
    ASSERT_GT(xrefs.size(), german ? 300u : 1000u);
    for (const auto& x : xrefs) EXPECT_NE(n.xref_text(x).problem(), RefProblem::Missing) << x.target;

    const std::string md = markdown::markdown(doc, nullptr);
    EXPECT_EQ(markdown::markdown(doc, nullptr), md);
    ASSERT_FALSE(md.empty());
    EXPECT_EQ(md.back(), '\n');

    // One heading line per titled clause; one note per footnote, numbered 1 to N.
    std::size_t headings = 0;
    std::set<std::uint64_t> notes;
    std::size_t start = 0;
    while (start < md.size()) {
      std::size_t end = md.find('\n', start);
      const std::string_view line(md.data() + start, end - start);
      // Deeper levels such as "###" match too, while a line with a single "#" is not counted.
      if (line.starts_with("##")) ++headings;
      if (line.starts_with("[^")) {
        const auto close = line.find("]: ");
        // For "[^12]: text", `close` is 4 and the label is substr(2, 2), "12".
        if (close != std::string_view::npos) notes.insert(std::stoull(std::string(line.substr(2, close - 2))));
      }
      start = end + 1;
    }
    EXPECT_EQ(headings, titled);
    EXPECT_EQ(notes.size(), footnotes);
    // N distinct whole numbers whose smallest is 1 and largest is N leave no gap, so the two ends
    // and the size suffice.
    if (!notes.empty()) {
      EXPECT_EQ(*notes.begin(), 1u);
      EXPECT_EQ(*notes.rbegin(), footnotes);
    }
  }
}
