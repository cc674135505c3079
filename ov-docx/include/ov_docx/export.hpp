#pragma once
// The Word export: a document of the model as the bytes of a new .docx package, either clean
// (the text as it stands, nothing of the program in it) or for negotiation (the changes since a
// base version as tracked changes, the open comment threads as Word comments, and the markers
// by which a copy that comes back is recognised). Pure functions: no file, clock or setting.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ov_model/comments.hpp"
#include "ov_model/env.hpp"
#include "ov_model/id.hpp"
#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"
#include "ov_redline/change.hpp"

namespace ov_docx {

using Bytes = std::vector<std::uint8_t>;

// The 1-based number of the page on which a block was laid out, or none.
using PageLookup = std::function<std::optional<std::uint32_t>(const ov_model::Id&)>;

// What a negotiation export needs beyond the document. Everything borrowed lives at least as
// long as the call.
struct NegotiationOptions {
  // The document as it stood in the version the changes are shown against.
  const ov_model::Document* base = nullptr;
  // The comparison of `base` with the exported document.
  std::span<const ov_redline::Change> changes;
  // The name the tracked changes are written under.
  std::string author;
  // Written into the document variables and the carrier part.
  std::string document_id;
  std::string version_id;
  // The document's comment and note threads.
  std::span<const ov_model::comments::Thread> threads;
  // Every tracked change carries midnight UTC of this day.
  ov_model::env::Date date;
};

// How the comment threads fared in a negotiation export.
struct CommentReport {
  // (thread id, reason) for each thread not written, in thread order; the reason is one of
  // "an internal note", "already resolved", "its place could not be found",
  // "it is in a footnote".
  std::vector<std::pair<ov_model::Id, std::string>> skipped;
  // The threads written as Word comments.
  std::uint32_t sent = 0;
  bool operator==(const CommentReport&) const = default;
};

// One cross-reference that cannot be written.
struct Broken {
  std::string target;  // the id of the block it points to
  ov_model::numbering::RefProblem problem = ov_model::numbering::RefProblem::Missing;
  std::string place;   // where the reference stands, as a person names it
  // Broken { target: "…", problem: Missing, place: "…" }
  std::string debug() const;
  bool operator==(const Broken&) const = default;
};

// The one failure of the Word export.
struct DocxError {
  // Every cross-reference of the document that cannot be written; never empty.
  struct Broken {
    std::vector<ov_docx::Broken> refs;
    bool operator==(const Broken&) const = default;
  };
  std::variant<Broken> value;

  // "the reference in {place} points to {problem}[ (and {n} more broken references)]; fix it
  // before exporting"
  std::string text() const;
  // Broken([Broken { … }, …])
  std::string debug() const;
  bool operator==(const DocxError&) const = default;
};

// The text of a reference problem as the error message words it.
std::string_view problem_text(ov_model::numbering::RefProblem p);

// A plain Word file: no tracked changes, no comments, no marks of the program.
std::expected<Bytes, DocxError> clean(const ov_model::Document& document, const PageLookup& pages);

// What a negotiation export gives.
struct NegotiationExport {
  Bytes bytes;
  CommentReport report;
};

// A Word file for the other side, with tracked changes, comments and the program's markers.
std::expected<NegotiationExport, DocxError> negotiation(const ov_model::Document& document,
                                                        const PageLookup& pages,
                                                        const NegotiationOptions& options);

}  // namespace ov_docx
