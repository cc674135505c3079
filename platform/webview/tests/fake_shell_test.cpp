/*
 * Drives a FakeShell from the test's own thread and from helper threads: command calls and their
 * replies, menu state, the run loop and scripted dialogs. Work that helper threads need done on
 * the main thread is carried out there, which the tests see to by calling run_pending.
 */
#include "ov_webview/fake_shell.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

using namespace ov_webview;

// The first answer wins and later ones are dropped; a reply destroyed without an answer sends an
// error itself. Moving a reply passes this duty on, so the one moved from stays silent.
TEST(Reply, AnswersOnceAndAnUnansweredReplyAnswersAnError) {
  struct Record final : AnswerSink {
    std::vector<Answer> got;
    void deliver(Answer a) override { got.push_back(std::move(a)); }
  };
  auto sink = std::make_shared<Record>();
  {
    // The reply dies at the end of this block, before the sink is read, so a stray answer from its
    // destructor would be counted as well.
    Reply r(sink);
    r.json(Json{{"a", 1}});
    r.error("too late");
    EXPECT_TRUE(r.answered());
  }
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(std::get<Json>(sink->got[0]), (Json{{"a", 1}}));

  auto dropped = std::make_shared<Record>();
  { Reply r(dropped); }
  ASSERT_EQ(dropped->got.size(), 1u);
  EXPECT_EQ(std::get<ErrorText>(dropped->got[0]).text, "the command ended without an answer");

  auto moved = std::make_shared<Record>();
  {
    Reply a(moved);
    Reply b = std::move(a);
    b.bytes({1, 2});
  }
  ASSERT_EQ(moved->got.size(), 1u);
  EXPECT_EQ(std::get<Bytes>(moved->got[0]), (Bytes{1, 2}));
}

TEST(FakeShell, CallsReachTheHandlerAndAsyncAnswersArrive) {
  FakeShell shell;
  EXPECT_EQ(std::get<ErrorText>(shell.call("doc_status", JsonText{"{}"})).text, "Command doc_status not found");
  shell.set_command_handler([&](Call c) {
    // Hands the body back as a JSON string. Had it been parsed on the way, the check below would
    // see an object and fail.
    if (c.command == "sync") return c.reply.json(std::get<JsonText>(c.body).text);
    // An asynchronous command: answered on another thread after posting work to the main one.
    std::thread([&shell, r = std::move(c.reply)]() mutable {
      // Posted before the answer is given, so the work is already queued when the call returns and
      // the title check needs no further wait.
      shell.dispatch([&shell] { shell.set_title("from the main thread"); });
      r.bytes({0, 255});
    }).detach();
  });
  // The body arrives as the page wrote it.
  EXPECT_EQ(std::get<Json>(shell.call("sync", JsonText{R"({"x":"y"})"})), Json(R"({"x":"y"})"));
  EXPECT_EQ(std::get<Bytes>(shell.call("async", Bytes{})), (Bytes{0, 255}));
  shell.run_pending();
  EXPECT_EQ(shell.title(), "from the main thread");
}

TEST(FakeShell, MenuClicksMarksAndRunLoop) {
  FakeShell shell;
  ASSERT_TRUE(shell.set_menu({Submenu{"Review", {CheckItem{"track", "Track"}, MenuItem{"cmp", "Compare"}}}}));
  std::vector<std::string> clicks;
  shell.on_menu([&](const std::string& id) { clicks.push_back(id); });
  // A mark set by the program is no click: the list of clicks below ends with a single entry, from
  // the click on this same item.
  EXPECT_TRUE(shell.set_checked("track", true));
  EXPECT_FALSE(shell.set_checked("cmp", true));  // plain items have no mark
  EXPECT_TRUE(shell.set_enabled("cmp", false));
  EXPECT_FALSE(shell.click("cmp"));
  EXPECT_TRUE(shell.click("track"));
  EXPECT_EQ(clicks, std::vector<std::string>{"track"});
  // Marked by set_checked, then flipped back by the click.
  EXPECT_FALSE(shell.item_state("track")->checked);
  EXPECT_FALSE(shell.item_state("nothing").has_value());

  bool exited = false;
  shell.on_exit([&] { exited = true; });
  // quit may come before run has started or while it waits; the test expects the code 2 either
  // way.
  std::thread([&] { shell.quit(2); }).detach();
  EXPECT_EQ(shell.run(), 2);
  EXPECT_TRUE(exited);
}

TEST(FakeShell, BlockingDialogsFromTasksUseTheScriptedStandIn) {
  FakeShell shell;
  auto scripted = std::make_unique<ScriptedDialogs>();
  // set_dialogs takes over the ownership, so this plain pointer is how the test still reaches the
  // object; it holds as long as the shell keeps those dialogs.
  ScriptedDialogs* dialogs = scripted.get();
  shell.set_dialogs(std::move(scripted));
  // A single answer is queued. The refused call on the main thread must not use it up, or the
  // task's first dialog would come back cancelled.
  dialogs->push_answer(std::filesystem::path("/tmp/out.pdf"));

  // On the main thread the blocking form would wait on itself.
  EXPECT_FALSE(shell.save_file(SaveDialog{"Export", {}, std::nullopt, "x.pdf"}).has_value());

  std::optional<std::filesystem::path> first, second;
  // The task blocks in each dialog until the main thread serves it, so the main thread has to keep
  // running pending work before it joins; joining first would leave both waiting. The results have
  // two layers: the outer one is missing when a call is refused, the inner one is empty when the
  // dialog is cancelled.
  std::thread task([&] {
    first = *shell.save_file(SaveDialog{"Export PDF", {{"PDF", {"pdf"}}}, std::nullopt, "Lease.pdf"});
    second = *shell.open_file(OpenDialog{"Open", {{"Documents", {"ovdoc"}}}, std::nullopt});
  });
  while (dialogs->asked().size() < 2) shell.run_pending();
  task.join();
  EXPECT_EQ(first, std::filesystem::path("/tmp/out.pdf"));
  EXPECT_FALSE(second.has_value());  // no answer left: cancelled
  auto asked = dialogs->asked();
  ASSERT_EQ(asked.size(), 2u);  // the refused main-thread call never reached them
  ASSERT_TRUE(std::holds_alternative<SaveDialog>(asked[0]));
  EXPECT_EQ(std::get<SaveDialog>(asked[0]).file_name, "Lease.pdf");
  EXPECT_TRUE(std::holds_alternative<OpenDialog>(asked[1]));
}

}  // namespace
