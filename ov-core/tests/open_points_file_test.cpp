// The open points of the English sample (held changes, a broken lock, two comments) as a PDF
// that outside readers accept, and its Word form.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "ov_core/issues.hpp"
#include "ov_core/locks.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/comments.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;

namespace open_points_file_tests {

namespace {

}  // namespace

TEST(OpenPointsFile, TheEnglishSampleAsPdf) {
  const auto sample = ov_fixtures::english_sample();
  Scripted s(sample);
  const auto blocks = ov_model::comments::text_blocks(sample);
  // A lock on the first clause, then the version the round starts from.
  const ov_model::Block* clause = nullptr;
  for (const auto& b : sample.blocks) {
    if (b.is<ov_model::Clause>()) {
      clause = &b;
      break;
    }
  }
  ASSERT_NE(clause, nullptr);
  ASSERT_TRUE(locks::lock(s.store().doc(), sample, clause->id().str(), "Ann", 5));
  const auto sent = s.version("Sent to Globex");

  // Edits in three paragraphs, the first of them inside the locked clause.
  std::unordered_set<ov_model::Id> inside;
  locks::ids_in(*clause, inside);
  std::vector<ov_model::Id> edited;
  for (const auto& t : blocks) {
    if (t.heading || t.in_footnote || t.text.size() < 20 || !inside.contains(t.block)) continue;
    edited.push_back(t.block);
    break;
  }
  ASSERT_EQ(edited.size(), 1u);
  for (const auto& t : blocks) {
    if (t.heading || t.in_footnote || t.text.size() < 20 || inside.contains(t.block)) continue;
    if (edited.size() == 3) break;
    edited.push_back(t.block);
  }
  ASSERT_EQ(edited.size(), 3u);
  auto a = s.peer(0xA, "Ann Lee");
  for (const auto& id : edited) ASSERT_TRUE(text_of(*a.doc, id).insert(0, "Subject to clause 9, "));
  s.send(a, 1'800'000'100);
  auto compared = session::compare_who_in(s.store(), sent.id, std::nullopt, {});
  ASSERT_TRUE(compared) << compared.error();
  ASSERT_GE(compared->changes.size(), 3u);
  ASSERT_FALSE(compared->locks.empty());
  // Two changes held back and two comments for the other side.
  auto review = s.store().doc().root_map("review");
  for (std::size_t i = 1; i < 3; ++i) {
    ASSERT_TRUE(review.set("status:" + sent.id + "/" + compared->changes[i].change.id, ov_crdt::Value("held")));
  }
  ov_model::IdGen ids = ov_model::IdGen::seeded(21);
  for (int i = 0; i < 2; ++i) {
    const auto& t = blocks[blocks.size() - 1 - static_cast<std::size_t>(i)];
    const std::string quote = t.text.substr(0, std::min<std::size_t>(t.text.size(), 10));
    ov_model::comments::Anchor anchor{{t.block, t.heading, 0}, {t.block, t.heading, quote.size()}, quote};
    ASSERT_TRUE(ov_model::comments::add_thread(s.store().doc(), ids.next_id(), ov_model::comments::ThreadKind::comment,
                                               anchor, {"m", std::nullopt, "Ben", 1, "Please confirm."}));
  }
  ASSERT_TRUE(s.store().doc().commit());

  auto points = session::open_points_in(s.store(), "Sent to Globex");
  ASSERT_TRUE(points) << points.error();
  EXPECT_EQ(points->second, sent);
  ASSERT_GE(points->first.size(), 4u);
  const std::string title = issues::document_title(sample);
  const auto d = issues::open_points_document(points->first, {title, sent.name, "1 May 2027"}, sample, ids);
  ov_layout::Engine engine;
  auto word = issues::open_points_file(engine, d, true);
  ASSERT_TRUE(word) << word.error();
  EXPECT_EQ(std::string(word->begin(), word->begin() + 2), "PK");
  auto pdf = issues::open_points_file(engine, d, false);
  ASSERT_TRUE(pdf) << pdf.error();
  const auto path = s.dir() / "Open points.pdf";
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(pdf->data()), static_cast<std::streamsize>(pdf->size()));
  }
  const std::string quoted = "'" + path.string() + "'";
  EXPECT_NE(run("qpdf --check " + quoted + " 2>&1").find("No syntax or stream encoding errors"), std::string::npos);
  const std::string fonts = run("pdffonts " + quoted + " 2>&1");
  std::istringstream lines(fonts);
  std::string line;
  int listed = 0;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2 || line.empty()) continue;  // the heading and its rule
    ++listed;
    // Columns: name, type, encoding, emb, sub, uni, object; "emb" is "yes" for every font.
    std::istringstream cols(line);
    std::vector<std::string> c;
    for (std::string w; cols >> w;) c.push_back(w);
    ASSERT_GE(c.size(), 7u) << line;
    EXPECT_EQ(c[c.size() - 5], "yes") << line;
  }
  EXPECT_GT(listed, 0);
  std::string text = run("pdftotext -layout " + quoted + " - 2>&1");
  // Read without line breaks and runs of spaces, so that wrapped cells still read in order.
  std::string flat;
  for (char ch : text) {
    if (ch == '\n' || ch == ' ') {
      if (!flat.empty() && flat.back() != ' ') flat.push_back(' ');
    } else {
      flat.push_back(ch);
    }
  }
  std::size_t at = flat.find("Open points");
  ASSERT_NE(at, std::string::npos) << flat;
  at = flat.find("Compared with \u201CSent to Globex\u201D", at);
  ASSERT_NE(at, std::string::npos) << flat;
  for (std::size_t n = 1; n <= points->first.size(); ++n) {
    const std::string& p = points->first[n - 1].point;
    const std::string head = p.substr(0, std::min<std::size_t>(p.size(), 12));
    const std::size_t next = flat.find(head, at);
    ASSERT_NE(next, std::string::npos) << "row " << n << ": " << head << "\n" << flat;
    at = next;
  }
}

}  // namespace open_points_file_tests
