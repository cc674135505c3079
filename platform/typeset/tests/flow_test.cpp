// The flow across a page foot: what moves on with the content it belongs to.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "support.hpp"

using namespace ov_typeset;

namespace {

// Two sticky headings, each labelled, with a placed item between them and the paragraph after:
// wherever the page foot falls, the chain moves on with the paragraph's first lines, and its
// labels and placed item come out once, with it.
TEST(Flow, StickyChainMovingOnTakesItsLabelsAndPlacedItemsOnce) {
  std::string para;
  for (int i = 0; i < 60; ++i) para += "word" + std::to_string(i) + " ";
  for (int fill = 360; fill <= 470; fill += 5) {
    SCOPED_TRACE("filled " + std::to_string(fill) + "pt");
    std::string src = "#set page(paper: \"a5\", margin: 2cm)\n#link(<one>)[to one] #link(<two>)[to two]\n#v(" +
                      std::to_string(fill) + "pt)\n#heading[One]<one>\n#heading(level: 2)[Two]<two>\n"
                      "#place(right)[Placed]\n" + para + "\n";
    auto doc = test::compile(src);
    ASSERT_TRUE(doc) << doc.error().errors[0].message;
    std::map<std::string, int> seen;
    for (const auto& l : doc->labels()) ++seen[l.label];
    EXPECT_EQ(seen["one"], 1);
    EXPECT_EQ(seen["two"], 1);
    auto one = doc->position("one"), two = doc->position("two");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(one->page, two->page);
    std::string d = doc->dump();
    std::size_t placed = 0, page = 0, placed_page = 0, heading_page = 0;
    std::istringstream in(d);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("page ", 0) == 0) ++page;
      if (line.find("\"Placed\"") != std::string::npos) { ++placed; placed_page = page; }
      if (line.find("\"One\"") != std::string::npos) heading_page = page;
    }
    EXPECT_EQ(placed, 1u);
    EXPECT_EQ(placed_page, heading_page);
    EXPECT_EQ(one->page + 1, heading_page);
  }
}

}  // namespace
