// Word comments: their dates, texts, places and threads.

#include <gtest/gtest.h>

#include "import_support.hpp"
#include "ov_docx/import/import.hpp"

namespace ov_docx::test {
namespace {

using import::days_from_civil;
using import::parse_date_time;

// Rows fix how lenient the parser is. Outer spaces are ignored, a missing zone is read as UTC, and
// an hour alone is enough, but a date without a time is not. An offset is subtracted:
// 14:30:00.5+01:00 is 13:30:00.5 UTC, and -02:30 adds 9000000 ms. Fractions are cut to
// milliseconds, so .1234 gives 123, while an unreadable fraction counts as zero.
TEST(ImportDates, WordsDateTimes) {
  struct Case {
    std::string_view text;
    // Empty means unreadable, which must stay distinct from 0, the valid result for the epoch
    // itself.
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2024-03-05T14:30:00Z", 1709649000000},
      {"2024-03-05T14:30:00.5+01:00", 1709645400500},
      {" 2023-11-20T09:05:00 ", 1700471100000},
      {"2024-03-05", std::nullopt},
      {"2024-03-05T14:30:00.1234Z", 1709649000123},
      {"2024-03-05T14:30:00-02:30", 1709649000000 + 9000000},
      {"2024-03-05T14", 1709647200000},
      {"2024-13-01T00:00:00Z", 1735689600000},  // month 13 is January of the next year
      {"-2024-03-05T00:00:00Z", std::nullopt},
      {"2024-03T00:00Z", std::nullopt},
      {"2024-0x-05T00:00Z", std::nullopt},
      {"2024-03-05T00:00:00.xyZ", 1709596800000},
      {"1970-01-01T00:00:00Z", 0},
      // Too large for 64 bits of milliseconds, or of days: unreadable, never wrapped.
      {"300000000-01-01T00:00:00Z", std::nullopt},
      {"9223372036854775807-01-01T00:00:00Z", std::nullopt},
      {"2024-01-01T9223372036854775807:00Z", std::nullopt},
      {"2024-01-01T00:00:00+9223372036854775807", std::nullopt},
      {"2024-01-01T00:00:00-99999999999999999999", std::nullopt},
  };
  // Streaming the text names the failing row, and EXPECT lets the remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(parse_date_time(c.text), c.ms) << c.text;
}

TEST(ImportDates, DaysFromCivil) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // A negative year's era by floor division: 1 BC (year 0) and the year -1 are leap and common.
  EXPECT_EQ(*days_from_civil(0, 3, 1) - *days_from_civil(0, 2, 28), 2);
  EXPECT_EQ(*days_from_civil(-1, 3, 1) - *days_from_civil(-1, 2, 28), 1);
  // The Gregorian calendar repeats every 400 years, which is 146097 days, so this holds across the
  // year 0 boundary too.
  EXPECT_EQ(*days_from_civil(-400, 1, 1), *days_from_civil(0, 1, 1) - 146097);
  // Year, month and day can each push the sum out of range, so each is tried at an extreme.
  EXPECT_EQ(days_from_civil(INT64_MAX, 3, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(INT64_MIN, 1, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(2000, INT64_MAX, 1), std::nullopt);
  EXPECT_EQ(days_from_civil(0, 1, INT64_MIN), std::nullopt);
  // 2000-01-01 is day 10957, and day d adds d - 1, so the total is INT64_MIN + 10956. The result
  // fits even though d - 1 alone would overflow, so the order of the additions matters.
  EXPECT_EQ(days_from_civil(2000, 1, INT64_MIN), INT64_MIN + 10956);  // fits: no refusal
}

// Attributes and paragraphs go in as raw XML, so callers must pass well-formed markup.
std::string comment(std::string_view id, std::string_view attrs, std::string_view paras) {
  return "<w:comment w:id=\"" + std::string(id) + "\" " + std::string(attrs) + ">" + std::string(paras) + "</w:comment>";
}
// The paragraph id is what a commentEx entry uses to refer to a comment; when empty, the attribute
// is left out altogether.
std::string cp(std::string_view text, std::string_view para_id = "") {
  return "<w:p" + (para_id.empty() ? std::string() : " w14:paraId=\"" + std::string(para_id) + "\"") + "><w:r><w:t>" +
         std::string(text) + "</w:t></w:r></w:p>";
}

TEST(ImportComments, PlacesTextsAndAuthors) {
  Docx d;
  d.styles(
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:name w:val=\"heading 1\"/></w:style>");
  // Comment 1 starts inside a heading, after "Ti". The range of comment 2 opens and closes between
  // paragraphs, so its ends must be moved to the text they enclose. Comment 3 gets no range at
  // all.
  d.body =
      "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Ti</w:t></w:r><w:commentRangeStart w:id=\"1\"/>"
      "<w:r><w:t>tle</w:t></w:r><w:commentRangeEnd w:id=\"1\"/></w:p>"
      "<w:commentRangeStart w:id=\"2\"/><w:p><w:r><w:t>Para one</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>Para two</w:t></w:r></w:p><w:commentRangeEnd w:id=\"2\"/>"
      "<w:p><w:r><w:t>Three</w:t></w:r></w:p>";
  d.comments(comment("1", "w:author=\"\"", cp("a") + "<w:p><w:r><w:t>b</w:t><w:tab/><w:t>c</w:t><w:br/></w:r></w:p>") +
             comment("2", "w:author=\"Ann\" w:date=\"2024-03-05T14:30:00Z\"", cp("two paragraphs")) +
             comment("3", "w:author=\"Ann\"", cp("nowhere to go, this comment's words run on past sixty characters in all")) +
             "<w:comment w:author=\"no id\"/>");
  auto out = imported(d);
  // Comment 3 has no place and the last one has no id, so two remain. ASSERT stops the test here,
  // before the indexing below could run past the end.
  ASSERT_EQ(out.comments.size(), 2u);
  const auto& c1 = out.comments[0];
  // An empty author falls back to "Word", and a missing date becomes 0.
  EXPECT_EQ(c1.author, "Word");
  EXPECT_EQ(c1.date_ms, 0);
  // Paragraphs are joined by a newline, a tab element becomes a tab, and the final newline comes
  // from the break.
  EXPECT_EQ(c1.text, "a\nb\tc\n");
  EXPECT_TRUE(c1.anchor.from.heading);
  EXPECT_EQ(c1.anchor.from.offset, 2u);
  EXPECT_EQ(c1.anchor.quote, "tle");
  const auto& c2 = out.comments[1];
  EXPECT_EQ(c2.date_ms, 1709649000000);
  EXPECT_EQ(c2.anchor.quote, "Para one\nPara two");
  // The end falls after the 8 characters of "Para two", counted within that paragraph and not from
  // the start of the quote.
  EXPECT_EQ(c2.anchor.to.offset, 8u);
  const auto* unplaced = find_note(out.report, "comment-unplaced");
  ASSERT_TRUE(unplaced);
  // The example is cut to 59 characters plus the ellipsis, 60 in all. The comment without an id is
  // not listed.
  EXPECT_EQ(unplaced->examples,
            std::vector<std::string>{"nowhere to go, this comment's words run on past sixty chara\u2026"});
  const auto* note = find_note(out.report, "comment");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->why, "comments in a row on the same passage become one thread with replies");
}

TEST(ImportComments, WordThreadsReplyToTheFirst) {
  Docx d;
  d.body = "<w:p><w:commentRangeStart w:id=\"1\"/><w:r><w:t>text</w:t></w:r><w:commentRangeEnd w:id=\"1\"/></w:p>";
  // Only the first comment has a range in the body, so the others can be placed only through their
  // thread.
  d.comments(comment("1", "w:author=\"A\"", cp("first", "P1")) + comment("2", "w:author=\"B\"", cp("reply", "P2")) +
             comment("3", "w:author=\"C\"", cp("reply to reply", "P3")) +
             comment("4", "w:author=\"D\"", cp("lost", "P4")));
  // P3 answers P2, which answers P1, making a chain two deep. P4 names a parent that no comment
  // has.
  d.comments_ex(
      "<w15:commentEx w15:paraId=\"P1\" w15:done=\"1\"/><w15:commentEx w15:paraId=\"P2\" w15:paraIdParent=\"P1\"/>"
      "<w15:commentEx w15:paraId=\"P3\" w15:paraIdParent=\"P2\"/><w15:commentEx w15:paraId=\"P4\" "
      "w15:paraIdParent=\"P9\"/>");
  auto out = imported(d);
  EXPECT_TRUE(out.threaded);
  // The fourth comment has neither a range nor a known parent to take a place from, so it is
  // dropped.
  ASSERT_EQ(out.comments.size(), 3u);
  EXPECT_TRUE(out.comments[0].done);
  // This checks that the optional is empty: the comment that opens a thread holds no value, not
  // its own index 0.
  EXPECT_FALSE(out.comments[0].thread);
  EXPECT_EQ(out.comments[1].thread, std::optional<std::size_t>(0));
  // The chain is flattened: P3 leads through P2 to P1, so this reply also points at index 0.
  EXPECT_EQ(out.comments[2].thread, std::optional<std::size_t>(0));
  // A reply without a range takes the place of the comment that opens its thread.
  EXPECT_EQ(out.comments[2].anchor, out.comments[0].anchor);
  EXPECT_EQ(find_note(out.report, "comment")->why, "each Word comment thread becomes a thread, its replies as replies");
}

TEST(ImportComments, FootnoteLeadingSpacesKeepCommentPlaces) {
  Docx d;
  d.body = "<w:p><w:r><w:t>Body</w:t><w:footnoteReference w:id=\"1\"/></w:r></w:p>";
  // The two leading spaces sit in the run before the range, so removing them must also shift the
  // comment's start.
  d.footnotes(
      "<w:footnote w:id=\"1\"><w:p><w:r><w:t xml:space=\"preserve\">  See </w:t></w:r><w:commentRangeStart w:id=\"5\"/>"
      "<w:r><w:t>clause 3.</w:t></w:r><w:commentRangeEnd w:id=\"5\"/></w:p></w:footnote>");
  d.comments(comment("5", "", cp("c")));
  auto out = imported(d);
  ASSERT_EQ(out.comments.size(), 1u);
  EXPECT_EQ(out.comments[0].anchor.quote, "clause 3.");
  // With the leading spaces gone, "See " is 4 characters long; counting them would give 6.
  EXPECT_EQ(out.comments[0].anchor.from.offset, 4u);
}

}  // namespace
}  // namespace ov_docx::test
