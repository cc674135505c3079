// Word files into document files: the largest shared contract (goal: under 100 ms, and at least
// six times faster than pandoc's conversion of the same file to Markdown, timed beside it), and a
// copy of it with tracked changes by three authors in six runs written into its XML (goal: under
// 600 ms). Each run writes a new document file in a temporary folder.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "peers.hpp"
#include "ov_core/import.hpp"
#include "ov_docx/package.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

fs::path contract() { return fs::path(OV_SHARED_DATA) / "docx/contracts/common-paper-csa-with-sla.docx"; }

struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "ov-import-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path = tmpl;
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Six runs of the main part wrapped in tracked insertions by three authors in turn, spread over
// the document, one minute apart.
std::vector<std::uint8_t> with_revisions(const std::vector<std::uint8_t>& docx) {
  auto pkg = ov_docx::package::Package::read_limited(docx, ov_docx::package::LIMITS);
  if (!pkg) std::abort();
  const auto part = pkg->part("word/document.xml");
  if (!part) std::abort();
  std::string xml(part->begin(), part->end());
  std::vector<std::size_t> runs;
  for (std::size_t at = xml.find("<w:r>"); at != std::string::npos; at = xml.find("<w:r>", at + 1)) runs.push_back(at);
  if (runs.size() < 12) std::abort();
  const char* authors[] = {"Alice Archer", "Bruno Brandt", "Chiara Conti"};
  // From the last chosen run backwards, so earlier offsets stay valid.
  for (int k = 5; k >= 0; --k) {
    const std::size_t start = runs[(runs.size() - 1) * static_cast<std::size_t>(k + 1) / 7];
    const std::size_t end = xml.find("</w:r>", start) + 6;
    const std::string date = "2025-03-0" + std::to_string(k + 1) + "T10:00:00Z";
    xml.insert(end, "</w:ins>");
    xml.insert(start, "<w:ins w:id=\"" + std::to_string(9000 + k) + "\" w:author=\"" + authors[k % 3] +
                          "\" w:date=\"" + date + "\">");
  }
  pkg->set("word/document.xml", std::vector<std::uint8_t>(xml.begin(), xml.end()));
  return pkg->write();
}

void run_imports(benchmark::State& state, const std::vector<std::uint8_t>& bytes) {
  Folder dir;
  const fs::path source = dir.path / "Contract.docx";
  write_file(source, bytes);
  auto env = ov_model::SystemEnv::shared();
  std::size_t n = 0;
  for (auto _ : state) {
    const fs::path target = dir.path / ("Out " + std::to_string(n++) + ".ovdoc");
    auto r = ov_core::import::import_docx(source, target, env);
    if (!r) {
      state.SkipWithError(r.error().text().c_str());
      return;
    }
    state.PauseTiming();
    r = std::unexpected(ov_core::import::ImportFileError::Store{ov_store::StoreError::Text{""}});
    fs::remove(target);
    state.ResumeTiming();
  }
}

void BM_ImportLargestContract(benchmark::State& state) {
  const auto bytes = read_file(contract());
  run_imports(state, bytes);
  const auto pandoc = ov_bench::pandoc_median_ms(contract());
  if (!pandoc) {
    state.SetLabel("common-paper-csa-with-sla.docx (goal: under 100 ms, a sixth of pandoc_ms; pandoc is missing)");
    return;
  }
  state.counters["pandoc_ms"] = *pandoc;
  state.SetLabel("common-paper-csa-with-sla.docx (goal: under 100 ms, a sixth of pandoc_ms)");
}
BENCHMARK(BM_ImportLargestContract)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ImportWithSixRunsOfThreeAuthors(benchmark::State& state) {
  const auto bytes = with_revisions(read_file(contract()));
  run_imports(state, bytes);
  state.SetLabel("common-paper-csa-with-sla.docx with 6 tracked runs by 3 authors (goal: under 600 ms)");
}
BENCHMARK(BM_ImportWithSixRunsOfThreeAuthors)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace
