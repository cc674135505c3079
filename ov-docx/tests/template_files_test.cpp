// The template reader on the shared Word templates and on Word documents used as templates.

#include <gtest/gtest.h>

#include "ov_model/house.hpp"
#include "template_support.hpp"

namespace ov_docx::test {
namespace {

// Joins the path without checking that the file is there; read_bytes gives an empty vector for a
// file it cannot open, so a missing template first shows up in the import.
std::filesystem::path dotx(std::string_view name) { return shared_data() / "dotx" / std::string(name); }

// A refused import is recorded as a non-fatal failure and an empty template comes back, so the
// calling test runs on. Callers therefore guard with ASSERT or use at() before they index into the
// result.
tpl::Template from_file(const std::filesystem::path& path) {
  const auto bytes = read_bytes(path);
  auto out = tpl::import_template(bytes, path.filename().string());
  if (!out) {
    ADD_FAILURE() << path << ": " << out.error().text();
    return {};
  }
  return std::move(*out);
}

// Writes one line per report item, in report order, as key, outcome, what and detail. The tests
// hand it to SCOPED_TRACE, so a failed expectation prints the whole report next to it.
std::string dump(const tpl::Template& t) {
  std::string out;
  for (const auto& i : t.report.items)
    out += i.key + " | " + std::string(tpl::outcome_name(i.outcome)) + " | " + i.what + " | " + i.detail + "\n";
  return out;
}

// Listed by name, unlike the mutation tests, which walk the folder: a template added to the folder
// is not covered here until it is added to this list.
const char* const kTemplates[] = {"BusinessLetter_TP10067038.dotx", "Comment064.dotx", "Document.dotx",
                                  "Memo_TP10173186.dotx", "ProjectChangeManagementPlan_TP10187013.dotx",
                                  "PurchaseOrder_TP10173387.dotx", "RL2_Proposal_TP10173385.dotx"};

TEST(TemplateFiles, EverySharedTemplateImportsChecksAndReadsBack) {
  for (const char* name : kTemplates) {
    SCOPED_TRACE(name);
    const auto bytes = read_bytes(dotx(name));
    const auto copy = bytes;
    const auto t = from_file(dotx(name));
    EXPECT_EQ(bytes, copy);
    // check() returns an optional complaint, so nullopt is the good result.
    EXPECT_EQ(t.house.check(), std::nullopt);
    EXPECT_EQ(t.report.items.at(0).key, "file");
    EXPECT_EQ(t.report.items.at(0).detail, "a Word template");
    // The house must survive the way to JSON and back without loss, which the comparison of whole
    // values below shows for every field that takes part in operator==.
    auto back = ov_model::House::from_json(t.house.to_json());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, t.house);
    // A seeded generator gives the same ids on every run.
    auto gen = ov_model::IdGen::seeded(3);
    const auto doc = t.document(gen);
    // This has to stop the test on failure, because blocks[0] is read next. A new document holds
    // exactly one empty body paragraph, whatever text the template had.
    ASSERT_EQ(doc.blocks.size(), 1u);
    const auto* p = doc.blocks[0].get_if<ov_model::Paragraph>();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->style, "body");
    EXPECT_TRUE(p->inlines.empty());
    EXPECT_EQ(doc.styles, t.styles);
    EXPECT_EQ(doc.house, t.house);
    EXPECT_TRUE(doc.check());
    // The looks meant for the editor have to pass their own range check under their key, even
    // where the template held values outside those ranges.
    for (const auto& [key, def] : t.styles.defs) EXPECT_TRUE(def.check(key)) << key;
  }
}

TEST(TemplateFiles, DocumentTemplateNumbersItsNineHeadings) {
  const auto t = from_file(dotx("Document.dotx"));
  SCOPED_TRACE(dump(t));
  ASSERT_EQ(t.house.clauses.size(), 9u);
  const auto* n = item(t, "numbering", "clause numbering");
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->outcome, tpl::Outcome::taken);
  // Just the start and the end of the sentence are pinned; the number texts of levels 4 to 9 are
  // left open.
  EXPECT_TRUE(n->detail.starts_with("9 levels: \u201c1\u201d, \u201c1.1\u201d, \u201c(a)\u201d, ")) << n->detail;
  EXPECT_TRUE(n->detail.ends_with("; clause headings in \u201cheading 1\u201d, \u201cheading 2\u201d, \u201cheading 3\u201d, "
                                  "\u201cheading 4\u201d, \u201cheading 5\u201d, \u201cheading 6\u201d, \u201cheading 7\u201d, "
                                  "\u201cheading 8\u201d, \u201cheading 9\u201d"))
      << n->detail;
  // The nine levels must share one list, whatever its id is. The loop index counts from 0 and the
  // roles from 1, so i = 0 checks clauses[0] and the role heading1.
  const std::string list = t.house.clauses[0].list;
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(t.house.clauses[i].list, list);
    EXPECT_EQ(t.house.roles.at("heading" + std::to_string(i + 1)), "Heading" + std::to_string(i + 1));
  }
  EXPECT_EQ(t.house.roles.at("title"), "Title");
  EXPECT_EQ(t.house.roles.at("body"), "BodyText");
  const auto* content = item(t, "content", "the template's own text");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->detail, "5 paragraphs and 0 tables: a new document starts empty");
  // The stored XML, byte for byte as the Word export writes it back: theme fonts resolved.
  EXPECT_EQ(t.house.default_rpr,
            R"(<w:rFonts w:ascii="Calibri" w:hAnsi="Calibri" w:eastAsia="Calibri" w:cs="Calibri"/><w:sz w:val="22"/>)"
            R"(<w:szCs w:val="22"/><w:lang w:val="en-US" w:eastAsia="en-US" w:bidi="ar-SA"/>)");
  EXPECT_EQ(t.house.default_ppr, R"(<w:spacing w:before="60" w:after="60" w:line="276" w:lineRule="auto"/>)");
  // Looked up by id, so the test does not depend on the order of the styles.
  const auto heading = std::find_if(t.house.styles.begin(), t.house.styles.end(), [](const auto& s) { return s.id == "Heading1"; });
  ASSERT_NE(heading, t.house.styles.end());
  EXPECT_EQ(heading->ui, R"(<w:uiPriority w:val="9"/><w:qFormat/>)");
  // The style's own properties name a list but no w:ilvl, and the XML is kept like that: the level
  // worked out for the heading is not written back into it.
  EXPECT_EQ(heading->ppr, R"(<w:numPr><w:numId w:val="1"/></w:numPr><w:spacing w:before="240"/><w:outlineLvl w:val="0"/>)");
  EXPECT_EQ(heading->rpr, R"(<w:b/><w:caps/><w:spacing w:val="20"/>)");
  EXPECT_EQ(heading->based_on, "Normal");
  EXPECT_EQ(heading->link, "Heading1Char");
}

TEST(TemplateFiles, ProjectPlanKeepsItsFirstPagePairAndThreePictures) {
  const auto t = from_file(dotx("ProjectChangeManagementPlan_TP10187013.dotx"));
  SCOPED_TRACE(dump(t));
  EXPECT_TRUE(t.page.first.has_value());
  // Fatal on a wrong count, because images[0] to images[2] are read below.
  ASSERT_EQ(t.house.images.size(), 3u);
  for (const auto& image : t.house.images) {
    EXPECT_EQ(image.kind, "png");
    EXPECT_TRUE(image.behind);
  }
  // The order is part of the expectation: the picture for all pages first, then the first page's
  // header, then its footer.
  EXPECT_EQ(t.house.images[0].alt, "Word_IntPg_Top_Final.png");
  EXPECT_EQ(t.house.images[0].pages, "all");
  EXPECT_EQ(t.house.images[0].part, "header");
  EXPECT_EQ(t.house.images[1].pages, "first");
  EXPECT_EQ(t.house.images[1].part, "header");
  EXPECT_EQ(t.house.images[2].pages, "first");
  EXPECT_EQ(t.house.images[2].part, "footer");
  const auto pictures = items(t, "image");
  // The loop passes over items that do not match, so without this count it would also succeed when
  // no picture was reported as placed.
  int placed = 0;
  for (const auto& i : pictures)
    if (i.what.starts_with("the picture ") && i.outcome == tpl::Outcome::approximated) {
      EXPECT_NE(i.detail.find("paragraph: taken as the"), std::string::npos) << i.detail;
      ++placed;
    }
  EXPECT_EQ(placed, 3);
  const auto* content = item(t, "content", "the template's own text");
  ASSERT_NE(content, nullptr);
  EXPECT_EQ(content->detail, "18 paragraphs and 2 tables: a new document starts empty");
  EXPECT_FALSE(items(t, "custom").empty());
}

TEST(TemplateFiles, ProposalFirstPageWithoutReferencesIsEmpty) {
  const auto t = from_file(dotx("RL2_Proposal_TP10173385.dotx"));
  SCOPED_TRACE(dump(t));
  ASSERT_TRUE(t.page.first.has_value());
  // Present but empty differs from absent: the template does have its own first page, and that
  // page shows nothing, so it must not fall back to the header and footer of the other pages.
  EXPECT_EQ(*t.page.first, ov_model::Pair{});
}

TEST(TemplateFiles, PlaceholderGlossariesKeepNoBlocks) {
  // The element type is deduced from the first entry, which is why that one spells out std::pair
  // and the others can be plain braces.
  for (auto [name, custom] : {std::pair{"Memo_TP10173186.dotx", true}, {"BusinessLetter_TP10067038.dotx", true},
                              {"PurchaseOrder_TP10173387.dotx", false}}) {
    const auto t = from_file(dotx(name));
    SCOPED_TRACE(name + std::string("\n") + dump(t));
    // Neither a block in the house nor a line about blocks in the report is expected; the custom
    // items differ per file, so they are compared with the flag.
    EXPECT_TRUE(t.house.blocks.empty());
    EXPECT_TRUE(items(t, "blocks").empty());
    EXPECT_EQ(!items(t, "custom").empty(), custom);
  }
}

TEST(TemplateFiles, CommentsAreNotPartOfTheLook) {
  const auto t = from_file(dotx("Comment064.dotx"));
  const auto got = items(t, "comments");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, tpl::Outcome::left);
  EXPECT_EQ(got[0].detail, "not part of the look");
}

TEST(TemplateFiles, WordDocumentsServeAsTemplates) {
  const auto nda = from_file(contract("common-paper-mutual-nda.docx"));
  SCOPED_TRACE(dump(nda));
  EXPECT_EQ(nda.report.items.at(0).detail, "a Word document, used as a template");
  const auto* numbering = item(nda, "numbering", "clause numbering");
  ASSERT_NE(numbering, nullptr);
  // Document.dotx gets "taken" for the same item; here the numbering could be carried over just
  // approximately.
  EXPECT_EQ(numbering->outcome, tpl::Outcome::approximated);
  ASSERT_EQ(nda.house.images.size(), 1u);
  const auto& logo = nda.house.images[0];
  EXPECT_EQ(logo.kind, "png");
  EXPECT_EQ(logo.part, "header");
  EXPECT_FALSE(logo.inline_);
  // Lengths are in twips, 567 to the centimetre: 12484 is about 22 cm, wider than an A4 page, and
  // 216 is 10.8 pt. The negative x puts the left edge 5 twips before its reference point.
  EXPECT_EQ(logo.width_tw, 12484);
  EXPECT_EQ(logo.height_tw, 216);
  EXPECT_EQ(logo.x_tw, -5);
  EXPECT_EQ(logo.y_tw, 0);
  EXPECT_EQ(logo.alt, "image1.png");
  const auto* taken = item(nda, "image", "the picture \u201cimage1.png\u201d in every page's header");
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->outcome, tpl::Outcome::taken);
  EXPECT_EQ(nda.house.check(), std::nullopt);

  const auto german = from_file(feature("german_styled_lists.docx"));
  EXPECT_EQ(german.lang, "de");
}

}  // namespace
}  // namespace ov_docx::test
