// The Word reader on small packages made here: clauses by level, lists by indent, tracked
// changes by mode, fields, tables, signature blocks, carried ids, notes and the pipeline's errors.

#include <gtest/gtest.h>

#include "import_support.hpp"
#include "ov_docx/import/cx.hpp"
#include "ov_docx/import/import.hpp"

namespace ov_docx::test {
namespace {

using import::AcceptMode;
using import::ImportOptions;

// A paragraph of one run. The text goes in unescaped, so it must not hold a bare "<" or "&". The
// space attribute keeps leading and trailing blanks, which the test of empty paragraphs needs, and
// an empty ppr leaves the properties element out.
std::string p(std::string_view text, std::string_view ppr = "") {
  return "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + std::string(ppr) + "</w:pPr>") + "<w:r><w:t xml:space=\"preserve\">" +
         std::string(text) + "</w:t></w:r></w:p>";
}
std::string styled(std::string_view style, std::string_view text) {
  return p(text, "<w:pStyle w:val=\"" + std::string(style) + "\"/>");
}

// None of these styles carries an outline level or numbering, so the reader has just the style's
// id, name and base to tell a heading by. Numbering is added per paragraph by numbered().
constexpr std::string_view kHeadingStyles =
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/><w:basedOn w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Heading2\"><w:name w:val=\"heading 2\"/><w:basedOn w:val=\"Normal\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Signature\"><w:name w:val=\"Signature\"/></w:style>"
    "<w:style w:type=\"paragraph\" w:styleId=\"Title\"><w:name w:val=\"Title\"/></w:style>";

// Number ids are one above the abstract ids: 1 is the heading scheme, whose second level repeats
// the first ("1.1."), 2 is bullets, and 3 is a mixed list of decimal, letter and ordinal levels
// that each show just their own number. No level sets an indent, so a test that needs one has to
// bring its own.
constexpr std::string_view kNumbering =
    "<w:abstractNum w:abstractNumId=\"0\">"
    "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2.\"/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"1\">"
    "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"\xE2\x80\xA2\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/><w:lvlText w:val=\"-\"/></w:lvl></w:abstractNum>"
    "<w:abstractNum w:abstractNumId=\"2\">"
    "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1)\"/></w:lvl>"
    "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"(%2)\"/></w:lvl>"
    "<w:lvl w:ilvl=\"2\"><w:numFmt w:val=\"ordinal\"/><w:lvlText w:val=\"%3\"/></w:lvl></w:abstractNum>"
    "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
    "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>"
    "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num>";

// num is the w:numId, not the abstract id, and ilvl counts from 0. An empty style gives a plain
// numbered paragraph, which the reader has to class as clause or list item by its numbering alone.
std::string numbered(std::string_view style, std::string_view num, int ilvl, std::string_view text) {
  std::string ppr;
  if (!style.empty()) ppr += "<w:pStyle w:val=\"" + std::string(style) + "\"/>";
  ppr += "<w:numPr><w:ilvl w:val=\"" + std::to_string(ilvl) + "\"/><w:numId w:val=\"" + std::string(num) +
         "\"/></w:numPr>";
  return p(text, ppr);
}

// Both bodies must give the same tree: text after a heading belongs to the latest clause, "One
// one" nests in "One", and "Two" closes both. The difference is in the report, where the second
// body counts 3 headings without a number and the first counts 0.
TEST(ImportClauses, HeadingsNestByLevelWithAndWithoutNumbering) {
  struct Case {
    std::string name;
    std::string body;
    std::uint64_t unnumbered;
  } cases[] = {
      {"numbered",
       numbered("Heading1", "1", 0, "One") + p("text one") + numbered("Heading2", "1", 1, "One one") + p("text two") +
           numbered("Heading1", "1", 0, "Two"),
       0},
      {"unnumbered",
       styled("Heading1", "One") + p("text one") + styled("Heading2", "One one") + p("text two") +
           styled("Heading1", "Two"),
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx d;
    d.body = c.body;
    d.styles(kHeadingStyles).numbering(kNumbering);
    auto out = imported(d);
    EXPECT_EQ(outline(out.document), "C One\n  P text one\n  C One one\n    P text two\nC Two\n");
    EXPECT_EQ(note_count(out.report, "unnumbered-heading"), c.unnumbered);
    // The note is looked up when the case expects one; a numbered body is not expected to have it.
    if (c.unnumbered) {
      const auto* n = find_note(out.report, "unnumbered-heading");
      EXPECT_EQ(n->examples, (std::vector<std::string>{"One", "One one", "Two"}));
    }
    // A heading counts as its clause and not as a paragraph as well: five paragraphs go in and
    // come out as 3 clauses and 2 paragraphs.
    EXPECT_EQ(out.report.clauses, 3u);
    EXPECT_EQ(out.report.paragraphs, 2u);
  }
}

TEST(ImportClauses, NumberedBodyParagraphsByScheme) {
  Docx d;
  // Abstract 2's level 1 lacks %1 and %2: its paragraphs are a list; abstract 0 numbers headings
  // too, so a plain paragraph numbered by it is a clause without heading.
  d.body = numbered("", "3", 0, "listed") + numbered("Heading1", "1", 0, "Head") + numbered("", "1", 1, "clause text");
  d.styles(kHeadingStyles).numbering(kNumbering);
  // "listed" comes before the first heading, so its list stands at the top level. "clause text"
  // has level 1 of the scheme that numbers "Head", so it becomes a sub-clause there; the blank
  // after the inner "C" is its empty heading, and the text moves into a paragraph below.
  EXPECT_EQ(outline(imported(d).document), "L ordered\n  I\n    P listed\nC Head\n  C \n    P clause text\n");
}

// At the top level a change from bullets to numbers starts a new list, and so does a body
// paragraph in between. Inside a nested list the kind change does not split: "c" comes from the
// letter level but stays the second item of the dash list that "b" opened.
TEST(ImportLists, NestByIndentAndSplitByKind) {
  // In the last case the first item is already at level 1. It opens an outermost list instead of
  // nesting in an empty one, its "(a)" format makes the list legal, and the ordinal level below
  // falls back to an ordered list.
  struct Case {
    std::string name;
    std::string body;
    std::string outline;
  } cases[] = {
      {"720 1440 720", numbered("", "2", 0, "a") + numbered("", "2", 1, "b") + numbered("", "2", 0, "c"),
       "L bullet\n  I\n    P a\n    L bullet dash\n      I\n        P b\n  I\n    P c\n"},
      {"bullets then ordered", numbered("", "2", 0, "a") + numbered("", "3", 0, "b"),
       "L bullet\n  I\n    P a\nL ordered\n  I\n    P b\n"},
      {"kind changes inside a nested list",
       numbered("", "2", 0, "a") + numbered("", "2", 1, "b") + numbered("", "3", 1, "c"),
       "L bullet\n  I\n    P a\n    L bullet dash\n      I\n        P b\n      I\n        P c\n"},
      {"body paragraph splits", numbered("", "2", 0, "a") + p("x") + numbered("", "2", 0, "b"),
       "L bullet\n  I\n    P a\nP x\nL bullet\n  I\n    P b\n"},
      {"a list right after a heading", numbered("Heading1", "1", 0, "H") + numbered("", "2", 0, "a"),
       "C H\n  L bullet\n    I\n      P a\n"},
      {"legal and other formats", numbered("", "3", 1, "a") + numbered("", "3", 2, "b"),
       "L legal\n  I\n    P a\n    L ordered\n      I\n        P b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx d;
    d.body = c.body;
    d.styles(kHeadingStyles).numbering(kNumbering);
    auto out = imported(d);
    EXPECT_EQ(outline(out.document), c.outline);
    if (c.name == "legal and other formats") {
      const auto* n = find_note(out.report, "list-format");
      // The fallback to an ordered list is reported with the Word format's name, so the loss can
      // be traced. The pointer must be checked before its examples are read.
      ASSERT_TRUE(n);
      EXPECT_EQ(n->examples, std::vector<std::string>{"ordinal"});
    }
  }
}

TEST(ImportParagraphs, EmptyParagraphsPageBreaksAlignmentAndIndents) {
  Docx d;
  // Nine paragraphs go in and six blocks come out. The blanks, the empty paragraph that just ends
  // a section and the lone page break give no block; a page break is carried over to the paragraph
  // that follows it.
  d.body = p("   ") + "<w:p><w:pPr><w:sectPr/></w:pPr></w:p>" +
           "<w:p><w:r><w:t>before</w:t><w:br w:type=\"page\"/></w:r></w:p>" + p("after") +
           "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>" + p("next") + p("left", "<w:jc w:val=\"left\"/>") +
           p("centre", "<w:jc w:val=\"center\"/>") + p("hang", "<w:ind w:left=\"0\" w:hanging=\"360\"/>");
  auto out = imported(d);
  // The empty paragraph that holds the section properties is not counted, because it is there to
  // end the section.
  EXPECT_EQ(note_count(out.report, "empty-paragraph"), 2u);  // the spaces and the page break alone
  EXPECT_EQ(note_count(out.report, "page-break-inside"), 1u);
  const auto& b = out.document.blocks;
  // The size must hold before the blocks are indexed below. In order they are "before", "after",
  // "next", "left", "centre" and "hang".
  ASSERT_EQ(b.size(), 6u);
  // Local settings of block i, empty when the paragraph differs in nothing from its style. The
  // block has to be a paragraph, as the pointer is not checked.
  auto local = [&](std::size_t i) { return b[i].get_if<ov_model::Paragraph>()->local; };
  EXPECT_FALSE(local(0));
  ASSERT_TRUE(local(1));
  // The break stood at the end of "before" and shows up on "after", while "before" itself gets no
  // local settings.
  EXPECT_EQ(local(1)->page_break_before, true);
  ASSERT_TRUE(local(2));
  EXPECT_EQ(local(2)->page_break_before, true);
  // Left is how the paragraph would be set anyway, so spelling it out in the file leaves no local
  // setting behind.
  EXPECT_FALSE(local(3));
  EXPECT_EQ(local(4)->align, ov_model::Align::center);
  // A left indent of 0 is the same as none and is dropped, while the hanging indent of 360 becomes
  // a first line indent of -360.
  EXPECT_FALSE(local(5)->indent_left_tw);
  EXPECT_EQ(local(5)->indent_first_tw, -360);
}

// Every paragraph's text with its left indent ("-" for none), clauses and cells included.
void lefts_into(const std::vector<ov_model::Block>& blocks, std::string& out) {
  // Goes into clauses and table cells in document order and adds "text:indent " with a blank after
  // each paragraph, so the expected strings end in a blank too. Lists are passed over: a paragraph
  // in one would be missing from the result and not fail by itself.
  for (const auto& b : blocks) {
    if (const auto* para = b.get_if<ov_model::Paragraph>()) {
      const auto left = para->local ? para->local->indent_left_tw : std::nullopt;
      out += inline_text(para->inlines) + ":" + (left ? std::to_string(*left) : "-") + " ";
    } else if (const auto* c = b.get_if<ov_model::Clause>()) {
      lefts_into(c->children, out);
    } else if (const auto* t = b.get_if<ov_model::Table>()) {
      for (const auto& row : t->rows)
        for (const auto& cell : row.cells) lefts_into(cell.blocks, out);
    }
  }
}

// Word measures indents from the margin, the model from where the clause's text starts. So the
// reader subtracts the clause's own left indent, and a difference of 0 is stored as no indent.
// Paragraphs before the first clause and those in table cells keep Word's number.
TEST(ImportParagraphs, BodyIndentsInsideAClauseCountFromTheClauseText) {
  // The heading scheme again, this time with indents on its levels: clause text starts at 720 on
  // level 0 and at 1440 on level 1.
  constexpr std::string_view kIndented =
      "<w:abstractNum w:abstractNumId=\"0\">"
      "<w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.\"/>"
      "<w:pPr><w:ind w:left=\"720\" w:hanging=\"720\"/></w:pPr></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2.\"/>"
      "<w:pPr><w:ind w:left=\"1440\" w:hanging=\"720\"/></w:pPr></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>";
  auto ind = [](std::string_view left) { return "<w:ind w:left=\"" + std::string(left) + "\"/>"; };
  // The indent sits on the heading paragraph itself. The case using it takes kNumbering, whose
  // levels have no indent, so 709 can come from nowhere else.
  const std::string heading_709 = p("One", "<w:pStyle w:val=\"Heading1\"/><w:numPr><w:ilvl w:val=\"0\"/>"
                                           "<w:numId w:val=\"1\"/></w:numPr><w:ind w:left=\"709\" w:hanging=\"709\"/>");
  const std::string cell = "<w:tbl><w:tr><w:tc>" + p("cell", ind("709")) + "</w:tc></w:tr></w:tbl>";
  // Traced for the first case, with clause text at 709: 709 gives none, 1069 gives 360 and 0 gives
  // -709. In the second, 720 under the level 1 heading gives 720 - 1440 = -720. In the third,
  // w:start is read like w:left: 1000 - 720 = 280. In the last the clause has no indent to
  // subtract, so 709 stays.
  struct Case {
    std::string name;
    std::string numbering;
    std::string body;
    std::string want;
  } cases[] = {
      {"the heading's own indent", std::string(kNumbering),
       p("before", ind("709")) + heading_709 + p("at", ind("709")) + p("beyond", ind("1069")) +
           p("margin", ind("0")) + p("unset") + cell,
       "before:709 at:- beyond:360 margin:-709 unset:- cell:709 "},
      {"the numbering level's indent", std::string(kIndented),
       numbered("Heading1", "1", 0, "One") + p("at", ind("720")) + numbered("Heading2", "1", 1, "Two") +
           p("deeper", ind("1440")) + p("less", ind("720")),
       "at:- deeper:- less:-720 "},
      {"a numbered body paragraph", std::string(kIndented),
       numbered("", "1", 0, "run-in") + p("at", ind("720")) + p("beyond", "<w:ind w:start=\"1000\"/>"),
       "run-in:- at:- beyond:280 "},
      {"no indent where the clause text starts", std::string(kNumbering),
       numbered("Heading1", "1", 0, "One") + p("kept", ind("709")), "kept:709 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx d;
    d.body = c.body;
    d.styles(kHeadingStyles).numbering(c.numbering);
    auto out = imported(d);
    std::string got;
    lefts_into(out.document.blocks, got);
    EXPECT_EQ(got, c.want);
  }
}

// One paragraph with plain X, an inserted Y and a deleted Z, both changes dated. A change that is
// made puts Y in or takes Z out; one that is not made leaves the text as it was before the change.
TEST(ImportRevisions, TextByAcceptMode) {
  Docx d;
  d.body =
      "<w:p><w:r><w:t>X</w:t></w:r>"
      "<w:ins w:id=\"1\" w:author=\"A\" w:date=\"2024-01-01T00:00:00Z\"><w:r><w:t>Y</w:t></w:r></w:ins>"
      "<w:del w:id=\"2\" w:author=\"B\" w:date=\"2024-01-02T00:00:00Z\"><w:r><w:delText>Z</w:delText></w:r></w:del></w:p>";
  auto all = imported(d);
  ASSERT_EQ(all.revisions.size(), 2u);
  // Both changes are made: Y is in, Z is gone.
  EXPECT_EQ(all_text(all.document), "XY\n");
  ImportOptions undated;
  undated.accept = AcceptMode::Undated;
  // Undated makes just the changes without a date. Both have one here, so the paragraph reads as
  // it did before them.
  EXPECT_EQ(all_text(imported(d, undated).document), "XZ\n");
  ImportOptions listed;
  listed.accept = AcceptMode::Listed;
  EXPECT_EQ(all_text(imported(d, listed).document), "XZ\n");  // nothing listed: nothing made
  // A change is named by its part and its node there, so what one import lists can be accepted in
  // another import of the same file. Entry 1 is the deletion: Z goes, and Y stays out because its
  // insertion is not listed.
  listed.accepted.insert({all.revisions[1].part, all.revisions[1].node});
  EXPECT_EQ(all_text(imported(d, listed).document), "X\n");
  // Both authors are recorded for the paragraph.
  ASSERT_EQ(all.authors.size(), 1u);
  // Authors are kept per paragraph as a set, so a person with several changes in it appears once.
  EXPECT_EQ(all.authors.begin()->second, (std::set<std::string>{"A", "B"}));
  // Dates are milliseconds since 1970 in UTC; this is the start of 2024-01-01, the date of the
  // insertion.
  EXPECT_EQ(all.revisions[0].date_ms, 1704067200000);

  // Without a date a change is made under Undated, and its author is not recorded.
  Docx undated_doc;
  undated_doc.body = "<w:p><w:ins w:id=\"1\" w:author=\"C\"><w:r><w:t>new</w:t></w:r></w:ins></w:p>";
  auto u = imported(undated_doc, undated);
  EXPECT_EQ(all_text(u.document), "new\n");
  EXPECT_TRUE(u.authors.empty());
  // A date of 0 means that the file gave none.
  EXPECT_EQ(u.revisions.at(0).date_ms, 0);
}

// An undated insertion inside a dated deletion, then a run that was italic and became bold by a
// dated formatting change. The two modes take opposite sides on the dated changes, so the same
// file yields bold "f" alone or "in" and an italic "f".
TEST(ImportRevisions, DepthUndatedAndFormattingChanges) {
  Docx d;
  d.body =
      "<w:p><w:del w:id=\"1\" w:author=\"A\" w:date=\"2024-01-01T00:00:00Z\">"
      "<w:ins w:id=\"2\" w:author=\"A\"><w:r><w:t>in</w:t><w:delText>gone</w:delText></w:r></w:ins></w:del>"
      "<w:r><w:rPr><w:b/><w:rPrChange w:id=\"3\" w:author=\"A\" w:date=\"2024-01-01T00:00:00Z\"><w:rPr><w:i/></w:rPr>"
      "</w:rPrChange></w:rPr><w:t>f</w:t></w:r></w:p>";
  auto all = imported(d);
  ASSERT_EQ(all.revisions.size(), 3u);
  // Depth counts the tracked changes around a change. The insertion stands inside the deletion and
  // has 1; the formatting change in the next run is back at 0.
  EXPECT_EQ(all.revisions[0].depth, 0u);
  EXPECT_EQ(all.revisions[1].depth, 1u);
  EXPECT_EQ(all.revisions[2].depth, 0u);
  const auto& para = *all.document.blocks[0].get_if<ov_model::Paragraph>();
  // Making the outer deletion removes all it encloses, the insertion's text included, so the run
  // with "f" is what remains.
  ASSERT_EQ(para.inlines.size(), 1u);
  EXPECT_TRUE(para.inlines[0].get_if<ov_model::Text>()->marks[0].is<ov_model::Mark::Strong>());
  ImportOptions undated;
  undated.accept = AcceptMode::Undated;
  auto before = imported(d, undated);
  const auto& p2 = *before.document.blocks[0].get_if<ov_model::Paragraph>();
  // The dated deletion is not made; the undated insertion inside it is: its text stays, and its
  // deleted text does not show.
  EXPECT_EQ(ov_model::plain_text(p2.inlines), "inf");
  // The formatting change is dated and so not made: the run takes the old properties kept inside
  // w:rPrChange, italic, and not the bold beside them.
  EXPECT_TRUE(p2.inlines.back().get_if<ov_model::Text>()->marks[0].is<ov_model::Mark::Em>());
}

// A deletion in the properties of the paragraph mark removes the break and not the text, so the
// paragraph runs on into the next. Comment points in the second paragraph must then shift by the
// length of the first.
TEST(ImportRevisions, DeletedMarkJoinsAndMovesCommentPoints) {
  Docx d;
  d.body =
      "<w:p><w:pPr><w:rPr><w:del w:id=\"9\" w:author=\"A\" w:date=\"2024-01-01T00:00:00Z\"/></w:rPr></w:pPr>"
      "<w:r><w:t>first</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>se</w:t></w:r><w:commentRangeStart w:id=\"0\"/><w:r><w:t>cond</w:t></w:r>"
      "<w:commentRangeEnd w:id=\"0\"/></w:p>";
  d.comments("<w:comment w:id=\"0\" w:author=\"R\"><w:p><w:r><w:t>note</w:t></w:r></w:p></w:comment>");
  auto all = imported(d);
  ASSERT_EQ(all.document.blocks.size(), 1u);
  EXPECT_EQ(all_text(all.document), "firstsecond\n");
  ASSERT_EQ(all.comments.size(), 1u);
  // The range starts after "se" in the second paragraph. With "first" in front that is 5 + 2 = 7,
  // and it ends 4 characters on, at 11. The quote checks that the shifted offsets still cover the
  // same word.
  EXPECT_EQ(all.comments[0].anchor.from.offset, 7u);
  EXPECT_EQ(all.comments[0].anchor.to.offset, 11u);
  EXPECT_EQ(all.comments[0].anchor.quote, "cond");
  EXPECT_FALSE(all.threaded);
  ImportOptions undated;
  undated.accept = AcceptMode::Undated;
  // The deletion of the mark is dated, so this mode leaves the break in place and the two
  // paragraphs apart.
  EXPECT_EQ(imported(d, undated).document.blocks.size(), 2u);
}

// The paragraph with the deleted mark is the last in its cell, so there is nothing in the cell to
// join it with. Its text must neither get lost nor run on into the paragraph after the table.
TEST(ImportRevisions, JoinWithNothingBeforeStandsAlone) {
  Docx d;
  d.body =
      "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:rPr><w:del w:id=\"1\" w:author=\"A\" w:date=\"2024-01-01T00:00:00Z\"/>"
      "</w:rPr></w:pPr><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl>" +
      p("after");
  EXPECT_EQ(all_text(imported(d).document), "cell\nafter\n");
}

TEST(ImportFields, ShownResultsAndNotes) {
  // A field in its long form: begin, code, separator, result, end. An empty result leaves out the
  // separator as well, which is how a field that was never calculated looks.
  auto complex = [](std::string_view code, std::string_view result) {
    return "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText xml:space=\"preserve\">" +
           std::string(code) + "</w:instrText></w:r>" +
           (result.empty() ? std::string() : "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>" +
                                                 std::string(result) + "</w:t></w:r>") +
           "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r>";
  };
  // The result Word last stored is kept as plain text. The field's name is matched whatever its
  // case and the blanks around it, but the example quotes the code as written, trimmed. A field
  // without a result shows nothing, and one whose code is just blanks keeps its result without a
  // note.
  struct Case {
    std::string name;
    std::string content;
    std::string text;
    std::string key;
    std::vector<std::string> examples;
  } cases[] = {
      {"page", complex("PAGE", "7"), "a7b", "page-field", {}},
      {"simple page", "<w:fldSimple w:instr=\" page \"><w:r><w:t>3</w:t></w:r></w:fldSimple>", "a3b", "page-field", {}},
      {"reference", complex(" REF _Ref1 \\h ", "Clause 2"), "aClause 2b", "ref-field", {"REF _Ref1 \\h"}},
      {"pageref", complex("  pageref _Ref2 \\h", "4"), "a4b", "ref-field", {"pageref _Ref2 \\h"}},
      {"no separator", complex("MERGEFIELD Name", ""), "ab", "field", {"MERGEFIELD Name"}},
      {"spaces only", complex("   ", "x"), "axb", "", {}},
      {"date", complex("DATE \\@ \"d MMMM yyyy\"", "1 May 2024"), "a1 May 2024b", "date-field", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx d;
    // The letters on both sides show that the result lands in place and that text after the end of
    // the field is read normally again.
    d.body = "<w:p><w:r><w:t>a</w:t></w:r>" + c.content + "<w:r><w:t>b</w:t></w:r></w:p>";
    auto out = imported(d);
    EXPECT_EQ(all_text(out.document), c.text + "\n");
    // An empty key means that no note at all is expected, not just none about the field.
    if (c.key.empty()) {
      EXPECT_TRUE(out.report.notes.empty());
    } else {
      ASSERT_EQ(note_count(out.report, c.key), 1u);
      EXPECT_EQ(find_note(out.report, c.key)->examples, c.examples);
    }
  }
}

// The field begins in one paragraph, runs through a second and ends in a third. All three belong
// to it and must vanish without leaving empty paragraphs, so the field state has to last across
// paragraph ends. The note counts the field once and not its entries.
TEST(ImportFields, TableOfContentsResultDropped) {
  Docx d;
  d.body =
      "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>TOC \\o</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>Entry 1</w:t></w:r></w:p>" +
      p("Entry 2") + "<w:p><w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>" + p("Body");
  auto out = imported(d);
  EXPECT_EQ(all_text(out.document), "Body\n");
  EXPECT_EQ(note_count(out.report, "toc"), 1u);
}

TEST(ImportFields, StoriesStartFresh) {
  // An unterminated field in a footnote and a page break there touch nothing of the body.
  Docx d;
  // If the field left open in the note leaked into the body, "More" would be taken for field code
  // and disappear; if the page break leaked, "More" would start a new page.
  d.body = "<w:p><w:r><w:t>Body</w:t></w:r><w:r><w:footnoteReference w:id=\"1\"/></w:r></w:p>" + p("More");
  d.footnotes(
      "<w:footnote w:id=\"1\"><w:p><w:r><w:t>Note</w:t><w:br w:type=\"page\"/></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>IF x</w:instrText></w:r></w:p></w:footnote>");
  auto out = imported(d);
  EXPECT_EQ(outline(out.document), "P Body[^Note]\nP More\n");
  for (const auto& b : out.document.blocks) EXPECT_FALSE(b.get_if<ov_model::Paragraph>()->local);
}

// A run gets marks just for what differs from the look its paragraph already has, here Arial, 24
// half-points and AABBCC. Without that comparison, text that merely repeats the style would carry
// needless font marks.
TEST(ImportRuns, MarksAgainstThePargraphLook) {
  Docx d;
  d.styles(
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/>"
      "<w:rPr><w:rFonts w:ascii=\"Arial\"/><w:sz w:val=\"24\"/><w:color w:val=\"AABBCC\"/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"BoldChar\"><w:name w:val=\"Bold Char\"/><w:rPr><w:b/></w:rPr></w:style>"
      "<w:style w:type=\"character\" w:styleId=\"Derived\"><w:name w:val=\"Derived\"/><w:basedOn w:val=\"BoldChar\"/></w:style>");
  auto run = [](std::string_view rpr, std::string_view text) {
    return "<w:r><w:rPr>" + std::string(rpr) + "</w:rPr><w:t>" + std::string(text) + "</w:t></w:r>";
  };
  // "Derived" is bold through the style it is based on, and w:b with 0 switches that off again in
  // "b". The run "c" spells out the paragraph's own look, with the font name in another case, so
  // it has no marks. In "e" the automatic colour adds none either.
  d.body = "<w:p>" + run("<w:rStyle w:val=\"Derived\"/>", "a") + run("<w:rStyle w:val=\"Derived\"/><w:b w:val=\"0\"/>", "b") +
           run("<w:color w:val=\"AABBCC\"/><w:sz w:val=\"24\"/><w:rFonts w:ascii=\"arial\"/>", "c") +
           run("<w:color w:val=\"FF00AA\"/><w:sz w:val=\"22\"/><w:rFonts w:ascii=\"Times New Roman\"/>", "d") +
           run("<w:color w:val=\"auto\"/><w:highlight w:val=\"yellow\"/><w:vertAlign w:val=\"superscript\"/>", "e") +
           run("<w:u w:val=\"double\"/><w:strike/><w:smallCaps/><w:caps/><w:i/>", "f") +
           run("<w:vanish/>", "hidden") + "</w:p>";
  auto out = imported(d);
  const auto& in = out.document.blocks[0].get_if<ov_model::Paragraph>()->inlines;
  // Seven runs give five inlines: the hidden one is dropped, and "b" and "c" join because their
  // marks are the same.
  ASSERT_EQ(in.size(), 5u);
  using M = ov_model::Mark;
  auto marks = [&](std::size_t i) { return in[i].get_if<ov_model::Text>()->marks; };
  EXPECT_EQ(marks(0), std::vector<M>{M(M::Strong{})});
  EXPECT_TRUE(marks(1).empty());  // followed by "c", same marks, joined
  EXPECT_EQ(in[1].get_if<ov_model::Text>()->text, "bc");
  // The font mark holds the substitute the reader chose for Times New Roman, the size in
  // half-points as Word has it, and the colour in lower case with "#".
  EXPECT_EQ(marks(2), std::vector<M>{M(M::Font{"Liberation Serif", 22, "#ff00aa"})});
  // Marks come out in a fixed order and not in that of the file: the highlight stands before the
  // superscript in the run, and the italic of "f" comes last there but first in its marks.
  EXPECT_EQ(marks(3), (std::vector<M>{M(M::Sup{}), M(M::Highlight{"yellow"})}));
  EXPECT_EQ(marks(4), (std::vector<M>{M(M::Em{}), M(M::Underline{true}), M(M::Strike{}), M(M::SmallCaps{}),
                                      M(M::Caps{})}));
  EXPECT_EQ(note_count(out.report, "hidden"), 1u);
}

TEST(ImportRuns, BreaksLinksSymbolsAndNotes) {
  Docx d;
  // The first target may become a link. The second is a file address: its text stays without a
  // link and the target is reported.
  d.link("rIdA", "https://example.com/x").link("rIdB", "file:///etc/passwd");
  d.body =
      "<w:p><w:r><w:t>ab</w:t><w:br/><w:t>cd</w:t><w:tab/><w:softHyphen/><w:noBreakHyphen/>"
      "<w:sym w:font=\"Wingdings\" w:char=\"F0FC\"/><w:br w:type=\"column\"/></w:r>"
      "<w:hyperlink r:id=\"rIdA\"><w:r><w:t>safe</w:t></w:r></w:hyperlink>"
      "<w:hyperlink r:id=\"rIdB\"><w:r><w:t>unsafe</w:t></w:r></w:hyperlink>"
      "<w:hyperlink w:anchor=\"x\"><w:r><w:t>inside</w:t></w:r></w:hyperlink>"
      "<w:r><w:footnoteReference w:id=\"2\"/><w:footnoteReference w:id=\"2\"/><w:endnoteReference w:id=\"1\"/></w:r></w:p>";
  // The separator is Word's own line above the notes and is no note of the document. Notes 3 and 4
  // have no reference in the body and are counted as unused.
  d.footnotes(
      "<w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:separator/></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"2\"><w:p><w:r><w:t xml:space=\"preserve\">  See clause 3.</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"3\"><w:p/></w:footnote><w:footnote w:id=\"4\"><w:p/></w:footnote>");
  d.endnotes("<w:endnote w:id=\"1\"><w:p><w:r><w:t>End.</w:t></w:r></w:p></w:endnote>");
  auto out = imported(d);
  // Note 2 is referred to twice but appears once, and the endnote follows as a footnote. Blanks at
  // the start of a note are dropped. The symbol leaves no character in the text, so its font and
  // code go into the report.
  EXPECT_EQ(outline(out.document), "P ab\\ncd\t\u00AD\u2011safeunsafeinside[^See clause 3.][^End.]\n");
  const auto& in = out.document.blocks[0].get_if<ov_model::Paragraph>()->inlines;
  using M = ov_model::Mark;
  EXPECT_EQ(in[3].get_if<ov_model::Text>()->marks, std::vector<M>{M(M::Link{"https://example.com/x"})});
  // The text of the file link and of the link to a place inside the document are both left without
  // marks.
  EXPECT_TRUE(in[4].get_if<ov_model::Text>()->marks.empty());
  EXPECT_EQ(find_note(out.report, "link-other")->examples, std::vector<std::string>{"file:///etc/passwd"});
  EXPECT_EQ(find_note(out.report, "symbol")->examples, std::vector<std::string>{"Wingdings F0FC"});
  EXPECT_EQ(note_count(out.report, "column-break"), 1u);
  EXPECT_EQ(note_count(out.report, "endnote"), 1u);
  EXPECT_EQ(note_count(out.report, "unused-note"), 2u);
  EXPECT_EQ(out.report.footnotes, 2u);
}

TEST(ImportTables, SpansMergesAndRows) {
  // A cell of one paragraph, with pr holding the raw cell properties that set its spans.
  auto tc = [](std::string_view pr, std::string_view text) {
    return "<w:tc><w:tcPr>" + std::string(pr) + "</w:tcPr>" + p(text) + "</w:tc>";
  };
  // In Word each row repeats a merged cell: "restart" opens the merge, and a bare w:vMerge
  // continues it from the row above.
  const std::string restart = "<w:vMerge w:val=\"restart\"/>", cont = "<w:vMerge/>";
  // Rows tracked as deleted or inserted, their text tracked alike.
  auto del_row = [&](std::string_view text) {
    return "<w:tr><w:trPr><w:del w:id=\"1\" w:author=\"A\"/></w:trPr><w:tc><w:p><w:del w:id=\"2\" w:author=\"A\"><w:r>"
           "<w:delText>" + std::string(text) + "</w:delText></w:r></w:del></w:p></w:tc></w:tr>";
  };
  auto ins_row = [&](std::string_view text) {
    return "<w:tr><w:trPr><w:ins w:id=\"1\" w:author=\"A\"/></w:trPr><w:tc><w:p><w:ins w:id=\"2\" w:author=\"A\"><w:r>"
           "<w:t>" + std::string(text) + "</w:t></w:r></w:ins></w:p></w:tc></w:tr>";
  };
  // In an outline, "D 2,1" is a cell two columns wide and one row high. An expected outline of ""
  // means that the table disappears as a whole.
  struct Case {
    // Continued cells become row span on the cell that opened the merge and are matched by grid
    // column: after a cell of width 2, the continuation in column 2 finds "b". An inserted row
    // that is not taken breaks the merge, so the cell below it stands alone. A span of "+2" counts
    // as 2, an unreadable one as 1. A table without rows still gets one empty cell, and a heading
    // in a cell is a plain paragraph.
    std::string name;
    std::string rows;
    std::string outline;
    // Cases that leave the mode out have all changes made. Listed is used with an empty list, so
    // there no change is made.
    AcceptMode mode = AcceptMode::All;
  } cases[] = {
      {"2x2 first column merged",
       "<w:tr>" + tc(restart, "a") + tc("", "b") + "</w:tr><w:tr>" + tc(cont, "") + tc("", "d") + "</w:tr>",
       "T\n  R\n    D 1,2\n      P a\n    D 1,1\n      P b\n  R\n    D 1,1\n      P d\n"},
      {"restart in the middle",
       "<w:tr>" + tc(restart, "a") + "</w:tr><w:tr>" + tc(restart, "b") + "</w:tr><w:tr>" + tc(cont, "") + "</w:tr>",
       "T\n  R\n    D 1,1\n      P a\n  R\n    D 1,2\n      P b\n"},
      {"grid column after a span",
       "<w:tr>" + tc("<w:gridSpan w:val=\"2\"/>", "a") + tc(restart, "b") + "</w:tr><w:tr>" +
           tc("<w:gridSpan w:val=\"+2\"/>", "c") + tc(cont, "") + "</w:tr>",
       "T\n  R\n    D 2,1\n      P a\n    D 1,2\n      P b\n  R\n    D 2,1\n      P c\n"},
      {"inserted row under Undated",
       "<w:tr>" + tc(restart, "a") + "</w:tr><w:tr><w:trPr><w:ins w:id=\"1\" w:author=\"A\" "
       "w:date=\"2024-01-01T00:00:00Z\"/></w:trPr>" + tc(cont, "") + "</w:tr><w:tr>" + tc(cont, "c") + "</w:tr>",
       "T\n  R\n    D 1,1\n      P a\n  R\n    D 1,1\n      P c\n", AcceptMode::Undated},
      {"header row and a broken span",
       "<w:tr><w:trPr><w:tblHeader/></w:trPr>" + tc("<w:gridSpan w:val=\"zero\"/>", "h") + "</w:tr>",
       "T\n  R header\n    D 1,1\n      P h\n"},
      {"heading in a cell and nothing in another",
       "<w:tr>" + tc("", "") + "<w:tc>" + styled("Heading1", "H") + "</w:tc></w:tr>",
       "T\n  R\n    D 1,1\n      P \n    D 1,1\n      P H\n"},
      {"no rows", "", "T\n  R\n    D 1,1\n      P \n"},
      {"every row deleted and taken", del_row("a") + del_row("b"), ""},
      {"every row deleted, none taken", del_row("a") + del_row("b"),
       "T\n  R\n    D 1,1\n      P a\n  R\n    D 1,1\n      P b\n", AcceptMode::Listed},
      {"every row inserted, none taken", ins_row("a"), "", AcceptMode::Listed},
      {"every row inserted and taken", ins_row("a"), "T\n  R\n    D 1,1\n      P a\n"},
      {"one row of two deleted and taken", del_row("a") + "<w:tr>" + tc("", "b") + "</w:tr>",
       "T\n  R\n    D 1,1\n      P b\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx d;
    d.styles(kHeadingStyles);
    // The grid is empty, so columns can be counted from the cells alone. The closing paragraph
    // shows that a table that disappears takes nothing after it along.
    d.body = "<w:tbl><w:tblPr/><w:tblGrid/>" + c.rows + "</w:tbl>" + p("end");
    ImportOptions options;
    options.accept = c.mode;
    auto out = imported(d, options);
    EXPECT_EQ(outline(out.document), c.outline + "P end\n");
  }
}

// Nested tables are not kept as tables: the text of their cells joins the outer cell as
// paragraphs, in order, and each nested table is noted.
TEST(ImportTables, NestedTablesAndWrappedRows) {
  const std::string inner = "<w:tbl><w:tr><w:tc>" + p("n1") + "</w:tc><w:tc>" + p("n2") + "</w:tc></w:tr></w:tbl>";
  Docx d;
  // The second row stands in a content control; its cell holds a nested table whose rows are
  // not rows of the outer table.
  d.body = "<w:tbl><w:tr><w:tc>" + inner + "</w:tc></w:tr><w:sdt><w:sdtContent><w:tr><w:tc>" + p("w") + inner +
           "</w:tc></w:tr></w:sdtContent></w:sdt></w:tbl>" + p("end");
  auto out = imported(d);
  EXPECT_EQ(outline(out.document),
            "T\n  R\n    D 1,1\n      P n1\n      P n2\n  R\n    D 1,1\n      P w\n      P n1\n      P n2\nP end\n");
  // One note for each copy of the inner table, the one in the content control included.
  EXPECT_EQ(note_count(out.report, "nested-table"), 2u);
}

// A closing table of signature lines leaves the body and becomes the signature block, one
// signatory for each cell. The lines are read by position: party, name, and all the rest as the
// capacity.
TEST(ImportSignature, ClosingTableBecomesTheSignatureBlock) {
  auto sig = [](std::string_view text) { return styled("Signature", text); };
  const std::string table = "<w:tbl><w:tr><w:tc>" + sig("Acme Ltd") + sig("Jane Roe") + sig("Director") +
                            sig("1 May 2024") + "</w:tc><w:tc>" + sig("Beta GmbH") + "</w:tc></w:tr></w:tbl>";
  Docx d;
  d.styles(kHeadingStyles).numbering(kNumbering);
  d.body = p("Terms.") + p("Signed by the parties:") + table;
  auto out = imported(d);
  ASSERT_TRUE(out.document.signature);
  const auto& s = *out.document.signature;
  // The paragraph right before the table becomes the introduction and leaves the body, so the
  // outline below has "Terms." alone.
  EXPECT_EQ(s.intro.plain_text(), "Signed by the parties:");
  ASSERT_EQ(s.signatories.size(), 2u);
  EXPECT_EQ(s.signatories[0].party, "Acme Ltd");
  EXPECT_EQ(s.signatories[0].name, "Jane Roe");
  // The third and fourth lines are joined with a comma. The date line is not set apart from the
  // capacity.
  EXPECT_EQ(s.signatories[0].capacity, "Director, 1 May 2024");
  // A cell with a single line names the party; the name stays empty and is not guessed from the
  // party.
  EXPECT_EQ(s.signatories[1].name, "");
  EXPECT_EQ(outline(out.document), "P Terms.\n");
  EXPECT_EQ(out.report.signatories, 2u);

  // With text after the table it no longer closes the document, so the same table stays an
  // ordinary one.
  d.body = p("Terms.") + table + p("After");
  EXPECT_FALSE(imported(d).document.signature);

  // A list in a signature cell gives its items' lines.
  d.body = p("Signed:") + "<w:tbl><w:tr><w:tc>" + sig("Acme Ltd") +
           numbered("Signature", "2", 0, "Jane Roe") + numbered("Signature", "2", 0, "CEO") + "</w:tc></w:tr></w:tbl>";
  auto listed = imported(d);
  ASSERT_TRUE(listed.document.signature);
  ASSERT_EQ(listed.document.signature->signatories.size(), 1u);
  EXPECT_EQ(listed.document.signature->signatories[0].name, "Jane Roe");
  EXPECT_EQ(listed.document.signature->signatories[0].capacity, "CEO");

  // A title before the table is no introduction.
  d.body = styled("Title", "Agreement") + table;
  auto titled = imported(d);
  ASSERT_TRUE(titled.document.signature);
  EXPECT_EQ(titled.document.signature->intro.plain_text(), "");
  // The title stays in the body as a paragraph of its own style, where an introduction would have
  // been taken out.
  EXPECT_EQ(outline(titled.document), "P(title) Agreement\n");
}

TEST(ImportCarrier, ProgramBookmarksAndStableIds) {
  const std::string ulid = "01HZX3Q2W4E5R6T7Y8U9I0P1A2";
  ASSERT_FALSE(ov_model::Id::valid(ulid));  // 'I' is not Crockford
  const std::string good = "01HZX3Q2W4E5R6T7Y8V9K0P1A2";
  ASSERT_TRUE(ov_model::Id::valid(good));
  Docx d;
  // The first paragraph has two of the program's bookmarks, one with an invalid id and one with a
  // valid id; the second has the prefix without an id. Just the valid one may be carried, and the
  // others are passed over without an error.
  d.body = "<w:p><w:bookmarkStart w:id=\"0\" w:name=\"_OV_" + ulid + "\"/><w:bookmarkStart w:id=\"1\" w:name=\"_OV_" +
           good + "\"/><w:r><w:t>a</w:t></w:r></w:p><w:p><w:bookmarkStart w:id=\"2\" w:name=\"_OV_\"/>" +
           "<w:r><w:t>b</w:t></w:r></w:p>";
  auto first = imported(d);
  ASSERT_EQ(first.carried.size(), 1u);
  // Each pair holds the id the block has in this import, then the id found in its bookmark. The
  // carried id does not replace the block's own.
  EXPECT_EQ(first.carried[0].first, first.document.blocks[0].id());
  EXPECT_EQ(first.carried[0].second.str(), good);

  ImportOptions again;
  // Handing the ids of the first import to the second keeps the blocks of the same file
  // recognisable, although the second has a new generator with its own seed.
  again.ids = first.ids;
  auto gen = ov_model::IdGen::seeded(99);
  auto second = import::import_with(d.bytes(), gen, again);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->document.blocks.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(second->document.blocks[i].id(), first.document.blocks[i].id());
}

// What the model has no place for is dropped but reported with something to find it by: a picture
// by its description, a text box by its words. The text around it stays in the paragraph.
TEST(ImportPictures, GraphicsAndSections) {
  Docx d;
  d.body =
      "<w:p><w:r><w:t>x</w:t><w:drawing><wp:inline><wp:docPr w:id=\"1\" descr=\"Company logo\"/></wp:inline></w:drawing>"
      "<w:pict><v:shape xmlns:v=\"urn:schemas-microsoft-com:vml\"><v:textbox><w:txbxContent><w:p><w:r><w:t>Box text"
      "</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict><w:object/></w:r></w:p>"
      "<w:p><w:pPr><w:sectPr><w:pgSz w:orient=\"landscape\"/></w:sectPr></w:pPr></w:p>"
      "<w:p><w:pPr><w:sectPr/></w:pPr><w:r><w:t>y</w:t></w:r></w:p><w:sectPr/>";
  auto out = imported(d);
  EXPECT_EQ(find_note(out.report, "image")->examples, std::vector<std::string>{"Company logo"});
  EXPECT_EQ(find_note(out.report, "text-box")->examples, std::vector<std::string>{"Box text"});
  EXPECT_EQ(note_count(out.report, "object"), 1u);
  // Two section ends stand in paragraphs and are counted; the properties at the end of the body
  // describe the last section and end none. The empty paragraph that carries a section end is not
  // reported as empty.
  EXPECT_EQ(note_count(out.report, "section"), 2u);
  EXPECT_EQ(note_count(out.report, "landscape"), 1u);
  EXPECT_EQ(note_count(out.report, "empty-paragraph"), 0u);
}

TEST(ImportPipeline, RefusedPackages) {
  // Runs a package through writing and importing and gives the error's text, or "imported", so
  // that success and refusal can be compared in the same way.
  auto refuse = [](const package::Package& pkg) {
    auto gen = ov_model::IdGen::seeded(1);
    auto out = import::import(pkg.write(), gen);
    return out ? std::string("imported") : out.error().text();
  };
  // A sound document to start from. The packages below are copies with one thing broken, so each
  // error has a single cause.
  Docx d;
  d.body = p("x");
  package::Package no_rels = d.package();
  no_rels.parts.erase("_rels/.rels");
  EXPECT_EQ(refuse(no_rels), "not a Word document: no package relationships");
  package::Package no_main = d.package();
  // The relationships part is there but empty, which has to be told apart from its absence above.
  no_main.set("_rels/.rels", bytes("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>"));
  EXPECT_EQ(refuse(no_main), "not a Word document: no main document part");
  package::Package missing = d.package();
  missing.parts.erase("word/document.xml");
  EXPECT_EQ(refuse(missing), "not a Word document: the main part word/document.xml is missing");
  package::Package no_body = d.package();
  no_body.set("word/document.xml", bytes("<w:document " + std::string(kNs) + "/>"));
  EXPECT_EQ(refuse(no_body), "not a Word document: the main part has no body");
  package::Package slash = d.package();
  // A leading slash means the root of the package, and the dot steps are resolved:
  // "/word/./x/../document.xml" is word/document.xml, so this one must import.
  slash.set("_rels/.rels", bytes("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                 "<Relationship Id=\"a\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                                 "relationships/officeDocument\" Target=\"/word/./x/../document.xml\"/></Relationships>"));
  EXPECT_EQ(refuse(slash), "imported");
  package::Package broken = d.package();
  broken.set("word/styles.xml", bytes("<w:styles"));
  // Replaces the document's relationships with one that names the cut-off styles part, so that the
  // reader comes to open it.
  broken.set("word/_rels/document.xml.rels",
             bytes("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"s\" Type=\"http://x/styles\" Target=\"styles.xml\"/></Relationships>"));
  // Just the beginning is compared, since the XML parser's own words follow the colon.
  EXPECT_TRUE(refuse(broken).starts_with("the part word/styles.xml cannot be read: ")) << refuse(broken);
  EXPECT_TRUE(refuse(package::Package{}).starts_with("not a Word document: ")) << refuse(package::Package{});
}

// The main part is found by the type of its relationship. The first entry is a decoy whose type
// ends in "officeDocuments" and must not match, though it comes first. An empty target gives an
// empty name and not an error.
TEST(ImportPipeline, MainPartName) {
  struct Case {
    std::string target;
    std::string part;
  } cases[] = {{"/word/document.xml", "word/document.xml"}, {"word/./a/../document.xml", "word/document.xml"}, {"", ""}};
  for (const auto& c : cases) {
    package::Package p;
    p.set("_rels/.rels", bytes("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                               "<Relationship Id=\"x\" Type=\"x/officeDocuments\" Target=\"first.xml\"/>"
                               "<Relationship Id=\"a\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
                               "relationships/officeDocument\" Target=\"" + c.target + "\"/></Relationships>"));
    auto name = import::main_part(import::Texts(p));
    ASSERT_TRUE(name) << c.target;
    EXPECT_EQ(*name, c.part) << c.target;
  }
}

TEST(ImportPipeline, EmptyBodyLanguageAndMacros) {
  Docx d;
  auto out = imported(d);
  // A body without paragraphs still gives one block, so a document always has somewhere to type.
  // The language falls back to "en" when the styles name none.
  ASSERT_EQ(out.document.blocks.size(), 1u);
  EXPECT_EQ(out.document.lang, "en");
  EXPECT_EQ(note_count(out.report, "macros"), 0u);
  d.styles("<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"de-CH\"/></w:rPr></w:rPrDefault></w:docDefaults>");
  // The odd spelling is deliberate: the macro part is recognised whatever the case of its name.
  // The region is cut from the language, so "de-CH" gives "de".
  d.parts["VbaProject.BIN"] = "x";
  auto de = imported(d);
  EXPECT_EQ(de.document.lang, "de");
  EXPECT_EQ(note_count(de.report, "macros"), 1u);
}

TEST(ImportRunningHeads, FieldsTabsAndSections) {
  // A centred "Page 1 of 9", with the page number as a long field and the page count as a short
  // one. The stored results must give way to the placeholders {page} and {pages}.
  const std::string page_of =
      "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr><w:r><w:t xml:space=\"preserve\">Page </w:t></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>PAGE</w:instrText></w:r>"
      "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType=\"end\"/></w:r>"
      "<w:r><w:t xml:space=\"preserve\"> of </w:t></w:r><w:fldSimple w:instr=\"NUMPAGES\"><w:r><w:t>9</w:t></w:r></w:fldSimple></w:p>";
  // A footer line has a left, a centre and a right piece. With one tab between two words the
  // second goes right, with more tabs the pieces fill in order, and a fourth joins the third: "C
  // D". Alignment moves an untabbed line as a whole. Empty paragraphs are dropped at the ends but
  // kept between others. A page field inside another field's code adds nothing, and table cells
  // fill the three pieces from left to right.
  struct Case {
    std::string name;
    std::string footer;
    ov_model::Line line;
  } cases[] = {
      {"page of pages", page_of, {"", "Page {page} of {pages}", ""}},
      {"tabs", "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:tab/><w:t>C</w:t><w:tab/><w:t>D</w:t></w:r></w:p>",
       {"A", "B", "C D"}},
      {"tab then word", "<w:p><w:r><w:tab/><w:t>B</w:t></w:r></w:p>", {"", "B", ""}},
      {"two words", "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t></w:r></w:p>", {"A", "", "B"}},
      {"right", "<w:p><w:pPr><w:jc w:val=\"right\"/></w:pPr><w:r><w:t>R</w:t></w:r></w:p>", {"", "", "R"}},
      {"paragraphs", "<w:p/>" + p("A") + "<w:p/>" + p("B") + "<w:p/>", {"A\n\nB", "", ""}},
      {"page field inside an instruction",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>IF </w:instrText></w:r>"
       "<w:fldSimple w:instr=\"PAGE\"/><w:r><w:fldChar w:fldCharType=\"separate\"/></w:r><w:r><w:t>r</w:t></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       {"r", "", ""}},
      {"table", "<w:tbl><w:tr><w:tc>" + p("L") + p("L2") + "</w:tc><w:tc>" + p("C") + "</w:tc><w:tc>" + p("R") +
                    "</w:tc></w:tr></w:tbl>",
       {"L L2", "C", "R"}},
      {"content control", "<w:sdt><w:sdtPr/><w:sdtContent>" + p("[Recipient Name]") + "</w:sdtContent></w:sdt>",
       {"[Recipient Name]", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx d;
    // The relationship id "f1" has to match the one given to marginal below, or the footer would
    // not be found.
    d.body = p("x") + "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"f1\"/></w:sectPr>";
    d.marginal("footer", "f1", c.footer);
    auto out = imported(d);
    EXPECT_EQ(out.document.page.default_.footer, c.line);
  }
}

TEST(ImportRunningHeads, SectionsFirstAndEvenPages) {
  Docx d;
  // The first section asks for its own title page but names no header for it; the second has a
  // default and an even header. The model keeps one set of running heads for the whole document.
  d.body = "<w:p><w:pPr><w:sectPr><w:headerReference w:type=\"default\" r:id=\"h1\"/><w:titlePg/></w:sectPr></w:pPr>"
           "<w:r><w:t>x</w:t></w:r></w:p>"
           "<w:sectPr><w:headerReference w:type=\"default\" r:id=\"h2\"/><w:headerReference w:type=\"even\" r:id=\"h3\"/>"
           "</w:sectPr>";
  d.marginal("header", "h1", p("one")).marginal("header", "h2", p("two") + "<w:p><w:r><w:drawing/></w:r></w:p>");
  d.marginal("header", "h3", p("even"));
  // Word uses even page headers just when this setting is on; the reference to h3 alone does not
  // switch them on.
  d.settings("<w:evenAndOddHeaders/>");
  auto out = imported(d);
  // Of two differing default headers the last section's is kept, and the difference is reported
  // below as "section-headers".
  EXPECT_EQ(out.document.page.default_.header.left, "two");
  ASSERT_TRUE(out.document.page.first);
  // The title page exists but is blank: the default header must not be filled in for it.
  EXPECT_EQ(out.document.page.first->header, ov_model::Line{});
  ASSERT_TRUE(out.document.page.even);
  EXPECT_EQ(out.document.page.even->header.left, "even");
  EXPECT_EQ(note_count(out.report, "section-headers"), 1u);
  EXPECT_EQ(note_count(out.report, "header-picture"), 1u);
}

}  // namespace
}  // namespace ov_docx::test
