// The view, comparison, version and lock commands through the dispatcher, on a document file
// opened into the command layer: their replies key for key, their refusals, and that a refusal
// leaves the document as it was.

#include <sqlite3.h>

#include "doc_support.hpp"
#include "ov_app/comparing.hpp"
#include "ov_core/view.hpp"
#include "ov_model/locks.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/house.hpp"
#include "ov_model/review.hpp"
#include "support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Answer;
using ov_webview::Json;

// Plain SQL on a document file, as another program would write it.
void sql(const fs::path& file, const std::string& statement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  // The string may hold several statements parted by semicolons: sqlite3_exec runs them in order
  // and stops at the first that fails.
  const int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &error);
  // SQLite leaves the message null on success, and streaming a null char pointer is not allowed,
  // so an empty text takes its place. A message that was set belongs to the caller until
  // sqlite3_free.
  EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
  sqlite3_free(error);
  sqlite3_close(db);
}

}  // namespace

// Tests act through the dispatcher, as the page does, and look at the result through
// `app.open().with`, which runs a function on the open Session. What a command claims in its reply
// can so be checked against the document itself.
class DocumentCommands : public OpenedLease {
 protected:
  // Hands back the whole reply, so a test can go on with the new version's `id` as well as with
  // its name.
  Json version(const std::string& name) { return ok("version_create", Json{{"name", name}}.dump()); }
  // Types at the start of the first text, as the page does.
  void type(const std::string& text) {
    // The replica is made on each call and not kept, so a test need not bring an older one up to
    // date after other commands have written to the document.
    auto page = PageReplica::of(layer.app);
    ASSERT_TRUE(std::holds_alternative<Json>(layer.call_raw("doc_update", page.type(text))));
  }
  std::string first_block_id() {
    // The document is a local copy of the reading, so the ID leaves as a string of its own.
    auto d = layer.app.open().with([](Session& s) { return s.document(); });
    return std::string(d->blocks.at(0).id().str());
  }
  // The bytes of the history's version vector, held in a string so they compare simply. Equal
  // values before and after a command mean that it added nothing to the history, which a
  // comparison of visible text alone would not show.
  std::string version_vector() {
    auto v = layer.app.open().with([](Session& s) { return s.version_vector(); });
    return std::string(v->begin(), v->end());
  }
};

TEST(DocumentCommandsWithoutDocument, EveryCommandSaysNoneIsOpen) {
  Sandbox sandbox;
  Layer layer;
  // Arguments are decoded before a command runs, so each row has every key its command needs, in
  // the right type. Otherwise the refusal would be about the arguments and not about the document.
  const std::pair<std::string, std::string> calls[] = {
      {"doc_view", "{}"},
      {"version_view", R"({"id":"x"})"},
      {"version_doc", R"({"id":"x"})"},
      {"doc_compare", R"({"from":"x"})"},
      {"version_create", R"({"name":"x"})"},
      {"versions_list", "{}"},
      {"version_agree", R"({"id":"x","by":"Ann","on":true})"},
      {"doc_lock", R"({"block":"x","by":"Ann","on":true})"},
      {"doc_set_numbering_preset", R"({"preset":"decimal"})"},
  };
  for (const auto& [command, args] : calls) EXPECT_EQ(error_of(layer.call(command, args)), "no document is open") << command;
}

TEST_F(DocumentCommands, ComparingWithTheSameTextAnswersEmptyListsUnderEveryKey) {
  const Json v = version("Sent");
  const Json compared = ok("doc_compare", Json{{"from", v["id"]}}.dump());
  // The expected names are not in alphabetical order: the comparison covers the order of the keys
  // in the reply as well as their names.
  EXPECT_EQ(keys_of(compared), (std::vector<std::string>{"changes", "reach", "reopened", "locks"}));
  for (const char* key : {"changes", "reach", "reopened", "locks"}) EXPECT_EQ(compared[key], Json::array()) << key;

  const Json view = ok("doc_view");
  EXPECT_EQ(keys_of(view),
            (std::vector<std::string>{"lang", "clauses", "targets", "xrefs", "labels", "issues", "terms", "locks"}));
  // The two views can only be equal because the draft has no lock here; a stored version is shown
  // with an empty lock list.
  EXPECT_EQ(ok("version_view", Json{{"id", v["id"]}}.dump()), view);
  EXPECT_EQ(ok("version_doc", Json{{"id", v["id"]}}.dump())["type"], "doc");
}

TEST_F(DocumentCommands, AChangeIsComparedAndSpacingAndQuotesLeftOutAreFalse) {
  const Json v = version("Sent");
  type("Firstly, ");
  const Json plain = ok("doc_compare", Json{{"from", "Sent"}}.dump());
  // Two empty comparisons would be equal whatever the options did, so there must be a change
  // before the replies below are compared.
  ASSERT_FALSE(plain["changes"].empty()) << plain.dump();
  // Both options given as false, and then as null, must give the same reply as leaving them out.
  EXPECT_EQ(ok("doc_compare", Json{{"from", v["id"]}, {"spacing", false}, {"quotes", false}}.dump()), plain);
  EXPECT_EQ(ok("doc_compare", Json{{"from", "Sent"}, {"spacing", nullptr}, {"quotes", nullptr}}.dump()), plain);
  // The comparison changed nothing.
  const std::string before = version_vector();
  ok("doc_compare", Json{{"from", "Sent"}}.dump());
  EXPECT_EQ(version_vector(), before);
}

TEST_F(DocumentCommands, AVersionIsFoundByItsExactNameAsByItsId) {
  const Json v = version("Sent");
  type("Firstly, ");
  // Whole replies are compared, so nothing in them may depend on whether the caller gave the name
  // or the ID.
  EXPECT_EQ(ok("doc_compare", R"({"from":"Sent"})"), ok("doc_compare", Json{{"from", v["id"]}}.dump()));
  EXPECT_EQ(ok("version_view", R"({"id":"Sent"})"), ok("version_view", Json{{"id", v["id"]}}.dump()));
  EXPECT_EQ(ok("version_doc", R"({"id":"Sent"})"), ok("version_doc", Json{{"id", v["id"]}}.dump()));
  // Lookup neither folds case nor trims, although a name is trimmed when the version is made. The
  // refusal quotes the text as it was given, with its spaces, so " Sent" comes back as " Sent".
  for (const char* near : {"sent", " Sent", "Sent "})
    EXPECT_EQ(refused("version_doc", Json{{"id", near}}.dump()),
              "no version with the name or ID \"" + std::string(near) + "\" in this document");
}

TEST_F(DocumentCommands, AComparisonByAVersionsNameHandsTheReturnsTheVersionsId) {
  const Json v = version("Sent");
  // Only the copying happens while the session is held. `gathered` works afterwards from the copy
  // alone, outside `with`.
  auto copied = layer.app.open().with([](Session& s) { return copy_for_comparison(s, "Sent"); });
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->from.id, v["id"]);
  auto g = gathered(*copied);
  ASSERT_TRUE(g) << g.error();
  EXPECT_EQ(g->from_id, v["id"]);
  // No second version was asked for, so the other side of the comparison is the draft, and this is
  // what it is called.
  EXPECT_EQ(g->label, "the draft");
  // The comparison runs on its own copy of the history.
  EXPECT_NE(g->live, nullptr);
  // Addresses are compared, not contents: the copy has the same text as the session's document but
  // must be another object.
  auto live = layer.app.open().with([&](Session& s) { return &s.store().doc() != g->live; });
  EXPECT_TRUE(*live);
}

TEST_F(DocumentCommands, UnknownAndAlteredVersionsAreRefusedByEveryReader) {
  const Json v = version("Sent");
  for (const char* command : {"version_view", "version_doc"})
    EXPECT_EQ(refused(command, R"({"id":"01NOPE"})"), "no version with the name or ID \"01NOPE\" in this document");
  EXPECT_EQ(refused("doc_compare", R"({"from":"01NOPE"})"), "no version with the name or ID \"01NOPE\" in this document");

  // The trigger is dropped before the row is touched. The UPDATE has no WHERE, which is enough
  // with a single version in the file. Only the recorded hash changes and the stored content
  // stays, so what the readers notice is that the two disagree.
  sql(file, "DROP TRIGGER versions_immutable_update; UPDATE versions SET content_sha256 = 'c2:00'");
  // The refusal gives the name and the ID together, even though the commands below look the
  // version up by name alone.
  const std::string altered = "version \"Sent\" (" + v["id"].get<std::string>() +
                              ") no longer matches its recorded hash; the file has been altered outside the app";
  EXPECT_EQ(refused("version_view", R"({"id":"Sent"})"), altered);
  EXPECT_EQ(refused("version_doc", R"({"id":"Sent"})"), altered);
  EXPECT_EQ(refused("doc_compare", R"({"from":"Sent"})"), altered);
}

TEST_F(DocumentCommands, MissingArgumentsAreRefusedBeforeTheCommandRuns) {
  EXPECT_EQ(refused("doc_compare", "{}"), "command doc_compare missing required key from");
  EXPECT_EQ(refused("version_view", R"({"id":3})"),
            "invalid args `id` for command `version_view`: expected a string, found 3");
  // No block is called "x", yet the reply is about the missing key: arguments are checked before
  // the document is looked at.
  EXPECT_EQ(refused("doc_lock", R"({"block":"x","by":"Ann"})"), "command doc_lock missing required key on");
  // The list in the refusal gives every accepted spelling, in this order, so a new preset changes
  // this text too.
  EXPECT_EQ(refused("doc_set_numbering_preset", R"({"preset":"roman"})"),
            "invalid args `preset` for command `doc_set_numbering_preset`: expected one of \"decimal\", "
            "\"us_article\", \"swiss_art\", \"german_section\", found \"roman\"");
}

TEST_F(DocumentCommands, AStoredVersionIsViewedWithoutLocksTheDraftWithThem) {
  const Json v = version("Sent");
  const std::string block = first_block_id();
  // The spaces around the name are there to be trimmed: "  Ann  " is recorded as "Ann".
  const Json lock = ok("doc_lock", Json{{"block", block}, {"by", "  Ann  "}, {"on", true}}.dump());
  EXPECT_EQ(keys_of(lock), (std::vector<std::string>{"block", "seal", "by", "at"}));
  EXPECT_EQ(lock["block"], block);
  EXPECT_EQ(lock["by"], "Ann");
  // Only the prefix is compared; the part after the colon is left open.
  EXPECT_TRUE(lock["seal"].get<std::string>().starts_with("fnv128:"));

  const Json draft = ok("doc_view");
  ASSERT_EQ(draft["locks"].size(), 1u);
  EXPECT_EQ(draft["locks"][0]["block"], block);
  // The version was made before the lock and the draft now has one, so an answer with the draft's
  // locks in it would fail here.
  EXPECT_EQ(ok("version_view", Json{{"id", v["id"]}}.dump())["locks"], Json::array());
}

TEST_F(DocumentCommands, VersionNamesAreTrimmedAndABlankOneRefused) {
  // Three spaces are nothing once trimmed. The empty list on the next line shows that the refusal
  // came before anything was recorded.
  EXPECT_EQ(refused("version_create", R"({"name":"   "})"), "a version needs a name");
  EXPECT_EQ(ok("versions_list"), Json::array());
  const Json v = version("  Sent  ");
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"id", "name", "created_ms", "content_sha256"}));
  EXPECT_EQ(v["name"], "Sent");
  // The list must hold exactly what `version_create` answered, so both commands describe a version
  // with the same four keys and values.
  EXPECT_EQ(ok("versions_list"), Json::array({v}));
}

TEST_F(DocumentCommands, AReadOnlyDocumentRecordsNoVersion) {
  // Opens the fixture's file again, now read-only, in the same app; the commands then act on this
  // session.
  open_into(layer.app, file, true);
  EXPECT_EQ(refused("version_create", R"({"name":"Sent"})"),
            file.string() + " is open read-only here, so it cannot be changed");
}

TEST_F(DocumentCommands, TwoVersionsOfOneNameAgreeTheFirstAndTheMarkComesOff) {
  const Json first = version("Round");
  // Typing between the two gives them different texts under one name.
  type("Firstly, ");
  const Json second = version("Round");
  ASSERT_NE(first["id"], second["id"]);
  // The versions are listed in the order they were made.
  EXPECT_EQ(ok("versions_list"), Json::array({first, second}));

  // "Round" fits both versions, and the first one made is taken. To reach the second, a caller
  // needs its ID.
  EXPECT_EQ(ok("version_agree", R"({"id":"Round","by":" Ann ","on":true})"), nullptr);
  // The reply is only null, so the mark is read from the live document, where it is kept.
  auto agreed = layer.app.open().with([](Session& s) { return ov_model::review::read_agreed(s.store().doc()); });
  ASSERT_EQ(agreed->size(), 1u);
  EXPECT_EQ((*agreed)[0].version, first["id"]);
  EXPECT_EQ((*agreed)[0].name, "Round");
  EXPECT_EQ((*agreed)[0].by, "Ann");
  auto status = ok("doc_status");
  EXPECT_EQ(status["unsaved"], true);  // the autosave writes it

  // The second version was never agreed: taking off a mark that is not there is no error and
  // answers null, like taking off the real one on the next line.
  EXPECT_EQ(ok("version_agree", Json{{"id", second["id"]}, {"by", "Ann"}, {"on", false}}.dump()), nullptr);
  EXPECT_EQ(ok("version_agree", Json{{"id", first["id"]}, {"by", "Ann"}, {"on", false}}.dump()), nullptr);
  agreed = layer.app.open().with([](Session& s) { return ov_model::review::read_agreed(s.store().doc()); });
  EXPECT_TRUE(agreed->empty());
  EXPECT_EQ(refused("version_agree", R"({"id":"Nope","by":"Ann","on":true})"),
            "no version with the name or ID \"Nope\" in this document");
}

TEST_F(DocumentCommands, LockingTwiceKeepsOneLockAndUnlockingNothingAnswersNull) {
  const std::string block = first_block_id();
  const Json first = ok("doc_lock", Json{{"block", block}, {"by", "Ann"}, {"on", true}}.dump());
  // The block's text changes between the two locks, so the second one is set on other words than
  // the first.
  type("Firstly, ");
  const Json second = ok("doc_lock", Json{{"block", block}, {"by", "Bob"}, {"on", true}}.dump());
  EXPECT_EQ(second["by"], "Bob");
  // The two calls may fall on the same reading of the clock, so equal times are allowed.
  EXPECT_GE(second["at"].get<std::int64_t>(), first["at"].get<std::int64_t>());
  auto locks = layer.app.open().with([](Session& s) { return ov_model::locks::read_locks(s.store().doc()); });
  // A block has at most one lock: Bob's replaces Ann's, with its own name and seal, and is not
  // added beside it.
  ASSERT_EQ(locks->size(), 1u);
  EXPECT_EQ((*locks)[0].by, "Bob");
  EXPECT_EQ((*locks)[0].seal, second["seal"]);

  // Unlocking accepts an empty name. The second call finds no lock and answers null as well, so a
  // caller may repeat it.
  EXPECT_EQ(ok("doc_lock", Json{{"block", block}, {"by", ""}, {"on", false}}.dump()), nullptr);
  EXPECT_EQ(ok("doc_lock", Json{{"block", block}, {"by", ""}, {"on", false}}.dump()), nullptr);
  locks = layer.app.open().with([](Session& s) { return ov_model::locks::read_locks(s.store().doc()); });
  EXPECT_TRUE(locks->empty());

  const std::string before = version_vector();
  // The ID is well formed but belongs to no block. The version vector taken before and after shows
  // that the refusal wrote nothing.
  EXPECT_EQ(refused("doc_lock", R"({"block":"01JC0000000000000000000999","by":"Ann","on":true})"),
            "there is no block 01JC0000000000000000000999 in the document");
  EXPECT_EQ(version_vector(), before);
}

TEST_F(DocumentCommands, NumberingPresetsComeAndGoWithTheHouseStyle) {
  // The star takes the value out of what `with` returns and leaves the optional inside it, where
  // nullopt means that the document has no house style. It reads afresh at each call.
  auto house = [&] {
    return *layer.app.open().with([](Session& s) { return ov_model::crdt_io::read_house(s.store().doc()); });
  };
  const std::string before = version_vector();
  // Decimal is what a document has without a house style, so here there is nothing to take away.
  EXPECT_EQ(ok("doc_set_numbering_preset", R"({"preset":"decimal"})"), nullptr);
  EXPECT_EQ(house(), std::nullopt);
  EXPECT_EQ(version_vector(), before);  // nothing was written

  EXPECT_EQ(ok("doc_set_numbering_preset", R"({"preset":"us_article"})"), nullptr);
  ASSERT_TRUE(house());
  // The source carries the preset's name in the code, "UsArticle", and not the command's spelling
  // "us_article".
  EXPECT_EQ(house()->source, "preset:UsArticle");
  EXPECT_EQ(house()->clauses, ov_model::NumberingPreset(ov_model::NumberingPreset::UsArticle).levels());
  EXPECT_EQ(ok("doc_status")["unsaved"], false);  // saved at once

  EXPECT_EQ(ok("doc_set_numbering_preset", R"({"preset":"decimal"})"), nullptr);
  // This house style came from a preset alone, so decimal removes it whole. One from a template
  // stays, without its clause levels.
  EXPECT_EQ(house(), std::nullopt);
}

TEST_F(DocumentCommands, TheViewAfterEachKindOfChangeIsTheOneMadeAfresh) {
  // The view is asked for after every change, as the page does; each answer must be the view of the
  // document as it now is, whatever the command layer kept of the last one.
  auto fresh = [&] {
    // Builds the view from a new reading of the text and the locks, without going through
    // `doc_view`. The return type is written out because the two returns have different types.
    return *layer.app.open().with([](Session& s) -> std::expected<Json, std::string> {
      auto d = s.document();
      if (!d) return std::unexpected(d.error().text());
      return ov_core::view::view_locked(*d, ov_model::locks::read_locks(s.store().doc())).to_json();
    });
  };
  // The change is a function so that it runs in the loop, after the step before it was checked,
  // and not while the table is being built.
  struct Step {
    const char* what;
    std::function<void()> change;
  };
  // The order matters, as each step starts from what the last one left: the lock has to be there
  // before the typing in the locked block, and a preset before decimal can take one away.
  const std::vector<Step> steps = {
      {"as opened", [] {}},
      {"US articles", [&] { ok("doc_set_numbering_preset", R"({"preset":"us_article"})"); }},
      {"typed", [&] { type("Clause 2 and [●] "); }},
      {"a lock", [&] { ok("doc_lock", Json{{"block", first_block_id()}, {"by", "Ann"}, {"on", true}}.dump()); }},
      {"German sections", [&] { ok("doc_set_numbering_preset", R"({"preset":"german_section"})"); }},
      {"typed in the locked block", [&] { type("Firstly, "); }},
      {"decimal again", [&] { ok("doc_set_numbering_preset", R"({"preset":"decimal"})"); }},
  };
  // Starts as JSON null, so the first step, which changes nothing, still differs from it.
  Json before;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    const Json view = ok("doc_view");
    EXPECT_EQ(view, fresh());
    // If a step left the view as it was, an answer kept from the step before would pass the check
    // above unnoticed.
    EXPECT_NE(view, before);
    before = view;
  }
}

TEST_F(DocumentCommands, APresetKeepsEverythingElseOfATemplatesHouseStyle) {
  // Fonts, a role and a source are filled in beside the clause levels, so that losing any of them
  // would show. The levels start as Swiss ones, so that the German ones are a visible change.
  ov_model::House template_house;
  template_house.source = "template:Firm.dotx";
  template_house.fonts = {"Carlito"};
  template_house.roles["body"] = "BodyText";
  template_house.clauses = ov_model::NumberingPreset(ov_model::NumberingPreset::SwissArt).levels();
  ASSERT_TRUE(layer.app.open().with([&](Session& s) -> std::expected<void, std::string> {
    // Written straight into the document and committed, as a template's style would be found
    // there; the write and the commit must both succeed.
    if (!ov_model::crdt_io::write_house(s.store().doc(), template_house) || !s.store().doc().commit())
      return std::unexpected(std::string("write failed"));
    return {};
  }));
  EXPECT_EQ(ok("doc_set_numbering_preset", R"({"preset":"german_section"})"), nullptr);
  auto after = *layer.app.open().with([](Session& s) { return ov_model::crdt_io::read_house(s.store().doc()); });
  ASSERT_TRUE(after);
  // Everything but the clause levels is expected unchanged, the source too: it stays
  // "template:Firm.dotx" and does not become a "preset:" one.
  auto expected = template_house;
  expected.clauses = ov_model::NumberingPreset(ov_model::NumberingPreset::GermanSection).levels();
  EXPECT_EQ(*after, expected);
  // "decimal" takes the clause levels away and keeps the template's style.
  EXPECT_EQ(ok("doc_set_numbering_preset", R"({"preset":"decimal"})"), nullptr);
  after = *layer.app.open().with([](Session& s) { return ov_model::crdt_io::read_house(s.store().doc()); });
  ASSERT_TRUE(after);
  expected.clauses.clear();
  EXPECT_EQ(*after, expected);
}

TEST_F(DocumentCommands, APoisonedSessionMakesEveryCommandUnavailable) {
  // An exception that leaves a function run on the session makes the document unavailable from
  // then on. The catch keeps it from ending the test here.
  try {
    (void)layer.app.open().with([](Session&) -> int { throw std::runtime_error("boom"); });
  } catch (...) {
  }
  // Neither the version nor the block "x" exists, but the commands do not get as far as looking
  // for them.
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"doc_view", "{}"}, {"doc_compare", R"({"from":"x"})"}, {"versions_list", "{}"},
           {"doc_lock", R"({"block":"x","by":"Ann","on":false})"}})
    EXPECT_EQ(refused(command, args), "the document is unavailable; restart the app") << command;
}
