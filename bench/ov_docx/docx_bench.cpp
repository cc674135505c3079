// Word package benchmarks: reading the largest shared contract and parsing every XML part of it
// (goal: under 10 ms), and parsing a generated 64 MiB document part (goal: at least 200 MB/s), with
// the peak heap of that parse.

// The replacement operators below allocate with malloc and release with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <pugixml.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <fstream>
#include <iterator>
#include <new>
#include <string>

#include "ov_docx/import/texts.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/xml.hpp"

// Heap in use and its peak, counting both operator new and the XML parser's own allocations.
namespace {
std::atomic<std::size_t> g_now{0}, g_peak{0};
void note_alloc(void* p) {
  if (!p) return;
  const std::size_t n = g_now.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t pk = g_peak.load();
  while (n > pk && !g_peak.compare_exchange_weak(pk, n)) {
  }
}
void note_free(void* p) {
  if (p) g_now.fetch_sub(malloc_usable_size(p));
}
void* counted_malloc(std::size_t n) {
  void* p = std::malloc(n ? n : 1);
  note_alloc(p);
  return p;
}
void counted_free(void* p) {
  note_free(p);
  std::free(p);
}
}  // namespace

// The heap counters, for the import benchmarks beside these (import_bench.cpp).
std::size_t bench_heap_now() { return g_now.load(); }
void bench_heap_peak_reset() { g_peak = g_now.load(); }
std::size_t bench_heap_peak() { return g_peak.load(); }

void* operator new(std::size_t n) {
  void* p = counted_malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using namespace ov_docx;

std::vector<std::uint8_t> csa_bytes() {
  const std::string path = std::string(OV_SHARED_DATA) + "/docx/contracts/common-paper-csa-with-sla.docx";
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.empty()) {
    std::fprintf(stderr, "missing %s\n", path.c_str());
    std::exit(1);
  }
  return bytes;
}

void BM_ReadAndParseContract(benchmark::State& state) {
  const auto bytes = csa_bytes();
  std::size_t parts = 0, nodes = 0, text_bytes = 0;
  for (auto _ : state) {
    auto package = package::Package::read_limited(bytes, package::LIMITS);
    if (!package) {
      state.SkipWithError(package.error().c_str());
      return;
    }
    import::Texts texts(*package);
    parts = nodes = text_bytes = 0;
    for (const auto& [name, text] : texts.texts) {
      auto tree = xml::parse(text);
      if (!tree) {
        state.SkipWithError(tree.error().c_str());
        return;
      }
      ++parts;
      nodes += tree->size();
      text_bytes += text.size();
      benchmark::DoNotOptimize(tree);
    }
  }
  state.SetLabel("common-paper-csa-with-sla.docx (" + std::to_string(bytes.size() / 1024) + " KiB, " +
                 std::to_string(parts) + " XML parts, " + std::to_string(text_bytes / 1024) + " KiB of XML, " +
                 std::to_string(nodes) + " nodes); goal: under 10 ms");
}
BENCHMARK(BM_ReadAndParseContract)->Unit(benchmark::kMillisecond);

// A document part of about `size` bytes as Word writes one: paragraphs with properties, runs with
// properties and text, bookmarks and the occasional tracked change.
const std::string& generated_part(std::size_t size) {
  static std::string text;
  if (!text.empty()) return text;
  text.reserve(size + 4096);
  text +=
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<w:document xmlns:wpc=\"http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas\" "
      "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
      "xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
      "xmlns:v=\"urn:schemas-microsoft-com:vml\" "
      "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
      "xmlns:w10=\"urn:schemas-microsoft-com:office:word\" "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
      "xmlns:w14=\"http://schemas.microsoft.com/office/word/2010/wordml\" "
      "xmlns:wne=\"http://schemas.microsoft.com/office/word/2006/wordml\" mc:Ignorable=\"w14\"><w:body>";
  const char* words[] = {"Customer", "shall", "pay", "the", "Fees", "within", "thirty", "(30)", "days", "of",
                         "the", "invoice", "date", "&amp;", "Provider", "will", "deliver", "Services"};
  std::size_t n = 0;
  while (text.size() < size) {
    text += "<w:p w14:paraId=\"1A2B3C4D\" w:rsidR=\"00A12B3C\" w:rsidRDefault=\"00A12B3C\"><w:pPr><w:pStyle w:val=\"Heading2\"/>"
            "<w:numPr><w:ilvl w:val=\"1\"/><w:numId w:val=\"3\"/></w:numPr><w:spacing w:after=\"120\"/><w:jc w:val=\"both\"/></w:pPr>";
    if (n % 7 == 0) text += "<w:bookmarkStart w:id=\"" + std::to_string(n) + "\" w:name=\"_Ref" + std::to_string(n) + "\"/>";
    for (int r = 0; r < 4; ++r) {
      text += "<w:r w:rsidRPr=\"00B45\"><w:rPr><w:rFonts w:ascii=\"Calibri\" w:hAnsi=\"Calibri\"/>";
      if (r == 1) text += "<w:b/><w:bCs/>";
      text += "<w:sz w:val=\"22\"/></w:rPr><w:t xml:space=\"preserve\">";
      for (int k = 0; k < 8; ++k) {
        text += words[(n * 7 + static_cast<std::size_t>(r * 3 + k)) % 18];
        text += ' ';
      }
      text += "</w:t></w:r>";
    }
    if (n % 11 == 0)
      text += "<w:ins w:id=\"" + std::to_string(n) + "\" w:author=\"Counsel\" w:date=\"2024-03-05T14:30:00Z\">"
              "<w:r><w:t>inserted words</w:t></w:r></w:ins>";
    if (n % 7 == 0) text += "<w:bookmarkEnd w:id=\"" + std::to_string(n) + "\"/>";
    text += "</w:p>";
    ++n;
  }
  text += "<w:sectPr><w:pgSz w:w=\"12240\" w:h=\"15840\"/></w:sectPr></w:body></w:document>";
  return text;
}

void BM_ParseGeneratedPart(benchmark::State& state) {
  const std::string& text = generated_part(64u << 20);
  pugi::set_memory_management_functions(counted_malloc, counted_free);
  std::size_t nodes = 0, peak = 0;
  for (auto _ : state) {
    const std::size_t before = g_now.load();
    g_peak = before;
    auto tree = xml::parse(text);
    if (!tree) {
      state.SkipWithError(tree.error().c_str());
      return;
    }
    nodes = tree->size();
    peak = std::max(peak, g_peak.load() - before);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.SetLabel("generated document part, " + std::to_string(text.size() >> 20) + " MiB, " + std::to_string(nodes) +
                 " nodes; goal: at least 200 MB/s; peak heap " + std::to_string(peak >> 20) + " MiB");
}
BENCHMARK(BM_ParseGeneratedPart)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same part through the XML parser alone (a copy parsed in place with the same options), the
// floor under the figure above on this machine.
void BM_ParserAloneOnGeneratedPart(benchmark::State& state) {
  const std::string& text = generated_part(64u << 20);
  constexpr unsigned kOptions = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_wconv_attribute |
                                pugi::parse_eol | pugi::parse_comments | pugi::parse_pi |
                                pugi::parse_ws_pcdata | pugi::parse_doctype;
  for (auto _ : state) {
    std::unique_ptr<char[]> copy(new char[text.size()]);
    std::memcpy(copy.get(), text.data(), text.size());
    pugi::xml_document doc;
    auto result = doc.load_buffer_inplace(copy.get(), text.size(), kOptions, pugi::encoding_utf8);
    if (!result) state.SkipWithError(result.description());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.SetLabel("reference: the XML parser alone on the same 64 MiB part");
}
BENCHMARK(BM_ParserAloneOnGeneratedPart)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

// A running program keeps the memory it frees for its next allocations, while the benchmark's
// repeated runs would hand it back to the system and fault every page in again, which on a
// virtual machine can cost more than the parse itself. The heap therefore keeps what is freed,
// and the first parse of the generated part, on fresh memory, is timed and printed on its own.
int main(int argc, char** argv) {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  const std::string& text = generated_part(64u << 20);
  const auto start = std::chrono::steady_clock::now();
  auto tree = ov_docx::xml::parse(text);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (!tree) return 1;
  std::printf("first parse of the generated 64 MiB part, on fresh memory: %.0f ms (%.0f MB/s)\n", ms,
              static_cast<double>(text.size()) / 1e3 / ms);
  tree = ov_docx::xml::parse("<x/>");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
