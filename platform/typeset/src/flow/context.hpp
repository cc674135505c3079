#pragma once
// What the stages of one layout pass share, passed down to each: the evaluator and the
// introspection it asks through, the font book, the warnings and errors, the caches, and what
// realisation has recorded so far (footnotes included).
#include <expected>
#include <limits>
#include <optional>
#include <span>

#include "eval/eval.hpp"
#include "flow/diagnostics.hpp"
#include "flow/footnotes.hpp"
#include "flow/memo.hpp"
#include "inline/boxes.hpp"
#include "inline/paragraph.hpp"
#include "introspect/introspect.hpp"
#include "image/picture.hpp"
#include "ov_typeset/font.hpp"
#include "ov_typeset/world.hpp"
#include "realize/realize.hpp"
#include "text/breaks.hpp"
#include "text/fontbook.hpp"

namespace ov_typeset::lay {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Context {
  Context(ev::Evaluator& e, std::span<const FontRef> faces, const Intro& prev, ParCache* cache)
      : ev(e), fonts(faces), intro(*this, prev), pars(cache) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  ev::Evaluator& ev;
  FontBook fonts;
  Diagnostics diag;
  Introspector intro;      // the evaluator's hooks: the current location, the previous pass's answers
  Realization realized;    // headings, outline, metadata and the realisation mode
  Footnotes notes;         // the footnotes counted and their entries
  ParagraphCache pars;
  BoxCache boxes;
  LineBreakers breakers;  // one ICU line break iterator per locale
  const World* world = nullptr;              // side files (pictures)
  img::PictureCache* pictures = nullptr;     // decoded pictures kept between compilations
  unsigned compilation = 0;
  EvalMemo* memo = nullptr;  // layout-time evaluations kept across the passes of the compilation
};

// The content a layout-time evaluation (show rule, context) produced, or none after reporting why
// there is none.
std::optional<ev::Content> displayed(Context& ctx, const std::expected<ev::Value, Diagnostic>& v);

}  // namespace ov_typeset::lay
