// The whole import on PDFs our own layout makes from the sample contracts: clause headings and
// nesting, title, language, body size, margins, and reproducible ids.

#include <gtest/gtest.h>

#include <algorithm>

#include "ov_fixtures/fixtures.hpp"
#include "ov_model/utf8.hpp"
#include "ov_pdf/setup.hpp"
#include "support.hpp"

namespace ov_pdf::test {
namespace {

struct Made {
  ov_model::Document source;
  std::vector<std::uint8_t> pdf;
  ov_layout::Pages* pages = nullptr;
};

std::vector<std::pair<int, std::string>> outline(const ov_model::Document& d) {
  std::vector<std::pair<int, std::string>> o;
  clause_outline(d.blocks, 0, o);
  return o;
}

int max_depth(const std::vector<std::pair<int, std::string>>& o) {
  int m = -1;
  for (auto& [d, h] : o) m = std::max(m, d);
  return m + 1;
}

const ov_model::Paragraph* first_paragraph(const ov_model::Document& d) {
  return d.blocks.empty() ? nullptr : d.blocks.front().get_if<ov_model::Paragraph>();
}

// The left margin the measurement makes of where our layout put the body's blocks: each clause
// heading's line and each body paragraph's lines at their style's size, a heading's width and a
// paragraph's line count estimated at half an em a character (clause bodies are indented, so this
// is not the layout's own margin).
std::int64_t expected_left_tw(const ov_layout::Pages& pages, const ov_model::Document& src) {
  auto size_of = [&](const std::string& style) {
    return static_cast<double>(src.styles.resolved(style).size_hpt.value_or(22)) / 2;
  };
  std::vector<VisualLine> lines;
  auto add = [&](const ov_model::Id& id, double width, double size, std::size_t count = 1) {
    if (auto pos = pages.position(id))
      for (std::size_t k = 0; k < count; ++k) {
      VisualLine l;
      l.page = static_cast<std::uint32_t>(pos->page);
      l.page_height = 842;
      l.x0 = pos->x;
      l.x1 = pos->x + width;
      l.y = pos->y + size * static_cast<double>(k + 1);
      l.size = size;
      lines.push_back(l);
    }
  };
  std::function<void(const std::vector<ov_model::Block>&, int)> walk = [&](const std::vector<ov_model::Block>& bs,
                                                                           int depth) {
    for (const auto& b : bs) {
      if (const auto* p = b.get_if<ov_model::Paragraph>(); p && p->style == "body") {
        // its wrapped lines, at half an em a character over a column of about 400 points
        auto chars = ov_model::utf8::decode(p->plain_text()).size();
        add(p->id, 400, 11, 1 + static_cast<std::size_t>(5.5 * static_cast<double>(chars) / 400));
      }
      if (const auto* c = b.get_if<ov_model::Clause>()) {
        double size = size_of("heading" + std::to_string(std::min(depth + 1, 3)));
        auto chars = ov_model::utf8::decode(ov_model::plain_text(c->heading)).size();
        add(c->id, 36 + 0.5 * size * static_cast<double>(chars), size);
        walk(c->children, depth + 1);
      }
    }
  };
  walk(src.blocks, 0);
  std::stable_sort(lines.begin(), lines.end(), [](auto& a, auto& b) { return a.page < b.page; });
  return measure_page_setup(lines, {{595.28, 841.89}}, 11).left_tw;
}

void check_made(const ov_model::Document& src, const std::string& lang) {
  ov_layout::Engine engine;
  auto pages = engine.layout(src, {});
  ASSERT_TRUE(pages.has_value()) << pages.error().text();
  auto pdf = pages->pdf({});
  ASSERT_TRUE(pdf.has_value());
  auto r = import_pdf(*pdf, seed(42));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  const ov_model::Document& d = r->document;

  EXPECT_EQ(outline(d), outline(src));
  EXPECT_GE(max_depth(outline(d)), 2);
  const auto* title = first_paragraph(d);
  const auto* src_title = first_paragraph(src);
  ASSERT_NE(title, nullptr);
  ASSERT_NE(src_title, nullptr);
  EXPECT_EQ(title->style, "title");
  EXPECT_EQ(title->plain_text(), src_title->plain_text());
  EXPECT_EQ(d.lang, lang);
  EXPECT_EQ(r->pages, pages->page_count());
  EXPECT_FALSE(r->scanned);
  const Note* layout = r->report.find("pdf-layout");
  ASSERT_NE(layout, nullptr);
  EXPECT_NE(layout->text.find("(11.0 pt)"), std::string::npos) << layout->text;
  ASSERT_TRUE(d.house.has_value());
  EXPECT_EQ(d.house->source, "pdf-layout");
  EXPECT_NEAR(static_cast<double>(d.house->setup.left_tw), static_cast<double>(expected_left_tw(*pages, src)), 20);
  EXPECT_EQ(d.house->setup.width_tw, 11900u);
  EXPECT_EQ(d.house->setup.height_tw, 16840u);
  EXPECT_TRUE(d.check().has_value());

  // the same bytes and seed give the same document, ids included; another seed other ids
  auto again = import_pdf(*pdf, seed(42));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->document, d);
  auto other = import_pdf(*pdf, seed(43));
  ASSERT_TRUE(other.has_value());
  EXPECT_NE(other->document.ids().front()->str(), d.ids().front()->str());
}

TEST(MadePdfs, EnglishSampleComesBack) { check_made(ov_fixtures::english_sample(), "en"); }

TEST(MadePdfs, GermanContractComesBack) {
  check_made(ov_fixtures::generated(ov_fixtures::Spec{7, 4, 3, 2, true}), "de");
}

TEST(MadePdfs, ProgressNamesEveryPage) {
  auto pdf = layout_pdf(ov_fixtures::english_sample());
  std::vector<std::pair<std::size_t, std::size_t>> calls;
  auto r = import_pdf(pdf, seed(1), [&](std::size_t i, std::size_t n) { calls.emplace_back(i, n); });
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(calls.size(), r->pages);
  EXPECT_EQ(calls.front(), (std::pair<std::size_t, std::size_t>{1, r->pages}));
  EXPECT_EQ(calls.back(), (std::pair<std::size_t, std::size_t>{r->pages, r->pages}));
}

}  // namespace
}  // namespace ov_pdf::test
