/*
 * Answers questions about a paragraph style by walking its based-on chain. chain lists the styles
 * from the one asked for up to its root, and the other StyleSheet methods either layer that list
 * or take the first style in it that has an answer. body_look uses the default style's chain to
 * restyle the model's body text.
 */
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/numbers.hpp"
#include "ov_model/utf8.hpp"
#include "text.hpp"

namespace ov_docx::import {
namespace {

// A based-on loop ends here, with the first style repeated.
constexpr std::size_t kChainLimit = 21;

// The role a style's name gives on its own, if any.
std::optional<Role> name_role(std::string_view name) {
  using K = Role::Kind;
  static constexpr std::pair<std::string_view, K> kNames[] = {
      {"title", K::Title},         {"quote", K::Quote},
      {"party", K::Party},         {"subtitle", K::Subtitle},
      {"signature", K::Signature}, {"block text", K::Quote},
      {"endnote text", K::Footnote}, {"intense quote", K::Quote},
      {"footnote text", K::Footnote},
  };
  const std::string lower = detail::ascii_lower(name);
  for (const auto& [text, kind] : kNames)
    if (lower == text) return Role{kind, 0};
  constexpr std::string_view kHeading = "heading ";
  // Heading levels count from 0 in the role: "Heading 3" gives level 2. "heading 0" and "heading
  // 10" fall outside 1 to 9 and give no role.
  if (std::string_view(lower).starts_with(kHeading)) {
    auto n = read_u8(ov_model::utf8::trim(std::string_view(lower).substr(kHeading.size())));
    if (n && *n >= 1 && *n <= 9) return Role::heading(static_cast<std::uint8_t>(*n - 1));
  }
  return std::nullopt;
}

}  // namespace

std::string_view Role::style() const {
  switch (kind) {
    case Kind::Title: return "title";
    case Kind::Subtitle: return "subtitle";
    case Kind::Quote: return "quote";
    case Kind::Party: return "party";
    case Kind::Signature: return "signature";
    case Kind::Footnote: return "footnote";
    case Kind::Body:
    case Kind::Heading: break;
  }
  return "body";
}

// No id means the default style, but an id the sheet lacks gives an empty chain. The pointers lead
// into the sheet's own styles and must not outlive them.
std::vector<const Style*> StyleSheet::chain(std::optional<std::string_view> id) const {
  std::vector<const Style*> out;
  std::optional<std::string_view> at = id ? id : std::optional<std::string_view>(default_style);
  while (at) {
    auto it = styles.find(*at);
    if (it == styles.end() || out.size() == kChainLimit) break;
    out.push_back(&it->second);
    at = it->second.based_on;
  }
  return out;
}

// Goes from the root to the nearest style, so that each derived style is laid over what it is
// based on, with the defaults at the bottom.
Props StyleSheet::para_props(std::optional<std::string_view> id) const {
  Props props = defaults;
  auto styles_of = chain(id);
  for (auto it = styles_of.rbegin(); it != styles_of.rend(); ++it) props = (*it)->props.over(props);
  return props;
}

std::optional<NumPr> StyleSheet::num(std::optional<std::string_view> id) const {
  for (const Style* s : chain(id))
    if (s->num) return s->num;
  return std::nullopt;
}

// The nearest style with a known name or an outline level decides. Within one style the name wins:
// "Title" with an outline level is still a title. A style with neither leaves the question to its
// base.
Role StyleSheet::role(std::optional<std::string_view> id) const {
  for (const Style* s : chain(id)) {
    std::optional<Role> named = name_role(s->name);
    if (s->outline) return named ? *named : Role::heading(*s->outline);
    if (named) return *named;
  }
  return {};
}

// Sets only what differs from the built-in body style, and nothing if all of it agrees.
void StyleSheet::body_look(ov_model::Styles& model_styles) const {
  const Props look = para_props(std::nullopt);
  const ov_model::StyleDef base = ov_model::styles::builtin("body");
  ov_model::StyleDef def;
  if (look.font) {
    std::string font = ours(*look.font);
    if (base.font != font) def.font = std::move(font);
  }
  // A sheet that gives no size counts as 20.
  const std::uint32_t size = look.size_hpt.value_or(20);
  if (!(base.size_hpt && *base.size_hpt == size)) def.size_hpt = size;
  ov_model::Align word_align = ov_model::Align::left;
  for (const Style* s : chain(std::nullopt))
    if (s->jc) {
      word_align = *s->jc;
      break;
    }
  if (base.align.value_or(ov_model::Align::left) != word_align) def.align = word_align;
  if (!def.font && !def.size_hpt && !def.align) return;
  // A look the model cannot hold leaves the built-in body style in place.
  (void)model_styles.set("body", def);
}

}  // namespace ov_docx::import
