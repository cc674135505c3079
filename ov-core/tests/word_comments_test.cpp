// Word comments as comment threads: threads and replies, comments already present, resolved
// threads and their logs.

#include <gtest/gtest.h>

#include "ov_core/word.hpp"
#include "ov_model/crdt_io.hpp"

namespace ov_core::test::word_comments_tests {
namespace {

namespace cm = ov_model::comments;
using ov_docx::import::ImportedComment;
using ov_model::Id;

// `gen` must stay declared before the block ids, whose initialisers draw from it. The document
// holds no blocks at all: the anchors only name ids, which is enough for these tests.
struct Fixture {
  ov_model::IdGen gen = ov_model::IdGen::seeded(5);
  Id block_a = gen.next_id();
  Id block_b = gen.next_id();
  ov_crdt::Doc doc{0x77};

  cm::Anchor on(const Id& block, std::size_t from = 0, std::size_t to = 4, std::string quote = "Text") {
    return cm::Anchor{{block, false, from}, {block, false, to}, std::move(quote)};
  }
  // `thread` is the position of the parent comment in the same list, not an id.
  ImportedComment comment(cm::Anchor anchor, std::string text, std::optional<std::size_t> thread = {},
                          bool done = false) {
    return ImportedComment{std::move(anchor), "Ann", 1'700'000'000'000, std::move(text), thread, done};
  }
  std::expected<std::uint64_t, cm::CommentError> add(const std::vector<ImportedComment>& cs, bool explicit_replies,
                                                     const std::vector<cm::Thread>& existing = {}) {
    // The last argument is the time of the import, a different value from the comments' own time,
    // so that the log checks can tell the two apart.
    auto r = word::add_comments(doc, cs, explicit_replies, existing, gen, 1'800'000'000'000);
    EXPECT_TRUE(doc.commit());
    return r;
  }
  std::vector<cm::Thread> threads() { return cm::read_comments(doc); }
};

std::vector<std::string> texts(const cm::Thread& t) {
  std::vector<std::string> out;
  for (const auto& m : t.messages) out.push_back(m.text);
  return out;
}

TEST(AddComments, ThreadsAndReplies) {
  // Without explicit replies a comment is held against the one just before it: on a, b, a the
  // third starts its own thread although the first lies on the same passage. With them only the
  // parent's position counts: comments on three passages, two of them naming parent 0, make one
  // thread of 3. A comment that names a later one, as position 0 naming 1, starts its own thread.
  struct Case {
    const char* name;
    bool explicit_replies;
    std::vector<std::pair<int, std::optional<std::size_t>>> comments;  // (anchor: 0 a, 1 b, 2 a elsewhere), thread
    std::vector<std::size_t> thread_sizes;                            // sorted
  } cases[] = {
      {"same passage, no explicit replies", false, {{0, {}}, {0, {}}}, {2}},
      {"another passage starts a thread", false, {{0, {}}, {2, {}}}, {1, 1}},
      {"only the previous comment's passage joins", false, {{0, {}}, {1, {}}, {0, {}}}, {1, 1, 1}},
      {"explicit replies join their parent's thread", true, {{0, {}}, {1, 0}, {2, 0}}, {3}},
      {"explicit: the same passage alone does not join", true, {{0, {}}, {0, {}}}, {1, 1}},
      {"a parent that is not earlier starts a thread", true, {{0, 1}, {1, {}}}, {1, 1}},
  };
  for (const auto& c : cases) {
    Fixture f;
    std::vector<ImportedComment> cs;
    int n = 0;
    for (const auto& [where, thread] : c.comments) {
      const cm::Anchor a = where == 0 ? f.on(f.block_a) : where == 1 ? f.on(f.block_b) : f.on(f.block_a, 5, 9, "More");
      cs.push_back(f.comment(a, "Message " + std::to_string(n++), thread));
    }
    auto added = f.add(cs, c.explicit_replies);
    ASSERT_TRUE(added) << c.name;
    // Counts comments, replies included, not threads.
    EXPECT_EQ(*added, cs.size()) << c.name;
    std::vector<std::size_t> sizes;
    for (const auto& t : f.threads()) {
      sizes.push_back(t.messages.size());
      EXPECT_EQ(t.kind, cm::ThreadKind::comment);
      // One log entry per thread however many messages it has, stamped with the import's time
      // rather than the comment's.
      ASSERT_EQ(t.log.size(), 1u) << c.name;
      EXPECT_EQ(t.log[0].what, "imported");
      EXPECT_EQ(t.log[0].name, "Ann");
      EXPECT_EQ(t.log[0].at, 1'800'000'000'000);
      EXPECT_FALSE(t.log[0].peer);
      EXPECT_EQ(t.id.str(), t.messages[0].id);
    }
    // The order of the threads is not part of what is tested, so the sizes are compared sorted.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, c.thread_sizes) << c.name;
  }
}

TEST(AddComments, DoneMakesTheThreadResolved) {
  Fixture f;
  auto added = f.add({f.comment(f.on(f.block_a), "Fixed.", {}, true), f.comment(f.on(f.block_b), "Open.")}, false);
  ASSERT_TRUE(added);
  for (const auto& t : f.threads()) {
    if (texts(t)[0] == "Fixed.") {
      EXPECT_EQ(t.status, cm::ThreadStatus::resolved);
      ASSERT_EQ(t.log.size(), 2u);
      EXPECT_EQ(t.log[0].what, "imported");
      EXPECT_EQ(t.log[1].what, "resolved");
      EXPECT_EQ(t.log[1].name, "Ann");
    } else {
      EXPECT_EQ(t.status, cm::ThreadStatus::open);
    }
  }
}

TEST(AddComments, CommentsAlreadyPresent) {
  Fixture f;
  ASSERT_TRUE(f.add({f.comment(f.on(f.block_a), "Please  check\tthe date."), f.comment(f.on(f.block_b), "Agreed.")},
                    false));
  const auto sent = f.threads();
  ASSERT_EQ(sent.size(), 2u);
  // A returned copy: the same comments (spacing differs), a reply to the first, and an
  // "Agreed." on a block where none was said.
  auto added = f.add({f.comment(f.on(f.block_a), " Please check the date. "), f.comment(f.on(f.block_a), "Done.", 0),
                      f.comment(f.on(f.block_b), "Agreed."), f.comment(f.on(f.block_a, 9, 12, "end"), "Agreed.")},
                     true, sent);
  ASSERT_TRUE(added);
  // Only "Done." and the "Agreed." at 9 to 12 are new. The first comment matches once spacing is
  // evened out, and "Agreed." on the second block matches in text and place; the same word
  // elsewhere counts as another comment.
  EXPECT_EQ(*added, 2u);
  const auto now = f.threads();
  ASSERT_EQ(now.size(), 3u);
  std::size_t with_reply = 0;
  for (const auto& t : now)
    if (texts(t) == std::vector<std::string>{"Please  check\tthe date.", "Done."}) ++with_reply;
  // The reply names position 0 of the returned list, a comment that was not added again, and so
  // lands in the thread already there. That thread's message keeps its first spacing.
  EXPECT_EQ(with_reply, 1u);
}

TEST(AddComments, NoCommentsLeaveTheMapUntouched) {
  Fixture f;
  // The version vector grows with each operation, so equality afterwards shows that the call wrote
  // nothing to the history.
  const auto before = f.doc.oplog_vv();
  auto added = f.add({}, false);
  ASSERT_TRUE(added);
  EXPECT_EQ(*added, 0u);
  EXPECT_EQ(f.doc.oplog_vv(), before);
  EXPECT_EQ(f.doc.root_map("comments").size(), 0u);
}

TEST(AddComments, NormalisedText) {
  EXPECT_EQ(word::normalised("  a \n\t b  "), "a b");
  EXPECT_EQ(word::normalised(""), "");
  EXPECT_EQ(word::normalised("\xC2\xA0x\xE2\x80\x83y"), "x y");  // no-break and em spaces
}

}  // namespace
}  // namespace ov_core::test::word_comments_tests
