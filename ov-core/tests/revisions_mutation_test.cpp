// Mutated Word files through the reading and the replay of their revisions: seeded mutations of
// the main part of the shared files with tracked changes. Every state passes the document check
// and every error is one sentence; more rounds with OV_LONG_TESTS=1.

#include <gtest/gtest.h>

#include <random>

#include "core_support.hpp"
#include "fuzz/revisions_round.hpp"
#include "support.hpp"

namespace ov_core::test::revisions_mutation_tests {
namespace {

// Makes one to four random edits on its own copy, so the caller can start each round from the
// intact text. The generator is shared by reference and moves on with each call.
std::string mutate(std::string xml, std::mt19937_64& rng) {
  // Pieces of revision markup that upset the nesting or the values: lone start and end tags, an
  // empty author, an impossible date.
  static const char* fragments[] = {
      "<w:ins w:id=\"77\" w:author=\"Mallory\" w:date=\"2025-01-01T00:00:00Z\">", "</w:ins>",
      "<w:del w:id=\"78\" w:author=\"\">", "</w:del>", "</w:p><w:p>", "<w:r><w:t>x</w:t></w:r>",
      "<w:pPr><w:rPr><w:ins w:id=\"79\" w:author=\"Ann\"/></w:rPr></w:pPr>", "<w:moveTo w:id=\"80\" w:author=\"B\">",
      "w:date=\"9999-99-99T99:99:99Z\" ", "<w:rPrChange w:id=\"81\" w:author=\"C\"><w:rPr/></w:rPrChange>"};
  const int edits = 1 + static_cast<int>(rng() % 4);
  // An erase can empty the text, and the remainder by a size of zero below would be undefined, so
  // the loop ends then.
  for (int e = 0; e < edits && !xml.empty(); ++e) {
    const std::size_t at = rng() % xml.size();
    switch (rng() % 4) {
      case 0: xml[at] = static_cast<char>(rng() % 256); break;
      // The length may run past the end; erase and substr stop there by themselves, and only the
      // start has to be in range.
      case 1: xml.erase(at, rng() % 64); break;
      case 2: xml.insert(at, xml.substr(rng() % xml.size(), rng() % 200)); break;
      default: xml.insert(at, fragments[rng() % std::size(fragments)]); break;
    }
  }
  return xml;
}

TEST(RevisionsMutation, StatesCheckAndErrorsAreSentences) {
  const char* seeds[] = {"docx/features/track_changes_insertion.docx", "docx/features/track_changes_deletion.docx",
                         "docx/features/track_changes_move.docx", "docx/features/track_changes_scrubbed_metadata.docx",
                         "docx/features/paragraph_insertion_deletion.docx", "docx/contracts/NDA-Redline.docx"};
  const int rounds = ov_docx::test::long_mode() ? 400 : 12;
  // The fixed seed repeats the same mutations, so the file and round in a failure message lead
  // back to the input. One generator serves every file, so reordering the files changes what they
  // get.
  std::mt19937_64 rng(2026);
  for (const char* seed : seeds) {
    const auto bytes = ov_docx::test::read_bytes(ov_docx::test::shared_data() / seed);
    auto package = ov_docx::package::Package::read_limited(bytes, ov_docx::package::LIMITS);
    ASSERT_TRUE(package) << seed;
    const auto main = package->part("word/document.xml");
    ASSERT_TRUE(main) << seed;
    const std::string xml(main->begin(), main->end());
    // An empty string means the round passed. Trying the intact text first tells a fault in the
    // file or the check from one brought out by a mutation.
    EXPECT_EQ(fuzz::revisions_round(*package, xml), "") << seed << " unchanged";
    for (int i = 0; i < rounds; ++i) {
      const std::string mutated = mutate(xml, rng);
      const std::string failed = fuzz::revisions_round(*package, mutated);
      EXPECT_EQ(failed, "") << seed << " round " << i;
    }
  }
}

}  // namespace
}  // namespace ov_core::test::revisions_mutation_tests
