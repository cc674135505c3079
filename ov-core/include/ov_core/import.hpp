#pragma once
// A Word file opened in the editor becomes a new document file beside it: the Word import, its
// tracked revisions replayed as history by author, the Word file kept inside, its comments as
// threads and a first version, then saved. Needs no session: it runs before the open document
// is replaced.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "ov_docx/import/error.hpp"
#include "ov_docx/import/report.hpp"
#include "ov_model/error_cases.hpp"
#include "ov_model/env.hpp"
#include "ov_pdf/import.hpp"
#include "ov_store/store.hpp"

namespace ov_core::import {

namespace file_cases {
struct Read {  // "{path}: {error}"
  std::filesystem::path path;
  std::error_code error;
};
struct Word {
  ov_docx::import::ImportError error;
};
struct Pdf {
  ov_pdf::PdfError error;
};
struct Store {
  ov_store::StoreError error;
};
}  // namespace file_cases

// Making a document file from an outside file failed; the text is the one shown.
class ImportFileError
    : public ov_model::ErrorCases<file_cases::Read, file_cases::Word, file_cases::Pdf, file_cases::Store> {
 public:
  using Read = file_cases::Read;
  using Word = file_cases::Word;
  using Pdf = file_cases::Pdf;
  using Store = file_cases::Store;
  using ErrorCases::ErrorCases;

  std::string text() const;
};

std::ostream& operator<<(std::ostream& out, const ImportFileError& e);

struct Imported {
  ov_store::Store store;  // writable, holding the document's own lock
  std::filesystem::path path;
  ov_docx::import::Report report;
};

// The steps after the document file exists.
enum class Stage : std::uint8_t { source, history, comments, version, save };

// Test seams of the clean-up: the stage made to fail, and what runs just before a failed import
// removes the file it made.
struct Faults {
  std::optional<Stage> fail;
  std::function<void(const std::filesystem::path&)> before_removal;
};

// Reads the Word file at `source` into a new document file at `destination`, or at
// free_document_path(source) when none is given. A failure after the file was created removes
// it again (with its SQLite companions and lock file) while its lock is held, and only while
// the path still names the file this import made.
std::expected<Imported, ImportFileError> import_docx(const std::filesystem::path& source,
                                                     const std::optional<std::filesystem::path>& destination,
                                                     const ov_model::EnvHandle& env, const Faults& faults = {});

// "{stem}.ovdoc" in the source's folder, else "{stem} {n}.ovdoc" for n = 2, 3, …: the first
// that does not exist. Nothing is created.
std::filesystem::path free_document_path(const std::filesystem::path& source);

// "Imported from {file name}".
std::string import_version_name(const std::filesystem::path& source);

// The whole file, or the error of the system.
std::expected<std::vector<std::uint8_t>, std::error_code> read_source_file(const std::filesystem::path& path);

// A PDF import's report in the Word import's report form, note for note.
ov_docx::import::Report convert_pdf_report(const ov_pdf::ImportReport& report);

}  // namespace ov_core::import
