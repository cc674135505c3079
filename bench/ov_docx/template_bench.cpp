// Word template benchmarks: the import of every shared template (goal: the largest,
// ProjectChangeManagementPlan_TP10187013.dotx, under 20 ms) and a new document made from an
// imported template (goal: under 1 ms).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ov_docx/import/template/template.hpp"
#include "ov_docx/package.hpp"

namespace {

namespace tpl = ov_docx::import::template_;
using ov_docx::package::Bytes;

// Times the import of Word templates from the shared data folder, and the making of a document
// from one that is already imported. Files are read into memory before the timed loops, so disk
// access stays out of the figures. The import benchmark uses its argument as an index into the
// sorted list of templates, while the document benchmark imports once and reuses that result in
// each iteration.
Bytes read_template_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::filesystem::path> templates() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(OV_SHARED_DATA) / "dotx"))
    if (e.path().extension() == ".dotx") out.push_back(e.path());
  // Directory iteration has no specified order; sorting ties each benchmark index to the same file
  // as long as the folder's contents stay the same.
  std::sort(out.begin(), out.end());
  return out;
}

void BM_ImportTemplate(benchmark::State& state) {
  const auto files = templates();
  const auto& path = files.at(static_cast<std::size_t>(state.range(0)));
  const Bytes bytes = read_template_file(path);
  std::size_t items = 0;
  for (auto _ : state) {
    auto out = tpl::import_template(bytes, path.filename().string());
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    items = out->report.items.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["report_items"] = static_cast<double>(items);
  const bool largest = path.filename() == "ProjectChangeManagementPlan_TP10187013.dotx";
  // The division drops the remainder, so 2,047 bytes would show as 1 KiB.
  state.SetLabel(path.filename().string() + ", " + std::to_string(bytes.size() / 1024) + " KiB" +
                 (largest ? " (the largest; goal: under 20 ms)" : ""));
}
// DenseRange includes both ends, so this registers seven runs, 0 to 6. The range must follow the
// folder: an eighth template would not be timed, and with fewer than seven the at() call throws.
BENCHMARK(BM_ImportTemplate)->DenseRange(0, 6)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_DocumentFromTemplate(benchmark::State& state) {
  const auto path = std::filesystem::path(OV_SHARED_DATA) / "dotx" / "ProjectChangeManagementPlan_TP10187013.dotx";
  const Bytes bytes = read_template_file(path);
  auto t = tpl::import_template(bytes, path.filename().string());
  if (!t) {
    state.SkipWithError(t.error().text().c_str());
    return;
  }
  // Seeded once before the loop, so setting up the generator is not part of the measured time.
  auto gen = ov_model::IdGen::seeded(1);
  for (auto _ : state) {
    auto doc = t->document(gen);
    benchmark::DoNotOptimize(doc);
  }
  state.SetLabel("a new document from ProjectChangeManagementPlan_TP10187013.dotx (goal: under 1 ms)");
}
BENCHMARK(BM_DocumentFromTemplate)->Unit(benchmark::kMicrosecond);

}  // namespace
