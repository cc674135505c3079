/*
 * Checks a Change built by hand, apart from any comparison: how its identifier is derived, how it
 * reads as a sentence and how it is written as JSON. The identifier is an FNV-1a hash of the text
 * from id_key, and assign_ids varies it for repeats, so the order of the list matters. The JSON
 * tests compare whole strings, so a different key order fails them just as a wrong value does.
 */
#include "ov_redline/change.hpp"

#include <gtest/gtest.h>

#include "builders.hpp"
#include "ov_model/json.hpp"

namespace ov_redline {
namespace {

using test::id;

// The text must be stored first, because the single unmarked piece copies s.text. The span stays
// unset.
Side side(std::string text) {
  Side s;
  s.text = std::move(text);
  s.pieces.emplace_back(Piece::Text{s.text, {}});
  return s;
}

// Hashing nothing leaves the 64-bit FNV offset basis as it is. The number is written as 16
// lowercase hex digits padded with zeros, so 0x1f becomes fourteen zeros and 1f.
TEST(ChangeId, Fnv1aAndFormat) {
  EXPECT_EQ(fnv1a(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(fnv1a("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(change_id_text(0x1f), "ch-000000000000001f");
  EXPECT_EQ(change_id_text(0xcbf29ce484222325ULL), "ch-cbf29ce484222325");
}

// The key joins kind, object, old text, new text and detail with the byte 1. Missing sides leave
// empty fields but keep their separators, so three stand in a row before the detail.
TEST(ChangeId, KeyOfAStyleChangeHasEmptySides) {
  Change c(Kind::Style, id(1));
  c.detail = "style: body \u2192 quote";
  c.others = {id(2)};
  c.context = "ignored";
  EXPECT_EQ(c.id_key(), "Style\x01" + std::string(id(1).str()) + "\x01\x01\x01style: body \u2192 quote");
}

TEST(ChangeId, RepeatsAreNumberedByOrder) {
  Change c(Kind::Text, id(1));
  c.old = side("a");
  c.new_ = side("b");
  Change other(Kind::Delete, id(2));
  other.old = side("x");
  // A different change stands between the equal ones: the count runs over equal keys, not over
  // neighbours, so the last two entries are the second and third.
  std::vector<Change> list{c, other, c, c};
  assign_ids(list);
  const std::uint64_t h = fnv1a(c.id_key());
  EXPECT_EQ(list[0].id, change_id_text(h));
  EXPECT_EQ(list[1].id, change_id_text(fnv1a(other.id_key())));
  // A repeat hashes the first hash in decimal, a slash and its number, which keeps the copies
  // apart from the first and from each other.
  EXPECT_EQ(list[2].id, change_id_text(fnv1a(std::to_string(h) + "/2")));
  EXPECT_EQ(list[3].id, change_id_text(fnv1a(std::to_string(h) + "/3")));
  for (const auto& x : list) EXPECT_EQ(x.id.size(), 19u);
  // The same change found again keeps its identifier; context and pieces take no part.
  Change again = c;
  again.context = "clause 9";
  again.old->pieces.clear();
  std::vector<Change> second{again};
  assign_ids(second);
  EXPECT_EQ(second[0].id, list[0].id);
}

TEST(Describe, QuotingRule) {
  const std::string seventy(70, 'a');
  Change ins(Kind::Insert, id(1));
  ins.object_kind = "paragraph";
  ins.new_ = side(seventy);
  EXPECT_EQ(ins.describe("<", ">"), "paragraph inserted: <" + seventy + ">");
  // Exactly 70 characters stay whole; the 71st is dropped and an ellipsis follows the 70 that are
  // kept.
  ins.new_ = side(seventy + "b");
  EXPECT_EQ(ins.describe("<", ">"), "paragraph inserted: <" + seventy + "\u2026>");
  // A line feed becomes three characters; multi-byte characters count once.
  ins.new_ = side(std::string(67, 'a') + "\nb");
  // 67 letters and the three characters for the line feed make 70, so the b falls outside and only
  // the ellipsis stands for it.
  EXPECT_EQ(ins.describe("\u201c", "\u201d"), "paragraph inserted: \u201c" + std::string(67, 'a') + " / \u2026\u201d");
  std::string umlauts;
  // This letter takes two bytes in UTF-8, so the text has 140 bytes and is still not cut.
  for (int i = 0; i < 70; ++i) umlauts += "\u00e4";
  ins.new_ = side(umlauts);
  EXPECT_EQ(ins.describe("<", ">"), "paragraph inserted: <" + umlauts + ">");
}

TEST(Describe, ByKind) {
  struct Case {
    Change change;
    std::string want;
  };
  // An absent argument leaves the side unset, while an empty string gives a side with empty text;
  // the Text rows need both forms to read the same.
  const auto make = [](Kind k, std::optional<std::string> o, std::optional<std::string> n,
                       std::optional<std::string> detail = {}, std::string object_kind = "paragraph",
                       std::size_t others = 0) {
    Change c(k, id(1));
    if (o) c.old = side(*o);
    if (n) c.new_ = side(*n);
    c.detail = std::move(detail);
    c.object_kind = std::move(object_kind);
    for (std::size_t i = 0; i < others; ++i) c.others.push_back(id(2 + i));
    return c;
  };
  const std::vector<Case> cases = {
      {make(Kind::Insert, {}, "new words"), "paragraph inserted: 'new words'"},
      {make(Kind::Delete, "old words", {}), "paragraph deleted: 'old words'"},
      {make(Kind::Move, {}, "moved", {}, "clause"), "clause moved here: 'moved'"},
      {make(Kind::Text, "a", "b"), "'a' replaced by 'b'"},
      {make(Kind::Text, "a", ""), "'a' deleted"},
      {make(Kind::Text, "a", {}), "'a' deleted"},
      {make(Kind::Text, "", "b"), "'b' inserted"},
      {make(Kind::Text, {}, "b"), "'b' inserted"},
      {make(Kind::Format, "w", "w", "bold added"), "bold added on 'w'"},
      {make(Kind::Format, "w", "w"), "formatting changed on 'w'"},
      {make(Kind::Style, {}, {}, "size: 12 pt \u2192 14 pt", "style definition"),
       "definition changed: size: 12 pt \u2192 14 pt"},
      {make(Kind::Style, {}, {}, "style: body \u2192 quote"), "paragraph: style: body \u2192 quote"},
      {make(Kind::Style, {}, {}, "style: body \u2192 quote", "paragraph", 2),
       "paragraph (and 2 more): style: body \u2192 quote"},
      {make(Kind::Style, {}, {}, {}), "paragraph: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.change.describe("'", "'"), c.want);
}

TEST(ChangeJson, InsertionFieldForField) {
  Change c(Kind::Insert, id(1));
  c.id = "ch-0123456789abcdef";
  c.object_kind = "paragraph";
  c.context = "clause 1 (Definitions)";
  Side s;
  s.pieces = {Piece::Text{"See ", {"strong", "em"}}, Piece::Xref{id(7), "2.1"},
              Piece::Footnote{id(8), 3, "Note."}, Piece::Footnote{id(9), std::nullopt, ""},
              Piece::Break{}};
  // Set by hand to what the pieces read as. The note without a number shows a question mark here
  // but is null in the JSON.
  s.text = "See 2.1[footnote 3][footnote ?]\n";
  c.new_ = s;
  const std::string want =
      "{\"id\":\"ch-0123456789abcdef\",\"kind\":\"insert\",\"object\":\"" + std::string(id(1).str()) +
      "\",\"others\":[],\"object_kind\":\"paragraph\",\"context\":\"clause 1 (Definitions)\","
      "\"old\":null,\"new\":{\"at\":null,\"pieces\":["
      "{\"type\":\"text\",\"text\":\"See \",\"marks\":[\"strong\",\"em\"]},"
      "{\"type\":\"xref\",\"target\":\"" + std::string(id(7).str()) + "\",\"text\":\"2.1\"},"
      "{\"type\":\"footnote\",\"id\":\"" + std::string(id(8).str()) + "\",\"number\":3,\"text\":\"Note.\"},"
      "{\"type\":\"footnote\",\"id\":\"" + std::string(id(9).str()) + "\",\"number\":null,\"text\":\"\"},"
      "{\"type\":\"break\"}],\"text\":\"See 2.1[footnote 3][footnote ?]\\n\"},"
      "\"from\":null,\"detail\":null}";
  EXPECT_EQ(ov_model::json::write(c.to_json()), want);
}

TEST(ChangeJson, SpansAnchorsAndFlattening) {
  Change c(Kind::Text, id(1));
  c.id = "ch-0000000000000001";
  c.others = {id(2)};
  c.old = Side{Span{id(1), true, 3, 9}, {}, ""};
  c.from = Anchor{id(4), std::nullopt};
  c.detail = "bold added";
  // write_fields fills an object that the caller owns, so a carrier can put its own keys beside
  // the change's.
  ov_model::json::Json record = ov_model::json::Json::object();
  c.write_fields(record);
  record["author"] = "A";  // a carrier's own keys come after the ten
  const std::string want = "{\"id\":\"ch-0000000000000001\",\"kind\":\"text\",\"object\":\"" + std::string(id(1).str()) +
                           "\",\"others\":[\"" + std::string(id(2).str()) +
                           "\"],\"object_kind\":\"\",\"context\":\"\",\"old\":{\"at\":{\"block\":\"" +
                           std::string(id(1).str()) +
                           "\",\"heading\":true,\"start\":3,\"end\":9},\"pieces\":[],\"text\":\"\"},"
                           "\"new\":null,\"from\":{\"parent\":\"" + std::string(id(4).str()) +
                           "\",\"after\":null},\"detail\":\"bold added\",\"author\":\"A\"}";
  EXPECT_EQ(ov_model::json::write(record), want);
  const auto kinds = {Kind::Insert, Kind::Delete, Kind::Move, Kind::Text, Kind::Format, Kind::Style};
  std::string all;
  for (auto k : kinds) all += std::string(kind_json(k)) + std::string(kind_name(k));
  EXPECT_EQ(all, "insertInsertdeleteDeletemoveMovetextTextformatFormatstyleStyle");
}

}  // namespace
}  // namespace ov_redline
