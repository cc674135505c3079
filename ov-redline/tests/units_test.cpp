/*
 * Checks how a document tree becomes a flat list of nodes, how each object gets the label of its
 * place, and which attributes a node shows. The three tests build the same sample document, whose
 * objects carry fixed numeric ids. Flattening takes the document together with its numbering and
 * gives nodes in reading order, so the tests address nodes by index and labels by id. Adding or
 * moving a block in the sample therefore shifts the indexes and end values expected below.
 */
#include "ov_redline/units.hpp"

#include <gtest/gtest.h>

#include "builders.hpp"
#include "ov_redline/compare.hpp"

namespace ov_redline {
namespace {

using namespace test;

Block note_free() {
  Figure f{id(50), std::nullopt, "A chart", "Caption"};
  return f;
}

// Nests one of each kind the tests look for, with a footnote inside a clause and a paragraph
// inside a table cell. push_back copies its argument, so each inner object must be complete before
// it is added to its container.
Document sample() {
  Paragraph with_note = para(10, {text("Body"), note(11, "Note text.")});
  Table t{id(20), std::nullopt, {}};
  Row r{id(21), true, {}};
  Cell cell{id(22), 2, 1, {}};
  cell.blocks.push_back(para(23, "In a cell"));
  r.cells.push_back(cell);
  t.rows.push_back(r);
  List l{id(30), ListKind::legal, std::string("alpha"), {}};
  ListItem item{id(31), {}};
  item.blocks.push_back(para(32, "Item"));
  l.items.push_back(item);
  // The padded heading shows that labels trim it to "Definitions"; the all-blank heading of clause
  // 3 shows that the title is then left out.
  Document d = doc({para(1, "Opening"), note_free(), clause(2, "  Definitions ", {with_note, t, l}),
                    clause(3, "   ", {para(4, "Untitled")})});
  SignatureBlock sig{id(40), para(41, "Signed"), {}};
  sig.signatories.push_back(Signatory{id(42), "Acme", "Ann", "Director", std::nullopt});
  d.signature = sig;
  return d;
}

TEST(Units, FlattenOrderKindsParentsAndEnds) {
  const Document d = sample();
  const Numbers numbers = d.numbers();
  const auto nodes = units::flatten(d, numbers);
  // A parent comes before its children, and a footnote follows the paragraph that holds it. Id 12
  // is the paragraph inside note 11.
  std::vector<std::pair<unsigned, units::Kind>> want = {
      {1, units::Kind::Paragraph}, {50, units::Kind::Figure},    {2, units::Kind::Clause},
      {10, units::Kind::Paragraph}, {11, units::Kind::Footnote}, {12, units::Kind::Paragraph},
      {20, units::Kind::Table},    {21, units::Kind::Row},       {22, units::Kind::Cell},
      {23, units::Kind::Paragraph}, {30, units::Kind::List},     {31, units::Kind::ListItem},
      {32, units::Kind::Paragraph}, {3, units::Kind::Clause},    {4, units::Kind::Paragraph},
      {40, units::Kind::Signature}, {41, units::Kind::Paragraph}, {42, units::Kind::Signatory}};
  // Stops here on a mismatch, since the loop and the checks after it index into nodes.
  ASSERT_EQ(nodes.size(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(nodes[k].id, id(want[k].first)) << k;
    EXPECT_EQ(nodes[k].kind, want[k].second) << k;
  }
  // An end is the index one past the last descendant: clause 2 sits at index 2 and its last
  // descendant, paragraph 32, at index 12, giving 13.
  EXPECT_EQ(nodes[2].end, 13u);   // the clause covers all below it
  EXPECT_EQ(nodes[3].end, 6u);    // the paragraph covers its footnote
  EXPECT_TRUE(nodes[5].in_note);
  // Holding a footnote doesn't put a paragraph in one; the flag is set on the note's own
  // paragraph.
  EXPECT_FALSE(nodes[3].in_note);
  EXPECT_TRUE(nodes[2].heading);
  EXPECT_EQ(nodes[4].parent, id(10));
  EXPECT_EQ(nodes[5].parent, id(11));
  EXPECT_EQ(nodes[9].parent, id(22));
  EXPECT_FALSE(nodes[0].parent);
  // The signature block comes last, so its end equals the node count, 18.
  EXPECT_EQ(nodes[15].end, 18u);
  EXPECT_EQ(nodes[17].parent, id(40));
  EXPECT_EQ(*nodes[17].plain(), d.signature->signatories[0].summary_text());
  // A figure's plain text is its caption; its alternative text appears among the attributes
  // instead.
  EXPECT_EQ(*nodes[1].plain(), "Caption");
}

TEST(Units, PlaceLabels) {
  const Document d = sample();
  const auto labels = places(d);
  const Numbers numbers = d.numbers();
  const std::string n2(numbers.clause(id(2)).value_or(""));
  const std::string n3(numbers.clause(id(3)).value_or(""));
  // An empty number here would let the label checks below pass on text with no clause number in
  // it.
  ASSERT_FALSE(n2.empty());
  const auto fn = numbers.footnote(id(11));
  ASSERT_TRUE(fn);
  const std::string c2 = "clause " + n2 + " (Definitions)";
  EXPECT_EQ(labels.at(id(1)), "the opening text");
  EXPECT_EQ(labels.at(id(2)), c2);
  EXPECT_EQ(labels.at(id(10)), c2);
  EXPECT_EQ(labels.at(id(11)), "footnote " + std::to_string(*fn) + " in " + c2);
  // The paragraph inside the note shares the note's label, so a change to its text is placed at
  // the footnote.
  EXPECT_EQ(labels.at(id(12)), "footnote " + std::to_string(*fn) + " in " + c2);
  EXPECT_EQ(labels.at(id(23)), c2);  // a paragraph in a table cell in a clause
  EXPECT_EQ(labels.at(id(3)), "clause " + n3);  // a blank heading: no parentheses
  EXPECT_EQ(labels.at(id(40)), "the signature block");
  EXPECT_EQ(labels.at(id(41)), "the signature block");
  EXPECT_EQ(labels.at(id(42)), "the signature block");

  // A footnote in the opening text, and a clause the numbering gives no number.
  units::Ctx ctx;
  ctx.footnote = 4;
  EXPECT_EQ(ctx.label(), "footnote 4");
  // An empty number still leaves its separating space, hence the two spaces in the expected label.
  ctx.clause = std::pair{std::string(), std::string("Title")};
  EXPECT_EQ(ctx.label(), "footnote 4 in clause  (Title)");
}

TEST(Units, Attributes) {
  const Document d = sample();
  const Numbers numbers = d.numbers();
  const auto nodes = units::flatten(d, numbers);
  // One style entry plus the eight local settings, which are listed even when unset and then read
  // "from the style".
  ASSERT_EQ(nodes[0].attrs.size(), 9u);
  EXPECT_EQ(nodes[0].attrs[0], (std::pair<std::string, std::string>{"style", "body"}));
  for (std::size_t k = 1; k < 9; ++k) EXPECT_EQ(nodes[0].attrs[k].second, "from the style");
  EXPECT_EQ(nodes[1].attrs, (units::Attrs{{"image", "none"}, {"alternative text", "A chart"}}));
  EXPECT_EQ(nodes[6].attrs, (units::Attrs{{"table style", "default"}}));
  EXPECT_EQ(nodes[7].attrs, (units::Attrs{{"header row", "yes"}}));
  EXPECT_EQ(nodes[8].attrs, (units::Attrs{{"columns spanned", "2"}, {"rows spanned", "1"}}));
  EXPECT_EQ(nodes[10].attrs, (units::Attrs{{"list kind", "legal"}, {"list style", "alpha"}}));
  EXPECT_TRUE(nodes[11].attrs.empty());
  EXPECT_TRUE(nodes[15].attrs.empty());

  // Lengths are divided by 20 to give points: 720 becomes 36, 283 becomes 14.15 and -360 becomes
  // -18. Space before stays unset on purpose, while the zero and the false count as set values and
  // print as "0 pt" and "no".
  Local l;
  l.align = Align::justify;
  l.indent_left_tw = 720;
  l.indent_right_tw = 283;
  l.indent_first_tw = -360;
  l.space_after_tw = 0;
  l.keep_with_next = true;
  l.page_break_before = false;
  EXPECT_EQ(units::local_attrs(l),
            (units::Attrs{{"alignment", "justify"},
                          {"left indent", "36 pt"},
                          {"right indent", "14.15 pt"},
                          {"first-line indent", "-18 pt"},
                          {"space before", "from the style"},
                          {"space after", "0 pt"},
                          {"keep with next", "yes"},
                          {"page break before", "no"}}));
}

}  // namespace
}  // namespace ov_redline
