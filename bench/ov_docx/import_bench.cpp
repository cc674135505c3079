// Word import benchmarks: the largest shared contract (goal: under 60 ms, and ten times faster
// than pandoc's conversion of the same file to Markdown, timed beside it), a generated contract of
// about 300 pages written by the Word export (goal: under 500 ms), and the time and peak heap
// of every shared contract, printed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peers.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/export.hpp"
#include "ov_fixtures/fixtures.hpp"

// The heap counters of docx_bench.cpp.
std::size_t bench_heap_now();
void bench_heap_peak_reset();
std::size_t bench_heap_peak();

namespace {

using ov_docx::package::Bytes;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path shared() { return OV_SHARED_DATA; }

double import_ms(const Bytes& bytes, std::size_t* peak = nullptr) {
  auto gen = ov_model::IdGen::seeded(1);
  const std::size_t before = bench_heap_now();
  bench_heap_peak_reset();
  const auto t0 = std::chrono::steady_clock::now();
  auto out = ov_docx::import::import(bytes, gen);
  const auto t1 = std::chrono::steady_clock::now();
  if (peak) *peak = bench_heap_peak() - before;
  if (!out) std::fprintf(stderr, "import failed: %s\n", out.error().text().c_str());
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The generated contract of about `pages` pages, written by the Word export.
Bytes generated_docx(std::size_t pages) {
  const ov_model::Document doc = ov_fixtures::generated(2026, pages);
  auto bytes = ov_docx::clean(doc, [](const ov_model::Id&) { return std::optional<std::uint32_t>(); });
  return bytes ? std::move(*bytes) : Bytes{};
}

void BM_ImportLargestContract(benchmark::State& state) {
  const auto path = shared() / "docx/contracts/common-paper-csa-with-sla.docx";
  const Bytes bytes = read_file(path);
  std::size_t peak = 0;
  for (auto _ : state) {
    auto gen = ov_model::IdGen::seeded(1);
    auto out = ov_docx::import::import(bytes, gen);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  import_ms(bytes, &peak);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  // pandoc beside it: the median of three conversions to Markdown, process start included.
  if (const auto pandoc = ov_bench::pandoc_median_ms(path)) state.counters["pandoc_ms"] = *pandoc;
  state.SetLabel("common-paper-csa-with-sla.docx (goal: under 60 ms, a tenth of pandoc_ms)");
}
BENCHMARK(BM_ImportLargestContract)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ImportGenerated300Pages(benchmark::State& state) {
  static const Bytes bytes = generated_docx(300);
  if (bytes.empty()) {
    state.SkipWithError("the generated contract could not be made");
    return;
  }
  std::uint64_t paragraphs = 0;
  for (auto _ : state) {
    auto gen = ov_model::IdGen::seeded(1);
    auto out = ov_docx::import::import(bytes, gen);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    paragraphs = out->report.paragraphs + out->report.clauses;
    benchmark::DoNotOptimize(out);
  }
  std::size_t peak = 0;
  import_ms(bytes, &peak);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["blocks"] = static_cast<double>(paragraphs);
  state.SetLabel("generated contract of about 300 pages, " + std::to_string(bytes.size() / 1024) +
                 " KiB (goal: under 500 ms)");
}
BENCHMARK(BM_ImportGenerated300Pages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every shared contract once more, its best of five imports and its peak heap printed.
void BM_EveryContract(benchmark::State& state) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(shared() / "docx/contracts"))
    if (e.path().extension() == ".docx") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto _ : state) {
    std::printf("%-62s %9s %10s\n", "contract", "ms", "peak MB");
    for (const auto& f : files) {
      const Bytes bytes = read_file(f);
      double best = 1e9;
      std::size_t peak = 0;
      for (int i = 0; i < 5; ++i) best = std::min(best, import_ms(bytes, &peak));
      std::printf("%-62s %9.2f %10.2f\n", f.filename().c_str(), best, static_cast<double>(peak) / 1e6);
    }
  }
}
BENCHMARK(BM_EveryContract)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
