/*
 * Runs the checks over a document and turns their results into a sorted list of issues and terms,
 * with JSON output. The work has two stages: `draft` does what depends on the text, and `finish`
 * adds what depends on numbering, namely locations, broken references and the verdict on typed
 * ones. Segment indices tie the two together, so the segment list in a draft must keep the order
 * the checks saw. `Reuse` keeps the last draft and repeats just the second stage when the text and
 * the missing fonts are unchanged.
 */
#include "ov_lint/lint.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <tuple>
#include <unordered_map>

#include "ov_lint/checks.hpp"
#include "ov_lint/terms.hpp"
#include "ov_lint/text.hpp"
#include "ov_model/numbering.hpp"
#include "unicode.hpp"

namespace ov_lint {

using namespace ov_model;

// The names go into the JSON, so changing one changes the output; the last return is reached just
// by a value outside the enum.
std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::BrokenReference: return "broken_reference";
    case Kind::UseBeforeDefinition: return "use_before_definition";
    case Kind::DefinedTwice: return "defined_twice";
    case Kind::UnusedDefinition: return "unused_definition";
    case Kind::MissingDefinition: return "missing_definition";
    case Kind::UnmarkedDefinition: return "unmarked_definition";
    case Kind::LiteralReference: return "literal_reference";
    case Kind::MissingFont: return "missing_font";
    case Kind::EmptyFootnote: return "empty_footnote";
    case Kind::BrokenLock: return "broken_lock";
    case Kind::Placeholder: return "placeholder";
    case Kind::UnmatchedBracket: return "unmatched_bracket";
  }
  return "broken_reference";
}

std::string_view severity_name(Severity s) {
  switch (s) {
    case Severity::Error: return "error";
    case Severity::Warning: return "warning";
    case Severity::Info: return "info";
  }
  return "error";
}

// Translates character indices into the offsets stored in `units`. `end` is exclusive and may
// equal the number of characters, so `units` needs one entry more than there are characters.
Place place_of(const text::Segment& s, std::size_t start, std::size_t end) {
  return Place{s.block, s.heading, s.units[start], s.units[end]};
}

std::size_t Lint::errors() const {
  return static_cast<std::size_t>(std::count_if(
      issues.begin(), issues.end(), [](const Issue& i) { return i.severity == Severity::Error; }));
}

std::size_t Lint::placeholders() const {
  return static_cast<std::size_t>(std::count_if(issues.begin(), issues.end(), [](const Issue& i) {
    return i.kind == Kind::Placeholder || i.kind == Kind::UnmatchedBracket;
  }));
}

namespace {

// Borrows the block's text, so the ids it was made from must outlive the index.
struct PairKey {
  std::string_view block;
  bool heading;
  bool operator==(const PairKey&) const = default;
};
struct PairHash {
  std::size_t operator()(const PairKey& k) const noexcept {
    // Doubling frees the lowest bit for the flag, so a block's heading and body get different
    // hashes.
    return std::hash<std::string_view>{}(k.block) * 2 + (k.heading ? 1 : 0);
  }
};

// `key(i)` is the block and heading flag of segment i of `count`.
template <class Key>
void sort_by_segments(std::size_t count, Key key, std::vector<Issue>& issues) {
  std::unordered_map<PairKey, std::size_t, PairHash> index;
  index.reserve(count);
  // When several segments share a block and flag, the last one gives the position.
  for (std::size_t i = 0; i < count; ++i) index[key(i)] = i;
  using SortKey = std::tuple<Severity, std::size_t, std::size_t>;
  std::vector<std::pair<SortKey, std::size_t>> keys;
  keys.reserve(issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const auto& at = issues[i].at;
    auto it = index.find(PairKey{at.block.str(), at.heading});
    // Issues whose place has no segment go last within their severity.
    std::size_t seg = it == index.end() ? std::numeric_limits<std::size_t>::max() : it->second;
    keys.push_back({SortKey{issues[i].severity, seg, at.start}, i});
  }
  // Sorting small keys with indices avoids shuffling whole issues; stability keeps the order of
  // the checks among equal keys.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Issue> sorted;
  sorted.reserve(issues.size());
  for (const auto& k : keys) sorted.push_back(std::move(issues[k.second]));
  issues = std::move(sorted);
}

// Whether two documents read the same to the text's checks: everything but the page setup and
// the house style (which holds the clause numbering).
bool same_text(const Document& a, const Document& b) {
  // Guards the reuse of a draft: a document field that the text's checks come to depend on must be
  // compared here, or an outdated draft would be finished.
  return a.lang == b.lang && a.styles == b.styles && a.signature == b.signature && a.blocks == b.blocks;
}

}  // namespace

void sort_issues(const std::vector<text::Segment>& segments, std::vector<Issue>& issues) {
  sort_by_segments(segments.size(), [&](std::size_t i) { return PairKey{segments[i].block.str(), segments[i].heading}; },
                   issues);
}

Draft draft(const Document& document, const Numbers& numbers, const std::vector<std::string>& missing) {
  const auto segments = text::segments(document, numbers);
  Draft d;
  d.segments.reserve(segments.size());
  // Segment i of the draft is segment i of the checks; only its block, flag and context are kept.
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const auto& s = segments[i];
    d.segments.push_back(Draft::Segment{s.block, s.heading, s.context});
    for (const auto& [at, x] : s.xrefs) d.refs.push_back(Draft::Ref{i, place_of(s, at, at + 1), *x});
  }
  d.clauses = refs::clauses(document);
  Findings found{segments, {}};
  d.terms = terms::check(segments, document.lang, found);
  refs::literal(segments, found);
  brackets::check(segments, found);
  fonts::missing(document, missing, segments, found);
  notes::empty(segments, found);
  d.issues = std::move(found.issues);
  return d;
}

// Leaves the draft untouched, so one draft can be finished again with other numbers.
Lint finish(const Draft& d, const Numbers& numbers) {
  // Each segment described once, when first asked for.
  std::vector<std::optional<std::string>> described(d.segments.size());
  const std::string none;
  const auto location = [&](std::size_t i) -> const std::string& {
    // An index beyond the segments gives an empty location instead of a read out of range.
    if (i >= d.segments.size()) return none;
    if (!described[i]) described[i] = d.segments[i].context.renumbered(numbers).describe();
    return *described[i];
  };
  std::unordered_map<std::string, const Id*> labels;
  // Clauses without a number are left out; the pointers refer into `d.clauses`, which lives as
  // long as the map needs.
  for (const auto& id : d.clauses)
    if (auto label = numbers.clause(id)) labels[std::string(*label)] = &id;

  Lint out;
  out.issues.reserve(d.issues.size() + d.refs.size());
  for (const auto& r : d.refs) {
    auto message = refs::broken(numbers, r.xref);
    if (!message) continue;
    out.issues.push_back(Issue{Kind::BrokenReference, Severity::Error, std::move(*message), r.at, location(r.segment),
                               std::nullopt, std::nullopt, std::nullopt});
  }
  for (const auto& p : d.issues) {
    // Copied, since the draft may be shared with other calls.
    Issue issue = p.issue;
    // Sets the severity, message and `fix` that the draft left open.
    if (p.typed) refs::typed(issue, *p.typed, labels);
    issue.location = location(p.segment);
    // The offset was taken while drafting and points just before the full stop, where the location
    // of the first definition is written in.
    if (p.named != kNoSegment) issue.message.insert(p.insert, location(p.named));
    out.issues.push_back(std::move(issue));
  }
  out.terms.reserve(d.terms.size());
  for (const auto& p : d.terms) {
    Term t = p.term;
    t.location = location(p.segment);
    // `p.found` and `t.found` run in parallel, as do the lists for other case.
    for (std::size_t i = 0; i < t.found.size(); ++i) t.found[i].location = location(p.found[i]);
    for (std::size_t i = 0; i < t.other_case.size(); ++i) t.other_case[i].location = location(p.other_case[i]);
    out.terms.push_back(std::move(t));
  }
  sort_by_segments(d.segments.size(),
                   [&](std::size_t i) { return PairKey{d.segments[i].block.str(), d.segments[i].heading}; }, out.issues);
  return out;
}

Lint lint_with_fonts(const Document& document, const std::vector<std::string>& missing) {
  const Numbers numbers = document.numbers();
  return lint_with_fonts(document, numbers, missing);
}

Lint lint_with_fonts(const Document& document, const Numbers& numbers, const std::vector<std::string>& missing) {
  return finish(draft(document, numbers, missing), numbers);
}

Lint Reuse::lint_with_fonts(std::shared_ptr<const Document> document, const Numbers& numbers,
                            const std::vector<std::string>& missing) {
  std::shared_ptr<const Document> kept_document;
  std::shared_ptr<const Draft> kept_draft;
  {
    // The lock covers comparing the font lists and copying two shared pointers; comparing
    // documents, drafting and finishing run outside it, and the copies keep the document and draft
    // alive if another call replaces them.
    std::lock_guard lock(mutex_);
    if (missing_ == missing) {
      kept_document = document_;
      kept_draft = draft_;
    }
  }
  // An identical pointer spares the full comparison; before the first call both kept pointers are
  // null and a new draft is made.
  if (kept_draft && kept_document && (kept_document == document || same_text(*kept_document, *document)))
    return finish(*kept_draft, numbers);
  auto made = std::make_shared<const Draft>(draft(*document, numbers, missing));
  Lint out = finish(*made, numbers);
  std::lock_guard lock(mutex_);
  // The three are replaced under one lock, so a reader never gets a draft that belongs to another
  // document or font list. If two calls draft at once, the later store stays.
  document_ = std::move(document);
  missing_ = missing;
  draft_ = std::move(made);
  return out;
}

Lint lint(const Document& document) { return lint_with_fonts(document, {}); }

// ---- JSON ---------------------------------------------------------------------------------

namespace {

// An object from its members in order, each key once: written straight into the object's list,
// without looking each key up first. A view of a long contract holds many thousands of places.
Json members(std::initializer_list<std::pair<const char*, Json>> list) {
  Json j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(list.size());
  // Elements of an initializer list are const, so each value is copied; nothing here detects a
  // repeated key.
  for (const auto& [key, value] : list) o.emplace_back(key, value);
  return j;
}

}  // namespace

Json to_json(const Place& p) {
  return members({{"block", Json(p.block.str())},
                  {"heading", Json(p.heading)},
                  {"start", Json(static_cast<std::uint64_t>(p.start))},
                  {"end", Json(static_cast<std::uint64_t>(p.end))}});
}

Json to_json(const Fix& f) {
  Json j = Json::object();
  if (const auto* m = f.get_if<Fix::MarkDefinition>()) {
    j["action"] = "mark_definition";
    j["text"] = m->text;
  } else if (const auto* r = f.get_if<Fix::MakeReference>()) {
    j["action"] = "make_reference";
    j["target"] = r->target.str();
    j["form"] = std::string(xref_form_name(r->form));
  } else if (const auto* l = f.get_if<Fix::RemoveLock>()) {
    j["action"] = "remove_lock";
    j["block"] = l->block.str();
  }
  return j;
}

Json to_json(const Issue& i) {
  Json j = Json::object();
  j["kind"] = std::string(kind_name(i.kind));
  j["severity"] = std::string(severity_name(i.severity));
  j["message"] = i.message;
  j["at"] = to_json(i.at);
  j["location"] = i.location;
  // Absent optional values leave their key out rather than writing null.
  if (i.term) j["term"] = *i.term;
  if (i.related) j["related"] = to_json(*i.related);
  if (i.fix) j["fix"] = to_json(*i.fix);
  return j;
}

Json to_json(const Found& f) { return members({{"at", to_json(f.at)}, {"location", Json(f.location)}}); }

Json to_json(const Term& t) {
  Json j = Json::object();
  j["text"] = t.text;
  j["at"] = to_json(t.at);
  j["location"] = t.location;
  j["marked"] = t.marked;
  j["uses"] = static_cast<std::uint64_t>(t.uses);
  j["in_definitions"] = t.in_definitions;
  Json found = Json::array();
  for (const auto& f : t.found) found.push_back(to_json(f));
  j["found"] = std::move(found);
  Json other = Json::array();
  for (const auto& f : t.other_case) other.push_back(to_json(f));
  j["other_case"] = std::move(other);
  return j;
}

Json to_json(const Lint& l) {
  Json j = Json::object();
  Json terms = Json::array();
  for (const auto& t : l.terms) terms.push_back(to_json(t));
  j["terms"] = std::move(terms);
  Json issues = Json::array();
  for (const auto& i : l.issues) issues.push_back(to_json(i));
  j["issues"] = std::move(issues);
  return j;
}

std::string to_json_text(const Lint& l) { return json::write(to_json(l)); }

}  // namespace ov_lint
