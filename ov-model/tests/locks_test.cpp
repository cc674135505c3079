/*
 * Checks the seal computed over a block and the lock records kept in a shared document's "locks"
 * map. A seal is a prefix and a hash in hex, and it has to change whenever the wording, marks or
 * attributes tested here change. Records are written as JSON text under the block's id and read
 * back in order of time, with unusable ones passed over.
 */
#include "ov_model/locks.hpp"

#include <gtest/gtest.h>

#include "tree_helpers.hpp"

using namespace ov_model;
using namespace ov_model::locks;
using namespace tree;

namespace {

// Wraps one paragraph in a document so that the normal conversion builds the block. The result is
// a copy, as the document is gone after the return.
Block block_of(const Json& paragraph) {
  return to_document(doc(Json::array({paragraph}))).blocks.at(0);
}

}  // namespace

TEST(LockSeal, ChangesOnTextMarkOrAttributeOnly) {
  Json base = para(1, Json::array({text("agreed wording")}));
  const std::string s = seal(block_of(base));
  EXPECT_EQ(s, seal(block_of(base)));
  // Seven characters of prefix, then 128 bits at four per hex digit.
  ASSERT_EQ(s.size(), 7u + 32u);
  EXPECT_EQ(s.rfind("fnv128:", 0), 0u);
  EXPECT_EQ(s.find_first_not_of("0123456789abcdef", 7), std::string::npos);
  // Each variant keeps id 1 and alters one thing: a letter, a mark over the same characters, or
  // the style.
  const std::vector<Json> changed{
      para(1, Json::array({text("agreed wordings")})),
      para(1, Json::array({text("agreed "), text("wording", Json::array({mark("strong")}))})),
      node("paragraph", {{"id", I(1)}, {"style", "quote"}}, Json::array({text("agreed wording")})),
  };
  for (const auto& c : changed) EXPECT_NE(seal(block_of(c)), s) << c.dump();
}

TEST(LockSeal, Fnv128KnownValues) {
  // Offset basis for the empty input; the hash of "a" from the standard definition.
  EXPECT_EQ(fnv1a_128_hex(""), "6c62272e07bb014262b821756295c58d");
  EXPECT_EQ(fnv1a_128_hex("a"), "d228cb696f1a8caf78912b704e4a8964");
}

TEST(Locks, ReadWriteAndSkip) {
  ov_crdt::Doc doc(1);
  EXPECT_TRUE(read_locks(doc).empty());
  ASSERT_TRUE(set_lock(doc, Lock{mkid(3), "fnv128:x", "Ann", 200}));
  ASSERT_TRUE(set_lock(doc, Lock{mkid(2), "fnv128:y", "Bob", 200}));
  ASSERT_TRUE(set_lock(doc, Lock{mkid(9), "fnv128:z", "Cy", 100}));
  ASSERT_TRUE(set_lock(doc, Lock{mkid(9), "fnv128:w", "Cy", 50}));  // replaces
  auto m = doc.root_map("locks");
  EXPECT_EQ(std::get<ov_crdt::Value>(m.get(I(3))).as_string(), R"({"seal":"fnv128:x","by":"Ann","at":200})");
  (void)m.set(I(4), ov_crdt::Value(R"({"seal":"s","by":"b"})"));
  (void)m.set(I(5), ov_crdt::Value(R"({"seal":"s","by":"b","at":1.5})"));
  (void)m.set(I(6), ov_crdt::Value("not json"));
  (void)m.set(I(7), ov_crdt::Value(3.0));
  (void)m.set(I(8), ov_crdt::Value(R"({"seal":"s","by":"b","at":7,"at":8})"));
  (void)m.set(I(10), ov_crdt::Value(R"({"seal":"s","by":"b","at":300,"extra":true})"));
  (void)doc.commit();
  // Block 4 lacks its time, 5 has a fractional one, 6 is not JSON, 7 is not a string and 8 repeats
  // a field, so these are skipped. Block 10 stays, as an extra field does no harm. At the equal
  // time 200, block 2 comes before 3 although 3 was written first.
  auto locks = read_locks(doc);
  ASSERT_EQ(locks.size(), 4u);
  EXPECT_EQ(locks[0], (Lock{mkid(9), "fnv128:w", "Cy", 50}));
  EXPECT_EQ(locks[1].block, mkid(2));
  EXPECT_EQ(locks[2].block, mkid(3));
  EXPECT_EQ(locks[3], (Lock{mkid(10), "s", "b", 300}));
  ASSERT_TRUE(remove_lock(doc, I(9)));
  EXPECT_EQ(read_locks(doc).size(), 3u);
}
