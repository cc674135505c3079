// New documents from Word templates: fonts that are not installed, dressing a document, and the
// new document file.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core_support.hpp"
#include "import_support.hpp"
#include "ov_core/template.hpp"
#include "ov_core/utilities.hpp"

namespace ov_core::test::template_tests {
namespace {

namespace fs = std::filesystem;
namespace tpl = ov_docx::import::template_;
using ov_docx::test::Docx;

// A template whose styles name these fonts, one paragraph style each.
Docx naming(const std::vector<std::string>& fonts) {
  // Each font gets a style of its own, S0, S1 and so on, even when a name repeats, which is how a
  // font comes to be named twice. The names go into the XML as they are, so they must not contain
  // characters that need escaping there.
  std::string styles;
  for (std::size_t n = 0; n < fonts.size(); ++n) {
    const std::string id = std::to_string(n), f = fonts[n];
    styles += "<w:style w:type=\"paragraph\" w:styleId=\"S" + id + "\"><w:name w:val=\"Style " + id +
              "\"/><w:rPr><w:rFonts w:ascii=\"" + f + "\" w:hAnsi=\"" + f + "\"/></w:rPr></w:style>";
  }
  Docx d;
  // The body text is there to be dropped: a new document made from this template must not contain
  // it.
  d.body = "<w:p><w:r><w:t>Template text</w:t></w:r></w:p>";
  d.styles(styles);
  return d;
}

// Writes the package under the given name and returns its path, so the call can stand directly as
// the argument of the function under test.
fs::path put(const TempDir& dir, const std::string& name, const Docx& d) {
  const auto bytes = d.bytes();
  write_file(dir / name, std::string(bytes.begin(), bytes.end()));
  return dir / name;
}

// Keeps the items whose key is "font" and turns the outcome into its name, so a failed comparison
// prints words and other kinds of report item do not disturb it.
std::vector<std::pair<std::string, std::string>> font_items(const template_::TemplateReport& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& i : r.items)
    if (i.key == "font") out.emplace_back(i.what, std::string(tpl::outcome_name(i.outcome)));
  return out;
}

TEST(ReadTemplate, FontsThatAreNotInstalled) {
  constexpr std::string_view kLeft =
      "not installed on this machine: laid out in Liberation Serif until it is added to the fonts folder; the Word "
      "export keeps the name";
  using Items = std::vector<std::pair<std::string, std::string>>;  // (what, outcome) of the "font" items
  struct Case {
    const char* name;
    std::vector<std::string> fonts;
    std::set<std::string> installed;
    Items items;
  } cases[] = {
      {"named twice, reported once", {"Garamond", "Futura", "Garamond"}, {},
       {{"the font \u201cFutura\u201d", "left"}, {"the font \u201cGaramond\u201d", "left"}}},
      {"an installed font", {"Garamond"}, {"garamond"}, {}},
      {"installed, named in another case", {"GARAMOND"}, {"garamond"}, {}},
      {"approximated fonts are not reported again",
       {"Arial", "Calibri"},
       {},
       {{"the font \u201cArial\u201d", "approximated"}, {"the font \u201cCalibri\u201d", "approximated"}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = put(dir, "T.dotx", naming(c.fonts));
    auto r = template_::read_template(path, FakeEnv::make(), c.installed);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    Items items = font_items(r->second);
    // The order of the report is not part of the test. The expected lists are written in sorted
    // order, with Futura before Garamond although the template names Garamond first.
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, c.items) << c.name;
    for (const auto& i : r->second.items) {
      // The fixed sentence belongs to fonts that were left; approximated ones carry another
      // outcome and are passed over.
      if (i.key == "font" && i.outcome == tpl::Outcome::left) {
        EXPECT_EQ(i.detail, kLeft) << c.name;
      }
    }
  }
}

// Two failures are told apart: a file that cannot be read gives Read, and a file that can be read
// but is no Word package gives Word.
TEST(ReadTemplate, Errors) {
  TempDir dir;
  auto missing = template_::read_template(dir / "none.dotx", FakeEnv::make(), {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is<import::ImportFileError::Read>());
  // Just the path at the front is compared, as the reason after it comes from outside the test.
  EXPECT_TRUE(missing.error().text().starts_with((dir / "none.dotx").string() + ": ")) << missing.error();
  write_file(dir / "text.dotx", "not a package");
  auto bad = template_::read_template(dir / "text.dotx", FakeEnv::make(), {});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is<import::ImportFileError::Word>());
}

TEST(NewFromTemplate, DocumentFileAndRefusedDestination) {
  TempDir dir;
  Docx d = naming({"Liberation Serif"});
  // Word uses a first-page header only when titlePg is set, so the section needs both the
  // reference and that switch. The ID h1 must match the header part added below.
  d.body = "<w:p><w:r><w:t>Template text</w:t></w:r></w:p><w:sectPr><w:headerReference w:type=\"first\" r:id=\"h1\"/>"
           "<w:titlePg/></w:sectPr>";
  d.marginal("header", "h1", "<w:p><w:r><w:t>First page head</w:t></w:r></w:p>");
  const auto path = put(dir, "T.dotx", d);
  auto made = template_::new_from_template(path, dir / "New.ovdoc", false, FakeEnv::make());
  ASSERT_TRUE(made) << made.error();
  auto doc = made->store.document();
  ASSERT_TRUE(doc);
  // The template's own paragraph is gone and one empty body paragraph stands in its place, so the
  // user starts with somewhere to type.
  ASSERT_EQ(doc->blocks.size(), 1u);
  const auto* p = doc->blocks[0].get_if<ov_model::Paragraph>();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->style, "body");
  EXPECT_TRUE(p->inlines.empty());
  ASSERT_TRUE(doc->page.first);
  // The three slots are joined because the test asks only that the header text arrived, not where
  // it was placed.
  EXPECT_NE(doc->page.first->header.left + doc->page.first->header.center + doc->page.first->header.right, "");

  // The counter-check: a template without a first-page header must leave page.first empty, so the
  // value above can only come from the header.
  auto plain = template_::new_from_template(put(dir, "P.dotx", naming({"Liberation Serif"})), dir / "Plain.ovdoc", false,
                                            FakeEnv::make());
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_FALSE(plain->store.document()->page.first);

  // The sample contract in the template's dress.
  auto sample = template_::new_from_template(path, dir / "Sample.ovdoc", true, FakeEnv::make());
  ASSERT_TRUE(sample) << sample.error();
  auto sample_doc = sample->store.document();
  ASSERT_TRUE(sample_doc);
  // The expected sample is chosen by the language the new document was given, so the test does not
  // depend on which language that is.
  const auto expected = sample_document(sample_doc->lang);
  EXPECT_EQ(sample_doc->blocks, expected.blocks);
  // Page and house must match those of the empty document made from the same template: asking for
  // the sample changes the blocks, not the dress.
  EXPECT_EQ(sample_doc->page, doc->page);
  EXPECT_EQ(sample_doc->house, doc->house);
  EXPECT_EQ(sample->path, dir / "Sample.ovdoc");

  // A file already at the destination must stop the call before anything is written, so its single
  // byte is read back at the end.
  write_file(dir / "Taken.ovdoc", "x");
  auto taken = template_::new_from_template(path, dir / "Taken.ovdoc", false, FakeEnv::make());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().text(), (dir / "Taken.ovdoc").string() + " already exists; choose another name or open it");
  EXPECT_EQ(read_file(dir / "Taken.ovdoc"), "x");
}

TEST(NewFromTemplate, SharedTemplatesGiveOneEmptyBodyParagraph) {
  for (const char* name : {"Document.dotx", "Memo_TP10173186.dotx"}) {
    TempDir dir;
    // The shared template is copied into the temporary folder, so both the reading and the new
    // document stay away from the shared data.
    fs::copy_file(fs::path(OV_SHARED_DATA) / "dotx" / name, dir / name);
    auto made = template_::new_from_template(dir / name, dir / "New.ovdoc", false, FakeEnv::make());
    ASSERT_TRUE(made) << name << ": " << made.error();
    auto doc = made->store.document();
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->blocks.size(), 1u) << name;
    const auto* p = doc->blocks[0].get_if<ov_model::Paragraph>();
    ASSERT_TRUE(p) << name;
    EXPECT_EQ(p->style, "body");
    EXPECT_TRUE(p->inlines.empty());
    EXPECT_TRUE(doc->house) << name;
  }
}

TEST(Dress, StylesPageAndHouseOnly) {
  TempDir dir;
  auto r = template_::read_template(put(dir, "T.dotx", naming({"Liberation Serif"})), FakeEnv::make(), {});
  ASSERT_TRUE(r);
  const auto doc = one_paragraph("Kept text");
  // Dressing takes the styles, page and house from the template and leaves the document's text and
  // language alone. Comparing each part with its source shows which side it came from.
  const auto dressed = template_::dress(doc, r->first);
  EXPECT_EQ(dressed.blocks, doc.blocks);
  EXPECT_EQ(dressed.lang, doc.lang);
  EXPECT_EQ(dressed.styles, r->first.styles);
  EXPECT_EQ(dressed.page, r->first.page);
  // A document may have no house, so the expected value is built as an optional to compare like
  // with like.
  EXPECT_EQ(dressed.house, std::optional<ov_model::House>(r->first.house));
}

}  // namespace
}  // namespace ov_core::test::template_tests
