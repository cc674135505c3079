/*
 * Turns the theme, styles and numbering parts of a Word package into tables in memory, with styles
 * and numbering keyed by their ids. The theme has to be read first, because reading styles uses it
 * to turn themed fonts into typefaces. References between entries stay plain ids: a style keeps
 * the id it is based on and a num the id of its abstract definition, and neither is looked up
 * here. Entries without an id are skipped, and a repeated id replaces the earlier entry.
 */
#include "ov_docx/import/definitions.hpp"

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/numbers.hpp"
#include "ov_docx/ns.hpp"
#include "text.hpp"

namespace ov_docx::import {
namespace {

// The first element with this local name (any namespace) among `node` and what lies inside it.
xml::Node first_named(xml::Node node, std::string_view local) {
  for (xml::Node el : node.descendant_elements())
    if (el.local() == local) return el;
  return {};
}

// Takes the typeface of the first latin element below `font`. An empty typeface counts as none, so
// text that asks for this theme font gets no font rather than an empty name.
std::optional<std::string> typeface(xml::Node root, std::string_view font) {
  xml::Node latin = first_named(first_named(root, font), "latin");
  if (!latin) return std::nullopt;
  auto face = latin.attr("typeface");
  if (!face || face->empty()) return std::nullopt;
  return std::string(*face);
}

}  // namespace

Theme Theme::read(const xml::Tree& theme) {
  xml::Node root = theme.root();
  return {typeface(root, "majorFont"), typeface(root, "minorFont")};
}

StyleSheet StyleSheet::read(const xml::Tree& tree, const Theme& theme) {
  StyleSheet sheet;
  for (xml::Node el : tree.root().elements()) {
    if (el.is(ns::w, "docDefaults")) {
      xml::Node rpr;
      // In docDefaults the rPr is wrapped in rPrDefault, so the search goes to any depth and stops
      // at the first one.
      for (xml::Node d : el.descendant_elements())
        if (d.is(ns::w, "rPr")) {
          rpr = d;
          break;
        }
      sheet.defaults = Props::read(rpr, theme);
      sheet.lang = language(child_val(rpr, "lang"));
      continue;
    }
    if (!el.is(ns::w, "style")) continue;
    auto id = el.attr(ns::w, "styleId");
    if (!id) continue;
    xml::Node ppr = w(el, "pPr");
    xml::Node rpr = w(el, "rPr");
    auto def = el.attr(ns::w, "default");
    if (el.attr(ns::w, "type") == "paragraph" && (def == "1" || def == "on" || def == "true")) {
      sheet.default_style = std::string(*id);
      // Fills the language only when docDefaults has not already given one.
      if (!sheet.lang) sheet.lang = language(child_val(rpr, "lang"));
    }
    Style style;
    style.name = std::string(child_val(el, "name").value_or(*id));
    style.based_on = detail::owned(child_val(el, "basedOn"));
    // Outline levels 0 to 8 are heading levels; 9 means body text in WordprocessingML and leaves
    // the outline unset.
    if (auto outline = read_u8(child_val(ppr, "outlineLvl")); outline && *outline < 9) style.outline = outline;
    style.num = num_pr(ppr);
    style.jc = align(child_val(ppr, "jc"));
    style.props = Props::read(rpr, theme);
    sheet.styles.insert_or_assign(std::string(*id), std::move(style));
  }
  return sheet;
}

// A level without a readable ilvl gives none, since it would have no key in the table. A missing
// numFmt reads as decimal and a missing lvlText as empty text.
std::optional<std::pair<std::uint8_t, Level>> read_level(xml::Node lvl) {
  auto number = read_u8(lvl.attr(ns::w, "ilvl"));
  if (!number) return std::nullopt;
  Level level;
  level.indent = number_attr(w(w(lvl, "pPr"), "ind"), "left", "start");
  level.format = std::string(child_val(lvl, "numFmt").value_or("decimal"));
  level.text = std::string(child_val(lvl, "lvlText").value_or(""));
  level.style = detail::owned(child_val(lvl, "pStyle"));
  return std::pair{*number, std::move(level)};
}

// None without a numId, even if an ilvl is present. A missing ilvl stays none instead of turning
// into level 0, so the two cases can be told apart.
std::optional<NumPr> num_pr(xml::Node ppr) {
  xml::Node numpr = w(ppr, "numPr");
  auto id = child_val(numpr, "numId");
  if (!id) return std::nullopt;
  return NumPr{std::string(*id), read_u8(child_val(numpr, "ilvl"))};
}

Numbering Numbering::read(const xml::Tree& tree) {
  Numbering numbering;
  for (xml::Node el : tree.root().elements()) {
    if (el.is(ns::w, "abstractNum")) {
      auto id = el.attr(ns::w, "abstractNumId");
      if (!id) continue;
      Levels levels;
      for (xml::Node lvl : el.elements())
        if (lvl.is(ns::w, "lvl"))
          if (auto read = read_level(lvl)) levels.insert_or_assign(read->first, std::move(read->second));
      numbering.abstracts.insert_or_assign(std::string(*id), std::move(levels));
    } else if (el.is(ns::w, "num")) {
      auto id = el.attr(ns::w, "numId");
      auto abstract = child_val(el, "abstractNumId");
      if (!id || !abstract) continue;
      Num num{std::string(*abstract), {}};
      // Overriding levels go into the num's own table, which leaves the abstract definition
      // unchanged for other nums that name it.
      for (xml::Node over : el.elements())
        if (over.is(ns::w, "lvlOverride"))
          if (auto read = read_level(w(over, "lvl"))) num.levels.insert_or_assign(read->first, std::move(read->second));
      numbering.nums.insert_or_assign(std::string(*id), std::move(num));
    }
  }
  return numbering;
}

}  // namespace ov_docx::import
