// Open points: held changes, broken locks, open comments, their order and their document.

#include <gtest/gtest.h>

#include "ov_core/issues.hpp"
#include "review_support.hpp"

using namespace ov_core;
using namespace ov_core::test;
using ov_redline::Kind;

namespace issues_tests {

namespace {

// Paragraphs 1 to 8 in reading order.
ov_model::Document eight() {
  // Block n has the id fixed_id(n), so the tests place things by paragraph number. Ids above 8,
  // such as 40, 50, 90 and 91, name blocks this document does not have.
  std::vector<ov_model::Block> blocks;
  for (int i = 1; i <= 8; ++i) blocks.emplace_back(para_of(i, "Paragraph " + std::to_string(i) + " text"));
  return doc_of(std::move(blocks));
}

who::Attributed text_change(const std::string& id, int block, std::string old_text, std::string new_text,
                            std::vector<std::string> by = {"Ann"}) {
  // An empty old text makes an insertion, an empty new text a deletion, and two texts a
  // replacement. The span from 0 to 1 is not the range of the words: the points quote the text of
  // the side.
  ov_redline::Change c(Kind::Text, fixed_id(block));
  c.id = id;
  c.context = "paragraph " + std::to_string(block);
  if (!old_text.empty()) c.old = ov_redline::Side{ov_redline::Span{fixed_id(block), false, 0, 1}, {}, old_text};
  if (!new_text.empty()) c.new_ = ov_redline::Side{ov_redline::Span{fixed_id(block), false, 0, 1}, {}, new_text};
  return who::Attributed{c, std::move(by), 1, false};
}

who::Attributed placeless(const std::string& id, int block) {
  // The side has no span and the tests pass a block id outside the document, so the change has no
  // place of its own in the reading order.
  ov_redline::Change c(Kind::Delete, fixed_id(block));
  c.id = id;
  c.context = "a deleted paragraph";
  c.old = ov_redline::Side{std::nullopt, {}, "gone words"};
  return who::Attributed{c, {"Ben"}, 1, false};
}

ov_model::review::Review held(std::string_view version, std::initializer_list<std::string> changes) {
  ov_model::review::Review r;
  // A status is stored under the version and the change id together, as in "v1/ch-1", so the same
  // change id under another version is a different entry.
  for (const auto& c : changes) r.statuses[std::string(version) + "/" + c] = ov_model::review::Status::held;
  return r;
}

ov_model::comments::Thread thread(int id, int block, std::string quote, std::string author,
                                  ov_model::comments::ThreadKind kind = ov_model::comments::ThreadKind::comment,
                                  bool resolved = false) {
  ov_model::comments::Thread t{fixed_id(id), {}, {}, {}, {}, {}};
  t.kind = kind;
  t.status = resolved ? ov_model::comments::ThreadStatus::resolved : ov_model::comments::ThreadStatus::open;
  // The anchor runs from the start of the block over the length of the quote. Whether it resolves
  // depends on the block being in the document.
  t.anchor = ov_model::comments::Anchor{{fixed_id(block), false, 0}, {fixed_id(block), false, quote.size()}, quote};
  // The spaces around the message are there to show that the points trim it.
  t.messages.push_back(ov_model::comments::Message{"m", std::nullopt, std::move(author), 1, "  Please look.  "});
  return t;
}

std::vector<std::string> points_of(const issues::OpenPoints& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.point);
  return out;
}

}  // namespace

TEST(OpenPoints, HeldChanges) {
  const auto d = eight();
  // Quotes are cut at 120 characters: of these 200 letters 119 stay, and the ellipsis is the last
  // character.
  const std::string long_words(200, 'w');
  who::AttributedComparison c;
  c.changes = {text_change("ch-1", 2, "old words", "new words"), text_change("ch-2", 3, "", "added"),
               text_change("ch-3", 4, "removed\nline", ""), text_change("ch-4", 5, "", long_words),
               text_change("ch-5", 6, "not held", "x")};
  // A move without old or new text has nothing to quote, so its point is the change's own
  // description.
  ov_redline::Change moved(Kind::Move, fixed_id(7));
  moved.id = "ch-6";
  moved.context = "paragraph 7";
  c.changes.push_back(who::Attributed{moved, {}, std::nullopt, false});
  auto review = held("v1", {"ch-1", "ch-2", "ch-3", "ch-4", "ch-6"});
  // ch-5 is held, but under "other/ch-5". The call asks for "v1", so it must not appear among the
  // points.
  review.statuses["other/ch-5"] = ov_model::review::Status::held;  // another baseline
  const auto ps = issues::open_points(d, c, review, "v1", {});
  EXPECT_EQ(points_of(ps), (std::vector<std::string>{
                               "\u201Cold words\u201D replaced by \u201Cnew words\u201D",
                               "\u201Cadded\u201D inserted",
                               "\u201Cremoved / line\u201D deleted",
                               "\u201C" + std::string(119, 'w') + "\u2026\u201D inserted",
                               moved.describe("\u201C", "\u201D"),
                           }));
  EXPECT_EQ(ps[0].by, std::vector<std::string>{"Ann"});
  EXPECT_EQ(ps[0].change, std::optional<std::string>("ch-1"));
  EXPECT_EQ(ps[0].location, "paragraph 2");
  // The same changes with an empty review give no points: a change without a broken lock or a
  // comment has to be held to be listed.
  EXPECT_TRUE(issues::open_points(d, c, {}, "v1", {}).empty());
}

TEST(OpenPoints, LocksCommentsAndOrder) {
  const auto d = eight();
  who::AttributedComparison c;
  c.changes = {text_change("ch-5", 5, "a", "b"), placeless("ch-x", 90), placeless("ch-y", 91),
               text_change("ch-2", 2, "c", "d")};
  // The first lock lists ch-5, which is held, so it is told on that point. The second lists ch-z,
  // which is not among the changes, and becomes a point itself. The name " Bob " is trimmed, and
  // an empty name leaves "Locked as agreed" without "by".
  c.locks = {
      {std::string(fixed_id(5).str()), "paragraph 5", " Bob ", 1, false, {"ch-5"}, false},  // told by ch-5
      {std::string(fixed_id(40).str()), "clause 9", "", 1, true, {"ch-z"}, true},          // its own point
  };
  // Tied to its point by the change id: the sentence turns up on the point of ch-2.
  c.reopened = {{"ch-2", reopen::SettledBy::accepted, "s", "R1", std::nullopt, 1, "w", "Reopened text."}};
  // The first thread lies in paragraph 5, where ch-5 already has a point, and is added to it.
  // Paragraph 3 has no change, so Cat's thread gets its own. The note and the resolved thread are
  // dropped.
  const std::vector<ov_model::comments::Thread> threads = {
      thread(1, 5, "Paragraph", ""),                                                         // joins ch-5
      thread(2, 3, "Paragraph 3", "Cat"),                                                    // its own point
      thread(3, 3, "x", "Dan", ov_model::comments::ThreadKind::note),                       // a note
      thread(4, 3, "x", "Eve", ov_model::comments::ThreadKind::comment, true),              // resolved
      thread(5, 50, "words\uFFFC that\nare nowhere", "Fay"),                                        // no longer resolves
  };
  const auto ps = issues::open_points(d, c, held("v1", {"ch-5", "ch-x", "ch-y", "ch-2"}), "v1", threads);
  // The points follow the text, not the input: paragraph 2, then 3, then 5. Those without a place
  // stay behind a point that has one: ch-x and ch-y after ch-5, as in the input, and the lock on
  // the missing block 40 after ch-2. The checks below use these positions.
  EXPECT_EQ(points_of(ps), (std::vector<std::string>{
                               "\u201Cc\u201D replaced by \u201Cd\u201D",
                               "Deleted whole",
                               "On \u201Cwords that / are nowhere\u201D",
                               "On \u201CParagraph 3\u201D",
                               "\u201Ca\u201D replaced by \u201Cb\u201D",
                               c.changes[1].change.describe("\u201C", "\u201D"),
                               c.changes[2].change.describe("\u201C", "\u201D"),
                           }));
  EXPECT_EQ(ps[0].reopened, std::optional<std::string>("Reopened text."));
  EXPECT_EQ(ps[1].lock, std::optional<std::string>("Locked as agreed"));
  EXPECT_TRUE(ps[1].untracked);
  // The point of a lock does not take over the id ch-z, as no such change is listed.
  EXPECT_FALSE(ps[1].change);
  EXPECT_EQ(ps[2].location, "a passage no longer in the text");
  EXPECT_EQ(ps[3].comments, std::vector<std::string>{"Cat: Please look."});
  EXPECT_EQ(ps[4].lock, std::optional<std::string>("Locked as agreed by Bob"));
  // The thread has no author name, so the word "Comment" stands in its place before the message.
  EXPECT_EQ(ps[4].comments, std::vector<std::string>{"Comment: Please look."});
  EXPECT_EQ(ps[5].change, std::optional<std::string>("ch-x"));
  EXPECT_EQ(ps[6].change, std::optional<std::string>("ch-y"));
}

TEST(OpenPoints, Shortened) {
  EXPECT_EQ(issues::shortened(std::string(120, 'a')), std::string(120, 'a'));
  // 118 letters, two spaces and three letters make 123 characters, which is over the limit. The
  // cut at 119 would end in a space; that is dropped too, so the ellipsis follows the last letter
  // directly.
  EXPECT_EQ(issues::shortened(std::string(118, 'a') + "  bbb"), std::string(118, 'a') + "\u2026");
}

TEST(OpenPointsDocument, Blocks) {
  auto source = eight();
  source.lang = "de";
  ov_model::IdGen ids = ov_model::IdGen::seeded(3);
  // The three texts are the title of the document, the name of the version and the date. An empty
  // one is left out together with its separating dot, and a title of blanks, as tried below,
  // counts as empty.
  auto empty = issues::open_points_document({}, {"", "Round 1", ""}, source, ids);
  // Without points a sentence takes the place of the table, so the document still has three
  // blocks. Its language is that of the source.
  ASSERT_EQ(empty.blocks.size(), 3u);
  EXPECT_EQ(empty.lang, "de");
  EXPECT_EQ(empty.blocks[0].get_if<ov_model::Paragraph>()->style, "title");
  EXPECT_EQ(empty.blocks[0].get_if<ov_model::Paragraph>()->plain_text(), "Open points");
  EXPECT_EQ(empty.blocks[1].get_if<ov_model::Paragraph>()->plain_text(), "Compared with \u201CRound 1\u201D");
  EXPECT_EQ(empty.blocks[2].get_if<ov_model::Paragraph>()->plain_text(),
            "No open points: nothing is held, no comment for the other side is open and no agreed clause has changed.");
  EXPECT_EQ(issues::open_points_document({}, {"   ", "R", "1 May 2027"}, source, ids)
                .blocks[1].get_if<ov_model::Paragraph>()->plain_text(),
            "Compared with \u201CR\u201D \u00B7 1 May 2027");

  issues::OpenPoints ps(3);
  // Fills what a point can carry: place, text, proposers, comments, reopening, lock, change id and
  // the mark for tracking off. The other two points leave parts out, to show that no empty lines
  // are written for them.
  ps[0] = {"\u00DFection one", "A point", {"Ann", "Ben"}, {"Ann: yes"}, "Reopened once.", "Locked as agreed by Bob",
           "ch-1", true};
  ps[1] = {"clause 2", "Deleted whole", {}, {}, std::nullopt, "Locked as agreed", std::nullopt, false};
  ps[2] = {"", "Comment", {}, {"Cat: no", "Dan: maybe"}, std::nullopt, std::nullopt, std::nullopt, false};
  const auto d = issues::open_points_document(ps, {"NDA", "Round 1", "1 May 2027"}, source, ids);
  ASSERT_TRUE(d.check());
  ASSERT_EQ(d.blocks.size(), 3u);
  EXPECT_EQ(d.blocks[1].get_if<ov_model::Paragraph>()->plain_text(),
            "NDA \u00B7 Compared with \u201CRound 1\u201D \u00B7 1 May 2027");
  const auto* table = d.blocks[2].get_if<ov_model::Table>();
  ASSERT_NE(table, nullptr);
  // One header row and a row for each of the three points.
  ASSERT_EQ(table->rows.size(), 4u);
  EXPECT_TRUE(table->rows[0].header);
  auto texts = [](const ov_model::Cell& cell) {
    std::vector<std::string> out;
    for (const auto& b : cell.blocks) out.push_back(b.get_if<ov_model::Paragraph>()->plain_text());
    return out;
  };
  EXPECT_EQ(texts(table->rows[0].cells[1]), std::vector<std::string>{"Point"});
  for (int n = 1; n <= 3; ++n) {
    // The number is the first inline of the first cell and counts from 1, which matches the row
    // index because the header is row 0.
    const auto& number = table->rows[n].cells[0].blocks[0].get_if<ov_model::Paragraph>()->inlines.at(0);
    EXPECT_EQ(number.get_if<ov_model::Text>()->text, std::to_string(n));
    EXPECT_EQ(number.get_if<ov_model::Text>()->marks, std::vector<ov_model::Mark>{ov_model::Mark::Strong{}});
  }
  EXPECT_EQ(texts(table->rows[1].cells[0]), (std::vector<std::string>{"1", "SSection one"}));
  EXPECT_EQ(texts(table->rows[1].cells[1]),
            (std::vector<std::string>{"A point", "Proposed by Ann, Ben", "Made with tracking off",
                                      "Breaks a lock: locked as agreed by Bob", "Reopened: Reopened once."}));
  // This point has no change id: the lock is the point itself, so its text stands alone. On the
  // row above it belongs to a change and follows "Breaks a lock:" with a small first letter.
  EXPECT_EQ(texts(table->rows[2].cells[1]), (std::vector<std::string>{"Deleted whole", "Locked as agreed"}));
  EXPECT_EQ(texts(table->rows[2].cells[2]), std::vector<std::string>{""});
  // A cell without comments still holds one paragraph, with no inlines in it, instead of having no
  // blocks.
  EXPECT_TRUE(table->rows[2].cells[2].blocks[0].get_if<ov_model::Paragraph>()->inlines.empty());
  EXPECT_EQ(texts(table->rows[3].cells[2]), (std::vector<std::string>{"Cat: no", "Dan: maybe"}));
}

TEST(OpenPointsDocument, Title) {
  auto d = doc_of({ov_model::Block(clause_of(1, "Heading", {ov_model::Block(para_of(2, "Inside", "title"))})),
                   ov_model::Block(para_of(3, "  The Deal  ", "title"))});
  // The title paragraph inside the clause comes first but is passed over, as titles count at the
  // top level alone. The text found is trimmed.
  EXPECT_EQ(issues::document_title(d), "The Deal");
  EXPECT_EQ(issues::document_title(doc_of({ov_model::Block(clause_of(1, "H", {ov_model::Block(para_of(2, "x", "title"))}))})),
            "");
}

}  // namespace issues_tests
