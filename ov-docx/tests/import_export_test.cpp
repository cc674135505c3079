// The program's own Word files read back: a clean export imports with the same text, and a
// negotiation export's block-id bookmarks pair every paragraph with the block it was written from.

#include <gtest/gtest.h>

#include <set>

#include "import_support.hpp"
#include "ov_docx/export.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/utf8.hpp"

namespace ov_docx::test {
namespace {

std::optional<std::uint32_t> no_page(const ov_model::Id&) { return std::nullopt; }

// The texts of the document's blocks, quotation marks left out (the export writes a defined
// term in the quotation marks of the document's language).
std::vector<std::string> texts_of(const ov_model::Document& d) {
  std::vector<std::string> out;
  for (const auto& tb : ov_model::comments::text_blocks(d)) {
    if (ov_model::utf8::is_blank(tb.text)) continue;
    std::string t;
    for (std::size_t i = 0; i < tb.text.size();) {
      const std::size_t at = i;
      const char32_t c = ov_model::utf8::next(tb.text, i);
      if (c != U'"' && c != U'\u201C' && c != U'\u201D' && c != U'\u201E') t.append(tb.text, at, i - at);
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Every text of the original without a cross-reference or footnote in it (those are written as
// Word fields and notes, and come back as their shown text) is a text of the imported document.
void expect_texts_back(const ov_model::Document& original, const ov_model::Document& back) {
  const std::vector<std::string> got = texts_of(back);
  const std::set<std::string> have(got.begin(), got.end());
  std::size_t plain = 0;
  for (const std::string& t : texts_of(original)) {
    if (t.find("\xEF\xBF\xBC") != std::string::npos) continue;
    ++plain;
    EXPECT_TRUE(have.contains(t)) << t;
  }
  EXPECT_GT(plain, 10u);
}

TEST(ImportExported, CleanExportReadsBackWithTheSameText) {
  for (const ov_model::Document& doc : {ov_fixtures::english_sample(), ov_fixtures::generated(5, 8)}) {
    auto bytes = ov_docx::clean(doc, no_page);
    ASSERT_TRUE(bytes) << bytes.error().text();
    auto back = imported(*bytes);
    expect_texts_back(doc, back.document);
    EXPECT_EQ(back.document.lang, doc.lang);
    EXPECT_TRUE(back.carried.empty());
  }
}

TEST(ImportExported, NegotiationBookmarksCarryTheBlockIds) {
  const ov_model::Document doc = ov_fixtures::english_sample();
  ov_docx::NegotiationOptions options;
  options.author = "Counsel";
  options.document_id = std::string(doc.blocks.front().id().str());
  options.version_id = options.document_id;
  auto exported = ov_docx::negotiation(doc, no_page, options);
  ASSERT_TRUE(exported) << exported.error().text();
  auto back = imported(exported->bytes);
  std::set<ov_model::Id> original;
  for (const ov_model::Id* id : doc.ids()) original.insert(*id);
  ASSERT_FALSE(back.carried.empty());
  std::set<ov_model::Id> given;
  for (const auto& [mine, carried] : back.carried) {
    EXPECT_TRUE(original.contains(carried)) << carried;
    EXPECT_TRUE(given.insert(mine).second);
  }
  expect_texts_back(doc, back.document);
}

}  // namespace
}  // namespace ov_docx::test
