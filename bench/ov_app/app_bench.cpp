// Command layer benchmarks, per call through the dispatcher as the page's calls arrive, on a
// 300-page generated contract. The handlers of the first three do no work of their own, so they
// time the layer itself: core_info and a three-text decode (goal < 5 µs), a hop to the task pool
// and back (goal < 50 µs); then doc_status (goal < 50 µs) and a one-keystroke doc_update (goal
// < 200 µs) on the contract; doc_compare's copy under the session (goal < 100 ms) and the whole
// command beside it.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include <ov_crdt/crdt.hpp>

#include "ov_app/app.hpp"
#include "ov_app/comparing.hpp"
#include "ov_app/open.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_store/store.hpp"
#include "ov_webview/fake_shell.hpp"

namespace {

namespace fs = std::filesystem;
using ov_app::App;
using ov_webview::Answer;

struct Sink final : ov_webview::AnswerSink {
  std::mutex m;
  std::condition_variable cv;
  bool got = false;
  bool error = false;
  std::optional<Answer> kept;  // the answer itself, when asked for
  bool keep = false;
  void deliver(Answer a) override {
    std::lock_guard l(m);
    error = std::holds_alternative<ov_webview::ErrorText>(a);
    if (keep) kept = std::move(a);
    got = true;
    cv.notify_one();
  }
  void wait() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return got; });
  }
};

// Calls the command as the main thread would, and waits for its answer.
bool call(App& app, const char* command, ov_webview::Body body) {
  auto sink = std::make_shared<Sink>();
  ov_app::dispatch(app, {command, std::move(body), ov_webview::Reply(sink)});
  sink->wait();
  return !sink->error;
}

struct Layer {
  Layer() : app(shell, {.executable = fs::path("/nonexistent/orvane")}) {
    ov_app::install_commands(app);
    auto none = [](App&, ov_app::Args&) -> Answer { return ov_webview::Json(nullptr); };
    app.commands().set("deal_apply_sheet_sync", none);
    app.commands().set("doc_view", none);
  }
  ov_webview::FakeShell shell;
  App app;
};

void BM_CoreInfo(benchmark::State& state) {
  Layer l;
  for (auto _ : state)
    if (!call(l.app, "core_info", ov_webview::JsonText{"{}"})) state.SkipWithError("refused");
  state.SetLabel("goal < 5 us per call");
}
BENCHMARK(BM_CoreInfo)->Unit(benchmark::kMicrosecond);

void BM_ThreeTextDecode(benchmark::State& state) {
  Layer l;
  const std::string body = R"({"label":"Purchase Price","oldValue":"EUR 12,500,000","newValue":"EUR 13,000,000"})";
  for (auto _ : state)
    if (!call(l.app, "deal_apply_sheet_sync", ov_webview::JsonText{body})) state.SkipWithError("refused");
  state.SetLabel("goal < 5 us per call");
}
BENCHMARK(BM_ThreeTextDecode)->Unit(benchmark::kMicrosecond);

void BM_AsyncHop(benchmark::State& state) {
  Layer l;
  for (auto _ : state)
    if (!call(l.app, "doc_view", ov_webview::JsonText{"{}"})) state.SkipWithError("refused");
  state.SetLabel("goal < 50 us per call");
}
BENCHMARK(BM_AsyncHop)->Unit(benchmark::kMicrosecond);

// The contract opened into a layer, and the page's replica of it.
struct Opened {
  Opened() {
    std::string tmpl = (fs::temp_directory_path() / "ov-app-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    ::setenv("OV_DATA", (dir / "data").c_str(), 1);
    auto created = ov_store::Store::create(dir / "Contract.ovdoc", ov_fixtures::generated(2026, 300));
    if (!created) std::abort();
    auto snapshot = created->snapshot();
    if (!snapshot) std::abort();
    {
      auto held = layer.app.open().lock();
      if (!held) std::abort();
      layer.app.open().replace(*held, ov_app::session_for(layer.app, std::move(*created)));
    }
    ov_model::crdt_io::configure(page);
    if (!page.import(*snapshot)) std::abort();
    sent = page.oplog_vv();
    text = first_text(page.root_map("doc").get("children"));
    if (!text) std::abort();
  }
  ~Opened() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  static std::optional<ov_crdt::Text> first_text(const ov_crdt::Entry& v) {
    if (auto* t = std::get_if<ov_crdt::Text>(&v)) return *t;
    if (auto* m = std::get_if<ov_crdt::Map>(&v)) return first_text(m->get("children"));
    if (auto* list = std::get_if<ov_crdt::List>(&v))
      for (std::size_t i = 0; i < list->size(); ++i)
        if (auto t = first_text(list->get(i))) return t;
    return std::nullopt;
  }
  // One keystroke in the page's replica, as one update.
  ov_webview::Bytes keystroke(std::size_t i) {
    if (!text->insert(i % 50, "x")) std::abort();
    if (!page.commit()) std::abort();
    auto u = page.export_updates(sent);
    if (!u) std::abort();
    sent = page.oplog_vv();
    return std::move(*u);
  }

  fs::path dir;
  Layer layer;
  ov_crdt::Doc page{0x5A6E};
  ov_crdt::VersionVector sent;
  std::optional<ov_crdt::Text> text;
};

void BM_DocStatus(benchmark::State& state) {
  Opened o;
  for (auto _ : state)
    if (!call(o.layer.app, "doc_status", ov_webview::JsonText{"{}"})) state.SkipWithError("refused");
  state.SetLabel("300-page contract; goal < 50 us per call");
}
BENCHMARK(BM_DocStatus)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeUpdate(benchmark::State& state) {
  Opened o;
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto update = o.keystroke(i++);
    state.ResumeTiming();
    if (!call(o.layer.app, "doc_update", std::move(update))) state.SkipWithError("refused");
  }
  state.SetLabel("300-page contract; goal < 200 us per call");
}
BENCHMARK(BM_KeystrokeUpdate)->Unit(benchmark::kMicrosecond);

// A version "Sent", then 100 keystrokes from the page; answers the version's id.
std::string version_before_keystrokes(Opened& o) {
  std::string id;
  {
    auto held = o.layer.app.open().lock();
    auto v = (**held)->create_version("Sent");
    if (!v) std::abort();
    id = v->id;
  }
  for (std::size_t i = 0; i < 100; ++i)
    if (!call(o.layer.app, "doc_update", o.keystroke(i))) std::abort();
  return id;
}

// What doc_compare holds the session for: finding the version, the version list, the
// version's document with its hash check, the current document, a copy of the history, the
// frontiers and the people. A version before 100 keystrokes is compared.
void BM_CompareCopyUnderSession(benchmark::State& state) {
  Opened o;
  const std::string id = version_before_keystrokes(o);
  for (auto _ : state) {
    auto held = o.layer.app.open().lock();
    auto copied = ov_app::copy_for_comparison(***held, id);
    if (!copied) state.SkipWithError(copied.error().c_str());
    benchmark::DoNotOptimize(copied);
  }
  state.SetLabel("300-page contract; goal < 100 ms holding the session");
}
BENCHMARK(BM_CompareCopyUnderSession)->Unit(benchmark::kMillisecond);

void BM_DocCompare(benchmark::State& state) {
  Opened o;
  const std::string id = version_before_keystrokes(o);
  const std::string args = "{\"from\":\"" + id + "\"}";
  for (auto _ : state)
    if (!call(o.layer.app, "doc_compare", ov_webview::JsonText{args})) state.SkipWithError("refused");
  state.SetLabel("300-page contract; the whole command, most of it after the session is released");
}
BENCHMARK(BM_DocCompare)->Unit(benchmark::kMillisecond);

// doc_view as the page calls it: the view of the 300-page contract, read under the session and
// computed after it, as the answer's JSON value (the label gives the size of its text).
void BM_DocView(benchmark::State& state) {
  Opened o;
  ov_app::install_commands(o.layer.app);  // the layer's doc_view does nothing
  for (auto _ : state)
    if (!call(o.layer.app, "doc_view", ov_webview::JsonText{"{}"})) state.SkipWithError("refused");
  auto sink = std::make_shared<Sink>();
  sink->keep = true;
  ov_app::dispatch(o.layer.app, {"doc_view", ov_webview::JsonText{"{}"}, ov_webview::Reply(sink)});
  sink->wait();
  std::size_t bytes = 0;
  if (sink->kept)
    if (auto* j = std::get_if<ov_webview::Json>(&*sink->kept)) bytes = j->dump().size();
  state.SetLabel("300-page contract, nothing changed between calls; the answer " + std::to_string(bytes / 1024) + " kB");
}
BENCHMARK(BM_DocView)->Unit(benchmark::kMillisecond);

// The view after another numbering preset (not timed), as the numbering style's round asks for it:
// the text is as before, the numbers are not.
void BM_DocViewAfterPreset(benchmark::State& state) {
  Opened o;
  ov_app::install_commands(o.layer.app);
  const char* presets[] = {"us_article", "swiss_art", "german_section", "decimal"};
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string args = std::string("{\"preset\":\"") + presets[i++ % 4] + "\"}";
    if (!call(o.layer.app, "doc_set_numbering_preset", ov_webview::JsonText{args})) state.SkipWithError("refused");
    state.ResumeTiming();
    if (!call(o.layer.app, "doc_view", ov_webview::JsonText{"{}"})) state.SkipWithError("refused");
  }
  state.SetLabel("300-page contract; goal: the round of the numbering style under 500 ms");
}
BENCHMARK(BM_DocViewAfterPreset)->Unit(benchmark::kMillisecond);

// The view after a keystroke (not timed): the text changed, so nothing of the last view is kept.
void BM_DocViewAfterKeystroke(benchmark::State& state) {
  Opened o;
  ov_app::install_commands(o.layer.app);
  std::size_t i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!call(o.layer.app, "doc_update", o.keystroke(i++))) state.SkipWithError("refused");
    state.ResumeTiming();
    if (!call(o.layer.app, "doc_view", ov_webview::JsonText{"{}"})) state.SkipWithError("refused");
  }
  state.SetLabel("300-page contract");
}
BENCHMARK(BM_DocViewAfterKeystroke)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
