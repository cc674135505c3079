// PDF and Word exports of the open document: the version each file is tied to, the export
// records, the refusals that leave the file unchanged, blackline statuses, comments of a
// negotiation file and the warnings.

#include <gtest/gtest.h>

#include <array>
#include <sstream>

#include "core_support.hpp"
#include "ov_core/exports.hpp"
#include "ov_core/session.hpp"
#include "ov_docx/package.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_redline/compare.hpp"
#include "ov_store/canonical.hpp"
#include "review_support.hpp"
#include "ov_testing/pdffonts.hpp"

using namespace ov_core;
using namespace ov_core::test;
namespace fs = std::filesystem;
using exports::DocxRequest;
using exports::PdfRequest;

namespace {

// The tail of the refusal given when the file on disk changed under the open store. The file's
// path goes directly in front of it, so the leading space is part of the message.
const std::string changed_meanwhile = " in the meantime; its changes are now shown, check them and try again";

// The engine is built at the first call and then shared by the tests that use LeaseFile. A result
// must therefore not depend on which test used the engine before.
ov_layout::Engine& engine() {
  static ov_layout::Engine e;
  return e;
}

// The edit helpers below reach into this document by position: blocks[0] is the title, blocks[1]
// the Rent clause, blocks[2] the Term clause, each clause with its paragraph first. IDs 1 to 5 are
// taken here, so tests that add content use others, such as 9 or 20.
ov_model::Document lease() {
  return doc_of({para_of(1, "Lease Agreement", "title"),
                 clause_of(2, "Rent", {para_of(3, "The tenant pays the rent monthly.")}),
                 clause_of(4, "Term", {para_of(5, "The lease runs for two years.")})});
}

// A document file Lease.ovdoc with a settable clock.
struct LeaseFile {
  // The clock starts at 1,800,000,000,000 ms after 1970, which is 15 January 2027 in UTC. The
  // labels checked further down carry that date, so a new start value means changing them too.
  explicit LeaseFile(const ov_model::Document& doc = lease())
      : env(ov_model::env::TestEnv::make(1'800'000'000'000)), store(new_file(dir / "Lease.ovdoc", doc, env)) {}

  // Moves the clock on by a second before creating the version, so two versions made in a row have
  // different times. It returns a value, where ASSERT macros do not compile, so a failure aborts
  // the whole test program.
  ov_store::Version version(const std::string& name) {
    env->advance(1000);
    auto v = store.create_version(name);
    if (!v) std::abort();
    return *v;
  }
  // Changes the live document through the model and commits it.
  void edit(const std::function<void(ov_model::Document&)>& change) {
    // The change works on a copy of the document read from the store. Nothing reaches the live
    // document until update_document writes the copy back and commit closes the change. No save is
    // called here; a test that needs one calls it itself.
    auto d = store.document();
    if (!d) std::abort();
    change(*d);
    if (!ov_model::crdt_io::update_document(store.doc(), *d) || !store.doc().commit()) std::abort();
  }
  // Another program opens the file, changes something beside the text and saves.
  void other_writer_saves(const std::string& value) {
    // A second store on the same path, under another writer and with the same clock. It writes to
    // a root map named "test", so the text of the lease stays as it was while the file on disk
    // moves ahead of the first store. A failed ASSERT leaves only this helper, and the calling
    // test goes on.
    auto other = ov_store::Store::open_with(dir / "Lease.ovdoc", ov_store::test::second_writer(), env);
    ASSERT_TRUE(other) << other.error();
    ASSERT_TRUE(other->doc().root_map("test").set("other", ov_crdt::Value(value)));
    ASSERT_TRUE(other->doc().commit());
    ASSERT_TRUE(other->save());
  }
  // The tests watch this count and the one below separately, because an export can add a record
  // without adding a version.
  std::size_t versions() { return store.versions()->size(); }
  std::size_t records() { return store.exports()->size(); }

  // No memo is handed over here, so a test that wants a kept PDF to be used has to call export_pdf
  // itself.
  auto pdf(const PdfRequest& r, const fs::path& target) {
    return exports::export_pdf(store, engine(), forks, r, target);
  }
  auto docx(const DocxRequest& r, const fs::path& target) {
    return exports::export_docx(store, engine(), forks, r, target);
  }

  // Members are built in the order they are declared, whatever the constructor's list says. The
  // directory must come first because the store's path lies in it, and the clock must exist before
  // the store that takes it. Destruction runs backwards, so the store is gone before its
  // directory.
  TempDir dir;
  std::shared_ptr<ov_model::env::TestEnv> env;
  ov_store::Store store;
  forks::Forks forks;
};

// Replaces the whole content of the paragraph, not only the changed word. The pointers from get_if
// are used unchecked, so the document must have the shape of lease(): a clause at blocks[1] with a
// paragraph as its first child.
void edit_rent(ov_model::Document& d, const std::string& text) {
  auto& clause = (*(d.blocks[1]).get_if<ov_model::Clause>());
  (*(clause.children[0]).get_if<ov_model::Paragraph>()).inlines = {ov_model::Text{text, {}}};
}

// Two changes: the rent weekly, the term three years.
void change_rent_and_term(ov_model::Document& d) {
  edit_rent(d, "The tenant pays the rent weekly.");
  (*(*d.blocks[2].get_if<ov_model::Clause>()).children[0].get_if<ov_model::Paragraph>()).inlines = {
      ov_model::Text{"The lease runs for three years.", {}}};
}

// Adds a thread with a single message and commits it. The text of the document is untouched, which
// is what lets a test tell exports that look at comments from those that look at the text alone.
void add_comment(ov_store::Store& store, int id, int block, const std::string& quote) {
  const ov_model::comments::Anchor anchor{{fixed_id(block), false, 0}, {fixed_id(block), false, quote.size()}, quote};
  ASSERT_TRUE(ov_model::comments::add_thread(store.doc(), fixed_id(id), ov_model::comments::ThreadKind::comment, anchor,
                                             ov_model::comments::Message{"m1", std::nullopt, "Ann", 1, "Too high?"}));
  ASSERT_TRUE(store.doc().commit());
}

}  // namespace

// The store starts without versions, so the first export has to create one. The second finds the
// text unchanged and is tied to that same version.
TEST(Exports, TwoPdfExportsOfUnchangedTextShareOneVersionAndLeaveTwoRecords) {
  LeaseFile f;
  auto first = f.pdf({}, f.dir / "Lease.pdf");
  ASSERT_TRUE(first) << first.error();
  auto second = f.pdf({}, f.dir / "Copy.pdf");
  ASSERT_TRUE(second) << second.error();

  EXPECT_EQ(first->version.name, "Exported as Lease.pdf");
  // The shared version keeps the name from the first export, although this file is called
  // Copy.pdf; only the record below carries the second file name.
  EXPECT_EQ(second->version, first->version);
  EXPECT_EQ(f.versions(), 1u);
  auto records = *f.store.exports();
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) {
    EXPECT_EQ(r.version_id, first->version.id);
    EXPECT_EQ(r.profile, "pdf");
  }
  EXPECT_EQ(first->record.file_name, "Lease.pdf");
  EXPECT_EQ(second->record.file_name, "Copy.pdf");
  EXPECT_EQ(first->path, f.dir / "Lease.pdf");
  EXPECT_GE(first->pages, 1u);
  EXPECT_EQ(read_file(f.dir / "Lease.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(first->record.size, fs::file_size(f.dir / "Lease.pdf"));

  // A change of the text makes the next export a version of its own.
  f.edit([](ov_model::Document& d) { edit_rent(d, "The tenant pays the rent weekly."); });
  auto third = f.pdf({}, f.dir / "Later.pdf");
  ASSERT_TRUE(third) << third.error();
  EXPECT_EQ(third->version.name, "Exported as Later.pdf");
  EXPECT_EQ(f.versions(), 2u);
}

TEST(Exports, ProfilesFollowArchivalAndBlackline) {
  LeaseFile f;
  // The stored version is the baseline for the two blackline cases, and the edit after it gives
  // them a difference to show. The first export then adds a second version, which the other three
  // reuse.
  f.version("Sent");
  f.edit([](ov_model::Document& d) { edit_rent(d, "The tenant pays the rent weekly."); });
  const struct {
    bool archival;
    bool blackline;
    std::string profile;
  } cases[] = {
      {false, false, "pdf"},
      {false, true, "pdf-blackline"},
      {true, false, "pdf-a-2b"},
      {true, true, "pdf-a-2b-blackline"},
  };
  for (const auto& c : cases) {
    PdfRequest r;
    r.archival = c.archival;
    if (c.blackline) r.blackline = "Sent";
    r.recipient = "Landlord";
    // Each file is named after its profile. The first is therefore pdf.pdf, and the version it
    // creates is called "Exported as pdf.pdf", the name the blackline label must show below.
    auto done = f.pdf(r, f.dir / (c.profile + ".pdf"));
    ASSERT_TRUE(done) << c.profile << ": " << done.error();
    EXPECT_EQ(done->record.profile, c.profile);
    EXPECT_EQ(done->record.recipient, "Landlord");
  }
  // One version for the four files of the same text.
  EXPECT_EQ(f.versions(), 2u);
  const std::string text = run("pdftotext -layout " + (f.dir / "pdf-blackline.pdf").string() + " -");
  // Empty output, as when pdftotext cannot be run, skips the label checks instead of failing the
  // test.
  if (!text.empty()) {
    EXPECT_NE(text.find("\u201CSent\u201D of 15 January 2027"), std::string::npos) << text;
    EXPECT_NE(text.find("\u201CExported as pdf.pdf\u201D of 15 January 2027"), std::string::npos) << text;
  }
}

// The session keeps the last PDF it made: the same version with the same options is delivered
// from it, anything that shapes the file makes it anew.
TEST(Exports, TheKeptPdfServesOnlyTheSameVersionAndOptions) {
  LeaseFile f;
  const auto sent = f.version("Sent");
  f.edit(change_rent_and_term);
  exports::PdfMemo memo;
  auto first = exports::export_pdf(f.store, engine(), f.forks, {}, f.dir / "First.pdf", &memo);
  ASSERT_TRUE(first) << first.error();

  // Kept under the version the export recorded: a file planted there is what the next one gets.
  const exports::PdfMemo::Key plain{first->version.id, *ov_store::canonical::content_sha256(*f.store.document()),
                                    f.store.id(), std::nullopt, false, std::nullopt, std::nullopt, {}};
  // The key is put together by hand: version ID, content hash, store ID, then the options at their
  // defaults. A hit here shows that it equals the key the export used; without that, the planted
  // entry below would prove nothing.
  ASSERT_NE(memo.find(plain), nullptr);
  const std::string first_bytes = read_file(f.dir / "First.pdf");
  EXPECT_EQ(memo.find(plain)->bytes, std::vector<std::uint8_t>(first_bytes.begin(), first_bytes.end()));
  // A two-byte file with one warning and 7 pages is nothing the engine would produce. When the
  // next export returns these bytes, this warning, this page count and a size of 2, they can only
  // come from the memo.
  memo.keep(plain, {{'%', 'k'}, {"kept"}, 7});
  auto again = exports::export_pdf(f.store, engine(), f.forks, {}, f.dir / "Again.pdf", &memo);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(read_file(f.dir / "Again.pdf"), "%k");
  EXPECT_EQ(again->warnings, std::vector<std::string>{"kept"});
  EXPECT_EQ(again->pages, 7u);
  EXPECT_EQ(again->record.size, 2u);
  // Sent and the version made for First.pdf. Delivery from the memo adds no version, yet it still
  // leaves a record of its own, which makes two records.
  EXPECT_EQ(f.versions(), 2u);
  EXPECT_EQ(f.records(), 2u);
  // Empties the memo, or the first plain case below would be served the planted bytes.
  memo = exports::PdfMemo{};

  // Each file equals one made without the memo, in this order (each after the one before).
  auto fresh = [&](const PdfRequest& r) {
    // Makes the bytes for the same request without handing over a memo, and writes no file to the
    // target. On failure it reports the error and returns an empty string, which then differs from
    // the exported file.
    auto made = exports::prepare_pdf(f.store, engine(), f.forks, r, "Fresh.pdf");
    EXPECT_TRUE(made) << made.error();
    return made ? std::string(made->bytes.begin(), made->bytes.end()) : std::string();
  };
  // Marks the first change against Sent as held, under the key "status:", baseline ID, slash,
  // change ID. Neither the text nor its hash changes, so only the review state can tell the memo
  // that the kept blackline is out of date.
  auto hold_first_change = [&] {
    const auto changes = ov_redline::compare(*f.store.version_document(sent.id), *f.store.document(), {}).changes;
    ASSERT_FALSE(changes.empty());
    ASSERT_TRUE(f.store.doc().root_map("review").set("status:" + sent.id + "/" + changes[0].id, ov_crdt::Value("held")));
    ASSERT_TRUE(f.store.doc().commit());
  };
  const std::optional<std::string> none;
  // The order of the rows matters. "Plain again" can be served from the memo, while each later row
  // alters one thing that shapes the file. The archival row is repeated after the clock has moved
  // 86,400,000 ms, from 15 to 16 January, and the held row needs the blackline made just before
  // it.
  const struct {
    std::string what;
    std::optional<std::uint32_t> toc;
    bool archival;
    std::optional<std::string> blackline, version;
    std::function<void()> before;
  } cases[] = {
      {"plain", {}, false, none, none, nullptr},
      {"plain again", {}, false, none, none, nullptr},
      {"a table of contents", 1, false, none, none, nullptr},
      {"two levels of it", 2, false, none, none, nullptr},
      {"archival", {}, true, none, none, nullptr},
      {"archival on the next day", {}, true, none, none, [&] { f.env->advance(86'400'000); }},
      {"a blackline", {}, false, "Sent", none, nullptr},
      {"a blackline after a change is held", {}, false, "Sent", none, hold_first_change},
      {"the stored version", {}, false, none, "Sent", nullptr},
      {"changed text", {}, false, none, none,
       [&] { f.edit([](ov_model::Document& d) { edit_rent(d, "The tenant pays daily."); }); }},
  };
  std::string before_held;
  for (const auto& c : cases) {
    if (c.before) c.before();
    PdfRequest request;
    request.toc = c.toc;
    request.archival = c.archival;
    request.blackline = c.blackline;
    request.version = c.version;
    // All rows write to Out.pdf, so from the second one on the export would be refused without
    // this.
    request.overwrite = true;
    auto done = exports::export_pdf(f.store, engine(), f.forks, request, f.dir / "Out.pdf", &memo);
    ASSERT_TRUE(done) << c.what << ": " << done.error();
    const std::string bytes = read_file(f.dir / "Out.pdf");
    EXPECT_EQ(bytes, fresh(request)) << c.what;
    if (c.what == "a blackline") before_held = bytes;
    if (c.what == "a blackline after a change is held") {
      // If a held change looked like a proposed one, a stale file from the memo would equal the
      // fresh one and the comparison above would pass unnoticed. This check keeps the row
      // meaningful.
      EXPECT_NE(bytes, before_held) << "held changes draw alike";
    }
  }
}

TEST(Exports, ARequestedVersionExportsAfterAnotherWritersChangeTheCurrentTextIsRefused) {
  LeaseFile f;
  const auto sent = f.version("Sent");
  // The file on disk is now ahead of the open store. A stored version does not depend on the
  // current text, so exporting it by name still works and adds no version.
  f.other_writer_saves("one");
  PdfRequest r;
  r.version = "Sent";
  auto done = f.pdf(r, f.dir / "Sent.pdf");
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->version, sent);
  EXPECT_EQ(f.versions(), 1u);

  // Another outside save puts the file ahead of the store again just before the current text is
  // asked for.
  f.other_writer_saves("two");
  const auto target = f.dir / "Now.pdf";
  auto refused = f.pdf({}, target);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "another program changed " + (f.dir / "Lease.ovdoc").string() + changed_meanwhile);
  // As the refused export left nothing at the target, the second try can use the same path without
  // permission to overwrite.
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(f.versions(), 1u);
  EXPECT_EQ(f.records(), 1u);
  // Having seen the change, the person exports again.
  EXPECT_TRUE(f.pdf({}, target));
}

TEST(Exports, RefusalsLeaveTheFileAsItWas) {
  LeaseFile f;
  f.version("Sent");
  write_file(f.dir / "Taken.pdf", "old");
  const std::string doc = (f.dir / "Lease.ovdoc").string();
  // The file ending in -wal is the write-ahead log that SQLite keeps beside the database. It can
  // hold commits not yet copied into the main file, so replacing it could lose them just as
  // replacing the document would.
  const struct {
    std::string what;
    PdfRequest request;
    fs::path target;
    std::string error;
  } cases[] = {
      {"the document", {}, f.dir / "Lease.ovdoc", doc + " is the document itself; choose another name for the export"},
      {"its journal", {}, f.dir / "Lease.ovdoc-wal", doc + "-wal is the document itself; choose another name for the export"},
      {"an existing file", {}, f.dir / "Taken.pdf",
       (f.dir / "Taken.pdf").string() + " already exists; choose another name, or allow replacing it"},
      {"an unknown version", {.version = "Nope"}, f.dir / "A.pdf",
       "no version with the name or ID \"Nope\" in this document"},
      {"an unknown blackline", {.blackline = "Nope"}, f.dir / "B.pdf",
       "no version with the name or ID \"Nope\" in this document"},
  };
  for (const auto& c : cases) {
    auto r = f.pdf(c.request, c.target);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().text(), c.error) << c.what;
  }
  EXPECT_EQ(read_file(f.dir / "Taken.pdf"), "old");
  EXPECT_FALSE(fs::exists(f.dir / "A.pdf"));
  EXPECT_EQ(f.versions(), 1u);
  // The text still equals Sent, so even a completed export would have added no version here. The
  // count of records is what shows that none went through.
  EXPECT_EQ(f.records(), 0u);
}

TEST(Exports, ABrokenReferenceRecordsNoVersion) {
  // The added cross-reference points to ID 77, which no block has. The file starts without
  // versions, so the zero counts at the end show that both kinds of export fail before anything is
  // recorded.
  auto d = lease();
  (*(d.blocks[2]).get_if<ov_model::Clause>()).children.push_back(ov_model::Paragraph{
      fixed_id(9), "body", std::nullopt, {ov_model::Text{"See ", {}}, ov_model::Xref{fixed_id(77), {}, {}, {}}}});
  LeaseFile f(d);
  auto pdf = f.pdf({}, f.dir / "Lease.pdf");
  ASSERT_FALSE(pdf);
  EXPECT_TRUE(pdf.error().is<exports::ExportError::Layout>()) << pdf.error();
  auto word = f.docx({}, f.dir / "Lease.docx");
  ASSERT_FALSE(word);
  EXPECT_TRUE(word.error().is<exports::ExportError::Word>()) << word.error();
  EXPECT_EQ(f.versions(), 0u);
  EXPECT_EQ(f.records(), 0u);
  EXPECT_FALSE(fs::exists(f.dir / "Lease.pdf"));
  EXPECT_FALSE(fs::exists(f.dir / "Lease.docx"));
}

TEST(Exports, AnAlteredVersionIsRefusedWithItsName) {
  LeaseFile f;
  const auto v = f.version("Sent");
  {
    // The update is blocked by a trigger, so that is dropped first. The raw connection lives in
    // its own scope and is closed before the export reads the version.
    RawDb db(f.dir / "Lease.ovdoc");
    ASSERT_EQ(db.exec("DROP TRIGGER versions_immutable_update; UPDATE versions SET content_sha256 = 'c2:00'"), "");
  }
  PdfRequest r;
  // The version is asked for by ID, yet the message must also give its name, which is what a
  // person recognises.
  r.version = v.id;
  auto done = f.pdf(r, f.dir / "Sent.pdf");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text(), "version \"Sent\" (" + v.id +
                                     ") no longer matches its recorded hash; the file has been altered outside the app");
  EXPECT_FALSE(fs::exists(f.dir / "Sent.pdf"));
}

TEST(Exports, BlacklineStatusesLeaveProposedChangesOutAndKeepHeldOnes) {
  LeaseFile f;
  const auto sent = f.version("Sent");
  f.edit(change_rent_and_term);
  // Rent and term each changed, so there are at least two changes: one to mark as held for this
  // baseline, one to mark under a foreign baseline.
  const auto changes = ov_redline::compare(*f.store.version_document(sent.id), *f.store.document(), {}).changes;
  ASSERT_GE(changes.size(), 2u);

  auto review = ov_model::review::read_review(f.store.doc());
  // A change without a stored status is merely proposed. It gets no entry in the result, so before
  // any status is set the map is empty.
  EXPECT_TRUE(exports::blackline_states(review, sent.id, changes).empty());

  auto map = f.store.doc().root_map("review");
  ASSERT_TRUE(map.set("status:" + sent.id + "/" + changes[0].id, ov_crdt::Value("held")));
  ASSERT_TRUE(map.set("status:other/" + changes[1].id, ov_crdt::Value("accepted")));  // another baseline's
  ASSERT_TRUE(f.store.doc().commit());
  // The review has to be read again after the commit for the new status to be in it.
  review = ov_model::review::read_review(f.store.doc());
  const auto states = exports::blackline_states(review, sent.id, changes);
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at(changes[0].id), ov_layout::ReviewState::held);

  PdfRequest r;
  r.blackline = sent.id;
  EXPECT_TRUE(f.pdf(r, f.dir / "Lease blackline.pdf"));
}

TEST(Exports, ANewCommentAloneMakesANegotiationFileAVersionOfItsOwn) {
  LeaseFile f;
  const auto sent = f.version("Sent");
  DocxRequest negotiation;
  // The text equals Sent and there is no comment yet, so this first negotiation file can be tied
  // to Sent itself.
  negotiation.against = "Sent";
  auto same = f.docx(negotiation, f.dir / "Lease tracked.docx");
  ASSERT_TRUE(same) << same.error();
  EXPECT_EQ(same->version, sent);

  add_comment(f.store, 50, 3, "rent");
  // A clean file carries no comments: the stored version still holds its text.
  auto clean = f.docx({}, f.dir / "Lease.docx");
  ASSERT_TRUE(clean) << clean.error();
  EXPECT_EQ(clean->version, sent);
  EXPECT_EQ(clean->record.profile, "docx-clean");
  EXPECT_EQ(clean->sent, 0u);

  auto with_comment = f.docx(negotiation, f.dir / "Round 2.docx");
  ASSERT_TRUE(with_comment) << with_comment.error();
  // The text is still that of Sent, but Sent does not hold the new comment. Reusing it would tie
  // the file to a state that lacks part of what was sent out.
  EXPECT_EQ(with_comment->version.name, "Exported as Round 2.docx");
  EXPECT_EQ(with_comment->record.profile, "docx-negotiation");
  EXPECT_EQ(with_comment->sent, 1u);
  EXPECT_EQ(f.versions(), 2u);
}

// The (element name, author, inner text) of each tracked insertion and deletion of a part.
static std::vector<std::array<std::string, 3>> tracked_in(const std::string& xml) {
  std::vector<std::array<std::string, 3>> out;
  for (const std::string name : {"w:ins", "w:del"}) {
    // The space after the name keeps out longer element names that begin the same way. The result
    // lists all insertions first and then the deletions, not the order of the document.
    for (std::size_t at = xml.find("<" + name + " "); at != std::string::npos; at = xml.find("<" + name + " ", at + 1)) {
      const auto head_end = xml.find('>', at);
      const std::string head = xml.substr(at, head_end - at);
      const auto a = head.find("w:author=\"");
      // The 10 is the length of w:author=" including the quote. Entities are not decoded, so an
      // ampersand in a name comes back as &amp;.
      const std::string author = a == std::string::npos ? "(none)" : head.substr(a + 10, head.find('"', a + 10) - a - 10);
      const auto close = xml.find("</" + name + ">", head_end);
      out.push_back({name, author, xml.substr(head_end + 1, close - head_end - 1)});
    }
  }
  return out;
}

// A negotiation file is written against the earlier version's text: what was taken out is
// there as a deletion, what came in as an insertion, each under the export's author.
TEST(Exports, ANegotiationFilesChangesCarryTheExportAuthor) {
  LeaseFile f;
  f.version("Sent");
  f.edit([](ov_model::Document& d) { edit_rent(d, "The tenant pays the rent weekly."); });
  const std::pair<std::string, std::string> cases[] = {
      {"  Ann Law ", "Ann Law"}, {"", "Author"}, {"Law & Partners", "Law &amp; Partners"}};
  // The counter gives each round a file name of its own, since an existing target would be
  // refused.
  int n = 0;
  for (const auto& [given, written] : cases) {
    DocxRequest r;
    r.against = "Sent";
    r.author = given;
    const fs::path target = f.dir / ("Round " + std::to_string(++n) + ".docx");
    auto done = f.docx(r, target);
    ASSERT_TRUE(done) << done.error();
    const std::string bytes = read_file(target);
    // A Word file is a package of parts, and the text with its tracked changes is in the part
    // word/document.xml.
    auto package = ov_docx::package::Package::read_limited(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ov_docx::package::LIMITS);
    ASSERT_TRUE(package) << package.error();
    const auto& part = package->parts.at("word/document.xml");
    const auto tracked = tracked_in(std::string(part.begin(), part.end()));
    bool took_out = false, put_in = false;
    for (const auto& [name, author, inner] : tracked) {
      EXPECT_EQ(author, written) << "[" << given << "] " << name;
      took_out = took_out || (name == "w:del" && inner.find("monthly") != std::string::npos);
      put_in = put_in || (name == "w:ins" && inner.find("weekly") != std::string::npos);
    }
    // The loop above passes on an empty list, so the two flags make sure that "monthly" was really
    // found in a deletion and "weekly" in an insertion.
    EXPECT_TRUE(took_out && put_in) << "[" << given << "] " << tracked.size() << " tracked changes";
  }
}

// Spaces, tabs and line breaks at the ends are cut off, and a name with nothing left becomes
// "Author". The space inside "Ann Law" stays.
TEST(Exports, ABlankAuthorIsAuthor) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "Author"}, {" \t\n ", "Author"}, {"  Ann Law  ", "Ann Law"}, {"Ann", "Ann"}};
  for (const auto& [given, used] : cases) EXPECT_EQ(exports::export_author(given), used) << "[" << given << "]";
}

TEST(Exports, AnEmptyFootnoteIsWarnedOfByItsPlace) {
  auto d = lease();
  (*(*d.blocks[1].get_if<ov_model::Clause>()).children[0].get_if<ov_model::Paragraph>())
      .inlines.push_back(ov_model::Footnote{fixed_id(20), {para_of(21, " ")}});
  LeaseFile f(d);
  auto done = f.pdf({}, f.dir / "Lease.pdf");
  ASSERT_TRUE(done) << done.error();
  // The footnote's only paragraph holds a single space, which counts as empty. The same text must
  // come from the document alone and among the warnings of the export.
  const auto notes = exports::empty_notes(d);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("an empty footnote in ")) << notes[0];
  EXPECT_TRUE(notes[0].ends_with(" prints as a bare number")) << notes[0];
  EXPECT_NE(std::find(done->warnings.begin(), done->warnings.end(), notes[0]), done->warnings.end());
}

TEST(Exports, AWordFileWithoutPageReferencesIsTheSameByBothRoads) {
  LeaseFile f;
  const auto sent = f.version("Sent");
  f.edit([](ov_model::Document& d) { edit_rent(d, "The tenant pays the rent weekly."); });
  ASSERT_TRUE(f.store.save());
  for (bool negotiating : {false, true}) {
    DocxRequest r;
    r.version = sent.id;
    if (negotiating) r.against = sent.id;
    // Both calls get the same request and file name, and the clock does not move between them, so
    // the bytes can be compared directly. The only difference is whether the pages are laid out
    // when no page reference asks for it.
    auto skipped = exports::detail::prepare_docx(f.store, engine(), f.forks, r, "Lease.docx",
                                                 exports::detail::PageRoad::when_needed);
    auto laid = exports::detail::prepare_docx(f.store, engine(), f.forks, r, "Lease.docx",
                                              exports::detail::PageRoad::always);
    ASSERT_TRUE(skipped && laid);
    EXPECT_TRUE(skipped->bytes == laid->bytes) << "negotiating " << negotiating;
  }
}

TEST(Exports, VersionLabelsAndTheFirstOfTwoNames) {
  EXPECT_EQ(exports::version_label("Sent", {2026, 12, 14}), "\u201CSent\u201D of 14 December 2026");
  LeaseFile f;
  // Two versions share the name Draft, the second a second later and with other text. Looking up
  // the name must give the older one.
  const auto older = f.version("Draft");
  f.edit([](ov_model::Document& d) { edit_rent(d, "The tenant pays the rent weekly."); });
  f.version("Draft");
  auto found = exports::find_version(f.store, "Draft");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, older.id);
}

// Exported PDFs read by outside programs: qpdf finds no fault, every font is embedded, the text
// comes out in reading order with the blackline's labels, and PDF/A-2b says so in its metadata.
// The English sample in quick mode; the 100-page generated contract too with OV_LONG_TESTS=1.
namespace exports_readers_tests {

namespace {

// The shell's command -v exits with 0 when it finds the program. The name goes into the command
// unquoted, so pass plain program names only.
bool have(const char* program) { return std::system(("command -v " + std::string(program) + " >/dev/null 2>&1").c_str()) == 0; }

using ov_testing::unembedded;

// The clause headings of the top level, in order.
std::vector<std::string> headings(const ov_model::Document& d) {
  std::vector<std::string> out;
  for (const auto& b : d.blocks)
    if (const auto* c = b.get_if<ov_model::Clause>()) {
      const std::string h = ov_model::plain_text(c->heading);
      if (!h.empty()) out.push_back(h);
    }
  return out;
}

void check_exports(const ov_model::Document& document) {
  // The skip returns from this function only, which is enough because the tests below do nothing
  // after calling it.
  for (const char* p : {"qpdf", "pdffonts", "pdftotext", "pdfinfo"})
    if (!have(p)) GTEST_SKIP() << p << " is not installed";
  TempDir dir;
  auto env = ov_model::env::TestEnv::make(1'800'000'000'000);
  ov_store::Store store = new_file(dir / "Sample.ovdoc", document, env);
  forks::Forks forks;
  ov_layout::Engine engine;
  env->advance(1000);
  ASSERT_TRUE(store.create_version("Sent"));
  // One change for the blackline: a word more in the first heading.
  auto changed = store.document();
  ASSERT_TRUE(changed);
  // Only the first clause is changed. The word is put in front as a text of its own, so the rest
  // of the heading keeps its formatting.
  for (auto& b : changed->blocks)
    if (auto* c = b.get_if<ov_model::Clause>()) {
      c->heading.insert(c->heading.begin(), ov_model::Inline(ov_model::Text{"Revised ", {}}));
      break;
    }
  ASSERT_TRUE(ov_model::crdt_io::update_document(store.doc(), *changed));
  ASSERT_TRUE(store.doc().commit());

  // The plain file has to come first: its export creates the version "Exported as plain.pdf",
  // whose name the blackline then shows as the newer side.
  const struct {
    std::string file;
    bool archival;
    bool blackline;
  } cases[] = {{"plain.pdf", false, false}, {"blackline.pdf", false, true}, {"archival.pdf", true, false}};
  // Taken from the changed document, so the first title sought in the PDF can include the added
  // "Revised ".
  const auto titles = headings(*changed);
  ASSERT_GE(titles.size(), 2u);
  for (const auto& c : cases) {
    exports::PdfRequest r;
    r.archival = c.archival;
    if (c.blackline) r.blackline = "Sent";
    const fs::path target = dir / c.file;
    auto done = exports::export_pdf(store, engine, forks, r, target);
    ASSERT_TRUE(done) << c.file << ": " << done.error();

    // qpdf prints this sentence when its check finds no fault. Error output is merged in, so a
    // failing test shows what was reported.
    const std::string check = run("qpdf --check '" + target.string() + "' 2>&1");
    EXPECT_NE(check.find("No syntax or stream encoding errors"), std::string::npos) << c.file << ": " << check;
    EXPECT_EQ(unembedded(run("pdffonts '" + target.string() + "' 2>&1")), std::vector<std::string>{}) << c.file;
    const std::string text = run("pdftotext '" + target.string() + "' - 2>&1");
    const auto first = text.find(titles[0]);
    const auto second = text.find(titles[1]);
    EXPECT_NE(first, std::string::npos) << c.file << ": " << titles[0];
    EXPECT_NE(second, std::string::npos) << c.file << ": " << titles[1];
    EXPECT_LT(first, second) << c.file;
    if (c.blackline) {
      EXPECT_NE(text.find("\u201CSent\u201D of 15 January 2027"), std::string::npos) << text.substr(0, 2000);
      EXPECT_NE(text.find("\u201CExported as plain.pdf\u201D of 15 January 2027"), std::string::npos)
          << text.substr(0, 2000);
    }
    if (c.archival) {
      const std::string meta = run("pdfinfo -meta '" + target.string() + "' 2>&1");
      // XMP metadata may write a property as an element or as an attribute, so both spellings are
      // accepted. Part 2 with conformance B is what identifies PDF/A-2b.
      const bool part = meta.find("pdfaid:part>2<") != std::string::npos ||
                        meta.find("pdfaid:part=\"2\"") != std::string::npos;
      const bool conformance = meta.find("pdfaid:conformance>B<") != std::string::npos ||
                               meta.find("pdfaid:conformance=\"B\"") != std::string::npos;
      EXPECT_TRUE(part && conformance) << meta;
    }
  }
}

}  // namespace

TEST(ExportsOutsideReaders, TheEnglishSampleAsPdfBlacklineAndPdfA) { check_exports(ov_fixtures::english_sample()); }

TEST(ExportsOutsideReaders, AHundredPageContractAsPdfBlacklineAndPdfA) {
  if (!long_tests()) GTEST_SKIP() << "with OV_LONG_TESTS=1";
  check_exports(ov_fixtures::generated(11, 100));
}

}  // namespace exports_readers_tests
