// The commands that send the open document out as a file: PDF and Word through the session's
// exports (tied to a version and recorded), Markdown and the open points written whole by the
// command. Each asks where with a save dialog in the document's folder, shown while no lock of
// `Open` is held; in self-test mode the file goes beside the document under the suggested name.

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_app/exporting.hpp"
#include "ov_core/exports.hpp"
#include "ov_core/issues.hpp"
#include "ov_core/utilities.hpp"
#include "ov_model/utf8.hpp"
#include "ov_store/files.hpp"
#include "quoting.hpp"

namespace ov_app {

namespace fs = std::filesystem;
using ov_webview::Answer;
using ov_webview::Json;

// Gives the refusal text for a name that cannot be used as a single path component, or nothing
// when the name passes. An empty name is refused as blank, because `all_of` is true for an empty
// range.
std::optional<std::string> file_name_refusal(std::string_view name) {
  const bool separator = name.find_first_of("/\\") != std::string_view::npos;
  const bool nul = name.find('\0') != std::string_view::npos;
  // The parameter is `unsigned char` because `isspace` is undefined for negative values, which
  // bytes above 127 would be as plain `char`.
  const bool blank = std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isspace(c) != 0; });
  if (separator || nul || blank) return quoted_name(name) + " is not a file name";
  return std::nullopt;
}

std::size_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  std::size_t lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // A last line without a line break still counts: "a\nb" has one break and two lines, and
  // "a\nb\n" has two breaks and also two lines.
  if (text.back() != '\n') ++lines;
  return lines;
}

std::string pdf_suggestion(std::string_view stem, const ExportOptions& o) {
  // A given name is used as it stands, with no extension added.
  if (o.name) return *o.name;
  return std::string(stem) + (o.blackline ? " blackline.pdf" : ".pdf");
}

std::string docx_suggestion(std::string_view stem, const ExportOptions& o) {
  return std::string(stem) + (o.against ? " tracked.docx" : ".docx");
}

std::string issues_suggestion(std::string_view stem, bool word) {
  return std::string(stem) + " open points." + (word ? "docx" : "pdf");
}

// Compares the whole reason text. The texts passed by `export_docx` must match the session's
// reasons exactly; a reworded reason would count as 0 without an error.
std::size_t count_reason(const std::vector<ov_core::exports::NotSent>& not_sent, std::string_view reason) {
  return static_cast<std::size_t>(
      std::count_if(not_sent.begin(), not_sent.end(), [&](const auto& n) { return n.second == reason; }));
}

namespace {

// A path on Linux may hold bytes that are not UTF-8, while answers and messages need text. The
// result is for showing only, since a replaced byte no longer names the same file.
std::string shown(const fs::path& p) { return ov_model::utf8::lossy(p.native()); }

std::string location_of(const fs::path& target) { return target.has_parent_path() ? shown(target.parent_path()) : ""; }

// The last part of the written path; the suggestion when it has none.
std::string written_name(const fs::path& target, const std::string& suggested) {
  return target.has_filename() ? shown(target.filename()) : suggested;
}

bool present(const fs::path& p) {
  struct stat st {};
  // `lstat` does not follow links, so a symbolic link whose target is gone still counts as
  // present.
  return ::lstat(p.c_str(), &st) == 0;
}

std::expected<std::string, std::string> stem(App& a) {
  return a.open().with([](Session& s) -> std::string { return ov_core::session::document_name(s.store().path()); });
}

struct Filter {
  std::string_view name;
  std::string_view extension;
};

// The target: beside the document in self-test mode, else where the save dialog says; none when
// the person cancelled.
std::expected<std::optional<fs::path>, std::string> target_for(App& a, const std::string& suggested, Filter filter) {
  // The folder is needed in both modes, so without an open document this fails before a dialog
  // appears.
  auto folder = a.open().folder();
  if (!folder) return std::unexpected(std::string(no_document_text));
  // An existing file is not looked for here; the callers settle that through their `overwrite`
  // option.
  if (smoke_mode()) return std::optional<fs::path>(*folder / suggested);
  ov_webview::SaveDialog dialog;
  dialog.filters.push_back(ov_webview::FileFilter{std::string(filter.name), {std::string(filter.extension)}});
  dialog.folder = *folder;
  dialog.file_name = suggested;
  auto chosen = a.shell().save_file(std::move(dialog));
  if (!chosen) return std::unexpected(std::move(chosen.error().text));
  return *chosen;
}

// Keeps an export from replacing the open document. The commands that write their file themselves
// call this once the target is known and before they write.
std::expected<void, std::string> refuse_document(App& a, const fs::path& target) {
  auto is_document = a.open().with([&](Session& s) { return ov_core::exports::is_document_file(s.store().path(), target); });
  if (!is_document) return std::unexpected(std::move(is_document.error()));
  if (*is_document) return std::unexpected(shown(target) + " is the document itself; choose another name for the export");
  return {};
}

std::expected<void, std::string> write_whole(const fs::path& target, std::span<const std::uint8_t> bytes) {
  if (auto w = ov_store::files::write_whole(target, bytes); !w) return std::unexpected(shown(target) + ": " + w.error().message());
  return {};
}

// Runs the session's export under the session, then the pager.
template <class F>
auto under_both(App& a, F&& run) -> std::expected<typename std::invoke_result_t<F, Session&, ov_layout::Engine&>::value_type, std::string> {
  // Both locks stay held until this function returns, so the session cannot change during the
  // export. The order is session first, then pager; code that holds the pager while waiting for
  // the session could deadlock with this.
  auto held = a.open().lock();
  if (!held) return std::unexpected(std::move(held.error()));
  // The lock can succeed with no document open, so the held pointer is tested apart from the
  // lock's own failure.
  if (!**held) return std::unexpected(std::string(no_document_text));
  auto pager = a.open().pager();
  if (!pager) return std::unexpected(std::move(pager.error()));
  auto done = run(***held, (*pager)->engine());
  if (!done) return std::unexpected(done.error().text());
  return std::move(*done);
}

Answer export_pdf(App& a, const ExportOptions& o) {
  std::string suggested;
  if (o.name) {
    // Checked before the name is used, since self-test mode joins it to the document's folder and
    // a separator would lead elsewhere.
    if (auto refusal = file_name_refusal(*o.name)) return error_answer(std::move(*refusal));
    suggested = *o.name;
  } else {
    auto s = stem(a);
    if (!s) return error_answer(std::move(s.error()));
    suggested = pdf_suggestion(*s, o);
  }
  auto target = target_for(a, suggested, {"PDF", "pdf"});
  if (!target) return error_answer(std::move(target.error()));
  // A cancelled dialog is not an error: the answer is null and nothing is written.
  if (!*target) return null_answer();
  ov_core::exports::PdfRequest request;
  request.toc = o.toc;
  request.recipient = o.recipient;
  request.version = o.version;
  request.blackline = o.blackline;
  request.archival = o.archival;
  // The `overwrite` option counts only in self-test mode, where nobody picks the file. A path
  // chosen in the dialog may always be replaced.
  request.overwrite = smoke_mode() ? o.overwrite : true;
  auto done = under_both(a, [&](Session& s, ov_layout::Engine& engine) {
    return s.export_pdf_to(engine, request, **target);
  });
  if (!done) return error_answer(std::move(done.error()));
  Json out = Json::object();
  // The name comes from the record the session made and the folder from the path it wrote, rather
  // than from the suggestion, which may have been changed in the dialog.
  out["file_name"] = done->record.file_name;
  out["location"] = location_of(done->path);
  out["pages"] = done->pages;
  out["version"] = done->version.to_json();
  out["record"] = done->record.to_json();
  out["warnings"] = done->warnings;
  return out;
}

// Follows the same path as the PDF export, but reads only the recipient, author, version,
// comparison, and overwrite options. A `name` in the options has no effect here.
Answer export_docx(App& a, const ExportOptions& o) {
  auto s = stem(a);
  if (!s) return error_answer(std::move(s.error()));
  auto target = target_for(a, docx_suggestion(*s, o), {"Word", "docx"});
  if (!target) return error_answer(std::move(target.error()));
  if (!*target) return null_answer();
  ov_core::exports::DocxRequest request;
  request.recipient = o.recipient;
  request.author = o.author;
  request.version = o.version;
  request.against = o.against;
  request.overwrite = smoke_mode() ? o.overwrite : true;
  auto done = under_both(a, [&](Session& session, ov_layout::Engine& engine) {
    return session.export_docx_to(engine, request, **target);
  });
  if (!done) return error_answer(std::move(done.error()));
  Json out = Json::object();
  out["file_name"] = done->record.file_name;
  out["location"] = location_of(done->path);
  out["version"] = done->version.to_json();
  out["record"] = done->record.to_json();
  out["comments_sent"] = done->sent;
  // The three counts split up `not_sent` by reason; an entry with another reason appears in none
  // of them.
  out["notes_kept"] = count_reason(done->not_sent, "an internal note");
  out["comments_unplaced"] = count_reason(done->not_sent, "its place could not be found");
  out["comments_in_notes"] = count_reason(done->not_sent, "it is in a footnote");
  return out;
}

Answer export_markdown(App& a) {
  auto s = stem(a);
  if (!s) return error_answer(std::move(s.error()));
  const std::string suggested = *s + ".md";
  auto target = target_for(a, suggested, {"Markdown", "md"});
  if (!target) return error_answer(std::move(target.error()));
  if (!*target) return null_answer();
  if (auto r = refuse_document(a, **target); !r) return error_answer(std::move(r.error()));
  // Read after the dialog has closed, so changes made while it was open are in the file. The
  // session is released before the pager is taken, so the two are not held together here.
  auto document = a.open().with([](Session& session) { return session.document(); });
  if (!document) return error_answer(std::move(document.error()));
  std::string text;
  {
    // The pager is held for this block only and is free again before the file is written.
    auto pager = a.open().pager();
    if (!pager) return error_answer(std::move(pager.error()));
    auto md = ov_core::markdown((*pager)->engine(), *document);
    if (!md) return error_answer(md.error().text());
    text = std::move(*md);
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto w = write_whole(**target, {bytes, text.size()}); !w) return error_answer(std::move(w.error()));
  Json out = Json::object();
  out["file_name"] = written_name(**target, suggested);
  // Taken from the chosen target, since the person may have typed another name than the suggested
  // one.
  out["lines"] = line_count(text);
  return out;
}

Answer export_issues(App& a, const IssuesOptions& o) {
  // What one pass under the session collects, so that the points, the version they are counted
  // from and the document belong to the same state. Everything later works on these values without
  // the session.
  struct Read {
    ov_core::issues::OpenPoints points;
    ov_store::Version since;
    ov_model::Document document;
    std::string stem;
  };
  // Read before the dialog, because the suggested name needs the stem. Changes made while the
  // dialog is open are therefore not in the file, unlike in the Markdown export.
  auto read = a.open().with([&](Session& session) -> std::expected<Read, std::string> {
    auto points = ov_core::session::open_points_in(session.store(), o.from);
    if (!points) return std::unexpected(points.error().text());
    auto document = session.document();
    if (!document) return std::unexpected(document.error().text());
    return Read{std::move(points->first), std::move(points->second), std::move(*document),
                ov_core::session::document_name(session.store().path())};
  });
  if (!read) return error_answer(std::move(read.error()));
  const std::string suggested = issues_suggestion(read->stem, o.word);
  auto target = target_for(a, suggested, o.word ? Filter{"Word", "docx"} : Filter{"PDF", "pdf"});
  if (!target) return error_answer(std::move(target.error()));
  if (!*target) return null_answer();
  // Without a dialog nobody has agreed to replace a file, so self-test mode refuses an existing
  // one unless `overwrite` is set.
  if (smoke_mode() && !o.overwrite && present(**target)) return error_answer(suggested + " exists already");
  if (auto r = refuse_document(a, **target); !r) return error_answer(std::move(r.error()));

  const auto env = ov_model::SystemEnv::shared();
  ov_core::issues::Header header;
  header.title = ov_core::issues::document_title(read->document);
  // A document without a title of its own is headed by its file's stem.
  if (header.title.empty()) header.title = read->stem;
  header.version = read->since.name;
  header.date = env->today().long_en();
  // The printable document is a new one built from the points, and its ids come from the same
  // environment as the date above.
  ov_model::IdGen ids(env);
  const auto printable = ov_core::issues::open_points_document(read->points, header, read->document, ids);
  std::vector<std::uint8_t> bytes;
  {
    // The layout engine is borrowed from the pager, so the lock must last until the file's bytes
    // are made; writing them happens after its release.
    auto pager = a.open().pager();
    if (!pager) return error_answer(std::move(pager.error()));
    auto made = ov_core::issues::open_points_file((*pager)->engine(), printable, o.word);
    if (!made) return error_answer(std::move(made.error()));
    bytes = std::move(*made);
  }
  if (auto w = write_whole(**target, bytes); !w) return error_answer(std::move(w.error()));
  Json out = Json::object();
  out["file_name"] = written_name(**target, suggested);
  out["location"] = location_of(**target);
  out["points"] = read->points.size();
  return out;
}

}  // namespace

void install_export_commands(App& app) {
  auto& c = app.commands();
  c.set("export_pdf", [](App& a, Args& args) -> Answer {
    // Absent options mean the defaults, so the command can be called without arguments.
    // `export_issues` below takes its options as required, since it needs to know where to count
    // from.
    return export_pdf(a, args.take_optional<ExportOptions>("options").value_or(ExportOptions{}));
  });
  c.set("export_docx", [](App& a, Args& args) -> Answer {
    return export_docx(a, args.take_optional<ExportOptions>("options").value_or(ExportOptions{}));
  });
  c.set("export_markdown", [](App& a, Args&) -> Answer { return export_markdown(a); });
  c.set("export_issues", [](App& a, Args& args) -> Answer {
    return export_issues(a, args.take<IssuesOptions>("options"));
  });
}

}  // namespace ov_app
