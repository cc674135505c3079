#pragma once
// The import report: what an import could not take over exactly, as notes with a stable key,
// and the counts of what it made.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_model/json.hpp"

namespace ov_docx::import {

// What became of a kind of thing.
enum class Effect : std::uint8_t {
  left = 0,     // not taken over
  changed = 1,  // taken over in another form
  kept = 2,     // kept for review, such as Word's tracked changes
};

// "left", "changed" or "kept".
std::string_view effect_name(Effect effect);

struct Note {
  std::string key;  // kebab-case, such as "unused-note"
  Effect effect = Effect::left;
  std::uint64_t count = 0;
  std::string what;  // lower case, plural where counted
  std::string why;   // lower case, without a final full stop
  std::vector<std::string> examples;  // at most three, distinct, each at most 60 characters

  // {"key", "effect", "count", "what", "why", "examples"}, in this order.
  ov_model::json::Json to_json() const;
  // The same object's text, written straight into `out`.
  void write_json(std::string& out) const;
  friend bool operator==(const Note&, const Note&) = default;
};

struct Report {
  std::vector<Note> notes;  // in order of first occurrence
  std::uint64_t clauses = 0;
  std::uint64_t paragraphs = 0;  // footnote paragraphs not counted
  std::uint64_t lists = 0;
  std::uint64_t tables = 0;
  std::uint64_t footnotes = 0;
  std::uint64_t signatories = 0;

  // Records one occurrence. A new key starts a note with this effect, what and why; a known key
  // keeps those of its first note. The example's words are joined by single spaces and cut to
  // 59 characters and "…" past 60; it is kept when not empty, new to the note, and the note has
  // fewer than three.
  void note(std::string_view key, Effect effect, std::string_view what, std::string_view why,
            std::optional<std::string> example = std::nullopt);
  // The counts in words, such as "3 clauses, 12 paragraphs and 1 table", or "no text".
  std::string summary() const;
  friend bool operator==(const Report&, const Report&) = default;
};

}  // namespace ov_docx::import
