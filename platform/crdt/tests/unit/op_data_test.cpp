// An op's string and values live inline up to 15 bytes, else in a block shared by copies of the op.
// Each case checks the contents across the inline/block edge and that a write to one copy never
// shows in another (copies are what forks and cuts of changes hold).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doc_impl.hpp"

namespace ov_crdt::detail {
namespace {

std::string str_of(const OpData& d) { return std::string(d.str()); }

TEST(OpData, StringAcrossTheInlineEdge) {
  struct Case {
    const char* name;
    std::string first, appended;
  } cases[] = {
      {"empty", "", ""},
      {"short stays short", "abc", "def"},
      {"exactly 15 bytes", "123456789012345", ""},
      {"15 then one more", "123456789012345", "x"},
      {"16 bytes at once", "1234567890123456", ""},
      {"long then appended", std::string(330, 'a'), "tail"},
      {"multi-byte text", "h\xC3\xA9llo w\xC3\xB6rld", "\xF0\x9F\x98\x80!"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpData d;
    d.set_str(c.first);
    EXPECT_EQ(str_of(d), c.first);
    d.append_str(c.appended);
    EXPECT_EQ(str_of(d), c.first + c.appended);
    EXPECT_TRUE(d.vals().empty());
    OpData moved(std::move(d));
    EXPECT_EQ(str_of(moved), c.first + c.appended);
    EXPECT_EQ(str_of(d), "");  // a moved-from op holds nothing
  }
}

TEST(OpData, CopiesStayIndependent) {
  struct Case {
    const char* name;
    std::string str;
    int vals;
  } cases[] = {
      {"inline string", "key", 0},
      {"block string", std::string(40, 'b'), 0},
      {"key with a value", "strong", 1},
      {"list of values", "", 3},
      {"long list of values and a key", "style", 40},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    OpData a;
    a.set_str(c.str);
    for (int i = 0; i < c.vals; ++i) a.push_val(Value(static_cast<std::int64_t>(i)));
    OpData b = a;  // shares a's block, if any
    b.append_str("+more");
    b.push_val(Value("extra"));
    EXPECT_EQ(str_of(a), c.str);
    ASSERT_EQ(a.vals().size(), static_cast<std::size_t>(c.vals));
    for (int i = 0; i < c.vals; ++i) EXPECT_EQ(a.vals()[static_cast<std::size_t>(i)], Value(static_cast<std::int64_t>(i)));
    EXPECT_EQ(str_of(b), c.str + "+more");
    ASSERT_EQ(b.vals().size(), static_cast<std::size_t>(c.vals + 1));
    EXPECT_EQ(b.vals().back(), Value("extra"));

    OpData cut = a;  // a cut replaces the string of its copy, keeping the values
    cut.set_str(c.str.substr(0, c.str.size() / 2));
    EXPECT_EQ(str_of(cut), c.str.substr(0, c.str.size() / 2));
    EXPECT_EQ(cut.vals().size(), static_cast<std::size_t>(c.vals));
    EXPECT_EQ(str_of(a), c.str);

    OpData assigned;
    assigned = a;
    a.set_vals({});
    a.set_str("changed");
    EXPECT_EQ(str_of(assigned), c.str);
    EXPECT_EQ(assigned.vals().size(), static_cast<std::size_t>(c.vals));
  }
}

// A string cut from the op's own block (set_str of a part of itself).
// assign() sets the string and values at once: inline when they fit, else one block of their
// exact size from the heap or from an arena. An arena block is shared by copies like any other,
// a write to a shared one clones it first, and the arena lives until its last block goes (here
// its creator lets go first, then the copies and the written ones go in turn).
TEST(OpData, AssignedInOneBlock) {
  struct Case {
    const char* name;
    std::string s;
    std::size_t nvals;
    bool inline_expected;
  } cases[] = {
      {"nothing", "", 0, true},
      {"a short key", "strong", 0, true},
      {"15 bytes", "123456789012345", 0, true},
      {"16 bytes", "1234567890123456", 0, false},
      {"a key and a value", "href", 1, false},
      {"values without a string", "", 5, false},
      {"a long text", std::string(400, 'q'), 0, false},
  };
  for (const bool in_arena : {false, true}) {
    for (auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (in_arena ? ", in an arena" : ", on the heap"));
      Arena* arena = in_arena ? new Arena : nullptr;
      std::vector<Value> vals;
      for (std::size_t i = 0; i < c.nvals; ++i) vals.emplace_back(std::string(20, static_cast<char>('a' + i)));
      const std::vector<Value> want = vals;
      OpData d;
      d.set_str("replaced");
      d.assign(c.s, vals, arena);
      if (arena) arena->release();
      EXPECT_EQ(str_of(d), c.s);
      ASSERT_EQ(d.vals().size(), c.nvals);
      for (std::size_t i = 0; i < c.nvals; ++i) EXPECT_EQ(d.vals()[i], want[i]);
      EXPECT_EQ(d.vals().empty() && d.str().size() <= 15, c.inline_expected);
      OpData copy = d;
      OpData grown = d;
      grown.append_str("+");
      grown.push_val(Value(std::int64_t{7}));
      EXPECT_EQ(str_of(grown), c.s + "+");
      ASSERT_EQ(grown.vals().size(), c.nvals + 1);
      EXPECT_EQ(grown.vals().back(), Value(std::int64_t{7}));
      EXPECT_EQ(str_of(d), c.s);
      EXPECT_EQ(d.vals().size(), c.nvals);
      d = OpData();  // the copy alone holds the first block now
      EXPECT_EQ(str_of(copy), c.s);
      copy.set_str("x");  // unshared: written in place when it fits
      EXPECT_EQ(str_of(copy), "x");
      EXPECT_EQ(copy.vals().size(), c.nvals);
    }
  }
}

TEST(OpData, SetFromItsOwnString) {
  OpData d;
  d.set_str(std::string(100, 'x') + "abc");
  d.set_str(d.str().substr(100));
  EXPECT_EQ(str_of(d), "abc");
  d.set_str(std::string(50, 'y'));
  d.set_str(d.str().substr(10));
  EXPECT_EQ(str_of(d), std::string(40, 'y'));
}

// Typing appends one character at a time to a block with spare room; copies taken along the way
// (forks of a document with an open run) keep what they saw, and a shorter string set in place
// leaves nothing of the longer one behind.
TEST(OpData, GrowingByAppendsKeepsCopiesApart) {
  OpData d;
  d.set_str(std::string(20, 'a'));
  d.push_val(Value(static_cast<std::int64_t>(7)));
  std::string expect(20, 'a');
  std::vector<std::pair<OpData, std::string>> seen;
  for (int i = 0; i < 300; ++i) {
    const char c = static_cast<char>('b' + i % 20);
    d.append_str(std::string_view(&c, 1));
    expect += c;
    if (i % 37 == 0) seen.emplace_back(d, expect);
  }
  d.append_str(d.str().substr(0, 5));  // a part of its own string
  expect += expect.substr(0, 5);
  EXPECT_EQ(str_of(d), expect);
  ASSERT_EQ(d.vals().size(), 1u);
  EXPECT_EQ(d.vals()[0], Value(static_cast<std::int64_t>(7)));
  for (auto& [copy, text] : seen) {
    EXPECT_EQ(str_of(copy), text);
    ASSERT_EQ(copy.vals().size(), 1u);
  }
  d.set_str("short but with a value");
  EXPECT_EQ(str_of(d), "short but with a value");
  d.append_str("!");
  EXPECT_EQ(str_of(d), "short but with a value!");
  EXPECT_EQ(d.vals().size(), 1u);
}

}  // namespace
}  // namespace ov_crdt::detail
