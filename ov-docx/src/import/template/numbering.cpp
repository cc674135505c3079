// The template's numbering part: the Word numbering definitions kept for the export, the paragraph
// styles bound to lists, the heading style of each clause level and the nine clause levels.

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "import/template/steps.hpp"
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/numbers.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/casing.hpp"

namespace ov_docx::import::template_ {
namespace {

using ov_model::Level;

// The first w:lvl child of an abstract definition for level `i`, or none.
xml::Node level_of(xml::Node abstract, std::uint8_t i) {
  for (xml::Node lvl : abstract.elements())
    if (lvl.is(ns::w, "lvl") && read_u8(lvl.attr(ns::w, "ilvl")) == i) return lvl;
  return {};
}

// Whether the abstract definition has a level naming this paragraph style.
xml::Node level_naming(xml::Node abstract, std::string_view style) {
  for (xml::Node lvl : abstract.elements())
    if (lvl.is(ns::w, "lvl") && child_val(lvl, "pStyle") == style) return lvl;
  return {};
}

// Reads one w:lvl into a clause level, with defaults for what it leaves out: decimal format, start
// 1, a tab after the number, left alignment. The sanitized element itself is stored too.
Level read_level_def(xml::Node lvl, const San& san) {
  Level level;
  level.format = std::string(child_val(lvl, "numFmt").value_or("decimal"));
  level.text = std::string(child_val(lvl, "lvlText").value_or(""));
  level.start = read_u32(child_val(lvl, "start")).value_or(1);
  if (xml::Node ind = w(w(lvl, "pPr"), "ind")) {
    // Newer files write "start" where older ones write "left"; "left" wins when both are there.
    if (auto l = twips_attr(ind, "left")) level.left_tw = *l;
    else if (auto s = twips_attr(ind, "start")) level.left_tw = *s;
    // A hanging indent wins over a first-line indent. The latter is the same measure with the
    // opposite sign, so firstLine 360 is stored as -360.
    if (auto h = twips_attr(ind, "hanging")) level.hang_tw = *h;
    else if (auto f = twips_attr(ind, "firstLine")) level.hang_tw = negated(*f);
  }
  level.suffix = std::string(child_val(lvl, "suff").value_or("tab"));
  if (xml::Node lgl = w(lvl, "isLgl")) level.legal = on(lgl);
  level.restart_after = read_u8(child_val(lvl, "lvlRestart"));
  if (xml::Node rpr = w(lvl, "rPr")) {
    // Set only when the element is present, so "not stated" stays distinct from "switched off".
    if (xml::Node b = w(rpr, "b")) level.bold = on(b);
    if (xml::Node i = w(rpr, "i")) level.italic = on(i);
    if (xml::Node fonts = w(rpr, "rFonts")) {
      auto face = fonts.attr(ns::w, "ascii");
      if (!face) face = fonts.attr(ns::w, "hAnsi");
      if (face) level.font = ours(*face);
    }
    level.size_hpt = read_u32(child_val(rpr, "sz"));
  }
  const std::string_view jc = child_val(lvl, "lvlJc").value_or("left");
  level.jc = jc == "end" || jc == "right" ? "right" : jc == "center" ? "center" : "left";
  level.xml = san.element(lvl);
  return level;
}

bool supported_format(std::string_view f) {
  static constexpr std::string_view formats[] = {"decimal",    "decimalZero", "lowerLetter", "upperLetter",
                                                 "lowerRoman", "upperRoman",  "bullet",      "none"};
  return std::find(std::begin(formats), std::end(formats), f) != std::end(formats);
}

// Splits at space, underscore and hyphen: "body_text 2" gives "body", "text" and "2". The result
// has at least one piece, even for an empty name, which the call to front() in read_numbering()
// relies on.
std::vector<std::string> pieces(const std::string& n) {
  std::vector<std::string> out(1);
  for (char c : n) {
    if (c == ' ' || c == '_' || c == '-') out.emplace_back();
    else out.back() += c;
  }
  return out;
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += "\u201c" + texts[i] + "\u201d";
  }
  return out;
}

}  // namespace

// Works in stages: collect the definitions, list every numbered paragraph style as a candidate,
// choose one heading style per level, build the nine clause levels, then report. The house's
// styles must already be filled, because the candidates come from them.
Step read_numbering(Run& run) {
  ov_model::House& house = run.house();
  TemplateReport& report = run.report();
  // Declared at function level because the two maps below hold nodes of this tree and are used to
  // the end.
  std::optional<xml::Tree> tree;
  {
    auto got = related(run, "/numbering");
    if (!got) return std::unexpected(std::move(got.error()));
    tree = std::move(*got);
  }
  TextMap<xml::Node> abstracts;
  TextMap<xml::Node> nums;
  if (tree) {
    const xml::Node root = tree->root();
    for (xml::Node el : root.elements())
      if (el.is(ns::w, "abstractNum"))
        if (auto id = el.attr(ns::w, "abstractNumId")) {
          // When an id occurs twice, the later definition wins the lookup, while both are kept in
          // the house.
          abstracts.insert_or_assign(std::string(*id), el);
          house.abstracts.push_back(run.san.element(el));
        }
    for (xml::Node el : root.elements())
      if (el.is(ns::w, "num"))
        if (auto id = el.attr(ns::w, "numId")) {
          nums.insert_or_assign(std::string(*id), el);
          house.nums.push_back(run.san.element(el));
        }
    if (w(root, "numPicBullet"))
      report.add("numbering", Outcome::left, "picture bullets", "bullets drawn as pictures are not kept; lists use the editor's bullets");
  }
  auto find = [](const TextMap<xml::Node>& map, std::string_view id) -> xml::Node {
    auto it = map.find(id);
    return it == map.end() ? xml::Node() : it->second;
  };

  const Sheet sheet(house);
  std::vector<Cand>& cands = run.numbered.cands;
  for (const ov_model::WordStyle& style : house.styles) {
    if (style.kind != "paragraph") continue;
    std::optional<std::string> list;
    std::optional<std::uint8_t> level;
    // The list and the level are looked up separately: each comes from the first style in the
    // chain that states it, so a style may name the level and another one the list.
    for (const ov_model::WordStyle* member : sheet.chain(style.id)) {
      auto wrapped = parse_fragment(member->ppr);
      if (!wrapped) continue;
      xml::Node pr = w(wrapped->root(), "numPr");
      if (!pr) continue;
      if (!list)
        if (auto id = child_val(pr, "numId")) list = std::string(*id);
      if (!level) level = read_u8(child_val(pr, "ilvl"));
    }
    // In Word, list 0 switches numbering off.
    if (!list || *list == "0") continue;
    const xml::Node num = find(nums, *list);
    // Word often leaves the level out of the style and links it from the other side: the level
    // whose pStyle names this style is the one meant. Without such a link, level 0 is used.
    if (!level) {
      const xml::Node abstract = find(abstracts, child_val(num, "abstractNumId").value_or(""));
      level = abstract ? read_u8(level_naming(abstract, style.id).attr(ns::w, "ilvl")) : std::nullopt;
    }
    // Levels run from 0 to 8, so higher values are held at the last.
    const std::uint8_t at = std::min<std::uint8_t>(level.value_or(0), 8);
    auto abstract_id = child_val(num, "abstractNumId");
    if (!num || !abstract_id) continue;
    Cand cand{style.id, *list, std::string(*abstract_id), 0, false, at};
    const xml::Node abstract = find(abstracts, cand.abstract_num);
    // The score tells how much a style looks like a clause heading. A bold "heading 2" linked from
    // its level gets 4 + 2 + 2 + 1 = 9; a plain "body text 2" with the same link gets 4 + 1 - 4 =
    // 1.
    if (abstract && level_naming(abstract, style.id)) cand.score += 4;
    const ov_model::StyleDef look = sheet.look(style.id);
    if (look.bold == true || look.keep_with_next == true) cand.score += 2;
    const std::string n = ov_model::utf8::lower(style.name);
    if (n.find("heading") != std::string::npos || n.find("\u00fcberschrift") != std::string::npos ||
        n.find("titre") != std::string::npos)
      cand.score += 2;
    if (!n.empty() && n.back() >= '0' && n.back() <= '9') cand.score += 1;
    const auto words = pieces(n);
    static constexpr std::string_view body_words[] = {"para", "text", "body", "texte", "testo", "absatz", "paragraph"};
    // Whole words are compared, so "context" does not count as "text". The flag also steers the
    // choice of paragraph styles further down.
    for (const std::string& word : words)
      if (std::find(std::begin(body_words), std::end(body_words), word) != std::end(body_words)) cand.body = true;
    if (cand.body) cand.score -= 4;
    if (words.front() == "list" || words.front() == "liste" || words.front() == "aufz\u00e4hlung") cand.score -= 3;
    cands.push_back(std::move(cand));
  }

  // The heading of each level, from level 0 down to the first level without one. A candidate
  // whose list names an abstract definition the part lacks cannot number a level.
  std::vector<const Cand*> chosen;
  for (std::uint8_t l = 0; l < 9; ++l) {
    const Cand* best = nullptr;
    for (const Cand& c : cands) {
      // A score of 0 or less rules a style out as a heading, even when it is the only one at its
      // level.
      if (c.level != l || c.score <= 0 || !find(abstracts, c.abstract_num)) continue;
      // On equal scores the smaller style id wins, so the result does not depend on the order of
      // the styles.
      if (!best || c.score > best->score || (c.score == best->score && c.style < best->style)) best = &c;
    }
    // Stops at the first gap so that chosen[l] is the heading of level l: with headings at levels
    // 0, 1 and 3, only the first two are used.
    if (!best) break;
    // Points into cands, which must not grow from here on.
    chosen.push_back(best);
  }
  // The Word definitions collected above stay in the house, but no clause level is added.
  if (chosen.empty()) {
    report.add("numbering", Outcome::approximated, "clause numbering",
               "no numbering is bound to a paragraph style: clauses are numbered 1, 1.1, 1.1.1");
    return {};
  }

  std::set<std::string> formats;
  for (std::uint8_t i = 0; i < 9; ++i) {
    const bool own = i < chosen.size();
    // Levels below the last heading continue in that heading's list: with three headings, levels 3
    // to 8 are read from the list of the third.
    const Cand& cand = *chosen[own ? i : chosen.size() - 1];
    const xml::Node abstract = find(abstracts, cand.abstract_num);
    std::map<std::uint8_t, xml::Node> overrides;
    for (xml::Node o : find(nums, cand.num).elements())
      if (o.is(ns::w, "lvlOverride"))
        if (auto l = read_u8(o.attr(ns::w, "ilvl"))) overrides.insert_or_assign(*l, o);
    const auto over = overrides.find(i);
    // An override in the w:num may carry a whole level, which replaces the one of the abstract
    // definition, or just a new start value, applied below. When neither place defines the level,
    // a plain one is used.
    xml::Node def = over != overrides.end() ? w(over->second, "lvl") : xml::Node();
    if (!def) def = level_of(abstract, i);
    Level level = def ? read_level_def(def, run.san) : Level::plain(i + 1u);
    if (over != overrides.end())
      if (auto start = read_u32(child_val(over->second, "startOverride"))) level.start = *start;
    // The house reader keeps starts within what Word takes; the house must read back as made.
    level.start = std::min(level.start, ov_model::house::kMaxLevelStart);
    // Only levels with a heading of their own are reported, and the set names each format once.
    if (own && !supported_format(level.format)) formats.insert(level.format);
    level.list = cand.num;
    if (own) {
      level.style = cand.style;
      run.numbered.headings[i] = cand.style;
      const Cand* para = nullptr;
      for (const Cand& c : cands) {
        // Looks for the style of numbered paragraphs without a heading: another style in the same
        // list at the same level.
        if (c.style == cand.style || c.level != i || c.num != cand.num) continue;
        if (!para) {
          para = &c;
          continue;
        }
        // Greatest first: a body-text name, then the lower score, then the smaller id; on a
        // complete tie the later candidate.
        const bool better = c.body != para->body ? c.body
                            : c.score != para->score ? c.score < para->score
                            : c.style != para->style ? c.style < para->style
                                                     : true;
        if (better) para = &c;
      }
      if (para) run.numbered.paragraphs[i] = para->style;
    }
    house.clauses.push_back(std::move(level));
  }

  const std::size_t n = chosen.size();
  std::vector<std::string> labels;
  std::vector<std::string> names;
  // Labels can be made only now, since a label may draw on the levels above its own.
  for (std::size_t d = 0; d < n; ++d) {
    labels.push_back(sample_label(house.clauses, d));
    names.push_back(sheet.name(chosen[d]->style));
  }
  report.add("numbering", Outcome::taken, "clause numbering",
             std::to_string(n) + " level" + (n == 1 ? "" : "s") + ": " + quoted_list(labels) + "; clause headings in " +
                 quoted_list(names));
  for (const auto& [level, style] : run.numbered.paragraphs)
    report.add("numbering", Outcome::taken, "numbered paragraphs in \u201c" + sheet.name(style) + "\u201d",
               "a numbered paragraph without a heading at level " + std::to_string(level + 1) + " (it counts with \u201c" +
                   sheet.name(run.numbered.headings[level]) + "\u201d)");
  std::set<std::string> lists;
  std::set<std::string> used;
  // Several levels usually share a list, so the sets count distinct lists and definitions.
  for (const Cand* c : chosen) {
    lists.insert(c->num);
    used.insert(c->abstract_num);
  }
  if (lists.size() >= 2)
    report.add("numbering", Outcome::approximated, "numbering in separate Word lists",
               std::to_string(lists.size()) +
                   " lists; in Word a level of one list goes on counting across the clauses of another (\u201cD.\u201d under "
                   "\u201cII.\u201d); here each clause restarts the levels below it, and the Word export writes those restarts");
  for (const std::string& f : formats)
    report.add("numbering", Outcome::approximated, "the number format \u201c" + f + "\u201d", "counted in decimal digits (1, 2, 3)");
  // Counts from 1 for the reader, hence the d - 1 in the lookups.
  for (std::size_t d = 1; d <= n; ++d)
    if (house.clauses[d - 1].jc != "left")
      report.add("numbering", Outcome::approximated, "level " + std::to_string(d) + " numbers aligned " + house.clauses[d - 1].jc,
                 "set left-aligned in the number space");
  // Compared first because the sizes are unsigned and a negative difference would wrap. With five
  // definitions, two of them used for headings, three are reported as others.
  const std::size_t others = abstracts.size() > used.size() ? abstracts.size() - used.size() : 0;
  if (others > 0)
    report.add("numbering", Outcome::approximated, std::to_string(others) + " other numbering definition" + (others == 1 ? "" : "s"),
               "kept for the Word export; lists in the editor use its own list formats");
  return {};
}

}  // namespace ov_docx::import::template_
