// The XML tree: node numbers, byte ranges, namespaces, refusals, nesting, and escaping.

#include <gtest/gtest.h>

#include "ov_docx/xml.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

using xml::Kind;

// Pins down the XML tree that the readers build on. Most tests parse a short text and then address
// nodes by number, so the numbering in document order is itself under test and not just a means of
// access. Byte ranges are checked by cutting them back out of the source, which shows the raw
// spelling beside the decoded value. Other tests fix which texts are refused and with what
// message, and the last one checks that escaped text reads back as it was.
std::string slice(std::string_view text, xml::Range r) { return std::string(text.substr(r.begin, r.end - r.begin)); }

// One row for each node, in number order. The value is the decoded form and the source the raw
// one, so the two differ wherever there are references, CDATA marks or CRLF line ends.
struct GoldenNode {
  std::uint32_t number;
  Kind kind;
  std::string name;   // element or instruction name
  std::string value;  // text, comment or instruction data
  std::string source; // the node's range in the text
};

// Numbers are given to nodes only. The XML declaration and the white space outside the root take
// none, so the comment before the root is 1 and the root is 2.
TEST(XmlNumbers, GoldenNumbersAndRanges) {
  // Declaration, white space and a comment outside the root; a CDATA section beside text; an
  // instruction; an empty CDATA section and an empty comment; CRLF line ends.
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
      "<!-- before -->\n"
      "<w:document " + std::string(kW) + ">\n"
      "  <w:body><w:p w:rsidR=\"00A1\"><w:r><w:t xml:space=\"preserve\"> a &amp; b </w:t></w:r></w:p>"
      "<w:p/>x<![CDATA[<raw>]]>y<?mso-application progid=\"Word.Document\"?>"
      "<![CDATA[]]><!----></w:body>\r\n"
      "</w:document>\n"
      "  <!-- after -->\n  <?tail data?>  ";
  // The added 13 and 9 are the lengths of the closing tags of w:document and w:body, which find()
  // alone would leave out of the slice. A CDATA section splits the text around it into nodes 10,
  // 11 and 12, and an empty section is still a node. Node 16 reads as one line feed while its
  // range covers both bytes of the CRLF.
  const std::vector<GoldenNode> golden = {
      {0, Kind::document, "", "", text},
      {1, Kind::comment, "", " before ", "<!-- before -->"},
      {2, Kind::element, "w:document", "", text.substr(text.find("<w:document"), text.find("</w:document>") + 13 - text.find("<w:document"))},
      {3, Kind::text, "", "\n  ", "\n  "},
      {4, Kind::element, "w:body", "", text.substr(text.find("<w:body>"), text.find("</w:body>") + 9 - text.find("<w:body>"))},
      {5, Kind::element, "w:p", "", "<w:p w:rsidR=\"00A1\"><w:r><w:t xml:space=\"preserve\"> a &amp; b </w:t></w:r></w:p>"},
      {6, Kind::element, "w:r", "", "<w:r><w:t xml:space=\"preserve\"> a &amp; b </w:t></w:r>"},
      {7, Kind::element, "w:t", "", "<w:t xml:space=\"preserve\"> a &amp; b </w:t>"},
      {8, Kind::text, "", " a & b ", " a &amp; b "},
      {9, Kind::element, "w:p", "", "<w:p/>"},
      {10, Kind::text, "", "x", "x"},
      {11, Kind::text, "", "<raw>", "<![CDATA[<raw>]]>"},
      {12, Kind::text, "", "y", "y"},
      {13, Kind::pi, "mso-application", "progid=\"Word.Document\"", "<?mso-application progid=\"Word.Document\"?>"},
      {14, Kind::text, "", "", "<![CDATA[]]>"},
      {15, Kind::comment, "", "", "<!---->"},
      {16, Kind::text, "", "\n", "\r\n"},
      {17, Kind::comment, "", " after ", "<!-- after -->"},
      {18, Kind::pi, "tail", "data", "<?tail data?>"},
  };
  // The second round puts three bytes in front. The numbers must stay the same, and the ranges
  // must count from the start of the full text, mark included.
  for (std::string_view bom : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(bom.empty() ? "without a byte order mark" : "after a byte order mark");
    const std::string full = std::string(bom) + text;
    xml::Tree tree = tree_of(full);
    // Nineteen nodes, 0 to 18. An extra or lost node would shift the rows after it, so the test
    // stops here.
    ASSERT_EQ(tree.size(), golden.size());
    for (const GoldenNode& g : golden) {
      xml::Node n = tree.node(g.number);
      SCOPED_TRACE("node " + std::to_string(g.number));
      EXPECT_EQ(n.number(), g.number);
      EXPECT_EQ(n.kind(), g.kind);
      EXPECT_EQ(n.name(), g.name);
      EXPECT_EQ(n.value(), g.value);
      // The document's range includes the byte order mark, which the golden text lacks, so node 0
      // is checked by its bounds.
      if (g.number == 0)
        EXPECT_EQ(n.range(), (xml::Range{0, full.size()}));
      else
        EXPECT_EQ(slice(full, n.range()), g.source);
    }
    // CDATA and plain text share one kind; this flag is the only way shown here to tell them
    // apart.
    EXPECT_TRUE(tree.node(11).is_cdata());
    EXPECT_FALSE(tree.node(10).is_cdata());
    // A number past the last node gives an empty handle, not a failure.
    EXPECT_FALSE(tree.node(19));
    EXPECT_EQ(tree.root().number(), 2u);
  }
}

TEST(XmlNumbers, ElementsWithoutNodesInsideStillSpanTheirClosingTag) {
  // An XML declaration inside an element is no node; the element still ends at its own tag.
  const std::string text = "<a><b><?xml version=\"1.0\"?></b ><c x='>' y=\"/>\"/></a>";
  xml::Tree tree = tree_of(text);
  // Four nodes: the document, a, b and c. With no child in b, its end cannot be worked out from
  // the last node inside it.
  ASSERT_EQ(tree.size(), 4u);
  EXPECT_EQ(slice(text, tree.node(2).range()), "<b><?xml version=\"1.0\"?></b >");
  // The tag's end must not be taken from a bracket inside a quoted value; both attributes contain
  // one.
  EXPECT_EQ(slice(text, tree.node(3).range()), "<c x='>' y=\"/>\"/>");
  EXPECT_EQ(slice(text, tree.node(1).range()), text);
}

TEST(XmlNames, PrefixesResolveByTheDeclarationsInScope) {
  // There is no white space between the tags, so the elements number 1 to 10 without gaps. The
  // inner element rebinds both the default namespace and p, and p:after checks that the outer
  // binding is back once inner has closed.
  const std::string text =
      "<root xmlns=\"urn:default\" xmlns:p=\"urn:p\" plain=\"1\" p:qualified=\"2\">"
      "<child/>"
      "<p:child p:a=\"3\" b=\"4\"/>"
      "<inner xmlns=\"urn:inner\" xmlns:p=\"urn:other\"><p:x/><y/></inner>"
      "<reset xmlns=\"\"><z/></reset>"
      "<q:unbound xmlns:w=\"urn:w\" xml:space=\"preserve\"/>"
      "<p:after/>"
      "</root>";
  xml::Tree tree = tree_of(text);
  struct Expect {
    std::uint32_t number;
    std::string ns, local;
  };
  // Number 9 has a prefix that is declared nowhere: it gets an empty namespace and still loses the
  // prefix from its local name. Number 8 inherits the undeclared default from reset.
  const Expect elements[] = {
      {1, "urn:default", "root"}, {2, "urn:default", "child"}, {3, "urn:p", "child"},
      {4, "urn:inner", "inner"},  {5, "urn:other", "x"},       {6, "urn:inner", "y"},
      {7, "", "reset"},           {8, "", "z"},                {9, "", "unbound"},
      {10, "urn:p", "after"},
  };
  for (const Expect& e : elements) {
    xml::Node n = tree.node(e.number);
    EXPECT_EQ(n.ns(), e.ns) << e.number;
    EXPECT_EQ(n.local(), e.local) << e.number;
    EXPECT_TRUE(n.is(e.ns, e.local)) << e.number;
  }
  xml::Node root = tree.root();
  EXPECT_EQ(root.attr("plain"), "1");
  EXPECT_EQ(root.attr("urn:p", "qualified"), "2");
  EXPECT_FALSE(root.attr("qualified")) << "a prefixed attribute is not found without its namespace";
  EXPECT_FALSE(root.attr("urn:default", "plain")) << "the default namespace does not apply to attributes";
  xml::Node pc = tree.node(3);
  EXPECT_EQ(pc.attr("urn:p", "a"), "3");
  EXPECT_EQ(pc.attr("b"), "4");
  // The xml prefix needs no declaration in the text.
  EXPECT_EQ(tree.node(9).attr("http://www.w3.org/XML/1998/namespace", "space"), "preserve");
  std::vector<std::string> names;
  for (const xml::Attribute& a : root.attributes()) names.push_back(std::string(a.name) + "|" + std::string(a.ns));
  // Namespace declarations are listed among the attributes, in source order and under the
  // namespace reserved for them, so code that walks the attributes has to expect them.
  EXPECT_EQ(names, (std::vector<std::string>{"xmlns|http://www.w3.org/2000/xmlns/", "xmlns:p|http://www.w3.org/2000/xmlns/",
                                             "plain|", "p:qualified|urn:p"}));
}

TEST(XmlText, WhiteSpaceReferencesAndLineEnds) {
  // The four runs cover a single space, character and named references, the three line-end forms
  // and an unknown entity, which stays as written instead of failing the parse.
  const std::string text = std::string("<w:r ") + std::string(kW) +
                           "><w:t xml:space=\"preserve\"> </w:t>\n\t<w:t>A&#x42;&#67;&lt;&gt;&quot;&apos;</w:t>"
                           "<w:t a=\"x\ty\r\nz\">l1\r\nl2\rl3</w:t><w:t>&unknown;</w:t></w:r>";
  xml::Tree tree = tree_of(text);
  std::vector<std::string> texts;
  for (xml::Node t : tree.root().elements()) texts.push_back(t.text());
  EXPECT_EQ(texts, (std::vector<std::string>{" ", "ABC<>\"'", "l1\nl2\nl3", "&unknown;"}));
  // The white space between the two runs is a node of its own.
  EXPECT_EQ(tree.node(4).kind(), Kind::text);
  EXPECT_EQ(tree.node(4).value(), "\n\t");
  xml::Node third = tree.node(7);
  // The CRLF gives one space. In the opposite order its two characters would become two.
  EXPECT_EQ(third.attr("a"), "x y z") << "line ends are joined before white space becomes spaces";
}

TEST(XmlNavigation, ChildrenElementsDescendantsAndParents) {
  // The numbers are a 1, b 2, text 3, c 4, text 5, comment 6, d 7, e 8 and the tail 9.
  xml::Tree tree = tree_of("<a><b>1<c/>2</b><!--n--><d><e/></d>tail</a>");
  xml::Node a = tree.root();
  std::vector<std::uint32_t> children, elements, descendants, descendant_elements;
  for (xml::Node n : a.children()) children.push_back(n.number());
  for (xml::Node n : a.elements()) elements.push_back(n.number());
  for (xml::Node n : a.descendants()) descendants.push_back(n.number());
  for (xml::Node n : a.descendant_elements()) descendant_elements.push_back(n.number());
  EXPECT_EQ(children, (std::vector<std::uint32_t>{2, 6, 7, 9}));
  EXPECT_EQ(elements, (std::vector<std::uint32_t>{2, 7}));
  // The walk starts with the node itself, so a caller who wants only what lies inside must skip
  // the first.
  EXPECT_EQ(descendants, (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(descendant_elements, (std::vector<std::uint32_t>{1, 2, 4, 7, 8}));
  xml::Node b = tree.node(2);
  // The text on both sides of the empty c is joined.
  EXPECT_EQ(b.text(), "12");
  EXPECT_EQ(b.first_child().value(), "1");
  EXPECT_EQ(b.next_sibling().kind(), Kind::comment);
  EXPECT_FALSE(tree.node(9).next_sibling());
  EXPECT_EQ(tree.node(4).parent(), b);
  EXPECT_EQ(a.parent(), tree.document());
  // The parent chain ends here: the root's parent is the document node, which has none.
  EXPECT_FALSE(tree.document().parent());
  EXPECT_EQ(a.child("", "d").number(), 7u);
  EXPECT_FALSE(a.child("", "e")) << "only children, not deeper elements";
  EXPECT_TRUE(tree.node(8).children().empty());
  // A missing node answers nothing and never fails.
  xml::Node none = a.child("", "missing");
  EXPECT_FALSE(none);
  EXPECT_FALSE(none.child("", "x"));
  EXPECT_FALSE(none.attr("x"));
  EXPECT_TRUE(none.elements().empty());
  EXPECT_EQ(none.text(), "");
  // Handles outlive a move of their tree.
  xml::Tree moved = std::move(tree);
  // The handle was taken from the old tree object, so it must not depend on that object's address.
  EXPECT_EQ(b.text(), "12");
  EXPECT_EQ(moved.node(2), b);
}

TEST(XmlRefusals, DocumentTypeDeclarationsAreNeverRead) {
  // Expanded, lol3 would be ten times ten copies of lol. The refusal comes with the declaration
  // itself, so no entity is ever replaced.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
      "<!ENTITY lol2 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
      "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">]><lolz>&lol3;</lolz>";
  const std::pair<std::string, std::string> cases[] = {
      {"a plain declaration", "<!DOCTYPE w:document><w:document/>"},
      {"nested internal entities", laughs},
      {"an external entity", "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>"},
      {"a parameter entity", "<!DOCTYPE r [<!ENTITY % p SYSTEM \"http://example.com/p.dtd\"> %p;]><r/>"},
      {"an external subset", "<!DOCTYPE r SYSTEM \"r.dtd\"><r/>"},
      {"a declaration after a comment", "<!-- c --><!DOCTYPE r><r/>"},
  };
  for (const auto& [what, text] : cases) {
    auto tree = xml::parse(text);
    ASSERT_FALSE(tree) << what;
    EXPECT_TRUE(tree.error().starts_with("a document type declaration is not allowed at byte ")) << what << ": " << tree.error();
  }
  // The offset points at the start of the declaration, after the 10 bytes of the comment.
  EXPECT_EQ(xml::parse("<!-- c --><!DOCTYPE r><r/>").error(), "a document type declaration is not allowed at byte 10");
  // Inside an element the declaration is refused too, but the wording is left open here.
  auto inside = xml::parse("<r><!DOCTYPE x></r>");
  ASSERT_FALSE(inside);
}

TEST(XmlRefusals, MalformedTextGivesTheParsersMessageAndOffset) {
  // Offsets count from the first byte of the input: the mismatch at 5 moves to 8 behind a
  // three-byte mark. A mismatch points at the name in the closing tag, and the unclosed attribute
  // at the first byte of its value.
  const std::pair<std::string, std::string> cases[] = {
      {"", "no document element found at byte 0"},
      {"   ", "no document element found at byte 2"},
      {"<a></b>", "start-end tags mismatch at byte 5"},
      {"\xEF\xBB\xBF<a></b>", "start-end tags mismatch at byte 8"},
      {"<a><b></a>", "start-end tags mismatch at byte 8"},
      {"<a x=\"1></a>", "error parsing element attribute at byte 6"},
  };
  for (const auto& [text, message] : cases) {
    auto tree = xml::parse(text);
    ASSERT_FALSE(tree) << text;
    EXPECT_EQ(tree.error(), message) << text;
  }
  // For these only the failure and the presence of an offset are fixed, not the words.
  for (std::string_view text : {"<a>", "<a", "<a><!-- open </a>", "not xml"}) {
    auto tree = xml::parse(text);
    ASSERT_FALSE(tree) << text;
    EXPECT_NE(tree.error().find(" at byte "), std::string::npos) << tree.error();
  }
}

// Each level costs 7 bytes, three to open and four to close, and the innermost element starts at
// three times the depth less one.
std::string nested(std::size_t depth) {
  std::string out;
  out.reserve(depth * 7);
  for (std::size_t i = 0; i < depth; ++i) out += "<e>";
  for (std::size_t i = 0; i < depth; ++i) out += "</e>";
  return out;
}

TEST(XmlRefusals, NestingDeeperThanTwoHundredFiftySixLevels) {
  auto ok = xml::parse(nested(256));
  ASSERT_TRUE(ok) << ok.error();
  // The extra node is the document, which does not count towards the limit.
  EXPECT_EQ(ok->size(), 257u);
  // Node 256 is the innermost element, from byte 765 to 772.
  EXPECT_EQ(ok->node(256).range(), (xml::Range{255 * 3, 255 * 3 + 7}));
  // One level too many tests the exact border; a million checks that extreme depth comes back as
  // an ordinary error and does not exhaust the stack.
  for (std::size_t depth : {std::size_t{257}, std::size_t{1'000'000}}) {
    auto deep = xml::parse(nested(depth));
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error(), "elements nest more than 256 deep") << depth;
  }
  // Text and comments do not count as levels.
  std::string mixed = nested(255);
  // The insertion point is just after the last opening tag, so the new element is level 256. Its
  // text and comment lie one deeper and would break the limit if they counted.
  mixed.insert(255 * 3, "<last>t<!--c--></last>");
  EXPECT_TRUE(xml::parse(mixed));
}

TEST(XmlEscape, EntitiesForMarkupDroppedControlsAndTheRestCopied) {
  // The length 19 is needed because the string contains a zero byte, and the literal is split so
  // that the b of bell is not read as part of the hex escape. Apostrophes stay as they are, while
  // U+FFFE and U+FFFF are dropped like the control characters. Escaping twice changes the text
  // again, as the ampersand case shows.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a<b>&c\"d'e", "a&lt;b&gt;&amp;c&quot;d'e"},
      {"tab\tline\nreturn\r", "tab\tline\nreturn\r"},
      {std::string("nul\0form\x0c" "bell\x07 esc\x1b", 19), "nulformbell esc"},
      {"\xEF\xBF\xBE" "x" "\xEF\xBF\xBF", "x"},
      {"\xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x98\x80 \xC3\xA9", "\xE2\x80\x9Cquoted\xE2\x80\x9D \xF0\x9F\x98\x80 \xC3\xA9"},
      {"&amp;", "&amp;amp;"},
      {"bad\xFFutf", "bad\xEF\xBF\xBDutf"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(xml::esc(in), out) << in;
  std::string appended = "<w:t>";
  // This form adds to the end of what the string already holds and leaves the markup in front
  // unescaped.
  xml::esc_to(appended, "a&b");
  EXPECT_EQ(appended, "<w:t>a&amp;b");
  // What is escaped reads back as the text it came from, as element content and as an attribute.
  const std::string original = "x < y & \"z\" > 'w'\ttab";
  xml::Tree tree = tree_of("<t a=\"" + xml::esc(original) + "\">" + xml::esc(original) + "</t>");
  EXPECT_EQ(tree.root().text(), original);
  // The tab is written as a plain byte, not as a reference, so the round trip is exact for content
  // but not for attributes.
  EXPECT_EQ(tree.root().attr("a"), "x < y & \"z\" > 'w' tab") << "tabs in attributes read as spaces";
}

}  // namespace
}  // namespace ov_docx::test
