// The body writer: order, section properties, comment plan, signature opening, numbering ids
// and the broken-reference error.

#include <gtest/gtest.h>

#include "export_support.hpp"

namespace ov_docx::test {
namespace {

using comments::Thread;

std::string body_text(const Document& d, const PageLookup& pages = no_pages()) { return body_of(d, pages).document; }

TEST(BodyWriter, NumberIndentFromTheWidestClauseLabel) {
  Ids ids;
  EXPECT_EQ(body::number_indent(Document{}), 709);
  const Document small = doc_of({clause(ids, "A", {clause(ids, "B", {})})});
  EXPECT_EQ(body::number_indent(small), 709);
  // Ten clauses, the tenth with ten sub-clauses, the tenth of those with ten more: 10.10.10.
  auto tens = [&](std::vector<Block> last) {
    std::vector<Block> out;
    for (int i = 0; i < 9; ++i) out.push_back(clause(ids, "x", {}));
    out.push_back(clause(ids, "x", std::move(last)));
    return out;
  };
  std::vector<Block> inner;
  for (int i = 0; i < 10; ++i) inner.push_back(clause(ids, "x", {}));
  const Document wide = doc_of(tens(tens(std::move(inner))));
  EXPECT_EQ(body::number_indent(wide), 1069);
  const auto b = body_of(wide);
  EXPECT_EQ(b.number_indent_tw, 1069);
}

// The ids fit together: clause numbering takes abstract id 0 and numId 1, so lists begin at
// abstract id 1 and numId 2. The clause ids are reserved even though this document has no clause.
TEST(BodyWriter, NumberingIdsWithoutAHouseStyleAndPageSetup) {
  Ids ids;
  Document d = doc_of({para(ids, {text("x")})});
  auto b = body_of(d);
  EXPECT_EQ(b.clause_ids, (std::optional<std::pair<std::uint32_t, std::uint32_t>>{{0u, 1u}}));
  EXPECT_EQ(b.abstract_base, 1u);
  EXPECT_EQ(b.num_base, 2u);
  EXPECT_EQ(b.number_indent_tw, 709);
  EXPECT_TRUE(b.document.ends_with(
      "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rId6\"/><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
      "<w:pgMar w:top=\"1418\" w:right=\"1418\" w:bottom=\"1531\" w:left=\"1418\" w:header=\"709\" w:footer=\"709\" "
      "w:gutter=\"0\"/></w:sectPr>"))
      << b.document;

  // A house style without template styles (as from a PDF) gives only the page setup.
  House h;
  h.source = "pdf-layout";
  // The nine values all differ, so that swapped margins or distances would show. A width above the
  // height adds the landscape attribute.
  h.setup = ov_model::house::Setup{16838, 11906, 1000, 1100, 1200, 1300, 500, 600, 10};
  h.default_tab_tw = 567;
  // Names a style that the house does not have, as its style list is empty; the clause ids must
  // stay as before.
  h.roles["heading1"] = "Ueberschrift1";
  d.house = h;
  b = body_of(d);
  EXPECT_EQ(b.clause_ids, (std::optional<std::pair<std::uint32_t, std::uint32_t>>{{0u, 1u}}));
  EXPECT_NE(b.document.find("<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/><w:pgMar w:top=\"1000\" "
                            "w:right=\"1100\" w:bottom=\"1200\" w:left=\"1300\" w:header=\"500\" w:footer=\"600\" "
                            "w:gutter=\"10\"/>"),
            std::string::npos)
      << b.document;
  const auto p = parts::package(d, b, nullptr);
  const auto s = p.part("word/settings.xml");
  EXPECT_NE(std::string(s->begin(), s->end()).find("<w:defaultTabStop w:val=\"567\"/>"), std::string::npos);
}

// A house's clause levels count even when it brings no styles. The expected first level is read
// from the same preset data, so the test does not fix the preset's values. The ninth level must be
// plain decimal with the full chain from %1 to %9.
TEST(BodyWriter, HouseClauseLevelsWithoutTemplateStylesNumberTheClauses) {
  Ids ids;
  Document d = doc_of({clause(ids, "One", {})});
  House h;
  h.setup = ov_model::house::Setup{11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0};
  h.clauses = NumberingPreset(NumberingPreset::SwissArt).levels();
  d.house = h;
  const auto b = body_of(d);
  const auto p = parts::package(d, b, nullptr);
  const auto n = p.part("word/numbering.xml");
  const std::string t(n->begin(), n->end());
  const auto& L = h.clauses[0];
  EXPECT_NE(t.find("<w:lvl w:ilvl=\"0\"><w:start w:val=\"" + std::to_string(L.start) + "\"/><w:numFmt w:val=\"" +
                   xml::esc(L.format) + "\"/>"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("<w:lvlText w:val=\"" + xml::esc(L.text) + "\"/>"), std::string::npos) << t;
  EXPECT_NE(t.find("<w:lvl w:ilvl=\"8\"><w:start w:val=\"1\"/><w:numFmt w:val=\"decimal\"/><w:lvlText "
                   "w:val=\"%1.%2.%3.%4.%5.%6.%7.%8.%9\"/>"),
            std::string::npos);
}

// One text makes one run: tabs and line feeds become elements between the w:t pieces inside it,
// and the properties are written once. No empty w:t appears around them, and an empty text gives
// no run even when it has properties.
TEST(BodyWriter, RunsSplitLinesAndTabs) {
  EXPECT_EQ(body::run("a\tb\nc", ""),
            "<w:r><w:t xml:space=\"preserve\">a</w:t><w:tab/><w:t xml:space=\"preserve\">b</w:t><w:br/><w:t "
            "xml:space=\"preserve\">c</w:t></w:r>");
  EXPECT_TRUE(body::run("end\n", "<w:b/>").ends_with("<w:br/></w:r>"));
  EXPECT_TRUE(body::run("end\n", "<w:b/>").starts_with("<w:r><w:rPr><w:b/></w:rPr>"));
  EXPECT_EQ(body::run("\t\t", ""), "<w:r><w:tab/><w:tab/></w:r>");
  EXPECT_EQ(body::run("", "<w:b/>"), "");
}

TEST(BodyWriter, SignatureOpeningParagraphSpacing) {
  struct Case {
    std::optional<std::int32_t> style_before, local_before;
    const char* want;
  };
  // The space in effect is the local one if set, otherwise the style's, and less than 480 is
  // raised to 480. So 240 and no value at all give 480. A style's 600 is enough and nothing is
  // written, while a local 720 is written as it is. With style 600 and local 100 the local value
  // wins and is then raised to 480.
  const Case cases[] = {{240, std::nullopt, "w:before=\"480\""},
                        {600, std::nullopt, ""},
                        {std::nullopt, std::nullopt, "w:before=\"480\""},
                        {std::nullopt, 720, "w:before=\"720\""},
                        {600, 100, "w:before=\"480\""}};
  for (const auto& c : cases) {
    Ids ids;
    Document d = doc_of({para(ids, {text("Last words.")})});
    SignatureBlock s{.id = ids.next(), .intro = para(ids, {text("Signed in Zurich.")}, "signature")};
    if (c.local_before) s.intro.local = Local{.space_before_tw = c.local_before};
    d.signature = s;
    if (c.style_before) {
      StyleDef sig;
      sig.space_before_tw = c.style_before;
      ASSERT_TRUE(d.styles.set("signature", sig));
    }
    const std::string x = body_text(d);
    const auto at = x.find("Signed in Zurich.");
    // Searches back from the text to its paragraph start. The closing bracket in the pattern keeps
    // it from matching w:pPr, and the cut leaves the paragraph's properties without its text.
    const auto p = x.rfind("<w:p>", at);
    const std::string para_xml = x.substr(p, at - p);
    EXPECT_NE(para_xml.find("<w:pStyle w:val=\"Signature\"/><w:keepNext/>"), std::string::npos) << para_xml;
    if (*c.want) EXPECT_NE(para_xml.find(c.want), std::string::npos) << para_xml;
    else EXPECT_EQ(para_xml.find("w:spacing"), std::string::npos) << para_xml;
    // The paragraph before the signature block keeps with it.
    EXPECT_NE(x.find("<w:p><w:pPr><w:keepNext/></w:pPr><w:r><w:t xml:space=\"preserve\">Last words."), std::string::npos)
        << x;
  }
}

// Six threads, one per outcome. The first four are reported with their id and reason in thread
// order, the fifth has no messages, and the sixth is sent.
TEST(BodyWriter, CommentPlanReasonsInThreadOrder) {
  Ids ids;
  Footnote f{.id = ids.next()};
  f.paragraphs.push_back(para(ids, {text("A note on delivery.")}));
  Document d = doc_of({para(ids, {text("The Seller shall deliver."), Inline{f}})});
  // The quote is looked up in d, so the document must be complete before a thread is made. The
  // word nowhere does not occur in it, which leaves the fourth thread without a place.
  auto thread = [&](comments::ThreadKind kind, comments::ThreadStatus status, std::string_view quote,
                    std::size_t messages) {
    Thread t{.id = ids.next()};
    t.kind = kind;
    t.status = status;
    t.anchor = comments::find_text(d, quote);
    for (std::size_t k = 0; k < messages; ++k) t.messages.push_back({"m", std::nullopt, "Ann", 5, "text"});
    return t;
  };
  Negotiation n{d, {}};
  n.threads = {thread(comments::ThreadKind::note, comments::ThreadStatus::open, "Seller", 1),
               thread(comments::ThreadKind::comment, comments::ThreadStatus::resolved, "Seller", 1),
               thread(comments::ThreadKind::comment, comments::ThreadStatus::open, "note on", 1),
               thread(comments::ThreadKind::comment, comments::ThreadStatus::open, "nowhere", 1),
               thread(comments::ThreadKind::comment, comments::ThreadStatus::open, "deliver", 0),
               thread(comments::ThreadKind::comment, comments::ThreadStatus::open, "shall", 1)};
  const auto o = n.options();
  auto b = body::write(d, no_pages(), &o);
  ASSERT_TRUE(b);
  std::vector<std::string> reasons;
  for (const auto& [id, why] : b->report.skipped) reasons.push_back(why);
  EXPECT_EQ(reasons, (std::vector<std::string>{"an internal note", "already resolved", "it is in a footnote",
                                               "its place could not be found"}));
  EXPECT_EQ(b->report.skipped[0].first, n.threads[0].id);
  // The thread without messages holds nothing to send: neither counted nor skipped.
  EXPECT_EQ(b->report.sent, 1u);
  ASSERT_EQ(b->comments.size(), 1u);
  // Comment ids count the threads sent, from 0, and not the positions in the list: the sixth
  // thread gets 0.
  EXPECT_EQ(b->comments[0].id, 0u);
}

// Start and end are the same offset, 1 in abc, so the run is split into a and bc with the range
// between them. At equal offsets the start has to be written first, then the end and the reference
// run.
TEST(BodyWriter, ACommentOnAnEmptyStretchStartsBeforeItEnds) {
  Ids ids;
  Document d = doc_of({para(ids, {text("abc")})});
  Thread t{.id = ids.next()};
  t.kind = comments::ThreadKind::comment;
  // The flag is false for a place in a paragraph and true for one in a clause heading, as in the
  // next test; the number after it is the offset.
  t.anchor = comments::Anchor{{d.blocks[0].id(), false, 1}, {d.blocks[0].id(), false, 1}, ""};
  t.messages.push_back({"m", std::nullopt, "Ann", 0, "here"});
  Negotiation n{d, {t}};
  const auto o = n.options();
  auto b = body::write(d, no_pages(), &o);
  ASSERT_TRUE(b);
  EXPECT_NE(b->document.find("<w:r><w:t xml:space=\"preserve\">a</w:t></w:r><w:commentRangeStart w:id=\"0\"/>"
                             "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r><w:r><w:t "
                             "xml:space=\"preserve\">bc</w:t></w:r>"),
            std::string::npos)
      << b->document;
}

// The heading has no text to carry the comment. With a run-in paragraph the clause number stands
// on that paragraph, and without children on one of its own. The range must appear in both cases,
// and exactly once, so heading and paragraph must not both write it.
TEST(BodyWriter, ACommentOnTheEmptyHeadingOfAClauseStandsOnItsNumberedParagraph) {
  for (const bool run_in : {true, false}) {
    Ids ids;
    std::vector<Block> children;
    if (run_in) children.push_back(para(ids, {text("Run in.")}));
    Document d = doc_of({clause(ids, "", std::move(children))});
    const Id cid = d.blocks[0].id();
    comments::Thread t{.id = ids.next(), .kind = comments::ThreadKind::comment};
    t.anchor = comments::Anchor{{cid, true, 0}, {cid, true, 0}, ""};
    t.messages.push_back({"m", std::nullopt, "Ann", 0, "why?"});
    Negotiation n{d, {t}};
    const auto o = n.options();
    auto b = body::write(d, no_pages(), &o);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->report.sent, 1u);
    EXPECT_EQ(count_of(b->document, "<w:commentRangeStart w:id=\"0\"/><w:commentRangeEnd w:id=\"0\"/>"), 1u)
        << b->document;
  }
}

// A target id that no block has makes the export return an error instead of a document. The
// message gives the place by clause number, or as the text before the first clause, together with
// the words that precede the reference.
TEST(BodyWriter, BrokenReferencesRefuseTheExport) {
  Ids ids;
  const Id gone = ids.next();
  auto ref = [&] { return Inline{Xref{gone, XrefForm::number, std::nullopt, std::nullopt}}; };
  Document one = doc_of({para(ids, {text("See"), ref()})});
  auto r = clean(one, no_pages());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "the reference in the text before the first clause (after \u201cSee\u201d) points to text that was "
            "deleted; fix it before exporting");
  const auto& refs = std::get<DocxError::Broken>(r.error().value).refs;
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].target, gone.str());
  EXPECT_EQ(r.error().debug(), "Broken([Broken { target: \"" + std::string(gone.str()) +
                                   "\", problem: Missing, place: \"the text before the first clause (after "
                                   "\u201cSee\u201d)\" }])");

  // Clause 3.2, after six words and more.
  std::vector<Block> blocks;
  blocks.push_back(clause(ids, "One", {}));
  blocks.push_back(clause(ids, "Two", {}));
  blocks.push_back(clause(ids, "Three",
                          {clause(ids, "A", {}),
                           clause(ids, "B", {para(ids, {text("On Closing the Seller shall deliver"), ref(),
                                                        text(" and"), ref(), ref()})})}));
  Document three = doc_of(std::move(blocks));
  auto r3 = clean(three, no_pages());
  ASSERT_FALSE(r3);
  // All three references are broken. The message describes the first, quoting the six words before
  // it, and counts the other two.
  EXPECT_EQ(r3.error().text(),
            "the reference in clause 3.2 (after \u201cOn Closing the Seller shall deliver\u201d) points to text "
            "that was deleted (and 2 more broken references); fix it before exporting");

  EXPECT_EQ(problem_text(RefProblem::NoNumber),
            "something without a number; use a page reference or point it at a clause");
  EXPECT_EQ(problem_text(RefProblem::NoTitle), "something without a title; show its number instead");
}

TEST(BodyWriter, PageReferencesReadTheLookup) {
  Ids ids;
  Document d = doc_of({clause(ids, "Delivery", {}), para(ids, {})});
  const Id target = d.blocks[0].id();
  // The reference needs the clause's id, which is read from the built document, so the second
  // paragraph starts empty and is filled in here.
  std::get<Paragraph>(d.blocks[1].value).inlines = {text("see page "),
                                                    Inline{Xref{target, XrefForm::page, std::nullopt, std::nullopt}}};
  // With no page known, an ellipsis takes the number's place and the export still succeeds.
  EXPECT_NE(body_text(d).find("<w:t xml:space=\"preserve\">\u2026</w:t>"), std::string::npos);
  // Answers for the one target and gives nullopt for other ids, so the 3 in the text also shows
  // that the right id was looked up.
  const PageLookup three = [&](const Id& id) -> std::optional<std::uint32_t> {
    return id == target ? std::optional<std::uint32_t>(3) : std::nullopt;
  };
  EXPECT_NE(body_text(d, three).find("<w:r><w:t xml:space=\"preserve\">3</w:t></w:r>"), std::string::npos);
}

}  // namespace
}  // namespace ov_docx::test
