/*
 * Tests the record of the file a document was imported from, for DOCX and PDF. The original is
 * stored either as inline bytes or as a digest, and writing one DOCX form clears the other.
 * Origins and pages are stored as JSON text, but a bad origins list voids the whole record while
 * bad pages are merely dropped.
 */
#include "ov_model/source.hpp"

#include <gtest/gtest.h>

using namespace ov_model::source;
using ov_crdt::Value;

TEST(SourceRecord, InlineAndDigestForms) {
  ov_crdt::Doc doc(1);
  EXPECT_FALSE(read_source(doc));
  EXPECT_FALSE(read_pdf_source(doc));

  // Origins are given out of order on purpose; they are stored sorted by name and then number, so
  // ("p", 1) precedes ("p", 2).
  Source inline_form{"a.docx", {1, 2, 3}, std::nullopt, {{"p", 2, "B"}, {"p", 1, "C"}, {"a", 9, "A"}}};
  ASSERT_TRUE(set_source(doc, inline_form));
  auto m = doc.root_map("source");
  EXPECT_EQ(std::get<Value>(m.get("origins")).as_string(), R"([["a",9,"A"],["p",1,"C"],["p",2,"B"]])");
  auto back = read_source(doc);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->docx, inline_form.docx);
  EXPECT_FALSE(back->docx_sha256);
  EXPECT_EQ(back->origins.size(), 3u);

  Source digest_form{"a.docx", {}, std::string("ab12"), {}};
  ASSERT_TRUE(set_source(doc, digest_form));
  // The inline bytes from the earlier write must be gone, or reading would prefer them to the new
  // digest.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.get("docx")));
  EXPECT_EQ(std::get<Value>(m.get("origins")).as_string(), "[]");
  EXPECT_EQ(*read_source(doc), digest_form);

  // Both forms present (two replicas wrote different ones): the inline bytes win.
  (void)m.set("docx", Value::binary({7}));
  back = read_source(doc);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->docx, std::vector<std::uint8_t>{7});
  EXPECT_FALSE(back->docx_sha256);

  ASSERT_TRUE(set_source(doc, inline_form));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.get("docx_sha256")));
}

TEST(SourceRecord, MalformedParts) {
  struct Case {
    const char* key;
    Value value;
  };
  const std::vector<Case> cases{
      {"origins", Value("not json")},
      {"origins", Value(R"([["a",-1,"b"]])")},
      {"origins", Value(R"([["a",1.5,"b"]])")},
      {"origins", Value(3.0)},
      {"name", Value(1.0)},
  };
  for (const auto& c : cases) {
    // A fresh document for each case ensures that the overwritten key is the sole fault.
    ov_crdt::Doc doc(1);
    ASSERT_TRUE(set_source(doc, Source{"a.docx", {1}, std::nullopt, {}}));
    (void)doc.root_map("source").set(c.key, c.value);
    EXPECT_FALSE(read_source(doc)) << c.key << " " << c.value.to_json();
  }
  ov_crdt::Doc doc(1);
  ASSERT_TRUE(set_source(doc, Source{"a.docx", {1}, std::nullopt, {}}));
  (void)doc.root_map("source").set("docx", Value("text, not bytes"));
  // Text under "docx" does not count as bytes, and there is no digest to fall back on.
  EXPECT_FALSE(read_source(doc));
}

TEST(PdfSourceRecord, PagesAreLenient) {
  ov_crdt::Doc doc(1);
  PdfSource s{"a.pdf", {}, std::string("ff"), {{595.0, 842.0}, {612.5, 792.0}}};
  ASSERT_TRUE(set_pdf_source(doc, s));
  auto m = doc.root_map("pdf_source");
  EXPECT_EQ(std::get<Value>(m.get("pages")).as_string(), "[[595.0,842.0],[612.5,792.0]]");
  EXPECT_EQ(*read_pdf_source(doc), s);
  (void)m.set("pages", Value("[[1]]"));
  // "[[1]]" lacks a height, so the pages come back empty while the digest survives.
  auto back = read_pdf_source(doc);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->pages.empty());
  EXPECT_EQ(back->pdf_sha256, "ff");
}
