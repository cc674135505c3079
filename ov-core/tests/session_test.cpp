// The session: its save state, the save error it keeps, forwarding to the store with the store's
// texts, and the version lookup.

#include <gtest/gtest.h>

#include "core_support.hpp"
#include "ov_core/exports.hpp"
#include "ov_core/session.hpp"

using namespace ov_core;
using namespace ov_core::test;
using ov_core::session::Session;
using ov_store::Access;
using ov_store::Store;

namespace {

// A writer guard on a file system without advisory locks: only the lock file marks the writer.
class UnheldGuard final : public ov_store::WriterGuard {
 public:
  // UnlockedUnlessAGuardHoldsTheLock needs this answer: a guard object is present, yet the session
  // must still report itself as unlocked.
  bool held() const override { return false; }
};

// Access is passed by value and moved on because its Guard form owns the guard through a
// unique_ptr. The ASSERT macros need a void function, so a failed open records the store's text
// and then aborts, which ends the whole test program and not just the one test. Calls that leave
// out env each get a new FakeEnv.
Session open_session(const std::filesystem::path& file, Access access, ov_model::EnvHandle env = FakeEnv::make()) {
  auto s = Store::open_with(file, std::move(access), std::move(env));
  if (!s) {
    ADD_FAILURE() << s.error();
    std::abort();
  }
  return Session(std::move(*s));
}

// A fresh document file in a folder of its own.
struct FreshFile {
  // Members are initialised in the order they are declared, so dir must stay above file, whose
  // initialiser uses it. The constructor body then writes the document once the path is complete.
  TempDir dir;
  std::filesystem::path file = dir / "Contract.ovdoc";
  FreshFile() { (void)new_file(file); }
};

// A failed read comes back as its error text in angle brackets, so the comparison in the calling
// test fails and prints the reason. The document must have a paragraph as its first block, since
// the pointer from get_if is used without a check.
std::string paragraph_text(Session& s) {
  auto d = s.document();
  if (!d) return "<" + d.error().text() + ">";
  return d->blocks.at(0).get_if<ov_model::Paragraph>()->plain_text();
}

}  // namespace

// Just the last extension is cut, so "Lease v2.final.ovdoc" keeps its inner dot and gives "Lease
// v2.final". A path that ends in a slash has no file name and gives the empty name. The bytes FF
// and FE are not valid UTF-8; each turns into one replacement character, EF BF BD, which makes two
// in the expected name.
TEST(DocumentName, IsTheStemOrEmpty) {
  const struct {
    std::string path, name;
  } cases[] = {
      {"/a/b/Contract.ovdoc", "Contract"},
      {"Contract.ovdoc", "Contract"},
      {"/a/Lease v2.final.ovdoc", "Lease v2.final"},
      {"/a/b/", ""},
      {"", ""},
      {"/a/\xff\xfe.ovdoc", "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(session::document_name(c.path), c.name) << c.path;
}

TEST(SessionStatus, FreshFileAndItsJson) {
  FreshFile f;
  const auto& file = f.file;
  Session s = open_session(file, Access::OwnLock{});
  const auto st = s.status();
  EXPECT_EQ(st.name, "Contract");
  EXPECT_EQ(st.location, f.dir.path().string());
  EXPECT_FALSE(st.unsaved);
  EXPECT_EQ(st.save_error, std::nullopt);
  EXPECT_EQ(st.merges, 0u);
  EXPECT_FALSE(st.unlocked);
  // The save time is copied from the status itself, so the comparison pins the order of the keys
  // and the way null or a number is written, not the clock's value.
  const std::string saved = st.last_saved_ms ? std::to_string(*st.last_saved_ms) : "null";
  EXPECT_EQ(st.to_json_text(), "{\"name\":\"Contract\",\"location\":\"" + f.dir.path().string() +
                                   "\",\"unsaved\":false,\"last_saved_ms\":" + saved +
                                   ",\"save_error\":null,\"merges\":0,\"unlocked\":false}");
}

// A default Status has neither a save time nor an error, and both keys must still be present with
// null as their value.
TEST(SessionStatus, NullsAreWrittenNeverLeftOut) {
  session::Status st;
  EXPECT_EQ(st.to_json_text(),
            "{\"name\":\"\",\"location\":\"\",\"unsaved\":false,\"last_saved_ms\":null,\"save_error\":null,"
            "\"merges\":0,\"unlocked\":false}");
  // The set values sit at the edges of the writer: a negative time, quotes that must be escaped
  // inside the JSON string, and 2^64 - 1, the largest 64-bit count, which would come out wrong if
  // it went through a signed integer or a double.
  st.last_saved_ms = -5;
  st.save_error = "disk \"full\"";
  st.merges = 18446744073709551615ull;
  EXPECT_EQ(st.to_json_text(),
            "{\"name\":\"\",\"location\":\"\",\"unsaved\":false,\"last_saved_ms\":-5,\"save_error\":\"disk "
            "\\\"full\\\"\",\"merges\":18446744073709551615,\"unlocked\":false}");
}

TEST(SessionStatus, UnlockedUnlessAGuardHoldsTheLock) {
  FreshFile f;
  const auto& file = f.file;
  const struct {
    const char* what;
    // The table holds functions that make the access, because an Access with a guard can be moved
    // but not copied out of a const table. Each case builds its own just before the file is
    // opened.
    std::function<Access()> access;
    bool unlocked;
  } cases[] = {
      {"read-only, no guard", [] { return Access(Access::ReadOnly{}); }, true},
      {"own lock, held", [] { return Access(Access::OwnLock{}); }, false},
      {"guard that holds no lock", [] { return Access(Access::Guard{std::make_unique<UnheldGuard>()}); }, true},
  };
  for (const auto& c : cases) {
    // The session lives for one pass of the loop, so it is gone before the next case opens the
    // same file.
    Session s = open_session(file, c.access());
    EXPECT_EQ(s.status().unlocked, c.unlocked) << c.what;
  }
}

TEST(SessionStatus, RelativePathHasNoLocation) {
  FreshFile f;
  // The bare file name below is found only while the temporary folder is the current one. Locals
  // are destroyed in reverse order, so the session goes first, then this object, then the folder.
  InFolder here(f.dir.path());
  Session s = open_session("Contract.ovdoc", Access::OwnLock{});
  EXPECT_EQ(s.status().name, "Contract");
  EXPECT_EQ(s.status().location, "");
}

TEST(SessionSave, FailureIsKeptUntilAGoodSave) {
  FreshFile f;
  const auto& file = f.file;
  Session s = open_session(file, Access::OwnLock{});
  // The page's replica starts from the session's snapshot, so what it types builds on history the
  // session already has and apply can take it.
  PageReplica page(*s.snapshot());
  ASSERT_TRUE(s.apply(page.type("Dear "))) << "apply";

  // A second connection to the same file adds a trigger that aborts inserts into ops. The save
  // therefore fails inside SQLite with a known message, without a disk that is really full.
  RawDb other(file);
  ASSERT_EQ(other.exec("CREATE TRIGGER refuse BEFORE INSERT ON ops BEGIN SELECT RAISE(ABORT, 'disk full'); END"), "");
  auto failed = s.save();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "file error: disk full");
  ASSERT_NE(failed.error().store(), nullptr);
  // The failed save must lose nothing: the error is kept in the status, the document still counts
  // as unsaved, and the typed text is still in the session for the next attempt.
  auto st = s.status();
  EXPECT_EQ(st.save_error, "file error: disk full");
  EXPECT_TRUE(st.unsaved);
  EXPECT_EQ(paragraph_text(s), "Dear Hello");

  // Nothing is typed between the two saves, so the second one succeeds with the same pending
  // change that the first could not write.
  ASSERT_EQ(other.exec("DROP TRIGGER refuse"), "");
  auto saved = s.save();
  ASSERT_TRUE(saved) << saved.error();
  // There are two layers here: the result says whether the save failed, and the optional inside it
  // must hold a value, as this save had a change to write.
  EXPECT_TRUE(saved->has_value());
  st = s.status();
  EXPECT_EQ(st.save_error, std::nullopt);
  EXPECT_FALSE(st.unsaved);
  EXPECT_EQ(s.save_error(), std::nullopt);
}

TEST(SessionForwarding, UpdatesReachTheFileAndTheOtherReplica) {
  FreshFile f;
  const auto& file = f.file;
  {
    Session s = open_session(file, Access::OwnLock{});
    PageReplica page(*s.snapshot());
    // This replica is made before the typing is applied and is never handed the page's change, so
    // "Dear " can reach it only through the session's update.
    PageReplica second(*s.snapshot(), 0x77);
    ASSERT_TRUE(s.apply(page.type("Dear ")));
    // The replica's encoded version vector tells the session which changes it already has, and the
    // answer is an update it can import on top of them.
    auto update = s.updates_since(second.doc().oplog_vv().encode());
    ASSERT_TRUE(update) << update.error();
    ASSERT_TRUE(second.doc().import(*update));
    EXPECT_EQ(first_text(second.doc()).to_string(), "Dear Hello");
    // Equal vectors mean the session holds the same set of changes as the page that typed them.
    EXPECT_EQ(s.version_vector(), page.doc().oplog_vv().encode());
    ASSERT_TRUE(s.save());
  }
  // The block above has ended the writing session, so this one has to read the text back from the
  // file.
  Session again = open_session(file, Access::ReadOnly{});
  EXPECT_EQ(paragraph_text(again), "Dear Hello");
}

// Bad input gets the store's sentence and the session goes on.
TEST(SessionForwarding, BadInputGetsTheStoresText) {
  FreshFile f;
  const auto& file = f.file;
  Session s = open_session(file, Access::OwnLock{});
  PageReplica page(*s.snapshot());
  // Both changes come from one replica, so the second depends on the first. The first is held back
  // until after the table has run, which makes the second arrive too early.
  const auto first = page.type("A");
  const auto second = page.type("B");
  const std::string garbage = "\x01\x02not a change";
  const std::string prefix = "the editor sent a change the core could not read (";
  const std::string suffix = "); reopen the document";

  struct Case {
    const char* what;
    std::function<Result<void>()> run;
    std::string detail;  // empty: any detail the library gives
  };
  const Case cases[] = {
      {"an update built on one not sent", [&] { return s.apply(second); },
       "it builds on earlier changes that have not arrived"},
      {"an unreadable update", [&] { return s.apply(bytes_of(garbage)); }, ""},
      {"an unreadable version vector",
       [&]() -> Result<void> {
         // updates_since returns bytes on success, so its error is repacked to fit the
         // Result<void> that the table's functions share.
         auto r = s.updates_since(bytes_of(garbage));
         if (!r) return std::unexpected(r.error());
         return {};
       },
       ""},
  };
  for (const auto& c : cases) {
    auto r = c.run();
    ASSERT_FALSE(r) << c.what;
    const std::string text = r.error().text();
    EXPECT_TRUE(text.starts_with(prefix) && text.ends_with(suffix)) << c.what << ": " << text;
    if (!c.detail.empty()) {
      EXPECT_EQ(text, prefix + c.detail + suffix) << c.what;
    }
  }
  EXPECT_EQ(paragraph_text(s), "Hello");
  // Only the first change is sent now, yet B appears as well: the early second change was reported
  // as an error but kept, and takes effect once the change it builds on arrives. Typing goes in at
  // the start, so A and then B turn "Hello" into "BAHello".
  ASSERT_TRUE(s.apply(first));
  ASSERT_TRUE(s.save());
  EXPECT_EQ(paragraph_text(s), "BAHello");
  EXPECT_EQ(s.status().save_error, std::nullopt);
}

TEST(SessionVersions, StoreRefusalsPassThrough) {
  FreshFile f;
  const auto& file = f.file;
  Session writer = open_session(file, Access::OwnLock{});
  // Names are trimmed before they are checked: three spaces leave nothing and are refused, while "
  // Draft " is stored as "Draft".
  EXPECT_EQ(writer.create_version("   ").error().text(), "a version needs a name");
  auto v = writer.create_version(" Draft ");
  ASSERT_TRUE(v) << v.error();
  EXPECT_EQ(v->name, "Draft");
  // The writer is still open with its lock at this point; a read-only session opens beside it and
  // is refused only when it tries to change something.
  Session reader = open_session(file, Access::ReadOnly{});
  EXPECT_EQ(reader.create_version("Second").error().text(),
            file.string() + " is open read-only here, so it cannot be changed");
  // No save was called on the writer, so finding the version here shows that create_version itself
  // writes to the file.
  auto all = reader.versions();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front(), *v);
}

TEST(FindVersion, ByIdOrExactNameOldestFirst) {
  TempDir dir;
  auto env = FakeEnv::make();
  // The store shares env with the test, so moving the clock in make also moves the time the store
  // sees.
  ov_store::Store store = new_file(dir / "Contract.ovdoc", one_paragraph(), env);
  auto make = [&](const char* name) {
    // A step of 1000 before each version keeps their times apart, which gives "oldest first" one
    // clear answer for the two named v1.
    env->advance(1000);
    auto v = store.create_version(name);
    if (!v) std::abort();
    return *v;
  };
  const auto old_v1 = make("v1");
  const auto draft = make("Draft");
  const auto new_v1 = make("v1");
  ASSERT_NE(old_v1.id, new_v1.id);

  // The shared name "v1" finds the older version, while the newer one can be reached by its ID.
  // Keys are compared exactly: another case or a space at either end finds nothing, and so does
  // the empty key.
  const struct {
    std::string key;
    std::optional<ov_store::Version> found;
  } cases[] = {
      {old_v1.id, old_v1},   {draft.id, draft},   {new_v1.id, new_v1}, {"Draft", draft},
      {"v1", old_v1},        {" v1", std::nullopt}, {"V1", std::nullopt}, {"v1 ", std::nullopt},
      {"", std::nullopt},    {"nope", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = exports::find_version(store, c.key);
    if (c.found) {
      ASSERT_TRUE(r) << c.key;
      EXPECT_EQ(*r, *c.found) << c.key;
    } else {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(r.error().text(), "no version with the name or ID \"" + c.key + "\" in this document");
    }
  }
}
