#include "ov_lint/lint.hpp"

#include <algorithm>
#include <limits>
#include <tuple>
#include <unordered_map>

#include "ov_lint/checks.hpp"
#include "ov_lint/terms.hpp"
#include "ov_lint/text.hpp"
#include "ov_model/numbering.hpp"
#include "unicode.hpp"

namespace ov_lint {

using namespace ov_model;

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

struct PairKey {
  std::string_view block;
  bool heading;
  bool operator==(const PairKey&) const = default;
};
struct PairHash {
  std::size_t operator()(const PairKey& k) const noexcept {
    return std::hash<std::string_view>{}(k.block) * 2 + (k.heading ? 1 : 0);
  }
};

}  // namespace

void sort_issues(const std::vector<text::Segment>& segments, std::vector<Issue>& issues) {
  std::unordered_map<PairKey, std::size_t, PairHash> index;
  index.reserve(segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i)
    index[PairKey{segments[i].block.str(), segments[i].heading}] = i;
  using Key = std::tuple<Severity, std::size_t, std::size_t>;
  std::vector<std::pair<Key, std::size_t>> keys;
  keys.reserve(issues.size());
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const auto& at = issues[i].at;
    auto it = index.find(PairKey{at.block.str(), at.heading});
    std::size_t seg = it == index.end() ? std::numeric_limits<std::size_t>::max() : it->second;
    keys.push_back({Key{issues[i].severity, seg, at.start}, i});
  }
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Issue> sorted;
  sorted.reserve(issues.size());
  for (const auto& k : keys) sorted.push_back(std::move(issues[k.second]));
  issues = std::move(sorted);
}

Lint lint_with_fonts(const Document& document, const std::vector<std::string>& missing) {
  const Numbers numbers = document.numbers();
  const auto segments = text::segments(document, numbers);
  Lint out;
  refs::broken(segments, numbers, out.issues);
  out.terms = terms::check(segments, document.lang, out.issues);
  refs::literal(segments, numbers, document, out.issues);
  brackets::check(segments, out.issues);
  fonts::missing(document, missing, segments, out.issues);
  notes::empty(segments, out.issues);
  sort_issues(segments, out.issues);
  return out;
}

Lint lint(const Document& document) { return lint_with_fonts(document, {}); }

// ---- JSON ---------------------------------------------------------------------------------

Json to_json(const Place& p) {
  Json j = Json::object();
  j["block"] = p.block.str();
  j["heading"] = p.heading;
  j["start"] = static_cast<std::uint64_t>(p.start);
  j["end"] = static_cast<std::uint64_t>(p.end);
  return j;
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
  if (i.term) j["term"] = *i.term;
  if (i.related) j["related"] = to_json(*i.related);
  if (i.fix) j["fix"] = to_json(*i.fix);
  return j;
}

Json to_json(const Found& f) {
  Json j = Json::object();
  j["at"] = to_json(f.at);
  j["location"] = f.location;
  return j;
}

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
