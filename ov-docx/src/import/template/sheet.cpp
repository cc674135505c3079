// The template's styles as one read-only sheet: names, based-on chains and looks.

#include <algorithm>
#include <limits>
#include <string>
#include <string_view>

#include "import/template/steps.hpp"
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/ns.hpp"

namespace ov_docx::import::template_ {
namespace {

using ov_model::LineSpacing;
using ov_model::StyleDef;

// Turns "FF8800" into "#ff8800" and "auto" into black. Anything else gives no value, so the caller
// leaves the colour unset and a lower layer can supply it.
std::optional<std::string> colour(std::optional<std::string_view> v) {
  if (!v) return std::nullopt;
  if (*v == "auto") return "#000000";
  if (v->size() != 6) return std::nullopt;
  std::string out = "#";
  for (char c : *v) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    out += c;
  }
  return out;
}

// One layer's paragraph and run properties, each later element of a name over the earlier.
StyleDef layer(std::string_view ppr, std::string_view rpr) {
  StyleDef def;
  if (ppr.empty() && rpr.empty()) return def;
  // The stored fragments use the w prefix without declaring it, so they are wrapped in a root that
  // does. The inner p and r elements tell paragraph properties from run properties, which matters
  // for a name such as spacing that occurs in both. If the text does not parse, the layer is
  // empty.
  std::string text;
  text.reserve(ppr.size() + rpr.size() + 96);
  text += "<x xmlns:w=\"";
  text += ns::w;
  text += "\"><p>";
  text += ppr;
  text += "</p><r>";
  text += rpr;
  text += "</r></x>";
  auto tree = xml::parse(text);
  if (!tree) return def;
  const xml::Node root = tree->root();
  for (xml::Node box : root.elements()) {
    const bool para = box.local() == "p";
    for (xml::Node el : box.elements()) {
      if (el.ns() != ns::w) continue;
      const std::string_view name = el.local();
      if (para) {
        if (name == "jc") {
          if (auto a = align(val(el))) def.align = a;
        } else if (name == "ind") {
          // w:start and w:end are read only if w:left or w:right gives no value.
          if (auto v = twips_attr(el, "left")) def.indent_left_tw = v;
          else if (auto s = twips_attr(el, "start")) def.indent_left_tw = s;
          if (auto v = twips_attr(el, "right")) def.indent_right_tw = v;
          else if (auto e = twips_attr(el, "end")) def.indent_right_tw = e;
          // Hanging wins over firstLine when both are there and is stored negative: hanging 567
          // becomes -567.
          if (auto h = twips_attr(el, "hanging")) def.indent_first_tw = negated(*h);
          else if (auto f = twips_attr(el, "firstLine")) def.indent_first_tw = f;
        } else if (name == "spacing") {
          if (auto b = twips_attr(el, "before")) def.space_before_tw = std::max(*b, 0);
          if (auto a = twips_attr(el, "after")) def.space_after_tw = std::max(*a, 0);
          // A line value of 0 or less is ignored. A missing or unknown rule counts as automatic
          // spacing, where 240 stands for one line.
          if (auto l = decimal(el.attr(ns::w, "line"), 1, std::numeric_limits<std::uint32_t>::max())) {
            const auto n = static_cast<std::uint32_t>(*l);
            const std::string_view rule = el.attr(ns::w, "lineRule").value_or("");
            def.line = rule == "exact" ? LineSpacing::exact(n) : rule == "atLeast" ? LineSpacing::at_least(n) : LineSpacing::auto_(n);
          }
        } else if (name == "keepNext") {
          def.keep_with_next = on(el);
        }
      } else {
        if (name == "b") def.bold = on(el);
        else if (name == "i") def.italic = on(el);
        else if (name == "caps") def.caps = on(el);
        else if (name == "smallCaps") def.small_caps = on(el);
        else if (name == "sz") {
          if (auto v = decimal(val(el), 0, std::numeric_limits<std::uint32_t>::max())) def.size_hpt = static_cast<std::uint32_t>(*v);
        } else if (name == "color") {
          if (auto c = colour(val(el))) def.color = c;
        } else if (name == "rFonts") {
          // Theme fonts are not looked up here; they count only once San::write has turned them
          // into these plain attributes.
          if (auto f = el.attr(ns::w, "ascii")) def.font = std::string(*f);
          else if (auto h = el.attr(ns::w, "hAnsi")) def.font = std::string(*h);
        }
      }
    }
  }
  return def;
}

// What Word assumes where nothing is said.
StyleDef base() {
  StyleDef def;
  def.font = "Times New Roman";
  // Sizes are in half-points, so this is 10 pt.
  def.size_hpt = 20;
  def.indent_left_tw = 0;
  def.indent_right_tw = 0;
  def.indent_first_tw = 0;
  def.space_before_tw = 0;
  def.space_after_tw = 0;
  def.line = LineSpacing::auto_(240);
  def.bold = false;
  def.italic = false;
  def.keep_with_next = false;
  def.caps = false;
  def.small_caps = false;
  def.align = ov_model::Align::left;
  return def;
}

}  // namespace

// The map holds pointers into house.styles, so the house must outlive the sheet and its style list
// must not change meanwhile. If two styles share an id, the later one wins.
Sheet::Sheet(const ov_model::House& house) : house_(&house), defaults_(layer(house.default_ppr, house.default_rpr)) {
  for (const ov_model::WordStyle& style : house.styles) by_id_.insert_or_assign(style.id, &style);
}

const ov_model::WordStyle* Sheet::find(std::string_view id) const {
  auto it = by_id_.find(id);
  return it == by_id_.end() ? nullptr : it->second;
}

std::string Sheet::name(std::string_view id) const {
  const ov_model::WordStyle* style = find(id);
  return style ? style->name : std::string(id);
}

// Lists the style first and its ancestors after it. An unknown id gives an empty list. The walk
// ends at a missing parent, at a style already listed (A based on B based on A gives A, B) or
// after 21 styles.
std::vector<const ov_model::WordStyle*> Sheet::chain(std::string_view id) const {
  std::vector<const ov_model::WordStyle*> out;
  const ov_model::WordStyle* style = find(id);
  while (style && out.size() < 21) {
    if (std::find(out.begin(), out.end(), style) != out.end()) break;
    out.push_back(style);
    if (!style->based_on) break;
    style = find(*style->based_on);
  }
  return out;
}

StyleDef Sheet::look(std::string_view id) const {
  StyleDef look = defaults_;
  const auto styles = chain(id);
  // Layers are applied from the furthest ancestor down, so the style's own values win: with a
  // default size of 22, a parent with 24 and bold and a style with 28, the result is 28 and bold.
  // Each style is parsed once and kept in layers_, which this const method fills.
  for (auto it = styles.rbegin(); it != styles.rend(); ++it) {
    auto [at, fresh] = layers_.try_emplace(*it);
    if (fresh) at->second = layer((*it)->ppr, (*it)->rpr);
    look = at->second.over(look);
  }
  // Goes underneath everything else and so fills only what is still unset. It also guarantees a
  // font, which the next line dereferences.
  look = look.over(base());
  look.font = ours(*look.font);
  return look;
}

}  // namespace ov_docx::import::template_
