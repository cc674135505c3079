// File › Open, New, New from Template and Restore from Backup through `doc_pick`, with scripted
// dialogs on the fake shell: the dialog each purpose shows, cancels, refusals, and the document
// each one makes the open document.

#include <gtest/gtest.h>

#include "doc_support.hpp"
#include "ov_app/opening.hpp"
#include "ov_app/state_file.hpp"
#include "ov_core/backups.hpp"
#include "ov_webview/dialogs.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Json;
using ov_webview::OpenDialog;
using ov_webview::SaveDialog;
using ov_webview::ScriptedDialogs;

const fs::path shared_data = OV_SHARED_DATA;

// An empty path stands for "no session could be reached", so a comparison with an expected path
// fails in the test instead of dereferencing an empty result.
fs::path open_path(App& app) {
  auto p = app.open().with([](Session& s) { return s.store().path(); });
  return p ? *p : fs::path();
}

// A layer with scripted dialogs and a data folder, a document open in `dir`.
struct Picking {
  // The body runs after `box` and `l` are built, so OV_DATA and the scripted dialogs are in place
  // before the first command but not while the layer itself is constructed.
  Picking() {
    box.env.set("OV_DATA", box.dir / "data");
    auto owned = std::make_unique<ScriptedDialogs>();
    // Taken before the move: afterwards `owned` is null and the shell holds the dialogs, while the
    // tests still need them to queue answers and read what was asked.
    dialogs = owned.get();
    l.shell.set_dialogs(std::move(owned));
  }
  Json pick(const std::string& purpose) { return json_of(l.call("doc_pick", Json{{"purpose", purpose}}.dump())); }
  std::string refused(const std::string& purpose) {
    return error_of(l.call("doc_pick", Json{{"purpose", purpose}}.dump()));
  }
  fs::path dir() const { return box.dir.path(); }
  // A copy of a shared data file at `rel` in the test's folder.
  fs::path copy_in(const fs::path& shared, const fs::path& rel) const {
    const fs::path to = dir() / rel;
    // copy_file does not create folders, so the target's parent has to exist first. It also throws
    // when the target is already there, so each `rel` can be used once per test.
    fs::create_directories(to.parent_path());
    fs::copy_file(shared_data / shared, to);
    return to;
  }

  // Members are destroyed in reverse order, so the layer goes before the sandbox whose folder its
  // document lives in. Keep `box` above `l`.
  Sandbox box;
  Layer l;
  // Not owned; it points into the dialogs that the shell holds, and so must not be used after the
  // shell lets go of them.
  ScriptedDialogs* dialogs = nullptr;
};

// Flattens each filter to its name followed by its extensions, so one vector comparison checks
// names, extensions and order: a filter "Documents" with the extension ovdoc becomes {"Documents",
// "ovdoc"}.
std::vector<std::string> filter_of(const std::vector<ov_webview::FileFilter>& filters) {
  std::vector<std::string> out;
  for (const auto& f : filters) {
    out.push_back(f.name);
    for (const auto& e : f.extensions) out.push_back(e);
  }
  return out;
}

TEST(DocPick, EachPurposeShowsItsDialogAndACancelChangesNothing) {
  Picking p;
  const fs::path lease = contract_file(p.dir() / "Lease.ovdoc");
  open_into(p.l.app, lease);
  // A backup of the open document, so that its dialog shows.
  std::string id = *p.l.app.open().with([](Session& s) { return s.store().id(); });
  auto made = ov_core::backups::back_up_if_due(p.dir() / "data/backups", lease, id, 1, 1'000'000'000'000);
  // Two levels can fail: the call itself, or a successful call that made no copy. The message
  // tells them apart, and the test needs a real copy both for the folder check and for the restore
  // at its end.
  ASSERT_TRUE(made.has_value() && made->has_value()) << (made ? "no copy was due" : made.error().text());
  const fs::path backups = ov_core::backups::backup_folder(p.dir() / "data/backups", id);
  EXPECT_EQ(backups_of(p.l.app), backups);

  // The order of this list fixes the positions in `asked` below: open is 0, new 1, template 2 and
  // backup 3. An answer of nullopt is a cancel.
  for (const char* purpose : {"open", "new", "template", "backup"}) {
    p.dialogs->push_answer(std::nullopt);
    EXPECT_EQ(p.pick(purpose), Json(nullptr)) << purpose;
  }
  write_file(p.dir() / "tpl/Loan.dotx", "");
  // The template purpose asks twice, first for the template and then for the new document's file.
  // Answers are used in the order pushed, so this run picks a template and cancels the save,
  // adding entries 4 and 5 to `asked`.
  p.dialogs->push_answer(p.dir() / "tpl/Loan.dotx");
  p.dialogs->push_answer(std::nullopt);
  EXPECT_EQ(p.pick("template"), Json(nullptr));
  // Checked after all five cancelled runs, so none of them may have replaced the open document.
  EXPECT_EQ(open_path(p.l.app), lease);

  auto asked = p.dialogs->asked();
  // Four single dialogs and the two of the last template run. std::get throws if an entry holds
  // the other kind of dialog, so the accesses below also check whether an open or a save dialog
  // was shown.
  ASSERT_EQ(asked.size(), 6u);
  const auto& open = std::get<OpenDialog>(asked[0]);
  EXPECT_EQ(open.title, "");
  EXPECT_EQ(filter_of(open.filters), (std::vector<std::string>{"Documents, Word and PDF files", "ovdoc", "docx", "docm", "pdf"}));
  EXPECT_EQ(open.folder, p.dir());
  const auto& fresh = std::get<SaveDialog>(asked[1]);
  EXPECT_EQ(fresh.title, "");
  EXPECT_EQ(filter_of(fresh.filters), (std::vector<std::string>{"Documents", "ovdoc"}));
  EXPECT_EQ(fresh.folder, p.dir());
  EXPECT_EQ(fresh.file_name, "Untitled.ovdoc");
  const auto& tpl = std::get<OpenDialog>(asked[2]);
  EXPECT_EQ(tpl.title, "New from Template");
  EXPECT_EQ(filter_of(tpl.filters), (std::vector<std::string>{"Word templates", "dotx", "docx"}));
  EXPECT_EQ(tpl.folder, p.dir());
  const auto& backup = std::get<OpenDialog>(asked[3]);
  EXPECT_EQ(backup.title, "Restore from Backup");
  EXPECT_EQ(filter_of(backup.filters), (std::vector<std::string>{"Backups", "ovdoc"}));
  EXPECT_EQ(backup.folder, backups);
  const auto& named = std::get<SaveDialog>(asked[5]);
  EXPECT_EQ(filter_of(named.filters), (std::vector<std::string>{"Documents", "ovdoc"}));
  EXPECT_EQ(named.folder, p.dir()) << "the open document's folder comes first";
  // The suggested name is the template's stem with the document extension: Loan.dotx gives
  // Loan.ovdoc.
  EXPECT_EQ(named.file_name, "Loan.ovdoc");

  EXPECT_EQ(p.refused("close"), "unknown purpose \"close\"; use open, new, template or backup");
  EXPECT_EQ(p.refused("a\"b\\"), "unknown purpose \"a\\\"b\\\\\"; use open, new, template or backup");

  // A backup restored: a new file beside the document, now open and recorded.
  p.dialogs->push_answer(**made);
  Json name = p.pick("backup");
  ASSERT_TRUE(name.is_string()) << name.dump();
  // The command chooses the restored file's name, so the expected path is built from the name it
  // answered.
  EXPECT_EQ(open_path(p.l.app), p.dir() / (name.get<std::string>() + ".ovdoc"));
  EXPECT_EQ(p.l.shell.title(), name.get<std::string>());
  EXPECT_EQ(read_state(read_file(p.dir() / "data/state.json"))->document, open_path(p.l.app).string());
}

TEST(DocPick, WithoutADocumentTheTemplateStartsInItsOwnFolderAndThereIsNoBackup) {
  Picking p;
  write_file(p.dir() / "tpl/Loan.dotx", "");
  p.dialogs->push_answer(p.dir() / "tpl/Loan.dotx");
  p.dialogs->push_answer(std::nullopt);
  EXPECT_EQ(p.pick("template"), Json(nullptr));
  auto asked = p.dialogs->asked();
  ASSERT_EQ(asked.size(), 2u);
  // With no document open there is no folder to suggest for the template; the save dialog then
  // falls back to the folder of the template just picked.
  EXPECT_EQ(std::get<OpenDialog>(asked[0]).folder, std::nullopt);
  EXPECT_EQ(std::get<SaveDialog>(asked[1]).folder, p.dir() / "tpl");
  const std::string no_backup = "there is no backup of this document yet; one is taken within ten minutes of editing";
  EXPECT_EQ(p.refused("backup"), no_backup);
  open_into(p.l.app, contract_file(p.dir() / "Lease.ovdoc"));
  // A document that has no backup yet gets the same text as no document at all.
  EXPECT_EQ(p.refused("backup"), no_backup);
  EXPECT_EQ(p.dialogs->asked().size(), 2u) << "a backup dialog was shown";
}

TEST(DocPick, NewMakesABlankDocumentInTheOpenOnesLanguage) {
  Picking p;
  auto german = ov_fixtures::generated(5, 1);
  german.lang = "de";
  ASSERT_TRUE(ov_store::Store::create(p.dir() / "Vertrag.ovdoc", german).has_value());
  open_into(p.l.app, p.dir() / "Vertrag.ovdoc");
  struct Case {
    std::string typed, made;
  };
  // A name without an extension gets .ovdoc, while one typed with an extension is kept as it is.
  // The second round starts from the blank document made in the first, so the language has to pass
  // from Vertrag to Lease.ovdoc and on to Lease.txt.
  for (const Case& c : {Case{"Lease", "Lease.ovdoc"}, Case{"Lease.txt", "Lease.txt"}}) {
    SCOPED_TRACE(c.typed);
    p.dialogs->push_answer(p.dir() / c.typed);
    EXPECT_EQ(p.pick("new"), fs::path(c.made).stem().string());
    EXPECT_EQ(open_path(p.l.app), p.dir() / c.made);
    auto doc = p.l.app.open().with([](Session& s) { return s.document(); });
    ASSERT_TRUE(doc.has_value());
    EXPECT_EQ(doc->lang, "de");
  }
  // Over an existing file: the store's refusal, the open document stays.
  p.dialogs->push_answer(p.dir() / "Vertrag.ovdoc");
  // Creating over the existing file directly yields the store's own error, which the command must
  // pass on word for word.
  auto again = ov_store::Store::create(p.dir() / "Vertrag.ovdoc", german);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(p.refused("new"), again.error().text());
  EXPECT_EQ(open_path(p.l.app), p.dir() / "Lease.txt");
}

TEST(DocPick, OpenImportsAPdfAndStoresItsReport) {
  Picking p;
  open_into(p.l.app, contract_file(p.dir() / "Lease.ovdoc"));
  const fs::path pdf = p.copy_in("pdf/cuad-federated-services-agreement-amendment.pdf", "in/amendment.pdf");
  p.dialogs->push_answer(pdf);
  EXPECT_EQ(p.pick("open"), "amendment");
  // The new document lands beside the PDF in `in`, not beside the document that was open.
  EXPECT_EQ(open_path(p.l.app), p.dir() / "in/amendment.ovdoc");
  // An ordinary document file opened afterwards leaves the untaken report alone.
  p.dialogs->push_answer(p.dir() / "Lease.ovdoc");
  EXPECT_EQ(p.pick("open"), "Lease");
  Json report = json_of(p.l.call("doc_imported"));
  ASSERT_TRUE(report.is_object());
  // The source file's name is under "word" for a PDF too.
  EXPECT_EQ(report["word"], "amendment.pdf");
  EXPECT_EQ(report["document"], "amendment");
  EXPECT_EQ(report["version"], "Imported from amendment.pdf");
  // The first call took the report, so the second answers null.
  EXPECT_EQ(json_of(p.l.call("doc_imported")), Json(nullptr));
}

TEST(DocPick, TemplateMakesADocumentFromTheTemplateAndKeepsItsReportOnce) {
  Picking p;
  open_into(p.l.app, contract_file(p.dir() / "Lease.ovdoc"));
  const fs::path tpl = p.copy_in("dotx/Document.dotx", "tpl/Loan.dotx");
  p.dialogs->push_answer(tpl);
  p.dialogs->push_answer(p.dir() / "Loan");
  EXPECT_EQ(p.pick("template"), "Loan");
  EXPECT_EQ(std::get<SaveDialog>(p.dialogs->asked().at(1)).file_name, "Loan.ovdoc");
  EXPECT_EQ(open_path(p.l.app), p.dir() / "Loan.ovdoc");
  EXPECT_EQ(p.l.shell.title(), "Loan");
  auto doc = p.l.app.open().with([](Session& s) { return s.document(); });
  ASSERT_TRUE(doc.has_value());
  ASSERT_EQ(doc->blocks.size(), 1u) << "a template without text gives one empty paragraph";

  Json report = json_of(p.l.call("doc_templated"));
  ASSERT_TRUE(report.is_object()) << report.dump();
  std::vector<std::string> keys;
  for (const auto& [k, v] : report.items()) keys.push_back(k);
  // The order counts as well: template, document, items is not alphabetical, so it holds only if
  // the Json type keeps insertion order.
  EXPECT_EQ(keys, (std::vector<std::string>{"template", "document", "items"}));
  EXPECT_EQ(report["template"], "Loan.dotx");
  EXPECT_EQ(report["document"], "Loan");
  ASSERT_TRUE(report["items"].is_array());
  for (const auto& item : report["items"]) EXPECT_TRUE(item.contains("outcome")) << item.dump();
  EXPECT_EQ(json_of(p.l.call("doc_templated")), Json(nullptr)) << "the report is taken once";

  // Over an existing file: the store's refusal, the open document stays and no report is kept.
  p.dialogs->push_answer(tpl);
  p.dialogs->push_answer(p.dir() / "Lease.ovdoc");
  EXPECT_FALSE(p.refused("template").empty());
  EXPECT_EQ(open_path(p.l.app), p.dir() / "Loan.ovdoc");
  // The successful run's report was already taken above, so anything but null here would come from
  // the refused run.
  EXPECT_EQ(json_of(p.l.call("doc_templated")), Json(nullptr));
  // A file that is no Word template: its reading's error, nothing changed.
  write_file(p.dir() / "tpl/Broken.dotx", "not a package");
  p.dialogs->push_answer(p.dir() / "tpl/Broken.dotx");
  // The save dialog has an answer too, so a cancelled save cannot be what ends this run.
  p.dialogs->push_answer(p.dir() / "Broken");
  EXPECT_FALSE(p.refused("template").empty());
  EXPECT_FALSE(fs::exists(p.dir() / "Broken.ovdoc"));
  EXPECT_EQ(open_path(p.l.app), p.dir() / "Loan.ovdoc");
}

}  // namespace
