// The Word files the export commands write open in LibreOffice headless without repair, and the
// PDF it makes of each reads as the exported version's text: the English sample in quick mode
// (one LibreOffice start for its clean and its negotiation file), the 100-page generated
// contract too with OV_LONG_TESTS=1.

#include <gtest/gtest.h>

#include "../doc_support.hpp"
#include "../support.hpp"
#include "lo_support.hpp"
#include "ov_model/crdt_io.hpp"

namespace {

using namespace ov_app;
using namespace ov_app::test;
using ov_webview::Json;
namespace lo = ov_docx::test::lo;

// The words of a text, one space between them.
std::string words(std::string_view text) {
  std::string out;
  for (char ch : text) {
    if (ch == ' ' || ch == '\n' || ch == '\t' || ch == '\f' || ch == '\r') {
      if (!out.empty() && out.back() != ' ') out.push_back(' ');
    } else {
      out.push_back(ch);
    }
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The first few words of each paragraph's text, in document order (tables and figures left out:
// a reader of the PDF may take their cells in another order).
void openings(const std::vector<ov_model::Block>& blocks, std::vector<std::string>& out) {
  for (const auto& b : blocks) {
    if (const auto* p = b.get_if<ov_model::Paragraph>()) {
      // The first text alone: a cross-reference or a footnote mark prints text of its own.
      for (const auto& in : p->inlines) {
        if (const auto* t = in.get_if<ov_model::Text>()) {
          std::string w = words(t->text);
          std::size_t cut = 0;
          for (int n = 0; n < 4 && cut != std::string::npos; ++n) cut = w.find(' ', cut + (n ? 1 : 0));
          if (cut != std::string::npos) w.resize(cut);
          if (!w.empty()) out.push_back(w);
          break;
        }
        if (!in.is<ov_model::HardBreak>()) break;
      }
    } else if (const auto* c = b.get_if<ov_model::Clause>()) {
      openings(c->children, out);
    } else if (const auto* l = b.get_if<ov_model::List>()) {
      for (const auto& item : l->items) openings(item.blocks, out);
    }
  }
}

// Writes the document into a file, opens it in the layer in self-test mode (files go beside the
// document, no dialogs), records "Sent", changes the first words of the first paragraph and
// exports the clean and the negotiation Word file. Gives their names.
struct Exported {
  Sandbox sandbox;
  Layer layer;
  std::string version_id;

  explicit Exported(const ov_model::Document& document) {
    sandbox.env.set("OV_SMOKE", "1");
    if (auto s = ov_store::Store::create(sandbox.dir / "Sample.ovdoc", document); !s) {
      ADD_FAILURE() << s.error().text();
      return;
    }
    open_into(layer.app, sandbox.dir / "Sample.ovdoc");
    call("version_create", {{"name", "Sent"}});
    auto changed = layer.app.open().with([](Session& session) -> bool {
      auto d = session.document();
      if (!d) return false;
      for (auto& b : d->blocks) {
        auto* p = b.get_if<ov_model::Paragraph>();
        if (!p || p->inlines.empty() || !p->inlines[0].is<ov_model::Text>()) continue;
        auto& text = p->inlines[0].get_if<ov_model::Text>()->text;
        const auto space = text.find(' ');
        if (space == std::string::npos) continue;
        text = "Altered" + text.substr(space);
        break;
      }
      return ov_model::crdt_io::update_document(session.store().doc(), *d) && session.store().doc().commit();
    });
    EXPECT_TRUE(changed && *changed);
    const Json clean = call("export_docx", {{"options", {{"name", "Sample.docx"}}}});
    version_id = clean.is_object() ? clean["version"]["id"].get<std::string>() : std::string();
    const Json tracked =
        call("export_docx", {{"options", {{"name", "Sample tracked.docx"}, {"against", "Sent"}, {"author", "Ann Law"}}}});
    EXPECT_EQ(tracked["record"]["profile"], "docx-negotiation");
    EXPECT_EQ(tracked["version"]["id"], version_id);
  }
  Json call(const std::string& command, const Json& args) {
    auto a = layer.call(command, args.dump());
    EXPECT_TRUE(std::holds_alternative<Json>(a)) << command << ": " << error_of(a);
    return json_of(a);
  }
  ov_model::Document version() {
    auto d = layer.app.open().with([&](Session& s) { return s.store().version_document(version_id); });
    EXPECT_TRUE(d) << d.error();
    return d ? *d : ov_model::Document{};
  }
};

void check_opened(const ov_model::Document& source) {
  if (!lo::have("soffice") || !lo::have("pdftotext")) GTEST_SKIP() << "LibreOffice or pdftotext is not installed";
  Exported e(source);
  if (::testing::Test::HasFailure()) return;
  const fs::path dir = e.sandbox.dir.path();
  const std::string log = lo::convert(dir, {"Sample.docx", "Sample tracked.docx"}, "pdf", dir / "out");

  std::vector<std::string> expected;
  openings(e.version().blocks, expected);
  ASSERT_FALSE(expected.empty());
  for (const std::string name : {"Sample", "Sample tracked"}) {
    const fs::path pdf = dir / "out" / (name + ".pdf");
    // A file LibreOffice would have to repair gives no PDF in a headless run.
    ASSERT_TRUE(fs::exists(pdf) && fs::file_size(pdf) > 0) << name << ".docx did not open:\n" << log;
    const std::string text = words(lo::run_command("pdftotext '" + pdf.string() + "' -"));
    std::size_t at = 0;
    for (const auto& w : expected) {
      const auto found = text.find(w, at);
      ASSERT_NE(found, std::string::npos) << name << ": \"" << w << "\" not found after offset " << at << " in\n"
                                          << text;
      at = found + w.size();
    }
  }
}

TEST(WordExportsInLibreOffice, TheEnglishSamplesCleanAndNegotiationFilesOpenAndReadAsTheVersion) {
  check_opened(ov_fixtures::english_sample());
}

TEST(WordExportsInLibreOffice, AHundredPageContractsCleanAndNegotiationFilesOpenAndReadAsTheVersion) {
  if (!long_tests()) GTEST_SKIP() << "with OV_LONG_TESTS=1";
  check_opened(ov_fixtures::generated(11, 100));
}

}  // namespace
