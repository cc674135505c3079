// The page device's records: glyph size, advance, position, font style and paint colour, and
// thin wide paths as horizontal rules.

#include <algorithm>
#include <cmath>

#include "ov_pdf/lines.hpp"
#include "text.hpp"

namespace ov_pdf {
namespace {

double len(double p, double q) { return std::hypot(p, q); }

bool contains_any(std::string_view name, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words)
    if (name.find(w) != std::string_view::npos) return true;
  return false;
}

}  // namespace

// The order of the family tests matters, as the first match wins: a name with both "libertinus"
// and "sans" becomes Liberation Sans. Names that match nothing become Liberation Serif. Bold comes
// from a weight of 600 or more, or from the name alone when no weight is given.
FontStyle font_style(std::string_view raw_name, std::optional<int> weight, bool italic) {
  std::string name = detail::ascii_lower(raw_name);
  FontStyle s;
  s.bold = (weight && *weight >= 600) ||
           contains_any(name, {"bold", "semibold", "demi", "black", "heavy"});
  s.italic = italic || contains_any(name, {"italic", "oblique", "slant"});
  if (contains_any(name, {"calibri", "carlito"}))
    s.family = "Carlito";
  else if (contains_any(name, {"arial", "helvetica", "liberationsans", "liberation-sans", "neue",
                               "inter", "roboto", "univers", "frutiger", "verdana", "tahoma",
                               "segoe", "gothic", "sans"}))
    s.family = "Liberation Sans";
  else if (contains_any(name, {"libertinus"}))
    s.family = "Libertinus Serif";
  else if (contains_any(name, {"cambria", "caladea", "georgia", "palatino", "garamond",
                               "baskerville", "caslon", "minion", "charter", "sabon"}))
    s.family = "Caladea";
  else
    s.family = "Liberation Serif";
  return s;
}

// Returns a colour only if it stands out: faint paint, near black and near white all give nullopt.
// Red 0.8, green 0.2 and blue 0.2 at full alpha become 204, 51, 51 and so "#cc3333".
std::optional<std::string> paint_colour(float r, float g, float b, float alpha) {
  auto byte = [](float v) -> int {
    // Catches NaN and infinity as well, which could not be cast to int.
    if (!std::isfinite(v) || v <= 0) return 0;
    double x = std::floor(static_cast<double>(v) * 255 + 0.5);
    return x >= 255 ? 255 : static_cast<int>(x);
  };
  int R = byte(r), G = byte(g), B = byte(b), A = byte(alpha);
  if (A < 100) return std::nullopt;
  if (R <= 42 && G <= 42 && B <= 42) return std::nullopt;
  if (R >= 235 && G >= 235 && B >= 235) return std::nullopt;
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "#";
  for (int v : {R, G, B}) {
    out += hex[v >> 4];
    out += hex[v & 15];
  }
  return out;
}

void PageExtractor::draw_glyph(const GlyphEvent& g) {
  // U+0000 and U+FEFF carry no text of their own.
  std::string text;
  text.reserve(g.text.size());
  for (std::size_t i = 0; i < g.text.size();) {
    std::size_t at = i;
    char32_t c = ov_model::utf8::next(g.text, i);
    if (c == 0 || c == 0xFEFF) continue;
    text.append(g.text, at, i - at);
  }
  // Comes before the page limit, so glyphs without text are not counted as dropped.
  if (text.empty()) return;
  if (glyphs.size() >= kMaxGlyphsPerPage) {
    ++dropped;
    return;
  }
  const Matrix& t = g.trm;
  const Matrix& m = g.ctm;
  double size;
  double cd = len(t.c, t.d);
  double v = len(t.c * m.a + t.d * m.c, t.c * m.b + t.d * m.d);
  // The scale may sit in either matrix. With t.d at 12 and an identity ctm the first branch gives
  // 12; with t.d at 0.4 and m.d at 30 the product v gives 12; if both are tiny, as with 0.012, the
  // value is taken per thousandth and multiplied up to 12.
  if (cd > 0.5) {
    size = len(m.c, m.d) * cd;
  } else if (v > 0.5) {
    size = v;
  } else {
    double u = len(t.a * m.a + t.b * m.c, t.a * m.b + t.b * m.d);
    size = std::max(std::max(v, u) * 1000, 6.0);
  }
  if (!std::isfinite(size)) return;
  size = std::clamp(size, 4.0, 96.0);

  double aw = (g.outline && g.advance && std::isfinite(*g.advance)) ? *g.advance : 500.0;
  double gx = len(t.a, t.b);
  // A small gx already includes the division by 1000, so 0.012 times an advance of 500 gives 6,
  // the same as 12 * 500 / 1000 in the other case.
  double advance = (gx > 0.0001 && gx < 0.2) ? len(m.a, m.b) * gx * aw : size * aw / 1000;
  // Keeps zero-advance glyphs from having no width: at size 12 the least is 1.8.
  double width = std::max(advance, 0.15 * size);

  double x = m.a * t.e + m.c * t.f + m.e;
  double y = m.b * t.e + m.d * t.f + m.f;
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width)) return;

  GlyphHit hit;
  hit.text = std::move(text);
  hit.x = x;
  hit.y = y;
  hit.width = width;
  hit.size = size;
  if (g.outline && g.font) {
    // Styles are cached by font key, so the first glyph of a font settles the style for all later
    // ones with that key.
    auto it = styles.find(g.font->key);
    if (it == styles.end())
      it = styles.emplace(g.font->key, font_style(g.font->name, g.font->weight, g.font->italic)).first;
    hit.family = it->second.family;
    hit.bold = it->second.bold;
    hit.italic = it->second.italic;
  } else {
    hit.family = "Liberation Serif";
  }
  if (g.rgba) hit.colour = paint_colour((*g.rgba)[0], (*g.rgba)[1], (*g.rgba)[2], (*g.rgba)[3]);
  glyphs.push_back(std::move(hit));
}

void PageExtractor::draw_path(double x0, double y0, double x1, double y1) {
  double w = x1 - x0, h = y1 - y0;
  if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(y0 + y1)) return;
  // A box 200 wide from y 300 to 300.5 becomes a rule at 300.25; a cell 14 high is too tall to
  // count.
  if (w >= 24 && h <= 3.5) rules.push_back(HRule{page, (y0 + y1) / 2});
}

}  // namespace ov_pdf
