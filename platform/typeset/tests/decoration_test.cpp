// Underlines and strikes on justified lines: read back from the laid-out frames, each decoration
// must cover exactly the glyphs of its run, wherever justification stretched the spaces.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flow/frame.hpp"
#include "support.hpp"

using namespace ov_typeset;
using namespace ov_typeset::lay;

namespace {

std::string words(int n, const std::string& stem) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + stem + std::to_string(i);
  return s;
}

struct Tally {
  int decorations = 0;       // decorations checked against their runs
  int stretched_lines = 0;   // lines whose spaces justification widened
  int stretched_to_end = 0;  // decorations on such lines reaching the line's right end
  int plain_lines = 0;       // lines left at their natural width
};

double run_width(const FrameItem& t) {
  double w = 0;
  for (const auto& g : t.run.glyphs) w += g.advance;
  return w;
}

// Checks every line frame below `f`: each decoration starts where a run starts and ends where it ends.
void check_lines(const Frame& f, Tally& tally) {
  const FrameItem* info = nullptr;
  std::vector<const FrameItem*> texts, decos;
  for (const auto& it : f.items) {
    if (it.kind == FrameItem::Kind::line_info) info = &it;
    if (it.kind == FrameItem::Kind::text) texts.push_back(&it);
    if (it.kind == FrameItem::Kind::line) decos.push_back(&it);
    if (it.kind == FrameItem::Kind::group && it.group) check_lines(*it.group, tally);
  }
  if (!info) return;
  SCOPED_TRACE("line \"" + info->text + "\"");
  bool stretched = false;
  for (const auto* t : texts)
    for (const auto& g : t->run.glyphs)
      if (g.text == " " && g.advance > g.font_advance + 1e-6) stretched = true;
  ++(stretched ? tally.stretched_lines : tally.plain_lines);
  for (const auto* d : decos) {
    const FrameItem* run = nullptr;
    for (const auto* t : texts)
      if (std::abs(t->x - d->x) < 1e-6) run = t;
    ASSERT_NE(run, nullptr) << "no run starts where the decoration at " << d->x << " starts";
    EXPECT_NEAR(d->x2, run->x + run_width(*run), 1e-6) << "decoration from " << d->x;
    ++tally.decorations;
    if (stretched && std::abs(d->x2 - (info->x + info->w)) < 1e-6) ++tally.stretched_to_end;
  }
}

TEST(Decorations, CoverTheirGlyphsOnJustifiedAndNaturalLines) {
  const std::string page = "#set page(width: 220pt, height: 600pt, margin: 10pt)\n\n";
  struct Case {
    const char* name;
    std::string src;
    bool justified;  // some lines come out stretched, with a decoration reaching their end
  };
  const std::vector<Case> cases = {
      {"underline running over several justified lines",
       "#set par(justify: true)\n" + words(6, "plain") + " #underline[" + words(40, "marked") + "]\n", true},
      {"strike and underline together, ending justified lines",
       "#set par(justify: true)\n" + words(8, "lead") + " #strike[" + words(14, "gone") + "] #underline[#strike[" +
           words(12, "moved") + "]] " + words(6, "tail") + "\n", true},
      {"a justified line holding a box before the decoration",
       "#set par(justify: true)\n" + words(3, "w") + " #box(width: 12pt, height: 6pt, fill: luma(200)) " +
           words(3, "x") + " #underline[" + words(30, "under") + "]\n", true},
      {"a paragraph left unjustified",
       "#set par(justify: false)\n" + words(6, "plain") + " #underline[" + words(20, "marked") + "] #strike[" +
           words(10, "gone") + "]\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = test::compile(page + c.src);
    ASSERT_TRUE(doc) << doc.error().errors[0].message;
    Tally tally;
    for (const auto& p : doc->data().pages) check_lines(p.frame, tally);
    EXPECT_GT(tally.decorations, 3);
    // the paragraph's last line keeps its natural width either way
    EXPECT_GE(tally.plain_lines, 1);
    if (c.justified) {
      EXPECT_GE(tally.stretched_lines, 2);
      EXPECT_GE(tally.stretched_to_end, 1);
    } else {
      EXPECT_EQ(tally.stretched_lines, 0);
    }
  }
}

}  // namespace
