// The Word export end to end: the sample contracts as packages whose parts all parse, written
// the same way every time, clean exports free of the program's markers, and the broken
// reference error.

#include <gtest/gtest.h>

#include "export_support.hpp"
#include "ov_fixtures/fixtures.hpp"

namespace ov_docx::test {
namespace {

// The package is read back with parts_of before checking, so the parts are parsed as a reader
// would get them. The part name goes into the failure message, since one loop covers them all.
TEST(Export, TheSampleIsACompletePackageWhosePartsAllParse) {
  const Document d = ov_fixtures::english_sample();
  auto bytes = clean(d, no_pages());
  ASSERT_TRUE(bytes) << bytes.error().text();
  const auto parts = parts_of(*bytes);
  for (const auto& [name, text] : parts) {
    auto tree = xml::parse(text);
    EXPECT_TRUE(tree) << name << ": " << (tree ? "" : tree.error());
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n")) << name;
  }
  // A part that is missing altogether makes at() throw, which fails the test just as a missing
  // text does.
  const std::string& doc = parts.at("word/document.xml");
  EXPECT_NE(doc.find("Stock Purchase Agreement"), std::string::npos);
  EXPECT_NE(doc.find("<w:numId w:val=\"1\"/>"), std::string::npos);
  EXPECT_NE(parts.at("word/footnotes.xml").find("<w:footnote w:id=\"1\">"), std::string::npos);
}

TEST(Export, ExportsAreReproducibleAndCleanOnesCarryNoMarkers) {
  const Document d = ov_fixtures::english_sample();
  auto a = clean(d, no_pages());
  auto b = clean(d, no_pages());
  ASSERT_TRUE(a && b);
  // Equality is byte for byte, so a clock time or a random value anywhere in the package would
  // fail here.
  EXPECT_EQ(*a, *b);
  const auto parts = parts_of(*a);
  for (const auto& [name, text] : parts) {
    EXPECT_EQ(text.find("_OV_"), std::string::npos) << name;
    EXPECT_EQ(text.find("w:docVar"), std::string::npos) << name;
    EXPECT_EQ(text.find("<w:ins "), std::string::npos) << name;
    EXPECT_EQ(text.find("<w:del "), std::string::npos) << name;
    EXPECT_FALSE(name.starts_with("customXml/")) << name;
  }
  EXPECT_NE(parts.at("word/settings.xml").find("<w:removePersonalInformation/>"), std::string::npos);

  // n.options() points at n.base, so n has to outlive both exports. The base equals the document,
  // so there are no changes to track.
  Negotiation n{d, {}};
  auto x = negotiation(d, no_pages(), n.options());
  auto y = negotiation(d, no_pages(), n.options());
  ASSERT_TRUE(x && y);
  EXPECT_EQ(x->bytes, y->bytes);
  const auto np = parts_of(x->bytes);
  // The counterpart of the loop above: the marker that clean exports must lack is present here.
  EXPECT_NE(np.at("word/document.xml").find("w:name=\"_OV_"), std::string::npos);
}

}  // namespace
}  // namespace ov_docx::test
