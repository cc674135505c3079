// Page references written from a real layout of the exported document.

#include <gtest/gtest.h>

#include "export_support.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_layout/engine.hpp"

namespace ov_docx::test {
namespace {

TEST(ExportPages, PageReferencesShowTheLaidOutPage) {
  Document d = ov_fixtures::english_sample();
  // A reference at the end to the last top-level clause, shown as its page.
  const Id last = d.blocks.back().id();
  Ids ids;
  d.blocks.push_back(para(ids, {text("See page "), Inline{Xref{last, XrefForm::page, std::nullopt, std::nullopt}}}));
  ov_layout::Engine engine;
  auto pages = engine.layout(d, {});
  ASSERT_TRUE(pages) << pages.error().text();
  const PageLookup lookup = [&](const Id& id) -> std::optional<std::uint32_t> {
    auto p = pages->position(id);
    if (!p) return std::nullopt;
    return static_cast<std::uint32_t>(p->page + 1);
  };
  const auto where = lookup(last);
  ASSERT_TRUE(where);
  EXPECT_GT(*where, 1u);
  auto bytes = clean(d, lookup);
  ASSERT_TRUE(bytes) << bytes.error().text();
  const std::string doc = parts_of(*bytes).at("word/document.xml");
  EXPECT_NE(doc.find("See page </w:t></w:r><w:r><w:t xml:space=\"preserve\">" + std::to_string(*where) + "</w:t></w:r>"),
            std::string::npos);
}

}  // namespace
}  // namespace ov_docx::test
