// The integrity check and the ov-doc tool on real files.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include "ov_store/check.hpp"
#include "store_support.hpp"

// Compares two ways of inspecting a document file: check_file called in this process, and the
// ov-doc program started as a child whose exit status and standard output are captured. The tests
// build a real store in a temporary directory, then either alter its tables through a raw database
// handle or keep it open while the tool reads it. The in-process report serves as the expected
// text for the tool's output, so the two must stay in step.
extern char** environ;

using namespace ov_store;
using namespace ov_store::test;

namespace {

// A status of -1 covers a failed pipe, a failed spawn and a child ended by a signal, so no
// expected exit code can match these by accident.
struct Run {
  int status = -1;
  std::string out;
};

Run run_tool(const std::vector<std::string>& args) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only descriptor 1 is redirected, so what the child writes to standard error is not in
  // Run::out.
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  std::vector<std::string> all = {OV_DOC_EXE};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer into the strings of all, which must not be changed or destroyed before the
  // spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  Run r;
  if (posix_spawn(&pid, OV_DOC_EXE, &fa, nullptr, argv.data(), environ) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  // read returns 0 only when no write end is left open, so the parent has to give up its own copy
  // before this loop or it would wait forever.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  // Waiting comes after draining: a child that fills the pipe blocks until someone reads, and
  // waiting first would leave both processes stuck.
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The second paragraph is split into two runs with different fonts, so the text output must join
// "Second" and " line", while the fonts output is expected to name only Fancy Grotesk and not
// Carlito.
const char* kTwoParagraphs =
    R"({"type":"doc","content":[)"
    R"({"type":"paragraph","attrs":{"id":"01JC0000000000000000000001"},"content":[{"type":"text","text":"First line"}]},)"
    R"({"type":"paragraph","attrs":{"id":"01JC0000000000000000000002"},"content":[{"type":"text","text":"Second",)"
    R"("marks":[{"type":"font","attrs":{"family":"Fancy Grotesk"}}]},{"type":"text","text":" line",)"
    R"("marks":[{"type":"font","attrs":{"family":"Carlito"}}]}]}]})";

class OvDocTool : public ::testing::Test {
 protected:
  TempDir dir;
  std::shared_ptr<FakeEnv> env = FakeEnv::make();
  std::filesystem::path file = dir / "Sale.ovdoc";
};

}  // namespace

TEST_F(OvDocTool, CheckPassesASoundFileAndNamesEachFault) {
  {
    auto s = Store::create_with(file, document_from_tree(kTwoParagraphs), Access::OwnLock{}, env);
    ASSERT_TRUE(s);
    ASSERT_TRUE(s->create_version("v1"));
    edit(*s, "big", noise(600'000));
    ASSERT_TRUE(s->save());
  }
  auto report = check_file(file);
  // The streamed message is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(report.ok()) << report.problems.front();
  EXPECT_EQ(report.summary(file), file.string() + ": ok (2 saves, 2 snapshots, 1 versions)");
  auto ok = run_tool({"check", file.string()});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, report.summary(file) + "\n");

  RawDb db(file);
  // Only the row with the lowest seq is changed, which keeps this to one reported problem. The
  // replacement has 64 characters, the length of a SHA-256 in hex.
  db.exec("UPDATE snapshots SET sha256 = '" + std::string(64, 'a') + "' WHERE seq = (SELECT min(seq) FROM snapshots)");
  // The trigger has to go before the update that follows it in the same call. With the one version
  // made above, this adds the second problem.
  db.exec("DROP TRIGGER versions_immutable_update; UPDATE versions SET content_sha256 = 'c2:" + std::string(64, 'b') + "'");
  report = check_file(file);
  // ASSERT rather than EXPECT, because the next lines index both entries.
  ASSERT_EQ(report.problems.size(), 2u);
  EXPECT_NE(report.problems[0].find("does not match its checksum"), std::string::npos) << report.problems[0];
  EXPECT_NE(report.problems[1].find("no longer matches its recorded hash"), std::string::npos) << report.problems[1];
  auto bad = run_tool({"check", file.string()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find(file.string() + ": 2 problems"), std::string::npos) << bad.out;

  auto text = dir / "notes.ovdoc";
  write_file(text, std::string(2048, 'n'));
  auto refused = run_tool({"check", text.string()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("is not a Orvane document"), std::string::npos);
}

TEST_F(OvDocTool, TextAndFontsWorkWhileAnotherProgramHoldsTheLock) {
  auto s = Store::create_with(file, document_from_tree(kTwoParagraphs), Access::OwnLock{}, env);
  ASSERT_TRUE(s);
  // The store stays open to the end of the test, so the tool runs below meet a held lock.
  ASSERT_TRUE(s->is_locked());
  auto text = run_tool({"text", file.string()});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(text.out, "First line\nSecond line\n");
  auto fonts = run_tool({"fonts", file.string()});
  EXPECT_EQ(fonts.status, 0);
  EXPECT_EQ(fonts.out, "Fancy Grotesk\n");
  // Usage errors, an unknown command or a missing file, give 2 and so differ from the 1 of a
  // failed check.
  EXPECT_EQ(run_tool({"frobnicate", file.string()}).status, 2);
  EXPECT_EQ(run_tool({"text"}).status, 2);
}
