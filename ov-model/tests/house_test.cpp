/*
 * Exercises the house style: its JSON form, the paper name, the messages from check, and base64.
 * a4 supplies the page geometry for most of the tests, and full_house adds values for the optional
 * parts. The JSON of full_house must survive a round trip, and the refusal test then spoils that
 * same text in one place per case. Many expectations are literal fragments of JSON or whole
 * messages, so a change to a fixture value, key order or wording must be carried into them.
 */
#include <gtest/gtest.h>

#include "ov_model/house.hpp"

using namespace ov_model;
using namespace ov_model::house;

namespace {

// Sizes are in twips, 1440 to the inch: 210 mm is 210 / 25.4 × 1440, or 11906 rounded, and 297 mm
// is 16838. The gutter is left at its default, which the tests expect to be 0.
Setup a4() {
  Setup s;
  s.width_tw = 11906;
  s.height_tw = 16838;
  s.top_tw = 1418;
  s.right_tw = 1418;
  s.bottom_tw = 1531;
  s.left_tw = 1418;
  s.header_tw = 709;
  s.footer_tw = 709;
  return s;
}

// StrictReaderRefuses looks up pieces of this object's JSON by their exact text, so altering a
// value here can leave its replacements with nothing to find.
House full_house() {
  House h;
  h.source = "template.dotx";
  h.setup = a4();
  h.setup.gutter_tw = 10;
  // The top margin is signed, unlike the page width, so a negative value has to survive the round
  // trip.
  h.setup.top_tw = -5;
  h.default_rpr = "<w:rPr/>";
  h.default_ppr = "<w:pPr/>";
  WordStyle ws;
  ws.id = "Normal";
  ws.name = "Normal";
  ws.kind = "paragraph";
  ws.based_on = "X";
  ws.next = "Normal";
  ws.link = "NormalChar";
  ws.default_ = true;
  ws.custom = true;
  ws.ui = "<u/>";
  ws.ppr = "<p/>";
  ws.rpr = "<r/>";
  ws.rest = "<rest/>";
  h.styles.push_back(ws);
  // Sets only three fields, so the round trip also covers a style whose other fields keep their
  // defaults.
  WordStyle plain;
  plain.id = "H1";
  plain.name = "heading 1";
  plain.kind = "paragraph";
  h.styles.push_back(plain);
  h.abstracts = {"<a/>"};
  h.nums = {"<n/>"};
  Level l = Level::plain(2);
  l.legal = true;
  // Zero here and false for italic are values that were set, not absent ones; both must appear in
  // the JSON.
  l.restart_after = 0;
  l.bold = true;
  l.italic = false;
  l.font = "Arial";
  l.size_hpt = 24;
  l.jc = "right";
  l.style = "H1";
  l.xml = "<w:lvl/>";
  l.list = "L";
  h.clauses = {Level::plain(1), l};
  // Listed with heading1 first on purpose of order: the JSON is expected to put body first, sorted
  // by key.
  h.roles = {{"heading1", "H1"}, {"body", "Normal"}};
  Image im;
  im.pages = "all";
  im.part = "header";
  im.kind = "png";
  im.data = base64_encode(std::string_view("\x89PNG"));
  im.x_tw = -1;
  im.y_tw = 2;
  im.width_tw = 300;
  im.height_tw = 400;
  im.behind = true;
  im.inline_ = true;
  // The quotes and the accented letter make the writer and the reader agree on escaping and on
  // UTF-8.
  im.alt = "Logo \"quoted\" \u00e9";
  h.images = {im};
  BuildingBlock b;
  b.name = "Sig";
  b.gallery = "g";
  b.category = "c";
  b.paragraphs = {{"a", "b"}};
  h.blocks = {b};
  h.fonts = {"Arial"};
  h.default_tab_tw = 720;
  h.lang = "en-GB";
  StyleDef look;
  look.font = "Arial";
  h.looks = {{"body", look}};
  h.latent = "<latent/>";
  return h;
}

}  // namespace

// Shows which keys are written even when nothing was filled in: styles, clauses and roles appear
// empty and the gutter as 0, while images, fonts, blocks, looks and lang are left out.
TEST(House, MinimalJsonIsExact) {
  House h;
  h.source = "pdf-layout";
  h.setup = a4();
  EXPECT_EQ(h.to_json(),
            R"({"source":"pdf-layout","setup":{"width_tw":11906,"height_tw":16838,"top_tw":1418,"right_tw":1418,"bottom_tw":1531,"left_tw":1418,"header_tw":709,"footer_tw":709,"gutter_tw":0},"styles":[],"clauses":[],"roles":{},"default_tab_tw":709})");
}

TEST(House, FullHouseRoundTripsByteForByte) {
  const House h = full_house();
  const std::string text = h.to_json();
  auto back = House::from_json(text);
  ASSERT_TRUE(back) << back.error();
  // Comparing text alone would miss a field that to_json drops, since it would be absent both
  // times. Comparing the objects catches that for the fields their equality covers.
  EXPECT_EQ(*back, h);
  EXPECT_EQ(back->to_json(), text);
  // Key order of the level with every field set, and the one with none.
  EXPECT_NE(text.find(R"({"format":"decimal","text":"%1","start":1,"left_tw":709,"hang_tw":709,"suffix":"tab"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("suffix":"tab","legal":true,"restart_after":0,"bold":true,"italic":false,"font":"Arial","size_hpt":24,"jc":"right","style":"H1","xml":"<w:lvl/>","list":"L"})"),
            std::string::npos);
  EXPECT_NE(text.find(R"("roles":{"body":"Normal","heading1":"H1"})"), std::string::npos);
  EXPECT_NE(text.find(R"("looks":{"body":{"font":"Arial"}},"latent":"<latent/>"})"), std::string::npos);
}

// Leaves out the gutter, the tab width, the styles and the level's start, suffix and jc to see
// what the reader puts in their place. A null lang counts as absent.
TEST(House, ReadingDefaults) {
  auto h = House::from_json(
      R"({"source":"s","setup":{"width_tw":1,"height_tw":2,"top_tw":3,"right_tw":4,"bottom_tw":5,"left_tw":6,"header_tw":7,"footer_tw":8},"clauses":[{"format":"decimal","text":"%1","left_tw":0,"hang_tw":0}],"lang":null})");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(h->default_tab_tw, 709u);
  EXPECT_EQ(h->setup.gutter_tw, 0u);
  ASSERT_EQ(h->clauses.size(), 1u);
  EXPECT_EQ(h->clauses[0].start, 1u);
  EXPECT_EQ(h->clauses[0].suffix, "tab");
  EXPECT_EQ(h->clauses[0].jc, "left");
  EXPECT_FALSE(h->lang);
  EXPECT_TRUE(h->styles.empty());
}

// The base text stops right after the start key, so each case appends its number and the closing
// brackets. Values that fit in 32 bits are lowered to 32767, even 4294967295; one more no longer
// fits and the whole text is refused.
TEST(House, StartAboveWordLimitIsClamped) {
  const std::string base =
      R"({"source":"s","setup":{"width_tw":1,"height_tw":2,"top_tw":3,"right_tw":4,"bottom_tw":5,"left_tw":6,"header_tw":7,"footer_tw":8},"clauses":[{"format":"decimal","text":"%1","left_tw":0,"hang_tw":0,"start":)";
  for (auto [given, want] : {std::pair{"32767", 32767u}, std::pair{"32768", 32767u},
                             std::pair{"4294967295", 32767u}, std::pair{"5", 5u}}) {
    auto h = House::from_json(base + given + "}]}");
    ASSERT_TRUE(h) << h.error();
    EXPECT_EQ(h->clauses[0].start, want) << given;
  }
  EXPECT_FALSE(House::from_json(base + "4294967296}]}"));
}

TEST(House, StrictReaderRefuses) {
  const House h = full_house();
  const std::string good = h.to_json();
  // Changes the first match only, so "width_tw":11906 hits the page setup. The expectation on the
  // position reports a fragment that is no longer in the text, so a case cannot pass quietly on an
  // edit that never happened.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const auto at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    t.replace(at, from.size(), to);
    return t;
  };
  // The numeric cases sit one step past what the field can hold: 256 for eight bits, 4294967296
  // for 32 unsigned bits and -2147483649 for 32 signed bits. Unlike a level's start, these are
  // refused and not clamped.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"extra top-level key", replace(R"("source":)", R"("extra":1,"source":)")},
      {"duplicate top-level key", replace(R"("source":"template.dotx")",
                                          R"("source":"a","source":"template.dotx")")},
      {"extra key in setup", replace(R"("gutter_tw":10)", R"("gutter_tw":10,"x":1)")},
      {"duplicate in setup", replace(R"("gutter_tw":10)", R"("gutter_tw":10,"gutter_tw":10)")},
      {"extra key in level", replace(R"("list":"L")", R"("list":"L","x":1)")},
      {"extra key in style", replace(R"("rest":"<rest/>")", R"("rest":"<rest/>","x":1)")},
      {"extra key in image", replace(R"("behind":true)", R"("behind":true,"x":1)")},
      {"extra key in block", replace(R"("category":"c")", R"("category":"c","x":1)")},
      {"extra key in look", replace(R"({"font":"Arial"}})", R"({"font":"Arial","x":1}})")},
      {"restart_after 256", replace(R"("restart_after":0)", R"("restart_after":256)")},
      {"negative width", replace(R"("width_tw":11906)", R"("width_tw":-1)")},
      {"width beyond 32 bits", replace(R"("width_tw":11906)", R"("width_tw":4294967296)")},
      {"fractional width", replace(R"("width_tw":11906)", R"("width_tw":11906.5)")},
      {"top margin beyond i32", replace(R"("top_tw":-5)", R"("top_tw":-2147483649)")},
      {"missing source", replace(R"("source":"template.dotx",)", "")},
      {"null source", replace(R"("source":"template.dotx")", R"("source":null)")},
      {"null styles", replace(R"("styles":[)", R"("styles":null,"x":[)")},
      {"wrong type", replace(R"("default_tab_tw":720)", R"("default_tab_tw":"720")")},
      {"paragraph not a pair", replace(R"([["a","b"]])", R"([["a"]])")},
      {"missing level key", replace(R"("format":"decimal","text":"%1",)", R"("text":"%1",)")},
      {"truncated", good.substr(0, good.size() - 1)},
      {"not an object", "[]"},
  };
  for (const auto& [what, text] : cases) {
    auto r = House::from_json(text);
    ASSERT_FALSE(r) << what;
    // Searching backwards from position 0 can only match at the very beginning, so this tests for
    // the prefix.
    EXPECT_EQ(r.error().rfind("house style: ", 0), 0u) << what << ": " << r.error();
  }
  // Beyond being refused, a stray or repeated key must be named in the message so that the user
  // can find it.
  auto unknown = House::from_json(replace(R"("gutter_tw":10)", R"("gutter_tw":10,"x":1)"));
  EXPECT_NE(unknown.error().find("unknown field `x`"), std::string::npos) << unknown.error();
  auto dup = House::from_json(replace(R"("gutter_tw":10)", R"("gutter_tw":10,"gutter_tw":10)"));
  EXPECT_NE(dup.error().find("duplicate field `gutter_tw`"), std::string::npos) << dup.error();
}

TEST(House, Paper) {
  struct Case {
    std::uint32_t w, h;
    const char* name;
  };
  // A side may be off by 20 twips and still match a named size: 11926 is A4, 11927 is not and
  // falls back to millimetres. Those are rounded to the nearest: 14000 twips is 246.9 mm and
  // prints as 247. A named size with its longer side across gains the landscape suffix.
  for (const auto& c : std::vector<Case>{{11906, 16838, "A4"},
                                         {16838, 11906, "A4, landscape"},
                                         {11926, 16858, "A4"},
                                         {11927, 16838, "210 \u00d7 297 mm"},
                                         {12240, 15840, "Letter"},
                                         {15840, 12240, "Letter, landscape"},
                                         {12240, 20160, "Legal"},
                                         {10000, 14000, "176 \u00d7 247 mm"},
                                         {10000, 10000, "176 \u00d7 176 mm"}}) {
    house::Setup s;
    s.width_tw = c.w;
    s.height_tw = c.h;
    EXPECT_EQ(s.paper(), c.name) << c.w << "x" << c.h;
  }
}

TEST(House, Check) {
  House h;
  h.source = "s";
  h.setup = a4();
  EXPECT_FALSE(h.check());
  // Applies one change to a fresh copy of the valid house, so changes do not add up between
  // expectations. An empty string means check found nothing to report.
  auto with = [&](auto change) {
    House x = h;
    change(x);
    return x.check().value_or("");
  };
  // The limits are tested from one inch to 22 inches: 1439 is a twip under 1440, and 31681 a twip
  // over 22 × 1440 = 31680, which itself passes.
  EXPECT_EQ(with([](House& x) { x.setup.width_tw = 1439; }), "page size 1439 \u00d7 16838 twips");
  EXPECT_EQ(with([](House& x) { x.setup.height_tw = 31681; }), "page size 11906 \u00d7 31681 twips");
  EXPECT_EQ(with([](House& x) { x.setup.width_tw = 31680; }), "");
  EXPECT_EQ(with([](House& x) {
              // Leaves 11906 - 9768 - 1418 = 720 twips of text, exactly half an inch, which is
              // still accepted; the next case leaves 719 and is not.
              x.setup.left_tw = 11906 - 720 - 1418;
              x.setup.gutter_tw = 0;
            }),
            "");
  EXPECT_EQ(with([](House& x) { x.setup.left_tw = 11906 - 719 - 1418; }),
            "less than half an inch of text width");
  // The left margin alone exceeds the page width, so the remaining width is below zero and must
  // still count as too narrow.
  EXPECT_EQ(with([](House& x) { x.setup.left_tw = 20000; }), "less than half an inch of text width");
  // Margins near the top of the unsigned range must not wrap around into a wide text column.
  EXPECT_EQ(with([](House& x) {
              // In 32-bit unsigned arithmetic the two margins would add up to 4294967294, and
              // 11906 minus that would wrap to 11908, which looks like ample room.
              x.setup.left_tw = 4294967295u;
              x.setup.right_tw = 4294967295u;
            }),
            "less than half an inch of text width");
  EXPECT_EQ(with([](House& x) { x.clauses.assign(9, Level::plain(1)); }), "");
  EXPECT_EQ(with([](House& x) { x.clauses.assign(10, Level::plain(1)); }),
            "10 clause levels (Word has nine)");
  // Neither style exists, yet only one role is reported: body, the first in key order, although
  // title is listed first.
  EXPECT_EQ(with([](House& x) { x.roles = {{"title", "T"}, {"body", "B"}}; }),
            "the role body is played by a style the template does not have (B)");
  Image gif;
  gif.kind = "gif";
  gif.pages = "all";
  gif.part = "header";
  EXPECT_EQ(with([&](House& x) { x.images = {gif}; }), "a picture of kind gif on pages all in the header");
  // Takes the same picture with an accepted kind but other pages, to show that pages is checked
  // apart from kind. The message lists kind, pages and part whichever of them is at fault.
  Image pages = gif;
  pages.kind = "png";
  pages.pages = "default";
  EXPECT_EQ(with([&](House& x) { x.images = {pages}; }),
            "a picture of kind png on pages default in the header");
}

TEST(House, Base64) {
  // Three bytes fill four characters exactly; two leave one padding sign and one leaves two.
  EXPECT_EQ(base64_encode(std::string_view("abc")), "YWJj");
  EXPECT_EQ(base64_encode(std::string_view("ab")), "YWI=");
  EXPECT_EQ(base64_encode(std::string_view("a")), "YQ==");
  EXPECT_EQ(base64_encode(std::string_view("")), "");
  const std::vector<std::uint8_t> ab{'a', 'b'};
  EXPECT_EQ(base64_decode("YWI="), ab);
  // Spaces and line breaks inside the text are skipped, so wrapped base64 decodes the same.
  EXPECT_EQ(base64_decode("Y W\nI="), ab);
  // A single character carries six bits, too few for a byte, and the result is empty.
  EXPECT_TRUE(base64_decode("Y").empty());
  Image im;
  // The explicit length is needed because the first byte is zero, where a plain C string would end
  // at once. The zero and 0xff bytes must come back unchanged through bytes.
  im.data = base64_encode(std::string_view("\x00\xff\x10", 3));
  EXPECT_EQ(im.bytes(), (std::vector<std::uint8_t>{0x00, 0xff, 0x10}));
}
