// Source pages: `render_pdf_page_svg` of page 1 of the franchise agreement and of the scanned
// agreement, each beside `pdftocairo -svg` of the same page in the same run.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ov_pdf/render.hpp"

extern char** environ;

namespace {

const std::filesystem::path kData = std::filesystem::path(OV_SHARED_DATA) / "pdf";
const char* const kFranchise = "cuad-goosehead-franchise-agreement.pdf";
const char* const kScan = "cuad-primeenergy-completion-liquidity-agreement-ocr.pdf";

const std::filesystem::path& dir() {
  static const std::filesystem::path d = [] {
    auto p = std::filesystem::temp_directory_path() / ("ov-pdf-source-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return d;
}

// A private copy of a shared file.
std::filesystem::path copy(const char* name) {
  auto to = dir() / name;
  if (!std::filesystem::exists(to)) std::filesystem::copy_file(kData / name, to);
  return to;
}

std::vector<std::uint8_t> bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return {s.begin(), s.end()};
}

// A program with its arguments, through posix_spawn (no shell); true when it exits with 0.
bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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
  if (!run(args)) {
    state.SkipWithError("pdftocairo is missing (poppler-utils): no peer figure in this run");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run(args));
  state.SetLabel(std::string("pdftocairo -svg page 1 of ") + name + " (peer, separate process)");
}

BENCHMARK_CAPTURE(BM_render_pdf_page_svg, franchise, kFranchise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_pdftocairo_svg, franchise, kFranchise)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_render_pdf_page_svg, scan, kScan)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_pdftocairo_svg, scan, kScan)->Unit(benchmark::kMillisecond);

}  // namespace
