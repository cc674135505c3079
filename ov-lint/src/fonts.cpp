/*
 * Warns about font families the caller lists as missing, once per family, at the first place the
 * document uses them. `missing` seeds a map with the families, a walker goes through the document
 * tree in order and fills in the first use of each, and the results are then matched to segments
 * and added to the findings. A use comes either from the style of a heading or paragraph or from a
 * font mark on its inline content. Families that are listed but not met yield nothing.
 */
#include <algorithm>
#include <unordered_map>

#include "ov_lint/checks.hpp"
#include "ov_model/styles.hpp"
#include "unicode.hpp"
#include "ov_model/concat.hpp"

namespace ov_lint::fonts {

using namespace ov_model;

namespace {

struct Use {
  std::string family;
  Id block;
  bool heading;
  std::string description;
};

struct Walker {
  const Styles& styles;
  // Lower-cased families of `missing` to their first use.
  std::unordered_map<std::string, std::optional<Use>>& first;

  void record(const std::string& family, const Id& block, bool heading, std::string description) {
    // The map holds just the missing families, so a font outside it is ignored, and a filled entry
    // is kept: the first call for a family wins.
    auto it = first.find(uni::ascii_lower(family));
    if (it == first.end() || it->second) return;
    it->second = Use{family, block, heading, std::move(description)};
  }

  static std::optional<Id> id_of(const PmNode& n) {
    auto s = n.attr_str("id");
    if (!s) return std::nullopt;
    auto id = Id::parse(*s);
    if (!id) return std::nullopt;
    return *id;
  }

  void style_font(const std::string& style, const Id& block, bool heading) {
    const auto def = styles.resolved(style);
    if (def.font) record(*def.font, block, heading, styles::display_name(style) + " style");
  }

  void own(const PmNode& n, const Id& block, bool heading, std::size_t nest) {
    for (const auto& c : n.content) {
      if (c.type == "footnote") {
        // Footnote paragraphs restart at depth 0 with `in_note` set, which makes `walk` use the
        // footnote style for them.
        for (const auto& p : c.content) walk(p, 0, true, nest + 1);
        continue;
      }
      for (const auto& m : c.marks) {
        if (m.type != "font" || !m.attrs) continue;
        auto it = m.attrs->find("family");
        if (it != m.attrs->end() && it->is_string()) record(it->get<std::string>(), block, heading, "local formatting");
      }
    }
  }

  void walk(const PmNode& n, std::size_t depth, bool in_note, std::size_t nest) {
    // `nest` rises with each level of recursion, also through `own`, and bounds the stack; `depth`
    // counts clauses alone.
    if (nest > model::kMaxDepth * 4) return;
    if (n.type == "clause") {
      if (auto id = id_of(n)) {
        for (const auto& c : n.content) {
          if (c.type == "clause_heading") {
            // A top-level clause has depth 0 and takes heading1; from the third level down it
            // stays heading3.
            style_font("heading" + std::to_string(std::min<std::size_t>(depth + 1, 3)), *id, true);
            own(c, *id, true, nest + 1);
          } else {
            walk(c, depth + 1, in_note, nest + 1);
          }
        }
        return;
      }
    } else if (n.type == "paragraph") {
      if (auto id = id_of(n)) {
        std::string style = "body";
        if (in_note) style = "footnote";
        else if (auto s = n.attr_str("style")) style = std::string(*s);
        style_font(styles::defined(style), *id, false);
        own(n, *id, false, nest + 1);
        return;
      }
    }
    // Reached by other nodes and by clauses or paragraphs without a readable id, whose children
    // are still searched.
    for (const auto& c : n.content) walk(c, depth, in_note, nest + 1);
  }
};

}  // namespace

void missing(const Document& document, const std::vector<std::string>& missing,
             const std::vector<text::Segment>& segments, Findings& out) {
  if (missing.empty()) return;
  auto tree = document.to_pm();
  if (!tree) return;
  std::unordered_map<std::string, std::optional<Use>> first;
  for (const auto& m : missing) first.emplace(uni::ascii_lower(m), std::nullopt);
  Walker w{document.styles, first};
  w.walk(*tree, 0, false, 0);

  // The last segment of each block and heading flag describes the place.
  std::unordered_map<std::string, std::size_t> locations;
  for (std::size_t i = 0; i < segments.size(); ++i)
    locations[ov_model::concat({segments[i].block.str(), segments[i].heading ? "/h" : "/p"})] = i;

  // Following the caller's list rather than the hash map keeps the order of findings predictable.
  for (const auto& family : missing) {
    const auto& use = first[uni::ascii_lower(family)];
    if (!use) continue;
    auto loc = locations.find(ov_model::concat({use->block.str(), use->heading ? "/h" : "/p"}));
    out.issues.push_back(Pending{
        Issue{Kind::MissingFont, Severity::Warning,
              "the font “" + family + "” (" + use->description +
                  ") is not installed here, so the pages and the PDF use Liberation Serif instead; put its files "
                  "in the fonts folder (ov-doc fonts shows where)",
              Place{use->block, use->heading, 0, 0}, {}, std::nullopt, std::nullopt, std::nullopt},
        loc == locations.end() ? kNoSegment : loc->second});
  }
}

}  // namespace ov_lint::fonts
