// The Word file or PDF a document came from, kept in its document file and read back.

#include <gtest/gtest.h>

#include "core_support.hpp"
#include "ov_core/writeback.hpp"
#include "ov_model/source.hpp"

namespace ov_core::test::kept_sources_tests {
namespace {

using namespace ov_core::writeback;

// Follows a source file into a document store and back out. The tests write through keep_source_in
// or keep_pdf_source_in and read through source_name, pdf_source_info, read_source and
// read_pdf_source_bytes. Word bytes are expected in a blob, with the record holding just its key.
// Two tests write PDF records by hand instead, to pin which odd forms still read and which are
// refused. Each store lives in a TempDir declared before it, so the directory outlasts the store.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(KeptSources, WordFileKeptOnceWithItsOrigins) {
  TempDir dir;
  const auto path = dir / "doc.ovdoc";
  auto store = new_file(path);
  ov_model::IdGen gen = ov_model::IdGen::seeded(2);
  const ov_model::Id a = gen.next_id(), b = gen.next_id();
  // Node 9 is given before node 4, while the expectation below has 4 first: the origins come back
  // ordered by place, not in the order written here.
  const Origins origins{{{"word/document.xml", 9}, a}, {{"word/document.xml", 4}, b}};
  ASSERT_TRUE(keep_source_in(store, "Contract.docx", bytes("PK word bytes"), origins));
  // Keeping the same bytes a second time must succeed without storing them twice; the row count at
  // the end stays 1.
  ASSERT_TRUE(keep_source_in(store, "Contract.docx", bytes("PK word bytes"), origins));
  EXPECT_EQ(source_name(store.doc()), "Contract.docx");
  const auto no_pdf = pdf_source_info(store.doc());
  ASSERT_TRUE(no_pdf) << no_pdf.error().text();
  // A document without a PDF is a success holding nullopt, so callers can tell it from a record
  // that fails to read.
  EXPECT_EQ(*no_pdf, std::nullopt);
  const auto kept = ov_model::source::read_source(store.doc());
  ASSERT_TRUE(kept);
  // The record carries no inline bytes; its docx_sha256 is the key that leads to the blob.
  EXPECT_TRUE(kept->docx.empty());
  ASSERT_TRUE(kept->docx_sha256);
  auto blob = store.blob(*kept->docx_sha256);
  // Two layers are checked: the outer one says the lookup worked, the inner one that a blob was
  // found under the key.
  ASSERT_TRUE(blob && *blob);
  EXPECT_EQ((*blob)->bytes, bytes("PK word bytes"));
  EXPECT_EQ((*blob)->media_type, kDocxMedia);
  EXPECT_EQ(kept->origins, (std::vector<ov_model::source::Origin>{{"word/document.xml", 4, std::string(b.str())},
                                                                 {"word/document.xml", 9, std::string(a.str())}}));
  // RawDb is opened on the path rather than on the store, so the store is saved before the rows
  // are counted.
  ASSERT_TRUE(store.save());
  RawDb raw(path);
  EXPECT_EQ(raw.count("SELECT count(*) FROM blobs"), 1);
}

TEST(KeptSources, PdfFileAndItsPages) {
  TempDir dir;
  auto store = new_file(dir / "doc.ovdoc");
  const std::vector<std::pair<double, double>> pages{{595.28, 841.89}, {612, 792}};
  ASSERT_TRUE(keep_pdf_source_in(store, "Scan.pdf", bytes("%PDF-1.7"), pages));
  // A kept PDF must not answer as the Word source; the two are recorded apart.
  EXPECT_FALSE(source_name(store.doc()));
  const auto info = pdf_source_info(store.doc());
  ASSERT_TRUE(info && *info);
  EXPECT_EQ(**info, (PdfSourceInfo{"Scan.pdf", pages}));
  // The page given as 612 by 792 is held as doubles, so it is written as 612.0 and 792.0.
  EXPECT_EQ(ov_model::json::write((*info)->to_json()), R"({"name":"Scan.pdf","pages":[[595.28,841.89],[612.0,792.0]]})");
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
    // The record is set directly, without keep_pdf_source_in, so it can name a blob that was never
    // stored.
    ASSERT_TRUE(ov_model::source::set_pdf_source(store.doc(), c.record));
    auto read = read_pdf_source_bytes(store);
    ASSERT_TRUE(read) << c.name;
    // All three records read without an error; they differ just in whether bytes come back. A key
    // with no blob behind it gives nullopt, as does an empty inline field.
    EXPECT_EQ(read->has_value(), c.some) << c.name;
  }
  TempDir dir;
  auto store = new_file(dir / "doc.ovdoc");
  auto none = read_pdf_source_bytes(store);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A PDF record someone else wrote: one that reads is answered even without its pages; one that
// does not read is refused with what is wrong with it, never taken for a document without a PDF.
TEST(KeptSources, PdfRecordsThatDoNotReadAreRefusedWithTheReason) {
  using ov_crdt::Value;
  // The name is judged before the bytes: the "pages alone" case lacks both, and expects this
  // message.
  const std::string no_name =
      "the record of the PDF this document was imported from does not read (it has no file name); "
      "import the PDF again to see its pages";
  const std::string no_bytes =
      "the record of the PDF this document was imported from does not read (it holds neither the PDF nor the key "
      "of its kept copy); import the PDF again to see its pages";
  struct Case {
    const char* name;
    // Raw values rather than a typed record, so that a case can leave a key out or give it the
    // wrong type, such as 7 for the name.
    std::vector<std::pair<std::string, Value>> entries;
    std::string refusal;  // empty: it reads
  } cases[] = {
      {"no pages", {{"name", "Scan.pdf"}, {"pdf_sha256", std::string(64, 'b')}}, ""},
      {"pages that do not parse", {{"name", "Scan.pdf"}, {"pdf_sha256", std::string(64, 'b')}, {"pages", "[[1"}}, ""},
      {"pages alone", {{"pages", "[[612,792]]"}}, no_name},
      {"a number for the name", {{"name", 7}, {"pdf_sha256", std::string(64, 'b')}}, no_name},
      {"a name alone", {{"name", "Scan.pdf"}, {"pages", "[[612,792]]"}}, no_bytes},
      {"a number for the key", {{"name", "Scan.pdf"}, {"pdf_sha256", 5}}, no_bytes},
  };
  for (auto& c : cases) {
    TempDir dir;
    auto store = new_file(dir / "doc.ovdoc");
    auto record = store.doc().root_map("pdf_source");
    for (auto& [key, value] : c.entries) ASSERT_TRUE(record.set(key, value)) << c.name;
    // The entries are committed before the record is read back.
    ASSERT_TRUE(store.doc().commit()) << c.name;
    const auto info = pdf_source_info(store.doc());
    if (c.refusal.empty()) {
      ASSERT_TRUE(info && *info) << c.name;
      EXPECT_EQ((*info)->name, "Scan.pdf") << c.name;
      // Absent pages and the unparsable "[[1" end the same way: the name is still answered and the
      // page list is empty.
      EXPECT_TRUE((*info)->pages.empty()) << c.name;
    } else {
      ASSERT_FALSE(info) << c.name;
      EXPECT_EQ(info.error().text(), c.refusal) << c.name;
    }
  }
}

TEST(KeptSources, ReadOnlyFileRefused) {
  TempDir dir;
  const auto path = dir / "doc.ovdoc";
  { auto store = new_file(path); }
  // The writable store above sits in its own block, so it is destroyed before the file is opened
  // again here.
  auto ro = ov_store::Store::open_read_only(path);
  ASSERT_TRUE(ro);
  auto kept = keep_source_in(*ro, "Contract.docx", bytes("PK"), {});
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().text(), path.string() + " is open read-only here, so it cannot be changed");
  // The refused call must also leave nothing behind in the document held in memory.
  EXPECT_FALSE(source_name(ro->doc()));
}

}  // namespace
}  // namespace ov_core::test::kept_sources_tests
