#pragma once
// Word's tracked revisions as the document's own history: the file read again once per author
// run into the states between the text before any revision and the text with all of them, and
// those states written as CRDT commits, each under a peer of its own for its Word author and
// stamped with the time of its revisions.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov_crdt/crdt.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_model/env.hpp"
#include "ov_model/model.hpp"

namespace ov_core::revisions {

// Past this many runs of one author's revisions the states are made per author instead, so a
// file with many alternating runs is read again at most once per author.
inline constexpr std::size_t kMaxRuns = 24;

struct Step {
  std::string author;     // exactly as Word gives it
  std::int64_t at_ms = 0;  // the latest date of its revisions; 0 when none has one
  ov_model::Document document;  // the text after the step
};

struct Revisions {
  ov_model::Document base;  // every revision rejected
  std::vector<Step> steps;
  std::map<ov_docx::import::Place, ov_model::Id> ids;  // the ids the readings shared, by place
};

struct WordAuthor {
  std::string name;  // from author_name
  std::uint64_t peer = 0;
  friend bool operator==(const WordAuthor&, const WordAuthor&) = default;
};

struct Replay {
  std::vector<std::uint8_t> update;  // every step, as one CRDT update
  std::vector<WordAuthor> authors;   // in the order they were first met
};

// None when the import found no revisions; a reading that fails gives its error.
std::expected<std::optional<Revisions>, ov_docx::import::ImportError> read_revisions(
    std::span<const std::uint8_t> bytes, const ov_model::EnvHandle& env, const ov_docx::import::Imported& first);

// As read_revisions, but a failed reading leaves the import as it is, every change accepted,
// with a report note saying so, and answers none. On success the import's id table gains the
// ids the readings added.
std::optional<Revisions> revisions_or_accepted(std::span<const std::uint8_t> bytes, const ov_model::EnvHandle& env,
                                               ov_docx::import::Imported& first);

// Writes the steps on a fork of the live document (committed first) and answers the fork's
// changes as one update with the authors who changed something. An error is the CRDT's text.
std::expected<Replay, std::string> word_revisions(ov_crdt::Doc& live, const Revisions& revisions,
                                                  const ov_model::EnvHandle& env, std::int64_t now_ms);

// The display name of a Word author: trimmed; empty or exactly "Author" reads "Unnamed author".
std::string author_name(std::string_view author);

}  // namespace ov_core::revisions
