// Generated editor trees, valid and broken: conversion never crashes, valid documents
// survive the round trip exactly, and truncated JSON is refused cleanly.

#include <gtest/gtest.h>

#include "tree_gen.hpp"

using namespace ov_model;
using tree::Gen;
using tree::iterations;

TEST(TreeFuzz, ValidDocumentsRoundTrip) {
  const int n = iterations(100, 20000);
  for (int seed = 0; seed < n; ++seed) {
    // The loop index is the seed, so the number printed on failure is enough to generate the same
    // document again.
    Gen g(static_cast<std::uint64_t>(seed));
    const Document d = g.document();
    ASSERT_TRUE(d.check()) << seed;
    auto tree = d.to_pm();
    ASSERT_TRUE(tree) << seed << ": " << tree.error().text();
    // The language is handed over beside the tree, so d.lang must be passed for the comparison
    // with d to hold.
    auto back = Document::from_pm(*tree, d.lang);
    ASSERT_TRUE(back) << seed << ": " << back.error().text() << "\n" << tree->to_json_text();
    ASSERT_EQ(*back, d) << seed << "\n" << tree->to_json_text();
    auto again = back->to_pm();
    ASSERT_TRUE(again);
    ASSERT_EQ(*again, *tree) << seed;
    // Generated blocks are already in normal form, so normalizing must leave them untouched.
    auto normal = d.normalized();
    ASSERT_TRUE(normal);
    ASSERT_EQ(normal->blocks, d.blocks);
  }
}

TEST(TreeFuzz, BrokenTreesNeverCrash) {
  const int n = iterations(200, 20000);
  // Counts the trees that were read, so the test cannot pass merely because every tree was
  // refused.
  int accepted = 0;
  for (int seed = 0; seed < n; ++seed) {
    // The offset keeps these seeds apart from those of the other tests, which stay far below a
    // million cases each.
    Gen g(static_cast<std::uint64_t>(seed) + 1000000);
    auto tree = g.document().to_pm();
    ASSERT_TRUE(tree);
    PmNode broken = *tree;
    // One to four changes. Some have no effect, such as a swap in a node with fewer than two
    // children, so a tree may come through intact.
    const auto changes = 1 + g.pick(4);
    for (std::uint64_t i = 0; i < changes; ++i) g.mutate(broken);
    auto d = Document::from_pm(broken, "en");
    if (!d) {
      EXPECT_FALSE(d.error().text().empty());
      continue;
    }
    ++accepted;
    // Whatever is accepted converts back to a tree that reads again and is then stable
    // (the first pass may still drop an empty "local" or the shown text of a local xref).
    auto again = d->to_pm();
    ASSERT_TRUE(again) << seed;
    auto re = Document::from_pm(*again, "en");
    ASSERT_TRUE(re) << seed << ": " << re.error().text();
    auto third = re->to_pm();
    ASSERT_TRUE(third);
    // Compares with the first tree written back, not with the damaged one, which may hold details
    // that reading drops.
    EXPECT_EQ(*third, *again) << seed;
    (void)d->check();
    (void)d->font_families();
  }
  EXPECT_GT(accepted, 0);
}

TEST(TreeFuzz, TruncatedJsonIsRefusedCleanly) {
  const int n = iterations(15, 2000);
  for (int seed = 0; seed < n; ++seed) {
    Gen g(static_cast<std::uint64_t>(seed) + 2000000);
    const std::string text = g.document().to_pm()->to_json_text();
    for (int k = 0; k < 20; ++k) {
      // pick() stays below text.size(), so the cut removes at least one character; a cut of 0
      // gives the empty text.
      const std::size_t cut = g.pick(text.size());
      auto parsed = PmNode::parse(std::string_view(text).substr(0, cut));
      // No proper prefix of one JSON object is a JSON text.
      ASSERT_FALSE(parsed) << cut;
    }
    // The uncut text must be read, which shows that the refusals above come from the cut.
    auto whole = PmNode::parse(text);
    ASSERT_TRUE(whole);
    ASSERT_TRUE(Document::from_pm(*whole, "en"));
  }
}

TEST(TreeFuzz, HouseJsonSurvivesDamage) {
  const int n = iterations(50, 5000);
  for (int seed = 0; seed < n; ++seed) {
    Gen g(static_cast<std::uint64_t>(seed) + 3000000);
    auto h = house::NumberingPreset(static_cast<house::NumberingPreset::Kind>(1 + g.pick(3))).apply(std::nullopt);
    ASSERT_TRUE(h);
    h->roles["body"] = g.word();
    h->lang = g.maybe_word();
    StyleDef look;
    look.font = g.word();
    look.line = LineSpacing::at_least(static_cast<std::uint32_t>(g.pick(1000)));
    h->looks["title"] = look;
    house::Image im;
    im.pages = "first";
    im.part = "footer";
    im.kind = "jpeg";
    im.data = house::base64_encode(g.word());
    h->images.push_back(im);
    const std::string text = h->to_json();
    auto back = House::from_json(text);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(*back, *h);
    // Writing again must give the same text, not just an equal value.
    ASSERT_EQ(back->to_json(), text);
    for (int k = 0; k < 10; ++k) {
      ASSERT_FALSE(House::from_json(std::string_view(text).substr(0, g.pick(text.size()))));
      std::string damaged = text;
      // Overwrites one character with one of ten that mostly matter to JSON syntax.
      damaged[g.pick(damaged.size())] = "{}[]\":,0a-"[g.pick(10)];
      auto r = House::from_json(damaged);
      // Damage inside a string can leave a readable text, so acceptance is fine, but what was read
      // must then survive its own round trip.
      if (r) {
        auto again = House::from_json(r->to_json());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *r);
      }
    }
  }
}
