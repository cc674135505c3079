// Benchmarks of the crdt library: trace replay, snapshots, forks, history reads, one keystroke.
// After the native benchmarks, the same trace replay runs in the WebAssembly build under node
// when that build exists (wasm_bench.mjs).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "bench_support.hpp"
#include "encoding/layout.hpp"

using namespace ov_crdt;
using namespace ov_crdt::bench;

namespace {

struct Replayed {
  Doc doc{1};
  Bytes snapshot, update;
};
Replayed& replayed(const std::string& file) {
  static std::map<std::string, std::unique_ptr<Replayed>> cache;
  auto& p = cache[file];
  if (!p) {
    p = std::make_unique<Replayed>();
    if (!replay(p->doc, trace(file))) {
      std::fprintf(stderr, "replay of %s did not reach endContent\n", file.c_str());
      std::exit(1);
    }
    p->snapshot = *p->doc.export_snapshot();
    p->update = *p->doc.export_updates({});
  }
  return *p;
}

void BM_TraceReplay(benchmark::State& st, const char* file) {
  const Trace& t = trace(file);
  std::size_t heap = 0, peak = 0;
  for (auto _ : st) {
    std::size_t before = heap_now();
    heap_reset_peak();
    Doc d(1);
    bool ok = replay(d, t);
    if (!ok) {
      st.SkipWithError("final text differs from endContent");
      return;
    }
    heap = heap_now() - before;
    peak = heap_peak() - before;
  }
  st.counters["patches"] = static_cast<double>(t.patches.size());
  st.counters["live_heap_MB"] = static_cast<double>(heap) / 1e6;
  st.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  st.counters["ns_per_patch"] = benchmark::Counter(static_cast<double>(t.patches.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TraceExportSnapshot(benchmark::State& st, const char* file) {
  auto& r = replayed(file);
  std::size_t n = 0;
  for (auto _ : st) n = r.doc.export_snapshot()->size();
  st.counters["snapshot_KB"] = static_cast<double>(n) / 1000.0;
}

void BM_TraceLoadSnapshot(benchmark::State& st, const char* file) {
  auto& r = replayed(file);
  for (auto _ : st) {
    Doc d(2);
    if (!d.import(r.snapshot)) st.SkipWithError("snapshot refused");
  }
  st.counters["snapshot_KB"] = static_cast<double>(r.snapshot.size()) / 1000.0;
}

void BM_TraceImportUpdate(benchmark::State& st, const char* file) {
  auto& r = replayed(file);
  for (auto _ : st) {
    Doc d(2);
    if (!d.import(r.update)) st.SkipWithError("update refused");
  }
  st.counters["update_KB"] = static_cast<double>(r.update.size()) / 1000.0;
}

std::size_t history_atoms() {
  const char* e = std::getenv("OV_CRDT_BENCH_HISTORY");
  return e ? static_cast<std::size_t>(std::atoll(e)) : 2000000;
}

Contract& contract() {
  static std::unique_ptr<Contract> c;
  if (!c) {
    std::size_t before = heap_now();
    c = std::make_unique<Contract>(make_contract(history_atoms()));
    std::fprintf(stderr, "contract: %zu history atoms, live heap %.1f MB\n", history_atoms(),
                 static_cast<double>(heap_now() - before) / 1e6);
  }
  return *c;
}

void BM_ContractFork(benchmark::State& st) {
  auto& c = contract();
  std::size_t extra = 0;
  for (auto _ : st) {
    std::size_t before = heap_now();
    auto f = c.doc.fork();
    extra = heap_now() - before;
    benchmark::DoNotOptimize(f);
  }
  st.counters["extra_heap_MB"] = static_cast<double>(extra) / 1e6;
}

void BM_ContractForkAtMid(benchmark::State& st) {
  auto& c = contract();
  for (auto _ : st) {
    auto f = c.doc.fork_at(c.mid);
    benchmark::DoNotOptimize(f);
  }
}

void BM_ContractStateOnlyExport(benchmark::State& st) {
  auto& c = contract();
  std::size_t n = 0;
  for (auto _ : st) n = c.doc.export_state_only()->size();
  st.counters["KB"] = static_cast<double>(n) / 1000.0;
}

void BM_ContractStateOnlyLoad(benchmark::State& st) {
  auto& c = contract();
  auto so = *c.doc.export_state_only();
  for (auto _ : st) {
    Doc d(5);
    (void)d.import(so);
  }
}

void BM_ContractSnapshotExport(benchmark::State& st) {
  auto& c = contract();
  std::size_t n = 0;
  for (auto _ : st) n = c.doc.export_snapshot()->size();
  st.counters["KB"] = static_cast<double>(n) / 1000.0;
}

void BM_ContractSnapshotLoad(benchmark::State& st) {
  auto& c = contract();
  auto snap = *c.doc.export_snapshot();
  std::size_t heap = 0;
  for (auto _ : st) {
    std::size_t before = heap_now();
    Doc d(5);
    (void)d.import(snap);
    heap = heap_now() - before;
  }
  st.counters["live_heap_MB"] = static_cast<double>(heap) / 1e6;
}

void BM_ContractChangesBetweenAll(benchmark::State& st) {
  auto& c = contract();
  auto vv = c.doc.oplog_vv();
  for (auto _ : st) benchmark::DoNotOptimize(c.doc.changes_between({}, vv));
}

void BM_ContractChangesBetweenLast50k(benchmark::State& st) {
  auto& c = contract();
  auto vv = c.doc.oplog_vv();
  VersionVector from = vv;
  for (auto& [p, n] : vv.entries())
    if (p != 0xA) from.set(p, std::max<Counter>(0, n - 50000 / 3));
  for (auto _ : st) benchmark::DoNotOptimize(c.doc.changes_between(from, vv));
}

void BM_Keystroke(benchmark::State& st) {
  auto& c = contract();
  auto f = *c.doc.fork();
  Bytes last;
  auto sub = f.on_local_update([&](std::span<const std::uint8_t> u) { last.assign(u.begin(), u.end()); });
  auto body = std::get<List>(f.root_map("doc").get("children"));
  auto clause = std::get<Map>(body.get(150));
  auto para = std::get<Map>(std::get<List>(clause.get("children")).get(5));
  auto t = std::get<Text>(std::get<List>(para.get("children")).get(0));
  std::size_t pos = t.size() / 2;
  for (auto _ : st) {
    (void)t.insert(pos++, "k");
    (void)f.commit();
  }
  st.counters["update_bytes"] = static_cast<double>(last.size());
}

void BM_KeystrokeImport(benchmark::State& st) {
  auto& c = contract();
  auto f = *c.doc.fork();
  auto g = *c.doc.fork();
  std::vector<Bytes> ups;
  auto sub = f.on_local_update([&](std::span<const std::uint8_t> u) { ups.emplace_back(u.begin(), u.end()); });
  auto body = std::get<List>(f.root_map("doc").get("children"));
  auto clause = std::get<Map>(body.get(150));
  auto para = std::get<Map>(std::get<List>(clause.get("children")).get(5));
  auto t = std::get<Text>(std::get<List>(para.get("children")).get(0));
  std::size_t pos = t.size() / 2;
  for (int i = 0; i < 20000; ++i) {
    (void)t.insert(pos++, "k");
    (void)f.commit();
  }
  std::size_t i = 0;
  for (auto _ : st) {
    if (i >= ups.size()) {
      st.SkipWithError("ran out of prepared updates");
      break;
    }
    (void)g.import(ups[i++]);
  }
}

// Untimed: where the bytes of a replayed trace's snapshot go, per table, column and section, raw and
// each part alone through the LZ coder (the blob compresses the body as one block).
void print_snapshot_layout(const char* file) {
  auto& r = replayed(file);
  auto parts = detail::body_layout(r.snapshot);
  if (!parts) {
    std::printf("layout of %s: %s\n", file, parts.error().message.c_str());
    return;
  }
  std::size_t raw = 0, lz = 0;
  std::printf("== snapshot of %s: %zu bytes\n%-14s %10s %10s\n", file, r.snapshot.size(), "part", "raw", "lz alone");
  for (auto& p : *parts) {
    raw += p.bytes;
    lz += p.lz_bytes;
    if (p.bytes >= 16) std::printf("%-14s %10zu %10zu\n", p.name.c_str(), p.bytes, p.lz_bytes);
  }
  std::printf("%-14s %10zu %10zu  (parts under 16 bytes not listed)\n", "body", raw, lz);
}

}  // namespace

BENCHMARK_CAPTURE(BM_TraceReplay, automerge_paper, "automerge-paper.json.gz")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_TraceReplay, seph_blog1, "seph-blog1.json.gz")->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_CAPTURE(BM_TraceExportSnapshot, automerge_paper, "automerge-paper.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TraceLoadSnapshot, automerge_paper, "automerge-paper.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TraceImportUpdate, automerge_paper, "automerge-paper.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TraceExportSnapshot, seph_blog1, "seph-blog1.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TraceLoadSnapshot, seph_blog1, "seph-blog1.json.gz")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_KeystrokeImport)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_ContractFork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractForkAtMid)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ContractStateOnlyExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractStateOnlyLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractSnapshotExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractSnapshotLoad)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ContractChangesBetweenAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractChangesBetweenLast50k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_snapshot_layout("automerge-paper.json.gz");
  std::filesystem::path dist = OV_CRDT_WASM_DIST;
  if (std::filesystem::exists(dist / "index.js") && std::system("node --version > /dev/null 2>&1") == 0) {
    std::string cmd = std::string("node ") + OV_CRDT_WASM_BENCH + " " + dist.string() + " " + OV_SHARED_DATA;
    std::printf("== wasm under node: %s\n", cmd.c_str());
    std::fflush(stdout);
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
  }
  std::printf("== wasm bench skipped (no %s)\n", (dist / "index.js").c_str());
  return 0;
}
