#pragma once
// The Word template reader: a Word template (or a Word document used as one) in, a house style,
// its running header and footer, the editor's styles for new documents and a report out. Pure:
// bytes, the template's name and an optional body style in; no file, clock or randomness.
//
// The namespace is `template_`: `template` is a keyword of the language.

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_docx/import/error.hpp"
#include "ov_docx/import/template/items.hpp"
#include "ov_docx/import/texts.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/house.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"
#include "ov_model/page.hpp"
#include "ov_model/styles.hpp"

namespace ov_docx::import::template_ {

// ---- Report --------------------------------------------------------------------------------

struct TemplateReport {
  std::string template_name;  // JSON key "template": the template's name as given
  std::vector<TemplateItem> items;  // in the order they were added

  void add(std::string_view key, Outcome outcome, std::string what, std::string detail);
  // {"template", "items"}.
  ov_model::json::Json to_json() const;
  friend bool operator==(const TemplateReport&, const TemplateReport&) = default;
};

// ---- Theme and the style XML sanitiser -----------------------------------------------------

// The theme part's fonts and colour scheme.
struct Theme {
  std::optional<std::string> major;  // the Latin typeface of the major (heading) font
  std::optional<std::string> minor;  // the Latin typeface of the minor (body) font
  // Scheme slot ("dk1", "accent1", …) to its colour, upper case hexadecimal digits.
  std::map<std::string, std::string, std::less<>> colours;

  // The theme part's fonts and first colour scheme.
  static Theme read(const xml::Tree& theme);
  friend bool operator==(const Theme&, const Theme&) = default;
};

// Writes cleaned copies of WordprocessingML elements: every name with the prefix "w:", only
// main-namespace elements and attributes, no revision ids, no comments, theme fonts and colours
// replaced by the theme's own.
class San {
 public:
  explicit San(std::shared_ptr<const Theme> theme);

  // Appends the cleaned element to `out`; nothing for a node that is no main-namespace element.
  void write(xml::Node node, std::string& out) const;
  // `write` into a new text.
  std::string element(xml::Node node) const;
  // `write` of every child element, joined.
  std::string children(xml::Node node) const;

  const Theme& theme() const { return *theme_; }

 private:
  std::shared_ptr<const Theme> theme_;
};

// ---- Styles --------------------------------------------------------------------------------

// The template's styles as the role and look steps see them.
class Sheet {
 public:
  explicit Sheet(const ov_model::House& house);

  // The style's stored name, or the id when no style has it.
  std::string name(std::string_view id) const;
  // The style, then its based-on ancestors, nearest first: at most 21, stopping before an
  // unknown id or a style already taken.
  std::vector<const ov_model::WordStyle*> chain(std::string_view id) const;
  // The style's look: its chain over the document defaults over Word's own base values, the
  // font mapped to the editor's.
  ov_model::StyleDef look(std::string_view id) const;
  const ov_model::WordStyle* find(std::string_view id) const;

 private:
  const ov_model::House* house_;
  TextMap<const ov_model::WordStyle*> by_id_;
  ov_model::StyleDef defaults_;  // the document defaults' own layer
  // Each style's own layer, read once.
  mutable std::unordered_map<const ov_model::WordStyle*, ov_model::StyleDef> layers_;
};

// A paragraph style bound to a Word list: a possible clause heading.
struct Cand {
  std::string style;         // the style id
  std::string num;           // the w:numId it is bound to
  std::string abstract_num;  // that list's w:abstractNumId
  std::int32_t score = 0;    // how much it looks like a clause heading
  bool body = false;         // its name has a body-text word
  std::uint8_t level = 0;    // the list level, 0 to 8
  friend bool operator==(const Cand&, const Cand&) = default;
};

// What the numbering step hands to the role step.
struct Numbered {
  std::vector<Cand> cands;
  std::map<std::uint8_t, std::string> headings;    // clause level (from 0) to heading style id
  std::map<std::uint8_t, std::string> paragraphs;  // clause level to numbered-paragraph style id
};

// "Header", "Footer", "numbered paragraph, level {n}", "Heading {n}", or the style's display name.
std::string role_name(std::string_view key);
// The named main-namespace attributes of every element with this local name inside a stored
// property fragment, in document order, as (name, value) pairs; empty when it does not parse.
std::vector<std::pair<std::string, std::string>> attrs_named(
    std::string_view fragment, std::string_view local, std::initializer_list<std::string_view> names);
// The look brought into the ranges the editor's style check accepts.
ov_model::StyleDef clamp(ov_model::StyleDef def);
// Twips as centimetres with at most two decimals: 1418 gives "2.5", 567 gives "1".
std::string cm(std::int64_t twips);
// The label of the first clause at `depth` (from 0).
std::string sample_label(const std::vector<ov_model::Level>& levels, std::size_t depth);

// A decimal text read the way Word lengths are: an optional sign, digits and at most one point
// (no exponent, infinity, NaN or hexadecimal), rounded to the nearest whole number with halves
// away from zero and clamped into [lo, hi]; none for anything else.
std::optional<std::int64_t> decimal(std::optional<std::string_view> text, std::int64_t lo, std::int64_t hi);

// ---- The result ----------------------------------------------------------------------------

struct Template {
  ov_model::House house;
  ov_model::Page page;  // the running header and footer
  std::string lang;     // the language of new documents
  TemplateReport report;
  ov_model::Styles styles;  // the checked looks of the built-in styles

  // A new document in the template's house style: one empty "body" paragraph with a fresh id.
  ov_model::Document document(ov_model::IdGen& gen) const;
  friend bool operator==(const Template&, const Template&) = default;
};

// Reads a Word template or document. `name` is the template's file name as shown; `body` names a
// paragraph style (by id, or by name ignoring ASCII case) to use as the body style.
std::expected<Template, ImportError> import_template(std::span<const std::uint8_t> bytes,
                                                     std::string_view name,
                                                     std::optional<std::string_view> body = std::nullopt);

}  // namespace ov_docx::import::template_
