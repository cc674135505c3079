#pragma once
// The checks of one lint run, in the order the driver calls them. Each appends its findings
// to the shared issue list.

#include <string>
#include <string_view>
#include <vector>

#include "ov_lint/lint.hpp"
#include "ov_lint/text.hpp"

namespace ov_lint {

// A place from a character range of a segment.
Place place_of(const text::Segment& s, std::size_t start, std::size_t end);

// Sorts stably by severity, then reading order (the segment of the issue's block and heading
// flag; blocks without a segment last), then start offset.
void sort_issues(const std::vector<text::Segment>& segments, std::vector<Issue>& issues);

namespace refs {
// Cross-references whose target is gone or cannot show what they ask for.
void broken(const std::vector<text::Segment>& segments, const ov_model::Numbers& numbers,
            std::vector<Issue>& issues);
// Clause numbers typed as text.
void literal(const std::vector<text::Segment>& segments, const ov_model::Numbers& numbers,
             const ov_model::Document& document, std::vector<Issue>& issues);
}  // namespace refs

namespace brackets {
// Bracketed placeholders, unmatched brackets, fill lines and black circles.
void check(const std::vector<text::Segment>& segments, std::vector<Issue>& issues);
}  // namespace brackets

namespace notes {
// Footnotes without text.
void empty(const std::vector<text::Segment>& segments, std::vector<Issue>& issues);
}  // namespace notes

namespace fonts {
// The first use of each family of `missing`.
void missing(const ov_model::Document& document, const std::vector<std::string>& missing,
             const std::vector<text::Segment>& segments, std::vector<Issue>& issues);
}  // namespace fonts

}  // namespace ov_lint
