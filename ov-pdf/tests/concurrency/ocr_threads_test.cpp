// Recognition on four workers at once gives what one worker gives, page for page.

#include <gtest/gtest.h>

#include <fstream>

#include "ov_pdf/ocr.hpp"
#include "support.hpp"

namespace ov_pdf::test {
namespace {

TEST(OcrThreads, FourWorkersReadWhatOneReads) {
  std::vector<std::string> contents;
  for (const char* word : {"Alpha", "Bravo", "Charlie", "Delta"})
    contents.push_back(std::string("BT /F1 28 Tf 20 40 Td (") + word + ") Tj ET");
  auto path = temp_dir() / "ocr-threads.pdf";
  std::ofstream(path, std::ios::binary) << text_pdf(contents, "0 0 220 100");
  ocr::Options one;
  one.workers = 1;
  auto alone = ocr::ocr_pdf(path.c_str(), 0, one);
  ASSERT_TRUE(alone.has_value());
  std::vector<std::string> seen;
  ocr::Options four;
  four.workers = 4;
  four.progress = [&](std::string_view s) { seen.emplace_back(s); };  // called one at a time
  auto together = ocr::ocr_pdf(path.c_str(), 0, four);
  ASSERT_TRUE(together.has_value());
  EXPECT_EQ(*together, *alone);
  EXPECT_EQ(*alone, "Alpha\fBravo\fCharlie\fDelta");
  EXPECT_EQ(seen.size(), 4u);
}

}  // namespace
}  // namespace ov_pdf::test
