// The Word file or PDF a document came from, kept in its document file and read back.

#include <gtest/gtest.h>

#include "core_support.hpp"
#include "ov_core/writeback.hpp"
#include "ov_model/source.hpp"

namespace ov_core::test::kept_sources_tests {
namespace {

using namespace ov_core::writeback;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(KeptSources, WordFileKeptOnceWithItsOrigins) {
  TempDir dir;
  const auto path = dir / "doc.ovdoc";
  auto store = new_file(path);
  ov_model::IdGen gen = ov_model::IdGen::seeded(2);
  const ov_model::Id a = gen.next_id(), b = gen.next_id();
  const Origins origins{{{"word/document.xml", 9}, a}, {{"word/document.xml", 4}, b}};
  ASSERT_TRUE(keep_source_in(store, "Contract.docx", bytes("PK word bytes"), origins));
  ASSERT_TRUE(keep_source_in(store, "Contract.docx", bytes("PK word bytes"), origins));
  EXPECT_EQ(source_name(store.doc()), "Contract.docx");
  EXPECT_FALSE(pdf_source_info(store.doc()));
  const auto kept = ov_model::source::read_source(store.doc());
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->docx.empty());
  ASSERT_TRUE(kept->docx_sha256);
  auto blob = store.blob(*kept->docx_sha256);
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->bytes, bytes("PK word bytes"));
  EXPECT_EQ((*blob)->media_type, kDocxMedia);
  EXPECT_EQ(kept->origins, (std::vector<ov_model::source::Origin>{{"word/document.xml", 4, std::string(b.str())},
                                                                 {"word/document.xml", 9, std::string(a.str())}}));
  ASSERT_TRUE(store.save());
  RawDb raw(path);
  EXPECT_EQ(raw.count("SELECT count(*) FROM blobs"), 1);
}

TEST(KeptSources, PdfFileAndItsPages) {
  TempDir dir;
  auto store = new_file(dir / "doc.ovdoc");
  const std::vector<std::pair<double, double>> pages{{595.28, 841.89}, {612, 792}};
  ASSERT_TRUE(keep_pdf_source_in(store, "Scan.pdf", bytes("%PDF-1.7"), pages));
  EXPECT_FALSE(source_name(store.doc()));
  const auto info = pdf_source_info(store.doc());
  ASSERT_TRUE(info);
  EXPECT_EQ(*info, (PdfSourceInfo{"Scan.pdf", pages}));
  EXPECT_EQ(ov_model::json::write(info->to_json()), R"({"name":"Scan.pdf","pages":[[595.28,841.89],[612.0,792.0]]})");
  auto read = read_pdf_source_bytes(store);
  ASSERT_TRUE(read && *read);
  EXPECT_EQ(**read, bytes("%PDF-1.7"));
}

TEST(KeptSources, PdfBytesInOlderAndBrokenRecords) {
  struct Case {
    const char* name;
    ov_model::PdfSource record;
    bool some;
  } cases[] = {
      {"older form, empty inline bytes", {"a.pdf", {}, std::nullopt, {}}, false},
      {"older form with inline bytes", {"a.pdf", bytes("%PDF"), std::nullopt, {}}, true},
      {"blob the file does not hold", {"a.pdf", {}, std::string(64, 'a'), {}}, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto store = new_file(dir / "doc.ovdoc");
    ASSERT_TRUE(ov_model::source::set_pdf_source(store.doc(), c.record));
    auto read = read_pdf_source_bytes(store);
    ASSERT_TRUE(read) << c.name;
    EXPECT_EQ(read->has_value(), c.some) << c.name;
  }
  TempDir dir;
  auto store = new_file(dir / "doc.ovdoc");
  auto none = read_pdf_source_bytes(store);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(KeptSources, ReadOnlyFileRefused) {
  TempDir dir;
  const auto path = dir / "doc.ovdoc";
  { auto store = new_file(path); }
  auto ro = ov_store::Store::open_read_only(path);
  ASSERT_TRUE(ro);
  auto kept = keep_source_in(*ro, "Contract.docx", bytes("PK"), {});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(), path.string() + " is open read-only here, so it cannot be changed");
  EXPECT_FALSE(source_name(ro->doc()));
}

}  // namespace
}  // namespace ov_core::test::kept_sources_tests
