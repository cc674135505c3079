// Opening documents through the command layer, on the store benchmark's 300-page contract with
// 3,000 saves: `doc_open` at start-up to the answered snapshot (goal < 150 ms, as the session's
// open to first snapshot), a `doc_requested` switch between two such files (goal < 100 ms), and
// `open_or_import` of common-paper-csa-with-sla.docx (goal < 120 ms) beside pandoc's conversion
// of the same file to Markdown, timed in the same run.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "peers.hpp"
#include "large_contract.hpp"
#include "ov_app/app.hpp"
#include "ov_app/opening.hpp"
#include "ov_store/files.hpp"
#include "ov_webview/fake_shell.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ov_store::bench;

// The fixture comes first because the second path is built from its folder, and members are
// initialised in declaration order.
struct Contracts {
  Fixture f;
  fs::path other = f.dir / "Other.ovdoc";
  int saves = 0;
  Contracts() {
    ::setenv("OV_DATA", (f.dir / "data").c_str(), 1);
    ::unsetenv("OV_DOC");
    {
      // The store lives only in this block, so it is closed before its file is copied to the
      // second path.
      auto s = ov_store::Store::create(f.file, large_document(kParagraphs));
      if (!s) std::abort();
      saves = build_history(*s);
    }
    if (!ov_store::files::copy_document(f.file, other)) std::abort();
  }
};

// Built on the first call and then shared, so the long save history is written once per process,
// not once per benchmark.
Contracts& contracts() {
  static Contracts c;
  return c;
}

// The app refers to the shell, so the shell is declared first: it is built before the app and
// destroyed after it.
struct Layer {
  Layer() : app(shell, {.executable = fs::path("/nonexistent/orvane")}) {
    ov_app::install_commands(app);
    ov_app::attach(app);
  }
  // Sends an empty argument object and gives false when the answer is an error text.
  bool call(const char* command) {
    auto a = shell.call(command, ov_webview::JsonText{"{}"});
    return !std::holds_alternative<ov_webview::ErrorText>(a);
  }
  ov_webview::FakeShell shell;
  ov_app::App app;
};

void BM_DocOpen(benchmark::State& state) {
  // This first use builds the contracts before the timed loop; their constructor clears OV_DOC, so
  // it has to run before the variable is set below.
  state.counters["saves"] = contracts().saves;
  ::setenv("OV_DOC", contracts().f.file.c_str(), 1);
  for (auto _ : state) {
    state.PauseTiming();
    // Each round gets a new layer, so doc_open meets the state of a fresh start; building and
    // destroying the layer are not timed.
    auto l = std::make_unique<Layer>();
    state.ResumeTiming();
    if (!l->call("doc_open")) state.SkipWithError("doc_open failed");
    state.PauseTiming();
    l.reset();
    state.ResumeTiming();
  }
  ::unsetenv("OV_DOC");
  state.SetLabel("300 pages, start-up to the snapshot (goal < 150 ms)");
}
BENCHMARK(BM_DocOpen)->Unit(benchmark::kMillisecond);

void BM_DocRequestedSwitch(benchmark::State& state) {
  Layer l;
  const fs::path files[] = {contracts().f.file, contracts().other};
  // One file is opened before timing, so even the first timed round replaces an open document.
  ov_app::request_open(l.app, files[0]);
  if (!l.call("doc_requested")) state.SkipWithError("the first open failed");
  // Starting at 1 asks for files[1] while files[0] is open, then files[0], and so on: never the
  // file already open.
  int n = 1;
  for (auto _ : state) {
    ov_app::request_open(l.app, files[n++ % 2]);
    if (!l.call("doc_requested")) state.SkipWithError("the switch failed");
  }
  state.SetLabel("300 pages to 300 pages, save, open and swap (goal < 100 ms)");
}
BENCHMARK(BM_DocRequestedSwitch)->Unit(benchmark::kMillisecond);

void BM_OpenOrImportWord(benchmark::State& state) {
  const fs::path source = fs::path(OV_SHARED_DATA) / "docx/contracts/common-paper-csa-with-sla.docx";
  const fs::path dir = contracts().f.dir / "word";
  fs::create_directories(dir);
  const fs::path copy = dir / source.filename();
  // The library may run this function several times with different iteration counts, so a copy
  // left by an earlier run is overwritten.
  fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
  for (auto _ : state) {
    auto opened = ov_app::open_or_import(copy);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    state.PauseTiming();
    const fs::path made = opened->path;
    // Drops the opened document before its file is deleted, and the next round starts without that
    // file.
    opened = std::unexpected(std::string());
    fs::remove(made);
    state.ResumeTiming();
  }
  // Measured once, outside the timed loop and on the same copy; without a result the label says so
  // and no counter is set.
  const auto pandoc = ov_bench::pandoc_median_ms(copy);
  if (!pandoc) {
    state.SetLabel("common-paper-csa-with-sla.docx (goal < 120 ms; pandoc is missing)");
    return;
  }
  state.counters["pandoc_ms"] = *pandoc;
  state.SetLabel("common-paper-csa-with-sla.docx (goal < 120 ms; pandoc_ms to Markdown beside it)");
}
BENCHMARK(BM_OpenOrImportWord)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
