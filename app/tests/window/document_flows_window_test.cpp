// The page's document flows in the program's real window under a private X server, the shell's file
// dialogs scripted: File › Open… of a copy of a document file reloads the page on it; New from
// Template… with a copy of a Word template reloads the page on the new document with its template
// report; Open… of a text file named .ovdoc shows the core's sentence as an error notice and leaves the
// open document as it was.

// The program's headers before X11's, whose macros (None) would clash with their names.
#include "ov_app/app.hpp"
#include "ov_app/desktop.hpp"
#include "ov_app/menu_bar.hpp"
#include "ov_app/open.hpp"
#include "ov_app/opening.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_store/store.hpp"
#include "ov_webview/dialogs.hpp"
#include "ov_webview/gtk_shell.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "window_support.hpp"
#include "xvfb.hpp"

OV_DECLARE_EMBEDDED(page)

namespace {

namespace fs = std::filesystem;
using namespace ov_webview;
using namespace ov_app::window_test;

const fs::path shared_data = OV_SHARED_DATA;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The program's window on a document, as the program's run builds it, with scripted file dialogs.
class DocumentFlows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    folders.emplace("ov_app_document_flows", true);
    home = folders->home();
    first = home / "First.ovdoc";
    ::setenv("OV_DOC", first.c_str(), 1);
    auto built = program_window(ov_embedded::page());
    ASSERT_TRUE(built.has_value()) << built.error();
    shell = std::move(built->shell);
    app = std::move(built->app);
    auto owned = std::make_unique<ScriptedDialogs>();
    dialogs = owned.get();
    shell->set_dialogs(std::move(owned));
    shell->show();
    ASSERT_TRUE(started()) << "the page did not start";
  }
  void TearDown() override {
    app.reset();
    shell.reset();
    ::unsetenv("OV_DOC");
  }

  std::optional<Json> script(const std::string& body) { return run_script(*shell, body); }
  std::string shown(const std::string& body) {
    auto r = script(body);
    return r ? r->dump() : std::string("(no answer)");
  }
  bool until(const std::string& test, int ms = 60000) {
    return pump_until([&] { return script(test) == Json(true); }, ms);
  }
  // The page has started on a document of the core (after a reload too: the mark set before is gone).
  bool started() {
    return until("return document.body.hasAttribute('data-ready') && !!window.__ov?.app && !window.__ovBefore && "
                 "window.__ov.page.coreDocument === true",
                 120000);
  }
  // Marks the page, so that a reload shows.
  void mark() { ASSERT_EQ(script("window.__ovBefore = true; return true"), Json(true)); }
  // The menu's item chosen, as the native menu bar sends it.
  void menu(const std::string& id) { shell->emit("menu", id); }
  fs::path open_path() {
    auto p = app->open().with([](ov_app::Session& s) { return s.store().path(); });
    return p ? *p : fs::path();
  }
  std::string editor_text() {
    auto r = script("return window.__ov.app.editor.state.doc.textContent");
    return r && r->is_string() ? r->get<std::string>() : std::string();
  }

  ovtest::Xvfb x;
  std::optional<PrivateFolders> folders;
  fs::path home, first;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<ov_app::App> app;
  ScriptedDialogs* dialogs = nullptr;
};

const std::string dialog_titles = "return [...document.querySelectorAll('dialog[open] h2')].map((h) => h.textContent)";
const std::string press_primary = "document.querySelector('dialog[open] button.primary').click(); return true";

TEST_F(DocumentFlows, OpenOfACopyOfADocumentFileReloadsThePageOnIt) {
  const fs::path other = home / "Other folder" / "Services agreement.ovdoc";
  fs::create_directories(other.parent_path());
  {
    auto made = ov_store::Store::create(home / "made.ovdoc", ov_fixtures::generated(23, 2));
    ASSERT_TRUE(made.has_value()) << made.error().text();
  }
  fs::copy_file(home / "made.ovdoc", other);
  fs::remove(home / "made.ovdoc");
  const std::string before = editor_text();
  mark();
  dialogs->push_answer(other);
  menu("open");
  ASSERT_TRUE(started()) << shown("return document.body.innerText.slice(0, 300)");
  EXPECT_EQ(open_path(), other);
  EXPECT_NE(editor_text(), before);
  EXPECT_TRUE(until("return document.querySelector('#status')?.textContent.includes('Services agreement')", 20000))
      << shown("return document.querySelector('#status')?.textContent");
  EXPECT_EQ(shell->title(), "Services agreement");
  ASSERT_EQ(dialogs->asked().size(), 1u);
  EXPECT_TRUE(std::holds_alternative<OpenDialog>(dialogs->asked()[0]));
}

TEST_F(DocumentFlows, NewFromTemplateReloadsThePageOnTheNewDocumentWithItsTemplateReport) {
  const fs::path tpl = home / "templates" / "Document.dotx";
  fs::create_directories(tpl.parent_path());
  fs::copy_file(shared_data / "dotx" / "Document.dotx", tpl);
  const fs::path made = home / "From template.ovdoc";
  mark();
  dialogs->push_answer(tpl);
  dialogs->push_answer(made);
  menu("new_from_template");
  // The explanation comes first; its button goes on to the template's dialog.
  ASSERT_TRUE(until("return document.querySelector('dialog[open] h2')?.textContent === 'New from a Word template'", 20000))
      << shown(dialog_titles);
  ASSERT_EQ(script(press_primary), Json(true));
  ASSERT_TRUE(started()) << shown("return document.body.innerText.slice(0, 300)");
  EXPECT_EQ(open_path(), made);
  EXPECT_TRUE(fs::is_regular_file(made));
  EXPECT_TRUE(until("return [...document.querySelectorAll('dialog[open] h2')].some((h) => h.textContent === 'New from Template')", 20000))
      << shown(dialog_titles);
  EXPECT_TRUE(until("return !!document.querySelector('dialog[open]')?.textContent.includes('is a new document in the house style of')", 5000))
      << shown("return document.querySelector('dialog[open]')?.textContent");
  auto asked = dialogs->asked();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(std::get<OpenDialog>(asked[0]).title, "New from Template");
  EXPECT_EQ(std::get<SaveDialog>(asked[1]).file_name, "Document.ovdoc");
}

TEST_F(DocumentFlows, OpenOfATextFileNamedOvdocShowsTheCoresSentenceAndKeepsTheOpenDocument) {
  const fs::path notes = home / "Notes.ovdoc";
  std::ofstream(notes) << "These are notes, not a document.\n";
  const std::string before = editor_text();
  mark();
  dialogs->push_answer(notes);
  menu("open");
  ASSERT_TRUE(until("return !!document.querySelector('.notice.error')", 30000)) << shown("return document.body.innerText.slice(0, 300)");
  auto said = script("return document.querySelector('.notice.error .notice-text').textContent");
  ASSERT_TRUE(said && said->is_string());
  const std::string sentence = said->get<std::string>();
  // The core's whole sentence names the file, after the notice's label.
  EXPECT_TRUE(sentence.starts_with("Error: ")) << sentence;
  EXPECT_NE(sentence.find("Notes.ovdoc"), std::string::npos) << sentence;
  // No reload, the same document open and shown, the text file untouched.
  EXPECT_EQ(script("return window.__ovBefore === true"), Json(true));
  EXPECT_EQ(open_path(), first);
  EXPECT_EQ(editor_text(), before);
  EXPECT_EQ(read_all(notes), "These are notes, not a document.\n");
  EXPECT_EQ(script("return document.activeElement.classList.contains('ProseMirror')"), Json(true)) << "the editor has no focus";
}

}  // namespace
