#pragma once
// The Word document reader: the bytes of a Word package in, the editor's document out, with the
// import report, the Word comments, the tracked changes found, the block ids carried in the
// program's own bookmarks and the ids given to every paragraph. Pure: no file, clock or network.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_docx/import/error.hpp"
#include "ov_docx/import/report.hpp"
#include "ov_docx/import/texts.hpp"
#include "ov_docx/package.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"

namespace ov_docx::import {

// An element of a Word part across imports: the part's name and the element's node number.
using Place = std::pair<std::string, std::uint32_t>;

// Which tracked changes count as made.
enum class AcceptMode : std::uint8_t {
  All = 0,      // every one
  Undated = 1,  // those without a w:date
  Listed = 2,   // those whose place is in ImportOptions::accepted
};

struct ImportOptions {
  std::map<Place, ov_model::Id> ids;  // a paragraph found at a place keeps this id
  std::set<Place> accepted;           // read under AcceptMode::Listed
  AcceptMode accept = AcceptMode::All;
};

// One tracked change element found in a part.
struct Revision {
  std::string part;
  std::uint32_t node = 0;
  std::string author;       // empty when absent
  std::int64_t date_ms = 0; // 0 when absent or unreadable
  std::uint32_t depth = 0;  // how many tracked changes enclose it
  friend bool operator==(const Revision&, const Revision&) = default;
};

struct ImportedComment {
  ov_model::comments::Anchor anchor;
  std::string author;       // "Word" when Word recorded none
  std::int64_t date_ms = 0; // 0 when absent or unreadable
  std::string text;         // the paragraphs joined with line feeds
  std::optional<std::size_t> thread;  // a reply: the index of its thread's first comment
  bool done = false;
  friend bool operator==(const ImportedComment&, const ImportedComment&) = default;
};

struct Imported {
  ov_model::Document document;
  Report report;
  std::vector<ImportedComment> comments;
  bool threaded = false;  // Word's own threads apply
  std::vector<Revision> revisions;
  std::vector<std::pair<ov_model::Id, ov_model::Id>> carried;  // (id given, id carried)
  std::map<Place, ov_model::Id> ids;                           // every id minted, by place
  std::map<ov_model::Id, std::set<std::string>> authors;      // authors of dated changes per block
};

std::expected<Imported, ImportError> import(std::span<const std::uint8_t> bytes, ov_model::IdGen& gen);
std::expected<Imported, ImportError> import_with(std::span<const std::uint8_t> bytes, ov_model::IdGen& gen,
                                                 const ImportOptions& options);

// A Word package opened down to its main part's body.
struct Opened {
  package::Package package;
  Texts texts;
  std::string main;  // the main part's name
  xml::Tree tree;    // the main part
  Rels rels;         // the main part's relationships
  xml::Node body;    // its w:body, in `tree`
};

// Reads the package under the shared bounds, finds and parses the main part, its relationships
// and its body; the error is the reader's own ("not a Word document: …", a part that cannot be
// read).
std::expected<Opened, ImportError> open_main(std::span<const std::uint8_t> bytes);

// The name of the main document part the package relationships name.
std::expected<std::string, ImportError> main_part(const Texts& texts);

namespace count {
void blocks(const std::vector<ov_model::Block>& blocks, Report& report);
void inl(const std::vector<ov_model::Inline>& inlines, Report& report);
}  // namespace count

// ---- Comments ------------------------------------------------------------------------------

// Comment id (w:id) to the points where its range starts and ends.
using CommentRanges =
    std::map<std::string, std::pair<ov_model::comments::Point, ov_model::comments::Point>, std::less<>>;

struct BuiltComments {
  std::vector<ImportedComment> comments;
  bool threaded = false;
};

std::expected<BuiltComments, ImportError> build_comments(const Texts& texts, const Rels& rels,
                                                         const ov_model::Document& document,
                                                         const CommentRanges& ranges, Report& report);
// The texts of the comment's paragraphs.
std::vector<std::string> comment_paragraphs(xml::Node comment);
// Milliseconds since 1970 (UTC) of the ISO 8601 date and time Word writes; none when it does not
// read or lies beyond what 64 bits of milliseconds hold.
std::optional<std::int64_t> parse_date_time(std::string_view text);
// Days from 1970-01-01 to the day of the proleptic Gregorian calendar; none when the count does
// not fit 64 bits.
std::optional<std::int64_t> days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d);

}  // namespace ov_docx::import
