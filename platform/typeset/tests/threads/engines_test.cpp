// Engines on several threads at once share only what never changes (the standard library's table,
// the element table, the default fonts): each lays out what one engine alone lays out.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "ov_typeset/typeset.hpp"

using namespace ov_typeset;

namespace {

// Set rules, show rules, contexts that measure and ask the page, boxes of text and headings: the
// paths that read the shared tables and the per-compilation memories.
std::string source() {
  std::string s =
      "#set page(paper: \"a5\", numbering: \"1\", header: context [P#here().page()])\n"
      "#set text(size: 10pt)\n#set par(justify: true)\n"
      "#let NL(lab) = context { let w = measure(lab).width\n box(lab)\n h(2em - w) }\n"
      "#show heading: it => block(above: 1em, below: 0.5em, text(weight: \"bold\", it.body))\n";
  for (int i = 1; i <= 30; ++i) {
    std::string n = std::to_string(i);
    s += "#heading[Clause " + n + "]\n#par[#NL([" + n + ".1])Terms of the agreement set out in clause " + n +
         " apply to the parties, align(left) and left + top alike.]\n\n";
  }
  s += "#link(<end>)[end] #context str(counter(page).at(<end>).first())\n\nEnd #metadata(none)<end>\n";
  return s;
}

std::vector<std::uint8_t> lay_out(const std::string& src) {
  auto d = default_fonts();
  MemoryWorld w({d.begin(), d.end()});
  w.set_main(src);
  Engine e;
  auto doc = e.compile(w);
  if (!doc) return {};
  auto pdf = doc->pdf({});
  return pdf ? *pdf : std::vector<std::uint8_t>{};
}

TEST(EngineThreads, FourEnginesLayOutWhatOneLaysOut) {
  const std::string src = source();
  std::vector<std::vector<std::uint8_t>> out(4);
  {
    std::vector<std::thread> ts;
    for (std::size_t t = 0; t < out.size(); ++t)
      ts.emplace_back([&, t] {
        for (int round = 0; round < 2; ++round) out[t] = lay_out(src);
      });
    for (auto& t : ts) t.join();
  }
  const auto alone = lay_out(src);
  ASSERT_FALSE(alone.empty());
  for (const auto& o : out) EXPECT_EQ(o, alone);
}

}  // namespace
