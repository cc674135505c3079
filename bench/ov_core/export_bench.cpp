// Exports of a generated 100-page contract through the session's export: a PDF of changed text
// end to end (choosing the text, a new version, layout, PDF, delivery and record), the same as
// PDF/A-2b, a second export of unchanged text, and Markdown of a text without page references.
// LibreOffice's conversion of the shared 14-page contract to PDF and pandoc's of the same file
// to Markdown are timed beside them in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "ov_core/exports.hpp"
#include "ov_core/session.hpp"
#include "ov_core/utilities.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/markdown.hpp"
#include "ov_store/store.hpp"

namespace {

namespace fs = std::filesystem;

struct Exporting {
  fs::path dir;
  std::optional<ov_core::session::Session> session;
  ov_layout::Engine engine;
  int edits = 0;

  Exporting() {
    std::string tmpl = (fs::temp_directory_path() / "ov-export-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    auto s = ov_store::Store::create(dir / "Contract.ovdoc", ov_fixtures::generated(11, 100));
    if (!s) std::abort();
    session.emplace(std::move(*s));
  }
  ~Exporting() {
    session.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // One word more in the first paragraph, so that the next export has a text of its own.
  void edit() {
    auto d = session->document();
    if (!d) std::abort();
    for (auto& b : d->blocks) {
      if (auto* p = b.get_if<ov_model::Paragraph>()) {
        p->inlines.insert(p->inlines.begin(), ov_model::Inline(ov_model::Text{"w" + std::to_string(++edits) + " ", {}}));
        break;
      }
    }
    if (!ov_model::crdt_io::update_document(session->store().doc(), *d) || !session->store().doc().commit()) std::abort();
  }
};

Exporting& exporting() {
  static Exporting e;
  return e;
}

double median_ms(const std::string& command, int runs) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

const fs::path shared_contract = fs::path(OV_SHARED_DATA) / "docx/contracts/common-paper-csa-with-sla.docx";

void export_changed(benchmark::State& state, bool archival) {
  auto& e = exporting();
  ov_core::exports::PdfRequest request;
  request.archival = archival;
  request.overwrite = true;
  std::size_t pages = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.edit();
    state.ResumeTiming();
    auto done = e.session->export_pdf_to(e.engine, request, e.dir / "Contract.pdf");
    if (!done) {
      state.SkipWithError(done.error().text().c_str());
      return;
    }
    pages = done->pages;
  }
  state.counters["pages"] = static_cast<double>(pages);
}

void BM_ExportPdf(benchmark::State& state) {
  export_changed(state, false);
  // LibreOffice beside it: the shared 14-page contract converted to PDF, process start included.
  const fs::path out = exporting().dir / "lo";
  const double lo = median_ms("soffice --headless --convert-to pdf --outdir '" + out.string() + "' '" +
                                  shared_contract.string() + "' >/dev/null 2>&1",
                              3);
  if (lo >= 0)
    state.counters["libreoffice_ms"] = lo;
  else
    state.SetLabel("LibreOffice (soffice) did not run: no figure beside this one");
}
BENCHMARK(BM_ExportPdf)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExportPdfA2b(benchmark::State& state) { export_changed(state, true); }
BENCHMARK(BM_ExportPdfA2b)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SecondExportUnchanged(benchmark::State& state) {
  auto& e = exporting();
  ov_core::exports::PdfRequest request;
  request.overwrite = true;
  e.edit();
  if (!e.session->export_pdf_to(e.engine, request, e.dir / "First.pdf")) std::abort();
  for (auto _ : state) {
    auto done = e.session->export_pdf_to(e.engine, request, e.dir / "Again.pdf");
    if (!done) {
      state.SkipWithError(done.error().text().c_str());
      return;
    }
  }
}
BENCHMARK(BM_SecondExportUnchanged)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MarkdownWithoutPageRefs(benchmark::State& state) {
  auto& e = exporting();
  auto d = e.session->document();
  if (!d) std::abort();
  if (ov_model::markdown::has_page_refs(*d)) {
    state.SkipWithError("the generated contract shows page numbers");
    return;
  }
  for (auto _ : state) {
    auto md = ov_core::markdown(e.engine, *d);
    if (!md) state.SkipWithError(md.error().text().c_str());
    benchmark::DoNotOptimize(md);
  }
  const double pandoc = median_ms("pandoc -f docx -t markdown -o /dev/null '" + shared_contract.string() + "' 2>/dev/null", 3);
  if (pandoc >= 0)
    state.counters["pandoc_ms"] = pandoc;
  else
    state.SetLabel("pandoc did not run: no figure beside this one");
}
BENCHMARK(BM_MarkdownWithoutPageRefs)->Unit(benchmark::kMillisecond);

}  // namespace
