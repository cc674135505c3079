#pragma once
// Which document the process has open: the start-up document, the switch to a document handed
// over from the desktop, the one routine that turns a named file into an open store (importing
// Word files and PDFs into new document files beside them), the file dialogs that open or create
// documents, and the hand-over itself (start arguments, second starts, dropped files).
//
// Imports are long: they run on the task runtime with no lock of `Open` held, and the session
// is locked only to check the open file, then to save the old document, store the import report
// and swap session and pager.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov_app/open.hpp"
#include "ov_store/store.hpp"
#include "ov_webview/channel.hpp"

namespace ov_app {

class App;

inline constexpr std::string_view working_document_name = "Working document.ovdoc";
inline constexpr std::string_view sample_language = "en";
inline constexpr std::string_view no_folder_text =
    "there is no folder this account can write to; open a document from File instead";
inline constexpr std::string_view stays_open_text = "the open document could not be saved, so it stays open: ";
inline constexpr std::string_view no_backup_text =
    "there is no backup of this document yet; one is taken within ten minutes of editing";
// The event that tells the page a document was handed over, and the one that carries a long
// import's progress ({"text": …}, and {"text": null} once it ended).
inline constexpr std::string_view open_requested_event = "open_requested";
inline constexpr std::string_view import_progress_event = "import_progress";

// ---- the kinds of files

// The extension's "docx" or "docm" in any ASCII case; an extension that is not UTF-8 is none.
bool is_word(const std::filesystem::path& path);
// A Word file, "pdf" or "ovdoc" in any ASCII case. The file is not looked at.
bool is_openable(const std::filesystem::path& path);

enum class FileKind { word, pdf, document };
FileKind file_kind(const std::filesystem::path& path);

// ---- opening

// A store just opened or made, the file it is (the new file for an import), and the import's
// report as the page gets it (none for a document file).
struct Opened {
  ov_store::Store store;
  std::filesystem::path path;
  std::optional<ov_webview::Json> report;
};

// Texts of a long import's progress ("page 3 of 12" while pages are recognised).
using ImportProgress = std::function<void(std::string_view)>;

// Opens a document file (never read-only), or imports a Word file or a PDF into a new document
// file beside it (the first free name), recognising the text of a scanned PDF's pages. Takes no
// lock: the caller stores the report when the new store becomes the open document.
std::expected<Opened, std::string> open_or_import(const std::filesystem::path& path,
                                                  const ImportProgress& progress = {});

// Whether two paths name one file: equal component by component, or the same once every link
// and relative part is resolved.
bool same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// The path made absolute against `base` (this process's working folder when empty), lexically:
// links are kept and "." parts dropped, so it still names the same file from any folder.
std::filesystem::path absolute_from(const std::filesystem::path& path, const std::filesystem::path& base = {});

// Opens the start-up document before the page asks for it, as `doc_open` would, and keeps the
// answer (a snapshot or an error) for the page's first `doc_open`, which takes it when nothing has
// changed since: the same session, the same version vector. A Word file or a PDF is left to that
// call, which imports it while the page shows the progress. Blocks: run it off the main thread.
void open_ahead(App& app);

// Makes the computed view of the document open now and keeps it for the next `doc_view`, which
// takes it while the session's file, id and version vector are still the same (see
// `Open::view_ahead`). Nothing without a document. Blocks: run it off the main thread.
void view_ahead(App& app);

// The open document's file, id and current content, read under the session lock.
struct OpenDoc {
  std::filesystem::path path;
  std::string id;
  ov_model::Document document;
};
std::expected<OpenDoc, std::string> open_doc(Open& open);

// Test seams of the opening commands: run on the import's task before the import starts.
struct OpeningSeams {
  std::function<void(const std::filesystem::path&)> before_import;
};
OpeningSeams& opening_seams();

// ---- hand-over from the desktop

// The first argument after the program's path that names an existing regular file (links
// followed) whose name is openable. Relative arguments are taken against `base` (this process's
// working folder when empty).
std::optional<std::filesystem::path> document_argument(std::span<const std::string> args,
                                                       const std::filesystem::path& base = {});
// The document a start names: the last "file:" argument that converts to a local path (a
// launcher's file URIs, taken without an extension or existence test), else document_argument.
// The answer is absolute.
std::optional<std::filesystem::path> start_document(std::span<const std::string> args,
                                                    const std::filesystem::path& base = {});
// Records the path (made absolute) for the opening commands, tells the page and brings the
// window to the front. Any thread; silent on every failure.
void request_open(App& app, const std::filesystem::path& path);
// A second start of the program: its document is handed over, relative names resolved against
// the second start's own folder; without one the window only comes to the front.
void second_start(App& app, std::span<const std::string> args, const std::string& cwd);
// The window's title becomes the document's name (its file stem).
void set_title(App& app, const std::filesystem::path& path);
// Fills the desktop run's hand-over with the functions above.
void install_hand_over();

// ---- file dialogs

// The open document's backups folder; none without a document, a data folder or the lock.
std::optional<std::filesystem::path> backups_of(App& app);

}  // namespace ov_app
