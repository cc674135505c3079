// The File menu's Open, New, New from Template and Restore from Backup: one command, `doc_pick`,
// shows the native dialog of its purpose from its task with no lock held, then saves the open
// document and makes the chosen one the open document. `doc_templated` hands the page the
// template report once.

#include <utility>
#include <variant>

#include "handlers.hpp"
#include "opening_steps.hpp"
#include "ov_app/app.hpp"
#include "ov_app/opening.hpp"
#include "ov_core/backup_names.hpp"
#include "ov_core/backups.hpp"
#include "ov_core/session.hpp"
#include "ov_core/template.hpp"
#include "ov_core/utilities.hpp"
#include "ov_model/env.hpp"
#include "ov_model/utf8.hpp"
#include "quoting.hpp"

namespace ov_app {

namespace fs = std::filesystem;
using ov_webview::Answer;
using ov_webview::Json;
using ov_webview::OpenDialog;
using ov_webview::SaveDialog;

std::optional<fs::path> backups_of(App& app) {
  std::string id;
  {
    auto held = app.open().lock();
    if (!held || !**held) return std::nullopt;
    id = (**held)->store().id();
  }
  const auto& dir = app.data_dir();
  if (!dir) return std::nullopt;
  return ov_core::backups::backup_folder(*dir / "backups", id);
}

namespace {

const ov_webview::FileFilter documents_filter{"Documents", {"ovdoc"}};

// A path chosen in a dialog, none when it was cancelled, or the dialog layer's text.
using Chosen = std::expected<std::optional<fs::path>, std::string>;

Chosen chosen(std::expected<std::optional<fs::path>, ov_webview::ShellError> r) {
  if (!r) return std::unexpected(std::move(r.error().text));
  return std::move(*r);
}

// A typed name without an extension becomes a document file; another extension stays.
fs::path with_document_extension(fs::path p) {
  if (!p.has_extension()) p += ".ovdoc";
  return p;
}

// How the chosen file becomes the open store, under the session lock once the old document is
// saved; what answers failures is the operation's own text.
using Make = std::function<std::expected<Opened, std::string>(Open::SessionLock& held)>;

Answer save_make_switch(App& app, const Make& make) {
  auto held = app.open().lock();
  if (!held) return error_answer(std::move(held.error()));
  if (auto refused = save_before_switch(*held)) return error_answer(std::move(*refused));
  auto opened = make(*held);
  if (!opened) return error_answer(std::move(opened.error()));
  const std::string name = ov_core::session::document_name(opened->path);
  if (auto done = switch_to(app, *held, std::move(*opened)); !done) return error_answer(std::move(done.error()));
  return Answer(Json(name));
}

Answer pick_open(App& app) {
  OpenDialog d{"", {{"Documents, Word and PDF files", {"ovdoc", "docx", "docm", "pdf"}}}, app.open().folder()};
  auto path = chosen(app.shell().open_file(std::move(d)));
  if (!path) return error_answer(std::move(path.error()));
  if (!*path) return null_answer();
  const fs::path file = std::move(**path);
  if (file_kind(file) == FileKind::document)
    return save_make_switch(app, [&](Open::SessionLock&) { return open_or_import(file); });
  // The old document is saved before the import as when it is opened; an import that fails
  // leaves everything as it was, and edits made while it ran are saved before the switch.
  {
    auto held = app.open().lock();
    if (!held) return error_answer(std::move(held.error()));
    if (auto refused = save_before_switch(*held)) return error_answer(std::move(*refused));
  }
  auto imported = import_with_progress(app, file);
  if (!imported) return error_answer(std::move(imported.error()));
  return save_make_switch(app, [&](Open::SessionLock&) { return std::move(*imported); });
}

Answer pick_new(App& app) {
  SaveDialog d{"", {documents_filter}, app.open().folder(), "Untitled.ovdoc"};
  auto path = chosen(app.shell().save_file(std::move(d)));
  if (!path) return error_answer(std::move(path.error()));
  if (!*path) return null_answer();
  const fs::path file = with_document_extension(std::move(**path));
  return save_make_switch(app, [&](Open::SessionLock& held) -> std::expected<Opened, std::string> {
    std::string lang(sample_language);
    if (*held)
      if (auto doc = (*held)->document()) lang = doc->lang;
    auto made = ov_store::Store::create(file, ov_core::blank_document(lang, ov_model::SystemEnv::shared()));
    if (!made) return std::unexpected(made.error().text());
    return Opened{std::move(*made), file, std::nullopt};
  });
}

// A new document file from a Word template's own text and house style; the template report is
// kept for the page (`doc_templated`). Runs under the session lock, which comes before the report's.
std::expected<Opened, std::string> make_from_template(App& app, const fs::path& template_path, const fs::path& file) {
  auto made = ov_core::template_::new_from_template(template_path, file, false, ov_model::SystemEnv::shared());
  if (!made) return std::unexpected(made.error().text());
  Json items = Json::array();
  for (const auto& item : made->report.items) items.push_back(item.to_json());
  Json shown = Json::object();
  shown["template"] = ov_model::utf8::lossy(template_path.filename().native());
  shown["document"] = ov_core::session::document_name(made->path);
  shown["items"] = std::move(items);
  // A poisoned report mutex drops the report; the document is made all the same.
  if (auto held = app.open().templated.lock()) **held = std::move(shown);
  return Opened{std::move(made->store), std::move(made->path), std::nullopt};
}

Answer pick_template(App& app) {
  const auto folder = app.open().folder();
  OpenDialog first{"New from Template", {{"Word templates", {"dotx", "docx"}}}, folder};
  auto tpl = chosen(app.shell().open_file(std::move(first)));
  if (!tpl) return error_answer(std::move(tpl.error()));
  if (!*tpl) return null_answer();
  const fs::path template_path = std::move(**tpl);
  std::string stem = template_path.has_stem() ? ov_model::utf8::lossy(template_path.stem().native()) : "";
  if (stem.empty()) stem = "Untitled";
  SaveDialog second{"", {documents_filter}, folder ? folder : std::optional<fs::path>(template_path.parent_path()),
                    stem + ".ovdoc"};
  auto path = chosen(app.shell().save_file(std::move(second)));
  if (!path) return error_answer(std::move(path.error()));
  if (!*path) return null_answer();
  const fs::path file = with_document_extension(std::move(**path));
  return save_make_switch(app, [&](Open::SessionLock&) -> std::expected<Opened, std::string> {
    return make_from_template(app, template_path, file);
  });
}

Answer pick_backup(App& app) {
  auto folder = backups_of(app);
  std::error_code ec;
  if (!folder || !fs::is_directory(*folder, ec)) return error_answer(std::string(no_backup_text));
  OpenDialog d{"Restore from Backup", {{"Backups", {"ovdoc"}}}, *folder};
  auto path = chosen(app.shell().open_file(std::move(d)));
  if (!path) return error_answer(std::move(path.error()));
  if (!*path) return null_answer();
  const fs::path copy = std::move(**path);
  return save_make_switch(app, [&](Open::SessionLock& held) -> std::expected<Opened, std::string> {
    if (!*held) return std::unexpected(std::string(no_document_text));
    auto restored = ov_core::backups::restore_backup(copy, (*held)->store().path());
    if (!restored) return std::unexpected(text_of(restored.error()));
    auto store = ov_store::Store::open(*restored);
    if (!store) return std::unexpected(store.error().text());
    return Opened{std::move(*store), std::move(*restored), std::nullopt};
  });
}

Answer doc_pick(App& app, const std::string& purpose) {
  if (purpose == "open") return pick_open(app);
  if (purpose == "new") return pick_new(app);
  if (purpose == "template") return pick_template(app);
  if (purpose == "backup") return pick_backup(app);
  return error_answer("unknown purpose " + quoted_name(purpose) + "; use open, new, template or backup");
}

}  // namespace

void install_file_dialog_commands(App& app) {
  auto& c = app.commands();
  c.set("doc_pick", [](App& a, Args& args) { return doc_pick(a, args.take<std::string>("purpose")); });
  c.set("doc_templated", [](App& a, Args&) { return take_report(a.open().templated); });
}

}  // namespace ov_app
