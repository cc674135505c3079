// A 100-page text-only document (headings, justified paragraphs, running header and footer):
// compile with a fresh engine and write the PDF; one SVG page.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "ov_typeset/typeset.hpp"

using namespace ov_typeset;

namespace {

std::string contract(int clauses) {
  std::mt19937 rng(7);
  const char* words[] = {"agreement", "party", "shall", "the", "of", "and", "to", "in", "notice", "terms",
                         "provider", "customer", "services", "fees", "period", "law", "any", "such", "by", "under"};
  std::string s =
      "#set page(paper: \"a4\", margin: (x: 2.5cm, top: 2.5cm, bottom: 2.7cm), header: context if here().page() == 1 "
      "{ none } else { [Master Services Agreement] }, footer: align(center)[Page #context counter(page).display() of "
      "#context counter(page).final().first()])\n#set text(size: 11pt)\n#set par(justify: true)\n";
  for (int c = 0; c < clauses; ++c) {
    s += "#heading[Clause " + std::to_string(c + 1) + "]\n";
    for (int p = 0; p < 3; ++p) {
      int n = 60 + int(rng() % 40);
      for (int w = 0; w < n; ++w) {
        s += words[rng() % std::size(words)];
        s += w + 1 < n ? " " : ".";
      }
      s += "\n\n";
    }
  }
  return s;
}

// The full variant: a table of contents linking to every clause with its page number, a 3-column
// table every 10 pages and a footnote every 2 pages.
std::string contract_full(int clauses) {
  std::mt19937 rng(11);
  const char* words[] = {"agreement", "party", "shall", "the", "of", "and", "to", "in", "notice", "terms",
                         "provider", "customer", "services", "fees", "period", "law", "any", "such", "by", "under"};
  std::string s =
      "#set page(paper: \"a4\", margin: (x: 2.5cm, top: 2.5cm, bottom: 2.7cm), header: context if here().page() == 1 "
      "{ none } else { [Master Services Agreement] }, footer: align(center)[Page #context counter(page).display() of "
      "#context counter(page).final().first()])\n#set text(size: 11pt)\n#set par(justify: true)\n"
      "#let TOC(num, title, target) = block(above: 0.6em, below: 0pt, link(target, grid(columns: (3em, 1fr, 2.4em),\n"
      "  num, par(justify: false)[#title], align(right, context str(counter(page).at(target).first())))))\n";
  for (int c = 0; c < clauses; ++c)
    s += "#TOC([" + std::to_string(c + 1) + "], [Clause " + std::to_string(c + 1) + "], <c" + std::to_string(c + 1) + ">)\n";
  s += "#pagebreak(weak: true)\n";
  for (int c = 0; c < clauses; ++c) {
    s += "#heading[Clause " + std::to_string(c + 1) + "]<c" + std::to_string(c + 1) + ">\n";
    for (int p = 0; p < 3; ++p) {
      int n = 60 + int(rng() % 40);
      for (int w = 0; w < n; ++w) {
        s += words[rng() % std::size(words)];
        if (p == 1 && w == 10 && c % 4 == 0) s += "#footnote[A note on clause " + std::to_string(c + 1) + ".]";
        s += w + 1 < n ? " " : ".";
      }
      s += "\n\n";
    }
    if (c % 20 == 10) {
      s += "#table(columns: (auto, 1fr, 1fr), table.header([*Item*], [*Party*], [*Term*]),\n";
      for (int r = 0; r < 8; ++r) {
        // appended piece by piece: g++ 12 warns falsely (-Wrestrict) on "[" + std::to_string(…) here
        s += '[';
        s += std::to_string(r + 1);
        s += "], [the provider shall], [within thirty days],\n";
      }
      s += ")\n";
    }
  }
  return s;
}

std::vector<FontRef> fonts() {
  auto d = default_fonts();
  return {d.begin(), d.end()};
}

// Loads what the fonts and ICU load lazily on first use, outside the timing (each timed iteration
// still compiles with a fresh engine).
void warm_up(const World& w) {
  Engine e;
  (void)e.compile(w);
}

const int kClauses = 215;  // lays out to about 100 pages
const int kFullClauses = 190;  // with the table of contents, tables and footnotes: about 100 pages

// Compiles a contract and writes its PDF, each iteration with a fresh engine.
void compile_to_pdf(benchmark::State& state, const std::string& source) {
  MemoryWorld w(fonts());
  w.set_main(source);
  warm_up(w);
  std::size_t pages = 0, bytes = 0;
  unsigned passes = 0;
  for (auto _ : state) {
    Engine e;
    auto doc = e.compile(w);
    if (!doc) { state.SkipWithError(("compile failed: " + doc.error().errors[0].message).c_str()); return; }
    auto pdf = doc->pdf({});
    pages = doc->pages().size();
    passes = doc->passes();
    bytes = pdf ? pdf->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["pages"] = double(pages);
  state.counters["passes"] = passes;
  state.counters["pdf_bytes"] = double(bytes);
}

void BM_Contract100(benchmark::State& state) { compile_to_pdf(state, contract(kClauses)); }
BENCHMARK(BM_Contract100)->Unit(benchmark::kMillisecond);

void BM_Contract100_Full(benchmark::State& state) { compile_to_pdf(state, contract_full(kFullClauses)); }
BENCHMARK(BM_Contract100_Full)->Unit(benchmark::kMillisecond);

// The same shapes at several lengths: the time per page should stay flat.
void BM_ContractScaling(benchmark::State& state) {
  MemoryWorld w(fonts());
  w.set_main(contract(int(state.range(0))));
  std::size_t pages = 0;
  for (auto _ : state) {
    Engine e;
    auto doc = e.compile(w);
    if (!doc) { state.SkipWithError("compile failed"); return; }
    pages = doc->pages().size();
    benchmark::DoNotOptimize(pages);
  }
  state.counters["pages"] = double(pages);
}
BENCHMARK(BM_ContractScaling)->Arg(54)->Arg(108)->Arg(215)->Unit(benchmark::kMillisecond);

void BM_SvgPage(benchmark::State& state) {
  MemoryWorld w(fonts());
  w.set_main(contract(kClauses));
  Engine e;
  auto doc = e.compile(w);
  if (!doc) { state.SkipWithError("compile failed"); return; }
  for (auto _ : state) {
    auto svg = doc->svg(doc->pages().size() / 2);
    benchmark::DoNotOptimize(svg);
  }
}
BENCHMARK(BM_SvgPage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
