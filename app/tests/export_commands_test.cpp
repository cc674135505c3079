// The export commands through the dispatcher with scripted save dialogs: the names and filters
// they suggest, the refusals before any dialog, self-test mode's files beside the document, the
// replies key for key, and that a cancel or a refusal leaves no version and no record.

#include "doc_support.hpp"
#include "ov_app/export_options.hpp"
#include "ov_app/exporting.hpp"
#include "ov_docx/package.hpp"
#include "support.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Answer;
using ov_webview::Json;
using ov_webview::SaveDialog;
using ov_webview::ScriptedDialogs;

}  // namespace

// Each test starts with one document open and a scripted set of dialogs in the shell. Answers are
// pushed before the command that will use them, and `asked()` tells afterwards which dialogs came
// up. `versions()` and `records()` count what is in the store, to show what an export left behind.
class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    file = contract_file(sandbox.dir / "Lease.ovdoc");
    open_into(layer.app, file);
    auto d = std::make_unique<ScriptedDialogs>();
    // The shell takes ownership on the next line and `d` is then null, so the plain pointer is
    // kept first. It is good for as long as the shell keeps these dialogs.
    dialogs = d.get();
    layer.shell.set_dialogs(std::move(d));
  }
  Answer call(const std::string& command, const Json& args) { return layer.call(command, args.dump()); }
  std::vector<SaveDialog> asked() const {
    std::vector<SaveDialog> out;
    // The script notes dialogs of several kinds; the others are passed over here.
    for (const auto& a : dialogs->asked())
      if (const auto* s = std::get_if<SaveDialog>(&a)) out.push_back(*s);
    return out;
  }
  std::size_t versions() {
    return layer.app.open().with([](Session& s) { return s.versions(); })->size();
  }
  std::size_t records() {
    return layer.app.open().with([](Session& s) { return s.store().exports(); })->size();
  }
  Json version(const std::string& name) { return json_of(call("version_create", {{"name", name}})); }

  // Members are destroyed in reverse order, so the layer goes first, while the sandbox it works in
  // is still there.
  Sandbox sandbox;
  Layer layer;
  fs::path file;
  ScriptedDialogs* dialogs = nullptr;
};

TEST_F(ExportCommands, EachCommandSuggestsItsNameAndFilterInTheDocumentsFolder) {
  // Options left out and options given as null count the same. The PDF takes a given name exactly
  // as it is, with outer spaces and without adding an extension. Word does not use "Other.pdf" at
  // all: with `against` set it suggests "Lease tracked.docx".
  const struct {
    std::string command;
    Json args;
    std::string name;
    std::string filter;
    std::string extension;
  } cases[] = {
      {"export_pdf", Json::object(), "Lease.pdf", "PDF", "pdf"},
      {"export_pdf", {{"options", nullptr}}, "Lease.pdf", "PDF", "pdf"},
      {"export_pdf", {{"options", {{"blackline", "Sent"}}}}, "Lease blackline.pdf", "PDF", "pdf"},
      {"export_pdf", {{"options", {{"name", "Terms"}}}}, "Terms", "PDF", "pdf"},
      {"export_pdf", {{"options", {{"name", " Spaced name.pdf "}}}}, " Spaced name.pdf ", "PDF", "pdf"},
      {"export_docx", Json::object(), "Lease.docx", "Word", "docx"},
      {"export_docx", {{"options", {{"against", "Sent"}, {"name", "Other.pdf"}}}}, "Lease tracked.docx", "Word", "docx"},
      {"export_markdown", Json::object(), "Lease.md", "Markdown", "md"},
      {"export_issues", {{"options", {{"from", "Sent"}}}}, "Lease open points.pdf", "PDF", "pdf"},
      {"export_issues", {{"options", {{"from", "Sent"}, {"word", true}}}}, "Lease open points.docx", "Word", "docx"},
  };
  // The rows name this version, and it is the one version that may be counted after the loop.
  version("Sent");
  for (const auto& c : cases) {
    // An answer without a path is a cancelled dialog, which the command reports as null and not as
    // an error.
    dialogs->push_answer(std::nullopt);
    EXPECT_EQ(json_of(call(c.command, c.args)), nullptr) << c.command << " " << c.args.dump();
    const auto last = asked().back();
    EXPECT_EQ(last.file_name, c.name) << c.command << " " << c.args.dump();
    EXPECT_EQ(last.title, "");
    EXPECT_EQ(last.folder, sandbox.dir.path());
    ASSERT_EQ(last.filters.size(), 1u);
    EXPECT_EQ(last.filters[0].name, c.filter);
    EXPECT_EQ(last.filters[0].extensions, std::vector<std::string>{c.extension});
  }
  // One dialog for each row, so no command asked twice.
  EXPECT_EQ(asked().size(), std::size(cases));
  // Cancelled dialogs leave no version and no record behind.
  EXPECT_EQ(versions(), 1u);
  EXPECT_EQ(records(), 0u);
}

TEST_F(ExportCommands, ANameThatIsNoFileNameIsRefusedBeforeAnyDialog) {
  // Both kinds of slash are refused, as are names that are empty or only spaces. The length 10
  // keeps the zero byte inside the string (5 letters, the zero, 4 more); without it the text would
  // end at "Lease". The refusal shows quotes, backslashes and the zero byte escaped.
  const std::pair<std::string, std::string> cases[] = {
      {"a/b.pdf", "\"a/b.pdf\" is not a file name"},
      {"a\\b.pdf", "\"a\\\\b.pdf\" is not a file name"},
      {"   ", "\"   \" is not a file name"},
      {"", "\"\" is not a file name"},
      {std::string("Lease\0.pdf", 10), "\"Lease\\0.pdf\" is not a file name"},
      {"say \"hi\"/", "\"say \\\"hi\\\"/\" is not a file name"},
  };
  for (const auto& [name, text] : cases)
    EXPECT_EQ(error_of(call("export_pdf", {{"options", {{"name", name}}}})), text) << name;
  EXPECT_TRUE(dialogs->asked().empty());
  EXPECT_EQ(versions(), 0u);
}

TEST_F(ExportCommands, ThePdfAndWordRepliesNameTheFileTheVersionAndTheRecord) {
  dialogs->push_answer(sandbox.dir / "Lease.pdf");
  const Json pdf = json_of(call("export_pdf", {{"options", {{"recipient", "Landlord"}, {"toc", 2}}}}));
  EXPECT_EQ(keys_of(pdf), (std::vector<std::string>{"file_name", "location", "pages", "version", "record", "warnings"}));
  EXPECT_EQ(pdf["file_name"], "Lease.pdf");
  EXPECT_EQ(pdf["location"], sandbox.dir.path().string());
  EXPECT_GE(pdf["pages"].get<int>(), 2);
  // The export made this version by itself and named it after the file; the record points to it by
  // ID.
  EXPECT_EQ(pdf["version"]["name"], "Exported as Lease.pdf");
  EXPECT_EQ(pdf["record"]["profile"], "pdf");
  EXPECT_EQ(pdf["record"]["recipient"], "Landlord");
  EXPECT_EQ(pdf["record"]["version_id"], pdf["version"]["id"]);
  // Every PDF file begins with these characters, and a Word file, being a ZIP archive, begins with
  // "PK" as checked below.
  EXPECT_EQ(read_file(sandbox.dir / "Lease.pdf").substr(0, 5), "%PDF-");

  // The dialog asked about replacing: a file it chose is replaced.
  write_file(sandbox.dir / "Lease.docx", "old");
  dialogs->push_answer(sandbox.dir / "Lease.docx");
  const Json word = json_of(call("export_docx", Json::object()));
  EXPECT_EQ(keys_of(word), (std::vector<std::string>{"file_name", "location", "version", "record", "comments_sent",
                                                      "notes_kept", "comments_unplaced", "comments_in_notes"}));
  EXPECT_EQ(word["version"], pdf["version"]);  // the same text, the same version
  EXPECT_EQ(word["record"]["profile"], "docx-clean");
  for (const char* count : {"comments_sent", "notes_kept", "comments_unplaced", "comments_in_notes"})
    EXPECT_EQ(word[count], 0) << count;
  EXPECT_EQ(read_file(sandbox.dir / "Lease.docx").substr(0, 2), "PK");
  // Two exports of an unchanged text share one version, but each has a record of its own.
  EXPECT_EQ(versions(), 1u);
  EXPECT_EQ(records(), 2u);
}

TEST_F(ExportCommands, ANegotiationFilesChangesCarryTheAuthorTheOptionsName) {
  version("Sent");
  auto page = PageReplica::of(layer.app);
  // The typing comes after "Sent" was stored, so the comparison has an insertion to show.
  ASSERT_TRUE(std::holds_alternative<Json>(layer.call_raw("doc_update", page.type("Firstly, "))));
  dialogs->push_answer(sandbox.dir / "Lease tracked.docx");
  const Json word = json_of(call("export_docx", {{"options", {{"against", "Sent"}, {"author", " Ann Law "}}}}));
  EXPECT_EQ(word["record"]["profile"], "docx-negotiation");
  const std::string bytes = read_file(sandbox.dir / "Lease tracked.docx");
  // The package reader wants unsigned bytes, so the string's characters are viewed as such without
  // copying; `bytes` has to live until the reading is done.
  auto package = ov_docx::package::Package::read_limited(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ov_docx::package::LIMITS);
  ASSERT_TRUE(package) << package.error();
  const auto& part = package->parts.at("word/document.xml");
  const std::string xml(part.begin(), part.end());
  // The space after the name matters: without it the search would also find elements such as
  // `w:instrText`.
  const auto ins = xml.find("<w:ins ");
  ASSERT_NE(ins, std::string::npos) << "no tracked insertion";
  EXPECT_NE(xml.find("Firstly,", ins), std::string::npos);
  // Cuts out the opening tag alone, up to its ">", so that the author found belongs to this
  // insertion and not to a later one. The name is expected trimmed, from " Ann Law " to "Ann Law".
  const std::string head = xml.substr(ins, xml.find('>', ins) - ins);
  EXPECT_NE(head.find(R"(w:author="Ann Law")"), std::string::npos) << head;
  // No change in the file may carry the general name "Author" once the options give one.
  EXPECT_EQ(xml.find(R"(w:author="Author")"), std::string::npos);
}

TEST_F(ExportCommands, TheDocumentItselfIsRefusedAsATarget) {
  const std::string itself = " is the document itself; choose another name for the export";
  // The open points are refused for an unknown version before any dialog, so this one must exist
  // for the target to be checked at all.
  version("Sent");
  // SQLite keeps recent changes in the "-wal" file beside the database, so writing over it would
  // harm the open document as much as writing over the document itself.
  for (const char* name : {"Lease.ovdoc", "Lease.ovdoc-wal"}) {
    const fs::path target = sandbox.dir / name;
    const std::string text = target.string() + itself;
    for (const char* command : {"export_pdf", "export_docx", "export_markdown"}) {
      dialogs->push_answer(target);
      EXPECT_EQ(error_of(call(command, Json::object())), text) << command;
    }
    dialogs->push_answer(target);
    EXPECT_EQ(error_of(call("export_issues", {{"options", {{"from", "Sent"}}}})), text);
  }
  EXPECT_EQ(records(), 0u);
}

TEST_F(ExportCommands, SelfTestModeWritesBesideTheDocumentAndReplacesOnlyWhenAsked) {
  // From here on the commands write without a dialog. No answer is scripted, and the count of
  // dialogs further down must be zero.
  sandbox.env.set("OV_SMOKE", "1");
  const Json out = json_of(call("export_pdf", {{"options", {{"name", "Out.pdf"}}}}));
  EXPECT_EQ(out["file_name"], "Out.pdf");
  EXPECT_TRUE(fs::exists(sandbox.dir / "Out.pdf"));
  const std::string first = read_file(sandbox.dir / "Out.pdf");

  EXPECT_EQ(error_of(call("export_pdf", {{"options", {{"name", "Out.pdf"}}}})),
            (sandbox.dir / "Out.pdf").string() + " already exists; choose another name, or allow replacing it");
  EXPECT_EQ(read_file(sandbox.dir / "Out.pdf"), first);  // the refusal left the file alone
  // Still the one record of the first export: the refused one added none.
  EXPECT_EQ(records(), 1u);
  EXPECT_TRUE(std::holds_alternative<Json>(call("export_pdf", {{"options", {{"name", "Out.pdf"}, {"overwrite", true}}}})));
  EXPECT_EQ(records(), 2u);
  EXPECT_TRUE(dialogs->asked().empty());

  // Markdown replaces its file without asking; the open points only with "overwrite".
  write_file(sandbox.dir / "Lease.md", "old");
  const Json md = json_of(call("export_markdown", Json::object()));
  EXPECT_EQ(md["file_name"], "Lease.md");
  // The reply's count is checked against the file as written, by the same rule that `line_count`
  // is tested for below.
  EXPECT_EQ(md["lines"], line_count(read_file(sandbox.dir / "Lease.md")));
  EXPECT_NE(read_file(sandbox.dir / "Lease.md"), "old");

  version("Sent");
  const Json points = json_of(call("export_issues", {{"options", {{"from", "Sent"}}}}));
  EXPECT_EQ(keys_of(points), (std::vector<std::string>{"file_name", "location", "points"}));
  EXPECT_EQ(points["file_name"], "Lease open points.pdf");
  EXPECT_EQ(points["points"], 0);
  write_file(sandbox.dir / "Lease open points.pdf", "kept");
  // This refusal gives only the file name, while the PDF's gives the full path and advice.
  EXPECT_EQ(error_of(call("export_issues", {{"options", {{"from", "Sent"}}}})), "Lease open points.pdf exists already");
  EXPECT_EQ(read_file(sandbox.dir / "Lease open points.pdf"), "kept");
  EXPECT_TRUE(std::holds_alternative<Json>(call("export_issues", {{"options", {{"from", "Sent"}, {"overwrite", true}}}})));
}

TEST_F(ExportCommands, OpenPointsNeedAKnownVersionBeforeAnyDialog) {
  // Three refusals from three places: a field missing in the options, the options missing
  // altogether, and a well-formed request for a version that is not there.
  EXPECT_EQ(error_of(call("export_issues", {{"options", Json::object()}})),
            "invalid args `options` for command `export_issues`: missing field `from`");
  EXPECT_EQ(error_of(call("export_issues", Json::object())), "command export_issues missing required key options");
  EXPECT_EQ(error_of(call("export_issues", {{"options", {{"from", "Nope"}}}})),
            "no version with the name or ID \"Nope\" in this document");
  EXPECT_TRUE(dialogs->asked().empty());
}

TEST_F(ExportCommands, AnUnknownVersionIsTheStoresTextAndRecordsNothing) {
  for (const auto& options : {Json{{"version", "Nope"}}, Json{{"blackline", "Nope"}}}) {
    // With a path at hand, a command that went on to write would leave a file there, and the check
    // after the loop would find it.
    dialogs->push_answer(sandbox.dir / "Lease.pdf");
    EXPECT_EQ(error_of(call("export_pdf", {{"options", options}})),
              "no version with the name or ID \"Nope\" in this document");
  }
  dialogs->push_answer(sandbox.dir / "Lease.docx");
  EXPECT_EQ(error_of(call("export_docx", {{"options", {{"against", "Nope"}}}})),
            "no version with the name or ID \"Nope\" in this document");
  EXPECT_FALSE(fs::exists(sandbox.dir / "Lease.pdf"));
  // A normal export would have stored a version of the draft; a refused one must not.
  EXPECT_EQ(versions(), 0u);
}

TEST(ExportRules, LinesOfAMarkdownText) {
  // Each newline ends a line, and text after the last one counts as a line too: "one\ntwo" and
  // "one\ntwo\n" are both 2, and "a\n\nb" is 3 with its empty line. A carriage return adds
  // nothing.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0}, {"one\ntwo\n", 2}, {"one\ntwo", 2}, {"one\r\ntwo\r\n", 2}, {"\n", 1}, {"a", 1}, {"a\n\nb", 3},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(line_count(text), lines) << text;
}

TEST(ExportRules, LeftOutCommentsAreCountedByTheirExactReason) {
  // The reason must match letter for letter: "An internal note" with a capital is not counted,
  // which leaves 2.
  const std::vector<ov_core::exports::NotSent> left = {
      {"a", "an internal note"}, {"b", "its place could not be found"}, {"c", "an internal note"},
      {"d", "already resolved"}, {"e", "An internal note"},
  };
  EXPECT_EQ(count_reason(left, "an internal note"), 2u);
  EXPECT_EQ(count_reason(left, "its place could not be found"), 1u);
  EXPECT_EQ(count_reason(left, "it is in a footnote"), 0u);
}

TEST(ExportRules, OptionsAreReadByTheirRules) {
  using decode::Json;
  auto read = [](const std::string& text) { return export_options(Json::parse(text)); };
  // Every option is given a value other than its default, so a field that was not read would show.
  // The unknown key in the text is skipped without a refusal.
  ExportOptions all;
  all.version = "v";
  all.archival = true;
  all.toc = 3;
  all.recipient = "R";
  all.name = "N";
  all.overwrite = true;
  all.blackline = "b";
  all.against = "a";
  all.author = "A";
  EXPECT_EQ(read(R"({"version":"v","archival":true,"toc":3,"recipient":"R","name":"N","overwrite":true,)"
                 R"("blackline":"b","against":"a","author":"A","unknown":[1]})"),
            all);
  EXPECT_EQ(read("null"), ExportOptions{});
  // Null stands for "not given" in these five options only; the table below has the four that
  // refuse it.
  EXPECT_EQ(read(R"({"version":null,"toc":null,"name":null,"blackline":null,"against":null})"), ExportOptions{});
  // The depth `toc` must be a whole number that fits 32 bits without a sign: 4294967295 is the
  // largest, and one more is refused, not wrapped round to 0. Each message begins with the field,
  // except where the options as a whole are of the wrong type.
  const std::pair<std::string, std::string> refused[] = {
      {R"({"archival":null})", "archival: expected true or false, found null"},
      {R"({"recipient":null})", "recipient: expected a string, found null"},
      {R"({"overwrite":null})", "overwrite: expected true or false, found null"},
      {R"({"author":null})", "author: expected a string, found null"},
      {R"({"toc":-1})", "toc: expected a whole number, found -1"},
      {R"({"toc":1.5})", "toc: expected a whole number, found 1.5"},
      {R"({"toc":4294967296})", "toc: expected a whole number up to 4294967295, found 4294967296"},
      {R"({"name":3})", "name: expected a string, found 3"},
      {R"([1])", "expected an object, found a list"},
  };
  for (const auto& [text, why] : refused) {
    auto r = read(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().message, why) << text;
  }
  auto issues = issues_options(Json::parse(R"({"from":"v1","word":true})"));
  ASSERT_TRUE(issues);
  // In order: the version, Word or not, and overwriting, which is false when left out.
  EXPECT_EQ(*issues, (IssuesOptions{"v1", true, false}));
  // Null is no substitute for a missing value in any of these three fields.
  for (const char* text : {R"({"from":null})", R"({"from":"v","word":null})", R"({"from":"v","overwrite":null})"})
    EXPECT_FALSE(issues_options(Json::parse(text))) << text;
}

TEST(ExportRules, AKeyGivenTwiceIsRefusedByTheDispatcher) {
  Sandbox sandbox;
  Layer layer;
  // The arguments are written as text because a Json object could not hold one key twice. Giving
  // it twice is refused even inside the options, and the message names the inner key `toc`, not
  // `options`.
  EXPECT_TRUE(error_of(layer.call("export_pdf", R"({"options":{"toc":1,"toc":2}})"))
                  .starts_with("invalid args `toc` for command `export_pdf`: duplicate field `toc`"));
}
