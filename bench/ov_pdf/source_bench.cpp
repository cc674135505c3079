// Source pages: `render_pdf_page_svg` of page 1 of the franchise agreement and of the scanned
// agreement, each beside `pdftocairo -svg` of the same page in the same run.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_files.hpp"
#include "ov_pdf/render.hpp"

namespace {

using namespace ov_pdf_bench;

// Times drawing a PDF's first page as SVG in process, next to an external program doing the same
// page. The renderer gets bytes loaded before the loop and counts pages from 0; the external tool
// gets a file path, counts from 1 and writes its result to disk. Both work on private copies from
// `bench_files.hpp`.
void BM_render_pdf_page_svg(benchmark::State& state, const char* name) {
  const std::vector<std::uint8_t> data = bytes(copy(name));
  std::size_t size = 0;
  for (auto _ : state) {
    auto svg = ov_pdf::render::render_pdf_page_svg(data, 0);
    if (!svg) {
      state.SkipWithError(svg.error().text().c_str());
      return;
    }
    size = svg->size();
    benchmark::DoNotOptimize(svg);
  }
  state.counters["svg_bytes"] = static_cast<double>(size);
  state.SetLabel(std::string("render_pdf_page_svg page 1 of ") + name);
}

void BM_pdftocairo_svg(benchmark::State& state, const char* name) {
  auto file = copy(name).string(), out = (dir() / "page.svg").string();
  std::vector<std::string> args = {"pdftocairo", "-svg", "-f", "1", "-l", "1", file, out};
  // An untimed first run shows whether the tool works. `run` takes its arguments by value, so
  // `args` can be reused, and every run writes to the same output file.
  if (!run(args)) {
    state.SkipWithError("pdftocairo is missing (poppler-utils): no peer figure in this run");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(args));
  state.SetLabel(std::string("pdftocairo -svg page 1 of ") + name + " (peer, separate process)");
}

// Registered in pairs, so each file's two figures stand next to each other in the report.
BENCHMARK_CAPTURE(BM_render_pdf_page_svg, franchise, kFranchise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_pdftocairo_svg, franchise, kFranchise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_render_pdf_page_svg, scan, kScan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_pdftocairo_svg, scan, kScan)->Unit(benchmark::kMillisecond);

}  // namespace
