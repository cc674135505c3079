// The page view's layout service: generations, the kept layout when one fails, page pictures
// from the last layout, the summary in points.

#include <gtest/gtest.h>

#include "core_support.hpp"
#include "ov_core/pager.hpp"

using namespace ov_core;
using namespace ov_core::test;
using ov_core::pager::Pager;

// Treats Pager as a service with memory: a successful layout takes the next generation number and
// replaces the pages that page_svg draws from, so the order of calls matters. One test takes a
// single Pager through successes, a failure and a shorter document. The other reads the summary as
// values and as JSON. Page indexes count from 0 in calls, while messages count from 1.
TEST(Pager, GenerationsCountSuccessfulLayoutsOnly) {
  Pager pager;
  Build b;
  // The true flag starts a paragraph on a new page, which is why three short paragraphs make three
  // pages.
  const auto doc = b.doc({b.para("One"), b.para("Two", true), b.para("Three", true)});
  EXPECT_EQ(pager.page_svg(0).error().text(), "lay the document out first");

  auto first = pager.layout(doc, std::nullopt);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->generation, 1u);
  ASSERT_EQ(first->pages.size(), 3u);
  auto second = pager.layout(doc, std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->generation, 2u);

  // Kept so that the same page can be compared after the failed layout.
  const std::string picture = *pager.page_svg(2);
  EXPECT_TRUE(picture.starts_with("<svg")) << picture.substr(0, 40);
  EXPECT_EQ(pager.page_svg(3).error().text(), "there is no page 4 (the document has 3)");

  // A failed layout keeps the generation and the pictures of the last one.
  auto failed = pager.layout(too_large_to_lay_out(), std::nullopt);
  ASSERT_FALSE(failed);
  // The error has to carry the layout engine's own error, besides the text checked next.
  ASSERT_NE(failed.error().layout(), nullptr);
  EXPECT_TRUE(failed.error().text().starts_with("layout failed")) << failed.error();
  EXPECT_EQ(*pager.page_svg(2), picture);
  EXPECT_EQ(pager.page_svg(3).error().text(), "there is no page 4 (the document has 3)");
  auto third = pager.layout(b.doc({b.para("Only")}), 1);
  ASSERT_TRUE(third);
  // 3 and not 4, as the failed attempt used up no number. The new document has one page, so index
  // 1, valid before, is now refused.
  EXPECT_EQ(third->generation, 3u);
  EXPECT_EQ(pager.page_svg(1).error().text(), "there is no page 2 (the document has 1)");
}

TEST(Pager, SummaryInPointsWithPositionsAndBrokenReferences) {
  Pager pager;
  Build b;
  auto first = b.para("Before the break");
  // The reference points at a freshly drawn id that no block carries, so it cannot be resolved and
  // must be listed as broken.
  auto second = b.para({ov_model::Text{"See ", {}}, ov_model::Xref{b.ids.next_id(), ov_model::XrefForm::number, {}, {}}},
                       true);
  auto doc = b.doc({first, second});
  auto summary = pager.layout(doc, std::nullopt);
  ASSERT_TRUE(summary) << summary.error();
  ASSERT_EQ(summary->pages.size(), 2u);
  for (const auto& p : summary->pages) {  // A4 without a house style
    EXPECT_NEAR(p.width, 595.28, 0.01);
    EXPECT_NEAR(p.height, 841.89, 0.01);
  }
  ASSERT_EQ(summary->broken.size(), 1u);
  // The entry quotes the words around the reference, so a reader can find the spot.
  EXPECT_NE(summary->broken[0].find("See"), std::string::npos) << summary->broken[0];
  ASSERT_EQ(summary->positions.count(std::string(second.id.str())), 1u);
  const auto at = summary->positions.at(std::string(second.id.str()));
  // Positions count pages from 0, so 1 is the second page, where the break puts this paragraph.
  EXPECT_EQ(at.page, 1u);
  EXPECT_GT(at.x, 0);
  EXPECT_GT(at.y, 0);

  const auto json = summary->to_json();
  std::vector<std::string> keys;
  for (const auto& [k, v] : json.items()) keys.push_back(k);
  // A vector of names, so the order of the keys is checked along with their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"generation", "pages", "positions", "broken", "warnings"}));
  // Each page is written as a width and height pair; [1][0] is the width of the second page.
  EXPECT_EQ(json["pages"][1][0].get<double>(), summary->pages[1].width);
  EXPECT_EQ(json["positions"][std::string(second.id.str())].dump(), "{\"page\":1,\"x\":" +
                                                                        ov_model::json::write_float(at.x) + ",\"y\":" +
                                                                        ov_model::json::write_float(at.y) + "}");
  // The text stops after "595.2", leaving the further digits open, as the tolerance on the widths
  // above does.
  EXPECT_TRUE(summary->to_json_text().starts_with("{\"generation\":1,\"pages\":[[595.2"));

  // A house style's page size, from twentieths of a point.
  doc.house.emplace();
  // At twenty units to the point, 12240 / 20 = 612 and 15840 / 20 = 792, the sizes expected below.
  doc.house->setup = {12240, 15840, 1440, 1440, 1440, 1440, 720, 720, 0};
  auto letter = pager.layout(doc, std::nullopt);
  ASSERT_TRUE(letter);
  EXPECT_NEAR(letter->pages.at(0).width, 612, 0.01);
  EXPECT_NEAR(letter->pages.at(0).height, 792, 0.01);
}
