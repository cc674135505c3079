// The hand-written English sample contract and its plain-text notation ("ov-fixture/1").
//
// Notation, line by line (each line trimmed before it is classified unless said otherwise):
//   empty                  ends the open paragraph or list item
//   "//" ...               a comment; it does not end the open paragraph or item
//   "# " at column 0       an article heading (level 1)
//   "## " at column 0      a section heading (level 2)
//   "- " ...               a list item, depth 2 when the line is indented, else depth 1
//   anything else          continues the open paragraph or item, or starts a paragraph
// Markers inside paragraph and item text: [[term]] defines a term, <label> refers to an
// article ("3"), section ("3.2") or list item ("3.2(c)", "3.2(c)(ii)"), ^text^ is a
// footnote, `text` is kept as plain text without looking for defined terms in it.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ov_fixtures/fixture.hpp"

namespace ov_fixtures::sample {

// The seed of the sample the program opens.
inline constexpr std::uint64_t kDefaultSeed = 7;

// The English sample's notation text carried inside the program.
std::string_view text();

// The English sample's fixture, its ids drawn from `seed`.
std::expected<Fixture, FixtureError> fixture(std::uint64_t seed = kDefaultSeed);

// Reads any text in the notation into a fixture with the English sample's fixed fields
// (title, parties, signature); `fixture` is `read(text(), seed)`.
std::expected<Fixture, FixtureError> read(std::string_view notation, std::uint64_t seed);

// The labels a text may refer to, each with the id it stands for.
using Labels = std::map<std::string, std::string, std::less<>>;

// Appends `text` to `out` split into plain text and uses of `terms` (which must be sorted
// longest first): a term matches at a word start when followed by "es", "s" or nothing
// and then a word end.
void uses(std::string_view text, const std::vector<std::string>& terms,
          std::vector<Inline>& out);

// The inlines of one paragraph or item text; footnote ids come from `footnotes`.
std::expected<std::vector<Inline>, FixtureError> parse(std::string_view text,
                                                       const Labels& labels,
                                                       const std::vector<std::string>& terms,
                                                       Rng& footnotes);

}  // namespace ov_fixtures::sample
