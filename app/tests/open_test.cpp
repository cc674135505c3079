/*
 * Exercises the shared state behind the open document: a locked session slot, its pager and the
 * pending import report. A test prepares a Sandbox, builds a Layer that takes command calls and,
 * in most cases, opens a document into it. PageReplica plays the page's own copy of the text: the
 * bytes it types go in through doc_update, and version vectors with doc_updates_since bring a
 * lagging side up to date. Order matters: settings and the state file are in place before the
 * Layer, and a session is closed before its file is opened again for writing.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>

#include <cstdio>

#include <stdexcept>

#include "doc_support.hpp"
#include "ov_model/splitmix.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Bytes;
using ov_webview::Json;

const std::string unavailable = "the document is unavailable; restart the app";

class WithDocument : public ::testing::Test {
 protected:
  // OV_DATA is set in the constructor, so it is in place before a test body builds its Layer.
  WithDocument() { box.env.set("OV_DATA", box.dir / "data"); }
  fs::path file() { return contract_file(box.dir / "Lease.ovdoc"); }

  Sandbox box;
};

TEST(OpenState, WithoutADocumentCommandsSayNoneIsOpenAndSaveAndFolderAreSilent) {
  Sandbox box;
  Layer layer;
  // Pins the length of the expected text, 44 characters; the next line does the same for the app's
  // own constant, which the literal comparisons below also check.
  EXPECT_EQ(unavailable.size(), 44u);
  EXPECT_EQ(std::string(no_document_text).size(), 19u);
  // Nothing comes back to check: the call passes by neither throwing nor crashing when the slot is
  // empty.
  layer.app.open().save();
  EXPECT_EQ(layer.app.open().folder(), std::nullopt);
  EXPECT_EQ(layer.app.open().with([](Session&) { return 1; }).error(), "no document is open");
  for (const char* c : {"doc_status", "doc_save", "doc_version_vector"})
    EXPECT_EQ(error_of(layer.call(c)), "no document is open") << c;
  EXPECT_EQ(error_of(layer.call_raw("doc_update", {1})), "no document is open");
  EXPECT_EQ(error_of(layer.call_raw("doc_updates_since", {})), "no document is open");
  EXPECT_TRUE(layer.app.open().pager().has_value());
}

TEST_F(WithDocument, APanicWhileHoldingTheSessionMakesTheDocumentUnavailableForTheRun) {
  Layer layer;
  open_into(layer.app, file());
  auto page = PageReplica::of(layer.app);
  ASSERT_TRUE(std::holds_alternative<Json>(layer.call_raw("doc_update", page.type("A"))));
  // Replaces doc_view with a handler that throws while `held` is alive. The guard is destroyed
  // during unwinding, and from then on the session's lock answers an error instead of the session.
  ASSERT_TRUE(layer.app.commands().set("doc_view", [](App& a, Args&) -> ov_webview::Answer {
    auto held = a.open().lock();
    throw std::runtime_error("a fault half-way through a change");
  }));
  // The exception does not leave the command layer; it comes back as an ordinary error answer.
  EXPECT_NE(error_of(layer.call("doc_view")).find("internal fault"), std::string::npos);

  for (const char* c : {"doc_status", "doc_save", "doc_version_vector"}) EXPECT_EQ(error_of(layer.call(c)), unavailable) << c;
  EXPECT_EQ(error_of(layer.call_raw("doc_update", page.type("B"))), unavailable);
  EXPECT_EQ(error_of(layer.call_raw("doc_updates_since", {})), unavailable);
  // The raw commands still refuse a JSON body first, with their own texts.
  EXPECT_EQ(error_of(layer.call("doc_update")), "doc_update expects raw bytes");
  // The refusal for a wrong body kind comes before the session is looked at, so it reads the same
  // with the session lost.
  EXPECT_EQ(std::string("doc_update expects raw bytes").size(), 28u);
  EXPECT_EQ(error_of(layer.call("doc_updates_since")), "doc_updates_since expects raw bytes");
  EXPECT_EQ(layer.app.open().with([](Session&) { return 1; }).error(), unavailable);
  EXPECT_EQ(layer.app.open().lock().error(), unavailable);
  layer.app.open().save();  // the autosave does nothing
  EXPECT_EQ(layer.app.open().folder(), std::nullopt);
  // What needs no document goes on.
  EXPECT_EQ(json_of(layer.call("core_info"))["version"], "0.3.0");
  EXPECT_TRUE(json_of(layer.call("author")).contains("peer"));
  EXPECT_EQ(json_of(layer.call("author_rename", R"({"name":"Ann"})"))["name"], "Ann");
  // The pager has a lock of its own, so the fault under the session's lock leaves it usable.
  EXPECT_TRUE(layer.app.open().pager().has_value());
}

TEST_F(WithDocument, ThePagesEditsLandAndAreSavedOnRequest) {
  Layer layer;
  const fs::path f = file();
  open_into(layer.app, f);
  EXPECT_EQ(layer.app.open().folder(), box.dir.path());
  auto page = PageReplica::of(layer.app);
  Json st = json_of(layer.call("doc_status"));
  EXPECT_EQ(st["name"], "Lease");
  EXPECT_EQ(st["unsaved"], false);

  // A replica types at the start of its text, so W, o, r, d sent one by one read "droW" at the
  // end. A change that lands is answered with JSON null.
  for (const char* word : {"W", "o", "r", "d"})
    EXPECT_EQ(json_of(layer.call_raw("doc_update", page.type(word))), nullptr);
  st = json_of(layer.call("doc_status"));
  EXPECT_EQ(st["unsaved"], true);
  EXPECT_EQ(st["save_error"], nullptr);
  Json saved = json_of(layer.call("doc_save"));
  EXPECT_EQ(saved["unsaved"], false);
  EXPECT_TRUE(saved["last_saved_ms"].is_number_integer());
  // doc_save answers the same object as doc_status, so a caller needs no second call to learn the
  // outcome.
  EXPECT_EQ(saved, json_of(layer.call("doc_status")));
  std::vector<std::string> keys;
  // The keys are gathered in the object's own order, so this pins the order of the fields as well
  // as their names.
  for (auto& [k, v] : saved.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "location", "unsaved", "last_saved_ms", "save_error", "merges",
                                            "unlocked"}));

  // The core's own vector: nothing the page lacks.
  Bytes vv = std::get<Bytes>(layer.call("doc_version_vector"));
  EXPECT_EQ(vv, page.doc().oplog_vv().encode());
  Bytes nothing = std::get<Bytes>(layer.call_raw("doc_updates_since", vv));
  // An update made for a vector that already covers everything must still import without error and
  // leave the page's vector as it was.
  auto before = page.doc().oplog_vv();
  ASSERT_TRUE(page.doc().import(nothing));
  EXPECT_EQ(page.doc().oplog_vv(), before);

  // Reopened from the file, the words are there.
  {
    // The guard lives in its own block, and the reset inside it destroys the session. Both are
    // needed before the next open, because a second writer on the same file is refused.
    auto held = layer.app.open().lock();
    ASSERT_TRUE(held);
    (*held)->reset();  // closes the file
  }
  // Reads through a new Store, so the text comes from the file and not from the session's memory.
  PageReplica later(*ov_store::Store::open(f)->snapshot());
  EXPECT_TRUE(later.text().starts_with("droW")) << later.text();
}

TEST_F(WithDocument, AMissingPredecessorIsRefusedAndTheLinkCatchesUp) {
  Layer layer;
  open_into(layer.app, file());
  auto page = PageReplica::of(layer.app);
  // Taken before anything is typed and given its own peer number, so it starts level with `page`
  // and stays behind.
  auto behind = PageReplica::of(layer.app, 0x77);
  Bytes first = page.type("1");
  Bytes second = page.type("2");
  // Only the second change is sent. It depends on the first, which the core has not seen, so it is
  // refused rather than applied with a gap.
  std::string refused = error_of(layer.call_raw("doc_update", second));
  EXPECT_NE(refused.find("it builds on earlier changes that have not arrived"), std::string::npos) << refused;
  // The page asks what the core holds and sends what lies beyond it.
  Bytes vv = std::get<Bytes>(layer.call("doc_version_vector"));
  auto core_vv = ov_crdt::VersionVector::decode(vv);
  ASSERT_TRUE(core_vv);
  // The refused change left no trace in the core's vector, so the export carries both "1" and "2".
  // Typed at the start in turn, they read "21".
  auto resend = page.doc().export_updates(*core_vv);
  ASSERT_TRUE(resend);
  EXPECT_EQ(json_of(layer.call_raw("doc_update", *resend)), nullptr);
  // Another replica that is behind catches up from the core.
  Bytes catch_up = std::get<Bytes>(layer.call_raw("doc_updates_since", behind.doc().oplog_vv().encode()));
  ASSERT_TRUE(behind.doc().import(catch_up));
  EXPECT_EQ(behind.text(), page.text());
  EXPECT_TRUE(page.text().starts_with("21"));
  (void)first;
}

TEST_F(WithDocument, GarbageIsRefusedWithTheSessionsSentenceAndChangesNothing) {
  Layer layer;
  open_into(layer.app, file());
  Bytes vv = std::get<Bytes>(layer.call("doc_version_vector"));
  const Bytes garbage = {0x01, 0x02, 'n', 'o', 't', 0xff, 0x00, 0x13};
  for (const char* c : {"doc_update", "doc_updates_since"}) {
    std::string why = error_of(layer.call_raw(c, garbage));
    // The reason inside the parentheses may vary, so only the fixed words before and after it are
    // compared.
    EXPECT_TRUE(why.starts_with("the editor sent a change the core could not read (")) << c << ": " << why;
    EXPECT_TRUE(why.ends_with("); reopen the document")) << c << ": " << why;
  }
  // An unchanged vector shows that nothing was applied, and the next check that the document was
  // not marked as changed.
  EXPECT_EQ(std::get<Bytes>(layer.call("doc_version_vector")), vv);
  EXPECT_EQ(json_of(layer.call("doc_status"))["unsaved"], false);
}

// Letters that do not compress.
std::string noise(std::size_t n) {
  std::string out(n, ' ');
  // The fixed seed gives the same text on each run. The remainder of 26 is 0 to 25, so the letters
  // stay within a to z, one byte each.
  std::uint64_t state = 99;
  for (auto& c : out) c = static_cast<char>('a' + ov_model::splitmix_next(state) % 26);
  return out;
}

// Run in a child: a limit on the size of files this process writes makes the save fail.
TEST_F(WithDocument, AFailedSaveShowsInTheStatusUntilTheNextGoodOne) {
  const fs::path f = file();
  // The Layer is built after the fork, inside the child: a fork carries over only the calling
  // thread, and the lowered limit must not reach the other tests.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int failures = 0;
    // Counts failures instead of using ASSERT, which would return from the test body and let the
    // child run on through the test runner.
    auto check = [&](bool ok, const char* what) {
      if (ok) return;
      ++failures;
      std::fprintf(stderr, "in the child: %s\n", what);
    };
    {
      Layer layer({.executable = fs::path("/nonexistent/orvane"), .workers = 1});
      open_into(layer.app, f);
      auto page = PageReplica::of(layer.app);
      // 1 << 20 is 1,048,576 letters. Random letters of 26 kinds hold about 4.7 bits each, so even
      // well packed they need some 600 KB, far above the 4096 bytes of room left below.
      check(std::holds_alternative<Json>(layer.call_raw("doc_update", page.type(noise(1 << 20)))), "check 1");
      std::uintmax_t largest = 0;
      for (const auto& e : fs::directory_iterator(box.dir.path()))
        if (e.is_regular_file()) largest = std::max(largest, e.file_size());
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit was{};
      ::getrlimit(RLIMIT_FSIZE, &was);
      rlimit small = was;
      // SIGXFSZ is ignored by now, so a write past the limit fails with an error instead of ending
      // the process. Only the soft limit is lowered, which lets the old value be put back without
      // privileges.
      small.rlim_cur = largest + 4096;
      check(::setrlimit(RLIMIT_FSIZE, &small) == 0, "check 2");
      // A failed save is still answered with a status object; the failure is in its save_error
      // field.
      Json failed = json_of(layer.call("doc_save"));
      check(failed["save_error"].is_string() && !failed["save_error"].get<std::string>().empty(), "check 3");
      check(failed["unsaved"] == true, "check 4");
      check(json_of(layer.call("doc_status"))["save_error"] == failed["save_error"], "check 5");
      check(::setrlimit(RLIMIT_FSIZE, &was) == 0, "check 6");
      Json good = json_of(layer.call("doc_save"));
      check(good["save_error"].is_null(), "check 7");
      check(good["unsaved"] == false, "check 8");
    }
    // Leaves without running exit handlers or the runner's report, which belong to the parent.
    // HasFailure also counts expectations that failed inside helpers.
    std::_Exit(failures == 0 && !::testing::Test::HasFailure() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WithDocument, TheLocalAuthorIsRecordedInWritableDocuments) {
  struct Case {
    std::string peer;
    std::optional<std::uint64_t> recorded;
  };
  // "+42" is read as 42, while 18446744073709551616 is 2^64, one more than 64 bits can hold, and
  // counts as unusable.
  const Case cases[] = {
      {"+42", 42}, {"7", 7}, {"", std::nullopt}, {"-1", std::nullopt}, {"x1", std::nullopt},
      {"18446744073709551616", std::nullopt},
  };
  for (const auto& c : cases) {
    // A new folder and document for each case, so the list of peers starts empty and a size of 1
    // means exactly one author was added.
    TempDir dir;
    const fs::path f = contract_file(dir / "C.ovdoc");
    write_file(box.dir / "data/state.json", R"({"document":null,"me":{"peer":")" + c.peer + R"(","name":"Pat"}})");
    Layer layer;
    open_into(layer.app, f);
    auto peers = layer.app.open().with([](Session& s) { return s.store().peers(); });
    ASSERT_TRUE(peers) << peers.error();
    bool found = false;
    // `c.recorded` is tested first, as reading the number of an empty optional would be undefined.
    for (const auto& p : *peers) found = found || (c.recorded && p.peer == *c.recorded && p.name == "Pat");
    // An unusable peer makes a new author, which is recorded under its own number.
    if (c.recorded)
      EXPECT_TRUE(found) << c.peer;
    else
      EXPECT_EQ(peers->size(), 1u) << c.peer;
  }
  // Read-only: nothing recorded.
  write_file(box.dir / "data/state.json", R"({"document":null,"me":{"peer":"5","name":"Pat"}})");
  const fs::path f = file();
  Layer layer;
  open_into(layer.app, f, true);
  auto peers = layer.app.open().with([](Session& s) { return s.store().peers(); });
  ASSERT_TRUE(peers);
  EXPECT_TRUE(peers->empty());
}

TEST_F(WithDocument, RenamingTheAuthorRenamesItsPeerInTheOpenDocument) {
  Layer layer;
  open_into(layer.app, file());
  auto before = json_of(layer.call("author"));
  // The spaces around the name are trimmed before it is stored, so "  Ann  " becomes "Ann".
  auto renamed = json_of(layer.call("author_rename", R"({"name":"  Ann  "})"));
  EXPECT_EQ(renamed["name"], "Ann");
  EXPECT_EQ(renamed["peer"], before["peer"]);
  auto peers = layer.app.open().with([](Session& s) { return s.store().peers(); });
  ASSERT_TRUE(peers);
  // Still one entry under the same peer number: the name is replaced, not added as a second
  // author.
  ASSERT_EQ(peers->size(), 1u);
  EXPECT_EQ(peers->front().peer, *parse_peer(before["peer"].get<std::string>()));
  EXPECT_EQ(peers->front().name, "Ann");
}

TEST_F(WithDocument, AnUntakenImportReportOutlivesASwitchAndThePagerIsRenewed) {
  Layer layer;
  open_into(layer.app, file());
  {
    // The locks in this test are taken in blocks of their own, so they are released before
    // open_into below replaces the session and renews the pager.
    auto r = layer.app.open().imported.lock();
    ASSERT_TRUE(r);
    **r = Json{{"from", "A.docx"}};
  }
  {
    auto p = layer.app.open().pager();
    ASSERT_TRUE(p);
    auto doc = layer.app.open().with([](Session& s) { return s.document(); });
    ASSERT_TRUE(doc);
    // page_svg has pages to give only after a layout, so this makes the later missing page
    // meaningful.
    ASSERT_TRUE((*p)->layout(*doc, std::nullopt));
    EXPECT_TRUE((*p)->page_svg(0));
  }
  TempDir other;
  open_into(layer.app, contract_file(other / "B.ovdoc"));
  EXPECT_EQ(json_of(layer.call("doc_status"))["name"], "B");
  auto r = layer.app.open().imported.lock();
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, (Json{{"from", "A.docx"}}));
  auto p = layer.app.open().pager();
  ASSERT_TRUE(p);
  EXPECT_FALSE((*p)->page_svg(0)) << "pages of the old document are gone";
}

}  // namespace
