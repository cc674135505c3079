// The parts of an exported package: which parts, their relationships, settings, languages,
// fonts, comments and the carrier part.

#include <gtest/gtest.h>

#include "export_support.hpp"

namespace ov_docx::test {
namespace {

using comments::Thread;

// The default text contains the word Seller, which thread_on uses as its default quote. A test
// that passes other text and wants a thread must pass a fitting quote too.
Document one_paragraph(Ids& ids, std::string t = "The Seller shall deliver the Shares.") {
  return doc_of({para(ids, {text(std::move(t))})});
}

// Builds a thread anchored by searching the document for the quote, so the quote has to occur in
// the document that is exported later. All messages share one author and the time 0, which makes
// the initials NEW and the date 1970-01-01 predictable in the output.
Thread thread_on(Ids& ids, const Document& d, comments::ThreadKind kind, std::vector<std::string> messages,
                 std::string_view quote = "Seller") {
  Thread t{.id = ids.next()};
  t.kind = kind;
  t.anchor = comments::find_text(d, quote);
  for (auto& m : messages) t.messages.push_back(comments::Message{"m", std::nullopt, "North East West", 0, m});
  return t;
}

TEST(ExportPackage, TheMinimalCleanPackageAndWhatNegotiationAddsAndDrops) {
  Ids ids;
  const Document d = one_paragraph(ids);
  auto bytes = clean(d, no_pages());
  ASSERT_TRUE(bytes);
  const auto parts = parts_of(*bytes);
  // Compared for equality with the sorted part names, so an extra part fails the test just as a
  // missing one does. No comments, header or media part may appear for a document that needs none.
  const std::vector<std::string> want = {
      "[Content_Types].xml", "_rels/.rels",        "docProps/app.xml",     "docProps/core.xml",
      "word/_rels/document.xml.rels", "word/document.xml", "word/fontTable.xml", "word/footer1.xml",
      "word/footnotes.xml",  "word/numbering.xml", "word/settings.xml",    "word/styles.xml"};
  EXPECT_EQ(names_of(parts), want);
  EXPECT_EQ(parts.at("docProps/core.xml").find("dc:creator"), std::string::npos);

  Negotiation n{d, {}};
  auto neg = negotiation(d, no_pages(), n.options());
  ASSERT_TRUE(neg);
  const auto np = parts_of(neg->bytes);
  std::vector<std::string> more = want;
  for (const char* p : {"customXml/_rels/item1.xml.rels", "customXml/item1.xml", "customXml/itemProps1.xml"})
    more.push_back(p);
  // The carrier parts were appended at the end, but by name they belong between _rels and
  // docProps. Without sorting, the comparison would fail on order alone.
  std::sort(more.begin(), more.end());
  EXPECT_EQ(names_of(np), more);
  EXPECT_NE(np.at("word/_rels/document.xml.rels").find("Id=\"rIdCarrier\""), std::string::npos);
  EXPECT_NE(np.at("[Content_Types].xml").find("/customXml/itemProps1.xml"), std::string::npos);
  const std::string& s = np.at("word/settings.xml");
  EXPECT_NE(s.find("<w:trackRevisions/>"), std::string::npos);
  EXPECT_NE(s.find("<w:docVar w:name=\"OV_DOC\" w:val=\"doc-1\"/><w:docVar w:name=\"OV_VER\" w:val=\"ver-1\"/>"),
            std::string::npos);
  // This setting makes Word strip author names when it saves, which would make the changes and
  // comments of the parties anonymous. The removal of dates stays on in a negotiation export all
  // the same.
  EXPECT_EQ(s.find("<w:removePersonalInformation/>"), std::string::npos);
  EXPECT_NE(s.find("<w:removeDateAndTime/>"), std::string::npos);
  // The package without a house style falls back to 709; a house brings its own default tab
  // distance.
  EXPECT_NE(parts.at("word/settings.xml").find("<w:defaultTabStop w:val=\"709\"/>"), std::string::npos);
}

TEST(ExportPackage, CarrierItemIdsAndEscapedIds) {
  // Fixed expected values pin the calculation down: the item id follows from the document id
  // alone, so exporting the same document again gives the same id. A changed algorithm would fail
  // here.
  EXPECT_EQ(parts::carrier_item_id(""), "{CBF29CE4-8422-2325-6C62-272E07BB0142}");
  EXPECT_EQ(parts::carrier_item_id("abc"), "{E71FA219-0541-574B-8B7E-BB2D468F71E6}");
  Ids ids;
  const Document d = one_paragraph(ids);
  Negotiation n{d, {}};
  auto o = n.options();
  // An ampersand and a quote would both break an attribute value if they were written raw. Each
  // place that carries the ids, the settings as well as the carrier part, has to escape them by
  // itself.
  o.document_id = "a&b\"c";
  o.version_id = "v&1";
  auto neg = negotiation(d, no_pages(), o);
  ASSERT_TRUE(neg);
  const auto parts = parts_of(neg->bytes);
  EXPECT_NE(parts.at("word/settings.xml").find("w:val=\"a&amp;b&quot;c\""), std::string::npos);
  EXPECT_NE(parts.at("customXml/item1.xml").find("id=\"a&amp;b&quot;c\" version=\"v&amp;1\""), std::string::npos);
  // The item id is computed from the raw document id, not from its escaped form.
  EXPECT_NE(parts.at("customXml/itemProps1.xml").find(parts::carrier_item_id("a&b\"c")), std::string::npos);
  EXPECT_NE(parts.at("customXml/item1.xml").find("<ov:doc xmlns:ov=\"urn:quillmark:carrier\""), std::string::npos);
}

TEST(ExportPackage, CommentsOfANegotiationExport) {
  Ids ids;
  const Document d = one_paragraph(ids);
  Negotiation n{d, {}};
  // One thread with two messages becomes two Word comments, with ids 0 and 1. The line break in
  // the first message splits it into two paragraphs within the same comment.
  n.threads.push_back(thread_on(ids, d, comments::ThreadKind::comment, {"a\nb", "fine"}));
  auto neg = negotiation(d, no_pages(), n.options());
  ASSERT_TRUE(neg);
  // Counts threads, not messages: two comments are written here, but one thread was sent.
  EXPECT_EQ(neg->report.sent, 1u);
  const auto parts = parts_of(neg->bytes);
  const std::string& c = parts.at("word/comments.xml");
  // Only the last paragraph of a comment carries a paraId, here the one with b, because
  // commentsExtended refers to a comment by its last paragraph. The annotation mark stands in the
  // first paragraph only.
  EXPECT_NE(c.find("<w:comment w:id=\"0\" w:author=\"North East West\" w:date=\"1970-01-01T00:00:00Z\" "
                   "w:initials=\"NEW\"><w:p><w:r><w:annotationRef/></w:r><w:r><w:t xml:space=\"preserve\">a</w:t>"
                   "</w:r></w:p><w:p w14:paraId=\"10000000\" w14:textId=\"77777777\"><w:r><w:t "
                   "xml:space=\"preserve\">b</w:t></w:r></w:p></w:comment>"),
            std::string::npos)
      << c;
  const std::string& ex = parts.at("word/commentsExtended.xml");
  // The second message names the first one's paraId as its parent, which is what makes Word show
  // it as a reply and not as a separate comment.
  EXPECT_NE(ex.find("<w15:commentEx w15:paraId=\"10000000\" w15:done=\"0\"/><w15:commentEx w15:paraId=\"10000001\" "
                    "w15:paraIdParent=\"10000000\" w15:done=\"0\"/>"),
            std::string::npos)
      << ex;
  EXPECT_NE(parts.at("[Content_Types].xml").find("/word/comments.xml"), std::string::npos);
  EXPECT_NE(parts.at("word/_rels/document.xml.rels").find("Id=\"rIdCommentsEx\""), std::string::npos);
  const std::string& doc = parts.at("word/document.xml");
  // A reply shares the anchor of its thread, so both ranges open at the same place. Each comment
  // also needs its own range end and reference run, which is checked for the reply below.
  EXPECT_NE(doc.find("<w:commentRangeStart w:id=\"0\"/><w:commentRangeStart w:id=\"1\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/></w:r>"), std::string::npos);
}

TEST(ExportPackage, OnlyInternalNotesWriteNoCommentsPart) {
  Ids ids;
  const Document d = one_paragraph(ids);
  Negotiation n{d, {}};
  // Two notes, so that the report has to list each skipped thread with its reason and not merely
  // the first.
  n.threads.push_back(thread_on(ids, d, comments::ThreadKind::note, {"ours"}));
  n.threads.push_back(thread_on(ids, d, comments::ThreadKind::note, {"ours too"}));
  auto neg = negotiation(d, no_pages(), n.options());
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->report.sent, 0u);
  ASSERT_EQ(neg->report.skipped.size(), 2u);
  for (const auto& [id, why] : neg->report.skipped) EXPECT_EQ(why, "an internal note");
  const auto parts = parts_of(neg->bytes);
  EXPECT_FALSE(parts.count("word/comments.xml"));
  // The shortened search text covers both the start and the end marker. A marker left in the body
  // would refer to a comment that no part defines and would reveal that a note exists.
  EXPECT_EQ(parts.at("word/document.xml").find("commentRange"), std::string::npos);
}

TEST(ExportPackage, LanguagesAndFonts) {
  // German, French and Italian get their Swiss variants, and everything else falls back to en-GB.
  // The three-letter deu shows that the code is compared whole and not by its first two letters.
  const std::pair<const char*, const char*> langs[] = {
      {"de", "de-CH"}, {"fr", "fr-CH"}, {"it", "it-CH"}, {"en", "en-GB"}, {"es", "en-GB"}, {"deu", "en-GB"}};
  for (const auto& [lang, want] : langs) {
    Ids ids;
    Document d = one_paragraph(ids);
    d.lang = lang;
    const body::Body b = body_of(d);
    const auto p = parts::package(d, b, nullptr);
    const auto styles = p.part("word/styles.xml");
    ASSERT_TRUE(styles);
    const std::string s(styles->begin(), styles->end());
    EXPECT_NE(s.find(std::string("<w:lang w:val=\"") + want + "\"/>"), std::string::npos) << lang;
  }

  // Puts one run per family into a single paragraph and returns the font table as text. With an
  // empty list the paragraph has no runs, which leaves just the fonts that the styles themselves
  // bring in.
  auto font_table = [](std::vector<std::string> families) {
    Ids ids;
    std::vector<Inline> runs;
    for (auto& f : families) runs.push_back(text("x", {Mark{Mark::Font{f, std::nullopt, std::nullopt}}}));
    Document d = doc_of({para(ids, runs)});
    const auto p = parts::package(d, body_of(d), nullptr);
    const auto t = p.part("word/fontTable.xml");
    return std::string(t->begin(), t->end());
  };
  // Using both families must still give one Arial entry, as a font may be listed under its name
  // only once.
  const std::string both = font_table({"Arial", "Liberation Sans"});
  EXPECT_EQ(count_of(both, "<w:font w:name=\"Arial\">"), 1u) << both;
  EXPECT_NE(both.find("<w:font w:name=\"Arial\"><w:family w:val=\"auto\"/><w:pitch w:val=\"variable\"/></w:font>"),
            std::string::npos)
      << both;
  // Times New Roman appears although no run asks for a font. The alternative name lets a system
  // without it choose the metric-compatible Liberation Serif.
  const std::string serif = font_table({});
  EXPECT_NE(serif.find("<w:font w:name=\"Times New Roman\"><w:altName w:val=\"Liberation Serif\"/><w:family "
                       "w:val=\"roman\"/><w:pitch w:val=\"variable\"/></w:font>"),
            std::string::npos)
      << serif;
}

TEST(ExportPackage, TheFootnoteTextStyleIsSingleSpacedWithoutDoubledAttributes) {
  struct Case {
    const char* what;
    StyleDef footnote;
    std::string want;
  };
  StyleDef lined;
  // The exact line spacing is there to be overridden: the expected output keeps 240 auto, and only
  // the space after of 60 is taken from this style.
  lined.line = LineSpacing::exact(300);
  lined.space_after_tw = 60;
  StyleDef indented;
  // An own left indent replaces the built-in indent as a whole. The result has left 100 and no
  // hanging, not 100 combined with the built-in hanging of 284.
  indented.indent_left_tw = 100;
  const std::vector<Case> cases = {
      {"the built-in spacing", StyleDef{},
       "<w:spacing w:line=\"240\" w:lineRule=\"auto\" w:after=\"40\"/><w:ind w:left=\"284\" w:hanging=\"284\"/>"},
      {"its own line and space after", lined,
       "<w:spacing w:line=\"240\" w:lineRule=\"auto\" w:after=\"60\"/><w:ind w:left=\"284\" w:hanging=\"284\"/>"},
      {"its own left indent", indented,
       "<w:spacing w:line=\"240\" w:lineRule=\"auto\" w:after=\"40\"/><w:ind w:left=\"100\"/>"},
  };
  for (const auto& c : cases) {
    Ids ids;
    Document d = one_paragraph(ids);
    ASSERT_TRUE(d.styles.set("footnote", c.footnote));
    const auto p = parts::package(d, body_of(d), nullptr);
    const auto st = p.part("word/styles.xml");
    const std::string s(st->begin(), st->end());
    const auto at = s.find("w:styleId=\"FootnoteText\"");
    ASSERT_NE(at, std::string::npos);
    // Cut down to this one style, since other styles in the part may have line spacing too and
    // would upset the count below.
    const std::string style = s.substr(at, s.find("</w:style>", at) - at);
    EXPECT_NE(style.find("<w:pPr>" + c.want), std::string::npos) << c.what << "\n" << style;
    // A repeated attribute makes the XML malformed, so the built-in spacing and the style's own
    // have to be merged into one element before writing.
    EXPECT_EQ(count_of(style, "w:line="), 1u) << c.what;
  }
}

TEST(ExportPackage, HyperlinksGetRelationshipsFromRId7) {
  Ids ids;
  auto link = [](const char* href) { return std::vector<Mark>{Mark{Mark::Link{href}}}; };
  // Plain blanks separate the links, so each stays a link of its own. Relationship ids are given
  // in order of appearance, which makes them rId7, rId8 and rId9, and a mail address is treated as
  // an external target like a web address.
  Document d = doc_of({para(ids, {text("a", link("https://a.example")), text(" "), text("b", link("https://b.example")),
                                  text(" "), text("c", link("mailto:c@example.com"))})});
  auto bytes = clean(d, no_pages());
  ASSERT_TRUE(bytes);
  const auto parts = parts_of(*bytes);
  const std::string& rels = parts.at("word/_rels/document.xml.rels");
  for (const auto& [id, target] : std::vector<std::pair<const char*, const char*>>{
           {"rId7", "https://a.example"}, {"rId8", "https://b.example"}, {"rId9", "mailto:c@example.com"}})
    EXPECT_NE(rels.find(std::string("<Relationship Id=\"") + id +
                        "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
                        "Target=\"" + target + "\" TargetMode=\"External\"/>"),
              std::string::npos)
        << id;
}

TEST(ExportPackage, MediaGiveOneDefaultContentTypeEach) {
  Ids ids;
  Document d = one_paragraph(ids);
  House h;
  h.setup = ov_model::house::Setup{11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0};
  // The repeated png is the point of the test: a package may declare the default type of an
  // extension only once, however many pictures use it.
  for (const char* kind : {"png", "jpeg", "png"}) {
    Image im;
    im.pages = "all";
    im.part = "header";
    im.kind = kind;
    // These bytes are no real picture. The kind alone decides the file extension and the content
    // type, and the data is stored as base64 in the house.
    im.data = ov_model::house::base64_encode(std::string_view("img"));
    h.images.push_back(im);
  }
  d.house = h;
  const auto p = parts::package(d, body_of(d), nullptr);
  const auto ct = p.part("[Content_Types].xml");
  const std::string t(ct->begin(), ct->end());
  EXPECT_EQ(count_of(t, "<Default Extension=\"png\" ContentType=\"image/png\"/>"), 1u);
  EXPECT_EQ(count_of(t, "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"), 1u);
  // The number counts all pictures together and not per kind, so the jpeg in second place is
  // image2 and not image1.
  EXPECT_TRUE(p.part("word/media/image1.png"));
  EXPECT_TRUE(p.part("word/media/image2.jpeg"));
  // A picture's relationship id is looked up in the part that uses it, so pictures in the header
  // need a relationship file next to the header; entries in that of the document would not be
  // found.
  EXPECT_TRUE(p.part("word/_rels/header1.xml.rels"));
}

}  // namespace
}  // namespace ov_docx::test
