// Document store benchmarks on a 300-page contract: opening it with a long history, one save
// of a small edit, and recording a named version.
// Goals: open < 150 ms, save < 5 ms, version < 50 ms.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <iostream>

#include <ov_crdt/crdt.hpp>

#include "ov_model/pm.hpp"
#include "ov_store/store.hpp"

namespace {

using ov_store::Access;
using ov_store::Store;

std::filesystem::path temp_folder() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "ov-store-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  return tmpl;
}

std::string id_of(int n) {
  std::string digits = std::to_string(n);
  std::string out = "01JC";
  out.append(22 - digits.size(), '0');
  out += digits;
  return out;
}

// A contract of `paragraphs` paragraphs of about 400 characters each.
ov_store::Document large_document(int paragraphs) {
  ov_store::Json content = ov_store::Json::array();
  for (int i = 0; i < paragraphs; ++i) {
    std::string text;
    while (text.size() < 400) {
      text += "The Seller shall deliver the Goods on the Delivery Date ";
      text += std::to_string(i);
      text += ". ";
    }
    content.push_back({{"type", "paragraph"},
                       {"attrs", {{"id", id_of(i + 1)}}},
                       {"content", ov_store::Json::array({{{"type", "text"}, {"text", text}}})}});
  }
  ov_store::Json tree = {{"type", "doc"}, {"content", content}};
  auto pm = ov_model::pm::PmNode::from_json(tree);
  auto doc = ov_store::Document::from_pm(*pm, "en");
  if (!doc) std::abort();
  return std::move(*doc);
}

// Texts are built by appending: a literal in front of a string trips a false -Wrestrict warning
// of g++ 12 in optimised builds.
std::string text_of(std::string_view head, int n) {
  std::string out(head);
  out += std::to_string(n);
  return out;
}

// About 300 pages: 2,250 paragraphs of about 400 characters.
constexpr int kParagraphs = 2250;

// A small edit as the editor makes it: a few characters typed into one paragraph's text.
void small_edit(Store& s, int i) {
  auto top = s.doc().root_map("doc").get("children");
  auto* blocks = std::get_if<ov_crdt::List>(&top);
  if (blocks == nullptr || blocks->size() == 0) std::abort();
  auto para = blocks->get(static_cast<std::size_t>(i * 37) % blocks->size());
  auto* map = std::get_if<ov_crdt::Map>(&para);
  if (map == nullptr) std::abort();
  auto inner = map->get("children");
  auto* runs = std::get_if<ov_crdt::List>(&inner);
  if (runs == nullptr || runs->size() == 0) std::abort();
  auto first = runs->get(0);
  auto* text = std::get_if<ov_crdt::Text>(&first);
  if (text == nullptr) std::abort();
  if (!text->insert(0, text_of("edit ", i % 10))) std::abort();
  if (!s.doc().commit()) std::abort();
}

struct Fixture {
  std::filesystem::path dir = temp_folder();
  std::filesystem::path file = dir / "Large.ovdoc";
  ~Fixture() { std::filesystem::remove_all(dir); }
};

// The contract (about 900 KB of text), 3,000 saves of history, the last 299 after the newest
// snapshot: the most an open ever replays after a save.
void BM_OpenLargeDocument(benchmark::State& state) {
  Fixture f;
  {
    auto s = Store::create(f.file, large_document(kParagraphs));
    if (!s) std::abort();
    int i = 0;
    while (i < 2700 || s->ops_since_snapshot() != 0) small_edit(*s, i++), (void)s->save();
    for (int k = 0; k < 299; ++k) small_edit(*s, i++), (void)s->save();
    state.counters["ops_since_snapshot"] = s->ops_since_snapshot();
    state.counters["saves"] = i + 1;
  }
  state.counters["file_kb"] = static_cast<double>(std::filesystem::file_size(f.file)) / 1024;
  for (auto _ : state) {
    auto s = Store::open(f.file);
    if (!s) state.SkipWithError(s.error().text().c_str());
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_OpenLargeDocument)->Unit(benchmark::kMillisecond);

void BM_SaveSmallEdit(benchmark::State& state) {
  Fixture f;
  auto s = Store::create(f.file, large_document(kParagraphs));
  if (!s) std::abort();
  int i = 0;
  for (auto _ : state) {
    small_edit(*s, i++);
    auto r = s->save();
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
}
BENCHMARK(BM_SaveSmallEdit)->Unit(benchmark::kMillisecond);

void BM_CreateVersion(benchmark::State& state) {
  Fixture f;
  auto s = Store::create(f.file, large_document(kParagraphs));
  if (!s) std::abort();
  int i = 0;
  for (auto _ : state) {
    small_edit(*s, i++);
    auto v = s->create_version(text_of("Draft ", i));
    if (!v) state.SkipWithError(v.error().text().c_str());
  }
}
BENCHMARK(BM_CreateVersion)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
