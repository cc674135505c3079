// Tracked changes of negotiation exports: a base and a current document compared by the redline
// compare, the changes arranged per block and written as insertions, deletions, moves and
// property changes.

#include <gtest/gtest.h>

#include <regex>

#include "export_support.hpp"
#include "ov_docx/revisions.hpp"
#include "ov_redline/compare.hpp"

namespace ov_docx::test {
namespace {

// The body of a negotiation export of `current` against `base`, compared here.
struct Redline {
  Document base;
  Document current;
  std::vector<ov_redline::Change> changes;
  body::Body body;
  // Compares the two documents, then takes the options of a negotiation on the base and sets the
  // base and the changes in them. The pointer goes to the member, not to the constructor's
  // argument. If the writing fails, that is recorded and the body stays empty, so the checks of
  // the test fail on empty XML.
  Redline(Document b, Document c) : base(std::move(b)), current(std::move(c)) {
    changes = ov_redline::compare(base, current).changes;
    Negotiation n;
    n.base = base;
    auto o = n.options();
    o.base = &base;
    o.changes = changes;
    auto w = body::write(current, no_pages(), &o);
    EXPECT_TRUE(w) << (w ? "" : w.error().text());
    if (w) body = std::move(*w);
  }
  const std::string& xml() const { return body.document; }
};

// The paragraphs of a body, in order.
std::vector<std::string> paragraphs_of(const std::string& xml) {
  std::vector<std::string> out;
  // The shortest match ends at the first closing tag. <w:p> with its bracket does not match
  // <w:pPr>, and paragraphs inside table cells are found as well. The dot does not match line
  // breaks, so a paragraph must stand on one line.
  static const std::regex p("<w:p>.*?</w:p>");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), p); it != std::sregex_iterator(); ++it)
    out.push_back(it->str());
  return out;
}

// The contents of every w:{tag} of a piece of XML, joined: "t" the shown text, "delText" the
// deleted text.
std::string texts_of(const std::string& xml, const std::string& tag) {
  std::string out;
  // Matches only elements written with exactly this attribute. The text comes back as it stands in
  // the XML, with its escapes.
  const std::regex t("<w:" + tag + " xml:space=\"preserve\">([^<]*)</w:" + tag + ">");
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), t); it != std::sregex_iterator(); ++it)
    out += (*it)[1].str();
  return out;
}
std::string deleted_text(const std::string& xml) { return texts_of(xml, "delText"); }
std::string shown_text(const std::string& xml) { return texts_of(xml, "t"); }

TEST(TrackedChanges, InsertedAndReplacedWords) {
  Ids ids;
  const Paragraph a = para(ids, {text("The Seller shall deliver the goods.")});
  const Paragraph b = para(ids, {text("The price is ten francs.")});
  Document base = doc_of({a, b});
  // The current document starts as a copy, so its blocks keep their ids. Only the inlines are
  // replaced, and the comparison finds changed words in paragraphs that correspond.
  Document cur = base;
  cur.blocks[0].get_if<Paragraph>()->inlines = {text("The Seller shall promptly deliver the goods.")};
  cur.blocks[1].get_if<Paragraph>()->inlines = {text("The price is twenty francs.")};
  const Redline r(base, cur);
  const auto ps = paragraphs_of(r.xml());
  ASSERT_GE(ps.size(), 2u);
  // The inserted word: its run in w:ins with the id and author, and no date anywhere in it.
  std::smatch m;
  // Group 1 takes the revision's id and group 2 the inserted text. The run has no properties, as
  // plain text was added.
  ASSERT_TRUE(std::regex_search(ps[0], m, std::regex("<w:ins w:id=\"(\\d+)\" w:author=\"Kim Lee\"><w:r>"
                                                     "<w:t xml:space=\"preserve\">([^<]*)</w:t></w:r></w:ins>")))
      << ps[0];
  // Looks for the word rather than comparing the whole text, since the inserted run may include a
  // space beside it.
  EXPECT_NE(m[2].str().find("promptly"), std::string::npos);
  EXPECT_EQ(ps[0].find("w:date"), std::string::npos);
  EXPECT_EQ(shown_text(ps[0]), "The Seller shall promptly deliver the goods.");
  // The inserted run is numbered right after its paragraph's bookmark.
  std::smatch bm;
  ASSERT_TRUE(std::regex_search(ps[0], bm, std::regex("<w:bookmarkStart w:id=\"(\\d+)\" w:name=\"_OV_")));
  // Bookmarks and revisions draw on the same series of ids: if the paragraph's bookmark has id n,
  // the insertion after it has n + 1.
  EXPECT_EQ(std::stoul(m[1].str()), std::stoul(bm[1].str()) + 1);
  // The replaced word: the deletion stands right before the insertion.
  const auto del = ps[1].find("<w:del ");
  const auto ins = ps[1].find("<w:ins ");
  ASSERT_NE(del, std::string::npos) << ps[1];
  ASSERT_NE(ins, std::string::npos) << ps[1];
  EXPECT_LT(del, ins);
  // Only the word that differs is deleted; the words around it remain ordinary text.
  EXPECT_EQ(deleted_text(ps[1]), "ten");
  EXPECT_EQ(shown_text(ps[1]), "The price is twenty francs.");
  // "</w:del>" has 8 characters, so the 7 characters after it must be the start of the insertion,
  // with nothing between the two.
  EXPECT_EQ(ps[1].substr(ps[1].find("</w:del>", del) + 8, 7), "<w:ins ");
}

TEST(TrackedChanges, DeletedParagraphStandsAtItsOldPlaceWithoutBookmark) {
  Ids ids;
  const Paragraph a = para(ids, {text("First.")});
  const Paragraph b = para(ids, {text("Second.")});
  const Paragraph x = para(ids, {text("Gone for good.")});
  const Paragraph c = para(ids, {text("Third.")});
  const Document base = doc_of({a, b, x, c});
  const Document cur = doc_of({a, b, c});
  const Redline r(base, cur);
  const auto ps = paragraphs_of(r.xml());
  // Three current paragraphs and the deleted one make four. The deleted one stands at index 2,
  // between the neighbours it had in the base.
  ASSERT_EQ(ps.size(), 4u) << r.xml();
  EXPECT_EQ(shown_text(ps[1]), "Second.");
  EXPECT_EQ(deleted_text(ps[2]), "Gone for good.");
  EXPECT_EQ(shown_text(ps[2]), "");
  // The paragraph mark is deleted and every run is in w:del; no bookmark, no _OV_ name.
  EXPECT_TRUE(std::regex_search(ps[2], std::regex("<w:pPr><w:rPr><w:del w:id=\"\\d+\" w:author=\"Kim Lee\"/>"
                                                  "</w:rPr></w:pPr>")))
      << ps[2];
  EXPECT_EQ(ps[2].find("bookmark"), std::string::npos);
  // Only the three paragraphs of the current document get a bookmark.
  EXPECT_EQ(count_of(r.xml(), "<w:bookmarkStart "), 3u);
  EXPECT_EQ(shown_text(ps[3]), "Third.");
}

TEST(TrackedChanges, DeletedClauseShowsTheBaseNumbers) {
  Ids ids;
  Clause one = clause(ids, "One", {para(ids, {text("a")})});
  Clause two = clause(ids, "Two", {});
  Clause three = clause(ids, "Three", {para(ids, {text("c")})});
  // Clause two refers to clause three, which the base numbers 3 and the current document 2.
  two.children.push_back(para(ids, {text("See clause "), Xref{three.id, XrefForm::number, {}, {}}, text(".")}));
  const Document base = doc_of({one, two, three});
  const Document cur = doc_of({one, three});
  const Redline r(base, cur);
  // The heading and the paragraph below it join without a separator. The match has to be at offset
  // 0, because nothing before this clause was deleted.
  EXPECT_EQ(deleted_text(r.xml()).find("TwoSee clause 3."), 0u) << r.xml();
  // The deleted heading is still numbered by the program's clause numbering, its mark deleted.
  EXPECT_TRUE(std::regex_search(r.xml(), std::regex("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"1\"/></w:numPr>"
                                                    "<w:ind w:left=\"\\d+\" w:hanging=\"\\d+\"/><w:rPr><w:del ")));
}

TEST(TrackedChanges, MovedParagraphInMoveRanges) {
  Ids ids;
  const Paragraph a = para(ids, {text("Alpha paragraph stays here.")});
  const Paragraph b = para(ids, {text("Bravo paragraph moves to the end.")});
  const Paragraph c = para(ids, {text("Charlie paragraph stays here.")});
  const Paragraph d = para(ids, {text("Delta paragraph stays here.")});
  const Document base = doc_of({a, b, c, d});
  // The second paragraph goes to the end while the others keep their order, so one move is
  // expected and not several.
  const Document cur = doc_of({a, c, d, b});
  const Redline r(base, cur);
  const std::string& x = r.xml();
  const auto from = x.find("<w:moveFromRangeStart ");
  const auto to = x.find("<w:moveToRangeStart ");
  ASSERT_NE(from, std::string::npos) << x;
  ASSERT_NE(to, std::string::npos) << x;
  EXPECT_LT(from, to);
  // Cutting the text at the tag and anchoring the pattern there makes the check apply to exactly
  // this tag. Both ranges have the name move1, which ties the old place to the new one.
  EXPECT_TRUE(std::regex_search(x.substr(from), std::regex("^<w:moveFromRangeStart w:id=\"\\d+\" w:author=\"Kim Lee\" "
                                                           "w:date=\"2026-11-18T00:00:00Z\" w:name=\"move1\"/>")));
  EXPECT_TRUE(std::regex_search(x.substr(to), std::regex("^<w:moveToRangeStart w:id=\"\\d+\" w:author=\"Kim Lee\" "
                                                         "w:date=\"2026-11-18T00:00:00Z\" w:name=\"move1\"/>")));
  EXPECT_EQ(count_of(x, "<w:moveFromRangeEnd "), 1u);
  EXPECT_EQ(count_of(x, "<w:moveToRangeEnd "), 1u);
  // Old place: runs in moveFrom, no bookmark; new place: runs in moveTo with the bookmark.
  const auto ps = paragraphs_of(x);
  // The moved paragraph is written twice, at index 1 where it was and at index 4 where it is now,
  // so four paragraphs become five.
  ASSERT_EQ(ps.size(), 5u) << x;
  EXPECT_NE(ps[1].find("<w:moveFrom w:id="), std::string::npos);
  EXPECT_EQ(ps[1].find("bookmark"), std::string::npos);
  EXPECT_NE(ps[4].find("<w:moveTo w:id="), std::string::npos);
  // The id of the block goes with the new place, so the bookmark can lead an import to one
  // paragraph and not to two.
  EXPECT_NE(ps[4].find("_OV_" + std::string(b.id.str())), std::string::npos);
  // Only the range starts carry the date.
  EXPECT_EQ(count_of(x, "w:date="), 2u);
  // The range ends stand inside the paragraph they close.
  EXPECT_NE(ps[1].find("<w:moveFromRangeEnd "), std::string::npos);
  EXPECT_NE(ps[4].find("<w:moveToRangeEnd "), std::string::npos);
}

TEST(TrackedChanges, FootnoteDeletedWithItsText) {
  Ids ids;
  const Id note = ids.next();
  Footnote f{note, {para(ids, {text("A note on it.")}, "footnote")}};
  const Paragraph p = para(ids, {text("Alpha beta"), f, text(" gamma delta.")});
  Document base = doc_of({p});
  Document cur = base;
  // The new text leaves out the words on both sides of the footnote and thereby its reference.
  cur.blocks[0].get_if<Paragraph>()->inlines = {text("Alpha delta.")};
  const Redline r(base, cur);
  // The current document has no footnote any more, yet the body must still supply one, because the
  // deleted reference points to it.
  ASSERT_EQ(r.body.footnotes.size(), 1u) << r.xml();
  const std::string& slot = r.body.footnotes[0];
  // The first deletion marks the paragraph's end, as the check on the next line shows; the other
  // two stand in the content of the note.
  EXPECT_EQ(count_of(slot, "<w:del "), 3u) << slot;
  EXPECT_TRUE(slot.starts_with("<w:footnote w:id=\"1\"><w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/><w:rPr><w:del "));
  // The space at the front is added by the export; the text of the note itself starts with "A".
  EXPECT_EQ(deleted_text(slot), " A note on it.");
  // The reference in the body is deleted as well and still names footnote 1, so that rejecting the
  // change can bring the note back.
  EXPECT_TRUE(std::regex_search(r.xml(), std::regex("<w:del w:id=\"\\d+\" w:author=\"Kim Lee\"><w:r><w:rPr><w:rStyle "
                                                    "w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference "
                                                    "w:id=\"1\"/></w:r></w:del>")))
      << r.xml();
}

TEST(TrackedChanges, FormattingChanges) {
  struct Case {
    const char* what;
    std::vector<Mark> marks;
    std::string expect;  // the changed run's properties; empty: a plain run without a change
  };
  // The empty inner w:rPr says that the run had no formatting before. A highlight is not written
  // by the export, so adding one must give neither a property nor a change.
  const std::vector<Case> cases = {
      {"bold added", {Mark::Strong{}}, "<w:b/><w:rPrChange w:id=\"#\" w:author=\"Kim Lee\"><w:rPr></w:rPr></w:rPrChange>"},
      {"colour added",
       {Mark::Font{std::nullopt, std::nullopt, "#1f4e79"}},
       "<w:color w:val=\"1F4E79\"/><w:rPrChange w:id=\"#\" w:author=\"Kim Lee\"><w:rPr></w:rPr></w:rPrChange>"},
      {"only a highlight", {Mark::Highlight{}}, ""},
  };
  for (const auto& c : cases) {
    Ids ids;
    const Paragraph p = para(ids, {text("one two three")});
    Document base = doc_of({p});
    Document cur = base;
    // Splitting the text into three runs puts the marks on the middle word alone while the text
    // stays the same, so the comparison has only formatting to report.
    cur.blocks[0].get_if<Paragraph>()->inlines = {text("one "), text("two", c.marks), text(" three")};
    const Redline r(base, cur);
    // Replaces the ids of revisions with a fixed sign, so the expected strings do not depend on
    // the numbering. Ids that are not followed by an author, such as those of bookmarks, are
    // untouched.
    std::string x = std::regex_replace(r.xml(), std::regex("w:id=\"\\d+\" w:author"), "w:id=\"#\" w:author");
    if (c.expect.empty()) {
      EXPECT_EQ(x.find("rPrChange"), std::string::npos) << c.what << x;
      EXPECT_NE(x.find("<w:r><w:t xml:space=\"preserve\">two</w:t></w:r>"), std::string::npos) << c.what << x;
    } else {
      // The search starts at the run's own tag, so the new properties, the record of the old ones
      // and the word must stand in one run without anything in between.
      EXPECT_NE(x.find("<w:r><w:rPr>" + c.expect + "</w:rPr><w:t xml:space=\"preserve\">two</w:t></w:r>"),
                std::string::npos)
          << c.what << "\n" << x;
    }
  }
  // Bold added over italic text: the old properties hold the italic and lack the bold.
  Ids ids;
  const Paragraph p = para(ids, {text("one "), text("two", {Mark::Em{}}), text(" three")});
  Document base = doc_of({p});
  Document cur = base;
  cur.blocks[0].get_if<Paragraph>()->inlines = {text("one "), text("two", {Mark::Strong{}, Mark::Em{}}), text(" three")};
  const Redline r(base, cur);
  EXPECT_TRUE(std::regex_search(r.xml(), std::regex("<w:rPr><w:b/><w:i/><w:rPrChange w:id=\"\\d+\" w:author=\"Kim "
                                                    "Lee\"><w:rPr><w:i/></w:rPr></w:rPrChange></w:rPr>")))
      << r.xml();
}

TEST(TrackedChanges, DeletedTextWithoutItsFont) {
  Ids ids;
  // The deleted run has a font, a size and a colour besides bold, and of these only the bold may
  // be written.
  const Paragraph p = para(ids, {text("Keep "), text("this bit", {Mark::Font{"Carlito", 28u, "#ff0000"}, Mark::Strong{}}),
                                 text(" here.")});
  Document base = doc_of({p});
  Document cur = base;
  cur.blocks[0].get_if<Paragraph>()->inlines = {text("Keep here.")};
  const Redline r(base, cur);
  const auto at = r.xml().find("<w:delText");
  ASSERT_NE(at, std::string::npos) << r.xml();
  // The whole body is searched, which works because no other run of this document has a font,
  // colour or size.
  EXPECT_EQ(r.xml().find("rFonts"), std::string::npos);
  EXPECT_EQ(r.xml().find("w:color"), std::string::npos);
  EXPECT_EQ(r.xml().find("<w:sz "), std::string::npos);
  EXPECT_NE(r.xml().find("<w:rPr><w:b/></w:rPr><w:delText"), std::string::npos) << r.xml();
}

TEST(TrackedChanges, StyleChangeWritesTheOldProperties) {
  Ids ids;
  const Paragraph p = para(ids, {text("A quoted passage.")});
  Document base = doc_of({p});
  Document cur = base;
  // Only the style differs, so the old properties must be written. They are empty here because the
  // base paragraph had the default style, which needs no entry.
  cur.blocks[0].get_if<Paragraph>()->style = "quote";
  const Redline r(base, cur);
  EXPECT_TRUE(std::regex_search(r.xml(), std::regex("<w:pPr><w:pStyle w:val=\"Quote\"/><w:pPrChange w:id=\"\\d+\" "
                                                    "w:author=\"Kim Lee\"><w:pPr></w:pPr></w:pPrChange></w:pPr>")))
      << r.xml();
}

TEST(TrackedChanges, InsertedListItemAndRow) {
  Ids ids;
  List l{.id = ids.next(), .kind = ListKind::bullet};
  l.items.push_back(ListItem{ids.next(), {para(ids, {text("apples")})}});
  Table t{.id = ids.next()};
  t.rows.push_back(Row{ids.next(), false, {Cell{ids.next(), 1, 1, {para(ids, {text("r1")})}}}});
  Document base = doc_of({l, t});
  Document cur = base;
  // The added item and row get new ids, so they have no counterpart in the base and count as
  // inserted.
  cur.blocks[0].get_if<List>()->items.push_back(ListItem{ids.next(), {para(ids, {text("pears")})}});
  cur.blocks[1].get_if<Table>()->rows.push_back(Row{ids.next(), false, {Cell{ids.next(), 1, 1, {para(ids, {text("r2")})}}}});
  const Redline r(base, cur);
  const auto ps = paragraphs_of(r.xml());
  // The new item's paragraph: its mark and its run inserted.
  bool found = false;
  // Looks the paragraph up by its text, since the list also holds the paragraphs of the table
  // cells. The flag makes the test fail if none matches; otherwise the checks in the loop would
  // simply be skipped.
  for (const auto& p : ps)
    if (shown_text(p) == "pears") {
      found = true;
      EXPECT_NE(p.find("<w:rPr><w:ins "), std::string::npos) << p;
      EXPECT_NE(p.find("<w:ins w:id=\"") , std::string::npos) << p;
    }
  EXPECT_TRUE(found) << r.xml();
  // An inserted row is marked in its row properties, in addition to the text in its cells.
  EXPECT_TRUE(std::regex_search(r.xml(), std::regex("<w:tr><w:trPr><w:ins w:id=\"\\d+\" w:author=\"Kim Lee\"/></w:trPr>")))
      << r.xml();
}

TEST(TrackedChanges, DeletedRowAndListItem) {
  Ids ids;
  List l{.id = ids.next(), .kind = ListKind::ordered};
  l.items.push_back(ListItem{ids.next(), {para(ids, {text("apples")})}});
  l.items.push_back(ListItem{ids.next(), {para(ids, {text("pears")})}});
  Table t{.id = ids.next()};
  t.rows.push_back(Row{ids.next(), false, {Cell{ids.next(), 1, 1, {para(ids, {text("r1")})}},
                                           Cell{ids.next(), 1, 1, {para(ids, {text("r1b")})}}}});
  t.rows.push_back(Row{ids.next(), false, {Cell{ids.next(), 1, 1, {para(ids, {text("r2")})}},
                                           Cell{ids.next(), 1, 1, {para(ids, {text("r2b")})}}}});
  Document base = doc_of({l, t});
  Document cur = base;
  // Takes away the last item and the first row, so one deletion has to be placed after what
  // remains and the other before it.
  cur.blocks[0].get_if<List>()->items.pop_back();
  cur.blocks[1].get_if<Table>()->rows.erase(cur.blocks[1].get_if<Table>()->rows.begin());
  const Redline r(base, cur);
  const std::string& x = r.xml();
  // The deleted item is numbered like its list and deleted; the deleted row comes first in its table.
  const auto pears = x.find(">pears<");
  ASSERT_NE(pears, std::string::npos) << x;
  // rfind goes back to the start of the paragraph that holds the word. The piece ends before the
  // text, so it contains the paragraph's properties.
  const std::string item = x.substr(x.rfind("<w:p>", pears), pears - x.rfind("<w:p>", pears));
  // The list has a numbering of its own, here 2; number 1 is the one that clauses use.
  EXPECT_NE(item.find("<w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr>"), std::string::npos) << item;
  EXPECT_NE(item.find("<w:rPr><w:del "), std::string::npos) << item;
  const auto tbl = x.find("<w:tbl>");
  // Searches from the start of the table, so the deleted item of the list cannot be mistaken for
  // the row.
  const auto row = x.find("<w:tr><w:trPr><w:del ", tbl);
  ASSERT_NE(row, std::string::npos) << x;
  EXPECT_LT(row, x.find(">r2<"));
  // Cuts the text at the end of this row. The texts of its two cells follow each other, "r1" and
  // then "r1b".
  EXPECT_EQ(deleted_text(x.substr(row, x.find("</w:tr>", row) - row)), "r1r1b");
}

TEST(TrackedChanges, NoChangesWriteNoRevisions) {
  Ids ids;
  const Document d = doc_of({para(ids, {text("a")}), clause(ids, "H", {para(ids, {text("b")})})});
  // A document against itself gives no changes, yet goes through the same writing with a base set.
  const Redline r(d, d);
  EXPECT_TRUE(r.changes.empty());
  for (const char* e : {"<w:ins", "<w:del", "<w:move", "rPrChange", "pPrChange"})
    EXPECT_EQ(r.xml().find(e), std::string::npos) << e;
  // Bookmarks numbered 1, 2, 3 in order.
  EXPECT_NE(r.xml().find("<w:bookmarkStart w:id=\"1\""), std::string::npos);
  // The paragraph, the clause's heading and the paragraph in the clause take ids 1 to 3. A
  // revision written by mistake would use up an id and move the later ones.
  EXPECT_NE(r.xml().find("<w:bookmarkStart w:id=\"3\""), std::string::npos);
}

TEST(TrackedChanges, RevisionsArrangedPerBlock) {
  using ov_redline::Change;
  using ov_redline::Kind;
  Ids ids;
  // p1 stays and also takes part in a move, p2 is new, note_para lies in a footnote of the base
  // and gone exists only in the base. The changes are made by hand so that combinations come
  // together that a comparison need not produce.
  const Id p1 = ids.next(), p2 = ids.next(), note_para = ids.next(), gone = ids.next();
  Document base = doc_of({Paragraph{.id = p1, .inlines = {text("x"), Footnote{ids.next(), {Paragraph{.id = note_para}}}}},
                          Paragraph{.id = gone}});
  Document cur = doc_of({Paragraph{.id = p1}, Paragraph{.id = p2}});
  std::vector<Change> cs;
  // The reference points into the vector and is good only until the next call, which may move the
  // elements. Each change must therefore be filled in before another is made.
  auto mk = [&](Kind k, Id obj) -> Change& { return cs.emplace_back(k, obj); };
  mk(Kind::Insert, p2);
  mk(Kind::Delete, gone).from = ov_redline::Anchor{std::nullopt, p1};
  // This deletion has an anchor but concerns a signatory, so it must not appear among the blocks
  // that left.
  auto& sig = mk(Kind::Delete, ids.next());
  sig.object_kind = "signatory";
  sig.from = ov_redline::Anchor{};
  mk(Kind::Delete, ids.next());  // no anchor: not shown
  // Moves out of a footnote get no move number. So p1 takes number 1 and p2 number 2, although
  // this move comes first.
  mk(Kind::Move, note_para).from = ov_redline::Anchor{p1, std::nullopt};
  mk(Kind::Move, p1).from = ov_redline::Anchor{};
  mk(Kind::Move, p2);
  // Given out of order on purpose: the change at offset 5 comes before the one at 2. The span 5 to
  // 9 gives a range and an old text, while the empty span 2 to 2 gives an old text only.
  auto& t1 = mk(Kind::Text, p1);
  t1.new_ = ov_redline::Side{ov_redline::Span{p1, false, 5, 9}, {}, ""};
  t1.old = ov_redline::Side{std::nullopt, {ov_redline::Piece{ov_redline::piece::Text{"old", {}}}}, "old"};
  auto& t0 = mk(Kind::Text, p1);
  t0.new_ = ov_redline::Side{ov_redline::Span{p1, false, 2, 2}, {}, ""};
  t0.old = ov_redline::Side{std::nullopt, {ov_redline::Piece{ov_redline::piece::Text{"o", {}}}}, "o"};
  // The span is marked as heading, so the change is filed under the same id but apart from the
  // changes to the block's own text.
  auto& f = mk(Kind::Format, p1);
  f.new_ = ov_redline::Side{ov_redline::Span{p1, true, 0, 3}, {}, ""};
  f.old = ov_redline::Side{std::nullopt, {ov_redline::Piece{ov_redline::piece::Break{}}}, ""};
  auto& f2 = mk(Kind::Format, p1);
  f2.new_ = ov_redline::Side{ov_redline::Span{p1, true, 4, 6}, {}, ""};
  f2.old = ov_redline::Side{std::nullopt, {ov_redline::Piece{ov_redline::piece::Text{"a", {"strong", "em"}}}}, ""};
  // One style change can cover several blocks: its own and those listed as others.
  auto& s = mk(Kind::Style, p1);
  s.others = {p2};

  // The author is kept as given, with its ampersand unescaped.
  auto r = revisions::Revisions::make(base, cur, cs, "A & B");
  EXPECT_EQ(r.author, "A & B");
  // Seven deletions and moves leave three entries: gone, note_para and p1. The signatory, the
  // deletion without an anchor and the move of p2 without one are left out.
  ASSERT_EQ(r.lefts.size(), 3u);
  EXPECT_EQ(r.lefts[0].id, gone);
  EXPECT_FALSE(r.lefts[0].moved);
  EXPECT_EQ(r.lefts[0].after, p1);
  // A moved footnote paragraph is a deletion and an insertion; other moves count from 1.
  EXPECT_EQ(r.lefts[1].id, note_para);
  EXPECT_FALSE(r.lefts[1].moved);
  EXPECT_TRUE(r.lefts[2].moved);
  EXPECT_EQ(r.lefts[2].number, 1u);
  EXPECT_FALSE(r.whole.at(note_para).moved);
  EXPECT_TRUE(r.whole.at(p1).moved);
  EXPECT_EQ(r.whole.at(p2).number, 2u);  // moved here without an anchor: shown only at its new place
  // The key is the block's id and whether its heading is meant. The value holds the ranges of new
  // text first and the places of removed text second.
  const auto& [ranges, gones] = r.by_block.at({p1, false});
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].start, 5u);
  ASSERT_EQ(gones.size(), 2u);
  EXPECT_EQ(gones[0].at, 2u);  // sorted by offset
  const auto& heading = r.by_block.at({p1, true}).first;
  ASSERT_EQ(heading.size(), 2u);
  EXPECT_FALSE(heading[0].old);  // no text piece: written like inserted text
  EXPECT_EQ(*heading[1].old, (std::vector<std::string>{"strong", "em"}));
  EXPECT_EQ(r.restyled, (std::set<Id>{p1, p2}));
  // One flag for each block that left, all unset until take hands it out.
  EXPECT_EQ(r.taken, std::vector<bool>(3, false));
  EXPECT_TRUE(r.old_index.count(note_para));
  EXPECT_TRUE(r.old_index.count(gone));
  EXPECT_TRUE(r.old_paragraphs.count(gone));
  // The index also covers paragraphs inside footnotes, while this collection keeps to those
  // outside them.
  EXPECT_FALSE(r.old_paragraphs.count(note_para));
  // take hands out each left once.
  EXPECT_EQ(r.take([](const revisions::Left& l) { return !l.moved; }).size(), 2u);
  // The first call took the two entries that are not moves, so only the move of p1 is left, and
  // the call after this finds nothing.
  EXPECT_EQ(r.take([](const revisions::Left&) { return true; }).size(), 1u);
  EXPECT_TRUE(r.take([](const revisions::Left&) { return true; }).empty());
}

TEST(TrackedChanges, OldRunProperties) {
  // The output follows a fixed order, whatever the order of the names. A definition and strong
  // give one w:b, superscript wins when sub and sup stand together, and font, highlight and link
  // give nothing.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, ""},
      {{"definition"}, "<w:b/>"},
      {{"strong", "definition", "em"}, "<w:b/><w:i/>"},
      {{"sub", "sup", "underline", "strike", "small_caps", "caps"},
       "<w:caps/><w:smallCaps/><w:strike/><w:u w:val=\"single\"/><w:vertAlign w:val=\"superscript\"/>"},
      {{"sub", "font", "highlight", "link"}, "<w:vertAlign w:val=\"subscript\"/>"},
  };
  for (const auto& [names, want] : cases) EXPECT_EQ(revisions::rpr_of_names(names), want);
}

}  // namespace
}  // namespace ov_docx::test
