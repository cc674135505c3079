/*
 * Checks how page headers and footers turn into flat key/value entries and back, which keys count
 * as page keys, and how slot text is cut into pieces for rendering. Entries record differences
 * from a base, so a page built from them starts from the defaults and applies what it recognises.
 */
#include <gtest/gtest.h>

#include "ov_model/page.hpp"

using namespace ov_model::page;

namespace {
Piece text_piece(std::string t) { return Piece{Piece::Kind::Text, std::move(t)}; }
const Piece kNum{Piece::Kind::PageNumber, {}};
const Piece kCount{Piece::Kind::PageCount, {}};
const Piece kBreak{Piece::Kind::Break, {}};
}  // namespace

TEST(Page, DefaultPage) {
  const Page p = Page::default_page();
  EXPECT_TRUE(p.entries().empty());
  EXPECT_EQ(p.default_.footer.center, "{page}");
  EXPECT_TRUE(p.default_.header.is_empty());
  EXPECT_FALSE(p.first);
  EXPECT_EQ(p.parts(), std::vector<std::string>{"{page}"});
}

TEST(Page, EntriesAgainstTheirBase) {
  Page p;
  p.default_.footer.center = "";
  p.default_.header.left = "  ";
  // Engaged but empty pairs still need the "own" marker; without it, reading back could not tell
  // an empty first page from one that has no pair of its own.
  p.first = Pair{};
  p.even = Pair{};
  p.even->footer.right = "{page}";
  const std::map<std::string, std::string> want{{"even", "own"},
                                                {"even.footer.right", "{page}"},
                                                {"first", "own"},
                                                {"footer.center", ""},
                                                {"header.left", "  "}};
  EXPECT_EQ(p.entries(), want);
  EXPECT_EQ(page_from_entries(p.entries()), p);
}

TEST(Page, ReadingIgnoresWhatItDoesNotKnow) {
  // Slot entries without their marker, markers other than "own", unknown keys.
  EXPECT_EQ(page_from_entries({{"first.footer.right", "x"}}), Page{});
  // A slot under "first" counts only beside the exact marker "own", so "yes" leaves the page at
  // its defaults.
  EXPECT_EQ(page_from_entries({{"first", "yes"}, {"first.footer.right", "x"}}), Page{});
  EXPECT_EQ(page_from_entries({{"header.left.extra", "x"}, {"margin", "y"}, {"Header.left", "z"}}),
            Page{});
  const Page p = page_from_entries({{"first", "own"}});
  ASSERT_TRUE(p.first);
  EXPECT_EQ(*p.first, Pair{});
}

TEST(Page, PageKeys) {
  for (const char* k : {"first", "even", "header.left", "footer.right", "first.header.center",
                        "even.footer.left"})
    EXPECT_TRUE(is_page_key(k)) << k;
  for (const char* k : {"header.left.x", "first.first", "header", "odd.header.left", ""})
    EXPECT_FALSE(is_page_key(k)) << k;
}

TEST(Page, PartsOrderAndBlankness) {
  Page p;
  // Parts come out first, default, even; within a pair, header before footer and left to right.
  // The blank center slot is skipped, and "{page}" is the default footer.
  p.first = Pair{{"a", " ", "b"}, {}};
  p.even = Pair{{}, {"", "", "c"}};
  p.default_.header.right = "d";
  EXPECT_EQ(p.parts(), (std::vector<std::string>{"a", "b", "d", "{page}", "c"}));
}

TEST(Page, LineIsEmpty) {
  EXPECT_TRUE((Line{"", " ", "\n"}).is_empty());
  // Blankness is wider than ASCII whitespace: this multi-byte character counts too.
  EXPECT_TRUE((Line{"\xe3\x80\x80", "", ""}).is_empty());
  EXPECT_FALSE((Line{"", "x", ""}).is_empty());
}

TEST(Page, Pieces) {
  struct Case {
    const char* in;
    std::vector<Piece> out;
  };
  // CRLF gives one break, not two. Unclosed, differently cased or unknown placeholders stay
  // literal text.
  const std::vector<Case> cases{
      {"Page {page} of {pages}", {text_piece("Page "), kNum, text_piece(" of "), kCount}},
      {"a\r\nb", {text_piece("a"), kBreak, text_piece("b")}},
      {"\n\n", {kBreak, kBreak}},
      {"", {}},
      {"{page}{page}", {kNum, kNum}},
      {"{page", {text_piece("{page")}},
      {"{PAGE}", {text_piece("{PAGE}")}},
      {"{date}{pages}", {text_piece("{date}"), kCount}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(c.in), c.out) << c.in;
}
