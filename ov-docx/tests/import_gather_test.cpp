// The reader's small gathering operations, and the running-head reader's remaining cases.

#include <gtest/gtest.h>

#include "import_support.hpp"
#include "ov_docx/import/cx.hpp"
#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/running.hpp"
#include "ov_docx/ns.hpp"

namespace ov_docx::test {
namespace {

using namespace import;

// The fragments use prefixes without declaring them, so the wrapper declares them and also lets
// several siblings stand side by side. The tree's root is then this wrapper, which is why callers
// go on to its first child.
std::string w_doc(std::string_view inner) { return "<w:root " + std::string(kNs) + ">" + std::string(inner) + "</w:root>"; }

// The x attributes are labels that let the test tell which element came back and in what order.
TEST(ImportGather, SectionsRowsTextBoxes) {
  auto sections = tree_of(w_doc("<w:p><w:pPr><w:sectPr w:x=\"1\"/></w:pPr></w:p><w:p><w:pPr><w:sectPr w:x=\"2\"/></w:pPr>"
                                "</w:p><w:sectPr w:x=\"3\"/>"));
  // Section properties are found both inside a paragraph's properties and directly under the root,
  // in document order. The last one listed is the one that closes the body.
  auto list = section_list(sections.root());
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2].attr(ns::w, "x"), "3");

  auto table = tree_of(w_doc(
      "<w:tbl><w:tblPr/><w:tblGrid/><w:tr w:x=\"a\"/><w:sdt><w:sdtContent><w:tr w:x=\"b\"><w:tc><w:tbl>"
      "<w:tr w:x=\"nested\"/></w:tbl></w:tc></w:tr></w:sdtContent></w:sdt><w:tr w:x=\"c\"/></w:tbl>"));
  std::vector<std::string> rows;
  // A row wrapped in a content control counts as a row of the table, while the row labelled
  // "nested" belongs to the table inside a cell and must stay out.
  for (xml::Node tr : table_rows(*table.root().elements().begin())) rows.emplace_back(*tr.attr(ns::w, "x"));
  EXPECT_EQ(rows, (std::vector<std::string>{"a", "b", "c"}));

  auto box = tree_of(w_doc(
      "<w:pict><v:shape xmlns:v=\"urn:v\"><v:textbox><w:txbxContent><w:p><w:r><w:t>outer </w:t></w:r></w:p>"
      "<w:p><w:r><w:pict><w:txbxContent><w:p><w:r><w:t>inner</w:t></w:r></w:p></w:txbxContent></w:pict></w:r></w:p>"
      "</w:txbxContent></v:textbox></v:shape></w:pict>"));
  // Each text box gets its own entry. The outer one also takes in the text of the box inside it,
  // so "inner" appears twice: at the end of the first entry and alone as the second.
  EXPECT_EQ(text_box_texts(box.root()), (std::vector<std::string>{"outer inner", "inner"}));
}

TEST(ImportGather, SignatureLinesCommentsAndTrackedText) {
  std::vector<ov_model::Block> blocks;
  auto gen = ov_model::IdGen::seeded(2);
  blocks.emplace_back(ov_model::Paragraph{gen.next_id(), "body", std::nullopt, {ov_model::Text{" Acme ", {}}}});
  blocks.emplace_back(ov_model::Paragraph{gen.next_id(), "body", std::nullopt, {ov_model::Text{"  ", {}}}});
  blocks.emplace_back(ov_model::Paragraph{gen.next_id(), "body", std::nullopt, {ov_model::Text{"By:", {}}}});
  // The blank paragraph is left out, but the lines that are kept are not trimmed: " Acme " keeps
  // both spaces.
  EXPECT_EQ(signature_lines(blocks), (std::vector<std::string>{" Acme ", "By:"}));

  auto c = tree_of(w_doc("<w:comment><w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t>a</w:t>"
                         "<w:tab/><w:t>b</w:t><w:br/></w:r></w:p><w:sdt/><w:p/></w:comment>"));
  // The tab inside w:tabs defines a tab stop and must not turn into a character; only the one in
  // the run becomes "\t". The break gives "\n". An empty paragraph still yields an empty string,
  // while the empty content control yields nothing.
  EXPECT_EQ(comment_paragraphs(c.root().first_child()), (std::vector<std::string>{"a\tb\n", ""}));

  auto del = tree_of(w_doc("<w:del><w:r><w:delText>gone </w:delText></w:r><w:r><w:t>text</w:t></w:r></w:del>"));
  // Reads w:delText and w:t alike, so "gone " and "text" come out as one string.
  EXPECT_EQ(tracked_text(del.root().first_child()), "gone text");
}

TEST(ImportGather, RelationshipsOfATypeAndLevelOverrides) {
  package::Package p;
  // The part name follows the package convention: the relationships of word/document.xml are kept
  // in a _rels folder beside it.
  p.set("word/_rels/document.xml.rels",
        bytes("<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"a\" Type=\"t/comments\" Target=\"c1.xml\"/>"
              "<Relationship Id=\"b\" Type=\"t/comments\" Target=\"https://x/c.xml\" TargetMode=\"External\"/>"
              "<Relationship Id=\"c\" Type=\"t/comments\" Target=\"c2.xml\"/></Relationships>"));
  Texts texts(p);
  auto rels = Rels::of(texts, "word/document.xml");
  ASSERT_TRUE(rels);
  // The end of the type is enough to match. Targets come back resolved against the folder of the
  // main part, so "c1.xml" becomes "word/c1.xml", and the external target is left out because it
  // names no part of the package.
  EXPECT_EQ(rels->of_type("/comments"), (std::vector<std::string>{"word/c1.xml", "word/c2.xml"}));

  auto numbering = tree_of("<w:numbering " + std::string(kNs) +
                           "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl>"
                           "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/>"
                           "<w:lvlOverride w:ilvl=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl></w:lvlOverride>"
                           "<w:lvlOverride w:ilvl=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"upperRoman\"/></w:lvl></w:lvlOverride>"
                           "<w:lvlOverride w:ilvl=\"1\"/></w:num></w:numbering>");
  Numbering n = Numbering::read(numbering);
  // The override for level 1 holds no w:lvl, so it adds no entry and a single level is left.
  ASSERT_EQ(n.nums.at("1").levels.size(), 1u);
  // Level 0 is overridden twice and the later one wins: "upperRoman", not the "decimal" before it
  // and not the "bullet" of the abstract numbering.
  EXPECT_EQ(n.nums.at("1").levels.at(0).format, "upperRoman");
}

TEST(ImportGather, CellBlocksHoldNoClauses) {
  Docx d;
  d.styles("<w:style w:type=\"paragraph\" w:styleId=\"H\"><w:name w:val=\"heading 1\"/></w:style>");
  d.numbering(
      "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
      "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>");
  // The paragraph is at level 1 of a "%1.%2" decimal numbering, yet within a cell it must come
  // back as a plain paragraph, as the P line under "D 1,1" shows.
  d.body = "<w:tbl><w:tr><w:tc><w:p><w:pPr><w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"1\"/></w:numPr></w:pPr>"
           "<w:r><w:t>numbered</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p><w:r><w:t>end</w:t></w:r></w:p>";
  EXPECT_EQ(outline(imported(d).document), "T\n  R\n    D 1,1\n      P numbered\nP end\n");
}

// The expected line has three places, and a w:tab moves on to the next: after two tabs "R" is in
// the third, where the "end" alignment also puts its text. A w:ptab does not move on, so "a" and
// "b" stay together as "ab". Symbols and soft hyphens add nothing, and a page break adds nothing
// where a text-wrapping break gives a line feed.
TEST(ImportRunningHeads, RemainingCases) {
  const std::string page_field = "<w:fldSimple w:instr=\"PAGE\"/>";
  struct Case {
    std::string name;
    std::string header;
    ov_model::Line line;
  } cases[] = {
      {"page field in another field's result",
       "<w:p><w:r><w:fldChar w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>IF 1</w:instrText></w:r>"
       "<w:r><w:fldChar w:fldCharType=\"separate\"/></w:r>" + page_field + "<w:r><w:fldChar w:fldCharType=\"end\"/></w:r></w:p>",
       {"{page}", "", ""}},
      {"positional tab, symbol and soft hyphen",
       "<w:p><w:r><w:t>a</w:t><w:ptab/><w:sym w:char=\"F0\"/><w:softHyphen/><w:t>b</w:t></w:r></w:p>", {"ab", "", ""}},
      {"line break and page break",
       "<w:p><w:pPr><w:jc w:val=\"end\"/></w:pPr><w:r><w:t>a</w:t><w:br w:type=\"textWrapping\"/><w:t>b</w:t>"
       "<w:br w:type=\"page\"/><w:t>c</w:t></w:r></w:p>",
       {"", "", "a\nbc"}},
      {"two tabs and a word", "<w:p><w:r><w:tab/><w:tab/><w:t>R</w:t></w:r></w:p>", {"", "", "R"}},
      {"deleted text", "<w:p><w:del><w:r><w:t>gone</w:t></w:r></w:del><w:ins><w:r><w:t>kept</w:t></w:r></w:ins></w:p>",
       {"kept", "", ""}},
      {"content control in a cell",
       "<w:tbl><w:tr><w:sdt><w:sdtContent><w:tc><w:sdt><w:sdtContent><w:p><w:r><w:t>[Name]</w:t></w:r></w:p>"
       "</w:sdtContent></w:sdt></w:tc></w:sdtContent></w:sdt></w:tr></w:tbl>",
       {"[Name]", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx d;
    // The section names the header by the id "h", so the part has to be added under that same id.
    d.body = "<w:p/><w:sectPr><w:headerReference r:id=\"h\"/></w:sectPr>";
    d.marginal("header", "h", c.header);
    auto out = imported(d);
    EXPECT_EQ(out.document.page.default_.header, c.line);
  }
}

TEST(ImportRunningHeads, PairsAndNotes) {
  {
    Docx d;  // no sections: empty default lines; the even pair follows the settings
    d.settings("<w:evenAndOddHeaders/>");
    auto out = imported(d);
    EXPECT_EQ(out.document.page.default_, ov_model::Pair{});
    EXPECT_FALSE(out.document.page.first);
    // With the setting on, the even pair is present but empty, which differs from a pair that is
    // not set at all.
    EXPECT_EQ(out.document.page.even, std::optional<ov_model::Pair>(ov_model::Pair{}));
  }
  {
    Docx d;  // a later section with titlePg and only an added even reference
    d.body = "<w:p><w:pPr><w:sectPr><w:headerReference r:id=\"h\"/></w:sectPr></w:pPr></w:p>"
             "<w:sectPr><w:headerReference r:id=\"h\"/><w:headerReference w:type=\"even\" r:id=\"h\"/><w:titlePg/></w:sectPr>";
    d.marginal("header", "h",
               "<w:p><w:r><w:t>H</w:t><w:pict><w:txbxContent><w:p><w:r><w:t>two</w:t></w:r><w:r><w:t>words</w:t></w:r>"
               "</w:p></w:txbxContent></w:pict></w:r></w:p>");
    auto out = imported(d);
    // The first section has no title page, and turning one on in a later section does not bring a
    // first-page pair. The even reference brings none either, as this package does not switch on
    // even and odd headers.
    EXPECT_FALSE(out.document.page.first);
    EXPECT_FALSE(out.document.page.even);
    EXPECT_EQ(note_count(out.report, "section-headers"), 0u);
    // The text box does not become part of the header line. Its text is reported under
    // "header-picture" instead, with the two runs reading as "two words".
    EXPECT_EQ(out.document.page.default_.header.left, "H");
    const auto* n = find_note(out.report, "header-picture");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->examples, std::vector<std::string>{"two words"});
  }
  {
    Docx d;  // a header part that is not well-formed ends the import
    d.body = "<w:p/><w:sectPr><w:headerReference r:id=\"h\"/></w:sectPr>";
    d.marginal("header", "h", "");
    // Replaces the text after marginal() has added the relationship, so the reader still finds the
    // part and fails on parsing it.
    d.parts["h.xml"] = "<w:hdr";
    auto gen = ov_model::IdGen::seeded(1);
    // Called directly because imported() would count the expected error as a test failure. Only
    // the start of the message is compared, since what follows is the reason given for that
    // particular damage.
    auto out = import::import(d.bytes(), gen);
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().text().starts_with("the part word/h.xml cannot be read: ")) << out.error().text();
  }
}

}  // namespace
}  // namespace ov_docx::test
