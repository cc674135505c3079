// Opening documents: the start-up document (`doc_open`), the switch to a handed-over document
// (`doc_requested`), the import report taken once (`doc_imported`), and `open_or_import`, which
// every road that opens a named file goes through.

#include <array>
#include <cstdlib>
#include <functional>
#include <system_error>
#include <utility>

#include "handlers.hpp"
#include "opening_steps.hpp"
#include "ov_app/app.hpp"
#include "ov_app/opening.hpp"
#include "ov_app/state_file.hpp"
#include "ov_core/import.hpp"
#include "ov_core/utilities.hpp"
#include "ov_core/writeback.hpp"
#include "ov_model/env.hpp"
#include "ov_model/utf8.hpp"
#include "ov_pdf/import.hpp"
#include "ov_pdf/ocr.hpp"

namespace ov_app {

namespace fs = std::filesystem;
namespace imp = ov_core::import;
using ov_webview::Answer;
using ov_webview::Json;

// One set of hooks for the whole process, made on first use; import_with_progress skips
// before_import when it is empty.
OpeningSeams& opening_seams() {
  static OpeningSeams seams;
  return seams;
}

// Goes by the name alone and never touches the disk. Whatever is neither Word nor PDF, a name
// without an extension included, counts as a document, and Store::open then decides.
FileKind file_kind(const fs::path& path) {
  if (is_word(path)) return FileKind::word;
  const std::string ext = path.extension().string();
  // Four bytes are the dot and three letters: `.PDF` becomes `pdf` and matches, while `.pdfx` has
  // five and is passed over.
  if (ext.size() == 4 && ov_model::utf8::is_valid(ext)) {
    std::string lower;
    for (char c : ext.substr(1)) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == "pdf") return FileKind::pdf;
  }
  return FileKind::document;
}

namespace {

// For showing only: bytes that are not UTF-8 are replaced, so the result may no longer name the
// file.
std::string file_name_of(const fs::path& path) { return ov_model::utf8::lossy(path.filename().native()); }

// The report the page shows once after an import: the keys in this order.
Json import_shown(const fs::path& source, const fs::path& made, const ov_docx::import::Report& report) {
  Json notes = Json::array();
  for (const auto& n : report.notes) notes.push_back(n.to_json());
  Json shown = Json::object();
  shown["word"] = file_name_of(source);
  shown["document"] = ov_core::session::document_name(made);
  shown["version"] = imp::import_version_name(source);
  shown["summary"] = report.summary();
  shown["notes"] = std::move(notes);
  return shown;
}

std::expected<Opened, std::string> import_word(const fs::path& path) {
  auto made = imp::import_docx(path, std::nullopt, ov_model::SystemEnv::shared());
  if (!made) return std::unexpected(made.error().text());
  // The report is built before the next line moves the path out of `made`.
  Json shown = import_shown(path, made->path, made->report);
  return Opened{std::move(made->store), std::move(made->path), std::move(shown)};
}

// The source is read once up front, and those same bytes are converted and later kept in the new
// document. Recognition of a scan is the exception: it goes back to the file by its path. Nothing
// is created until the conversion has succeeded.
std::expected<Opened, std::string> import_pdf(const fs::path& path, const ImportProgress& progress) {
  auto bytes = imp::read_source_file(path);
  if (!bytes) return std::unexpected(imp::ImportFileError(imp::ImportFileError::Read{path, bytes.error()}).text());
  const auto env = ov_model::SystemEnv::shared();
  // Drawn once and passed to both conversions below, so a scan rebuilt from recognised text uses
  // the same seed as its first import.
  std::array<std::uint8_t, 8> seed{};
  env->fill_random(seed);
  auto first = ov_pdf::import_pdf(*bytes, seed);
  if (!first) return std::unexpected(first.error().text());
  ov_pdf::ImportedPdf pdf = std::move(*first);
  // Copied out because `pdf` may be replaced below; the sizes from the first import serve both the
  // rebuilt pages and the kept source.
  const auto page_sizes = pdf.page_sizes;
  if (pdf.scanned) {
    // Recognition refuses a path that is not UTF-8 or holds a NUL: the scanned import stands.
    ov_pdf::ocr::Options options;
    // Set only when the caller gave a callback. The reference is good because recognition finishes
    // inside this block.
    if (progress) options.progress = [&progress](std::string_view text) { progress(text); };
    if (auto text = ov_pdf::ocr::ocr_path(path.native(), ov_pdf::ocr::kShellPages, options))
      if (auto pages = ov_pdf::ocr::recognised_pages(*text))
        pdf = ov_pdf::from_plain_pages_with_dims(*pages, page_sizes, seed);
  }
  const fs::path target = imp::free_document_path(path);
  auto created = ov_store::Store::create_with(target, pdf.document, ov_store::Access::OwnLock{}, env);
  if (!created) return std::unexpected(created.error().text());
  // The source PDF and the first version go in before the save below, so the saved document holds
  // both.
  if (auto kept = ov_core::writeback::keep_pdf_source_in(*created, file_name_of(path), *bytes, page_sizes); !kept)
    return std::unexpected(kept.error().text());
  if (auto v = created->create_version(imp::import_version_name(path)); !v) return std::unexpected(v.error().text());
  if (auto s = created->save(); !s) return std::unexpected(s.error().text());
  // The PDF report is converted to the Word import's report type, so both kinds of import reach
  // the page in one shape.
  Json shown = import_shown(path, target, imp::convert_pdf_report(pdf.report));
  return Opened{std::move(*created), target, std::move(shown)};
}

}  // namespace

// The result's path is the new document for an import and the given path otherwise; finish_open
// relies on that difference. A report comes only with an import.
std::expected<Opened, std::string> open_or_import(const fs::path& path, const ImportProgress& progress) {
  switch (file_kind(path)) {
    case FileKind::word:
      return import_word(path);
    case FileKind::pdf:
      return import_pdf(path, progress);
    case FileKind::document:
      break;
  }
  auto store = ov_store::Store::open(path);
  if (!store) return std::unexpected(store.error().text());
  return Opened{std::move(*store), path, std::nullopt};
}

// Equal spelling is enough even when the file doesn't exist. Otherwise both paths are resolved
// through links, and a failure on either side counts as different. Two hard links to one file also
// count as different, since their resolved paths differ.
bool same_file(const fs::path& a, const fs::path& b) {
  if (a == b) return true;
  std::error_code ea, eb;
  const fs::path ca = fs::canonical(a, ea), cb = fs::canonical(b, eb);
  return !ea && !eb && ca == cb;
}

fs::path absolute_from(const fs::path& path, const fs::path& base) {
  fs::path whole = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    // A relative base is itself resolved against the current folder first. If that folder can't be
    // read, `from` is empty and the result stays relative.
    fs::path from = base.empty() ? fs::current_path(ec) : absolute_from(base);
    whole = from / path;
  }
  // Drops `.` and empty parts but keeps `..`, since folding it could lead elsewhere when the part
  // before it is a link. `./a//b/../c.ovdoc` against `/home/u` gives `/home/u/a/b/../c.ovdoc`.
  fs::path out;
  for (const auto& part : whole)
    if (part != "." && !part.empty()) out /= part;
  return out;
}

std::expected<OpenDoc, std::string> open_doc(Open& open) {
  // Path, id and contents are read from the same session in one callback, so they belong to one
  // document.
  return open.with([](Session& s) -> std::expected<OpenDoc, std::string> {
    auto doc = s.document();
    if (!doc) return std::unexpected(detail::error_text(doc.error()));
    return OpenDoc{s.store().path(), s.store().id(), std::move(*doc)};
  });
}

// ---- the steps the opening commands share

std::string text_of(const ov_core::Error& e) { return detail::error_text(e); }

// No report leaves an earlier untaken one in place; a new one replaces it. A poisoned lock drops
// the report without failing the opening.
void keep_report(App& app, std::optional<Json> report) {
  if (!report) return;
  if (auto held = app.open().imported.lock()) **held = std::move(*report);
}

// Can run long and takes no lock of `Open` itself; its callers release the session lock first so
// that other commands can go on.
std::expected<Opened, std::string> import_with_progress(App& app, const fs::path& path) {
  if (auto& seam = opening_seams().before_import) seam(path);
  auto& shell = app.shell();
  shell.emit(import_progress_event, Json{{"text", "Importing " + file_name_of(path)}});
  auto opened = open_or_import(path, [&shell](std::string_view text) {
    shell.emit(import_progress_event, Json{{"text", std::string(text)}});
  });
  // Null text marks the end of progress. It is sent before the result is looked at, so a failed
  // import ends it too.
  shell.emit(import_progress_event, Json{{"text", nullptr}});
  return opened;
}

// None means the switch may go on, either because the save worked or because nothing was open. The
// caller keeps the same hold through to the switch, so no edit can slip in between.
std::optional<std::string> save_before_switch(Open::SessionLock& held) {
  if (!*held) return std::nullopt;
  auto saved = (*held)->save();
  if (!saved) return std::string(stays_open_text) + text_of(saved.error());
  return std::nullopt;
}

// The old session is dropped here without a save, so save_before_switch must have passed under
// this same hold.
std::expected<void, std::string> switch_to(App& app, Open::SessionLock& held, Opened opened) {
  keep_report(app, std::move(opened.report));
  app.open().replace(held, session_for(app, std::move(opened.store)));
  // replace skips the pager silently when its lock is poisoned, so the lock is tried again here to
  // report it. The new session is already in place then, but it is not remembered and the title is
  // not changed.
  if (auto pager = app.open().pager(); !pager) return std::unexpected(std::move(pager.error()));
  remember(app, opened.path);
  set_title(app, opened.path);
  return {};
}

Answer take_report(ov_core::Guarded<std::optional<Json>>& report) {
  auto held = report.lock();
  if (!held) return null_answer();
  // The exchange empties the slot, so a second call answers null, as an empty slot or a poisoned
  // lock does.
  auto taken = std::exchange(**held, std::nullopt);
  return taken ? Answer(std::move(*taken)) : null_answer();
}

// The reply is taken out of `args` before the task starts, so the task needs nothing of the
// handler's call. `work` must own what it uses or refer to things that outlive the task, such as
// the app.
Answer answer_later(App& app, Args& args, std::move_only_function<Answer()> work) {
  app.runtime().spawn_blocking(
      [reply = args.take_reply(), work = std::move(work)]() mutable { reply.answer(work()); });
  return null_answer();  // dropped: the task answers
}

namespace {

// The open document's full snapshot, the window named after it.
Answer snapshot_of(App& app, Session& session) {
  set_title(app, session.store().path());
  auto snap = session.snapshot();
  if (!snap) return error_answer(text_of(snap.error()));
  return Answer(std::move(*snap));
}

struct Candidate {
  fs::path path;
  // Set for a path taken from the `requested` slot; finish_open then remembers it as the last
  // document.
  bool handed_over = false;
};

// The handed-over path, taken; `keep` may leave it in place (the answer is then none).
std::optional<fs::path> take_requested(App& app, const std::function<bool(const fs::path&)>& keep = {}) {
  auto held = app.open().requested.lock();
  if (!held || !**held) return std::nullopt;
  // `keep` runs under the slot's lock, so it must not take that lock itself.
  if (keep && keep(***held)) return std::nullopt;
  return std::exchange(**held, std::nullopt);
}

// The start-up document when none was handed over, first match wins: OV_DOC, the last document
// while its file exists, the working document of the data folder.
std::expected<Candidate, std::string> default_start_up(App& app) {
  // An empty OV_DOC counts as unset. A path given there is not checked: if the file is missing,
  // open_at_once makes it from the sample.
  if (const char* doc = std::getenv("OV_DOC"); doc && *doc) return Candidate{fs::path(doc)};
  if (auto last = load_state(app).document) {
    std::error_code ec;
    if (fs::exists(*last, ec)) return Candidate{fs::path(*last)};
  }
  if (const auto& dir = app.data_dir()) return Candidate{*dir / working_document_name};
  return std::unexpected(std::string(no_folder_text));
}

// The start-up document, first match wins: a handed-over path (taken), then the default.
std::expected<Candidate, std::string> start_up_path(App& app) {
  if (auto taken = take_requested(app)) return Candidate{std::move(*taken), true};
  return default_start_up(app);
}

// Only a definite `not found` counts. A dangling link is itself found, and a path that can't be
// examined is not reported missing, so neither gets a sample document made in its place.
bool missing(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// A Word file or a PDF the start-up imports into a new document.
bool to_import(const fs::path& path) { return !missing(path) && file_kind(path) != FileKind::document; }

Answer finish_open(App& app, Open::SessionLock& held, Opened opened, const Candidate& chosen) {
  // An import is recorded because its path changed: `lease.docx` chosen, a new document opened.
  // The default document opened under its own path is not.
  const bool record = chosen.handed_over || opened.path != chosen.path;
  const fs::path path = opened.path;
  keep_report(app, std::move(opened.report));
  // No save comes first, because every caller has checked under this hold that no document is
  // open.
  app.open().replace(held, session_for(app, std::move(opened.store)));
  if (record) remember(app, path);
  return snapshot_of(app, **held);
}

// Opens the chosen start-up document under the session's hold: a missing file made from the
// sample, a document file opened. None for a file to import.
std::optional<Answer> open_at_once(App& app, Open::SessionLock& held, const Candidate& chosen) {
  if (missing(chosen.path)) {
    auto made = ov_store::Store::create_with(chosen.path, ov_core::sample_document(sample_language),
                                             ov_store::Access::OwnLock{}, ov_model::SystemEnv::shared());
    if (!made) return error_answer(made.error().text());
    app.open().replace(held, session_for(app, std::move(*made)));
    return snapshot_of(app, **held);
  }
  // Imports are too slow for the session lock, so none sends doc_open on to its background task.
  if (file_kind(chosen.path) != FileKind::document) return std::nullopt;
  auto opened = open_or_import(chosen.path);
  if (!opened) return error_answer(std::move(opened.error()));
  return finish_open(app, held, std::move(*opened), chosen);
}

// The answer open_ahead made, taken once; none when the document has changed since (another
// session, another version vector) or, for an error, a document is open now.
std::optional<Answer> take_ahead(App& app, std::optional<Session>& open) {
  std::optional<Open::Ahead> early;
  // Taken out even if it is rejected below, so an outdated answer is never tried twice.
  if (auto held = app.open().ahead.lock()) early = std::exchange(**held, std::nullopt);
  if (!early) return std::nullopt;
  // No mark means the answer is not a snapshot of an open document, so it holds only while none is
  // open.
  if (!early->mark) {
    if (open) return std::nullopt;
    return std::move(early->answer);
  }
  if (!open || Open::Mark::of(*open) != *early->mark) return std::nullopt;
  return std::move(early->answer);
}

Answer doc_open(App& app, Args& args) {
  // In an optional so that reset can release the lock early, before the import starts.
  std::optional<Open::SessionLock> held;
  if (auto l = app.open().lock())
    held.emplace(std::move(*l));
  else
    return error_answer(std::move(l.error()));
  // The prepared answer goes first, as it spares a second snapshot. After that, an open document
  // is simply sent again, and only an empty session looks for a start-up document.
  if (auto early = take_ahead(app, **held)) return std::move(*early);
  if (**held) return snapshot_of(app, ***held);
  auto chosen = start_up_path(app);
  if (!chosen) return error_answer(std::move(chosen.error()));
  if (auto now = open_at_once(app, *held, *chosen)) return std::move(*now);
  held.reset();  // no lock of `Open` while the import runs
  return answer_later(app, args, [&app, chosen = std::move(*chosen)]() -> Answer {
    auto opened = import_with_progress(app, chosen.path);
    auto again = app.open().lock();
    if (!again) return error_answer(std::move(again.error()));
    // Another start-up call opened a document meanwhile: that one stands.
    if (**again) return snapshot_of(app, ***again);
    // Tested after the open document above, so a failed import raises no error once another
    // document stands open.
    if (!opened) return error_answer(std::move(opened.error()));
    return finish_open(app, *again, std::move(*opened), chosen);
  });
}

std::string could_not_open(const fs::path& path, const std::string& why) {
  return ov_core::session::document_name(path) + " could not be opened: " + why;
}

Answer switched(App& app, Open::SessionLock& held, Opened opened) {
  // Read before the move below empties `opened`.
  const std::string name = ov_core::session::document_name(opened.path);
  if (auto done = switch_to(app, held, std::move(opened)); !done) return error_answer(std::move(done.error()));
  return Answer(Json(name));
}

Answer doc_requested(App& app, Args& args) {
  std::optional<fs::path> path;
  // The slot's lock is released before the session lock is taken; open_ahead nests them the other
  // way round, so holding both here could deadlock. The request is used up even if the opening
  // then fails.
  if (auto r = app.open().requested.lock()) path = std::exchange(**r, std::nullopt);
  if (!path) return null_answer();
  std::optional<Open::SessionLock> held;
  if (auto l = app.open().lock())
    held.emplace(std::move(*l));
  else
    return error_answer(std::move(l.error()));
  // A request for the document already open needs neither a save nor a switch.
  if (**held && same_file((**held)->store().path(), *path)) return null_answer();
  if (auto refused = save_before_switch(*held)) return error_answer(std::move(*refused));
  if (file_kind(*path) == FileKind::document) {
    auto opened = open_or_import(*path);
    // The old session has not been touched yet, so after this error it stays open.
    if (!opened) return error_answer(could_not_open(*path, opened.error()));
    return switched(app, *held, std::move(*opened));
  }
  held.reset();  // no lock of `Open` while the import runs
  return answer_later(app, args, [&app, path = std::move(*path)]() -> Answer {
    auto opened = import_with_progress(app, path);
    if (!opened) return error_answer(could_not_open(path, opened.error()));
    auto again = app.open().lock();
    if (!again) return error_answer(std::move(again.error()));
    // Edits made while the import ran are saved before the old document goes.
    if (auto refused = save_before_switch(*again)) return error_answer(std::move(*refused));
    return switched(app, *again, std::move(*opened));
  });
}

}  // namespace

// Prepares doc_open's answer before the page asks. The session lock is held throughout, so a
// doc_open arriving meanwhile waits and then finds the result. Imports are left to doc_open, which
// runs them without the lock.
void open_ahead(App& app) {
  auto held = app.open().lock();
  if (!held || **held) return;
  bool left = false;
  // take_requested returns none both for an empty slot and for a path left in place, so `left`
  // tells them apart. Without it a handed-over Word file would be passed over for the default
  // document.
  auto taken = take_requested(app, [&left](const fs::path& p) { return left = to_import(p); });
  if (left) return;
  std::expected<Candidate, std::string> chosen =
      taken ? std::expected<Candidate, std::string>(Candidate{std::move(*taken), true}) : default_start_up(app);
  if (chosen && to_import(chosen->path)) return;
  std::optional<Answer> answer = chosen ? open_at_once(app, *held, *chosen) : error_answer(std::move(chosen.error()));
  if (!answer) return;
  Open::Ahead early{std::move(*answer), std::nullopt};
  // Only a snapshot gets a mark. If the document opened but its snapshot failed, the unmarked
  // error is dropped by take_ahead, since a document is open, and doc_open tries a new snapshot.
  if (**held && std::holds_alternative<ov_webview::Bytes>(early.answer)) early.mark = Open::Mark::of(***held);
  if (auto kept = app.open().ahead.lock()) **kept = std::move(early);
}

void install_opening_commands(App& app) {
  auto& c = app.commands();
  c.set("doc_open", [](App& a, Args& args) { return doc_open(a, args); });
  c.set("doc_requested", [](App& a, Args& args) { return doc_requested(a, args); });
  c.set("doc_imported", [](App& a, Args&) { return take_report(a.open().imported); });
  // Adds `doc_pick` and `doc_templated`, which share the switching steps above.
  install_file_dialog_commands(app);
}

}  // namespace ov_app
