// Benchmarks of the crdt library: trace replay, snapshots, forks, history reads, one keystroke.
// After the native benchmarks, the same trace replay runs in the WebAssembly build under node
// when that build exists (wasm_bench.mjs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <unistd.h>

#include "bench_support.hpp"
#include "encoding/layout.hpp"
#include "property/script.hpp"

using namespace ov_crdt;
using namespace ov_crdt::bench;

namespace {

// Every figure the targets name, printed as one table after the runs (the wasm rows follow from
// wasm_bench.mjs in the same shape).
struct Row {
  // The text in what is also the key by which row() finds an earlier entry.
  std::string what, figure, goal;
};
// Shared by the benchmarks, which fill it through row(), and main, which prints it in the order
// the rows were first added.
std::vector<Row>& rows() {
  static std::vector<Row> r;
  return r;
}
std::string fmt(double v, const char* unit) {
  char b[64];
  std::snprintf(b, sizeof b, v >= 100 ? "%.0f %s" : v >= 10 ? "%.1f %s" : "%.2f %s", v, unit);
  return b;
}
// Replaces the row of the same name in place, or adds one. The library may call a benchmark
// function several times while it settles the number of iterations, and the three delivery orders
// of an update set share a row; the last call's figures stand.
void row(const std::string& what, const std::string& figure, const std::string& goal) {
  for (auto& r : rows())
    if (r.what == what) {
      r.figure = figure;
      r.goal = goal;
      return;
    }
  rows().push_back(Row{what, figure, goal});
}
double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}
// Takes a copy because it sorts. An even count gives the upper of the two middle values, so 1, 2,
// 3, 4 gives 3; an empty list gives 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
// Median wall time in ms of the iterations of a benchmark loop body.
struct Timer {
  std::vector<double> ms;
  template <class F>
  void run(benchmark::State& st, F&& f) {
    for (auto _ : st) {
      // The clock stops when f returns, so the destruction of f's own locals is part of the time.
      auto t = std::chrono::steady_clock::now();
      f();
      ms.push_back(ms_since(t));
    }
  }
  double med() const { return median(ms); }
};

struct Replayed {
  Doc doc{1};
  Bytes snapshot, update;
};
// Replays a trace once and keeps the document with its snapshot and its whole history as one
// update, so that the export, load and import benchmarks start from the same bytes. A replay that
// ends in another text stops the program, since figures from it would mean nothing.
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
    // Starting from an empty version makes the update carry the whole history.
    p->update = *p->doc.export_updates({});
  }
  return *p;
}

// Replays the trace into a new document in each pass. The live and peak heap are the last pass's,
// the time is the median.
void BM_TraceReplay(benchmark::State& st, const char* file) {
  const Trace& t = trace(file);
  std::size_t heap = 0, peak = 0;
  Timer tm;
  bool ok = true;
  tm.run(st, [&] {
    // The starting level is subtracted from both figures, so that the trace and the cached
    // documents do not count. They are read while d is still alive, or the live heap would show
    // next to nothing.
    std::size_t before = heap_now();
    heap_reset_peak();
    Doc d(1);
    ok = ok && replay(d, t);
    heap = heap_now() - before;
    peak = heap_peak() - before;
  });
  if (!ok) {
    st.SkipWithError("final text differs from endContent");
    return;
  }
  // Cuts at the first dot: "automerge-paper.json.gz" becomes "automerge-paper".
  std::string name = std::string(file).substr(0, std::string(file).find('.'));
  // Milliseconds times 1e6 are nanoseconds: 100 ms over 250,000 patches would be 400 ns each.
  double per = tm.med() * 1e6 / static_cast<double>(t.patches.size());
  if (name == "automerge-paper") {
    row("replay automerge-paper, native", fmt(tm.med(), "ms") + " (" + fmt(per, "ns/patch") + ")", "<= 100 ms");
    row("live heap after the automerge-paper replay, native", fmt(static_cast<double>(heap) / 1e6, "MB"), "<= 16 MB");
  } else {
    row("replay " + name + ", native", fmt(tm.med(), "ms") + " (" + fmt(per, "ns/patch") + ")", "report; per patch no worse than automerge-paper");
  }
  st.counters["patches"] = static_cast<double>(t.patches.size());
  st.counters["live_heap_MB"] = static_cast<double>(heap) / 1e6;
  st.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  // The library multiplies the patches by the iterations, divides by its measured time and
  // inverts, which gives seconds per patch. It rests on the mean, while the row above uses the
  // median.
  st.counters["ns_per_patch"] = benchmark::Counter(static_cast<double>(t.patches.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_TraceExportSnapshot(benchmark::State& st, const char* file) {
  auto& r = replayed(file);
  std::size_t n = 0;
  Timer tm;
  tm.run(st, [&] { n = r.doc.export_snapshot()->size(); });
  st.counters["snapshot_KB"] = static_cast<double>(n) / 1000.0;
  // Tests for a name that begins with "automerge"; the other trace gets its counters but no row.
  if (std::string(file).rfind("automerge", 0) == 0)
    row("snapshot of the replayed automerge-paper document", fmt(static_cast<double>(n) / 1000.0, "KB") + ", export " + fmt(tm.med(), "ms"),
        "<= 200 KB; export <= 20 ms");
}

void BM_TraceLoadSnapshot(benchmark::State& st, const char* file) {
  auto& r = replayed(file);
  Timer tm;
  tm.run(st, [&] {
    // A new document in each pass, as a second import into the same one would find the history
    // already there. Creating and destroying it is in the time.
    Doc d(2);
    if (!d.import(r.snapshot)) st.SkipWithError("snapshot refused");
  });
  st.counters["snapshot_KB"] = static_cast<double>(r.snapshot.size()) / 1000.0;
  if (std::string(file).rfind("automerge", 0) == 0)
    row("load of that snapshot into a fresh document, native", fmt(tm.med(), "ms"), "<= 10 ms");
}

void BM_TraceImportUpdate(benchmark::State& st, const char* file) {
  auto& r = replayed(file);
  Timer tm;
  tm.run(st, [&] {
    Doc d(2);
    if (!d.import(r.update)) st.SkipWithError("update refused");
  });
  st.counters["update_KB"] = static_cast<double>(r.update.size()) / 1000.0;
  // The row names automerge-paper whatever the file, so another trace registered here would need a
  // name of its own.
  row("import of the whole automerge-paper history as one update, native", fmt(tm.med(), "ms"), "report; <= 100 ms");
}

// Every local update of a history on its own, taken into a fresh document oldest first, newest first
// and shuffled: the two out-of-order deliveries run through the waiting changes.
struct UpdateSet {
  std::string what;
  std::vector<Bytes> ups;  // in the order they were made (a causal order)
  Bytes snapshot;          // of the document that made them
  std::size_t changes = 0;
  // Median per delivery order, indexed like kOrders and 0 until that order has run. Kept in the
  // set because three separate benchmarks fill it and report one row.
  double ms[3] = {0, 0, 0};
};

// automerge-paper replayed with one commit per patch, each commit's update kept
UpdateSet& paper_updates() {
  static std::unique_ptr<UpdateSet> s;
  if (!s) {
    s = std::make_unique<UpdateSet>();
    s->what = "automerge-paper, every commit as its own update";
    Doc d(1);
    // The span is a view, so its bytes are copied. The subscription is held in a local to last
    // through the replay, and goes before the document does.
    auto sub = d.on_local_update([&](std::span<const std::uint8_t> u) { s->ups.emplace_back(u.begin(), u.end()); });
    if (!replay(d, trace("automerge-paper.json.gz"))) {
      std::fprintf(stderr, "replay of automerge-paper did not reach endContent\n");
      std::exit(1);
    }
    s->snapshot = *d.export_snapshot();
    s->changes = s->ups.size();
  }
  return *s;
}

// One run of typing, a character and a commit at a time: out of order, its updates wait as one
// growing run (which must not be copied whole as each older update joins it).
UpdateSet& run_updates() {
  static std::unique_ptr<UpdateSet> s;
  if (!s) {
    s = std::make_unique<UpdateSet>();
    constexpr std::size_t kChars = 100000;
    s->what = "one typed run of " + std::to_string(kChars) + " characters, a commit each";
    Doc d(1);
    auto sub = d.on_local_update([&](std::span<const std::uint8_t> u) { s->ups.emplace_back(u.begin(), u.end()); });
    // The list and the text are made and committed before the typing starts, so that the loop's
    // commits hold one character each.
    auto t = *(*d.root_map("doc").insert_list("children")).insert_text(0);
    (void)d.commit();
    for (std::size_t i = 0; i < kChars; ++i) {
      (void)t.insert(i, "x");
      (void)d.commit();
    }
    s->snapshot = *d.export_snapshot();
    s->changes = s->ups.size();
  }
  return *s;
}

// The property tests' random scripts on two replicas that exchange updates now and then, until they
// have made this many local updates between them.
std::size_t script_changes() {
  // The environment variable sets how many updates to make, 20,000 without it. A value that is no
  // number reads as 0, which leaves the random scripts out.
  const char* e = std::getenv("OV_CRDT_BENCH_SCRIPT_CHANGES");
  return e ? static_cast<std::size_t>(std::atoll(e)) : 20000;
}
// Two replicas edit at random from a fixed seed and exchange updates along the way, which gives a
// history with concurrent branches, unlike the two single-writer sets above.
UpdateSet& script_updates() {
  static std::unique_ptr<UpdateSet> s;
  if (!s) {
    s = std::make_unique<UpdateSet>();
    const std::size_t want = script_changes();
    s->what = "two-replica random scripts, " + std::to_string(want) + " updates";
    script::Rng r(1);
    Doc docs[2] = {Doc(1), Doc(11)};
    // The two lists have no peer in common: operations are named by peer and counter, so replicas
    // writing under one peer would give different operations the same name.
    std::vector<PeerId> peers[2] = {{1, 2, 0}, {11, 12}};
    std::vector<Subscription> subs;
    for (auto& d : docs) {
      d.configure_text_style(testing::styles());
      // Both replicas append to one list as their updates are made, so an update stands after
      // those it builds on and "oldest first" is a causal order.
      subs.push_back(d.on_local_update([&](std::span<const std::uint8_t> u) { s->ups.emplace_back(u.begin(), u.end()); }));
    }
    (void)docs[0].root_map("doc").insert_list("children");
    (void)docs[0].commit();
    (void)docs[1].import(*docs[0].export_snapshot());
    while (s->ups.size() < want) {
      std::size_t i = r.below(2);
      script::random_op(docs[i], r, peers[i]);
      if (r.chance(10)) {
        (void)docs[i].commit();
        (void)docs[1 - i].import(*docs[i].export_updates(docs[1 - i].oplog_vv()));
      }
    }
    // Commits what is still pending, then exchanges in both directions, so that the two replicas
    // end with the same history.
    for (auto& d : docs) (void)d.commit();
    (void)docs[1].import(*docs[0].export_updates(docs[1].oplog_vv()));
    (void)docs[0].import(*docs[1].export_updates(docs[0].oplog_vv()));
    // Taken after the last exchange: BM_ImportEachUpdate compares a document built from the listed
    // updates with it byte for byte.
    s->snapshot = *docs[0].export_snapshot();
    s->changes = s->ups.size();
  }
  return *s;
}

// Indexed by the order argument of BM_ImportEachUpdate.
const char* kOrders[] = {"oldest first", "newest first", "shuffled"};

// Delivers a set's updates one by one into a new document, in the order given by the index into
// kOrders. The set comes as a function, so that it is built on first use and can be told apart by
// its address when the goal is written.
void BM_ImportEachUpdate(benchmark::State& st, UpdateSet& (*set)(), int order) {
  UpdateSet& s = set();
  std::vector<const Bytes*> order_of;
  for (auto& u : s.ups) order_of.push_back(&u);
  if (order == 1) std::reverse(order_of.begin(), order_of.end());
  // The fixed seed repeats the same shuffle on each run.
  if (order == 2) std::shuffle(order_of.begin(), order_of.end(), std::mt19937_64(7));
  // the updates lie one after another in the order they are delivered, as they would when read from
  // a file or a connection (not scattered where they were made, which a shuffle would read at random)
  Bytes delivered;
  for (const Bytes* u : order_of) delivered.insert(delivered.end(), u->begin(), u->end());
  // The views are made once delivered is complete, since its growth would move the bytes under
  // them. Updates of 30, 50 and 20 bytes start at 0, 30 and 80.
  std::vector<std::span<const std::uint8_t>> list;
  std::size_t at = 0;
  for (const Bytes* u : order_of) {
    list.emplace_back(delivered.data() + at, u->size());
    at += u->size();
  }
  Timer tm;
  std::size_t waited = 0, allocs = 0;
  double longest = 0;
  for (auto _ : st) {
    // Created before the allocation count and the clock start, so that neither includes it.
    auto d = std::make_unique<Doc>(99);
    const std::size_t allocs_before = heap_allocations();
    auto t = std::chrono::steady_clock::now();
    for (auto u : list) {
      auto t1 = std::chrono::steady_clock::now();
      auto r = d->import(u);
      // The slowest single import over all passes, which shows a stall that the median of whole
      // deliveries would hide.
      longest = std::max(longest, ms_since(t1));
      if (!r) {
        std::fprintf(stderr, "import refused: %s\n", r.error().message.c_str());
        std::exit(1);
      }
      // The highest number of changes held back at one time because something they depend on had
      // not arrived.
      waited = std::max(waited, r->waiting);
    }
    tm.ms.push_back(ms_since(t));
    allocs = heap_allocations() - allocs_before;
    st.PauseTiming();
    // Checked with the timing paused: no change may still be waiting, and the snapshot must equal
    // the source's byte for byte. So the snapshot's bytes must not depend on the order of arrival
    // or on the importing peer.
    if (d->waiting_changes() != 0 || *d->export_snapshot() != s.snapshot) {
      std::fprintf(stderr, "%s, %s: the document differs from the one that made the updates\n", s.what.c_str(), kOrders[order]);
      std::exit(1);
    }
    // Destroyed before the timing resumes, which keeps the freeing of a large document out of the
    // library's figure.
    d.reset();
    st.ResumeTiming();
  }
  s.ms[order] = tm.med();
  st.counters["updates"] = static_cast<double>(list.size());
  st.counters["most_waiting"] = static_cast<double>(waited);
  st.counters["longest_import_ms"] = longest;
  st.counters["allocs_per_update"] = static_cast<double>(allocs) / static_cast<double>(list.size());
  // Left empty when oldest first has not run, as under a filter, to avoid dividing by zero. With 8
  // ms for oldest first, 12 ms reads "(1.50 x)".
  auto ratio = [&](int k) { return s.ms[0] > 0 ? " (" + fmt(s.ms[k] / s.ms[0], "x") + ")" : std::string(); };
  std::string fig = "oldest first " + fmt(s.ms[0], "ms") + "; newest first " + fmt(s.ms[1], "ms") + ratio(1) + "; shuffled " +
                    fmt(s.ms[2], "ms") + ratio(2);
  std::string goal = "newest first and shuffled within 2x of oldest first";
  if (set == &paper_updates) goal += "; newest first < 1 s";
  row("import of " + s.what + " (" + std::to_string(s.changes) + "), native", fig, goal);
}

// Size of the contract's history, two million atoms unless the environment variable sets another.
std::size_t history_atoms() {
  const char* e = std::getenv("OV_CRDT_BENCH_HISTORY");
  return e ? static_cast<std::size_t>(std::atoll(e)) : 2000000;
}

// Written by BM_ContractSnapshotLoad, handed to the wasm bench and removed at the end of main. The
// process id keeps parallel runs apart.
const std::string& contract_snapshot_path() {
  static const std::string p = (std::filesystem::temp_directory_path() / ("ov_crdt_bench_contract_" + std::to_string(::getpid()) + ".snapshot")).string();
  return p;
}

// Set when contract() builds the document and 0 before that, so a reader must call contract()
// first.
double& contract_heap_mb() {
  static double mb = 0;
  return mb;
}

// Built on first use and shared by the contract benchmarks, which must leave it as it is. The live
// heap is the difference around the build, so what the finished contract still holds is counted
// and freed temporaries are not.
Contract& contract() {
  static std::unique_ptr<Contract> c;
  if (!c) {
    std::size_t before = heap_now();
    c = std::make_unique<Contract>(make_contract(history_atoms()));
    double mb = static_cast<double>(heap_now() - before) / 1e6;
    std::fprintf(stderr, "contract: %zu history atoms, live heap %.1f MB\n", history_atoms(), mb);
    row("300-page contract: live heap, native", fmt(mb, "MB"), "<= 128 MB");
    contract_heap_mb() = mb;
  }
  return *c;
}

void BM_ContractFork(benchmark::State& st) {
  auto& c = contract();
  std::size_t extra = 0;
  Timer tm;
  tm.run(st, [&] {
    std::size_t before = heap_now();
    auto f = c.doc.fork();
    // Read while the fork is alive, so that it shows what the fork adds to the document it came
    // from.
    extra = heap_now() - before;
    benchmark::DoNotOptimize(f);
  });
  st.counters["extra_heap_MB"] = static_cast<double>(extra) / 1e6;
  row("300-page contract: fork() with its whole history", fmt(tm.med(), "ms") + ", extra heap " + fmt(static_cast<double>(extra) / 1e6, "MB"),
      "<= 5 ms; extra heap <= 1 MB");
}

void BM_ContractForkAtMid(benchmark::State& st) {
  auto& c = contract();
  Timer tm;
  tm.run(st, [&] {
    auto f = c.doc.fork_at(c.mid);
    benchmark::DoNotOptimize(f);
  });
  row("300-page contract: fork_at a mid-history version (a replay)", fmt(tm.med(), "ms"), "report; <= 1 s");
}

// Four cached fork_at copies at different versions, as a comparison cache keeps them.
void BM_ContractFourForkAt(benchmark::State& st) {
  auto& c = contract();
  auto all = *c.doc.changes_between({}, c.doc.oplog_vv());
  std::size_t heap = 0;
  for (auto _ : st) {
    std::size_t before = heap_now();
    std::vector<Doc> cache;
    for (int q = 1; q <= 4; ++q) {
      // Picks changes at one, two, three and four fifths of the history: of 1,000 changes, those
      // at 200, 400, 600 and 800. The fork is at the change's first operation, with what that
      // depends on.
      const auto& ch = all[all.size() * static_cast<std::size_t>(q) / 5];
      cache.push_back(*c.doc.fork_at(Frontiers::of({Id{ch.meta.peer, ch.meta.start}})));
    }
    // Read before the vector goes out of scope, with the four copies still alive. The heap is the
    // result here, so no Timer is used.
    heap = heap_now() - before;
  }
  double mb = static_cast<double>(heap) / 1e6;
  st.counters["heap_MB"] = mb;
  row("300-page contract: four cached fork_at copies", fmt(mb, "MB") + " (" + fmt(mb / contract_heap_mb(), "x") + " the document's live heap)",
      "log chunks shared; <= 2x one document state");
}

void BM_ContractStateOnlyExport(benchmark::State& st) {
  auto& c = contract();
  std::size_t n = 0;
  Timer tm;
  tm.run(st, [&] { n = c.doc.export_state_only()->size(); });
  st.counters["KB"] = static_cast<double>(n) / 1000.0;
  row("300-page contract: state-only export", fmt(tm.med(), "ms") + " (" + fmt(static_cast<double>(n) / 1000.0, "KB") + ")", "<= 50 ms");
}

// Times the load of `blob` into a fresh document; the document is destroyed after the clock stops,
// and its destruction is timed on its own. `heap` receives the live heap the loaded document holds.
struct LoadTimes {
  Timer load;
  std::vector<double> destroy;
  std::size_t heap = 0;
  void run(benchmark::State& st, const Bytes& blob) {
    for (auto _ : st) {
      std::size_t before = heap_now();
      auto t = std::chrono::steady_clock::now();
      // Creating the document counts as part of the load.
      auto d = std::make_unique<Doc>(5);
      auto r = d->import(blob);
      load.ms.push_back(ms_since(t));
      heap = heap_now() - before;
      if (!r) {
        std::fprintf(stderr, "load failed: %s\n", r.error().message.c_str());
        std::exit(1);
      }
      st.PauseTiming();
      t = std::chrono::steady_clock::now();
      d.reset();
      destroy.push_back(ms_since(t));
      st.ResumeTiming();
    }
  }
  std::string figure() const {
    // The first load stands beside the median, which would hide one-time costs that fall on it.
    return fmt(load.med(), "ms") + " (first " + fmt(load.ms.empty() ? 0 : load.ms[0], "ms") + "; destroy " + fmt(median(destroy), "ms") + ")";
  }
};

void BM_ContractStateOnlyLoad(benchmark::State& st) {
  auto& c = contract();
  // Exported ahead of the loop, so that loading alone is timed.
  auto so = *c.doc.export_state_only();
  LoadTimes lt;
  lt.run(st, so);
  row("300-page contract: state-only load", lt.figure(), "<= 50 ms");
}

void BM_ContractSnapshotExport(benchmark::State& st) {
  auto& c = contract();
  std::size_t n = 0;
  Timer tm;
  tm.run(st, [&] { n = c.doc.export_snapshot()->size(); });
  st.counters["KB"] = static_cast<double>(n) / 1000.0;
  row("300-page contract: full snapshot export, native", fmt(tm.med(), "ms") + " (" + fmt(static_cast<double>(n) / 1000.0, "KB") + ")", "<= 50 ms");
}

void BM_ContractSnapshotLoad(benchmark::State& st) {
  auto& c = contract();
  auto snap = *c.doc.export_snapshot();
  LoadTimes lt;
  lt.run(st, snap);
  st.counters["live_heap_MB"] = static_cast<double>(lt.heap) / 1e6;
  row("300-page contract: full snapshot load into a fresh document, native", lt.figure(), "<= 50 ms");
  // The goal is the heap measured when contract() built the document by edits, not a fixed number.
  row("300-page contract: live heap after the snapshot load, native", fmt(static_cast<double>(lt.heap) / 1e6, "MB"),
      "no more than the document built by edits (" + fmt(contract_heap_mb(), "MB") + ")");
  // the wasm bench loads the same snapshot
  std::ofstream(contract_snapshot_path(), std::ios::binary).write(reinterpret_cast<const char*>(snap.data()), static_cast<std::streamsize>(snap.size()));
}

void BM_ContractChangesBetweenAll(benchmark::State& st) {
  auto& c = contract();
  auto vv = c.doc.oplog_vv();
  Timer tm;
  tm.run(st, [&] { benchmark::DoNotOptimize(c.doc.changes_between({}, vv)); });
  row("300-page contract: changes_between over the whole history", fmt(tm.med(), "ms"), "<= 200 ms");
}

void BM_ContractChangesBetweenLast50k(benchmark::State& st) {
  auto& c = contract();
  auto vv = c.doc.oplog_vv();
  // Starts as the full version and is set back by 16,666 (50,000 / 3 in whole numbers) for the
  // peers other than 0xA, but not below 0: a peer at 20,000 starts from 3,334, one at 10,000 from
  // 0. Peer 0xA keeps its full count, so its changes stay out of the range.
  VersionVector from = vv;
  for (auto& [p, n] : vv.entries())
    if (p != 0xA) from.set(p, std::max<Counter>(0, n - 50000 / 3));
  Timer tm;
  tm.run(st, [&] { benchmark::DoNotOptimize(c.doc.changes_between(from, vv)); });
  row("300-page contract: changes_between over the last 50,000 atoms", fmt(tm.med(), "ms"), "<= 50 ms");
}

void BM_Keystroke(benchmark::State& st) {
  auto& c = contract();
  // Types into a fork, so that the shared contract stays unchanged for the other benchmarks.
  auto f = *c.doc.fork();
  Bytes last;
  // With a listener in place, the timed commit also pays for producing and copying out the update,
  // as it would when a peer is connected.
  auto sub = f.on_local_update([&](std::span<const std::uint8_t> u) { last.assign(u.begin(), u.end()); });
  auto body = std::get<List>(f.root_map("doc").get("children"));
  // Relies on the contract's shape: block 150 of the body must have a sixth child whose first
  // child is a text. std::get throws on any other kind.
  auto clause = std::get<Map>(body.get(150));
  auto para = std::get<Map>(std::get<List>(clause.get("children")).get(5));
  auto t = std::get<Text>(std::get<List>(para.get("children")).get(0));
  // Starts in the middle and moves on with each insert, so that the characters follow one another
  // as in typing.
  std::size_t pos = t.size() / 2;
  Timer tm;
  tm.run(st, [&] {
    (void)t.insert(pos++, "k");
    (void)f.commit();
  });
  st.counters["update_bytes"] = static_cast<double>(last.size());
  st.counters["median_us"] = tm.med() * 1000;
  row("typing path: one keystroke in a mid-document paragraph, native", "median " + fmt(tm.med() * 1000, "us"), "median <= 5 us");
}

void BM_KeystrokeImport(benchmark::State& st) {
  auto& c = contract();
  auto f = *c.doc.fork();
  // Forked before the typing starts, so that it lacks the updates made on f and can take them in
  // order.
  auto g = *c.doc.fork();
  std::vector<Bytes> ups;
  auto sub = f.on_local_update([&](std::span<const std::uint8_t> u) { ups.emplace_back(u.begin(), u.end()); });
  auto body = std::get<List>(f.root_map("doc").get("children"));
  auto clause = std::get<Map>(body.get(150));
  auto para = std::get<Map>(std::get<List>(clause.get("children")).get(5));
  auto t = std::get<Text>(std::get<List>(para.get("children")).get(0));
  std::size_t pos = t.size() / 2;
  // The updates are made beforehand, so that the loop times the import alone. Their number matches
  // the 20,000 iterations registered below.
  for (int i = 0; i < 20000; ++i) {
    (void)t.insert(pos++, "k");
    (void)f.commit();
  }
  std::size_t i = 0;
  Timer tm;
  tm.run(st, [&] {
    // Past the last update a pass would do nothing and pull the median down, so the iterations
    // should not outnumber the updates.
    if (i < ups.size()) (void)g.import(ups[i++]);
  });
  st.counters["median_us"] = tm.med() * 1000;
  row("the other side: import of that update, native", "median " + fmt(tm.med() * 1000, "us"), "median <= 10 us");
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
    // Small parts are left out of the list but still counted in the totals.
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
// For each set oldest first is registered ahead of the other two, because their ratios divide by
// its median.
BENCHMARK_CAPTURE(BM_ImportEachUpdate, paper_oldest_first, &paper_updates, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportEachUpdate, paper_newest_first, &paper_updates, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportEachUpdate, paper_shuffled, &paper_updates, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportEachUpdate, run_oldest_first, &run_updates, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportEachUpdate, run_newest_first, &run_updates, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportEachUpdate, run_shuffled, &run_updates, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportEachUpdate, script_oldest_first, &script_updates, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportEachUpdate, script_newest_first, &script_updates, 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_ImportEachUpdate, script_shuffled, &script_updates, 2)->Unit(benchmark::kMillisecond)->Iterations(3);
// A fixed count, because the text grows with each pass; BM_KeystrokeImport has prepared just as
// many updates.
BENCHMARK(BM_Keystroke)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_KeystrokeImport)->Unit(benchmark::kMicrosecond)->Iterations(20000);
BENCHMARK(BM_ContractFork)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractForkAtMid)->Unit(benchmark::kMillisecond)->Iterations(2);
// One pass is enough, as the figure wanted is the heap and not the time.
BENCHMARK(BM_ContractFourForkAt)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ContractStateOnlyExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractStateOnlyLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractSnapshotExport)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractSnapshotLoad)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ContractChangesBetweenAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContractChangesBetweenLast50k)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Untimed, so it comes after the benchmarks. It replays the trace itself if a filter kept that
  // from happening earlier.
  print_snapshot_layout("automerge-paper.json.gz");
  std::printf("\n== targets, native\n");
  for (auto& r : rows()) std::printf("%-72s %-34s goal %s\n", r.what.c_str(), r.figure.c_str(), r.goal.c_str());
  // Flushed before the child process starts, so that its output comes after this table when stdout
  // is a pipe or a file.
  std::fflush(stdout);
  // Becomes 1 when the wasm bench ran and failed. A skipped wasm bench or a missed goal leaves it
  // 0.
  int rc = 0;
  std::filesystem::path dist = OV_CRDT_WASM_DIST;
  // Needs both the built module and a node that starts; otherwise a line says that the wasm bench
  // was skipped.
  if (std::filesystem::exists(dist / "index.js") && std::system("node --version > /dev/null 2>&1") == 0) {
    std::string cmd = std::string("node ") + OV_CRDT_WASM_BENCH + " " + dist.string() + " " + OV_SHARED_DATA;
    // The snapshot exists if BM_ContractSnapshotLoad ran; a filter can leave it out, and the
    // argument is then dropped.
    if (std::filesystem::exists(contract_snapshot_path())) cmd += " " + contract_snapshot_path();
    std::printf("\n== targets, wasm under node: %s\n", cmd.c_str());
    std::fflush(stdout);
    rc = std::system(cmd.c_str()) == 0 ? 0 : 1;
  } else {
    std::printf("== wasm bench skipped (no %s)\n", (dist / "index.js").c_str());
  }
  std::error_code ec;
  // The error code form does not throw, and a snapshot that was not written is no error.
  std::filesystem::remove(contract_snapshot_path(), ec);
  return rc;
}
