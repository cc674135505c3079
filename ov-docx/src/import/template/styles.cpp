// The template's style part into the house style, and the fonts its styles name.

#include <set>
#include <string>
#include <string_view>

#include "import/template/steps.hpp"
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/ns.hpp"
#include "text.hpp"

namespace ov_docx::import::template_ {
namespace {

// An absent attribute equals none of the three words and so reads as false. The comparison is
// exact, so "True" is false too.
bool flag(std::optional<std::string_view> v) { return v == "1" || v == "on" || v == "true"; }

// Only the local name is compared, so the caller checks the namespace first. A name listed here
// sends the child to style.ui.
bool ui_child(std::string_view local) {
  static constexpr std::string_view names[] = {"hidden",       "locked",         "aliases",       "qFormat",
                                               "personal",     "uiPriority",     "semiHidden",    "autoRedefine",
                                               "personalReply", "unhideWhenUsed", "personalCompose"};
  for (std::string_view n : names)
    if (local == n) return true;
  return false;
}

// Row, cell and table properties go to style.rest. A child that is in neither list and is not read
// by name in read_styles is dropped from the style.
bool rest_child(std::string_view local) {
  return local == "trPr" || local == "tcPr" || local == "tblPr" || local == "tblStylePr";
}

// Whether any element of the part carries a theme font or colour attribute.
bool uses_theme(xml::Node root) {
  // Attributes count in whatever namespace they stand: asciiTheme matches by its ending,
  // themeColor by its beginning. Either match needs five characters, so the length test only
  // spares shorter names the comparisons.
  for (xml::Node el : root.descendant_elements())
    for (const xml::Attribute& a : el.attributes())
      if (a.local.size() > 4 && (a.local.ends_with("Theme") || a.local.starts_with("theme"))) return true;
  return false;
}

}  // namespace

// Runs before the other steps: read_fonts later depends on the styles, the default run properties
// and theme_used that are set here. The only failure is a style part that cannot be parsed.
Step read_styles(Run& run) {
  ov_model::House& house = run.house();
  auto tree = related(run, "/styles");
  if (!tree) return std::unexpected(std::move(tree.error()));
  // A missing style part is reported but is no error. The house then keeps its initial values and
  // theme_used stays false, so read_fonts reports no theme.
  if (!*tree) {
    run.report().add("styles", Outcome::left, "styles", "the template has no style part: Word's own defaults are used");
    return {};
  }
  const xml::Node root = (*tree)->root();
  // Noted while the tree is at hand, because it is gone by the time read_fonts asks.
  run.theme_used = uses_theme(root);

  if (xml::Node defaults = w(root, "docDefaults")) {
    if (xml::Node rpr = w(w(defaults, "rPrDefault"), "rPr")) {
      house.default_rpr = run.san.children(rpr);
      // import_template shortens this tag to the template's language once all steps have run.
      house.lang = detail::owned(child_val(rpr, "lang"));
    }
    if (xml::Node ppr = w(w(defaults, "pPrDefault"), "pPr")) house.default_ppr = run.san.children(ppr);
  }
  if (xml::Node latent = w(root, "latentStyles")) house.latent = run.san.element(latent);

  for (xml::Node el : root.elements()) {
    if (!el.is(ns::w, "style")) continue;
    auto id = el.attr(ns::w, "styleId");
    // Styles refer to each other by id, in basedOn, next and link, so one without an id could not
    // be reached and is skipped.
    if (!id) continue;
    ov_model::WordStyle style;
    for (xml::Node child : el.elements()) {
      if (child.ns() != ns::w) continue;
      if (ui_child(child.local())) run.san.write(child, style.ui);
      else if (rest_child(child.local())) run.san.write(child, style.rest);
    }
    style.id = std::string(*id);
    // A style without a name goes by its id, and one without a type counts as a paragraph style.
    style.name = std::string(child_val(el, "name").value_or(*id));
    style.kind = std::string(el.attr(ns::w, "type").value_or("paragraph"));
    style.based_on = detail::owned(child_val(el, "basedOn"));
    style.next = detail::owned(child_val(el, "next"));
    style.link = detail::owned(child_val(el, "link"));
    style.default_ = flag(el.attr(ns::w, "default"));
    style.custom = flag(el.attr(ns::w, "customStyle"));
    if (xml::Node ppr = w(el, "pPr")) style.ppr = run.san.children(ppr);
    if (xml::Node rpr = w(el, "rPr")) style.rpr = run.san.children(rpr);
    house.styles.push_back(std::move(style));
  }
  return {};
}

// Must follow the steps that fill house.styles and house.clauses, since it gathers font names from
// the fragments stored there.
void read_fonts(Run& run) {
  ov_model::House& house = run.house();
  const Theme& theme = run.san.theme();
  if (run.theme_used) {
    // A set, so that a theme with the same major and minor font names it once in the report.
    std::set<std::string> fonts;
    if (theme.major) fonts.insert(*theme.major);
    if (theme.minor) fonts.insert(*theme.minor);
    std::string detail = "resolved to ";
    bool first = true;
    for (const std::string& f : fonts) {
      if (!first) detail += " and ";
      first = false;
      detail += "\u201c" + f + "\u201d";
    }
    run.report().add("theme", Outcome::taken, "theme fonts and colours", std::move(detail));
  }

  // The set drops repeated names and puts the rest in byte order, so house.fonts does not depend
  // on the order of the styles.
  std::set<std::string> names;
  auto collect = [&](std::string_view fragment) {
    // Only the ascii and hAnsi fonts are gathered; one named by cs or eastAsia alone does not
    // reach house.fonts.
    for (auto& [name, value] : attrs_named(fragment, "rFonts", {"ascii", "hAnsi"})) names.insert(std::move(value));
  };
  for (const ov_model::WordStyle& style : house.styles) collect(style.rpr);
  collect(house.default_rpr);
  for (const ov_model::Level& level : house.clauses) collect(level.xml);
  house.fonts.assign(names.begin(), names.end());

  // The keys must be in lower case, because each font name is lowered before the comparison:
  // "Times New Roman" becomes "times new roman" and finds "Liberation Serif".
  static constexpr std::pair<std::string_view, std::string_view> substitutes[] = {
      {"arial", "Liberation Sans"}, {"calibri", "Carlito"}, {"cambria", "Caladea"}, {"times new roman", "Liberation Serif"}};
  // This only adds to the report. The names in house.fonts stay as the template wrote them, and a
  // font outside the table adds no line.
  for (const std::string& name : house.fonts) {
    const std::string lower = detail::ascii_lower(name);
    for (const auto& [word, ours] : substitutes)
      if (lower == word)
        run.report().add("font", Outcome::approximated, "the font \u201c" + name + "\u201d",
                         "laid out with \u201c" + std::string(ours) + "\u201d, which has its metrics; the Word export names \u201c" +
                             name + "\u201d");
  }
}

}  // namespace ov_docx::import::template_
