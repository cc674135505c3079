#pragma once
// What is still open since the version a round started from: the changes held back, the open
// comments for the other side, the agreed clauses whose text has changed and the settled points
// a change reopens; and the short document that lists them for the other side.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_core/error.hpp"
#include "ov_core/who.hpp"
#include "ov_layout/engine.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"
#include "ov_model/review.hpp"
#include "ov_store/store.hpp"

namespace ov_core::issues {

struct OpenPoint {
  std::string location;
  std::string point;
  std::vector<std::string> by;
  std::vector<std::string> comments;  // "{name}: {text}"
  std::optional<std::string> reopened;
  std::optional<std::string> lock;    // "Locked as agreed by {}" or "Locked as agreed"
  std::optional<std::string> change;  // the held change it stands for
  bool untracked = false;
  bool operator==(const OpenPoint&) const = default;
};

using OpenPoints = std::vector<OpenPoint>;

// The points in reading order. Reads only; never fails.
OpenPoints open_points(const ov_model::Document& document, const who::AttributedComparison& comparison,
                       const ov_model::review::Review& review, std::string_view version,
                       const std::vector<ov_model::comments::Thread>& threads);

// At most 120 characters: past that its first 119, trailing white space removed, and "…".
std::string shortened(std::string_view text);

// What the list's document names at its head.
struct Header {
  std::string title;
  std::string version;  // the name of the version compared with
  std::string date;
};

// The trimmed text of the first top-level paragraph of style "title"; empty when there is none.
std::string document_title(const ov_model::Document& document);
// The list as a document of its own: a title, a subtitle and a table of numbered rows.
ov_model::Document open_points_document(const OpenPoints& points, const Header& header,
                                        const ov_model::Document& source, ov_model::IdGen& ids);
// The document laid out and written as PDF (or, with `word`, as a Word file); an error text.
std::expected<std::vector<std::uint8_t>, std::string> open_points_file(ov_layout::Engine& engine,
                                                                       const ov_model::Document& document, bool word);

}  // namespace ov_core::issues

namespace ov_core::session {

// The open points of the current text since a version (id or exact name), with that version.
Result<std::pair<issues::OpenPoints, ov_store::Version>> open_points_in(ov_store::Store& store, std::string_view from);

}  // namespace ov_core::session
