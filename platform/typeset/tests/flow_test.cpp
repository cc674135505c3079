// The flow across a page foot: what moves on with the content it belongs to.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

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

// The baselines of the text lines of a dump, in order.
std::vector<double> baselines(const std::string& dump) {
  std::vector<double> out;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
    if (auto at = line.find(" base "); line.rfind("line ", 0) == 0 && at != std::string::npos)
      out.push_back(std::stod(line.substr(at + 6)));
  return out;
}

// A pad has no spacing of its own: its first and last child's spacing stand for it, so padded
// paragraphs stand as far apart as plain ones, next to each other and next to paragraphs, and a
// padded block keeps its own above and below.
TEST(Flow, PadsPassTheirChildrensSpacingThrough) {
  struct Case {
    const char* name;
    const char* body;
    double gap;  // between consecutive baselines, beyond the 7.7pt lines of 11pt text
  };
  const Case cases[] = {
      {"paragraphs", "#par[A]\n#par[B]\n#par[C]\n#par[D]", 4.4},
      {"pads of paragraphs", "#pad(left: 1cm, par[A])\n#pad(left: 1cm, par[B])\n#pad(left: 1cm, par[C])\n#par[D]", 4.4},
      {"a pad of two paragraphs", "#par[A]\n#pad(left: 1cm)[#par[B]\n#par[C]]\n#par[D]", 4.4},
      {"pads of blocks", "#pad(x: 1cm, block(above: 20pt, below: 20pt)[A])\n#pad(x: 1cm, block(above: 20pt, below: 20pt)[B])\n"
                         "#pad(x: 1cm, block(above: 20pt, below: 20pt)[C])\n#block(above: 20pt)[D]", 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = test::compile(std::string("#set text(size: 11pt)\n#set par(spacing: 0.4em)\n") + c.body + "\n");
    ASSERT_TRUE(doc) << doc.error().errors[0].message;
    const auto b = baselines(doc->dump());
    ASSERT_EQ(b.size(), 4u) << doc->dump();
    // a line of 11pt text is 7.7pt high (cap height to baseline)
    for (std::size_t k = 1; k < b.size(); ++k) EXPECT_NEAR(b[k] - b[k - 1], 7.7 + c.gap, 0.01) << "line " << k;
  }
}

}  // namespace
