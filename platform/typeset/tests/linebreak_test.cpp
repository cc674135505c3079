// The Word-compatible breaker on measured lines, first fit, and three justified contract paragraphs
// whose line ends were worked out independently from the rule and Liberation Serif advances (hb-shape).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "flow/layout.hpp"
#include "inline/linebreak.hpp"
#include "support.hpp"

using namespace ov_typeset;
using namespace ov_typeset::lay;

namespace {

// Words of given widths separated by spaces of width `a`; a break after every space; mandatory
// breaks after words marked so.
class Synthetic : public LineSource {
 public:
  // The last word always gets a mandatory break, so the breaker has an end to reach whatever flags
  // are given. A flag list shorter than the word list is filled up with false. From here on the
  // size is read from words_, since the words parameter has been moved from.
  Synthetic(std::vector<double> words, double a, double W, std::vector<bool> hard = {})
      : words_(std::move(words)), a_(a), W_(W) {
    hard.resize(words_.size(), false);
    for (std::size_t i = 0; i < words_.size(); ++i) bps_.push_back({i + 1, hard[i] || i + 1 == words_.size()});
    // An empty paragraph still offers one mandatory breakpoint, at word 0, which is what lets the
    // breakers return one empty line for it.
    if (words_.empty()) bps_.push_back({0, true});
  }
  const std::vector<Breakpoint>& breakpoints() const override { return bps_; }
  double width(bool) const override { return W_; }
  // offsets count words here: the line from word s to the end of breakpoint bp
  Measured measure(std::size_t start, std::size_t bp, bool) override {
    // Breakpoint bp ends after word bp, so its end is bp + 1. From start 0, breakpoint 2 covers
    // words 0 to 2 and two spaces: with words of 100 and spaces of 10 the width is 320. The space
    // after the last word is left out, and a line of one word has no spaces at all.
    ++builds;
    Measured m;
    std::size_t end = bps_[bp].end;
    for (std::size_t i = start; i < end; ++i) m.width += words_[i];
    if (end > start + 1) {
      m.spaces = end - start - 1;
      m.space_width = a_ * double(m.spaces);
      m.width += m.space_width;
    }
    return m;
  }
  std::size_t trimmed_count(std::size_t i, std::size_t j) const override { return bps_[j].end - bps_[i].end; }
  int builds = 0;

 private:
  std::vector<double> words_;
  double a_, W_;
  std::vector<Breakpoint> bps_;
};

// The breakers return indices into breakpoints(); this turns them into the number of words set by
// the end of each line, which is what the tests compare.
std::vector<std::size_t> ends(Synthetic& s, const std::vector<std::size_t>& chosen) {
  std::vector<std::size_t> out;
  for (auto c : chosen) out.push_back(s.breakpoints()[c].end);
  return out;
}

// Three words leave 332 - 300 = 32 for two spaces, 16 each or 1.6 times the natural 10. Four words
// leave 332 - 308 = 24 for three spaces, 8 each. First fit counts spaces at their natural width,
// so the fourth word would need 338 and moves to the next line.
TEST(WordBreaker, StretchBeyondOneAndAHalfTakesTheCompressedLine) {
  // N = three words needing spaces at 1.6 x; the fourth word fits with spaces at 80 %
  Synthetic s({100, 100, 100, 8, 100}, 10, 332);
  EXPECT_EQ(ends(s, linebreak_word(s)), (std::vector<std::size_t>{4, 5}));
  Synthetic f({100, 100, 100, 8, 100}, 10, 332);
  EXPECT_EQ(ends(f, linebreak_simple(f)), (std::vector<std::size_t>{3, 5}));
}

TEST(WordBreaker, SigmaOnePointOneSevenAcceptsKappaUpToOnePointOne) {
  std::vector<double> words(11, 20.0);
  auto with = [&](double w4) {
    auto v = words;
    v.push_back(w4);
    v.push_back(100);
    return v;
  };
  Synthetic at(with(17.0), 10, 337);  // kappa = 1.1
  EXPECT_EQ(ends(at, linebreak_word(at)), (std::vector<std::size_t>{12, 13}));
  Synthetic above(with(17.0091), 10, 337);  // kappa = 1.1001
  EXPECT_EQ(ends(above, linebreak_word(above)), (std::vector<std::size_t>{11, 13}));
}

// The 500 wide word can't fit in 200 at any space width. It must still be placed, overfull, and
// neither neighbour may join it.
TEST(WordBreaker, AWordWiderThanTheLineStandsAlone) {
  Synthetic s({50, 500, 50}, 10, 200);
  EXPECT_EQ(ends(s, linebreak_word(s)), (std::vector<std::size_t>{1, 2, 3}));
}

TEST(WordBreaker, EmptyParagraphGivesOneEmptyLine) {
  Synthetic s({}, 10, 200);
  EXPECT_EQ(linebreak_word(s).size(), 1u);
  Synthetic f({}, 10, 200);
  EXPECT_EQ(linebreak_simple(f).size(), 1u);
}

// All four words with their spaces need only 95 of 500, so nothing but the flag on the second word
// can end the first line.
TEST(WordBreaker, MandatoryBreakEndsTheLine) {
  Synthetic s({20, 20, 20, 20}, 5, 500, {false, true, false, false});
  EXPECT_EQ(ends(s, linebreak_word(s)), (std::vector<std::size_t>{2, 4}));
}

// Both words need 220 of 200, and 210 even with no space between them. The first word alone has no
// space whose stretch could be judged, so this covers the case of a line with zero spaces.
TEST(WordBreaker, NaturalFitWithoutSpacesTakesItWithoutShrinking) {
  Synthetic s({150, 60}, 10, 200);
  auto chosen = linebreak_word(s);
  EXPECT_EQ(ends(s, chosen), (std::vector<std::size_t>{1, 2}));
}

TEST(WordBreaker, JustifiedDispatchUsesWordModeAndOthersFirstFit) {
  Synthetic a({100, 100, 100, 8, 100}, 10, 332);
  EXPECT_EQ(ends(a, linebreak(a, true)), (std::vector<std::size_t>{4, 5}));
  Synthetic b({100, 100, 100, 8, 100}, 10, 332);
  EXPECT_EQ(ends(b, linebreak(b, false)), (std::vector<std::size_t>{3, 5}));
}

// The ends are offsets into the text and count the space after the last word: 97 in the first case
// lies just after "Force Majeure ", and 398 is the length of the whole text.
struct ParaCase {
  const char* text;
  std::vector<std::size_t> ends;
};

TEST(WordBreaker, ContractParagraphsInLiberationSerif) {
  const ParaCase cases[] = {
      {"Force Majeure.  Either party may terminate an affected Order Form upon notice if a Force Majeure Event "
       "prevents the Product from materially operating for 30 or more consecutive days. Provider will pay to "
       "Customer a prorated refund of any prepaid Fees for the remainder of the Subscription Period. A Force "
       "Majeure Event does not excuse Customer's obligation to pay Fees accrued prior to termination.",
       {97, 197, 299, 398}},
      {"Damages Waiver.  Except as provided in Section 8.4 (Exceptions), under no circumstances will either party "
       "be liable to the other for lost profits or revenues (whether direct or indirect), or for consequential, "
       "special, indirect, exemplary, punitive, or incidental damages relating to this Agreement, even if the "
       "party is informed of the possibility of this type of damage in advance.",
       {100, 210, 318, 383}},
      {"Modifications, Severability, and Waiver.  Any waiver, modification, or change to the Agreement must be in "
       "writing and signed or electronically accepted by each party. If any term of this Agreement is determined "
       "to be invalid or unenforceable by a relevant court or governing body, the remaining terms of this "
       "Agreement will remain in full force and effect. The failure of a party to enforce a term or to exercise "
       "an option or right in this Agreement will not constitute a waiver by that party of the term, option, or "
       "right.",
       {100, 200, 304, 413, 523}},
  };
  std::ifstream in("/usr/share/fonts/truetype/liberation2/LiberationSerif-Regular.ttf", std::ios::binary);
  ASSERT_TRUE(in) << "fonts-liberation2 is needed";
  std::ostringstream ss;
  ss << in.rdbuf();
  std::string data = ss.str();
  auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end());
  auto fonts = Font::load(bytes);
  ASSERT_EQ(fonts.size(), 1u);
  for (const auto& c : cases) {
    // The measure is 16 cm in points, about 453.54. The expected ends hold only for this width,
    // this font and size 11.
    auto lines = probe_paragraph(fonts, c.text, "Liberation Serif", 11, 16 * 72 / 2.54, true);
    std::vector<std::size_t> got;
    for (const auto& l : lines) got.push_back(l.end);
    EXPECT_EQ(got, c.ends) << c.text;
  }
}

TEST(WordBreaker, UnjustifiedParagraphUsesFirstFit) {
  auto fonts = test::fonts();
  auto lines = probe_paragraph(fonts, "aaa bbb ccc ddd eee fff", "DejaVu Serif", 10, 60, false);
  // Without a second line the width check below would say nothing about breaking. The small margin
  // there allows for rounding in the summed advances.
  ASSERT_GE(lines.size(), 2u);
  for (const auto& l : lines) EXPECT_LE(l.width, 60 + 1e-6);
}

}  // namespace
