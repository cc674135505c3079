// Running heads as Word header and footer parts.

#include <gtest/gtest.h>

#include "export_support.hpp"

namespace ov_docx::test {
namespace {

// The 1 is the field's stored result, which Word shows until it works out the real number.
constexpr std::string_view kPage = "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple>";
constexpr std::string_view kPages = "<w:fldSimple w:instr=\" NUMPAGES \"><w:r><w:t>1</w:t></w:r></w:fldSimple>";
constexpr std::string_view kTab = "<w:r><w:tab/></w:r>";

// The paragraph content after the style of a part's only paragraph.
std::string content_of(const parts::Running& r) {
  // The 8 is the length of the closing properties tag, so the slice starts at the first run. The
  // search result is used unchecked: the part must hold a paragraph with properties, and with
  // several paragraphs the slice would run across the markup between them.
  const auto from = r.xml.find("</w:pPr>") + 8;
  const auto to = r.xml.rfind("</w:p>");
  return r.xml.substr(from, to - from);
}

TEST(RunningHeads, DefaultHeadsGiveOneFooterWithThePageNumberCentred) {
  Document d;
  const auto r = parts::running_parts(d);
  ASSERT_EQ(r.parts.size(), 1u);
  EXPECT_EQ(r.parts[0].name, "word/footer1.xml");
  EXPECT_EQ(r.parts[0].id, "rId6");
  EXPECT_EQ(r.parts[0].type, "default");
  // One tab passes the empty left column to reach the centre; the empty right column adds no tab.
  EXPECT_EQ(content_of(r.parts[0]), std::string(kTab) + std::string(kPage));
  EXPECT_TRUE(r.parts[0].xml.starts_with(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:ftr xmlns:w=\"http://schemas.openxmlformats.org/"
      "wordprocessingml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
      "<w:p><w:pPr><w:pStyle w:val=\"Footer\"/></w:pPr>"));
}

TEST(RunningHeads, LinesAndColumns) {
  struct Case {
    const char* what;
    Line line;
    std::string want;
  };
  const std::string conf = "<w:r><w:t xml:space=\"preserve\">Confidential</w:t></w:r>";
  // A text on the right needs two tabs even when left and centre are empty. After the break inside
  // the centre column the tab is written again, since without it B would start at the left margin
  // instead of under A.
  const std::vector<Case> cases = {
      {"only a left text", {"Confidential", "", ""}, conf},
      {"page of pages on the right", {"", "", "{page} of {pages}"},
       std::string(kTab) + std::string(kTab) + std::string(kPage) +
           "<w:r><w:t xml:space=\"preserve\"> of </w:t></w:r>" + std::string(kPages)},
      {"a centre line break",
       {"Left", "A\nB", ""},
       "<w:r><w:t xml:space=\"preserve\">Left</w:t></w:r>" + std::string(kTab) +
           "<w:r><w:t xml:space=\"preserve\">A</w:t></w:r><w:r><w:br/></w:r>" + std::string(kTab) +
           "<w:r><w:t xml:space=\"preserve\">B</w:t></w:r>"},
      {"escaped text", {"R&D <1>", "", ""}, "<w:r><w:t xml:space=\"preserve\">R&amp;D &lt;1&gt;</w:t></w:r>"},
  };
  for (const auto& c : cases) {
    Document d;
    d.page.default_.header = c.line;
    const auto r = parts::running_parts(d);
    // The footer was left at its default, so it still adds its own part after the header.
    ASSERT_EQ(r.parts.size(), 2u) << c.what;
    EXPECT_EQ(r.parts[0].name, "word/header1.xml");
    EXPECT_EQ(r.parts[0].id, "rIdHeader");
    EXPECT_EQ(content_of(r.parts[0]), c.want) << c.what;
    // The comparison above covers the paragraph's content alone; parsing checks that the whole
    // part is well formed.
    EXPECT_TRUE(xml::parse(r.parts[0].xml)) << c.what;
  }
}

TEST(RunningHeads, FirstAndEvenPairsGiveBothPartsAndTheEmptyDefaultHeader) {
  Document d;
  // A pair that is set but empty still counts: it must give header2 and footer2.
  d.page.first = Pair{};
  d.page.even = Pair{{"", "", "even"}, {}};
  const auto r = parts::running_parts(d);
  std::vector<std::string> names, ids;
  for (const auto& p : r.parts) {
    names.push_back(p.name);
    ids.push_back(p.id);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"word/header1.xml", "word/footer1.xml", "word/header2.xml",
                                             "word/footer2.xml", "word/header3.xml", "word/footer3.xml"}));
  // The ids follow the order of the parts, header then footer for each pair, and must match the
  // r:id values in the section properties below.
  EXPECT_EQ(ids, (std::vector<std::string>{"rIdHeader", "rId6", "rIdHeaderFirst", "rIdFooterFirst", "rIdHeaderEven",
                                           "rIdFooterEven"}));
  const auto b = body_of(d);
  EXPECT_NE(b.document.find("<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/><w:headerReference "
                            "w:type=\"first\" r:id=\"rIdHeaderFirst\"/><w:headerReference w:type=\"even\" "
                            "r:id=\"rIdHeaderEven\"/><w:footerReference w:type=\"default\" r:id=\"rId6\"/>"),
            std::string::npos)
      << b.document;
  // Word ignores first-page heads unless the section has titlePg, and even-page heads unless the
  // settings part has evenAndOddHeaders, so both switches are checked, each in its own place.
  EXPECT_TRUE(b.document.ends_with("<w:titlePg/></w:sectPr>"));
  const auto p = parts::package(d, b, nullptr);
  const auto s = p.part("word/settings.xml");
  EXPECT_NE(std::string(s->begin(), s->end()).find("<w:evenAndOddHeaders/>"), std::string::npos);
}

TEST(RunningHeads, AHousePictureWritesTheDefaultHeader) {
  Document d;
  // The house has no styles here, yet its picture and its role mapping still take effect.
  House h;
  Image im;
  im.pages = "all";
  im.part = "header";
  im.kind = "jpeg";
  im.data = ov_model::house::base64_encode(std::string_view("jpg"));
  h.images.push_back(im);
  h.roles["header"] = "KopfZeile";
  d.house = h;
  const auto r = parts::running_parts(d);
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].name, "word/header1.xml");
  // The picture's target includes the media folder, while the media entry carries the bare file
  // name and the bytes decoded from base64.
  EXPECT_EQ(r.parts[0].pictures, (std::vector<std::pair<std::string, std::string>>{{"rIdImg1", "media/image1.jpeg"}}));
  ASSERT_EQ(r.media.size(), 1u);
  EXPECT_EQ(r.media[0].name, "image1.jpeg");
  EXPECT_EQ(r.media[0].bytes, (std::vector<std::uint8_t>{'j', 'p', 'g'}));
  EXPECT_NE(r.parts[0].xml.find("<w:pStyle w:val=\"KopfZeile\"/>"), std::string::npos);
}

}  // namespace
}  // namespace ov_docx::test
