// Text recognition of a 10-page scan (the shared scan's four pages repeated, put together by
// qpdf) on every core, beside three of its pages read one after another on one worker; the
// process's peak memory is printed with each.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "bench_files.hpp"
#include "ov_pdf/ocr.hpp"

namespace {

using namespace ov_pdf_bench;

// The scan's pages 1-4, 1-4, 1-2 as one 10-page file, and its pages 1-3.
std::filesystem::path scan_of(const char* label, const char* pages_spec, bool twice) {
  auto out = dir() / (std::string("scan-") + label + ".pdf");
  if (std::filesystem::exists(out)) return out;
  std::string scan = copy(kScan).string();
  std::vector<std::string> args = {"qpdf", "--empty", "--pages", scan, pages_spec};
  if (twice) args.insert(args.end(), {scan, "1-4", scan, "1-2"});
  args.insert(args.end(), {"--", out.string()});
  // qpdf warns about the scan's broken hint table and exits with 3: the file it writes is whole
  run(args);
  return out;
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_ocr(benchmark::State& state, const char* label, std::size_t workers) {
  bool ten = std::string(label) == "10-pages";
  auto file = scan_of(label, ten ? "1-4" : "1-3", ten);
  std::size_t pages = 0;
  for (auto _ : state) {
    ov_pdf::ocr::Options options;
    options.workers = workers;
    auto text = ov_pdf::ocr::ocr_pdf(file.c_str(), 0, options);
    if (!text) {
      state.SkipWithError("recognition gave no text (is tesseract-ocr-deu installed?)");
      return;
    }
    pages = static_cast<std::size_t>(std::count(text->begin(), text->end(), '\f')) + 1;
    benchmark::DoNotOptimize(text);
  }
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["workers"] = static_cast<double>(workers ? workers : std::thread::hardware_concurrency());
  state.counters["peak_rss_MiB"] = peak_mib();
  state.SetLabel(std::string("ocr_pdf on ") + label + " of the shared scan");
}

BENCHMARK_CAPTURE(BM_ocr, three_pages_one_worker, "3-pages", 1)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_ocr, ten_pages_all_cores, "10-pages", 0)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
