// Session benchmarks on the store benchmarks' 300-page contract with 3,000 saves of history:
// opening it to the page's first snapshot, one keystroke from the page's replica with the save
// state read after it, the save that follows, and a backup with thinning among 30 copies.
// Each figure is printed beside its goal after the runs.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <map>

#include "large_contract.hpp"
#include "ov_core/backups.hpp"
#include "ov_core/session.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_store/files.hpp"

namespace {

using namespace ov_store::bench;
using ov_core::session::Session;
using ov_store::Store;
namespace fs = std::filesystem;

struct Contract {
  Fixture f;
  int saves = 0;
  // A copy of the file as built, for the backups: the other benchmarks save into the file.
  fs::path copy = f.dir / "Copy.ovdoc";
  Contract() {
    auto s = Store::create(f.file, large_document(kParagraphs));
    if (!s) std::abort();
    saves = build_history(*s);
    if (!ov_store::files::copy_document(f.file, copy)) std::abort();
  }
};

Contract& contract() {
  static Contract c;
  return c;
}

Session open_session() {
  auto s = Store::open(contract().f.file);
  if (!s) std::abort();
  return Session(std::move(*s));
}

// The page's replica of the open document, sending each of its commits as one update.
struct Page {
  ov_crdt::Doc doc{0x5A6E};
  ov_crdt::VersionVector sent;
  explicit Page(Session& s) {
    ov_model::crdt_io::configure(doc);
    if (!doc.import(*s.snapshot())) std::abort();
    sent = doc.oplog_vv();
  }
  ov_crdt::Bytes keystroke(int i) {
    small_edit(doc, i);
    auto update = doc.export_updates(sent);
    if (!update) std::abort();
    sent = doc.oplog_vv();
    return std::move(*update);
  }
};

void BM_OpenToFirstSnapshot(benchmark::State& state) {
  state.counters["saves"] = contract().saves;
  for (auto _ : state) {
    auto s = Store::open(contract().f.file);
    if (!s) state.SkipWithError(s.error().text().c_str());
    Session session(std::move(*s));
    auto snapshot = session.snapshot();
    benchmark::DoNotOptimize(snapshot);
  }
}
BENCHMARK(BM_OpenToFirstSnapshot)->Unit(benchmark::kMillisecond);

void BM_KeystrokeApplyAndStatus(benchmark::State& state) {
  Session session = open_session();
  Page page(session);
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const auto update = page.keystroke(i++);
    state.ResumeTiming();
    if (!session.apply(update)) state.SkipWithError("the update was refused");
    auto status = session.status();
    benchmark::DoNotOptimize(status);
    state.PauseTiming();
    if (!session.save()) state.SkipWithError("the save failed");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_KeystrokeApplyAndStatus)->Unit(benchmark::kMillisecond);

void BM_SaveAfterKeystroke(benchmark::State& state) {
  Session session = open_session();
  Page page(session);
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!session.apply(page.keystroke(i++))) state.SkipWithError("the update was refused");
    state.ResumeTiming();
    auto saved = session.save();
    if (!saved) state.SkipWithError(saved.error().text().c_str());
  }
}
BENCHMARK(BM_SaveAfterKeystroke)->Unit(benchmark::kMillisecond);

void set_mtime(const fs::path& p, std::int64_t ms) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ms / 1000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ms % 1000) * 1'000'000;
  if (::utimensat(AT_FDCWD, p.c_str(), times, 0) != 0) std::abort();
}

// Thirty copies: twelve of the last hours, then two a day over the eighteen days before; the
// backup due now makes one more and thins them to the twelve newest and one per recent day.
void BM_BackupAmong30Copies(benchmark::State& state) {
  const fs::path root = contract().f.dir / "backups";
  const fs::path& seed = contract().copy;
  const std::string id = [&] {
    auto s = Store::open_read_only(seed);
    if (!s) std::abort();
    return s->id();
  }();
  const fs::path folder = ov_core::backups::backup_folder(root, id);
  const std::int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::int64_t hour = 3'600'000;
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (int k = 0; k < 30; ++k) {
      const std::int64_t at = k < 12 ? now - (k + 1) * hour / 4 : now - (k - 10) / 2 * 24 * hour - (k % 2) * hour;
      const fs::path copy = folder / ov_core::backups::copy_name("Copy", at);
      fs::copy_file(seed, copy, fs::copy_options::overwrite_existing);
      set_mtime(copy, at);
    }
    state.ResumeTiming();
    auto made = ov_core::backups::back_up_if_due(root, seed, id, now - 1, now);
    if (!made || !*made) state.SkipWithError("no copy was made");
    state.PauseTiming();
    kept = ov_core::backups::copies(folder, "Copy").size();
    state.ResumeTiming();
  }
  state.counters["copies_kept"] = static_cast<double>(kept);
  state.counters["file_kb"] = static_cast<double>(fs::file_size(seed)) / 1024;
}
BENCHMARK(BM_BackupAmong30Copies)->Unit(benchmark::kMillisecond)->Iterations(10);

// Keeps each benchmark's time per iteration (the mean of its repetitions when there are some), in
// milliseconds, for the table of goals.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> ms;
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      // With repetitions, the mean stands for the runs; the other aggregates are no times.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "mean") continue;
      const double to_ms = r.time_unit == benchmark::kMillisecond   ? 1.0
                           : r.time_unit == benchmark::kMicrosecond ? 1e-3
                           : r.time_unit == benchmark::kNanosecond  ? 1e-6
                                                                     : 1e3;
      ms[r.run_name.function_name] = r.GetAdjustedRealTime() * to_ms;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const struct {
    const char* name;
    const char* what;
    double goal;
  } goals[] = {
      {"BM_OpenToFirstSnapshot", "open to first snapshot (Store::open, Session, snapshot)", 150},
      {"BM_KeystrokeApplyAndStatus", "a keystroke's apply plus status", 1},
      {"BM_SaveAfterKeystroke", "the save after a keystroke", 5},
      {"BM_BackupAmong30Copies", "a backup with thinning among 30 copies", 250},
      {"BM_WhoInForksCached", "attributed comparison, forks cached (review history)", 300},
      {"BM_ViewLocked", "document view with locks (review history)", 100},
      {"BM_OpenPointsPdf", "open points to PDF (review history)", 500},
      {"BM_ExportPdf", "export_pdf of changed text (100-page contract)", 1500},
      {"BM_ExportPdfA2b", "export_pdf as PDF/A-2b (100-page contract)", 1700},
      {"BM_SecondExportUnchanged", "a second export of unchanged text (100-page)", 500},
      {"BM_MarkdownWithoutPageRefs", "Markdown without page references (100-page)", 30},
  };
  std::printf("\n== goals (300-page contract, %d saves of history)\n", contract().saves);
  for (const auto& g : goals) {
    const auto it = reporter.ms.find(g.name);
    if (it == reporter.ms.end()) continue;
    std::printf("%-58s %9.3f ms   goal < %g ms: %s\n", g.what, it->second, g.goal, it->second < g.goal ? "met" : "MISSED");
  }
  return 0;
}
