// The measured looks as the document's own styles, the clause numbering preset, and the house
// style carrying the measured page setup.

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "document.hpp"
#include "ov_pdf/setup.hpp"
#include "text.hpp"

namespace ov_pdf {

namespace {

// Turns layout samples into document styles. apply_measured_styles builds body, title and heading
// styles that hold only what differs from the usual look, chooses a numbering preset from the
// family counts, and bundles the preset with the page setup into a house style. Sizes go through
// this helper in half points, so 22 stands for 11 pt.
std::uint32_t half_points(double points, std::int64_t lo, std::int64_t hi) {
  return static_cast<std::uint32_t>(to_half_points(points, lo, hi));
}

ov_model::StyleDef body_style(const Samples& s, const BuildContext& ctx) {
  ov_model::StyleDef d;
  if (ctx.font != "Liberation Serif") d.font = ctx.font;
  if (std::uint32_t hpt = half_points(ctx.body_size, 16, 32); hpt != 22) d.size_hpt = hpt;
  // With justify at 10, flush 4 gives left alignment and flush 5 doesn't. Under 4 nothing is
  // decided.
  if (s.justify >= 4 && s.flush * 2 < s.justify) d.align = ov_model::Align::left;
  // The floor of 6 keeps a tiny or zero body size from blowing up the ratio.
  double r = ctx.line_gap / std::max(ctx.body_size, 6.0);
  // A gap of 16.5 at size 11 is a ratio of 1.5 and gives 1.5 / 1.15 * 240, about 313. The
  // synthetic 14 at 11 is 1.27, between the two limits, so no spacing is set.
  if (r >= 1.38)
    d.line = ov_model::LineSpacing::auto_(
        static_cast<std::uint32_t>(detail::round_clamped(r / 1.15 * 240, 260, 480)));
  else if (r <= 1.1)
    d.line = ov_model::LineSpacing::auto_(240);
  if (!s.gaps.empty()) {
    std::vector<double> g = s.gaps;
    std::sort(g.begin(), g.end());
    auto tw = to_twips(g[g.size() / 2], 80, 320);
    // Works on the median gap. One of 10 points is 200 twips, within 29 of the usual 198, and is
    // left out; 12 points give 240 and are stored.
    if (std::abs(tw - 198) > 29) d.space_after_tw = static_cast<std::int32_t>(tw);
  }
  return d;
}

ov_model::StyleDef title_style(const TitleSample& t) {
  ov_model::StyleDef d;
  if (std::uint32_t hpt = half_points(t.size, 20, 56); hpt != 32) d.size_hpt = hpt;
  if (t.align == AlignClass::centre) d.align = ov_model::Align::center;
  if (t.align == AlignClass::right) d.align = ov_model::Align::right;
  if (t.colour) d.color = t.colour;
  return d;
}

// Averages the size and lets shares decide the rest. The samples must not be empty, since their
// count is the divisor; the caller checks this.
ov_model::StyleDef heading_style(const std::vector<HeadingSample>& v, std::uint32_t usual_hpt) {
  ov_model::StyleDef d;
  double sum = 0;
  std::size_t bold = 0, italic = 0, centre = 0;
  for (const HeadingSample& h : v) {
    sum += h.size;
    bold += h.bold;
    italic += h.italic;
    centre += h.align == AlignClass::centre;
  }
  double n = static_cast<double>(v.size());
  if (std::uint32_t hpt = half_points(sum / n, 18, 40); hpt != usual_hpt) d.size_hpt = hpt;
  // Bold is switched off only when few samples have it: 3 of 10 turns it off, 4 of 10 leaves it
  // unset.
  if (static_cast<double>(bold) / n < 0.35) d.bold = false;
  if (static_cast<double>(italic) / n >= 0.6) d.italic = true;
  if (static_cast<double>(centre) / n >= 0.6) d.align = ov_model::Align::center;
  // The first sample that has a colour decides, not the commonest colour.
  for (const HeadingSample& h : v)
    if (h.colour) {
      d.color = h.colour;
      break;
    }
  return d;
}

}  // namespace

void apply_measured_styles(ov_model::Document& doc, const Samples& s, const std::optional<TitleSample>& title,
                           const BuildContext& ctx, ImportReport& report) {
  auto store = [&](const char* name, const ov_model::StyleDef& d) {
    // An empty definition is not stored, so an existing entry of that name stays as it was.
    if (!d.is_empty()) doc.styles.defs[name] = d;
  };
  store("body", body_style(s, ctx));
  if (title) store("title", title_style(*title));
  static constexpr std::array<const char*, 3> names{"heading1", "heading2", "heading3"};
  static constexpr std::array<std::uint32_t, 3> usual{26, 23, 22};
  for (std::size_t d = 0; d < 3; ++d)
    if (!s.headings[d].empty()) store(names[d], heading_style(s.headings[d], usual[d]));

  // The most counted family other than bare numbers; ties go to the earlier family.
  ov_model::house::NumberingPreset preset;
  std::size_t best = 0, best_count = 0;
  for (std::size_t f = 1; f < 4; ++f)
    if (s.families[f] > best_count) {
      best = f;
      best_count = s.families[f];
    }
  // One numbered clause is too little evidence, so the default preset stays. The cast needs the
  // family indices to match the values of Kind.
  if (best_count >= 2) preset = static_cast<ov_model::house::NumberingPreset::Kind>(best);

  ov_model::house::House house;
  house.source = "pdf-layout";
  house.setup = ctx.setup;
  house.clauses = preset.levels();
  // If check() reports something, the house style and its note are both left out, while the styles
  // stored above stay.
  if (house.check()) return;
  char size[32];
  std::snprintf(size, sizeof size, "%.1f", std::isfinite(ctx.body_size) ? ctx.body_size : 11.0);
  // Built before house is moved into the document, because it reads the paper name from it.
  std::string text = "Preserved " + house.setup.paper() + " page geometry, margins, " + ctx.font + " (" +
                     size + " pt), alignment and clause numbering style. Switch to Original PDF in the "
                     "right pane to compare pixel-for-pixel.";
  doc.house = std::move(house);
  report.note("pdf-layout", Effect::kept, "page size, margins and typography", std::move(text));
}

}  // namespace ov_pdf
