// The theme part and the sanitiser through which every stored piece of template XML passes.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/template/template.hpp"
#include "ov_docx/ns.hpp"
#include "text.hpp"

namespace ov_docx::import::template_ {
namespace {

using Pairs = std::vector<std::pair<std::string_view, std::string>>;

// Changes ASCII letters only and does not depend on the locale.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The scheme slot a w:themeColor value names.
std::string_view slot_of(std::string_view value) {
  // Values such as "accent1" have the same name in the colour scheme and pass through unchanged.
  if (value == "dark1" || value == "text1") return "dk1";
  if (value == "dark2" || value == "text2") return "dk2";
  if (value == "light1" || value == "background1") return "lt1";
  if (value == "light2" || value == "background2") return "lt2";
  if (value == "hyperlink") return "hlink";
  if (value == "followedHyperlink") return "folHlink";
  return value;
}

// The attribute that receives the resolved theme colour of an element, or empty.
std::string_view colour_target(std::string_view local) {
  if (local == "color") return "val";
  if (local == "shd") return "fill";
  static constexpr std::string_view borders[] = {"u",     "top", "left",    "bottom",  "right",  "start",
                                                 "end",   "bar", "insideH", "insideV", "between"};
  for (std::string_view b : borders)
    if (local == b) return "color";
  return {};
}

Pairs::iterator find(Pairs& pairs, std::string_view name) {
  for (auto it = pairs.begin(); it != pairs.end(); ++it)
    if (it->first == name) return it;
  return pairs.end();
}

bool theme_attribute(std::string_view name) {
  return name.size() > 4 && (name.ends_with("Theme") || name.ends_with("theme") || name.starts_with("theme"));
}

bool blank(std::string_view text) {
  for (char c : text)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

}  // namespace

Theme Theme::read(const xml::Tree& tree) {
  const import::Theme fonts = import::Theme::read(tree);
  Theme theme{fonts.major, fonts.minor, {}};
  xml::Node scheme;
  // The first colour scheme in document order is used. Without one the theme still carries its
  // fonts, with an empty colour map.
  for (xml::Node el : tree.root().descendant_elements())
    if (el.is(ns::a, "clrScheme")) {
      scheme = el;
      break;
    }
  if (!scheme) return theme;
  for (xml::Node slot : scheme.elements()) {
    for (xml::Node d : slot.descendant_elements()) {
      std::optional<std::string_view> colour;
      // For a system colour the usable value is lastClr, since val holds a name rather than hex
      // digits.
      if (d.is(ns::a, "sysClr")) colour = d.attr("lastClr");
      else if (d.is(ns::a, "srgbClr")) colour = d.attr("val");
      else continue;
      if (colour) theme.colours.insert_or_assign(std::string(slot.local()), upper(*colour));
      // The first system or RGB colour in a slot settles it, even if its attribute is missing; the
      // slot then gets no entry.
      break;
    }
  }
  return theme;
}

// The theme is shared, not copied, and write() dereferences it without a test, so it must not be
// null.
San::San(std::shared_ptr<const Theme> theme) : theme_(std::move(theme)) {}

void San::write(xml::Node node, std::string& out) const {
  // An element outside the w namespace is dropped with everything below it, since its children are
  // not visited. The output prefix is fixed as "w", whatever prefix the source used.
  if (!node.is_element() || node.ns() != ns::w) return;
  const std::string_view local = node.local();
  out += "<w:";
  out += local;

  Pairs pairs;
  for (const xml::Attribute& a : node.attributes()) {
    if (a.ns != ns::w) continue;
    if (a.local.size() > 3 && a.local.starts_with("rsid")) continue;
    pairs.emplace_back(a.local, std::string(a.value));
  }

  const std::string_view target = colour_target(local);
  if (local == "rFonts") {
    static constexpr std::pair<std::string_view, std::string_view> fonts[] = {
        {"asciiTheme", "ascii"}, {"hAnsiTheme", "hAnsi"}, {"eastAsiaTheme", "eastAsia"}, {"cstheme", "cs"}};
    for (const auto& [themed, plain] : fonts) {
      auto it = find(pairs, themed);
      if (it == pairs.end()) continue;
      // This refers into the vector, and the emplace_back below may move its elements, so the font
      // is chosen first and neither the reference nor the iterator is used afterwards.
      const std::string& value = it->second;
      const auto& font = value.size() > 4 && value.starts_with("major") ? theme_->major : theme_->minor;
      // With asciiTheme="majorHAnsi" and no ascii attribute, the theme's major font becomes ascii;
      // an ascii attribute that is already there is kept.
      if (font && find(pairs, plain) == pairs.end()) pairs.emplace_back(plain, *font);
    }
  } else if (!target.empty()) {
    auto it = find(pairs, "themeColor");
    if (it != pairs.end()) {
      auto colour = theme_->colours.find(slot_of(it->second));
      // A theme colour fills in only where the plain value is missing, empty or "auto". For
      // w:color with val="auto" and themeColor="accent1", val becomes the accent1 colour, while
      // val="1F3864" stays.
      if (colour != theme_->colours.end()) {
        auto receiving = find(pairs, target);
        if (receiving == pairs.end()) pairs.emplace_back(target, colour->second);
        else if (receiving->second.empty() || receiving->second == "auto") receiving->second = colour->second;
      }
    }
  }
  // This has to follow the lookups above, which read these attributes. They are removed even where
  // the theme had no matching font or colour; other elements keep theirs.
  if (local == "rFonts" || !target.empty())
    std::erase_if(pairs, [](const auto& p) { return theme_attribute(p.first); });

  for (const auto& [name, value] : pairs) {
    out += " w:";
    out += name;
    out += "=\"";
    xml::esc_to(out, value);
    out += '"';
  }

  bool content = false;
  for (xml::Node child : node.children()) {
    // Whitespace alone does not count as content, so the element closes itself. A child element
    // does count even if write() then drops it, which gives an empty pair of tags.
    if (child.is_element() || (child.is_text() && !blank(child.value()))) {
      content = true;
      break;
    }
  }
  if (!content) {
    out += "/>";
    return;
  }
  out += '>';
  for (xml::Node child : node.children()) {
    if (child.is_element()) write(child, out);
    else if (child.is_text()) xml::esc_to(out, child.value());
  }
  out += "</w:";
  out += local;
  out += '>';
}

std::string San::element(xml::Node node) const {
  std::string out;
  write(node, out);
  return out;
}

// Only child elements are written; text directly inside the node is left out.
std::string San::children(xml::Node node) const {
  std::string out;
  for (xml::Node child : node.elements()) write(child, out);
  return out;
}

}  // namespace ov_docx::import::template_
