#pragma once
// The checks of one lint run, in the order the driver calls them. They read the text alone: each
// appends its findings to the shared list with the segment whose place they describe, and the
// driver's last step (`finish`) writes the places' descriptions from the numbering, decides which
// cross-references are broken and which typed clause numbers name a clause.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ov_lint/lint.hpp"
#include "ov_lint/text.hpp"

namespace ov_lint {

// A place from a character range of a segment.
Place place_of(const text::Segment& s, std::size_t start, std::size_t end);

inline constexpr std::size_t kNoSegment = static_cast<std::size_t>(-1);

// A finding whose places are not described yet. Its location is that of segment `segment`
// (none: empty); a message that says where something else is gets the location of segment
// `named` inserted at byte `insert`.
struct Pending {
  Pending(Issue found, std::size_t in, std::size_t names = kNoSegment, std::size_t at = 0)
      : issue(std::move(found)), segment(in), named(names), insert(at) {}

  Issue issue;
  std::size_t segment = kNoSegment;
  std::size_t named = kNoSegment;
  std::size_t insert = 0;
  // A clause number typed as text: the words as typed ("Clause 4.2") and the number ("4.2"),
  // looked up among the clauses' numbers last.
  std::optional<std::pair<std::string, std::string>> typed;
};

// A defined term whose places are not described yet: the segment of its definition and of each
// entry of `found` and `other_case`.
struct PendingTerm {
  Term term;
  std::size_t segment = kNoSegment;
  std::vector<std::size_t> found;
  std::vector<std::size_t> other_case;
};

// The findings of the checks, in the order they were made.
struct Findings {
  const std::vector<text::Segment>& segments;
  std::vector<Pending> issues;

  // The index of a segment of `segments`.
  std::size_t index(const text::Segment& s) const { return static_cast<std::size_t>(&s - segments.data()); }
  // An issue placed in segment `s`, described as it.
  void add(Issue issue, const text::Segment& s) { issues.push_back(Pending{std::move(issue), index(s)}); }
};

// What a run finds in the text alone, with nothing pointing into the document: the segments'
// places, the cross-references, the clauses (for typed numbers), the findings and the terms.
struct Draft {
  struct Segment {
    Id block;
    bool heading = false;
    text::Context context;
  };
  struct Ref {
    std::size_t segment = kNoSegment;
    Place at;
    ov_model::Xref xref;
  };
  std::vector<Segment> segments;
  std::vector<Ref> refs;
  // Every clause reached through clauses only, in the order typed numbers are looked up.
  std::vector<Id> clauses;
  std::vector<Pending> issues;
  std::vector<PendingTerm> terms;
};

// The text's findings; `numbers` are the document's (only the segments' first descriptions read them).
Draft draft(const ov_model::Document& document, const ov_model::Numbers& numbers,
            const std::vector<std::string>& missing);
// The lint result of a draft under the numbering `numbers`.
Lint finish(const Draft& draft, const ov_model::Numbers& numbers);

// Sorts stably by severity, then reading order (the segment of the issue's block and heading
// flag; blocks without a segment last), then start offset.
void sort_issues(const std::vector<text::Segment>& segments, std::vector<Issue>& issues);

namespace refs {
// The message of a cross-reference whose target is gone or cannot show what it asks for.
std::optional<std::string> broken(const ov_model::Numbers& numbers, const ov_model::Xref& x);
// The clauses reached through clauses only, in the order typed numbers are looked up.
std::vector<Id> clauses(const ov_model::Document& document);
// Clause numbers typed as text, to be looked up by `typed`.
void literal(const std::vector<text::Segment>& segments, Findings& out);
// Completes a typed clause number: a warning with the fix when `labels` (clause numbers to
// clause ids) holds its number, else a note that no clause has it.
void typed(Issue& issue, const std::pair<std::string, std::string>& typed,
           const std::unordered_map<std::string, const Id*>& labels);
}  // namespace refs

namespace terms {
// The term list; the issues are added to `out`.
std::vector<PendingTerm> check(const std::vector<text::Segment>& segments, std::string_view language, Findings& out);
}  // namespace terms

namespace brackets {
// Bracketed placeholders, unmatched brackets, fill lines and black circles.
void check(const std::vector<text::Segment>& segments, Findings& out);
}  // namespace brackets

namespace notes {
// Footnotes without text.
void empty(const std::vector<text::Segment>& segments, Findings& out);
}  // namespace notes

namespace fonts {
// The first use of each family of `missing`.
void missing(const ov_model::Document& document, const std::vector<std::string>& missing,
             const std::vector<text::Segment>& segments, Findings& out);
}  // namespace fonts

}  // namespace ov_lint
