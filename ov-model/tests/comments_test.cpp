/*
 * Covers comments at two levels: functions that quote, find and resolve passages in a list of text
 * blocks, and functions that keep threads in a CRDT document. The text tests pass blocks made by
 * hand or taken from a small document tree. The thread tests write with add_thread, reply and
 * set_status, or plant malformed entries directly under the root map "comments", and then look at
 * the raw maps or at what read_comments returns. Offsets into block text count UTF-16 units, not
 * bytes.
 */
#include "ov_model/comments.hpp"

#include <gtest/gtest.h>

#include "tree_helpers.hpp"

using namespace ov_model;
using namespace ov_model::comments;
using namespace tree;
using ov_crdt::Value;

namespace {

TextBlock tb(int n, std::string text) { return TextBlock{mkid(n), false, std::move(text), false}; }

// Both ends lie in the same block. The quote is not compared with any text here, so a test can
// pass one that does not match its offsets.
Anchor anchor_at(int block, std::size_t from, std::size_t to, std::string quote) {
  return Anchor{Point{mkid(block), false, from}, Point{mkid(block), false, to}, std::move(quote)};
}

Message msg(std::string id, std::optional<std::string> peer = std::string("7")) {
  return Message{std::move(id), std::move(peer), "Ann", 1000, "Looks fine"};
}

}  // namespace

TEST(CommentText, AnchorTextAndSlices) {
  Document d = to_document(doc(Json::array({para(1, Json::array({text("ab"), footnote(2, Json::array({para_text(3, "fn")})),
                                                          node("hard_break", nullptr),
                                                          node("xref", {{"target", I(1)}})}))})));
  auto blocks = text_blocks(d);
  ASSERT_EQ(blocks.size(), 2u);
  // The footnote and the xref each stand as one U+FFFC and the hard break as a newline. That makes
  // a, b, U+FFFC, newline, U+FFFC: five UTF-16 units in nine bytes.
  EXPECT_EQ(blocks[0].text, "ab\xEF\xBF\xBC\n\xEF\xBF\xBC");
  EXPECT_EQ(utf16_length(blocks[0].text), 5u);
  // The footnote's own paragraph follows its host as a separate block under its own id, 3.
  EXPECT_TRUE(blocks[1].in_footnote);
  EXPECT_EQ(blocks[1].block, mkid(3));

  TextBlock wide = tb(1, "a\xF0\x9F\x98\x80z");  // a, U+1F600, z
  // The emoji takes units 1 and 2, so z is at 3 and the length is 4. A slice from 1 to 2 would cut
  // the surrogate pair; the later ones fail for a reversed range and for an end past 4.
  EXPECT_FALSE(wide.slice16(1, 2));
  EXPECT_EQ(wide.slice16(1, 3), "\xF0\x9F\x98\x80");
  EXPECT_FALSE(wide.slice16(3, 2));
  EXPECT_FALSE(wide.slice16(0, 5));
}

TEST(CommentText, QuoteBetween) {
  std::vector<TextBlock> blocks{tb(1, "zero"), tb(2, "one"), tb(3, "two!")};
  // Each end is a block index and an offset. The result is the tail of "zero" from 2, the whole of
  // "one", and the first three units of "two!", joined by newlines.
  EXPECT_EQ(quote_between(blocks, 0, 2, 2, 3), "ro\none\ntwo");
  // With the ends in reverse block order, the tail of the first and the head of the second are
  // still joined, and "one" between them is left out.
  EXPECT_EQ(quote_between(blocks, 2, 2, 0, 3), "o!\nzer");
  EXPECT_EQ(quote_between(blocks, 1, 0, 1, 3), "one");
  EXPECT_FALSE(quote_between(blocks, 5, 0, 5, 1));
  EXPECT_FALSE(quote_between(blocks, 0, 0, 7, 1));
}

TEST(CommentText, FindTextPrefersHeading) {
  Document d = to_document(doc(Json::array({clause(1, Json::array({heading(Json::array({text("Term of it")})),
                                                            para_text(2, "The Term starts")}))})));
  auto a = find_text(d, "Term");
  ASSERT_TRUE(a);
  // The heading is addressed by its clause's id, 1, with the heading flag set. Paragraph 2 also
  // contains "Term" but comes second.
  EXPECT_EQ(a->from, (Point{mkid(1), true, 0}));
  EXPECT_EQ(a->to, (Point{mkid(1), true, 4}));
  EXPECT_FALSE(find_text(d, ""));
  EXPECT_FALSE(find_text(d, "absent"));
}

TEST(CommentText, Resolve) {
  std::vector<TextBlock> blocks{tb(1, "abxxcdefghxxij"), tb(2, "short")};
  EXPECT_EQ(resolve(blocks, anchor_at(1, 2, 4, "xx"))->state, ResolvedState::exact);
  auto moved = resolve(blocks, anchor_at(1, 6, 8, "xx"));  // at 2 and 10, both 4 away
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->state, ResolvedState::moved);
  // On a tie the earlier match wins.
  EXPECT_EQ(moved->from.offset, 2u);
  EXPECT_EQ(moved->to.offset, 4u);
  auto gone = resolve(blocks, anchor_at(2, 30, 35, "vanished"));
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->state, ResolvedState::changed);
  // The quote is nowhere in the block and offset 30 lies past the end of "short", so both ends
  // collapse to its length, 5.
  EXPECT_EQ(gone->from, (Point{mkid(2), false, 5}));
  EXPECT_EQ(gone->to, gone->from);
  // The quote does stand at the start of block 2, but the anchor begins in block 9, which is not
  // in the list, so there is no result.
  Anchor lost{Point{mkid(9), false, 0}, Point{mkid(2), false, 1}, "s"};
  EXPECT_FALSE(resolve(blocks, lost));
}

TEST(CommentThreads, WriteAndRead) {
  ov_crdt::Doc doc(1);
  Anchor a = anchor_at(1, 0, 2, "ab");
  ASSERT_TRUE(add_thread(doc, mkid(20), ThreadKind::comment, a, msg("m1")));
  ASSERT_TRUE(reply(doc, mkid(20), msg("m2", std::nullopt)));
  auto thread = std::get<ov_crdt::Map>(doc.root_map("comments").get(I(20)));
  auto second = std::get<ov_crdt::Map>(std::get<ov_crdt::List>(thread.get("messages")).get(1));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(second.get("peer")));

  // The first field does not reach the log: the entries checked below read "resolved" and
  // "reopened".
  Event by{"ignored", std::string("7"), "Ann", 2000};
  // The result tells whether the status changed. A new thread is open already, so reopening it
  // gives false. Two of these four calls change something, hence two log entries.
  EXPECT_EQ(set_status(doc, mkid(20), false, by), false);
  EXPECT_EQ(set_status(doc, mkid(20), true, by), true);
  EXPECT_EQ(set_status(doc, mkid(20), true, by), false);
  EXPECT_EQ(set_status(doc, mkid(20), false, by), true);
  EXPECT_EQ(std::get<Value>(thread.get("status")).as_string(), "open");
  (void)doc.commit();

  auto threads = read_comments(doc);
  ASSERT_EQ(threads.size(), 1u);
  const Thread& t = threads[0];
  EXPECT_EQ(t.kind, ThreadKind::comment);
  EXPECT_EQ(t.status, ThreadStatus::open);
  EXPECT_EQ(t.anchor, a);
  ASSERT_EQ(t.messages.size(), 2u);
  EXPECT_EQ(t.messages[0], msg("m1"));
  EXPECT_FALSE(t.messages[1].peer);
  ASSERT_EQ(t.log.size(), 2u);
  EXPECT_EQ(t.log[0].what, "resolved");
  EXPECT_EQ(t.log[1].what, "reopened");
  EXPECT_EQ(t.log[1].at, 2000);
}

TEST(CommentThreads, Errors) {
  ov_crdt::Doc doc(1);
  (void)doc.root_map("comments").set(I(5), Value(1.0));
  (void)doc.commit();
  auto before = doc.oplog_vv();
  auto r = add_thread(doc, mkid(5), ThreadKind::note, anchor_at(1, 0, 0, ""), msg("m"));
  ASSERT_FALSE(r);
  // Key 5 holds a number instead of a map. add_thread treats the key as taken, while reply finds
  // no comment there.
  EXPECT_EQ(r.error().text(), "a comment " + I(5) + " exists already");
  EXPECT_EQ(reply(doc, mkid(5), msg("m")).error().text(), "no comment " + I(5));
  EXPECT_EQ(set_status(doc, mkid(6), true, Event{}).error().kind, CommentError::Kind::NotFound);

  // A thread without its log: the status is left as it was and nothing is pending.
  auto t = *doc.root_map("comments").insert_map(I(7));
  (void)t.set("status", Value("open"));
  (void)t.insert_list("messages");
  (void)doc.commit();
  // Taken once the setup is committed. The commit after the failed call would add any operation it
  // had left pending, and the two vectors would then differ.
  before = doc.oplog_vv();
  auto s = set_status(doc, mkid(7), true, Event{"", std::nullopt, "Ann", 1});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().detail, "the thread has no list \"log\"");
  EXPECT_EQ(std::get<Value>(t.get("status")).as_string(), "open");
  (void)doc.commit();
  EXPECT_EQ(doc.oplog_vv(), before);
}

TEST(CommentThreads, ReadSkipsWhatItCannotRead) {
  ov_crdt::Doc doc(1);
  ASSERT_TRUE(add_thread(doc, mkid(30), ThreadKind::note, anchor_at(1, 0, 1, "a"), msg("m")));
  // Added after 30 but expected first below, so the result does not follow the order of writing.
  ASSERT_TRUE(add_thread(doc, mkid(10), ThreadKind::comment, anchor_at(1, 0, 1, "a"), msg("m")));
  auto root = doc.root_map("comments");
  auto bad_key = *root.insert_map("not-a-ulid");
  (void)(*bad_key.insert_list("messages")).insert_map(0);
  // One entry is plain text and the other a map with nothing but an id. Neither yields a message,
  // so thread 40 is missing from the result.
  auto empty = *root.insert_map(I(40));  // messages unreadable
  auto ml = *empty.insert_list("messages");
  (void)ml.insert_value(0, Value("plain text"));
  (void)(*ml.insert_map(1)).set("id", Value("x"));
  // Thread 10 stays readable with damaged fields: the unknown kind "Comment" reads as note, the
  // missing status as open, the bad anchor as none, and the log entry is dropped.
  auto t10 = std::get<ov_crdt::Map>(root.get(I(10)));
  (void)t10.set("kind", Value("Comment"));
  (void)t10.remove("status");
  (void)t10.set("anchor", Value(R"({"from":{"block":"bad","offset":0},"to":{"block":"bad","offset":0}})"));
  (void)(*std::get<ov_crdt::List>(t10.get("log")).insert_map(0)).set("what", Value("moved"));
  (void)doc.commit();
  auto threads = read_comments(doc);
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(threads[0].id, mkid(10));
  EXPECT_EQ(threads[0].kind, ThreadKind::note);
  EXPECT_EQ(threads[0].status, ThreadStatus::open);
  EXPECT_FALSE(threads[0].anchor);
  EXPECT_TRUE(threads[0].log.empty());
  EXPECT_EQ(threads[1].id, mkid(30));
}
