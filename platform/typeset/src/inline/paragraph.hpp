#pragma once
// Paragraphs: their pieces shaped, broken into lines of the region's width, and the lines committed
// (justification, fractions, alignment, located tags and link areas); the paragraph cache.
#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "flow/frame.hpp"
#include "flow/style.hpp"
#include "realize/content.hpp"

namespace ov_typeset::lay {

struct Context;
struct ParCache;

struct Line {
  Frame frame;
  double width = 0;
};

// A laid-out paragraph line, for tests: its text range and width.
struct LineProbe {
  std::size_t start = 0, end = 0;
  double width = 0;
  std::string text;
};

// The paragraph cache of a pass: the cache kept across passes and compilations, and the keys of
// the text styles met in this pass.
class ParagraphCache {
 public:
  explicit ParagraphCache(ParCache* shared) : shared_(shared) {}
  ParCache* shared() const { return shared_; }
  // Every value of a text style that the lines of its text depend on.
  const std::string& style_key(const std::shared_ptr<const TextStyle>& tp);

 private:
  ParCache* shared_;
  std::unordered_map<const TextStyle*, std::string> keys_;
  std::vector<std::shared_ptr<const TextStyle>> keep_;  // keeps the keyed addresses alive
};

// The lines of a paragraph in `width`: its contexts evaluated, its spaces collapsed; served from the
// cache when the same paragraph was laid out in the same width and styles before.
std::vector<Line> layout_par(Context& ctx, std::vector<Piece> pieces, const StyleP& st, double width,
                             bool indent_first, std::vector<LineProbe>* probe = nullptr);

// The lines of a paragraph whose pieces are final: shaped, broken and committed.
std::vector<Line> break_par(Context& ctx, std::vector<Piece> ps, const StyleP& st, double width, bool indent_first,
                            std::vector<LineProbe>* probe);

}  // namespace ov_typeset::lay
