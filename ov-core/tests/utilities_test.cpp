// The core's identity, the checks with this machine's fonts, Markdown with page numbers, and
// the blank and sample documents.

#include <gtest/gtest.h>

#include "core_support.hpp"
#include "ov_core/utilities.hpp"
#include "ov_fixtures/fixtures.hpp"

using namespace ov_core;
using namespace ov_core::test;

// The whole text is pinned, order included, so a change to the version or the list of parts has to
// be made here too.
TEST(CoreInfo, IsAlwaysTheSame) {
  EXPECT_EQ(info().to_json_text(),
            "{\"version\":\"0.3.0\",\"crates\":[[\"ov-model\",\"WP1\"],[\"ov-store\",\"WP2\"],[\"ov-layout\",\"WP3\"],"
            "[\"ov-redline\",\"WP6\"],[\"ov-lint\",\"WP5\"],[\"ov-docx\",\"WP7 to WP9\"],[\"ov-pdf\",\"PDF import\"]]}");
}

// The result depends on the fonts the lint can find: Carlito and Liberation Serif must be
// available where the test runs, and the invented family must not be.
TEST(Lint, MissingFontsAreThoseThisMachineLacks) {
  const struct {
    std::string family;
    bool missing;
  } cases[] = {{"Nowhere Grotesk Display", true}, {"Carlito", false}, {"Liberation Serif", false}};
  for (const auto& c : cases) {
    Build b;
    ov_model::Mark font{ov_model::Mark::Font{c.family, std::nullopt, std::nullopt}};
    const auto doc = b.doc({b.para({ov_model::Text{"Styled", {font}}})});
    const auto found = lint(doc);
    // Issues are counted by kind, so anything else the lint says about this small document does
    // not matter.
    const auto n = std::count_if(found.issues.begin(), found.issues.end(),
                                 [](const auto& i) { return i.kind == ov_lint::Kind::MissingFont; });
    EXPECT_EQ(n, c.missing ? 1 : 0) << c.family;
    // The check on n keeps find_if from returning end, which must not be dereferenced, when the
    // count above has already failed.
    if (c.missing && n == 1) {
      const auto& issue = *std::find_if(found.issues.begin(), found.issues.end(),
                                        [](const auto& i) { return i.kind == ov_lint::Kind::MissingFont; });
      EXPECT_NE(issue.message.find(c.family), std::string::npos) << issue.message;
    }
  }
}

TEST(Markdown, LaysOutOnlyForPageReferences) {
  ov_layout::Engine engine;
  Build b;
  ov_model::Clause target{b.ids.next_id(), std::nullopt, {ov_model::Text{"Payment", {}}}, {}};
  target.local.emplace();
  // The page break puts the clause on page 2, behind the paragraph that refers to it on page 1.
  // The expected "See page 2" can therefore come only from a real layout.
  target.local->page_break_before = true;
  target.children.push_back(b.para("Pay on time."));
  const ov_model::Id target_id = target.id;
  auto page_ref = b.para({ov_model::Text{"See page ", {}}, ov_model::Xref{target_id, ov_model::XrefForm::page, {}, {}}});
  auto doc = b.doc({page_ref, ov_model::Block(target)});
  auto md = markdown(engine, doc);
  ASSERT_TRUE(md) << md.error();
  EXPECT_NE(md->find("See page 2"), std::string::npos) << *md;

  // Without page references nothing is laid out, so a document the engine refuses still works;
  // with one, the layout's failure is the answer.
  const auto& large = too_large_to_lay_out();
  auto plain = markdown(engine, large);
  ASSERT_TRUE(plain) << plain.error();
  // The Markdown alone is over 64 MiB, that is 67,108,864 bytes, the limit named in the layout's
  // refusal below.
  EXPECT_GT(plain->size(), 64u * 1024 * 1024);
  auto with_ref = large;
  // The clause is added together with the reference, so the reference has a target and the failure
  // that follows is the layout's own.
  with_ref.blocks.emplace_back(ov_model::Clause(target));
  with_ref.blocks.emplace_back(page_ref);
  auto failed = markdown(engine, with_ref);
  ASSERT_FALSE(failed);
  ASSERT_NE(failed.error().layout(), nullptr);
  EXPECT_TRUE(failed.error().text().ends_with("the source is larger than 64 MiB")) << failed.error();
}

TEST(BlankDocument, OneEmptyBodyParagraphInTheLanguage) {
  auto env = FakeEnv::make();
  const auto de = blank_document("de", env);
  // A second document from the same env must get a new paragraph ID, so two blank documents never
  // share one here.
  const auto again = blank_document("de", env);
  EXPECT_EQ(de.lang, "de");
  ASSERT_EQ(de.blocks.size(), 1u);
  const auto* p = de.blocks[0].get_if<ov_model::Paragraph>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->style, "body");
  EXPECT_EQ(p->local, std::nullopt);
  EXPECT_TRUE(p->inlines.empty());
  EXPECT_EQ(de.signature, std::nullopt);
  // Apart from its language and its one paragraph, a blank document keeps the model's defaults and
  // has no signature or house.
  EXPECT_EQ(de.styles, ov_model::Document{}.styles);
  EXPECT_EQ(de.page, ov_model::page::Page::default_page());
  EXPECT_EQ(de.house, std::nullopt);
  EXPECT_NE(again.blocks[0].id(), p->id);
  EXPECT_TRUE(de.check());
}

// The language is compared as a whole string: "de-CH" and "fr" both fall back to English. Repeated
// calls must give equal documents, which lets other tests compare against a fresh sample.
TEST(SampleDocument, GermanOnlyForExactlyDe) {
  const auto en = sample_document("en");
  EXPECT_EQ(en.lang, "en");
  EXPECT_TRUE(sample_document("en") == en);
  EXPECT_TRUE(sample_document("fr") == en);
  EXPECT_TRUE(sample_document("de-CH") == en);
  EXPECT_TRUE(en == ov_fixtures::english_sample());
  const auto de = sample_document("de");
  EXPECT_EQ(de.lang, "de");
  EXPECT_TRUE(sample_document("de") == de);
}
