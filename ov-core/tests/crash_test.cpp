// A program killed at random moments while the page's edits arrive, saves run and backups are
// made beside them never leaves a file that fails its check or loses an edit whose save had
// returned; every backup copy passes the check, and the newest restores and opens.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <zlib.h>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "core_support.hpp"
#include "ov_core/backups.hpp"
#include "ov_core/guarded.hpp"
#include "ov_core/session.hpp"
#include "ov_core/utilities.hpp"
#include "ov_store/check.hpp"

using namespace ov_core;
using namespace ov_core::test;
using ov_core::session::Session;
namespace fs = std::filesystem;

namespace {

struct Patch {
  std::size_t pos = 0, del = 0;
  std::string ins;
};

// The first patches of a real editing trace (one character typed or deleted at a time).
const std::vector<Patch>& trace() {
  static const std::vector<Patch> patches = [] {
    std::vector<Patch> out;
    gzFile f = gzopen(OV_SHARED_DATA "/editing-traces/automerge-paper.json.gz", "rb");
    if (f == nullptr) return out;
    std::string raw;
    char buf[1 << 16];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) raw.append(buf, static_cast<std::size_t>(n));
    gzclose(f);
    const auto j = nlohmann::json::parse(raw);
    for (const auto& tx : j["txns"]) {
      for (const auto& p : tx["patches"]) out.push_back({p[0].get<std::size_t>(), p[1].get<std::size_t>(), p[2].get<std::string>()});
      if (out.size() >= 60'000) break;
    }
    return out;
  }();
  return patches;
}

void apply_patch(std::string& text, const Patch& p) {
  text.erase(p.pos, p.del);
  text.insert(p.pos, p.ins);
}

constexpr std::int64_t kTenMinutes = 600'000;

// The program: applies the page's edits one update at a time and saves after a few, reporting
// on the pipe how many edits the file holds once each save has returned; a second thread asks
// for a backup, its clock ten minutes further on each time.
[[noreturn]] void editing_program(const fs::path& file, const fs::path& root, int report, std::size_t next,
                                  std::int64_t clock) {
  auto store = ov_store::Store::open(file);
  if (!store) ::_exit(3);
  Guarded<Session> shared(Session(std::move(*store)));
  ov_store::Bytes snapshot = *(*shared.lock())->snapshot();
  PageReplica page(snapshot);

  std::thread backups_thread([&] {
    for (std::int64_t now = clock;; now += kTenMinutes) {
      fs::path path;
      std::string id;
      std::optional<std::int64_t> saved;
      {
        auto s = shared.lock();
        if (!s) ::_exit(7);
        path = (*s)->store().path();
        id = (*s)->store().id();
        saved = (*s)->store().last_saved_ms();
      }
      if (!backups::back_up_if_due(root, path, id, saved, now)) ::_exit(8);
      ::usleep(3000);
    }
  });
  backups_thread.detach();

  const auto& patches = trace();
  for (;;) {
    const std::size_t batch = 1 + next % 4;
    for (std::size_t i = 0; i < batch; ++i, ++next) {
      if (next >= patches.size()) ::_exit(9);
      const Patch& p = patches[next];
      auto text = first_text(page.doc());
      if (p.del != 0 && !text.remove(p.pos, p.del)) ::_exit(10);
      if (!p.ins.empty() && !text.insert(p.pos, p.ins)) ::_exit(10);
      const auto update = page.commit();
      auto s = shared.lock();
      if (!s || !(*s)->apply(update)) ::_exit(4);
    }
    {
      auto s = shared.lock();
      if (!s || !(*s)->save()) ::_exit(5);
    }
    const std::uint64_t held = next;
    if (::write(report, &held, sizeof held) != sizeof held) ::_exit(6);
  }
}

std::string paragraph_text(const fs::path& file) {
  auto store = ov_store::Store::open_read_only(file);
  if (!store) return "<" + store.error().text() + ">";
  auto doc = store->document();
  if (!doc) return "<" + doc.error().text() + ">";
  return doc->blocks.at(0).get_if<ov_model::Paragraph>()->plain_text();
}

}  // namespace

TEST(CrashLoop, KilledProgramKeepsEveryReportedEditAndSoundCopies) {
  const auto& patches = trace();
  if (patches.empty()) GTEST_SKIP() << "the editing trace is not available";
  TempDir dir;
  const fs::path file = dir / "Crash.ovdoc";
  const fs::path root = dir / "backups";
  const std::string id = new_file(file, blank_document("en", ov_model::SystemEnv::shared()), ov_model::SystemEnv::shared()).id();
  const fs::path folder = backups::backup_folder(root, id);

  const int rounds = long_tests() ? 40 : 5;
  std::mt19937 rng(20261217);
  std::size_t held = 0;   // edits the file holds
  std::string text;       // its text after them
  bool copies_seen = false;
  const std::int64_t start = std::chrono::duration_cast<std::chrono::milliseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      editing_program(file, root, fds[1], held, start + round * 2 * 86'400'000LL);
    }
    ::close(fds[1]);
    std::uint64_t reported = 0, v = 0;
    ASSERT_EQ(::read(fds[0], &reported, sizeof reported), static_cast<ssize_t>(sizeof reported));
    ::usleep(std::uniform_int_distribution<int>(0, 120'000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the program ended by itself, status " << WEXITSTATUS(status);
    while (::read(fds[0], &v, sizeof v) == static_cast<ssize_t>(sizeof v)) reported = v;
    ::close(fds[0]);

    const auto check = ov_store::check_file(file);
    ASSERT_TRUE(check.ok()) << check.problems.front();
    // The file holds every reported edit, and perhaps a few saved after the last report.
    const std::string found = paragraph_text(file);
    std::string expected = text;
    std::size_t n = held;
    for (; n < reported; ++n) apply_patch(expected, patches[n]);
    for (std::size_t more = 0; expected != found && more < 400 && n < patches.size(); ++more) {
      apply_patch(expected, patches[n++]);
    }
    ASSERT_EQ(found, expected) << "after " << reported << " reported edits";
    held = n;
    text = std::move(expected);

    // On a busy machine the backup thread may not have had its turn before the kill; the copies
    // made in any round are checked in every round after it.
    const auto all = backups::copies(folder, "Crash");
    if (all.empty()) continue;
    copies_seen = true;
    for (const auto& c : all) {
      const auto copy_check = ov_store::check_file(c.path);
      EXPECT_TRUE(copy_check.ok()) << c.path << ": " << copy_check.problems.front();
    }
    auto restored = backups::restore_backup(all.front().path, file);
    ASSERT_TRUE(restored) << restored.error();
    const std::string restored_text = paragraph_text(*restored);
    EXPECT_FALSE(restored_text.starts_with("<")) << restored_text;
    fs::remove(*restored);
  }
  EXPECT_GT(held, 0u);
  EXPECT_TRUE(copies_seen) << "no round made a backup copy";
}
