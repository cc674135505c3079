// The page view's commands through the dispatcher: layouts and their pictures, the pictures'
// bounds and a document switch, and the kept source files of documents imported from PDF or Word
// (the shared PDFs, copied into the document files).

#include "doc_support.hpp"
#include "ov_model/source.hpp"
#include "support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Json;

std::vector<std::uint8_t> shared_pdf(const std::string& name) {
  const std::string bytes = read_file(fs::path(OV_SHARED_DATA) / "pdf" / name);
  return {bytes.begin(), bytes.end()};
}

// A document file that keeps a PDF (or a Word file) as the one it was imported from.
fs::path imported_file(const fs::path& path, const std::optional<ov_model::PdfSource>& pdf,
                       const std::optional<ov_model::Source>& word = std::nullopt) {
  contract_file(path, 1);
  auto store = ov_store::Store::open(path);
  if (!store) std::abort();
  if (pdf && !ov_model::source::set_pdf_source(store->doc(), *pdf)) std::abort();
  if (word && !ov_model::source::set_source(store->doc(), *word)) std::abort();
  if (!store->save()) std::abort();
  return path;
}

}  // namespace

class PageCommands : public OpenedLease {};

TEST_F(PageCommands, PicturesComeFromTheLastLayoutWithinItsPages) {
  EXPECT_EQ(refused("page_svg", R"({"page":0})"), "lay the document out first");
  const Json first = ok("layout", "{}");
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"generation", "pages", "positions", "broken", "warnings"}));
  EXPECT_EQ(first["generation"], 1);
  const std::size_t pages = first["pages"].size();
  ASSERT_GE(pages, 1u);
  // "toc" null and absent are the same layout, one generation later.
  const Json second = ok("layout", R"({"toc":null})");
  EXPECT_EQ(second["generation"], 2);
  EXPECT_EQ(second["pages"], first["pages"]);
  EXPECT_EQ(second["positions"], first["positions"]);

  const Json svg = ok("page_svg", R"({"page":0})");
  ASSERT_TRUE(svg.is_string());
  EXPECT_NE(svg.get<std::string>().find("<svg"), std::string::npos);
  EXPECT_EQ(refused("page_svg", Json{{"page", pages}}.dump()),
            "there is no page " + std::to_string(pages + 1) + " (the document has " + std::to_string(pages) + ")");
  EXPECT_EQ(refused("page_svg", R"({"page":-1})"),
            "invalid args `page` for command `page_svg`: expected a whole number, found -1");

  // A contents table of two levels comes first.
  EXPECT_GT(ok("layout", R"({"toc":2})")["pages"].size(), 0u);

  // Another document: the pages laid out for this one are not shown for it.
  open_into(layer.app, contract_file(sandbox.dir / "Other.ovdoc", 1, 5));
  EXPECT_EQ(refused("page_svg", R"({"page":0})"), "lay the document out first");
  EXPECT_EQ(ok("layout")["generation"], 1);
}

TEST_F(PageCommands, ANewDocumentKeepsNoSourceFile) {
  EXPECT_EQ(ok("original_pdf_info"), nullptr);
  EXPECT_EQ(ok("doc_source_name"), nullptr);
  EXPECT_EQ(refused("original_pdf_page_svg", R"({"page":0})"), "this document has no kept original PDF");
}

TEST_F(PageCommands, AWordImportNamesItsFileAndKeepsNoPdf) {
  ov_model::Source word;
  word.name = "Lease v3.docx";
  word.docx = {1, 2, 3};
  open_into(layer.app, imported_file(sandbox.dir / "FromWord.ovdoc", std::nullopt, word));
  EXPECT_EQ(ok("doc_source_name"), "Lease v3.docx");
  EXPECT_EQ(ok("original_pdf_info"), nullptr);
  EXPECT_EQ(refused("original_pdf_page_svg", R"({"page":0})"), "this document has no kept original PDF");
}

TEST_F(PageCommands, TwoPdfImportsInTurnShowTheirOwnPages) {
  ov_model::PdfSource netgear{"netgear.pdf", shared_pdf("cuad-netgear-distributor-agreement.pdf"), std::nullopt,
                              {{612, 792}}};
  ov_model::PdfSource federated{"federated.pdf", shared_pdf("cuad-federated-services-agreement-amendment.pdf"),
                                std::nullopt, {{595, 842}}};
  ASSERT_FALSE(netgear.pdf.empty());
  ASSERT_FALSE(federated.pdf.empty());
  open_into(layer.app, imported_file(sandbox.dir / "Netgear.ovdoc", netgear));
  const Json info = ok("original_pdf_info");
  EXPECT_EQ(keys_of(info), (std::vector<std::string>{"name", "pages"}));
  EXPECT_EQ(info["name"], "netgear.pdf");
  EXPECT_EQ(info["pages"], Json::array({Json::array({612, 792})}));
  EXPECT_EQ(ok("doc_source_name"), nullptr);
  const Json first = ok("original_pdf_page_svg", R"({"page":0})");
  ASSERT_TRUE(first.is_string());
  EXPECT_NE(first.get<std::string>().find("<svg"), std::string::npos);
  EXPECT_EQ(refused("original_pdf_page_svg", R"({"page":8})"),
            "This PDF could not be read: page 9 out of range (PDF has 8 pages)");

  open_into(layer.app, imported_file(sandbox.dir / "Federated.ovdoc", federated));
  const Json second = ok("original_pdf_page_svg", R"({"page":0})");
  EXPECT_NE(second, first);  // never the first document's page from the cache
  EXPECT_EQ(refused("original_pdf_page_svg", R"({"page":1})"),
            "This PDF could not be read: page 2 out of range (PDF has 1 pages)");
  auto cached = layer.app.open().pdf_cache.lock();
  ASSERT_TRUE(cached && **cached);
  EXPECT_EQ(*(**cached)->bytes, federated.pdf);
}

TEST_F(PageCommands, AKeptPdfThatWillNotOpenAnswersTheReadersText) {
  ov_model::PdfSource broken{"broken.pdf", {'%', 'P', 'D', 'F', '-', 'x'}, std::nullopt, {}};
  open_into(layer.app, imported_file(sandbox.dir / "Broken.ovdoc", broken));
  EXPECT_TRUE(refused("original_pdf_page_svg", R"({"page":0})").starts_with("This PDF "));
}

// A record of the source PDF that another writer left without its file name: the page is told
// why, rather than that the document came from no PDF; the document is left as it was.
TEST_F(PageCommands, AKeptPdfRecordThatDoesNotReadAnswersTheReadersText) {
  {
    auto held = layer.app.open().lock();
    ASSERT_TRUE(held);
    auto& doc = (**held)->store().doc();
    ASSERT_TRUE(doc.root_map("pdf_source").set("pdf_sha256", std::string(64, 'c')));
    ASSERT_TRUE(doc.commit());
  }
  const auto before = layer.app.open().with([](Session& s) { return s.version_vector(); });
  EXPECT_EQ(refused("original_pdf_info"),
            "the record of the PDF this document was imported from does not read (it has no file name); "
            "import the PDF again to see its pages");
  EXPECT_EQ(layer.app.open().with([](Session& s) { return s.version_vector(); }), before);
  EXPECT_EQ(refused("original_pdf_page_svg", R"({"page":0})"), "this document has no kept original PDF");
}

TEST_F(PageCommands, WithoutADocumentOrWithAPoisonedOneNothingIsRead) {
  Layer empty;
  for (const char* command : {"layout", "original_pdf_info", "doc_source_name"})
    EXPECT_EQ(error_of(empty.call(command, "{}")), "no document is open") << command;
  EXPECT_EQ(error_of(empty.call("original_pdf_page_svg", R"({"page":0})")), "no document is open");
  EXPECT_EQ(error_of(empty.call("page_svg", R"({"page":0})")), "lay the document out first");

  try {
    (void)layer.app.open().with([](Session&) -> int { throw std::runtime_error("boom"); });
  } catch (...) {
  }
  for (const char* command : {"layout", "original_pdf_info", "doc_source_name"})
    EXPECT_EQ(refused(command), "the document is unavailable; restart the app") << command;
  EXPECT_EQ(refused("original_pdf_page_svg", R"({"page":0})"), "the document is unavailable; restart the app");
}
