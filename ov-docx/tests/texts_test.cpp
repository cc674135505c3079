// Part texts and relationships.

#include <gtest/gtest.h>

#include "ov_docx/import/texts.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

using import::ImportError;
using import::Rels;
using import::Texts;

// Checks the two layers between a package and its XML parts. Texts decodes the parts that hold XML
// and parses one on request; Rels finds the relationship part that belongs to a given part, reads
// it through Texts, and resolves its targets to package names. A parse failure in the lower layer
// must therefore surface unchanged from the upper one. The helpers below build relationship parts
// from short pieces so that each test shows only the entries it is about.
constexpr std::string_view kRelsHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
// Kept apart from the head because this is the prefix of the relationship types, not the namespace
// of the elements that carry them.
constexpr std::string_view kOfficeNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

std::string rels_text(std::string_view body) { return std::string(kRelsHead) + std::string(body) + "</Relationships>"; }

// Values are pasted in without escaping, so a target containing an ampersand must be passed
// already escaped. An empty mode leaves TargetMode out, which makes the entry internal.
std::string rel(std::string_view id, std::string_view type, std::string_view target, std::string_view mode = "") {
  std::string out = "<Relationship Id=\"" + std::string(id) + "\" Type=\"" + std::string(type) + "\" Target=\"" +
                    std::string(target) + "\"";
  if (!mode.empty()) out += " TargetMode=\"" + std::string(mode) + "\"";
  return out + "/>";
}

std::string type(std::string_view last) { return std::string(kOfficeNs) + "/" + std::string(last); }

// Parts are picked by the suffixes .xml and .rels, not by content, and broken bytes are replaced
// instead of failing the part.
TEST(Texts, DecodesXmlAndRelationshipPartsOnly) {
  package::Package p = package_of({{"word/document.xml", "\xEF\xBB\xBF\xEF\xBB\xBF<w:document/>"},
                                   {"_rels/.rels", "<Relationships/>"},
                                   {"customXml/item1.xml", "<ov:doc xmlns:ov=\"urn:x\"/>"},
                                   {"word/media/image1.png", "\x89PNG"},
                                   {"word/bad.xml", "<a>caf\xE9 \xC3</a>"},
                                   {"word/upper.XML", "<a/>"},
                                   {"word/inner\xEF\xBB\xBF.xml", "x\xEF\xBB\xBFy"}});
  Texts texts(p);
  // All seven parts are listed, in sorted order and not in the order given, whether or not they
  // have a text.
  EXPECT_EQ(texts.names, (std::vector<std::string>{"_rels/.rels", "customXml/item1.xml", "word/bad.xml",
                                                   "word/document.xml", "word/inner\xEF\xBB\xBF.xml",
                                                   "word/media/image1.png", "word/upper.XML"}));
  EXPECT_EQ(texts.texts.size(), 5u);
  EXPECT_EQ(texts.texts.at("word/document.xml"), "<w:document/>") << "every leading byte order mark goes";
  // Each broken sequence becomes one replacement character: the lone E9 before the space, and the
  // C3 whose second byte is missing because a tag follows.
  EXPECT_EQ(texts.texts.at("word/bad.xml"), "<a>caf\xEF\xBF\xBD \xEF\xBF\xBD</a>");
  EXPECT_EQ(texts.texts.at("word/inner\xEF\xBB\xBF.xml"), "x\xEF\xBB\xBFy") << "only leading marks are taken";
  EXPECT_FALSE(texts.texts.contains("word/media/image1.png"));
  EXPECT_FALSE(texts.texts.contains("word/upper.XML")) << "the suffix test is case-sensitive";

  auto doc = texts.xml("word/document.xml");
  // Two levels are tested: the outer one says that parsing did not fail, the inner one that there
  // was a text to parse.
  ASSERT_TRUE(doc && *doc);
  EXPECT_EQ((*doc)->root().name(), "w:document");
  auto missing = texts.xml("word/none.xml");
  // A part that does not exist is no error, so callers can ask for optional parts without checking
  // the names first.
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  auto picture = texts.xml("word/media/image1.png");
  ASSERT_TRUE(picture);
  EXPECT_FALSE(*picture) << "a part without text parses as none";
}

TEST(Texts, APartThatDoesNotParseNamesItselfAndTheReason) {
  Texts texts(package_of({{"word/styles.xml", "<w:styles><w:style></w:styles>"}}));
  auto tree = texts.xml("word/styles.xml");
  ASSERT_FALSE(tree);
  // Byte 21 is the name inside the wrong closing tag: 10 bytes of w:styles, 9 of w:style, then the
  // two characters that open a closing tag.
  EXPECT_EQ(tree.error(), (ImportError::Unreadable{"word/styles.xml", "start-end tags mismatch at byte 21"}));
  EXPECT_EQ(tree.error().text(), "the part word/styles.xml cannot be read: start-end tags mismatch at byte 21");
}

// The wording is fixed for each kind of error because text() is what a reader of the message gets
// to see.
TEST(ImportErrors, ThreeTexts) {
  EXPECT_EQ(ImportError(ImportError::NotWord{"no main document part"}).text(), "not a Word document: no main document part");
  EXPECT_EQ(ImportError(ImportError::Unreadable{"word/document.xml", "x"}).text(),
            "the part word/document.xml cannot be read: x");
  EXPECT_EQ(ImportError(ImportError::Unholdable{"block 3: empty"}).text(),
            "the import made a document the editor cannot hold (block 3: empty); please report this file");
}

// The companion of word/document.xml is word/_rels/document.xml.rels, and the empty name stands
// for the package itself. Targets resolve against the folder of the owning part, so the same
// styles.xml would mean another part elsewhere.
TEST(Rels, CompanionPartNamesAndTargets) {
  Texts texts(package_of({
      {"_rels/.rels", rels_text(rel("rId1", type("officeDocument"), "word/document.xml") +
                                rel("rId2", type("extended-properties"), "/docProps/app.xml"))},
      {"word/_rels/document.xml.rels",
       rels_text(rel("rId1", type("styles"), "styles.xml") + rel("rId2", type("image"), "media/image1.png") +
                 rel("rId3", type("hyperlink"), "https://example.com/a?b=1&amp;c=2", "External") +
                 rel("rId4", type("customXml"), "../customXml/item1.xml") +
                 rel("rId5", type("footer"), "/word/footer1.xml") + rel("rId6", type("x"), "./a/../b/./c.xml"))},
      {"word/_rels/footnotes.xml.rels", rels_text(rel("rId9", type("hyperlink"), "#anchor", "External"))},
  }));
  auto root = Rels::of(texts, "x.xml");
  ASSERT_TRUE(root);
  EXPECT_TRUE(root->order.empty()) << "no companion part gives none";
  auto pkg = Rels::of(texts, "");
  ASSERT_TRUE(pkg);
  EXPECT_EQ(pkg->order, (std::vector<std::string>{"rId1", "rId2"})) << "the package's own relationships: _rels/.rels";
  EXPECT_EQ(pkg->part("rId1"), "word/document.xml");
  // A leading slash starts from the package root, and the slash itself is not part of the
  // resulting name.
  EXPECT_EQ(pkg->part("rId2"), "docProps/app.xml");

  auto main = Rels::of(texts, "word/document.xml");
  ASSERT_TRUE(main);
  // External entries keep their place in the order even though they lead to no part.
  EXPECT_EQ(main->order, (std::vector<std::string>{"rId1", "rId2", "rId3", "rId4", "rId5", "rId6"}));
  EXPECT_EQ(main->part("rId1"), "word/styles.xml");
  EXPECT_EQ(main->part("rId2"), "word/media/image1.png");
  EXPECT_EQ(main->part("rId3"), std::nullopt) << "external";
  // Only the XML escape is undone; the address is not resolved against the word folder.
  EXPECT_EQ(main->by_id.at("rId3").target, "https://example.com/a?b=1&c=2") << "kept as written";
  EXPECT_TRUE(main->by_id.at("rId3").external);
  EXPECT_EQ(main->part("rId4"), "customXml/item1.xml");
  EXPECT_EQ(main->part("rId5"), "word/footer1.xml");
  // The steps are word, a, back to word, then b, with the single dots skipped.
  EXPECT_EQ(main->part("rId6"), "word/b/c.xml");
  EXPECT_EQ(main->part("rId7"), std::nullopt);

  auto notes = Rels::of(texts, "word/footnotes.xml");
  ASSERT_TRUE(notes);
  // Ids are local to their owner: the footnotes see their own rId9 and none of the six ids of the
  // main part.
  EXPECT_EQ(notes->order, (std::vector<std::string>{"rId9"}));
}

TEST(Rels, SkipsIncompleteEntriesAndKeepsTheLaterOfARepeatedId) {
  // Three entries each lack one of Id, Type and Target, one has another element name and one
  // another namespace. Those five are skipped, which leaves r3 twice and up.
  Texts texts(package_of({{"word/_rels/document.xml.rels",
                           rels_text("<Relationship Type=\"t/styles\" Target=\"a.xml\"/>"
                                     "<Relationship Id=\"r1\" Target=\"a.xml\"/>"
                                     "<Relationship Id=\"r2\" Type=\"t/styles\"/>"
                                     "<Relationship Id=\"r3\" Type=\"t/styles\" Target=\"first.xml\"/>"
                                     "<Other Id=\"r4\" Type=\"t/styles\" Target=\"other.xml\"/>"
                                     "<x:Relationship xmlns:x=\"urn:elsewhere\" Id=\"r5\" Type=\"t/styles\" Target=\"ns.xml\"/>"
                                     "<Relationship Id=\"r3\" Type=\"t/numbering\" Target=\"second.xml\"/>"
                                     "<Relationship Id=\"up\" Type=\"t/x\" Target=\"../../../../x.xml\"/>")}}));
  auto rels = Rels::of(texts, "word/document.xml");
  ASSERT_TRUE(rels);
  // The order list grows with each accepted entry, while the map holds one value for each id, so a
  // repeated id is listed twice but stored once.
  EXPECT_EQ(rels->order, (std::vector<std::string>{"r3", "r3", "up"}));
  EXPECT_EQ(rels->by_id.size(), 2u);
  EXPECT_EQ(rels->part("r3"), "word/second.xml");
  // Both places in the order look up the same stored entry, so the later target comes out twice
  // and the first type of r3 no longer counts.
  EXPECT_EQ(rels->of_type("/numbering"), (std::vector<std::string>{"word/second.xml", "word/second.xml"}));
  EXPECT_EQ(rels->part("up"), "x.xml") << "a target climbing out stops at the package root";
}

TEST(Rels, ByTypeSuffix) {
  // The entries are arranged so that a loose match would pick the wrong one: stylesWithEffects and
  // an external styles entry stand before the real styles, and commentsExtended stands before
  // comments.
  Texts texts(package_of({{"word/_rels/document.xml.rels",
                           rels_text(rel("a", type("stylesWithEffects"), "effects.xml") +
                                     rel("b", type("styles"), "https://x/styles.xml", "External") +
                                     rel("c", type("styles"), "styles.xml") + rel("d", type("footer"), "footer1.xml") +
                                     rel("e", type("footer"), "footer2.xml") +
                                     rel("f", "http://schemas.microsoft.com/office/2011/relationships/commentsExtended",
                                         "commentsExtended.xml") +
                                     rel("g", type("comments"), "comments.xml"))}}));
  auto rels = Rels::of(texts, "word/document.xml");
  ASSERT_TRUE(rels);
  // The slash belongs to the suffix and the match must reach the end of the type, which rules out
  // effects.xml; the external entry is passed over because it has no part.
  EXPECT_EQ(rels->target_of_type("/styles"), "word/styles.xml");
  EXPECT_EQ(rels->of_type("/footer"), (std::vector<std::string>{"word/footer1.xml", "word/footer2.xml"}));
  EXPECT_EQ(rels->target_of_type("/comments"), "word/comments.xml");
  // This type has a different prefix from the others, so only its ending can be compared.
  EXPECT_EQ(rels->target_of_type("/commentsExtended"), "word/commentsExtended.xml");
  EXPECT_EQ(rels->target_of_type("/numbering"), std::nullopt);
  EXPECT_TRUE(rels->of_type("/hyperlink").empty());
}

TEST(Rels, AnUnparsableRelationshipPartFailsWithItsError) {
  // The text breaks off inside a tag. That must be told apart from a missing companion, which
  // gives an empty result and no error.
  Texts texts(package_of({{"word/_rels/document.xml.rels", "<Relationships><Relationship Id=\"a\""}}));
  auto rels = Rels::of(texts, "word/document.xml");
  ASSERT_FALSE(rels);
  ASSERT_TRUE(rels.error().is<ImportError::Unreadable>());
  // The error names the relationship part that could not be read, not the document part that was
  // asked for.
  EXPECT_EQ(rels.error().as<ImportError::Unreadable>().part, "word/_rels/document.xml.rels");
}

}  // namespace
}  // namespace ov_docx::test
