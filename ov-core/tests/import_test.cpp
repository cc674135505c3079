// A Word file into a new document file: names, the one version, history by author, comments,
// the kept source, errors and the clean-up after a failure.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "core_support.hpp"
#include "ov_core/import.hpp"
#include "ov_core/writeback.hpp"
#include "word_support.hpp"

namespace ov_core::test::import_tests {
namespace {

namespace fs = std::filesystem;
using namespace ov_core::import;

void put(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
  write_file(p, std::string(bytes.begin(), bytes.end()));
}


// Has neither revisions nor comments, so an import of it has no history to replay and no threads
// to write.
Docx plain_contract() {
  Docx d;
  d.body = w_para(w_run("The parties agree.")) + w_para(w_run("Payment is due in thirty days."));
  return d;
}

// Sorted because a directory iterator promises no order. It also returns names that start with a
// dot, so a lock file left behind shows up in the comparisons.
std::vector<fs::path> listing(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ImportNames, FreePathAndVersionName) {
  TempDir dir;
  write_file(dir / "Contract.ovdoc", "x");
  write_file(dir / "Contract 2.ovdoc", "x");
  // The plain name and number 2 are taken, so the search goes on to 3. The first copy is numbered
  // 2, there is no "Contract 1".
  EXPECT_EQ(free_document_path(dir / "Contract.docx"), dir / "Contract 3.ovdoc");
  EXPECT_EQ(free_document_path(dir / "Other.docm"), dir / "Other.ovdoc");
  EXPECT_EQ(free_document_path("Loose.docx"), fs::path("Loose.ovdoc"));
  // A path that ends in a separator has an empty file name, and the document is then called
  // "Imported". The version name has no such replacement: for "/" it simply ends after "from ".
  EXPECT_EQ(free_document_path(dir.path() / ""), dir / "Imported.ovdoc");
  EXPECT_EQ(import_version_name(dir / "Contract.docx"), "Imported from Contract.docx");
  EXPECT_EQ(import_version_name(fs::path("/")), "Imported from ");
}

TEST(ImportDocx, PlainFileOneVersionAndItsSource) {
  TempDir dir;
  const auto src = dir / "Contract.docx";
  const auto bytes = plain_contract().bytes();
  put(src, bytes);
  write_file(dir / "Contract.ovdoc", "x");
  write_file(dir / "Contract 2.ovdoc", "x");
  auto env = FakeEnv::make();
  auto r = import_docx(src, std::nullopt, env);
  ASSERT_TRUE(r) << r.error();
  // No target was given, so the import picks the free name itself. The two files written above
  // push it to number 3.
  EXPECT_EQ(r->path, dir / "Contract 3.ovdoc");
  auto versions = r->store.versions();
  ASSERT_TRUE(versions);
  ASSERT_EQ(versions->size(), 1u);
  EXPECT_EQ((*versions)[0].name, "Imported from Contract.docx");
  auto doc = r->store.document();
  ASSERT_TRUE(doc);
  EXPECT_EQ(all_text_of(*doc), "The parties agree.\nPayment is due in thirty days.\n");
  // Compares whole documents and not just their text: with no revisions to replay, nothing may
  // differ between the version and the live state.
  EXPECT_EQ(*r->store.version_document((*versions)[0].id), *doc);
  EXPECT_EQ(writeback::source_name(r->store.doc()), "Contract.docx");
  const auto kept = ov_model::source::read_source(r->store.doc());
  ASSERT_TRUE(kept && kept->docx_sha256);
  // The Word file is kept byte for byte as a blob, found through the hash in the source record.
  EXPECT_EQ((*r->store.blob(*kept->docx_sha256))->bytes, bytes);
  // The origin table names every paragraph by its place.
  EXPECT_EQ(kept->origins.size(), doc->blocks.size());
  // The import hands back a store that is already saved, still holds its lock and can be written
  // to, so the caller can go on working without opening the file again.
  EXPECT_FALSE(r->store.unsaved());
  EXPECT_TRUE(r->store.is_locked());
  EXPECT_TRUE(r->store.writable());
}

TEST(ImportDocx, RevisionsBecomeHistoryByAuthor) {
  TempDir dir;
  const auto src = dir / "Contract.docx";
  Docx d;
  // The first version must keep the deleted "ten" and lack the inserted "twelve" and " of one
  // year". The live document has it the other way round. The second author is " Author " with
  // spaces around it, which the import treats as no name.
  d.body = w_para(w_run("Price ") + w_del(1, "Ann Lee", word_date(1), "ten") + w_ins(2, "Ann Lee", word_date(1), "twelve") +
                w_run(" euros.")) +
           w_para(w_run("Term") + w_ins(3, " Author ", word_date(2), " of one year") + w_run("."));
  put(src, d.bytes());
  auto r = import_docx(src, dir / "Out.ovdoc", FakeEnv::make());
  ASSERT_TRUE(r) << r.error();
  auto versions = r->store.versions();
  ASSERT_EQ(versions->size(), 1u);
  auto first = r->store.version_document((*versions)[0].id);
  ASSERT_TRUE(first);
  EXPECT_EQ(all_text_of(*first), "Price ten euros.\nTerm.\n");
  EXPECT_EQ(all_text_of(*r->store.document()), "Price twelve euros.\nTerm of one year.\n");
  auto peers = r->store.peers();
  ASSERT_TRUE(peers);
  std::vector<std::string> names;
  for (const auto& p : *peers) names.push_back(p.name);
  // The names are searched for and not compared as a list, so the test does not depend on the
  // order of the peers.
  EXPECT_NE(std::find(names.begin(), names.end(), "Ann Lee"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "Unnamed author"), names.end());
}

TEST(ImportDocx, CommentsBeforeTheVersionWithoutRevisions) {
  TempDir dir;
  const auto src = dir / "Contract.docx";
  Docx d;
  d.body = "<w:p><w:commentRangeStart w:id=\"0\"/>" + w_run("Payment terms.") +
           "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>";
  d.comments("<w:comment w:id=\"0\" w:author=\"Ben\" w:date=\"2024-02-01T10:00:00Z\"><w:p>" + w_run("Too short?") +
             "</w:p></w:comment>");
  put(src, d.bytes());
  auto r = import_docx(src, std::nullopt, FakeEnv::make());
  ASSERT_TRUE(r) << r.error();
  const auto threads = r->store.comments();
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0].messages[0].text, "Too short?");
  EXPECT_EQ(threads[0].messages[0].name, "Ben");
  auto versions = r->store.versions();
  ASSERT_EQ(versions->size(), 1u);
  // Forking at the version's frontiers gives the document as it was when the version was taken.
  // The thread is found there, so the comments were written first; written later, they would count
  // as a change made since the version.
  auto at = r->store.version_frontiers((*versions)[0].id);
  ASSERT_TRUE(at);
  auto then = r->store.doc().fork_at(*at);
  ASSERT_TRUE(then);
  EXPECT_EQ(ov_model::comments::read_comments(*then).size(), 1u);
}

TEST(ImportDocx, Errors) {
  TempDir dir;
  write_file(dir / "notes.docx", "plain text, no package");
  auto env = FakeEnv::make();
  auto r = import_docx(dir / "notes.docx", std::nullopt, env);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is<ImportFileError::Word>());
  // rfind with position 0 can match at the start alone, so this tests the beginning of the text
  // and leaves the reason after it open.
  EXPECT_EQ(r.error().text().rfind("not a Word document: ", 0), 0u) << r.error();
  // The refused file leaves no document file and no lock file in the folder.
  EXPECT_EQ(listing(dir.path()), (std::vector<fs::path>{"notes.docx"}));

  auto missing = import_docx(dir / "gone.docx", std::nullopt, env);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), (dir / "gone.docx").string() + ": No such file or directory");

  put(dir / "Contract.docx", plain_contract().bytes());
  write_file(dir / "Taken.ovdoc", "x");
  // A target named by the caller is refused when it exists, unlike the free name chosen when there
  // is none. The file there must keep its content.
  auto exists = import_docx(dir / "Contract.docx", dir / "Taken.ovdoc", env);
  ASSERT_FALSE(exists);
  EXPECT_TRUE(exists.error().is<ImportFileError::Store>());
  EXPECT_EQ(exists.error().text(), (dir / "Taken.ovdoc").string() + " already exists; choose another name or open it");
  EXPECT_EQ(read_file(dir / "Taken.ovdoc"), "x");
}

TEST(ImportDocx, AFailureAfterCreationRemovesTheFileItMade) {
  Docx with_all;
  // The paragraph carries both a revision and a comment, so that the history and comments stages
  // have work to do and their faults can strike.
  with_all.body = "<w:p><w:commentRangeStart w:id=\"0\"/>" + w_run("Text") + w_ins(1, "Ann", word_date(1), " more") +
                  "<w:commentRangeEnd w:id=\"0\"/><w:r><w:commentReference w:id=\"0\"/></w:r></w:p>";
  with_all.comments("<w:comment w:id=\"0\" w:author=\"Ben\"><w:p>" + w_run("Why?") + "</w:p></w:comment>");
  for (Stage stage : {Stage::source, Stage::version, Stage::history, Stage::comments, Stage::save}) {
    // A new folder for each stage, so that a file left by one failure cannot show up in the
    // listing of the next.
    TempDir dir;
    put(dir / "Contract.docx", with_all.bytes());
    Faults faults;
    faults.fail = stage;
    auto r = import_docx(dir / "Contract.docx", std::nullopt, FakeEnv::make(), faults);
    ASSERT_FALSE(r) << static_cast<int>(stage);
    EXPECT_EQ(r.error().text(), "an injected failure");
    EXPECT_EQ(listing(dir.path()), (std::vector<fs::path>{"Contract.docx"})) << static_cast<int>(stage);
  }

  // A file put at the path before the removal is not the one the import made: it stays.
  TempDir dir;
  put(dir / "Contract.docx", plain_contract().bytes());
  Faults faults;
  faults.fail = Stage::save;
  // Runs just before the clean-up removes its file. It moves the made file away and puts another
  // at the same path, so a removal that went by the path alone would delete the wrong file.
  faults.before_removal = [](const fs::path& p) {
    fs::rename(p, p.parent_path() / "moved.ovdoc");
    write_file(p, "someone else's file");
  };
  auto r = import_docx(dir / "Contract.docx", std::nullopt, FakeEnv::make(), faults);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(dir / "Contract.ovdoc"), "someone else's file");
  EXPECT_TRUE(fs::exists(dir / "moved.ovdoc"));
  // The lock file still goes, although the document files both stay.
  EXPECT_FALSE(fs::exists(dir / ".Contract.ovdoc.lock"));
}

TEST(ImportReports, PdfReportNoteForNote) {
  ov_pdf::ImportReport pdf;
  pdf.notes.push_back({"scanned", ov_pdf::Effect::changed, 2, "pages", "read by OCR", {"page 1", "page 2"}});
  pdf.notes.push_back({"images", ov_pdf::Effect::left, 1, "pictures", "not taken over", {}});
  pdf.clauses = 3;
  pdf.paragraphs = 12;
  pdf.tables = 1;
  // The two reports have Effect enums of their own, so the conversion has to map the values; the
  // checks below cover changed and left.
  const auto word = convert_pdf_report(pdf);
  ASSERT_EQ(word.notes.size(), 2u);
  EXPECT_EQ(word.notes[0].key, "scanned");
  EXPECT_EQ(word.notes[0].effect, ov_docx::import::Effect::changed);
  EXPECT_EQ(word.notes[0].count, 2u);
  EXPECT_EQ(word.notes[0].what, "pages");
  EXPECT_EQ(word.notes[0].why, "read by OCR");
  EXPECT_EQ(word.notes[0].examples, (std::vector<std::string>{"page 1", "page 2"}));
  EXPECT_EQ(word.notes[1].effect, ov_docx::import::Effect::left);
  // The three counts travel with the notes, and a count of one gives the singular "1 table".
  EXPECT_EQ(word.summary(), "3 clauses, 12 paragraphs and 1 table");
}

}  // namespace
}  // namespace ov_core::test::import_tests
