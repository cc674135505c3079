// Word import benchmarks: the largest shared contract (goal: under 60 ms, and ten times faster
// than pandoc's conversion of the same file to Markdown, timed beside it), a generated contract of
// about 300 pages written as a Word package here (goal: under 500 ms), and the time and peak heap
// of every shared contract, printed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ov_docx/import/import.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/xml.hpp"
#include "ov_fixtures/generate.hpp"
#include "ov_fixtures/import.hpp"

// The heap counters of docx_bench.cpp.
std::size_t bench_heap_now();
void bench_heap_peak_reset();
std::size_t bench_heap_peak();

namespace {

using ov_docx::package::Bytes;

Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path shared() { return OV_SHARED_DATA; }

double import_ms(const Bytes& bytes, std::size_t* peak = nullptr) {
  auto gen = ov_model::IdGen::seeded(1);
  const std::size_t before = bench_heap_now();
  bench_heap_peak_reset();
  const auto t0 = std::chrono::steady_clock::now();
  auto out = ov_docx::import::import(bytes, gen);
  const auto t1 = std::chrono::steady_clock::now();
  if (peak) *peak = bench_heap_peak() - before;
  if (!out) std::fprintf(stderr, "import failed: %s\n", out.error().text().c_str());
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// ---- A Word package of a generated contract ------------------------------------------------

constexpr const char* kNs =
    "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"";

struct Writer {
  std::string body;
  std::string notes;
  int note_id = 1;

  void runs(const std::vector<ov_model::Inline>& inlines) {
    for (const auto& in : inlines) {
      if (const auto* t = in.get_if<ov_model::Text>()) {
        body += "<w:r>";
        if (!t->marks.empty()) body += "<w:rPr><w:b/></w:rPr>";
        body += "<w:t xml:space=\"preserve\">" + ov_docx::xml::esc(t->text) + "</w:t></w:r>";
      } else if (const auto* f = in.get_if<ov_model::Footnote>()) {
        const std::string id = std::to_string(note_id++);
        body += "<w:r><w:footnoteReference w:id=\"" + id + "\"/></w:r>";
        notes += "<w:footnote w:id=\"" + id + "\">";
        for (const auto& p : f->paragraphs)
          notes += "<w:p><w:r><w:t xml:space=\"preserve\">" + ov_docx::xml::esc(p.plain_text()) + "</w:t></w:r></w:p>";
        notes += "</w:footnote>";
      } else if (in.get_if<ov_model::HardBreak>()) {
        body += "<w:r><w:br/></w:r>";
      }
    }
  }
  void para(const std::vector<ov_model::Inline>& inlines, const std::string& ppr) {
    body += "<w:p>" + (ppr.empty() ? std::string() : "<w:pPr>" + ppr + "</w:pPr>");
    runs(inlines);
    body += "</w:p>";
  }
  void blocks(const std::vector<ov_model::Block>& list, int level, int list_level) {
    for (const auto& b : list) {
      if (const auto* p = b.get_if<ov_model::Paragraph>()) {
        para(p->inlines, list_level >= 0 ? "<w:numPr><w:ilvl w:val=\"" + std::to_string(list_level) +
                                               "\"/><w:numId w:val=\"2\"/></w:numPr>"
                                         : "");
      } else if (const auto* c = b.get_if<ov_model::Clause>()) {
        para(c->heading, "<w:pStyle w:val=\"Heading" + std::to_string(std::min(level + 1, 9)) +
                             "\"/><w:numPr><w:ilvl w:val=\"" + std::to_string(std::min(level, 8)) +
                             "\"/><w:numId w:val=\"1\"/></w:numPr>");
        blocks_of(c->children, level + 1);
      } else if (const auto* l = b.get_if<ov_model::List>()) {
        for (const auto& item : l->items) blocks(item.blocks, level, std::min(list_level + 1, 8));
      } else if (const auto* t = b.get_if<ov_model::Table>()) {
        body += "<w:tbl>";
        for (const auto& row : t->rows) {
          body += "<w:tr>";
          for (const auto& cell : row.cells) {
            body += "<w:tc>";
            blocks(cell.blocks, level, -1);
            body += "</w:tc>";
          }
          body += "</w:tr>";
        }
        body += "</w:tbl>";
      }
    }
  }
  void blocks_of(const std::vector<ov_model::Block>& bs, int level) { blocks(bs, level, -1); }
};

std::string styles_part() {
  std::string s = std::string("<w:styles ") + kNs + ">"
                  "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\"/><w:sz w:val=\"22\"/>"
                  "<w:lang w:val=\"en-GB\"/></w:rPr></w:rPrDefault></w:docDefaults>"
                  "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>";
  for (int i = 1; i <= 9; ++i)
    s += "<w:style w:type=\"paragraph\" w:styleId=\"Heading" + std::to_string(i) + "\"><w:name w:val=\"heading " +
         std::to_string(i) + "\"/><w:basedOn w:val=\"Normal\"/><w:rPr><w:b/></w:rPr></w:style>";
  return s + "</w:styles>";
}

std::string numbering_part() {
  std::string s = std::string("<w:numbering ") + kNs + "><w:abstractNum w:abstractNumId=\"0\">";
  std::string text;
  for (int i = 0; i < 9; ++i) {
    text += (i ? "." : "") + std::string("%") + std::to_string(i + 1);
    s += "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"" + text +
         "\"/></w:lvl>";
  }
  s += "</w:abstractNum><w:abstractNum w:abstractNumId=\"1\">";
  for (int i = 0; i < 9; ++i)
    s += "<w:lvl w:ilvl=\"" + std::to_string(i) + "\"><w:numFmt w:val=\"lowerLetter\"/><w:lvlText w:val=\"(%" +
         std::to_string(i + 1) + ")\"/><w:pPr><w:ind w:left=\"" + std::to_string(720 * (i + 1)) + "\"/></w:pPr></w:lvl>";
  return s + "</w:abstractNum><w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
             "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
}

// The generated contract of about `pages` pages as a Word package, with a footer, footnotes,
// numbering and heading styles.
Bytes generated_docx(std::size_t pages) {
  auto fixture = ov_fixtures::generate(ov_fixtures::Spec::pages(11, pages));
  if (!fixture) return {};
  auto doc = ov_fixtures::import::to_document(*fixture);
  if (!doc) return {};
  Writer w;
  w.blocks_of(doc->blocks, 0);
  ov_docx::package::Package p;
  auto put = [&](std::string name, const std::string& text) { p.set(std::move(name), Bytes(text.begin(), text.end())); };
  const std::string rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  put("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  put("_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                     "<Relationship Id=\"rId1\" Type=\"" + rel + "officeDocument\" Target=\"word/document.xml\"/></Relationships>");
  put("word/document.xml", std::string("<w:document ") + kNs + "><w:body>" + w.body +
                               "<w:sectPr><w:footerReference w:type=\"default\" r:id=\"rF\"/></w:sectPr></w:body></w:document>");
  put("word/_rels/document.xml.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
      "<Relationship Id=\"rS\" Type=\"" + rel + "styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rN\" Type=\"" + rel + "numbering\" Target=\"numbering.xml\"/>"
      "<Relationship Id=\"rFn\" Type=\"" + rel + "footnotes\" Target=\"footnotes.xml\"/>"
      "<Relationship Id=\"rF\" Type=\"" + rel + "footer\" Target=\"footer1.xml\"/></Relationships>");
  put("word/styles.xml", styles_part());
  put("word/numbering.xml", numbering_part());
  put("word/footnotes.xml", std::string("<w:footnotes ") + kNs + ">" + w.notes + "</w:footnotes>");
  put("word/footer1.xml", std::string("<w:ftr ") + kNs + "><w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>"
                          "<w:r><w:t xml:space=\"preserve\">Page </w:t></w:r><w:fldSimple w:instr=\"PAGE\"/></w:p></w:ftr>");
  return p.write();
}

void BM_ImportLargestContract(benchmark::State& state) {
  const auto path = shared() / "docx/contracts/common-paper-csa-with-sla.docx";
  const Bytes bytes = read_file(path);
  std::size_t peak = 0;
  for (auto _ : state) {
    auto gen = ov_model::IdGen::seeded(1);
    auto out = ov_docx::import::import(bytes, gen);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out);
  }
  import_ms(bytes, &peak);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  // pandoc beside it: the median of three conversions to Markdown, process start included.
  std::vector<double> times;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    const int rc = std::system(("pandoc -f docx -t markdown -o /dev/null '" + path.string() + "' 2>/dev/null").c_str());
    const auto t1 = std::chrono::steady_clock::now();
    if (rc != 0) break;
    times.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  if (!times.empty()) {
    std::sort(times.begin(), times.end());
    state.counters["pandoc_ms"] = times[times.size() / 2];
  }
  state.SetLabel("common-paper-csa-with-sla.docx (goal: under 60 ms, a tenth of pandoc_ms)");
}
BENCHMARK(BM_ImportLargestContract)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_ImportGenerated300Pages(benchmark::State& state) {
  static const Bytes bytes = generated_docx(300);
  if (bytes.empty()) {
    state.SkipWithError("the generated contract could not be made");
    return;
  }
  std::uint64_t paragraphs = 0;
  for (auto _ : state) {
    auto gen = ov_model::IdGen::seeded(1);
    auto out = ov_docx::import::import(bytes, gen);
    if (!out) {
      state.SkipWithError(out.error().text().c_str());
      return;
    }
    paragraphs = out->report.paragraphs + out->report.clauses;
    benchmark::DoNotOptimize(out);
  }
  std::size_t peak = 0;
  import_ms(bytes, &peak);
  state.counters["peak_heap_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["blocks"] = static_cast<double>(paragraphs);
  state.SetLabel("generated contract of about 300 pages, " + std::to_string(bytes.size() / 1024) +
                 " KiB (goal: under 500 ms)");
}
BENCHMARK(BM_ImportGenerated300Pages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Every shared contract once more, its best of five imports and its peak heap printed.
void BM_EveryContract(benchmark::State& state) {
  std::vector<std::filesystem::path> files;
  for (const auto& e : std::filesystem::directory_iterator(shared() / "docx/contracts"))
    if (e.path().extension() == ".docx") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  for (auto _ : state) {
    std::printf("%-62s %9s %10s\n", "contract", "ms", "peak MB");
    for (const auto& f : files) {
      const Bytes bytes = read_file(f);
      double best = 1e9;
      std::size_t peak = 0;
      for (int i = 0; i < 5; ++i) best = std::min(best, import_ms(bytes, &peak));
      std::printf("%-62s %9.2f %10.2f\n", f.filename().c_str(), best, static_cast<double>(peak) / 1e6);
    }
  }
}
BENCHMARK(BM_EveryContract)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
