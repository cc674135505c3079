#pragma once
// The core's handle on the one open document file: everything forwards to the store, whose
// errors and texts pass through unchanged; the session adds the text of the last failed save
// and a shared cache of documents forked at earlier versions.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov_core/error.hpp"
#include "ov_core/exports.hpp"
#include "ov_core/forks.hpp"
#include "ov_model/json.hpp"
#include "ov_store/store.hpp"

namespace ov_core::session {

// The save state the page polls.
struct Status {
  std::string name;       // the file stem; empty when the path has none
  std::string location;   // the parent folder for people; empty when the path has none
  bool unsaved = false;   // the live document holds changes that are not in the file
  std::optional<std::int64_t> last_saved_ms;
  std::optional<std::string> save_error;  // the last failed save's text; none after a good one
  std::uint64_t merges = 0;  // saves since opening that took in another writer's changes
  bool unlocked = false;     // no advisory lock on the file keeps a second writer out

  // The seven keys in this order, absent values as null.
  ov_model::json::Json to_json() const;
  // The compact text of to_json().
  std::string to_json_text() const;
  friend bool operator==(const Status&, const Status&) = default;
};

// The file stem of a path as UTF-8 (invalid bytes replaced), or empty when it has none.
std::string document_name(const std::filesystem::path& path);

class Session {
 public:
  // Takes the opened store over, with no save error and an empty fork cache.
  explicit Session(ov_store::Store store);

  Result<ov_model::Document> document();
  Result<ov_store::Bytes> snapshot();
  Result<void> apply(std::span<const std::uint8_t> update);
  Result<ov_store::Bytes> updates_since(std::span<const std::uint8_t> encoded_vv);
  ov_store::Bytes version_vector();
  // The store's save; a failure's text is kept for `status` until a later save succeeds.
  Result<std::optional<ov_store::Saved>> save();
  Result<ov_store::Version> create_version(std::string_view name);
  Result<std::vector<ov_store::Version>> versions();
  // Never fails.
  Status status();
  // The exports of this session's file, with its fork cache; the last PDF made is kept, so an
  // export of the same version with the same options delivers it again without a layout.
  exports::Exported<exports::PdfExport> export_pdf_to(ov_layout::Engine& engine, const exports::PdfRequest& request,
                                                      const std::filesystem::path& target);
  exports::Exported<exports::DocxExport> export_docx_to(ov_layout::Engine& engine,
                                                        const exports::DocxRequest& request,
                                                        const std::filesystem::path& target);

  const std::optional<std::string>& save_error() const { return save_error_; }
  ov_store::Store& store() { return store_; }
  const ov_store::Store& store() const { return store_; }
  // A handle that stays usable after the session's mutex is released.
  std::shared_ptr<forks::Forks> forks() const { return forks_; }

 private:
  ov_store::Store store_;
  std::optional<std::string> save_error_;
  std::shared_ptr<forks::Forks> forks_;
  exports::PdfMemo pdf_memo_;
};

}  // namespace ov_core::session
