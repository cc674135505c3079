#pragma once
// Exported files and the versions they show: PDF and Word exports of the open document or of a
// stored version, each tied to a named version and entered in the export registry; the version
// lookup by id or exact name, the check of an export's destination, and the delivery of the
// bytes through a temporary sibling so that the target only ever holds a whole file and the
// document itself is never written over.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "ov_core/error.hpp"
#include "ov_core/forks.hpp"
#include "ov_docx/export.hpp"
#include "ov_layout/engine.hpp"
#include "ov_model/env.hpp"
#include "ov_model/model.hpp"
#include "ov_model/review.hpp"
#include "ov_redline/change.hpp"
#include "ov_store/store.hpp"

namespace ov_core::exports {

class ExportError {
 public:
  struct TargetExists { std::filesystem::path target; };
  struct TargetIsDocument { std::filesystem::path target; };
  struct Layout { ov_layout::LayoutError error; };
  struct Word { ov_docx::DocxError error; };
  struct Store { ov_store::StoreError error; };
  struct Write { std::filesystem::path target; std::error_code code; };
  using Value = std::variant<TargetExists, TargetIsDocument, Layout, Word, Store, Write>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  ExportError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  template <class V> bool is() const { return std::holds_alternative<V>(value_); }
  template <class V> const V& as() const { return std::get<V>(value_); }
  const Value& value() const { return value_; }

  // The sentence for the person; a layout, Word or store error keeps its own text.
  std::string text() const;

 private:
  Value value_;
};

std::ostream& operator<<(std::ostream& out, const ExportError& e);

// What the page asks of a PDF export.
struct PdfRequest {
  std::optional<std::uint32_t> toc;      // table of contents down to this many clause levels
  std::string recipient;                 // written into the export record
  std::optional<std::string> version;    // a stored version by id or exact name; none: the current text
  std::optional<std::string> blackline;  // the changes since this version are drawn into the text
  bool archival = false;                 // PDF/A-2b
  bool overwrite = false;                // an existing file at the target may be replaced
};

// What the page asks of a Word export.
struct DocxRequest {
  std::string recipient;
  std::string author;                  // of the tracked changes and comments; blank: "Author"
  std::optional<std::string> version;  // none: the current text
  std::optional<std::string> against;  // present: a negotiation file with the changes since it
  bool overwrite = false;
};

// A comment thread the Word file does not carry, and why.
using NotSent = std::pair<std::string, std::string>;  // thread id, reason

struct PreparedPdf {
  std::vector<std::uint8_t> bytes;
  ov_store::Version version;
  std::string recipient;
  std::vector<std::string> warnings;
  std::string profile;  // "pdf", "pdf-blackline", "pdf-a-2b", "pdf-a-2b-blackline"
  std::size_t pages = 0;
};

struct PreparedDocx {
  std::vector<std::uint8_t> bytes;
  ov_store::Version version;
  std::string recipient;
  std::vector<NotSent> not_sent;
  std::uint32_t sent = 0;
  std::string profile;  // "docx-clean" or "docx-negotiation"
};

struct PdfExport {
  std::filesystem::path path;
  ov_store::Version version;
  ov_store::ExportRecord record;
  std::vector<std::string> warnings;
  std::size_t pages = 0;
};

struct DocxExport {
  std::filesystem::path path;
  ov_store::Version version;
  ov_store::ExportRecord record;
  std::vector<NotSent> not_sent;
  std::uint32_t sent = 0;
};

template <class T>
using Exported = std::expected<T, ExportError>;

// The last PDF an export made, with what it was made from: the version, the exported text's
// content hash and the options that shape the file. Exporting the same again delivers the kept
// bytes without laying the text out or writing the PDF anew. Whoever keeps it also serialises
// its use (the session keeps one under its lock).
class PdfMemo {
 public:
  struct Key {
    std::string version_id;
    std::string content_sha256;  // of the exported text, canonical form 2
    std::string identifier;      // the document's id, written into the file
    std::optional<std::uint32_t> toc;
    bool archival = false;
    std::optional<ov_model::Date> created;  // an archival file's creation date
    std::optional<std::string> blackline;   // the compared version's id
    // The review decisions recorded against the compared version, other than proposed.
    std::map<std::string, ov_model::review::Status> decisions;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Made {
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> warnings;
    std::size_t pages = 0;
  };

  // What was kept under this key; none for any other.
  const Made* find(const Key& key) const { return kept_ && kept_->first == key ? &kept_->second : nullptr; }
  // Keeps this file in place of the last.
  void keep(Key key, Made made) { kept_.emplace(std::move(key), std::move(made)); }

 private:
  std::optional<std::pair<Key, Made>> kept_;
};

// Checks the target, prepares the file, puts it in place and records the export. The forks
// are the session's cache of documents at earlier versions (the comments of a version are
// read from one).
// With a memo, an export of what it holds takes the kept file, and a new file is kept in it.
Exported<PdfExport> export_pdf(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                               const PdfRequest& request, const std::filesystem::path& target,
                               PdfMemo* memo = nullptr);
Exported<DocxExport> export_docx(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                                 const DocxRequest& request, const std::filesystem::path& target);

// The file's bytes and the version they show; a new version "Exported as {file name}" is
// recorded only once the file has been made.
Exported<PreparedPdf> prepare_pdf(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                                  const PdfRequest& request, std::string_view file_name, PdfMemo* memo = nullptr);
Exported<PreparedDocx> prepare_docx(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                                    const DocxRequest& request, std::string_view file_name);

// "“{name}” of {date in long English form}".
std::string version_label(std::string_view name, const ov_model::Date& date);

// The review statuses of a blackline's changes, recorded against the version it compares from:
// only those not proposed (accepted, rejected, held), by change id.
std::map<std::string, ov_layout::ReviewState> blackline_states(const ov_model::review::Review& review,
                                                               std::string_view from_version,
                                                               const std::vector<ov_redline::Change>& changes);

// The author of a negotiation file's tracked changes: the name without white space at either
// end, or "Author" when nothing remains.
std::string export_author(std::string_view name);

// "an empty footnote in {} prints as a bare number", one per empty footnote the checks find.
std::vector<std::string> empty_notes(const ov_model::Document& document);

// The first stored version, oldest first, whose id or name equals the key byte for byte; else
// the store's 'no version with the name or ID "{}" in this document'.
Result<ov_store::Version> find_version(ov_store::Store& store, std::string_view key);

// Whether the candidate names the document file or one of its database companions ("-wal",
// "-shm", "-journal"): the same file by device and inode, or the same path after resolving
// links, compared without regard to letter case.
bool is_document_file(const std::filesystem::path& document, const std::filesystem::path& candidate);

// Refuses the document itself, and an existing file unless it may be replaced.
std::expected<void, ExportError> check_destination(const ov_store::Store& store,
                                                   const std::filesystem::path& target, bool may_replace);

// ".{name}.partial" and ".{name}.previous" beside the target ("." when it has no folder).
std::filesystem::path partial_path(const std::filesystem::path& target);
std::filesystem::path previous_path(const std::filesystem::path& target);

namespace detail {
// How a Word export finds the pages of blocks: laid out only when the document shows a page
// number somewhere (`when_needed`), or always; both give the same bytes.
enum class PageRoad { when_needed, always };
Exported<PreparedDocx> prepare_docx(ov_store::Store& store, ov_layout::Engine& engine, forks::Forks& forks,
                                    const DocxRequest& request, std::string_view file_name, PageRoad road);

using Step = std::function<std::expected<void, ov_store::StoreError>()>;
std::expected<void, ExportError> deliver(const std::filesystem::path& target,
                                         std::span<const std::uint8_t> bytes, const Step* record);
}  // namespace detail

// Puts the bytes in place without a recording step.
std::expected<void, ExportError> deliver(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Puts the bytes in place, then runs the recording step (which answers a value or a store
// error). When it fails, the old file is put back (or the new one removed when there was none).
template <class F>
auto deliver(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, F&& record)
    -> std::expected<typename std::invoke_result_t<F&>::value_type, ExportError> {
  using T = typename std::invoke_result_t<F&>::value_type;
  std::optional<T> value;
  const detail::Step step = [&]() -> std::expected<void, ov_store::StoreError> {
    auto r = record();
    if (!r) return std::unexpected(std::move(r.error()));
    value.emplace(std::move(*r));
    return {};
  };
  if (auto done = detail::deliver(target, bytes, &step); !done) return std::unexpected(std::move(done.error()));
  return std::move(*value);
}

}  // namespace ov_core::exports
