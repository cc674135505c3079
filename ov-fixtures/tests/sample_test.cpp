/*
 * Checks the English sample at two levels: the raw text by size and layout, and the parsed fixture
 * by its contents. Most fixture checks rest on helpers that walk the blocks and their inlines,
 * tallying kinds or flattening them to searchable text. The expected numbers are literals, so an
 * edit to the sample text needs matching edits here. The last test builds the fixture with two
 * seeds to separate what depends on the seed from what does not.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

#include "ov_fixtures/sample.hpp"

namespace ov_fixtures {
namespace {

// Refs counts each occurrence, whereas ref_targets keeps one entry per id. The uses map is keyed
// by the text of the Use, which lets it be matched against term texts.
struct Counts {
  std::size_t articles = 0, sections = 0, paragraphs = 0, items = 0, nested = 0, refs = 0,
              footnotes = 0;
  std::map<std::string, std::size_t> uses;
  std::set<std::string> ref_targets;
};

void count_inlines(const std::vector<Inline>& in, Counts& c) {
  for (const auto& i : in) {
    if (const auto* r = std::get_if<Ref>(&i)) {
      ++c.refs;
      c.ref_targets.insert(r->id);
    }
    if (std::holds_alternative<Footnote>(i)) ++c.footnotes;
    if (const auto* u = std::get_if<Use>(&i)) ++c.uses[u->text];
  }
}

// Recurses through sublists with the flag set, so an item at any depth below the first counts as
// nested and not as an item.
void count_list(const List& l, Counts& c, bool nested) {
  for (const auto& item : l.items) {
    ++(nested ? c.nested : c.items);
    count_inlines(item.inlines, c);
    if (item.sublist) count_list(*item.sublist, c, true);
  }
}

Counts count(const Fixture& fx) {
  Counts c;
  for (const auto& b : fx.blocks) {
    // Level 1 is an article; a clause of any other level counts as a section.
    if (const auto* cl = std::get_if<Clause>(&b)) ++(cl->level == 1 ? c.articles : c.sections);
    if (const auto* p = std::get_if<Paragraph>(&b)) {
      ++c.paragraphs;
      count_inlines(p->inlines, c);
    }
    if (const auto* l = std::get_if<List>(&b)) count_list(*l, c, false);
  }
  return c;
}

// Only Text, Define and Use contribute, so a search in the result cannot find words held in a
// reference or a footnote.
std::string plain(const std::vector<Inline>& in) {
  std::string s;
  for (const auto& i : in) {
    if (const auto* t = std::get_if<Text>(&i)) s += t->text;
    if (const auto* d = std::get_if<Define>(&i)) s += d->text;
    if (const auto* u = std::get_if<Use>(&i)) s += u->text;
  }
  return s;
}

TEST(EnglishSample, TextHasTheDescribedShape) {
  const auto text = sample::text();
  EXPECT_EQ(text.size(), 46106u);
  // Nine comment lines open the text, then the first paragraph.
  std::size_t pos = 0;
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(text.substr(pos).starts_with("// ")) << i;
    pos = text.find('\n', pos) + 1;
  }
  // After nine rounds pos stands just past the ninth newline, so a newline here means an empty
  // line follows the comments.
  EXPECT_EQ(text[pos], '\n');
  // Thirteen marked spans (26 backticks) and no nested item.
  EXPECT_EQ(std::count(text.begin(), text.end(), '`'), 26);
  EXPECT_EQ(text.find("\n  - "), std::string_view::npos);
}

TEST(EnglishSample, FixtureHasTheDescribedContent) {
  const auto fx = sample::fixture();
  // Stops the test before the result is dereferenced; the error text is only read when the
  // assertion fails.
  ASSERT_TRUE(fx) << fx.error().text();
  const auto c = count(*fx);
  EXPECT_EQ(c.articles, 10u);
  EXPECT_EQ(c.sections, 57u);
  EXPECT_EQ(fx->terms.size(), 49u);
  EXPECT_EQ(c.refs, 60u);
  EXPECT_EQ(c.items, 72u);
  EXPECT_EQ(c.nested, 0u);
  EXPECT_EQ(c.footnotes, 4u);

  EXPECT_EQ(fx->title, "Stock Purchase Agreement");
  EXPECT_EQ(fx->party_a, "Ashgrove Industries, Inc.");
  EXPECT_EQ(fx->party_b, "Kestrel Bay Acquisition Corp.");
  EXPECT_EQ(fx->signature.intro, "New York, November 18, 2026");
  EXPECT_EQ(fx->signature.parties, (std::array<std::string, 2>{fx->party_a, fx->party_b}));
  EXPECT_EQ(fx->format, "ov-fixture/1");
  EXPECT_EQ(fx->seed, 7u);
  EXPECT_FALSE(fx->german);

  // The two opening paragraphs name the parties; the first article follows them.
  const auto& p1 = std::get<Paragraph>(fx->blocks.at(0));
  const auto& p2 = std::get<Paragraph>(fx->blocks.at(1));
  const auto& a1 = std::get<Clause>(fx->blocks.at(2));
  // These three ids are the first three that seed 7 gives in the Rng test, so the opening blocks
  // take theirs in document order.
  EXPECT_EQ(p1.id, "01M7NZ8100CF5Y3S2S686XESGW");
  EXPECT_EQ(p2.id, "01M7NZ8100WTC4105TP4N04AEB");
  EXPECT_EQ(a1.id, "01M7NZ8100EF9KPSKA3RGXNAGH");
  EXPECT_EQ(a1.heading, "Definitions and Interpretation");
  EXPECT_NE(plain(p1.inlines).find(fx->party_a), std::string::npos);
  EXPECT_NE(plain(p1.inlines).find(fx->party_b), std::string::npos);

  const std::vector<std::string> headings = {
      "Definitions and Interpretation", "Purchase and Sale", "Closing",
      "Representations and Warranties of the Seller", "Representations and Warranties of the Buyer",
      "Covenants", "Conditions to Closing", "Indemnification", "Termination", "Miscellaneous"};
  std::vector<std::string> got;
  for (const auto& b : fx->blocks) {
    if (const auto* cl = std::get_if<Clause>(&b); cl && cl->level == 1) got.push_back(cl->heading);
  }
  EXPECT_EQ(got, headings);

  // Every defined term is used somewhere, and every term records its defining paragraph.
  std::set<std::string> paragraph_ids;
  for (const auto& b : fx->blocks) {
    if (const auto* p = std::get_if<Paragraph>(&b)) paragraph_ids.insert(p->id);
    // A term may also be defined in a list item, whose paragraph id is gathered here. Sublists are
    // not entered, which is enough while the nested count above is zero.
    if (const auto* l = std::get_if<List>(&b)) {
      for (const auto& i : l->items) paragraph_ids.insert(i.paragraph);
    }
  }
  for (const auto& t : fx->terms) {
    EXPECT_GT(c.uses.count(t.text), 0u) << t.text;
    EXPECT_TRUE(paragraph_ids.count(t.block)) << t.text;
  }
}

TEST(EnglishSample, NoticesGiveAddressesAndEmail) {
  const auto fx = sample::fixture();
  ASSERT_TRUE(fx) << fx.error().text();
  std::size_t mails = 0;
  for (const auto& b : fx->blocks) {
    if (const auto* l = std::get_if<List>(&b)) {
      for (const auto& i : l->items) {
        const auto s = plain(i.inlines);
        // Counts items holding both marks, not addresses: an item with two addresses would still
        // add one.
        if (s.find("e-mail") != std::string::npos && s.find('@') != std::string::npos) ++mails;
      }
    }
  }
  EXPECT_EQ(mails, 2u);
}

TEST(EnglishSample, SameSeedSameFixtureOtherSeedOtherIds) {
  const auto a = sample::fixture(7);
  const auto b = sample::fixture(7);
  const auto c = sample::fixture(8);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  // A different seed must change the ids but leave the structure alone, for which the equal
  // reference counts stand as a sample.
  EXPECT_NE(a->terms.front().id, c->terms.front().id);
  EXPECT_EQ(count(*a).refs, count(*c).refs);
}

}  // namespace
}  // namespace ov_fixtures
