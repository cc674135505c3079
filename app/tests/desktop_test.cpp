// The desktop run on the fake shell: the setup step, the background threads and backups, the
// self-test commands with the child process of the agent run, and the feedback link.

#include "ov_app/desktop.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "doc_support.hpp"
#include "ov_app/feedback.hpp"
#include "ov_app/smoke.hpp"
#include "ov_core/backups.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Json;
using namespace std::chrono_literals;

// ---- setup step and threads

TEST(Setup, BuildsTheMenuTurnsSpellingOnAndShowsTheWindow) {
  Sandbox box;
  box.env.set("OV_DATA", box.dir / "data");
  Layer l;
  // The hour-long backup and watchdog periods lie far beyond the test's running time, so autosave
  // alone can come round before the stop.
  Background bg(l.app, {.autosave = 50ms, .backup = 1h, .watchdog = 1h});
  std::vector<std::string> args{"orvane"};
  ASSERT_TRUE(setup(l.app, bg, args).has_value());
  // An empty optional means that setup never configured spelling at all, which is a different
  // failure from spelling turned off, so presence is asserted before the fields are read.
  auto spelling = l.shell.spelling();
  ASSERT_TRUE(spelling.has_value());
  EXPECT_TRUE(spelling->on);
  EXPECT_EQ(spelling->languages, (std::vector<std::string>{"en_US", "de_DE"}));
  EXPECT_TRUE(l.shell.item_state("feedback").has_value());
  EXPECT_TRUE(l.shell.is_visible());
  bg.stop();
  // A normal start must not leave a quit request behind; an empty optional means that nobody asked
  // the shell to quit.
  EXPECT_FALSE(l.shell.quit_code().has_value());
}

TEST(Setup, TakesTheDocumentArgumentOnlyOutsideTheSelfTest) {
  // The cast is needed because `nullptr` and a string literal give the braced list no common type
  // to deduce. A null stands for the variable being unset.
  for (const char* smoke : {static_cast<const char*>(nullptr), "1"}) {
    Sandbox box;
    box.env.set("OV_DATA", box.dir / "data");
    box.env.set("OV_SMOKE", smoke);
    auto& seam = hand_over_seam();
    // `seam` is a reference to state shared beyond this test, while `auto` makes `saved` a copy.
    // The copy is assigned back at the end of the loop body, so the second pass saves the earlier
    // functions again and not the first pass's stub.
    auto saved = seam;
    // The stub answers the argument after the program name without asking whether the file exists.
    // Both passes are therefore offered the same path, and any difference in what is kept comes
    // from setup.
    seam.document_argument = [](std::span<const std::string> args) -> std::optional<fs::path> {
      return args.size() > 1 ? std::optional<fs::path>(args[1]) : std::nullopt;
    };
    Layer l;
    Background bg(l.app, {.autosave = 1h, .backup = 1h, .watchdog = 1h});
    std::vector<std::string> args{"orvane", "/somewhere/Lease.ovdoc"};
    ASSERT_TRUE(setup(l.app, bg, args).has_value());
    // `*held` is the guard and `**held` the optional path it protects, so the comparison with a
    // plain path below also fails when no path was kept. Declared after `bg` and `l`, the guard
    // gives up its lock before they are destroyed.
    auto held = l.app.open().requested.lock();
    ASSERT_TRUE(held.has_value());
    if (smoke)
      EXPECT_FALSE(held->operator*().has_value());
    else
      EXPECT_EQ(**held, fs::path("/somewhere/Lease.ovdoc"));
    seam = saved;
  }
}

TEST(Setup, SelfTestLeavesTheWindowHiddenAndTheWatchdogEndsASilentRun) {
  Sandbox box;
  box.env.set("OV_DATA", box.dir / "data");
  box.env.set("OV_SMOKE", "1");
  Layer l;
  // With the other two periods at an hour, the 100 ms watchdog is the one thread that can end the
  // `run()` below. If it failed to fire, the test would hang there.
  Background bg(l.app, {.autosave = 1h, .backup = 1h, .watchdog = 100ms});
  // The capture starts before setup because setup itself starts the watchdog, whose line could
  // otherwise be written before anyone collects it.
  testing::internal::CaptureStderr();
  std::vector<std::string> args{"orvane"};
  ASSERT_TRUE(setup(l.app, bg, args).has_value());
  EXPECT_FALSE(l.shell.is_visible());
  int code = l.shell.run();  // ends when the watchdog asks
  bg.stop();
  std::string err = testing::internal::GetCapturedStderr();
  // Code 2 tells a run that never reported from one that did: a report ends the run with 0 or 1.
  EXPECT_EQ(code, 2);
  EXPECT_NE(err.find("OV_SMOKE timeout: no report from the editor\n"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(box.dir / "data/state.json"));
}

// The two saver periods of an hour show that `stop()` wakes a waiting thread and does not wait out
// its period, since it must return within a second.
TEST(Setup, StoppedThreadsEndAtOnceAndTheWatchdogNeverFires) {
  Sandbox box;
  box.env.set("OV_SMOKE", "1");
  Layer l;
  Background bg(l.app, {.autosave = 1h, .backup = 1h, .watchdog = 200ms});
  bg.start_savers();
  bg.start_watchdog();
  auto t0 = std::chrono::steady_clock::now();
  bg.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  // The pause of 300 ms outlasts the 200 ms watchdog period, so a watchdog that had survived the
  // stop would have asked the shell to quit by now.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(l.shell.quit_code().has_value());
}

// The typed text is compared after a second layer has opened the same file, so it must have come
// through the file and not from memory. The inner scope destroys the first layer, and with it the
// open store, before that second opening.
TEST(Autosave, SavesAnEditWithinItsPeriodAndTheExitSaveKeepsTheLast) {
  Sandbox box;
  fs::path file = contract_file(box.dir / "Lease.ovdoc");
  std::string typed;
  {
    Layer l;
    open_into(l.app, file);
    Background bg(l.app, {.autosave = 20ms, .backup = 1h, .watchdog = 1h});
    bg.start_savers();
    auto replica = PageReplica::of(l.app);
    // `type` inserts at position 0 of the first text. The later "Quit " therefore lands in front
    // of "Autosaved ", which is why the final text starts with "Quit Autosaved ".
    auto update = replica.type("Autosaved ");
    ASSERT_TRUE(l.app.open().with([&](Session& s) { return s.apply(update); }).has_value());
    // Waits up to 200 × 10 ms, two seconds, for a 20 ms period and leaves as soon as the edit is
    // saved. The check after the loop tells a save from a wait that ran out.
    for (int i = 0; i < 200; ++i) {
      auto st = l.app.open().with([](Session& s) { return s.status(); });
      if (st && !st->unsaved) break;
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_FALSE(l.app.open().with([](Session& s) { return s.status(); })->unsaved);
    // An edit, then quit at once: the exit save keeps it.
    auto last = replica.type("Quit ");
    ASSERT_TRUE(l.app.open().with([&](Session& s) { return s.apply(last); }).has_value());
    // The handler must be registered before `run()`, which calls it on the way out. The quit is
    // requested first, so `run()` returns straight away with the code already given.
    l.shell.on_exit([&] { l.app.open().save(); });
    l.shell.quit(0);
    EXPECT_EQ(l.shell.run(), 0);
    bg.stop();
    typed = replica.text();
  }
  Layer again;
  open_into(again.app, file);
  EXPECT_EQ(PageReplica::of(again.app).text(), typed);
  EXPECT_TRUE(typed.starts_with("Quit Autosaved "));
}

// ---- backups

TEST(Backup, CopiesAWritableDocumentOnlyAndReportsAFailure) {
  Sandbox box;
  fs::path file = contract_file(box.dir / "Lease.ovdoc");
  // Counts regular files at any depth below the backups folder, so the test does not depend on how
  // copies are named or grouped. A missing folder counts as zero, and so does one that cannot be
  // listed, because the iterator reports its failure through `ec`.
  auto copies = [&](const fs::path& data) {
    std::size_t n = 0;
    std::error_code ec;
    if (fs::exists(data / "backups"))
      for (auto& e : fs::recursive_directory_iterator(data / "backups", ec))
        if (e.is_regular_file()) ++n;
    return n;
  };
  {  // a writable document gets its copy
    // Each block has a data folder of its own, so a copy made in one cannot be counted in another
    // although they share the same document.
    box.env.set("OV_DATA", box.dir / "data1");
    Layer l;
    open_into(l.app, file);
    l.app.open().save();
    back_up(l.app);
    EXPECT_EQ(copies(box.dir / "data1"), 1u);
  }
  {  // a document opened read-only never
    box.env.set("OV_DATA", box.dir / "data2");
    Layer l;
    open_into(l.app, file, true);
    back_up(l.app);
    EXPECT_EQ(copies(box.dir / "data2"), 0u);
  }
  {  // no document: nothing
    box.env.set("OV_DATA", box.dir / "data3");
    Layer l;
    back_up(l.app);
    // Stronger than a count of zero: without a document not even the backups folder is made.
    EXPECT_FALSE(fs::exists(box.dir / "data3/backups"));
  }
  {  // a backups root that cannot be made: the one line on standard error
    box.env.set("OV_DATA", box.dir / "data4");
    Layer l;
    ASSERT_TRUE(l.app.data_dir().has_value());
    // A plain file holding the folder's name makes its creation fail for root too, whom permission
    // bits would not stop.
    write_file(box.dir / "data4/backups", "a file where the folder goes");
    open_into(l.app, file);
    testing::internal::CaptureStderr();
    back_up(l.app);
    std::string err = testing::internal::GetCapturedStderr();
    // Only the two ends of the line are fixed; the reason in between is left open.
    EXPECT_TRUE(err.starts_with("backup of " + file.string() + " failed: ")) << err;
    EXPECT_TRUE(err.ends_with("\n"));
  }
}

TEST(Backup, WithoutADataFolderDoesNothing) {
  Sandbox box;
  fs::path file = contract_file(box.dir / "Lease.ovdoc");
  // Every candidate unwritable: no data folder at all.
  box.env.set("HOME", "/proc/nonexistent");
  // Nobody, root included, can create a folder below /proc, so these values also work where the
  // tests run as root.
  box.env.set("XDG_DATA_HOME", "/proc/nonexistent");
  box.env.set("TMPDIR", "/proc/nonexistent");
  Layer l;
  // Some other place may still yield a data folder on this machine. The test would then prove
  // nothing, so it is skipped and names the folder.
  if (l.app.data_dir()) GTEST_SKIP() << "a data folder was found at " << *l.app.data_dir();
  // With a document open there is something to copy, so the silence below comes from the lack of a
  // data folder and not from the lack of a document.
  open_into(l.app, file);
  testing::internal::CaptureStderr();
  back_up(l.app);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// ---- self-test commands

TEST(SelfTest, SmokeAnswersTheModeReadAtEachCall) {
  // Unset, empty and "0" all mean no self-test and answer null. "1" is answered as "basic", and
  // other text comes back unchanged, even a mode nobody knows.
  struct Case {
    const char* env;
    Json mode;
  } cases[] = {{nullptr, nullptr}, {"", nullptr}, {"0", nullptr}, {"1", "basic"}, {"latency", "latency"},
               {"agent", "agent"}, {"whatever", "whatever"}};
  Sandbox box;
  // One layer serves the whole table, so a mode remembered from the first call would show at the
  // fourth case, where null has to become "basic".
  Layer l;
  for (auto& c : cases) {
    box.env.set("OV_SMOKE", c.env);
    EXPECT_EQ(json_of(l.call("smoke")), c.mode) << (c.env ? c.env : "unset");
  }
}

// The code is 0 only when `ok` is the boolean true: the text "yes", a missing `ok` and a report
// that is a list each give 1. The first two cases hold the same object with its keys swapped, and
// each must be printed in the order it was given.
TEST(SelfTest, ReportPrintsOneLineInTheGivenKeyOrderAndEndsWithItsCode) {
  struct Case {
    std::string report;
    int code;
  } cases[] = {
      {R"({"ok":true,"failed":[]})", 0},   {R"({"failed":[],"ok":true})", 0}, {R"({"ok":"yes"})", 1},
      {R"([1])", 1},                       {R"({"ok":false})", 1},           {R"({"failed":[]})", 1},
      {R"({"ok":true,"note":"Zürich"})", 0},
  };
  for (auto& c : cases) {
    Sandbox box;
    box.env.set("OV_SMOKE", "1");
    Layer l;
    testing::internal::CaptureStdout();
    auto a = l.call("smoke_report", R"({"report":)" + c.report + "}");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(json_of(a), nullptr);
    EXPECT_EQ(out, "OV_SMOKE " + c.report + "\n");
    // The quit code is an optional, so this also fails when the report did not ask the shell to
    // quit.
    EXPECT_EQ(l.shell.quit_code(), c.code) << c.report;
  }
}

TEST(SelfTest, OutsideTheModeReportAndLogDoNothing) {
  for (const char* off : {static_cast<const char*>(nullptr), "", "0"}) {
    Sandbox box;
    box.env.set("OV_SMOKE", off);
    Layer l;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(json_of(l.call("smoke_report", R"({"report":{"ok":true}})")), nullptr);
    EXPECT_EQ(json_of(l.call("smoke_log", R"({"line":"hello"})")), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(l.shell.quit_code().has_value());
  }
  // The same log command with the mode on shows that the silence above came from the mode. The
  // line goes to standard error, which keeps it apart from the report on standard output.
  Sandbox box;
  box.env.set("OV_SMOKE", "1");
  Layer l;
  testing::internal::CaptureStderr();
  l.call("smoke_log", R"({"line":"step 3 of 9"})");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "OV_SMOKE_LOG step 3 of 9\n");
}

TEST(SelfTest, TheAuthorIsTheSmokeTestPeerAndNoStateFileIsWritten) {
  Sandbox box;
  box.env.set("OV_DATA", box.dir / "data");
  box.env.set("OV_SMOKE", "1");
  Layer l;
  auto me = json_of(l.call("author"));
  EXPECT_EQ(me["peer"], "4242");
  EXPECT_EQ(me["name"], "Smoke Test");
  // Checked after the author was asked for, since a fixed identity must not be stored as if it
  // were the user's own.
  EXPECT_FALSE(fs::exists(box.dir / "data/state.json"));
}

TEST(SelfTest, AgentChildOutsideTheAgentRunIsRefused) {
  Sandbox box;
  for (const char* mode : {static_cast<const char*>(nullptr), "1", "latency"}) {
    // "1" and "latency" are self-test modes as well, yet neither may start a program. /bin/true
    // would start without trouble, so the error must come from the check of the mode.
    box.env.set("OV_SMOKE", mode);
    Layer l;
    auto a = l.call("smoke_agent", R"({"command":"/bin/true","args":[],"requests":[]})");
    EXPECT_EQ(error_of(a), "only in the agent smoke run");
  }
}

TEST(SelfTest, AgentChildAnswersTheJsonLinesOfItsOutput) {
  Sandbox box;
  box.env.set("OV_SMOKE", "agent");
  Layer l;
  // A case with `lines` expects an answer and one without expects `error`. An empty list is a
  // proper answer: the program ran and printed no JSON.
  struct Case {
    const char* what;
    Json body;
    std::optional<Json> lines;
    std::string error;
  } cases[] = {
      {"missing program", Json{{"command", "/nonexistent/ov-agent"}, {"args", Json::array()}, {"requests", Json::array()}},
       std::nullopt, "/nonexistent/ov-agent did not start: No such file or directory"},
      {"log, blank, CRLF object, object",
       Json{{"command", "sh"},
            {"args", {"-c", "cat >/dev/null; printf 'starting up\\n\\n{\"id\":1}\\r\\n{\"id\":2,\"b\":[true]}\\n'"}},
            {"requests", Json::array()}},
       Json::parse(R"([{"id":1},{"id":2,"b":[true]}])"), ""},
      {"echoes its requests in order",
       Json{{"command", "cat"}, {"args", Json::array()},
            {"requests", Json::parse(R"([{"jsonrpc":"2.0","id":1,"method":"initialize"},{"method":"notifications/initialized"}])")}},
       Json::parse(R"([{"jsonrpc":"2.0","id":1,"method":"initialize"},{"method":"notifications/initialized"}])"), ""},
      {"no JSON at all", Json{{"command", "echo"}, {"args", {"just text"}}, {"requests", Json::array()}},
       Json::array(), ""},
      // 8 MiB out before it reads a byte: the requests still go in, nothing stalls.
      {"much output before reading",
       Json{{"command", "sh"},
            {"args", {"-c", "head -c 8388608 /dev/zero | tr '\\0' 'x'; echo; cat"}},
            {"requests", Json::parse(R"([{"id":7}])")}},
       Json::parse(R"([{"id":7}])"), ""},
  };
  // Children that run `cat` finish only at the end of their input, so an answer also shows that
  // the command closes that input after the last request. In the 8 MiB case the x's form one long
  // line that is not JSON; it is dropped, and the echoed request alone is left.
  for (auto& c : cases) {
    auto a = l.call("smoke_agent", c.body.dump());
    if (c.lines)
      EXPECT_EQ(json_of(a), *c.lines) << c.what;
    else
      EXPECT_EQ(error_of(a), c.error) << c.what;
  }
}

TEST(SelfTest, JsonLinesSplitAtLineFeedsAndReplaceBadBytes) {
  // Six lines give three values: the two blank ones vanish, the carriage return after the object
  // does no harm, and the last line needs no line feed. The lone byte FF is not valid UTF-8 and
  // becomes U+FFFD, the bytes EF BF BD, so the line still parses.
  auto v = json_lines("\"caf\xff\"\n{\"a\":1}\r\n\r\n  \n[2]");
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0], "caf\xef\xbf\xbd");
  EXPECT_EQ(v[1], Json::parse(R"({"a":1})"));
  EXPECT_EQ(v[2], Json::parse("[2]"));
  EXPECT_TRUE(json_lines("").empty());
}

// ---- feedback

TEST(Feedback, EncodesEveryByteButTheUnreservedOnes) {
  // Encoding works byte by byte with upper-case digits, so "é", two bytes in UTF-8, becomes
  // %C3%A9. Letters, digits and the four marks - . _ ~ stay as they are.
  struct Case {
    std::string in, out;
  } cases[] = {
      {" ", "%20"}, {"\n", "%0A"}, {":", "%3A"}, {"~", "~"}, {"é", "%C3%A9"}, {"+", "%2B"},
      {"a-Z.0_9", "a-Z.0_9"}, {"?&=/#%", "%3F%26%3D%2F%23%25"},
  };
  for (auto& c : cases) EXPECT_EQ(percent_encode(c.in), c.out) << c.in;
}

// The files are tried in order and the first one with a NAME supplies the version too: `noname` is
// passed over for `usr`, while `noversion` gives a name with no number after it. If none has a
// NAME, "Linux" stands in. PRETTY_NAME is not used, and single or double quotes are removed.
TEST(Feedback, TheLastLineNamesTheSystemFromOsRelease) {
  TempDir d;
  write_file(d / "etc", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
  write_file(d / "usr", "NAME=Fallback\nVERSION_ID=7\n");
  write_file(d / "noname", "ID=debian\n");
  write_file(d / "noversion", "NAME='Some Linux'\n");
  struct Case {
    std::vector<fs::path> files;
    std::string last;
  } cases[] = {
      {{d / "etc", d / "usr"}, "Orvane 0.3.0, Debian GNU/Linux 12 (x86_64)"},
      {{d / "missing", d / "usr"}, "Orvane 0.3.0, Fallback 7 (x86_64)"},
      {{d / "noname", d / "usr"}, "Orvane 0.3.0, Fallback 7 (x86_64)"},
      {{d / "noversion"}, "Orvane 0.3.0, Some Linux (x86_64)"},
      {{d / "missing", d / "noname"}, "Orvane 0.3.0, Linux (x86_64)"},
  };
  for (auto& c : cases) {
    std::string body = feedback_body("0.3.0", system_text(os_release_name(c.files), "x86_64"));
    // The body does not end in a line feed, so everything after the last one is the system line.
    // The architecture was passed in as text, which keeps the expected line the same on each
    // machine.
    EXPECT_EQ(body.substr(body.rfind('\n') + 1), c.last);
    EXPECT_EQ(body.substr(0, body.rfind('\n') + 1),
              "What I tried:\n\nWhat I expected:\n\nWhat happened:\n\n\n--\n");
  }
}

TEST(Feedback, HandsTheMailLinkToTheOpenerAndNamesTheAddressWhenItFails) {
  Layer l;
  EXPECT_EQ(json_of(l.call("feedback")), nullptr);
  auto uris = l.shell.opened_uris();
  ASSERT_EQ(uris.size(), 1u);
  std::string want_start = "mailto:" + std::string(feedback_address) + "?subject=Orvane%200.3.0%20feedback&body=What%20I%20tried%3A%0A%0A";
  EXPECT_TRUE(uris[0].starts_with(want_start)) << uris[0];
  // In a mailto link a plus sign is a plain character and not a space, so a space written that way
  // would show up in the mail.
  EXPECT_EQ(uris[0].find('+'), std::string::npos);
  EXPECT_NE(uris[0].find("%0A--%0AOrvane%200.3.0%2C%20"), std::string::npos);
  // The architecture comes from the build, not from a fixed text, so the test holds on other
  // processors; %20%28 and %29 are the space and brackets around it.
  EXPECT_TRUE(uris[0].ends_with("%20%28" + std::string(build_architecture()) + "%29"));

  // From here the fake shell refuses to open links. Its reason must reach the user together with
  // the address, so that the feedback can still be sent by hand.
  l.shell.fail_open_uri("No application is registered as handling this file");
  EXPECT_EQ(error_of(l.call("feedback")),
            "no mail program could be opened (No application is registered as handling this file); write to " +
                std::string(feedback_address));
}

}  // namespace
