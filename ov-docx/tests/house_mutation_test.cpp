// Seeded mutations through the house style's writers: random fragments taken apart, merged and
// put in level order, and the shared templates with their styles and numbering parts mutated,
// read into house styles and exported with the English sample's blocks. More rounds with
// OV_LONG_TESTS=1.

#include <gtest/gtest.h>

#include "house_checks.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/splitmix.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

struct Rng {
  std::uint64_t state;
  std::uint64_t next() { return ov_model::splitmix_next(state); }
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

// A text changed in a few places: a byte replaced by markup characters, a piece cut out, or a
// piece repeated.
std::string mutate(std::string s, Rng& rng) {
  static const char* bits[] = {"<", ">", "/>", "\"", "&", "<w:", "</w:", "w:val=\"", "\0", "<w:lvl ", "</w:lvl>", " "};
  const std::size_t edits = 1 + rng.below(4);
  for (std::size_t e = 0; e < edits && !s.empty(); ++e) {
    const std::size_t at = rng.below(s.size());
    switch (rng.below(3)) {
      case 0: {
        const char* b = bits[rng.below(std::size(bits))];
        s.replace(at, 1, std::string(b, *b ? std::strlen(b) : 1));
        break;
      }
      case 1: s.erase(at, rng.below(64)); break;
      default: s.insert(at, s.substr(at, rng.below(64)));
    }
  }
  return s;
}

TEST(HouseMutations, FragmentsOfAnyShape) {
  const std::vector<std::string> seeds = {
      "<w:spacing w:before=\"240\" w:after=\"0\"/><w:ind w:left=\"5\"/><w:jc w:val=\"left\"/>",
      "<w:rFonts w:ascii=\"Arial\"/><w:b/><w:i w:val=\"0\"/><w:sz w:val=\"20\"/>",
      "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:lvlText w:val=\"%1.\"/><w:start w:val=\"1\"/>"
      "</w:lvl></w:abstractNum>",
      std::string("<w:b/>\0<w:b w:val=\"0\"/><w:tabs><w:tab w:pos=\"9\"/></w:tabs>", 58)};
  Rng rng{2026};
  const std::size_t rounds = long_mode() ? 20000 : 2000;
  for (std::size_t r = 0; r < rounds; ++r) {
    const std::string input = mutate(seeds[r % seeds.size()], rng);
    const auto broken = check_fragments(input);
    ASSERT_FALSE(broken) << *broken << "\n" << input;
  }
}

TEST(HouseMutations, MutatedTemplatesExportPartsThatParse) {
  const auto blocks = ov_fixtures::english_sample().blocks;
  Rng rng{45};
  const std::size_t rounds = long_mode() ? 40 : 3;
  for (const auto& f : word_files()) {
    if (f.extension() != ".dotx") continue;
    const auto original = read_bytes(f);
    ASSERT_FALSE(check_house_export(original, blocks)) << f;
    for (std::size_t r = 0; r < rounds; ++r) {
      auto p = package::Package::read_limited(original, package::LIMITS);
      ASSERT_TRUE(p);
      for (const char* part : {"word/styles.xml", "word/numbering.xml"}) {
        auto it = p->parts.find(part);
        if (it == p->parts.end()) continue;
        const std::string text = mutate(std::string(it->second.begin(), it->second.end()), rng);
        p->set(part, package::Bytes(text.begin(), text.end()));
      }
      const auto broken = check_house_export(p->write(), blocks);
      EXPECT_FALSE(broken) << f << ", round " << r << ": " << *broken;
    }
  }
}

}  // namespace
}  // namespace ov_docx::test
