// Fixtures into typed documents. The fixture's own ids are kept; the few ids it lacks
// (title and party paragraphs, footnote paragraphs, signature intro and signatories) come
// from the seeded id generator, so the same fixture always gives the same document.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ov_fixtures/fixture.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_fixtures::import {

// Mixed into the fixture's seed for the ids the conversion draws itself.
inline constexpr std::uint64_t kIdSalt = 0x1d50f1d5;

// The term ids by term text.
using TermIds = std::map<std::string, ov_model::Id, std::less<>>;

// A paragraph with that id and style, no local formatting, and one unmarked text run
// holding the text (none when the text is empty).
ov_model::Paragraph para(ov_model::Id id, std::string style, std::string text);

// A fixture list as a legal list; nested lists follow their item's paragraph.
std::expected<ov_model::List, FixtureError> list(const List& fixture_list, const TermIds& terms,
                                                 ov_model::IdGen& ids);

// A clause still taking children while the fixture's blocks are walked.
struct OpenClause {
  std::uint8_t level = 0;
  ov_model::Clause clause;
};

// Closes every open clause whose level is at or above `level`, innermost first, into the
// clause now innermost or into `blocks` when none is left.
void close_to(std::uint8_t level, std::vector<OpenClause>& open,
              std::vector<ov_model::Block>& blocks);

// The typed document of a fixture, after one round trip through the editor tree and
// checked for repeated ids.
std::expected<ov_model::Document, FixtureError> to_document(const Fixture& fixture);

}  // namespace ov_fixtures::import
