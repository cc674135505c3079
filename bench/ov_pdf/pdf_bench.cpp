// PDF import of the 115-page franchise agreement, timed side by side with `pdftotext -layout` on
// the same file in the same run.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ov_pdf/import.hpp"

// Measures the library's PDF import against an external `pdftotext` process on the same private
// copy of one file. The import benchmark reads the bytes into memory once and times only the
// parsing call, while each peer iteration also pays for starting a process and reading the file.
// POSIX leaves it to the program to declare `environ`, which hands this process's environment to
// the child.
extern char** environ;

namespace {

const std::filesystem::path kSource =
    std::filesystem::path(OV_SHARED_DATA) / "pdf" / "cuad-goosehead-franchise-agreement.pdf";

// A private copy of the shared file, so nothing reads or writes the original while timing.
const std::filesystem::path& copy() {
  // Copied once per process, on first use. The process id in the folder name keeps concurrent runs
  // apart, and overwriting replaces a copy left by an earlier process with the same id.
  static const std::filesystem::path path = [] {
    auto dir = std::filesystem::temp_directory_path() / ("ov-pdf-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto to = dir / kSource.filename();
    std::filesystem::copy_file(kSource, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }();
  return path;
}

std::vector<std::uint8_t> bytes() {
  std::ifstream in(copy(), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return {s.begin(), s.end()};
}

void BM_import_pdf(benchmark::State& state) {
  const std::vector<std::uint8_t> data = bytes();
  std::size_t blocks = 0;
  for (auto _ : state) {
    auto r = ov_pdf::import_pdf(data, {1, 2, 3, 4, 5, 6, 7, 8});
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    blocks = r->document.blocks.size();
    benchmark::DoNotOptimize(r);
  }
  // A fixed figure, not counted from the import result; change it together with `kSource`.
  state.counters["pages"] = 115;
  state.counters["top_blocks"] = static_cast<double>(blocks);
  state.SetLabel("import_pdf on " + kSource.filename().string());
}

// pdftotext -layout FILE /dev/null, through posix_spawn (no shell).
bool run_pdftotext() {
  std::string file = copy().string();
  // `argv` points into `file`, which must outlive the spawn, and the null entry ends the list.
  const char* argv[] = {"pdftotext", "-layout", file.c_str(), "/dev/null", nullptr};
  pid_t pid;
  if (posix_spawnp(&pid, "pdftotext", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code means something only after a normal exit, so `WIFEXITED` comes first; death by a
  // signal counts as failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_pdftotext_layout(benchmark::State& state) {
  // An untimed trial run, so a missing program skips the benchmark instead of timing failed
  // spawns.
  if (!run_pdftotext()) {
    state.SkipWithError("pdftotext is missing (poppler-utils): no peer figure in this run");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run_pdftotext());
  state.SetLabel("pdftotext -layout on " + kSource.filename().string() + " (peer, separate process)");
}

BENCHMARK(BM_import_pdf)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_pdftotext_layout)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
