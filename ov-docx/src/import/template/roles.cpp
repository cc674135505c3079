// Which template style plays each of the editor's roles, the looks of those styles, the editor's
// styles for new documents, and the report on every template style.

#include <algorithm>
#include <set>
#include <string>
#include <string_view>

#include "import/template/steps.hpp"
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/numbers.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/casing.hpp"
#include "text.hpp"

namespace ov_docx::import::template_ {
namespace {

using ov_model::StyleDef;
using ov_model::WordStyle;

bool same_ascii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && detail::ascii_lower(a) == detail::ascii_lower(b);
}

bool builtin(std::string_view key) {
  const auto& names = ov_model::styles::builtin_names();
  return std::find(names.begin(), names.end(), key) != names.end();
}

// Splits at each single separator, so "Acme_Body-Text" gives "acme", "body", "text", and two
// separators in a row give an empty word between them. The result has at least one element even
// for an empty name, which body_style relies on when it calls front().
std::vector<std::string> words(std::string_view name) {
  std::vector<std::string> out(1);
  for (char c : detail::ascii_lower(name)) {
    if (c == ' ' || c == '_' || c == '-') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

// The house prefix: the first word of the first clause level's heading style.
std::optional<std::string> prefix_of(const Sheet& sheet, const Numbered& numbered) {
  // The headings are keyed by level, so begin() is the lowest level that has a style, not
  // necessarily level 0. "Acme Heading 1" gives "acme". A name without a separator is taken whole,
  // and a first word shorter than two bytes gives no prefix.
  if (numbered.headings.empty()) return std::nullopt;
  const std::string name = sheet.name(numbered.headings.begin()->second);
  std::string head = detail::ascii_lower(name.substr(0, name.find_first_of(" -_")));
  if (head.size() < 2) return std::nullopt;
  return head;
}

std::optional<std::string> by_name(const std::vector<WordStyle>& styles, const std::optional<std::string>& prefix,
                                   std::string_view wanted) {
  // The prefixed name is tried against the whole list before the plain one, so with the prefix
  // "acme" a style "Acme Title" wins over "Title" even if it comes later. The two parts are joined
  // by one space, so "Acme_Title" does not match. Among equal names the first in the list wins.
  if (prefix) {
    const std::string full = *prefix + " " + std::string(wanted);
    for (const WordStyle& s : styles)
      if (s.kind == "paragraph" && same_ascii(s.name, full)) return s.id;
  }
  for (const WordStyle& s : styles)
    if (s.kind == "paragraph" && same_ascii(s.name, wanted)) return s.id;
  return std::nullopt;
}

// Two passes over the paragraph styles. The first wants the house prefix as first word and one of
// the body words among the words, as in "Acme Body Text"; the second wants the exact name "body
// text". Styles in the excluded set are passed over in both, and without a match the caller falls
// back to the default paragraph style.
std::optional<std::string> body_style(const std::vector<WordStyle>& styles, const std::optional<std::string>& prefix,
                                      const std::set<std::string>& excluded) {
  static constexpr std::string_view body_words[] = {"paragraph", "absatz", "para", "text", "body"};
  if (prefix)
    for (const WordStyle& s : styles) {
      if (s.kind != "paragraph" || excluded.contains(s.id)) continue;
      const auto ws = words(s.name);
      if (ws.front() != *prefix) continue;
      for (const std::string& word : ws)
        if (std::find(std::begin(body_words), std::end(body_words), word) != std::end(body_words)) return s.id;
    }
  for (const WordStyle& s : styles)
    if (s.kind == "paragraph" && !excluded.contains(s.id) && same_ascii(s.name, "body text")) return s.id;
  return std::nullopt;
}

// The first readable value of the two attributes in the chain's stored w:ind elements.
std::optional<std::int32_t> first_indent(const std::vector<const WordStyle*>& chain, std::string_view a,
                                         std::string_view b, bool negate_a) {
  // The chain runs from the style itself to its ancestors, so the nearest style with a readable
  // value decides. An unreadable value is skipped and the search goes on. With negate_a set, a
  // value found under the first name changes sign: hanging 567 gives -567, while firstLine 567
  // stays 567.
  for (const WordStyle* s : chain)
    for (const auto& [name, value] : attrs_named(s->ppr, "ind", {"left", "start", "hanging", "firstLine"})) {
      if (name != a && name != b) continue;
      auto v = decimal(value, kI32Min, kI32Max);
      if (!v) continue;
      const auto n = static_cast<std::int32_t>(*v);
      return name == a && negate_a ? negated(n) : n;
    }
  return std::nullopt;
}

std::string_view kept_detail(std::string_view kind) {
  if (kind == "table") return "kept for the Word export; tables in the editor and the PDF have the editor's own look";
  if (kind == "character") return "kept for the Word export; not offered in the editor yet";
  if (kind == "numbering") return "kept for the Word export";
  return "kept for the Word export; it plays no role in the editor";
}

}  // namespace

// The steps build on each other: roles first, then a look for each role, then the indents written
// into those looks, and last the report, which describes the finished looks. Roles are added with
// emplace, so a key that is already taken keeps its first style.
Step map_roles(Run& run, std::optional<std::string_view> wanted_body) {
  ov_model::House& house = run.house();
  TemplateReport& report = run.report();
  const Sheet sheet(house);
  const Numbered& numbered = run.numbered;
  auto& roles = house.roles;

  // Levels count from 0 and role keys from 1, so level 0 becomes "heading1" and "para1".
  for (const auto& [level, id] : numbered.headings) roles.emplace("heading" + std::to_string(level + 1), id);
  for (const auto& [level, id] : numbered.paragraphs) roles.emplace("para" + std::to_string(level + 1), id);
  const auto prefix = prefix_of(sheet, numbered);
  // Heading names are consulted only where the template gave no clause levels; otherwise the
  // numbering alone decides which styles are headings.
  if (house.clauses.empty())
    for (int n = 1; n <= 3; ++n)
      if (auto id = by_name(house.styles, prefix, "heading " + std::to_string(n))) roles.emplace("heading" + std::to_string(n), *id);

  std::optional<std::string> body;
  // A body style asked for by the caller must exist: it is matched by exact id or by name without
  // regard to ASCII case, and a miss ends the step with an error instead of a guess. The heading
  // and paragraph roles added above are already in the house by then.
  if (wanted_body) {
    for (const WordStyle& s : house.styles)
      if (s.kind == "paragraph" && (s.id == *wanted_body || same_ascii(s.name, *wanted_body))) {
        body = s.id;
        break;
      }
    if (!body)
      return std::unexpected(
          ImportError::NotWord{"the template has no paragraph style \u201c" + std::string(*wanted_body) + "\u201d"});
  } else {
    // Styles that were candidates for clause numbering must not become the body style, even when
    // their names contain a word such as "text" or "paragraph".
    std::set<std::string> excluded;
    for (const Cand& c : numbered.cands) excluded.insert(c.style);
    body = body_style(house.styles, prefix, excluded);
  }
  // This fallback does not look at the excluded set. If there is no default paragraph style
  // either, the body role stays unset.
  if (!body)
    for (const WordStyle& s : house.styles)
      if (s.kind == "paragraph" && s.default_) {
        body = s.id;
        break;
      }
  if (body) roles.emplace("body", *body);
  static constexpr std::pair<std::string_view, std::string_view> named[] = {
      {"title", "title"},         {"subtitle", "subtitle"}, {"quote", "quote"},   {"signature", "signature"},
      {"footnote", "footnote text"}, {"header", "header"},     {"footer", "footer"}};
  for (const auto& [key, name] : named)
    if (auto id = by_name(house.styles, prefix, name)) roles.emplace(std::string(key), *id);

  house.default_tab_tw = 709;

  for (const auto& [key, id] : roles) {
    StyleDef look = sheet.look(id);
    // The look is copied here before it is checked, so the house keeps the template's own values
    // while the editor's styles below get the clamped ones. Each role gets an entry, which the
    // report loop relies on when it calls at().
    house.looks.emplace(key, look);
    // Roles without a built-in editor style keep their look in the house but add nothing to the
    // output styles.
    if (!builtin(key)) continue;
    if (auto checked = look.check(key); !checked) {
      report.add("style", Outcome::approximated, "the style \u201c" + sheet.name(id) + "\u201d",
                 checked.error().text() + "; the editor's own value is used");
      look = clamp(std::move(look));
    }
    run.out.styles.defs.insert_or_assign(key, std::move(look));
  }

  // A heading's own paragraph indents win over those of its numbering level.
  auto indents = [&](std::string_view prefix_key, const std::map<std::uint8_t, std::string>& map) {
    for (const auto& [level, id] : map) {
      // A level beyond the clause list has no numbering indents to fall back on, so its look stays
      // as computed.
      if (level >= house.clauses.size()) continue;
      auto chain = sheet.chain(id);
      // The chain is cut after the nearest style that carries numbering, because the indents of
      // that numbering level outrank those of styles further up. If "Heading 1" has w:numPr but no
      // indent, its parent has left 500 and the level has left 720, the parent is dropped and the
      // result is 720. Without any w:numPr the whole chain counts.
      for (std::size_t i = 0; i < chain.size(); ++i)
        if (chain[i]->ppr.find("<w:numPr") != std::string::npos) {
          chain.resize(i + 1);
          break;
        }
      const ov_model::Level& lv = house.clauses[level];
      const std::int32_t left = first_indent(chain, "left", "start", false).value_or(lv.left_tw);
      // A first-line indent is stored as one signed number, negative for a hanging one, so both
      // w:hanging and the level's hang_tw are negated.
      const std::int32_t first =
          first_indent(chain, "hanging", "firstLine", true).value_or(negated(lv.hang_tw));
      const std::string key = std::string(prefix_key) + std::to_string(level + 1);
      // Both maps hold their own copy of the look, so both need the new indents. A key without a
      // built-in style is found only in the first.
      for (auto* defs : {&house.looks, &run.out.styles.defs})
        if (auto it = defs->find(key); it != defs->end()) {
          it->second.indent_left_tw = left;
          it->second.indent_first_tw = first;
        }
    }
  };
  indents("heading", numbered.headings);
  indents("para", numbered.paragraphs);

  for (const WordStyle& s : house.styles) {
    const std::string what = "the " + s.kind + " style \u201c" + s.name + "\u201d";
    std::vector<std::string> played;
    std::string first_key;
    // One style can play several roles. They are all listed, but the look described is that of the
    // first role met.
    for (const auto& [key, id] : roles)
      if (id == s.id) {
        if (first_key.empty()) first_key = key;
        played.push_back(role_name(key));
      }
    if (played.empty()) {
      report.add("style", Outcome::approximated, what, std::string(kept_detail(s.kind)));
      continue;
    }
    std::string names;
    for (std::size_t i = 0; i < played.size(); ++i) names += (i ? ", " : "") + played[i];
    report.add("style", Outcome::taken, what, names + " (" + house.looks.at(first_key).describe() + ")");
    std::vector<std::string> found;
    // The character after the name must end it, or a search for "u" would also hit longer element
    // names that begin with u. Presence alone counts; the element's value is not read.
    auto has = [](const std::string& fragment, std::string_view element) {
      const std::string open = "<w:" + std::string(element);
      for (std::size_t at = fragment.find(open); at != std::string::npos; at = fragment.find(open, at + 1)) {
        const char next = at + open.size() < fragment.size() ? fragment[at + open.size()] : '\0';
        if (next == ' ' || next == '/' || next == '>') return true;
      }
      return false;
    };
    if (has(s.ppr, "pBdr")) found.emplace_back("borders");
    if (has(s.ppr, "shd")) found.emplace_back("shading");
    if (has(s.ppr, "tabs")) found.emplace_back("tab stops");
    if (has(s.ppr, "framePr")) found.emplace_back("a text frame");
    if (has(s.rpr, "u")) found.emplace_back("underline");
    if (has(s.rpr, "strike")) found.emplace_back("strike-through");
    // Letter spacing is recognised by the val attribute rather than by the element name alone.
    if (!attrs_named(s.rpr, "spacing", {"val"}).empty()) found.emplace_back("letter spacing");
    if (has(s.rpr, "highlight")) found.emplace_back("highlight");
    if (!found.empty()) {
      std::string list;
      for (std::size_t i = 0; i < found.size(); ++i) list += (i ? ", " : "") + found[i];
      report.add("style", Outcome::approximated, what, list + " kept for the Word export, not drawn in the editor or the PDF");
    }
  }
  return {};
}

}  // namespace ov_docx::import::template_
