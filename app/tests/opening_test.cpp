// Opening documents through the command layer on the fake shell, in private per-user folders:
// the start-up document and its candidates, Word and PDF files imported on open (with text
// recognition of a scanned PDF), imports that run while the old document keeps answering, the
// switch to a handed-over document, and which files a hand-over takes.

#include "ov_app/opening.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "doc_support.hpp"
#include "ov_app/desktop.hpp"
#include "ov_app/state_file.hpp"
#include "ov_core/writeback.hpp"
#include "ov_pdf/import.hpp"
#include "../../ov-pdf/tests/image_pdf.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Answer;
using ov_webview::Json;

// The shared samples are copied or rewritten into a sandbox before use, because an import writes
// its document beside the source file.
const fs::path shared_data = OV_SHARED_DATA;
const fs::path nda_docx = shared_data / "docx/contracts/common-paper-mutual-nda.docx";
const fs::path amendment_pdf = shared_data / "pdf/cuad-federated-services-agreement-amendment.pdf";

// Built from iterators and not from a C string, so zero bytes inside a file survive.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::string s = read_file(p);
  return {s.begin(), s.end()};
}

void write_bytes(const fs::path& p, const std::vector<std::uint8_t>& b) {
  write_file(p, std::string(b.begin(), b.end()));
}

fs::path copy_into(const fs::path& from, const fs::path& to) {
  fs::create_directories(to.parent_path());
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}

// Answers nullopt both when the state cannot be read and when it names no document; comparing with
// a path therefore checks both.
std::optional<std::string> state_document(const fs::path& data) {
  auto st = read_state(read_file(data / "state.json"));
  return st ? st->document : std::nullopt;
}

// Runs in another working folder until it goes.
struct InFolder {
  // The working folder belongs to the whole process, so it is kept first and changed afterwards.
  // Declare this after the sandbox it enters: it is then destroyed first and leaves the folder
  // before the sandbox goes.
  explicit InFolder(const fs::path& dir) : was(fs::current_path()) { fs::current_path(dir); }
  ~InFolder() { fs::current_path(was); }
  fs::path was;
};

// False also when no session can be reached, so only a true answer tells something definite.
bool has_version(App& app, const std::string& name) {
  auto versions = app.open().with([](Session& s) { return s.versions(); });
  if (!versions) return false;
  for (const auto& v : *versions)
    if (v.name == name) return true;
  return false;
}

// doc_open answers a snapshot as bytes when it succeeds, which makes this the success check for
// it.
bool is_bytes(const Answer& a) { return std::holds_alternative<ov_webview::Bytes>(a); }

// The open document's file, or empty.
fs::path open_path(App& app) {
  // with() fails when nothing is open and also when the session's lock is lost; both give the
  // empty path here.
  auto p = app.open().with([](Session& s) { return s.store().path(); });
  return p ? *p : fs::path();
}

// A layer in a private sandbox whose data folder is `data` (none when blocked), with the
// hand-over installed.
struct Opening {
  // Must be declared before the Layer, so that OV_DATA is set when the Layer starts and the folder
  // outlives it.
  Opening() {
    box.env.set("OV_DATA", box.dir / "data");
    install_hand_over();
  }
  fs::path data() const { return box.dir / "data"; }
  Sandbox box;
};

// ---- the start-up document

TEST(DocOpen, ChoosesTheStartUpDocumentAndCreatesASampleWhereNoneIs) {
  {
    SCOPED_TRACE("OV_DOC naming a missing file: a sample at exactly that path, nothing recorded");
    Opening o;
    write_file(o.data() / "state.json", R"({"document": null, "me": {"peer": "7", "name": "Ann"}})");
    // The text is kept whole and compared at the end, so even a rewrite with equal content in
    // another layout would show.
    const std::string before = read_file(o.data() / "state.json");
    const fs::path named = o.box.dir / "elsewhere/Named.ovdoc";
    fs::create_directories(named.parent_path());
    o.box.env.set("OV_DOC", named);
    Layer l;
    // The message after << is evaluated only on failure, so the second doc_open does not run when
    // the first succeeds.
    ASSERT_TRUE(is_bytes(l.call("doc_open"))) << error_of(l.call("doc_open"));
    EXPECT_TRUE(fs::is_regular_file(named));
    EXPECT_EQ(open_path(l.app), named);
    EXPECT_EQ(l.shell.title(), "Named");
    auto doc = l.app.open().with([](Session& s) { return s.document(); });
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->lang, "en");
    EXPECT_EQ(read_file(o.data() / "state.json"), before) << "the state file changed";
  }
  {
    SCOPED_TRACE("a state file naming a deleted document: the working document, made, then opened");
    Opening o;
    // gone.ovdoc is never created, so the state names a file that is missing from the start.
    write_file(o.data() / "state.json", Json{{"document", (o.box.dir / "gone.ovdoc").string()}}.dump());
    const fs::path working = o.data() / "Working document.ovdoc";
    {
      // The Layer ends with this block and gives up the file; the next block can then open the
      // same document for writing.
      Layer l;
      ASSERT_TRUE(is_bytes(l.call("doc_open")));
      EXPECT_EQ(open_path(l.app), working);
    }
    // Taken after the first Layer has closed the file, so its own writes are not mistaken for a
    // second creation.
    const auto made = fs::last_write_time(working);
    {
      Layer l;
      ASSERT_TRUE(is_bytes(l.call("doc_open")));
      EXPECT_EQ(open_path(l.app), working);
      EXPECT_EQ(l.shell.title(), "Working document");
    }
    EXPECT_EQ(fs::last_write_time(working), made) << "it was made again, not opened";
    // Falling back to the working document does not overwrite the recorded path.
    EXPECT_EQ(state_document(o.data()), (o.box.dir / "gone.ovdoc").string());
  }
  {
    SCOPED_TRACE("a handed-over path is taken once and recorded; the last document opens next");
    Opening o;
    const fs::path lease = contract_file(o.box.dir / "Lease.ovdoc");
    {
      Layer l;
      // request_open puts the path in the `requested` slot, and doc_open takes it out, ahead of
      // the other candidates.
      request_open(l.app, lease);
      ASSERT_TRUE(is_bytes(l.call("doc_open")));
      EXPECT_EQ(open_path(l.app), lease);
      EXPECT_FALSE(l.app.open().requested.lock().value()->has_value());
      EXPECT_EQ(state_document(o.data()), lease.string());
    }
    // A second Layer with nothing handed over: the path can now only come from state.json.
    Layer l;
    ASSERT_TRUE(is_bytes(l.call("doc_open")));
    EXPECT_EQ(open_path(l.app), lease);
  }
  {
    SCOPED_TRACE("no data folder and no other candidate");
    // A bare Sandbox is used because Opening would set OV_DATA and so provide a data folder.
    Sandbox box;
    write_file(box.dir / "file", "");
    // Each variable points below a plain file, so no folder can be made at that place.
    for (const char* var : {"XDG_DATA_HOME", "HOME", "TMPDIR"}) box.env.set(var, box.dir / "file/x");
    Layer l;
    EXPECT_EQ(error_of(l.call("doc_open")),
              "there is no folder this account can write to; open a document from File instead");
    EXPECT_EQ(open_path(l.app), fs::path());
  }
}

TEST(DocOpen, ALockedCandidateAnswersTheStoresTextAloneAndAReloadKeepsTheSession) {
  Opening o;
  const fs::path lease = contract_file(o.box.dir / "Lease.ovdoc");
  o.box.env.set("OV_DOC", lease);
  {
    auto holder = ov_store::Store::open(lease);
    ASSERT_TRUE(holder.has_value());
    // A second open of the held file yields the expected error, so the test follows the store's
    // wording instead of repeating it.
    auto again = ov_store::Store::open(lease);
    ASSERT_FALSE(again.has_value());
    Layer l;
    // At start-up the store's text comes without the "could not be opened" prefix that
    // doc_requested puts before it.
    EXPECT_EQ(error_of(l.call("doc_open")), again.error().text());
    EXPECT_EQ(open_path(l.app), fs::path());
  }
  Layer l;
  auto first = l.call("doc_open");
  ASSERT_TRUE(is_bytes(first));
  // An edit the file does not hold yet: a new session would not have it.
  auto page = PageReplica::of(l.app);
  ASSERT_TRUE(std::holds_alternative<Json>(l.call_raw("doc_update", page.type("Reloaded "))));
  // The same Layer is asked again, as on a page reload. It answers from the session in memory,
  // which holds the unsaved edit, and does not save it on the way.
  auto second = l.call("doc_open");
  ASSERT_TRUE(is_bytes(second));
  PageReplica reloaded(std::get<ov_webview::Bytes>(second));
  EXPECT_EQ(reloaded.text(), page.text());
  EXPECT_EQ(json_of(l.call("doc_status"))["unsaved"], true);
}

// The document opened before the page asks (while the web process starts): the page's first call
// answers what it would have answered without, and a change made in between is in its answer.
TEST(DocOpen, OpenedAheadAnswersThePagesFirstCallAsWithout) {
  {
    SCOPED_TRACE("a missing working document: made ahead, the page's call answers its snapshot");
    Opening o;
    Layer l;
    // Does the opening that the page's first doc_open would do. The path and title checked next
    // are already set before the page has asked for anything.
    open_ahead(l.app);
    const fs::path working = o.data() / "Working document.ovdoc";
    EXPECT_EQ(open_path(l.app), working);
    EXPECT_EQ(l.shell.title(), "Working document");
    auto first = l.call("doc_open");
    ASSERT_TRUE(is_bytes(first)) << error_of(first);
    // The snapshot is taken after the page's call and compared byte for byte, so the answer must
    // be the session's present content.
    auto now = l.app.open().with([](Session& s) { return s.snapshot(); });
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(std::get<ov_webview::Bytes>(first), *now);
  }
  {
    SCOPED_TRACE("a handed-over document: taken and recorded ahead");
    Opening o;
    const fs::path lease = contract_file(o.box.dir / "Lease.ovdoc");
    Layer l;
    request_open(l.app, lease);
    open_ahead(l.app);
    EXPECT_EQ(open_path(l.app), lease);
    // The slot is already empty here, before doc_open runs, so the page's call cannot take the
    // same request twice.
    EXPECT_FALSE(l.app.open().requested.lock().value()->has_value());
    EXPECT_EQ(state_document(o.data()), lease.string());
    ASSERT_TRUE(is_bytes(l.call("doc_open")));
  }
  {
    SCOPED_TRACE("an edit between the opening and the page's call is in the answer");
    Opening o;
    o.box.env.set("OV_DOC", contract_file(o.box.dir / "Lease.ovdoc"));
    Layer l;
    open_ahead(l.app);
    // A peer number of its own keeps this writer's changes apart from those of the replica read
    // from the answer below.
    auto writer = PageReplica::of(l.app, 0x77);
    ASSERT_TRUE(std::holds_alternative<Json>(l.call_raw("doc_update", writer.type("Meanwhile "))));
    auto first = l.call("doc_open");
    ASSERT_TRUE(is_bytes(first));
    PageReplica page(std::get<ov_webview::Bytes>(first));
    EXPECT_EQ(page.text(), writer.text());
    EXPECT_TRUE(page.text().starts_with("Meanwhile ")) << page.text();
  }
  {
    SCOPED_TRACE("a Word file is left to the page's call, which imports it while the page shows its progress");
    Opening o;
    const fs::path word = copy_into(nda_docx, o.box.dir / "NDA.docx");
    Layer l;
    request_open(l.app, word);
    // A Word file is neither opened nor taken out of the slot, so the request is still there for
    // doc_open.
    open_ahead(l.app);
    EXPECT_EQ(open_path(l.app), fs::path());
    EXPECT_EQ(l.app.open().requested.lock().value()->value_or(fs::path()), word);
    o.box.env.set("OV_DOC", word);
    // Clears the slot so that only OV_DOC names the Word file, which checks the second way a
    // candidate can arrive.
    l.app.open().requested.lock().value()->reset();
    open_ahead(l.app);
    EXPECT_EQ(open_path(l.app), fs::path());
    // The import would have written this document beside the Word file; its absence shows that
    // none ran.
    EXPECT_FALSE(fs::exists(o.box.dir / "NDA.ovdoc"));
  }
}

// Each failing start-up document: the page's first call answers the same error, ahead or not, and a
// later call tries again as before.
TEST(DocOpen, OpenedAheadAnswersTheSameErrors) {
  struct Case {
    const char* name;
    // Prepares the sandbox and runs before the Layer is built. It is called once for each of the
    // two runs compared, each with a new Opening.
    std::function<void(Opening&)> arrange;
  };
  const Case cases[] = {
      {"a file that is no document", [](Opening& o) {
         write_file(o.box.dir / "Broken.ovdoc", "not a document at all");
         o.box.env.set("OV_DOC", o.box.dir / "Broken.ovdoc");
       }},
      {"a folder where the document should be", [](Opening& o) {
         fs::create_directories(o.box.dir / "Folder.ovdoc");
         o.box.env.set("OV_DOC", o.box.dir / "Folder.ovdoc");
       }},
      {"no data folder and no other candidate", [](Opening& o) {
         write_file(o.box.dir / "file", "");
         // Opening has set OV_DATA, so it has to be taken away again before the other variables
         // can matter.
         o.box.env.set("OV_DATA", nullptr);
         for (const char* var : {"XDG_DATA_HOME", "HOME", "TMPDIR"}) o.box.env.set(var, o.box.dir / "file/x");
       }},
  };
  // The error with the sandbox's own folder written as "<dir>", as each run has another.
  auto in_box = [](const Opening& o, std::string text) {
    const std::string dir = o.box.dir.path().string();
    // Replaces until no match is left: "/tmp/x/Broken.ovdoc" in the folder "/tmp/x" becomes
    // "<dir>/Broken.ovdoc". The loop ends because the replacement does not contain the folder's
    // path.
    for (std::size_t at; (at = text.find(dir)) != std::string::npos;) text.replace(at, dir.size(), "<dir>");
    return text;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string without, ahead, again;
    {
      // The run without open_ahead gives the text that the other run is measured against.
      Opening o;
      c.arrange(o);
      Layer l;
      without = in_box(o, error_of(l.call("doc_open")));
    }
    {
      Opening o;
      c.arrange(o);
      Layer l;
      open_ahead(l.app);
      // A failed opening ahead leaves the slot empty, so the page's call still has an error to
      // answer.
      EXPECT_EQ(open_path(l.app), fs::path());
      ahead = in_box(o, error_of(l.call("doc_open")));
      // Asked once more in the same Layer, to show that the later attempt meets the same error and
      // not another state.
      again = in_box(o, error_of(l.call("doc_open")));
    }
    // An error is a sentence and has a space in it. Without this check, two empty answers would
    // compare equal and pass.
    EXPECT_NE(without.find(' '), std::string::npos) << "not an error: " << without;
    EXPECT_EQ(ahead, without);
    EXPECT_EQ(again, without);
  }
  {
    SCOPED_TRACE("a document locked by another writer: the lock's error, then open once it is free");
    Opening o;
    const fs::path lease = contract_file(o.box.dir / "Lease.ovdoc");
    o.box.env.set("OV_DOC", lease);
    // An optional, so that the lock can be released in the middle of the block with reset().
    std::optional<ov_store::Store> holder;
    holder.emplace(std::move(ov_store::Store::open(lease).value()));
    auto refused = ov_store::Store::open(lease);
    ASSERT_FALSE(refused.has_value());
    Layer l;
    open_ahead(l.app);
    EXPECT_EQ(error_of(l.call("doc_open")), refused.error().text());
    holder.reset();
    // The failure ahead is not kept for good: with the lock free, the next call opens the
    // document.
    EXPECT_TRUE(is_bytes(l.call("doc_open")));
    EXPECT_EQ(open_path(l.app), lease);
  }
}

// The start-up document's computed view, made while the page starts: the page's first `doc_view`
// answers what it would have answered without, and a change made in between is in its answer.
TEST(DocView, MadeAheadAnswersTheFirstCallAsWithout) {
  struct Case {
    const char* name;
    std::function<void(Layer&, const fs::path&)> meanwhile;  // between the view made ahead and the call
    bool changes_view;
  };
  const Case cases[] = {
      {"nothing changed", [](Layer&, const fs::path&) {}, false},
      {"the numbering changed", [](Layer& l, const fs::path&) {
         // ASSERT_TRUE returns from this lambda only, so the comparisons in the loop still run
         // after a failure here.
         ASSERT_TRUE(std::holds_alternative<Json>(l.call("doc_set_numbering_preset", R"({"preset":"swiss_art"})")));
       }, true},
      {"another document opened", [](Layer& l, const fs::path& other) { open_into(l.app, other); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Opening o;
    const fs::path lease = contract_file(o.box.dir / "Lease.ovdoc");
    // Made with other arguments than Lease, so the views of the two documents differ.
    const fs::path other = contract_file(o.box.dir / "Other.ovdoc", 1, 5);
    o.box.env.set("OV_DOC", lease);
    Layer l;
    open_ahead(l.app);
    const Json before = json_of(l.call("doc_view"));
    // Stores a computed view in the `view_ahead` slot. If something changes before the page asks,
    // that view is out of date and must not be the answer.
    view_ahead(l.app);
    c.meanwhile(l, other);
    const Json first = json_of(l.call("doc_view"));
    const Json again = json_of(l.call("doc_view"));  // nothing made ahead any more
    // `again` is computed from the present state, so equality shows that the first call did not
    // hand out an outdated view.
    EXPECT_EQ(first, again);
    // Makes sure that the change really altered the view; otherwise the equality above would prove
    // nothing.
    if (c.changes_view) EXPECT_NE(first, before);
  }
  {
    SCOPED_TRACE("no document open: nothing is made, and the call answers as without");
    Opening o;
    o.box.env.set("OV_DOC", o.box.dir / "Broken.ovdoc");
    write_file(o.box.dir / "Broken.ovdoc", "not a document at all");
    Layer l;
    open_ahead(l.app);
    view_ahead(l.app);
    // Only an empty slot is right here: a view stored without a session would belong to no
    // document.
    EXPECT_FALSE(l.app.open().view_ahead.lock().value()->has_value());
    EXPECT_EQ(error_of(l.call("doc_view")), "no document is open");
  }
}

// ---- imports

TEST(Imports, AWordFileBecomesTheFirstFreeDocumentBesideItAndItsReportIsAnsweredOnce) {
  Opening o;
  const fs::path docx = copy_into(nda_docx, o.box.dir / "in/common-paper-mutual-nda.docx");
  Layer l;
  // A document is already open, so the import goes through the switch made by doc_requested.
  open_into(l.app, contract_file(o.box.dir / "Old.ovdoc"));
  // The same file is imported three times. The first takes the plain name, and the next two find
  // it in use and get " 2" and " 3"; nothing is overwritten.
  for (const char* want : {"common-paper-mutual-nda.ovdoc", "common-paper-mutual-nda 2.ovdoc",
                           "common-paper-mutual-nda 3.ovdoc"}) {
    SCOPED_TRACE(want);
    request_open(l.app, docx);
    Json name = json_of(l.call("doc_requested"));
    EXPECT_EQ(name, fs::path(want).stem().string());
    EXPECT_TRUE(fs::is_regular_file(o.box.dir / "in" / want));
    EXPECT_EQ(open_path(l.app), o.box.dir / "in" / want);
  }
  // The report was not fetched between the imports, so the slot holds that of the last one,
  // "common-paper-mutual-nda 3". Fetching it empties the slot, and the second call below answers
  // null.
  Json report = json_of(l.call("doc_imported"));
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"word", "document", "version", "summary", "notes"}));
  EXPECT_EQ(report["word"], "common-paper-mutual-nda.docx");
  EXPECT_EQ(report["document"], "common-paper-mutual-nda 3");
  EXPECT_EQ(report["version"], "Imported from common-paper-mutual-nda.docx");
  EXPECT_FALSE(report["summary"].get<std::string>().empty());
  EXPECT_TRUE(report["notes"].is_array());
  EXPECT_EQ(json_of(l.call("doc_imported")), Json(nullptr));
  EXPECT_TRUE(has_version(l.app, "Imported from common-paper-mutual-nda.docx"));
  // The progress the page shows while it ran, ended each time.
  std::size_t started = 0, ended = 0;
  // A null text marks the end of an import, and only the exact opening text counts as a start.
  // Other progress texts in between are passed over.
  for (const auto& e : l.shell.events())
    if (e.name == "import_progress") {
      if (e.payload["text"].is_null())
        ++ended;
      else if (e.payload["text"] == "Importing common-paper-mutual-nda.docx")
        ++started;
    }
  EXPECT_EQ(started, 3u);
  EXPECT_EQ(ended, 3u);
}

// A one-page PDF with no content, written by hand.
std::vector<std::uint8_t> blank_pdf() {
  std::string objs[] = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << >> /Contents 4 0 R >>",
      "<< /Length 0 >>\nstream\n\nendstream",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < 4; ++i) {
    // The table below needs the byte offset of each object, so it is noted just before the object
    // is written. The first one follows the 9 bytes of the header line.
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 5\n0000000000 65535 f \n";
  for (auto a : at) {
    char line[32];
    // An entry is exactly 20 bytes, as the format demands: ten digits, five digits, the letter and
    // the spacing. The first reads "0000000009 00000 n ". With the closing zero it fits in 32.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
    out += line;
  }
  out += "trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return {out.begin(), out.end()};
}

TEST(Imports, APdfKeepsItsFileAndAScanGoesThroughRecognition) {
  Opening o;
  struct Case {
    std::string what;
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::string first_note;  // the report's first note key, empty for any
    // False for the blank page: recognition finds nothing there, so its result is dropped and no
    // "pdf-ocr" note may appear.
    bool has_text;
  };
  const auto text_pdf = bytes_of(amendment_pdf);
  // The second name ends in ".PDF", so this also checks that the case of the extension does not
  // matter.
  const Case cases[] = {
      {"a PDF with text", "amendment.pdf", text_pdf, "", true},
      {"its pages as pictures only", "scan.PDF", ov_pdf::test::image_only_pdf(text_pdf), "pdf-ocr", true},
      {"a picture of a blank page: the first import stands", "blank.pdf", ov_pdf::test::image_only_pdf(blank_pdf()),
       "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.bytes.empty());
    const fs::path pdf = o.box.dir / c.file;
    write_bytes(pdf, c.bytes);
    Layer l;
    // The cases share one sandbox, so each gets an old document of its own, such as "Old
    // scan.PDF.ovdoc".
    open_into(l.app, contract_file(o.box.dir / ("Old " + c.file + ".ovdoc")));
    request_open(l.app, pdf);
    Json name = json_of(l.call("doc_requested"));
    EXPECT_EQ(name, pdf.stem().string());
    const fs::path made = o.box.dir / (pdf.stem().string() + ".ovdoc");
    EXPECT_EQ(open_path(l.app), made);
    auto kept = l.app.open().with([](Session& s) { return ov_core::writeback::pdf_source_info(s.store().doc()); });
    // Two layers are checked: the outer one tells whether the session could be reached, the inner
    // one whether the document keeps a PDF source.
    ASSERT_TRUE(kept.has_value() && kept->has_value());
    EXPECT_EQ((*kept)->name, c.file);
    EXPECT_EQ((*kept)->pages.size(), 1u);
    auto bytes = l.app.open().with([](Session& s) { return ov_core::writeback::read_pdf_source_bytes(s.store()); });
    ASSERT_TRUE(bytes.has_value() && bytes->has_value());
    // The PDF is kept inside the document byte for byte, also when its text came from recognition.
    EXPECT_EQ(**bytes, c.bytes);
    EXPECT_TRUE(has_version(l.app, "Imported from " + c.file));
    Json report = json_of(l.call("doc_imported"));
    ASSERT_TRUE(report.is_object());
    EXPECT_EQ(report["word"], c.file);
    if (!c.first_note.empty()) {
      // Fatal when the list is empty, because the next line reads its first element.
      ASSERT_FALSE(report["notes"].empty());
      EXPECT_EQ(report["notes"][0]["key"], c.first_note);
    }
    if (!c.has_text) {
      for (const auto& n : report["notes"]) EXPECT_NE(n["key"], "pdf-ocr") << "recognition gave only blank pages";
    } else {
      auto text = l.app.open().with([](Session& s) { return s.document(); });
      ASSERT_TRUE(text.has_value());
      EXPECT_FALSE(text->blocks.empty());
    }
  }
}

TEST(Imports, AnUnreadableWordFileChangesNothing) {
  Opening o;
  auto bytes = bytes_of(nda_docx);
  // A .docx is a zip archive with its directory at the end, so cutting off the second half makes
  // it unreadable.
  bytes.resize(bytes.size() / 2);
  const fs::path broken = o.box.dir / "Broken.docx";
  write_bytes(broken, bytes);
  Layer l;
  const fs::path old = contract_file(o.box.dir / "Old.ovdoc");
  open_into(l.app, old);
  request_open(l.app, broken);
  std::string text = error_of(l.call("doc_requested"));
  EXPECT_TRUE(text.starts_with("Broken could not be opened: ")) << text;
  // The prefix alone is not enough; a reason has to follow it.
  EXPECT_GT(text.size(), std::string("Broken could not be opened: ").size());
  EXPECT_EQ(open_path(l.app), old);
  EXPECT_FALSE(fs::exists(o.box.dir / "Broken.ovdoc"));
  // A failed import leaves no report behind for the page to show.
  EXPECT_EQ(json_of(l.call("doc_imported")), Json(nullptr));
}

// An import held on its task until the test lets it go.
struct HeldImport {
  // The hook is shared by the whole process and captures `this`, so the object must stay in place
  // until the import has passed it. The hook runs on the import's own task and blocks there.
  HeldImport() {
    opening_seams().before_import = [this](const fs::path&) {
      std::unique_lock lock(mutex);
      started = true;
      cv.notify_all();
      cv.wait(lock, [&] { return released; });
    };
  }
  // Releases first, so an import still waiting is not left blocked, and then removes the hook for
  // the tests that follow.
  ~HeldImport() {
    release();
    opening_seams().before_import = {};
  }
  void wait_started() {
    std::unique_lock lock(mutex);
    // The limit turns an import that never starts into a failure instead of a hang. The ASSERT
    // leaves only this method, not the calling test.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return started; }));
  }
  void release() {
    std::lock_guard lock(mutex);
    // The flag stays true, so a second call, as from the destructor, changes nothing, and an
    // import that arrives later passes straight through.
    released = true;
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  // Both are read and written under `mutex`. As the waits test them, a notification sent before
  // the wait begins is not lost.
  bool started = false, released = false;
};

TEST(Imports, TheOldDocumentAnswersWhileAnImportRunsAndAFailingSaveAfterItKeepsIt) {
  for (bool save_fails : {false, true}) {
    SCOPED_TRACE(save_fails ? "the save after the import fails" : "the switch completes");
    Opening o;
    const fs::path docx = copy_into(nda_docx, o.box.dir / "Offer.docx");
    Layer l;
    const fs::path old = contract_file(o.box.dir / "Old.ovdoc");
    // A read-only document takes edits but cannot save them.
    open_into(l.app, old, save_fails);
    // In place before the request, so the import cannot run past the hook unseen.
    HeldImport held;
    request_open(l.app, docx);
    // doc_requested does not return until the import is over, so it runs on another thread while
    // this one talks to the old document.
    auto answer = std::async(std::launch::async, [&] { return l.call("doc_requested"); });
    // From here on the import is known to be under way, so the commands below really run during
    // it.
    held.wait_started();
    auto page = PageReplica::of(l.app);
    EXPECT_TRUE(std::holds_alternative<Json>(l.call_raw("doc_update", page.type("Meanwhile "))));
    Json status = json_of(l.call("doc_status"));
    EXPECT_EQ(status["name"], "Old");
    EXPECT_EQ(status["unsaved"], true);
    held.release();
    Answer done = answer.get();
    if (save_fails) {
      EXPECT_TRUE(error_of(done).starts_with("the open document could not be saved, so it stays open: ")) << error_of(done);
      EXPECT_EQ(open_path(l.app), old);
      // When the switch fails, the import's report is not offered either, as the old document
      // stays open.
      EXPECT_EQ(json_of(l.call("doc_imported")), Json(nullptr));
    } else {
      EXPECT_EQ(json_of(done), "Offer");
      EXPECT_EQ(open_path(l.app), o.box.dir / "Offer.ovdoc");
      // Read from the file through a new session. The edit was typed during the import, so it is
      // there only if the switch saved the old document after the import and not before it.
      auto reopened = ov_store::Store::open_read_only(old);
      ASSERT_TRUE(reopened.has_value());
      auto text = ov_core::session::Session(std::move(*reopened)).snapshot();
      ASSERT_TRUE(text.has_value());
      EXPECT_EQ(PageReplica(*text).text(), page.text()) << "the edit made during the import was not saved";
    }
    bool progress = false;
    for (const auto& e : l.shell.events()) progress = progress || e.name == "import_progress";
    EXPECT_TRUE(progress);
  }
}

// ---- the switch to a handed-over document

TEST(DocRequested, SwitchesOnlyToAnotherFileAndKeepsTheOldOneWhenItCannotBeSaved) {
  Opening o;
  const fs::path lease = contract_file(o.box.dir / "Lease.ovdoc");
  fs::create_symlink(lease, o.box.dir / "Link.ovdoc");
  // The folder must exist for "sub/../Lease.ovdoc" to be followed on disk.
  fs::create_directories(o.box.dir / "sub");
  struct Same {
    std::string what;
    fs::path path;
  };
  const Same same[] = {
      {"through a link", o.box.dir / "Link.ovdoc"},
      {"in a relative form", "sub/../Lease.ovdoc"},
      {"with a dot", o.box.dir / "./Lease.ovdoc"},
  };
  // The relative form is resolved against the working folder, which therefore has to be the
  // sandbox.
  InFolder in(o.box.dir.path());
  for (const auto& c : same) {
    SCOPED_TRACE(c.what);
    Layer l;
    open_into(l.app, lease);
    auto page = PageReplica::of(l.app);
    ASSERT_TRUE(std::holds_alternative<Json>(l.call_raw("doc_update", page.type("Unsaved "))));
    **l.app.open().requested.lock() = c.path;
    // The path was put into the slot directly, because request_open would have made the relative
    // form absolute. Null means that it was recognised as the open file and no switch took place.
    EXPECT_EQ(json_of(l.call("doc_requested")), Json(nullptr));
    // A switch saves the open document first, so an edit still unsaved shows that none was begun.
    EXPECT_EQ(json_of(l.call("doc_status"))["unsaved"], true) << "it was saved";
    EXPECT_EQ(open_path(l.app), lease);
  }
  {
    SCOPED_TRACE("a failing save");
    Layer l;
    // Opened read-only: it takes the edit but cannot save it, which makes the switch fail.
    open_into(l.app, lease, true);
    auto page = PageReplica::of(l.app);
    ASSERT_TRUE(std::holds_alternative<Json>(l.call_raw("doc_update", page.type("Unsaved "))));
    request_open(l.app, contract_file(o.box.dir / "Other.ovdoc"));
    EXPECT_TRUE(error_of(l.call("doc_requested")).starts_with("the open document could not be saved, so it stays open: "));
    EXPECT_EQ(open_path(l.app), lease);
  }
  {
    SCOPED_TRACE("a file that is not there");
    Layer l;
    open_into(l.app, lease);
    request_open(l.app, o.box.dir / "Missing.ovdoc");
    auto missing = ov_store::Store::open(o.box.dir / "Missing.ovdoc");
    ASSERT_FALSE(missing.has_value());
    // The store's own text follows a prefix with the file's stem, here "Missing".
    EXPECT_EQ(error_of(l.call("doc_requested")), "Missing could not be opened: " + missing.error().text());
    EXPECT_EQ(open_path(l.app), lease);
  }
}

TEST(DocRequested, OpensTheLastHandOverWithAFreshPagerAndRecordsIt) {
  Opening o;
  const fs::path lease = contract_file(o.box.dir / "Lease.ovdoc");
  // Only the last extension is dropped for the title, so this one is shown as "Lease.final".
  const fs::path final_ = contract_file(o.box.dir / "Lease.final.ovdoc", 2, 12);
  const fs::path other = contract_file(o.box.dir / "Other.ovdoc", 2, 13);
  Layer l;
  open_into(l.app, lease);
  {
    auto pager = l.app.open().pager();
    ASSERT_TRUE(pager.has_value());
  }
  EXPECT_EQ(json_of(l.call("doc_requested")), Json(nullptr)) << "nothing was handed over";
  request_open(l.app, other);
  // The slot holds one path, so this request replaces the one for Other.
  request_open(l.app, final_);
  std::size_t told = 0;
  // The sum adds 1 for each event that has the name and a null payload. Two requests tell the page
  // twice, though only the last path is kept.
  for (const auto& e : l.shell.events()) told += e.name == "open_requested" && e.payload.is_null();
  EXPECT_EQ(told, 2u);
  EXPECT_TRUE(l.shell.presented());
  EXPECT_EQ(json_of(l.call("doc_requested")), "Lease.final");
  // The first call emptied the slot, so there is nothing left to switch to.
  EXPECT_EQ(json_of(l.call("doc_requested")), Json(nullptr));
  EXPECT_EQ(open_path(l.app), final_);
  EXPECT_EQ(l.shell.title(), "Lease.final");
  EXPECT_EQ(state_document(o.data()), final_.string());
  // The old document's writer lock went with its session.
  EXPECT_TRUE(ov_store::Store::open(lease).has_value());
  // A page view laid out for the old document is not kept: after a poisoned pager, the switch
  // answers the poison text and the new document stays open.
  try {
    // The guard is destroyed while the exception unwinds, which makes the pager's lock answer
    // errors from now on.
    auto pager = l.app.open().pager();
    throw std::runtime_error("fails while the pager is held");
  } catch (const std::runtime_error&) {
  }
  request_open(l.app, other);
  EXPECT_EQ(error_of(l.call("doc_requested")), "the document is unavailable; restart the app");
  // The session is switched before the pager is renewed, so the error comes with the new document
  // already open.
  EXPECT_EQ(open_path(l.app), other);
}

// ---- which files a hand-over takes

TEST(HandOver, OpenableNamesArgumentsDropsAndSecondStarts) {
  // Judged by name alone, as none of these files exists. Only the last extension counts, without
  // regard to case; ".docx" is a name that starts with a dot and has no extension.
  const std::pair<const char*, bool> names[] = {
      {"Contract.OVDOC", true}, {"Offer.DocX", true}, {"scan.Pdf", true}, {"memo.docm", true},
      {"notes.txt", false},     {"archive.zip", false}, {"README", false}, {".docx", false},
      {"a.docx.bak", false},
  };
  for (auto [name, openable] : names) EXPECT_EQ(is_openable(name), openable) << name;
  EXPECT_TRUE(is_word("Offer.DocX"));
  EXPECT_FALSE(is_word("scan.pdf"));
  // The last byte belongs to the extension, which is therefore not ".docx". A name that is not
  // valid UTF-8 must be answered too.
  EXPECT_FALSE(is_word("bad\xff.docx\xff"));

  Opening o;
  const fs::path here = o.box.dir / "here", there = o.box.dir / "there";
  // A folder whose name looks like a PDF: it passes the check by name, but not the one for a
  // regular file.
  fs::create_directories(here / "box.pdf");
  write_file(here / "Offer.docx", "");
  // The same name exists in both folders, so the path recorded later tells which folder was used.
  write_file(there / "Offer.docx", "");
  write_file(here / "notes.txt", "");
  // Everything before the last entry must be passed over: the program's name, an unknown option, a
  // folder, a missing file and a file of another kind.
  const std::vector<std::string> args{"orvane", "--unknown", (here / "box.pdf").string(), (here / "Gone.ovdoc").string(),
                                      (here / "notes.txt").string(), (here / "Offer.docx").string()};
  EXPECT_EQ(document_argument(args), here / "Offer.docx") << "a folder box.pdf is passed over";
  // A launcher's file URIs: the last wins, taken as they are.
  const std::vector<std::string> uris{"orvane", "file:///tmp/a%20b.ovdoc", "file://localhost/tmp/c.pdf",
                                      "http://example.org/d.pdf"};
  // The http address comes last but is not a file URI, so the one before it wins. Its "localhost"
  // is dropped from the path, and the file is not required to exist.
  EXPECT_EQ(start_document(uris), fs::path("/tmp/c.pdf"));

  {
    SCOPED_TRACE("a second start from another folder hands over its own relative name");
    Layer l;
    const std::vector<std::string> second{"orvane", "--unknown", "Missing.ovdoc", "Offer.docx"};
    // The relative name is looked up in the folder passed in, not in this process's working
    // folder. Missing.ovdoc is openable by name but not there, so the next argument is taken.
    second_start(l.app, second, there.string());
    EXPECT_EQ(**l.app.open().requested.lock(), there / "Offer.docx");
    EXPECT_TRUE(l.shell.presented());
    ASSERT_EQ(l.shell.events().size(), 1u);
    EXPECT_EQ(l.shell.events()[0].name, "open_requested");
  }
  {
    SCOPED_TRACE("a second start without a document only raises the window");
    Layer l;
    **l.app.open().requested.lock() = here / "Kept.ovdoc";
    second_start(l.app, std::vector<std::string>{"orvane", "notes.txt"}, here.string());
    // A start without a usable document must not clear a request that still waits for the page.
    EXPECT_EQ(**l.app.open().requested.lock(), here / "Kept.ovdoc");
    EXPECT_TRUE(l.shell.presented());
    EXPECT_TRUE(l.shell.events().empty());
  }
  {
    SCOPED_TRACE("drops: the first openable file; a folder alone, nothing");
    Layer l;
    write_file(here / "scan.pdf", "");
    take_dropped(l.app, {here / "scan.pdf", here / "notes.txt"});
    EXPECT_EQ(**l.app.open().requested.lock(), here / "scan.pdf");
    // The order of the drop decides: notes.txt is skipped, and Offer.docx wins over the scan.pdf
    // after it.
    take_dropped(l.app, {here / "notes.txt", here / "Offer.docx", here / "scan.pdf"});
    EXPECT_EQ(**l.app.open().requested.lock(), here / "Offer.docx");
    **l.app.open().requested.lock() = std::nullopt;
    take_dropped(l.app, {here / "box.pdf"});
    // The slot was emptied just before, so the path from the earlier drop cannot hide a folder
    // taken by mistake.
    EXPECT_FALSE(l.app.open().requested.lock().value()->has_value());
  }
  {
    SCOPED_TRACE("a relative path is recorded absolute, links kept");
    Layer l;
    fs::create_symlink(here, o.box.dir / "link");
    InFolder in(o.box.dir.path());
    request_open(l.app, "link/./Offer.docx");
    // The "." is removed, but "link" is not replaced by the folder "here" that it points to.
    EXPECT_EQ(**l.app.open().requested.lock(), o.box.dir / "link/Offer.docx");
  }
}

}  // namespace
