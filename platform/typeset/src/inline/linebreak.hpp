#pragma once
// Line breaking over measured candidate lines: first fit and the Word-compatible mode.
#include <cstddef>
#include <optional>
#include <vector>

namespace ov_typeset::lay {

constexpr double kEpsilon = 1e-6;  // tolerance of every "fits" test
inline bool fits(double w, double room) { return w <= room + kEpsilon; }

struct Breakpoint {
  std::size_t end = 0;  // end offset in the paragraph text
  bool mandatory = false;
};

// A candidate line as the line builder measured it.
struct Measured {
  double width = 0;        // natural width (hanging white space and overhang excluded)
  std::size_t spaces = 0;  // space glyphs (U+0020, U+00A0, U+3000) after trimming the trailing ones
  double space_width = 0;  // their total natural width
};

// What the breakers ask of a paragraph.
class LineSource {
 public:
  virtual ~LineSource() = default;
  virtual const std::vector<Breakpoint>& breakpoints() const = 0;
  // The line from text offset `start` to the end of breakpoint `bp`; `first` when it is the paragraph's first line.
  virtual Measured measure(std::size_t start, std::size_t bp, bool first) = 0;
  virtual double width(bool first) const = 0;  // the available width W
  // Scalar values of the text between the ends of breakpoints i and j, White_Space trimmed at both ends.
  virtual std::size_t trimmed_count(std::size_t i, std::size_t j) const = 0;
};

// Both give the chosen breakpoint index of every line, in order.
std::vector<std::size_t> linebreak_simple(LineSource&);
std::vector<std::size_t> linebreak_word(LineSource&);

// The dispatcher: justified paragraphs take the Word mode (also when optimised breaking is asked
// for: there is no optimised breaker), the others first fit.
std::vector<std::size_t> linebreak(LineSource&, bool justify);

// The shrink search, exposed for tests.
struct Shrunk {
  Measured line;
  std::size_t bp;
};
std::optional<Shrunk> word_shrunk(LineSource&, std::size_t start, bool first, std::size_t f, double a,
                                  std::size_t n, double k, const std::optional<Measured>& given);

}  // namespace ov_typeset::lay
