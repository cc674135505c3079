/*
 * Checks how a call from the page is looked up, decoded, run on the right thread and answered. The
 * command table is first rendered to text and compared with a fixed list. The dispatcher tests
 * then put small handlers of their own into a `Layer`, send calls through it and look at the
 * answer: `echo` hands the decoded arguments back, while others name their thread, throw, or
 * return raw bytes. A handler must be set before its command is called, because a command in the
 * table without one is answered as not found.
 */
#include <atomic>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ov_app/commands.hpp"
#include "ov_model/house.hpp"
#include "ov_model/model.hpp"
#include "support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Answer;
using ov_webview::Json;

// The command table as the page's contract gives it: name, kind, then each key with its type
// ("?" marks an optional one).
constexpr std::string_view expected_table = R"(smoke sync
smoke_report sync report:JSON value
smoke_log sync line:text
smoke_agent blocking command:text args:list of text requests:list of JSON values
core_info sync
author sync
author_rename sync name:text
feedback sync
window_appearance sync choice:text scheme:text background:text
menu_enabled sync governed:list of text off:list of text
tracking_changed sync on:boolean
doc_open sync
doc_requested sync
doc_imported sync
doc_pick async purpose:text
doc_templated sync
doc_update sync raw
doc_updates_since sync raw
doc_version_vector sync
doc_save sync
doc_status sync
doc_view async
doc_compare async from:text spacing:boolean? quotes:boolean?
version_doc async id:text
version_view async id:text
version_create sync name:text
versions_list sync
version_agree sync id:text by:text on:boolean
doc_lock sync block:text by:text on:boolean
doc_set_numbering_preset sync preset:NumberingPreset
layout async toc:whole number?
page_svg async page:whole number
original_pdf_info sync
original_pdf_page_svg blocking page:whole number
doc_source_name sync
export_pdf async options:ExportOptions?
export_docx async options:ExportOptions?
export_markdown async
export_issues async options:IssuesOptions
export_signature_packet async archival:boolean
doc_write_back async tracked:boolean
return_docx async path:text? answers:text?
agent_access sync
agent_allow sync agent:text level:text policy:Policy?
agent_end sync code:text
deal_here async
deal_make sync name:text short:text
deal_add sync file:text? short:text
deal_set sync key:text? label:text value:text
deal_unset sync key:text
deal_remove sync id:text
deal_relocate sync id:text
deal_refresh sync
deal_open sync id:text
deal_peek async id:text
deal_targets async id:text
deal_ref_text async id:text target:text form:XrefForm
deal_preview_sheet_sync sync oldValue:text newValue:text
deal_apply_sheet_sync sync label:text oldValue:text newValue:text
deal_export_zip async profile:PackageProfile refreshFirst:boolean allowPlaceholders:boolean
)";

// Writes the table as text in its own order, one command a line, so that a mismatch shows up as a
// readable difference. An optional whole number, for example, gives "layout async toc:whole
// number?". Type names may contain spaces, so the text is meant for comparing and not for reading
// back.
std::string render_table() {
  std::ostringstream out;
  for (const Entry& e : command_table()) {
    out << e.name << ' ' << (e.kind == Kind::sync ? "sync" : e.kind == Kind::async ? "async" : "blocking");
    if (e.raw) out << " raw";
    for (const Key& k : e.keys()) out << ' ' << k.name << ':' << type_name(k.type) << (k.optional ? "?" : "");
    out << '\n';
  }
  return out.str();
}

TEST(CommandTable, HoldsEverySixtyCommandsAsThePageCallsThem) {
  // The whole text is compared, so the order of commands and of their keys counts as well. Adding
  // a command means changing the expected list and the counts below together.
  EXPECT_EQ(render_table(), expected_table);
  std::size_t sync = 0, async = 0, blocking = 0;
  for (const Entry& e : command_table()) {
    (e.kind == Kind::sync ? sync : e.kind == Kind::async ? async : blocking)++;
    // The position is found by subtracting addresses, so `e` must stay a reference into the table;
    // with a copy the difference would mean nothing.
    EXPECT_EQ(command_index(e.name), static_cast<std::size_t>(&e - command_table().data()));
  }
  EXPECT_EQ(command_table().size(), 60u);
  EXPECT_EQ(sync, 39u);
  // Blocking commands are counted with the async ones because neither kind runs on the main
  // thread: 39 + 19 + 2 = 60.
  EXPECT_EQ(async + blocking, 21u);
  EXPECT_EQ(blocking, 2u);
}

// A handler that answers what it received: each key's decoded value, null for none.
Answer echo(App&, Args& args) {
  // Starting from an object makes a command without keys answer {} and not null. The keys come out
  // in the order they are added, which the expected texts rely on: label, oldValue, newValue is
  // not alphabetical.
  Json out = Json::object();
  for (const Key& k : args.entry().keys()) {
    std::any& v = args.slot(k.name);
    // An empty slot is an optional key that was left out or sent as null; the two look the same to
    // a handler. A required JSON value sent as null is different: its slot is filled and holds a
    // JSON null.
    if (!v.has_value()) {
      out[std::string(k.name)] = nullptr;
    } else if (auto* s = std::any_cast<std::string>(&v)) {
      // Given a pointer, `any_cast` answers null on a mismatch instead of throwing, which lets the
      // chain try one type after another. The match is exact: a whole number is found only as
      // `std::uint64_t`, never as an `int`.
      out[std::string(k.name)] = *s;
    } else if (auto* n = std::any_cast<std::uint64_t>(&v)) {
      out[std::string(k.name)] = *n;
    } else if (auto* b = std::any_cast<bool>(&v)) {
      out[std::string(k.name)] = *b;
    } else if (auto* j = std::any_cast<Json>(&v)) {
      out[std::string(k.name)] = *j;
    } else if (auto* l = std::any_cast<std::vector<std::string>>(&v)) {
      out[std::string(k.name)] = *l;
    } else if (auto* p = std::any_cast<ov_model::NumberingPreset>(&v)) {
      // Enumerations arrive already decoded, so they are turned back into their text names to
      // compare with what the page sent.
      out[std::string(k.name)] = p->json_name();
    } else if (auto* f = std::any_cast<ov_model::XrefForm>(&v)) {
      out[std::string(k.name)] = ov_model::model::xref_form_name(*f);
    } else {
      // A type the chain does not know shows up as "?" and fails the comparison, where a null
      // would pass for an absent value.
      out[std::string(k.name)] = "?";
    }
  }
  return out;
}

struct DispatchCase {
  std::string command;
  std::string body;
  std::string want;  // the JSON answered, or "error: " and the error text
};

TEST(Dispatcher, DecodesArgumentsOrAnswersTheChannelsTexts) {
  Layer layer;
  for (const char* c : {"layout", "agent_allow", "deal_apply_sheet_sync", "doc_compare", "deal_add", "smoke_report",
                        "menu_enabled", "doc_set_numbering_preset", "deal_ref_text", "page_svg", "export_pdf"})
    ASSERT_TRUE(layer.app.commands().set(c, echo));

  // Columns in the duplicate-key texts point at the closing quote of the repeated key: in
  // {"toc":1,"toc":2} that is character 14, and inside `policy` character 58 of the whole body.
  // The page number 18446744073709551615 is the largest 64-bit value and must come through
  // unrounded, while 2.0 is refused although its value is whole. An empty body or a list counts as
  // having no keys, so `layout` accepts it and `deal_add` misses `short`.
  const DispatchCase cases[] = {
      // Unknown names, among them the wrappers of another build of the page.
      {"doc_read_word", "{}", "error: Command doc_read_word not found"},
      {"doc_carried", "{}", "error: Command doc_carried not found"},
      {"no_such", "{}", "error: Command no_such not found"},
      // A known command that this build does not handle yet.
      {"export_signature_packet", R"({"archival":true})", "error: Command export_signature_packet not found"},
      // Keys are the handler's parameters in lower camel case.
      {"deal_apply_sheet_sync", R"({"label":"L","old_value":"a","newValue":"b"})",
       "error: command deal_apply_sheet_sync missing required key oldValue"},
      {"deal_apply_sheet_sync", R"({"label":"L","oldValue":"a","newValue":"b"})",
       R"({"label":"L","oldValue":"a","newValue":"b"})"},
      // Optional whole number.
      {"layout", "{}", R"({"toc":null})"},
      {"layout", R"({"toc":null})", R"({"toc":null})"},
      {"layout", "", R"({"toc":null})"},
      {"layout", R"({"toc":2})", R"({"toc":2})"},
      {"layout", R"({"toc":-1})", "error: invalid args `toc` for command `layout`: expected a whole number, found -1"},
      {"layout", R"({"toc":1.5})", "error: invalid args `toc` for command `layout`: expected a whole number, found 1.5"},
      {"layout", R"({"toc":2.0})", "error: invalid args `toc` for command `layout`: expected a whole number, found 2.0"},
      {"layout", R"({"toc":"2"})",
       "error: invalid args `toc` for command `layout`: expected a whole number, found \"2\""},
      {"layout", R"({"toc":1,"toc":2})",
       "error: invalid args `toc` for command `layout`: duplicate field `toc` at line 1 column 14"},
      {"page_svg", R"({"page":18446744073709551615})", R"({"page":18446744073709551615})"},
      {"page_svg", R"({"page":null})",
       "error: invalid args `page` for command `page_svg`: expected a whole number, found null"},
      // A repeated key is refused at every depth.
      {"agent_allow", R"({"agent":"A","level":"read","policy":{"scope":null,"scope":[]}})",
       "error: invalid args `scope` for command `agent_allow`: duplicate field `scope` at line 1 column 58"},
      {"agent_allow", R"({"agent":"A","level":"read"})", R"({"agent":"A","level":"read","policy":null})"},
      {"agent_allow", R"({"agent":"A","level":"read","policy":{"scope":null}})",
       R"({"agent":"A","level":"read","policy":{"scope":null}})"},
      {"agent_allow", R"({"agent":"A","level":"read","policy":[]})",
       "error: invalid args `policy` for command `agent_allow`: expected an object, found a list"},
      {"export_pdf", R"({"options":{"toc":1,"toc":1}})",
       "error: invalid args `toc` for command `export_pdf`: duplicate field `toc` at line 1 column 25"},
      // Optional booleans and texts; unknown keys are left alone.
      {"doc_compare", R"({"from":"v1","quotes":true,"extra":[1]})", R"({"from":"v1","spacing":null,"quotes":true})"},
      {"doc_compare", R"({"from":5})", "error: invalid args `from` for command `doc_compare`: expected a string, found 5"},
      {"doc_compare", R"({"from":"v1","spacing":"yes"})",
       "error: invalid args `spacing` for command `doc_compare`: expected true or false, found \"yes\""},
      {"deal_add", R"({"file":null,"short":"SPA"})", R"({"file":null,"short":"SPA"})"},
      {"deal_add", R"({"short":null})", "error: invalid args `short` for command `deal_add`: expected a string, found null"},
      // A JSON value may be null; a missing one is still missing.
      {"smoke_report", R"({"report":null})", R"({"report":null})"},
      {"smoke_report", "{}", "error: command smoke_report missing required key report"},
      {"menu_enabled", R"({"governed":["a"],"off":["b",2]})",
       "error: invalid args `off` for command `menu_enabled`: item 1: expected a string, found 2"},
      // Text enumerations.
      {"doc_set_numbering_preset", R"({"preset":"swiss_art"})", R"({"preset":"swiss_art"})"},
      {"doc_set_numbering_preset", R"({"preset":"Decimal"})",
       "error: invalid args `preset` for command `doc_set_numbering_preset`: expected one of \"decimal\", "
       "\"us_article\", \"swiss_art\", \"german_section\", found \"Decimal\""},
      {"deal_ref_text", R"({"id":"d","target":"t","form":"number_title"})",
       R"({"id":"d","target":"t","form":"number_title"})"},
      // Bodies that are not one JSON object.
      {"layout", "[1]", R"({"toc":null})"},
      {"deal_add", "[1]", "error: command deal_add missing required key short"},
      {"layout", "{", "error: the arguments of layout are not valid JSON: syntax error while parsing object key - "
                      "unexpected end of input; expected string literal at line 1 column 1"},
  };
  for (const auto& c : cases) {
    Answer a = layer.call(c.command, c.body);
    // Both outcomes become one string, so a single comparison covers them. An error gets a prefix
    // that no dumped JSON can start with, which keeps a refusal from passing for an answer.
    std::string got = std::holds_alternative<Json>(a) ? std::get<Json>(a).dump() : "error: " + error_of(a);
    EXPECT_EQ(got, c.want) << c.command << " " << c.body;
  }
}

TEST(Dispatcher, RunsEachKindWhereItBelongsAndAnswersOnceEvenWhenAHandlerThrows) {
  Layer layer;
  // Taken on the test's own thread, which is the one that makes the calls; a sync handler has to
  // run right there.
  const auto main_thread = std::this_thread::get_id();
  // Atomic because the handlers also count from pool threads.
  std::atomic<int> ran{0};
  auto where = [&](App&, Args&) -> Answer {
    ++ran;
    return Json(std::this_thread::get_id() == main_thread ? "main" : "pool");
  };
  // One command of each kind, all with the same handler: the kind comes from the command's table
  // entry, so nothing in the handler decides where it runs.
  ASSERT_TRUE(layer.app.commands().set("doc_requested", where));          // sync
  ASSERT_TRUE(layer.app.commands().set("doc_view", where));               // async
  ASSERT_TRUE(layer.app.commands().set("original_pdf_page_svg", where));  // blocking
  EXPECT_EQ(json_of(layer.call("doc_requested")), "main");
  EXPECT_EQ(json_of(layer.call("doc_view")), "pool");
  EXPECT_EQ(json_of(layer.call("original_pdf_page_svg", R"({"page":0})")), "pool");
  // Async and blocking handlers both answer "pool", so the thread name cannot tell them apart. The
  // count shows that the runtime started at least one thread for blocking work.
  EXPECT_GE(layer.app.runtime().blocking_threads(), 1u);
  EXPECT_EQ(ran, 3);

  // A bad argument stops the call before the handler.
  EXPECT_EQ(error_of(layer.call("original_pdf_page_svg", R"({"page":-2})")),
            "invalid args `page` for command `original_pdf_page_svg`: expected a whole number, found -2");
  // Still three: the refused page number never reached the handler, which would have counted it.
  EXPECT_EQ(ran, 3);

  // The text "boom" must not turn up in an answer. The comparisons below are exact, so the page
  // gets the fixed sentence with the command's name and nothing of the exception.
  auto thrower = [](App&, Args&) -> Answer { throw std::runtime_error("boom"); };
  ASSERT_TRUE(layer.app.commands().set("doc_imported", thrower));
  // One sync and one async command throw, since the exception has to be caught on the calling
  // thread in one case and on a pool thread in the other.
  ASSERT_TRUE(layer.app.commands().set("deal_here", thrower));
  const std::string sync_text =
      "the command doc_imported stopped on an internal fault; restart the app if it happens again";
  EXPECT_EQ(error_of(layer.call("doc_imported")), sync_text);
  EXPECT_EQ(error_of(layer.call("deal_here")),
            "the command deal_here stopped on an internal fault; restart the app if it happens again");

  // Exactly one answer reaches the page, and the layer goes on answering.
  struct Count final : ov_webview::AnswerSink {
    std::atomic<int> n{0};
    std::string last;
    // May run on a pool thread while the test polls `n`, so the counter is atomic.
    void deliver(Answer a) override {
      last = error_of(a);
      ++n;
    }
  };
  // Four ways to an answer: a throw on the main thread, a throw on the pool, a normal pool answer,
  // and a name that is not in the table.
  for (const char* command : {"doc_imported", "deal_here", "doc_view", "no_such"}) {
    // The sink is shared because the reply may still be using it on a pool thread while the test
    // watches it. A fresh one for each command starts its count at zero.
    auto sink = std::make_shared<Count>();
    // Goes to `dispatch` directly and not through `layer.call`, so that the test's own sink sees
    // each delivery.
    dispatch(layer.app, {command, ov_webview::JsonText{"{}"}, ov_webview::Reply(sink)});
    layer.app.runtime().spawn([] {}).join();
    // Pool answers come at their own time, so this waits up to 500 × 2 ms, one second, and stops
    // early once something has arrived. With no answer the count stays 0 and the check fails
    // instead of hanging.
    for (int i = 0; i < 500 && sink->n == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(sink->n, 1) << command;
  }
  // The built-in handler still answers after the throws above, so a fault in one command does not
  // take the others down.
  EXPECT_EQ(json_of(layer.call("core_info"))["version"], "0.3.0");
}

TEST(Dispatcher, RawCommandsTakeTheBytesAndSeeAJsonBodyAsNone) {
  Layer layer;
  // `raw()` is empty when the body came as JSON, and it is left to the handler to refuse that.
  // Bytes are handed back unchanged, which shows that they pass through in both directions.
  ASSERT_TRUE(layer.app.commands().set("doc_updates_since", [](App&, Args& args) -> Answer {
    if (!args.raw()) return error_answer("json");
    return *args.raw();
  }));
  EXPECT_EQ(std::get<ov_webview::Bytes>(layer.call_raw("doc_updates_since", {1, 2, 3})), (ov_webview::Bytes{1, 2, 3}));
  // Even a body that would not read as JSON reaches the handler, which refuses it itself.
  EXPECT_EQ(error_of(layer.call("doc_updates_since", "{\"a\":1,\"a\":1}")), "json");
  // For a command with keys, bodies like these are stopped by the dispatcher with its own error
  // text. The handler's "json" proves that a raw command's body is not parsed first.
  EXPECT_EQ(error_of(layer.call("doc_updates_since", "not json")), "json");
}

TEST(CoreInfo, AnswersTheVersionAndComponentsWithNoDocument) {
  Layer layer;
  // Compared as dumped text, so the order of the keys and of the components is checked too; a new
  // version or component has to be entered here.
  EXPECT_EQ(json_of(layer.call("core_info")).dump(),
            R"({"version":"0.3.0","crates":[["ov-model","WP1"],["ov-store","WP2"],["ov-layout","WP3"],)"
            R"(["ov-redline","WP6"],["ov-lint","WP5"],["ov-docx","WP7 to WP9"],["ov-pdf","PDF import"]]})");
}

}  // namespace
