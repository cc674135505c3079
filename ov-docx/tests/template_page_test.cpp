// The template reader: the pipeline and its report, page setup, headers and footers, pictures,
// building blocks and the other parts, and new documents.

#include <gtest/gtest.h>

#include "template_support.hpp"

namespace ov_docx::test {
namespace {

// Wraps `inner` in a section element. Placed straight in a body it is the last section; placed
// inside a paragraph's `w:pPr` it ends an earlier one, which is how the tests below build several
// sections.
std::string sect(std::string_view inner) { return "<w:sectPr>" + std::string(inner) + "</w:sectPr>"; }

// A PNG's first bytes and some more.
std::string png(std::size_t size = 64) {
  // The eight bytes of the PNG signature. They hold no zero byte, so building the string from a
  // plain literal keeps them all.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  // Padding is appended after the signature, so `size` must be at least 8 or the signature itself
  // is cut short. What follows it is no real image data; the tests need only the signature and an
  // exact length.
  bytes.resize(size, 'x');
  return bytes;
}

constexpr std::string_view kPic =
    "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"";

// The graphic inside a drawing. `rid` must be an `Id` in the relationships of the part that holds
// the drawing, not those of the main document; `pictured` supplies `rIdImg`.
std::string blip(std::string_view rid) {
  return "<a:graphic " + std::string(kA) + "><a:graphicData><pic:pic " + std::string(kPic) +
         "><pic:blipFill><a:blip r:embed=\"" + std::string(rid) + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>";
}

// A run with a picture in line with the text. Sizes are in EMU, 914400 to the inch or 635 to a
// twip, and are passed as text so that a test can give odd values. `doc_pr` is a whole element,
// and the default has neither name nor description.
std::string inline_drawing(std::string_view cx, std::string_view cy, std::string_view doc_pr = "<wp:docPr id=\"1\"/>",
                           std::string_view rid = "rIdImg") {
  return "<w:r><w:drawing><wp:inline><wp:extent cx=\"" + std::string(cx) + "\" cy=\"" + std::string(cy) + "\"/>" +
         std::string(doc_pr) + blip(rid) + "</wp:inline></w:drawing></w:r>";
}

// A run with a floating picture. `h` and `v` are whole `wp:positionH` and `wp:positionV` elements,
// or empty to leave the position out. The default size is 1440 by 720 twips.
std::string anchor(std::string_view h, std::string_view v, std::string_view extra = "", std::string_view cx = "914400",
                   std::string_view cy = "457200") {
  // `extra` lands directly behind the `behindDoc` attribute, so it needs a leading space. The
  // `descr` text is what the tests expect back as the picture's alt text and as its name in the
  // report.
  return "<w:r><w:drawing><wp:anchor behindDoc=\"1\"" + std::string(extra) + ">" + std::string(h) + std::string(v) +
         "<wp:extent cx=\"" + std::string(cx) + "\" cy=\"" + std::string(cy) + "\"/><wp:docPr id=\"2\" name=\"Picture 2\" descr=\"Logo\"/>" +
         blip("rIdImg") + "</wp:anchor></w:drawing></w:r>";
}

// A template whose default header (or footer) holds `inner` with one picture of `media` bytes.
Dotx pictured(std::string_view kind, std::string_view inner, std::string media = png(),
              std::string_view media_name = "media/image1.png", std::string_view section = "") {
  Dotx d;
  // The expected positions in the picture tests come from this page: 11906 by 16838 twips, margins
  // of 1418 except 1531 at the bottom, and 709 to the header and the footer. Change a number here
  // and those sums change too. `section` goes in after the default reference, so a caller can add
  // references and flags such as `w:titlePg`.
  d.body = "<w:p/>" + sect("<w:" + std::string(kind) + "Reference w:type=\"default\" r:id=\"rIdH\"/>" + std::string(section) +
                           "<w:pgSz w:w=\"11906\" w:h=\"16838\"/><w:pgMar w:top=\"1418\" w:right=\"1418\" w:bottom=\"1531\" "
                           "w:left=\"1418\" w:header=\"709\" w:footer=\"709\" w:gutter=\"0\"/>");
  d.marginal(kind, "rIdH", inner);
  // The relationships belong to the header or footer part, so their path is built from its id
  // `rIdH`. A further header or footer with a picture needs its own entry, as
  // FirstAndEvenPagePictures adds.
  d.parts["_rels/rIdH.xml.rels"] =
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rIdImg\" Type=\"" +
      std::string(kRelType) + "image\" Target=\"" + std::string(media_name) + "\"/></Relationships>";
  // The same name serves as relationship target and as part name; if the two differed, the picture
  // could not be found.
  d.parts[std::string(media_name)] = std::move(media);
  return d;
}

TEST(TemplatePipeline, FileKindAndFailures) {
  // `type` is the content type given to the main part, and nullopt stands for none. Both template
  // types are called a template; a plain document and a missing type share the other wording.
  struct Case {
    std::optional<std::string> type;
    std::string_view detail;
  };
  const Case cases[] = {
      {std::string(kTemplateType), "a Word template"},
      {"application/vnd.ms-word.template.macroEnabledTemplate.main+xml", "a Word template"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml", "a Word document, used as a template"},
      {std::nullopt, "a Word document, used as a template"},
  };
  for (const Case& c : cases) {
    Dotx d;
    d.content_type = c.type;
    auto t = read_template(d.bytes(), "Letter.docx");
    ASSERT_TRUE(t) << t.error().text();
    // The file itself is the first item of the report, with its name in curly quotes. The same
    // name is also kept, without quotes, as the report's template name and as the source of the
    // house style.
    EXPECT_EQ(t->report.items.at(0).what, "\u201cLetter.docx\u201d");
    EXPECT_EQ(t->report.items.at(0).detail, c.detail);
    EXPECT_EQ(t->report.template_name, "Letter.docx");
    EXPECT_EQ(t->house.source, "Letter.docx");
  }
  // Two prefixes are stacked here, one for the import and one for the package. Only the start is
  // compared, because the rest is the detail of the zip failure.
  auto no_zip = read_template(bytes("%PDF-1.7"));
  ASSERT_FALSE(no_zip);
  EXPECT_TRUE(no_zip.error().text().starts_with("not a Word document: not a zip package: ")) << no_zip.error().text();

  // A valid package whose relationships lead to a main part without `w:body`. It gets past the zip
  // and relationship steps, so the failure must come from the check for a body.
  auto p = package_of({{"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                                       "<Relationship Id=\"r\" Type=\"x/officeDocument\" Target=\"word/document.xml\"/></Relationships>"},
                       {"word/document.xml", "<w:document " + std::string(kW) + "/>"}});
  auto no_body = read_template(p.write());
  ASSERT_FALSE(no_body);
  EXPECT_EQ(no_body.error().text(), "not a Word document: the main part has no body");

  // An unclosed element in the styles makes the whole import fail, and the error names the part
  // concerned.
  Dotx broken;
  broken.styles_xml("<w:style>");
  auto bad = read_template(broken.bytes());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text().starts_with("the part word/styles.xml cannot be read: ")) << bad.error().text();
}

TEST(TemplatePipeline, AnEmptyTemplateStillImports) {
  Dotx d;
  const auto t = templ(d);
  // The order is width, height, top, right, bottom, left, header, footer, gutter. These are the
  // values used when the template has no section at all, and the page tests below expect them
  // again for a missing or unreadable attribute.
  EXPECT_EQ(t.house.setup, (ov_model::Setup{11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0}));
  EXPECT_TRUE(t.house.styles.empty());
  EXPECT_TRUE(t.house.clauses.empty());
  EXPECT_EQ(t.lang, "en");
  // Key and text are joined so that one comparison checks which items are present and in what
  // order. There is no page item, because without a section nothing about the page was taken from
  // the template.
  std::vector<std::string> keys;
  for (const auto& i : t.report.items) keys.push_back(i.key + ":" + i.what);
  const std::vector<std::string> want = {"file:\u201cTest.dotx\u201d", "styles:styles", "numbering:clause numbering",
                                         "header:headers and footers"};
  EXPECT_EQ(keys, want);
  // This compares serialized text, so it also fixes the order of the JSON members, template before
  // items and key before outcome.
  EXPECT_TRUE(t.report.to_json().dump().starts_with(R"({"template":"Test.dotx","items":[{"key":"file","outcome":"taken")"));
}

TEST(TemplatePipeline, LanguageOfNewDocuments) {
  // The language is the part before the first hyphen or underscore, in lower case: EN_us gives en.
  // For "-x" that part is empty, and the fallback en is used.
  for (auto [tag, want] : {std::pair{"de-CH", "de"}, {"EN_us", "en"}, {"es-ES", "es"}, {"-x", "en"}, {"pt", "pt"}}) {
    Dotx d;
    d.styles_xml(std::string("<w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val=\"") + tag +
                 "\"/></w:rPr></w:rPrDefault></w:docDefaults>");
    EXPECT_EQ(templ(d).lang, want) << tag;
  }
}

TEST(TemplatePage, SetupFromTheLastSection) {
  // `whats` lists the things reported as not carried over as they stand. The first page item, for
  // size and margins, is checked separately in the loop.
  struct Case {
    std::string body;
    ov_model::Setup setup;
    std::vector<std::string> whats;  // the "page" items after the first
  };
  // Attributes left out here must come back as the defaults, which lets a case set a single
  // margin.
  const auto m = [](std::string_view attrs) { return "<w:pgMar " + std::string(attrs) + "/>"; };
  // Sizes are clamped: 40000 by 1000 becomes 31680 by 1440. A top margin of -1440 is kept and
  // reported as fixed, while a left one of -100 becomes 0, and 1440.5 rounds to 1441. Text that is
  // no number falls back to the default, as with "abc" and "inf". A single column, a default grid
  // and decimal page numbers are not worth a report. In the last case the two sections inside
  // paragraphs count towards the three, but only the final one sets the page.
  const std::vector<Case> cases = {
      {"<w:p/>", {11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0}, {}},
      {sect("<w:pgSz w:w=\"12240\" w:h=\"15840\"/>" + m("w:top=\"1440\" w:right=\"1440\" w:left=\"1440\"")),
       {12240, 15840, 1440, 1440, 1531, 1440, 709, 709, 0}, {}},
      {sect("<w:pgSz w:w=\"40000\" w:h=\"1000\"/>" + m("w:top=\"-1440\" w:left=\"-100\" w:gutter=\"720\" w:header=\"1440.5\"")),
       {31680, 1440, -1440, 1418, 1531, 0, 1441, 709, 720}, {"a fixed top or bottom margin", "a gutter"}},
      {sect("<w:pgSz w:w=\"abc\"/>" + m("w:gutter=\"-5\" w:right=\"inf\"")), {11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0}, {}},
      {sect("<w:cols w:num=\"2\"/><w:lnNumType/><w:pgBorders/><w:docGrid w:type=\"lines\"/><w:pgNumType w:fmt=\"lowerRoman\"/>"),
       {11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0},
       {"columns", "line numbers", "page borders", "a document grid", "the page number format or start"}},
      {sect("<w:cols w:num=\"1\"/><w:docGrid w:type=\"default\"/><w:pgNumType w:fmt=\"decimal\"/>"),
       {11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0}, {}},
      {sect("<w:cols w:num=\"two\"/><w:docGrid/><w:pgNumType w:start=\"1\"/>"),
       {11906, 16838, 1418, 1418, 1531, 1418, 709, 709, 0}, {"the page number format or start"}},
      {"<w:p><w:pPr>" + sect("<w:pgSz w:w=\"5000\" w:h=\"5000\"/>") + "</w:pPr></w:p><w:p><w:pPr>" + sect("") + "</w:pPr></w:p>" +
           sect("<w:pgSz w:w=\"16838\" w:h=\"11906\"/>"),
       {16838, 11906, 1418, 1418, 1531, 1418, 709, 709, 0}, {"3 sections"}},
  };
  for (const Case& c : cases) {
    Dotx d;
    d.body = c.body;
    const auto t = templ(d);
    EXPECT_EQ(t.house.setup, c.setup) << c.body;
    const auto got = items(t, "page");
    std::vector<std::string> whats;
    // Starts at 1 to skip the size and margins item, which is compared on its own below.
    for (std::size_t i = 1; i < got.size(); ++i) whats.push_back(got[i].what);
    // This body has no section, so there must be no page items, and the checks on the first item
    // would have nothing to read.
    if (c.body == "<w:p/>") {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_FALSE(got.empty()) << c.body;
    EXPECT_EQ(got[0].what, "page size and margins");
    EXPECT_EQ(whats, c.whats) << c.body;
  }
  // The sides are A4's swapped and there is no `w:orient`, so both the paper name and "landscape"
  // have to come from the numbers. With about 567 twips to a centimetre, 1418 reads as 2.5 cm,
  // 1531 as 2.7 and 709 as 1.25.
  Dotx landscape;
  landscape.body = sect("<w:pgSz w:w=\"16838\" w:h=\"11906\"/><w:pgMar w:top=\"1418\" w:right=\"1418\" w:bottom=\"1531\" "
                        "w:left=\"1418\" w:header=\"709\" w:footer=\"709\" w:gutter=\"0\"/>");
  EXPECT_EQ(items(templ(landscape), "page").at(0).detail,
            "A4, landscape; margins top 2.5 cm, right 2.5 cm, bottom 2.7 cm, left 2.5 cm; header 1.25 cm and footer 1.25 cm from the edge");
}

TEST(TemplatePage, TooNarrowATextIsRefused) {
  Dotx d;
  // The gutter takes away from the text width too: 4000 - 1500 - 1500 - 281 leaves 719 twips, one
  // short of half an inch.
  d.body = sect("<w:pgSz w:w=\"4000\" w:h=\"16838\"/><w:pgMar w:left=\"1500\" w:right=\"1500\" w:gutter=\"281\"/>");
  auto t = read_template(d.bytes());
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(),
            "the import made a document the editor cannot hold (less than half an inch of text width); please report this file");
  // One twip less gutter leaves exactly 720, which is accepted, so the limit itself is allowed.
  d.body = sect("<w:pgSz w:w=\"4000\" w:h=\"16838\"/><w:pgMar w:left=\"1500\" w:right=\"1500\" w:gutter=\"280\"/>");
  EXPECT_TRUE(read_template(d.bytes()));
}

TEST(TemplateHeaders, PartsSettingsAndNotes) {
  Dotx d;
  // `w:titlePg` is set without any reference of type first. The first page then counts as having
  // its own, empty header and footer, which is the "0 parts" in the report.
  d.body = sect(R"(<w:headerReference w:type="default" r:id="h1"/><w:footerReference w:type="default" r:id="f1"/>)"
                R"(<w:headerReference w:type="even" r:id="h2"/><w:titlePg/>)");
  // The tab splits the text into two parts, Acme and Draft. With the centred page number in the
  // footer that makes the three parts reported for every page.
  d.marginal("header", "h1", "<w:p><w:r><w:t>Acme</w:t><w:tab/><w:t>Draft</w:t></w:r></w:p>");
  d.marginal("footer", "f1", R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:fldSimple w:instr="PAGE"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>)");
  d.marginal("header", "h2", "<w:p><w:r><w:t>Even</w:t></w:r></w:p>");
  // Without `w:evenAndOddHeaders` the even header would not be in use, and the report would say
  // "every page" with no mention of odd pages, as in the plain case below.
  d.settings(R"(<w:evenAndOddHeaders/><w:defaultTabStop w:val="720"/>)");
  const auto t = templ(d);
  EXPECT_EQ(t.house.default_tab_tw, 720u);
  ASSERT_TRUE(t.page.even);
  EXPECT_EQ(t.page.even->header.left, "Even");
  EXPECT_EQ(items(t, "header").at(0).detail,
            "every page (odd pages): 3 parts; the first page its own: 0 parts; even pages their own: 1 part");

  // Readable values are held between 72 and 4320 twips, so 10 becomes 72. Text that is no number
  // and negative values are not clamped; they give the default 709. A leading plus is accepted.
  for (auto [value, want] : {std::pair{"10", 72u}, {"99999", 4320u}, {"abc", 709u}, {"+720", 720u}, {"-5", 709u}}) {
    Dotx s;
    s.settings(std::string("<w:defaultTabStop w:val=\"") + value + "\"/>");
    EXPECT_EQ(templ(s).house.default_tab_tw, want) << value;
  }
  Dotx plain;
  // A reference without `w:type` counts as the default one. The page number field has no cached
  // result here and is still counted as a part.
  plain.body = sect(R"(<w:footerReference r:id="f1"/>)");
  plain.marginal("footer", "f1", R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:fldSimple w:instr="PAGE"/></w:p>)");
  EXPECT_EQ(items(templ(plain), "header").at(0).detail, "every page: 1 part");

  Dotx varying;
  // Two sections with different headers. Only one set can be kept, so the last section's is used
  // and the difference is reported as a second item.
  varying.body = "<w:p><w:pPr>" + sect(R"(<w:headerReference r:id="h1"/>)") + "</w:pPr></w:p>" + sect(R"(<w:headerReference r:id="h2"/>)");
  varying.marginal("header", "h1", "<w:p><w:r><w:t>One</w:t></w:r></w:p>");
  varying.marginal("header", "h2", "<w:p><w:r><w:t>Two</w:t></w:r></w:p>");
  const auto v = items(templ(varying), "header");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].outcome, tpl::Outcome::left);
  EXPECT_EQ(v[1].what, "headers and footers that change from section to section");
  EXPECT_EQ(v[1].detail, "the last section's are on every page here");

  Dotx broken;
  // Settings that are not well formed make the import fail; they are not quietly replaced by
  // defaults.
  broken.settings("<w:defaultTabStop");
  EXPECT_FALSE(read_template(broken.bytes()));
}

TEST(TemplatePictures, InlineLogosSitAtTheFirstLine) {
  // One inch by half an inch, no docPr attributes.
  const auto header = templ(pictured("header", "<w:p>" + inline_drawing("914400", "457200") + "</w:p>"));
  ASSERT_EQ(header.house.images.size(), 1u);
  const auto& i = header.house.images[0];
  EXPECT_EQ(i.pages, "all");
  EXPECT_EQ(i.part, "header");
  EXPECT_EQ(i.kind, "png");
  // 914400 / 635 = 1440 twips wide and 457200 / 635 = 720 high.
  EXPECT_EQ(i.width_tw, 1440);
  EXPECT_EQ(i.height_tw, 720);
  // A picture in the text has no position of its own, so it is given that of the header's first
  // line: the left margin across and the header distance down. Since this is an estimate, the
  // outcome below is approximated and not taken.
  EXPECT_EQ(i.x_tw, 1418);
  EXPECT_EQ(i.y_tw, 709);
  EXPECT_TRUE(i.inline_);
  EXPECT_FALSE(i.behind);
  EXPECT_EQ(i.alt, "");
  EXPECT_EQ(i.bytes(), bytes(png()));
  const auto got = items(header, "image");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].outcome, tpl::Outcome::approximated);
  EXPECT_EQ(got[0].what, "the picture in every page's header");
  EXPECT_EQ(got[0].detail,
            "2.54 \u00d7 1.27 cm at 2.5 cm from the left and 1.25 cm from the top; in line with the text: placed at the first line of the header");

  const auto footer = templ(pictured("footer", "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + inline_drawing("914400", "457200") + "</w:p>"));
  ASSERT_EQ(footer.house.images.size(), 1u);
  // The paragraph is centred, so the picture is centred between the margins: (1418 + 10488 - 1440)
  // / 2 = 5233.
  EXPECT_EQ(footer.house.images[0].x_tw, (1418 + 11906 - 1418 - 1440) / 2);
  // In a footer the bottom edge of the picture rests on the footer distance: 16838 - 709 - 720 =
  // 15409.
  EXPECT_EQ(footer.house.images[0].y_tw, 16838 - 709 - 720);
}

TEST(TemplatePictures, AnchorsByPageAndMargin) {
  // `x` and `y` are the expected top left corner in twips from the page corner. `note` says
  // whether the height had to be guessed from the paragraph, which makes the outcome approximated.
  struct Case {
    std::string h;
    std::string v;
    std::int32_t x;
    std::int32_t y;
    bool note;
  };
  // Offsets are EMU divided by 635, and spaces around them are ignored: 635000 gives 1000.
  // Alignment works within the named area, so the centre of the right margin is (10488 + 11906 -
  // 1440) / 2 = 10477. A picture may start left of the page: -635 gives -1. A missing or
  // line-based vertical position counts from the header's first line at 709, so 6350 gives 719
  // with a note. A missing horizontal position means the left margin and needs no note, as the
  // last case shows.
  const std::vector<Case> cases = {
      {R"(<wp:positionH relativeFrom="page"><wp:posOffset>635000</wp:posOffset></wp:positionH>)",
       R"(<wp:positionV relativeFrom="page"><wp:posOffset> 635000 </wp:posOffset></wp:positionV>)", 1000, 1000, false},
      {R"(<wp:positionH relativeFrom="margin"><wp:align>right</wp:align></wp:positionH>)",
       R"(<wp:positionV relativeFrom="margin"><wp:align>bottom</wp:align></wp:positionV>)", 11906 - 1418 - 1440, 16838 - 1531 - 720, false},
      {R"(<wp:positionH relativeFrom="rightMargin"><wp:align>center</wp:align></wp:positionH>)",
       R"(<wp:positionV relativeFrom="topMargin"><wp:align>center</wp:align></wp:positionV>)", (11906 - 1418 + 11906 - 1440) / 2,
       (0 + 1418 - 720) / 2, false},
      {R"(<wp:positionH relativeFrom="leftMargin"><wp:posOffset>-635</wp:posOffset></wp:positionH>)", "", -1, 709, true},
      {"", R"(<wp:positionV relativeFrom="line"><wp:posOffset>6350</wp:posOffset></wp:positionV>)", 1418, 719, true},
      {"", R"(<wp:positionV relativeFrom="bottomMargin"><wp:align>top</wp:align></wp:positionV>)", 1418, 16838 - 1531, false},
  };
  for (const Case& c : cases) {
    const auto t = templ(pictured("header", "<w:p>" + anchor(c.h, c.v) + "</w:p>"));
    ASSERT_EQ(t.house.images.size(), 1u) << c.h << c.v;
    const auto& i = t.house.images[0];
    EXPECT_EQ(i.x_tw, c.x) << c.h;
    EXPECT_EQ(i.y_tw, c.y) << c.v;
    EXPECT_TRUE(i.behind);
    EXPECT_FALSE(i.inline_);
    EXPECT_EQ(i.alt, "Logo");
    const auto item = items(t, "image").at(0);
    EXPECT_EQ(item.outcome, c.note ? tpl::Outcome::approximated : tpl::Outcome::taken) << c.h << c.v;
    EXPECT_EQ(item.what, "the picture \u201cLogo\u201d in every page's header");
    if (c.note) {
      EXPECT_TRUE(item.detail.ends_with("; placed from its header paragraph: taken as the header's first line")) << item.detail;
    }
  }
  // In a footer, the paragraph line is the first line above the footer distance.
  const auto footer = templ(pictured("footer", "<w:p>" + anchor("", "") + "</w:p>"));
  // 16838 - 709 - 240 = 15889, where 240 twips stand for the height of one line. Unlike the
  // picture in the text above, the anchored one has its top here, not its bottom.
  EXPECT_EQ(footer.house.images.at(0).y_tw, 16838 - 709 - 240);
}

TEST(TemplatePictures, HugeValuesAreHeldInTheirFields) {
  // The offsets are the two ends of the signed 64-bit range, and the width does not even fit in 64
  // bits. After division by 635 they are still far outside 32 bits, so they must end at the limits
  // and not wrap round.
  const auto t = templ(pictured(
      "header",
      "<w:p>" +
          anchor(R"(<wp:positionH relativeFrom="page"><wp:posOffset>9223372036854775807</wp:posOffset></wp:positionH>)",
                 R"(<wp:positionV relativeFrom="page"><wp:posOffset>-9223372036854775808</wp:posOffset></wp:positionV>)", "",
                 "99999999999999999999999", "-99999999999999") +
          "</w:p>"));
  ASSERT_EQ(t.house.images.size(), 1u);
  const auto& i = t.house.images[0];
  EXPECT_EQ(i.x_tw, 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int, so the lowest value cannot
  // be written as one int literal.
  EXPECT_EQ(i.y_tw, -2147483647 - 1);
  EXPECT_EQ(i.width_tw, 2147483647);
  EXPECT_EQ(i.height_tw, -2147483647 - 1);
  // The limits must also survive being saved and read back, or a template with such a picture
  // would import but not load again.
  auto back = ov_model::House::from_json(t.house.to_json());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, t.house);
  // A size that is no signed integer counts as 0.
  for (std::string_view cx : {"+-635", "1.5", "0x10", ""}) {
    // Only the width is odd; the height is a valid one twip. The picture is kept with width 0 and
    // not dropped.
    const auto odd = templ(pictured("header", "<w:p>" + anchor("", "", "", cx, "635") + "</w:p>"));
    EXPECT_EQ(odd.house.images.at(0).width_tw, 0) << cx;
  }
}

TEST(TemplatePictures, WhatIsNotAPictureIsReported) {
  // The report keeps the file name as it is written in the package but gives the format in lower
  // case.
  const auto emf = templ(pictured("header", "<w:p>" + inline_drawing("100", "100") + "</w:p>", "\x01\x00\x00\x00EMF", "media/image1.EMF"));
  EXPECT_TRUE(emf.house.images.empty());
  const auto e = items(emf, "image").at(0);
  EXPECT_EQ(e.outcome, tpl::Outcome::left);
  EXPECT_EQ(e.what, "the picture \u201cimage1.EMF\u201d in every page's header");
  EXPECT_EQ(e.detail, "its format (emf) cannot be shown; only PNG and JPEG pictures are taken over");

  // A drawing with a size but no `a:blip` holds no picture, so it is reported as a shape.
  const auto shape = templ(pictured("header", "<w:p><w:r><w:drawing><wp:anchor><wp:extent cx=\"1\" cy=\"1\"/></wp:anchor></w:drawing></w:r></w:p>"));
  EXPECT_EQ(items(shape, "image").at(0).what, "a shape in every page's header");
  EXPECT_EQ(items(shape, "image").at(0).detail, "only pictures are taken over");

  // Both branches of the alternate content are looked at: the choice yields the picture, and the
  // old-style `w:pict` in the fallback adds a second item. Hence one image but two report lines.
  const auto vml = templ(pictured(
      "header", "<w:p><w:r><mc:AlternateContent><mc:Choice Requires=\"wps\"><w:drawing><wp:inline><wp:extent cx=\"635\" cy=\"635\"/>" +
                    blip("rIdImg") + "</wp:inline></w:drawing></mc:Choice><mc:Fallback><w:pict/></mc:Fallback></mc:AlternateContent></w:r></w:p>"));
  EXPECT_EQ(vml.house.images.size(), 1u);
  const auto v = items(vml, "image");
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[1].what, "a drawing or watermark in every page's header");
  EXPECT_EQ(v[1].detail, "older Word drawings (VML) are not taken over");

  // The relationship id leads nowhere, so there is no file to name or check. The drawing is then
  // reported as a shape, even though it has a name.
  const auto missing = templ(pictured("header", "<w:p>" + inline_drawing("1", "1", "<wp:docPr id=\"1\" name=\"n\"/>", "rIdNone") + "</w:p>"));
  EXPECT_EQ(items(missing, "image").at(0).what, "a shape in every page's header");
}

TEST(TemplatePictures, PicturesOverSixteenMegabytesAreLeftOut) {
  // 16 shifted left by 20 is 16,777,216 bytes. A picture of exactly that size is kept and one byte
  // more is left out; both sides are tried so that the comparison cannot slip by one.
  const std::size_t limit = 16u << 20;
  const auto kept = templ(pictured("header", "<w:p>" + inline_drawing("635", "635") + "</w:p>", png(limit)));
  EXPECT_EQ(kept.house.images.size(), 1u);
  const auto left = templ(pictured("header", "<w:p>" + inline_drawing("635", "635") + "</w:p>", png(limit + 1)));
  EXPECT_TRUE(left.house.images.empty());
  const auto item = items(left, "image").at(0);
  EXPECT_EQ(item.outcome, tpl::Outcome::left);
  EXPECT_EQ(item.what, "the picture \u201cimage1.png\u201d in every page's header");
  EXPECT_EQ(item.detail, "16777217 bytes; pictures over 16 MB (16,777,216 bytes) are not taken over");
}

TEST(TemplatePictures, FirstAndEvenPagePictures) {
  // The default header is an empty paragraph, so the pictures can only come from the first page's
  // header and the even pages' footer. `w:titlePg` and, further down, `w:evenAndOddHeaders` bring
  // those two into use.
  Dotx d = pictured("header", "<w:p/>", png(), "media/image1.png",
                    R"(<w:headerReference w:type="first" r:id="rIdF"/><w:footerReference w:type="even" r:id="rIdE"/><w:titlePg/>)");
  d.marginal("header", "rIdF", "<w:p>" + inline_drawing("635", "635") + "</w:p>");
  d.marginal("footer", "rIdE", "<w:p>" + inline_drawing("635", "635") + "</w:p>");
  // Picture ids are looked up per part, so both new parts get a copy of the relationships. They
  // point to the same media file, which still gives two images because they sit in two places.
  d.parts["_rels/rIdF.xml.rels"] = d.parts["_rels/rIdH.xml.rels"];
  d.parts["_rels/rIdE.xml.rels"] = d.parts["_rels/rIdH.xml.rels"];
  d.settings("<w:evenAndOddHeaders/>");
  const auto t = templ(d);
  ASSERT_EQ(t.house.images.size(), 2u);
  // The first page's pictures come before those of even pages, in the house style as in the
  // report.
  EXPECT_EQ(t.house.images[0].pages, "first");
  EXPECT_EQ(t.house.images[0].part, "header");
  EXPECT_EQ(t.house.images[1].pages, "even");
  EXPECT_EQ(t.house.images[1].part, "footer");
  EXPECT_TRUE(items(t, "header").at(0).detail.starts_with("every page (odd pages): ")) << items(t, "header").at(0).detail;
  EXPECT_EQ(items(t, "image").at(0).what, "the picture in the first page's header");
  EXPECT_EQ(items(t, "image").at(1).what, "the picture in even pages' footer");
}

// One building block entry. An empty `name` leaves out the name element altogether, and `body`
// must bring its own `w:docPartBody` or be empty.
std::string doc_part(std::string_view name, std::string_view gallery, std::string_view category, std::string_view body) {
  return "<w:docPart><w:docPartPr>" +
         (name.empty() ? std::string() : "<w:name w:val=\"" + std::string(name) + "\"/>") + "<w:category><w:name w:val=\"" +
         std::string(category) + "\"/><w:gallery w:val=\"" + std::string(gallery) + "\"/></w:category></w:docPartPr>" + std::string(body) + "</w:docPart>";
}

TEST(TemplateBlocks, KeepsNamedBlocksWithText) {
  Dotx d;
  // Of six entries two survive. The placeholder, the one without a name and the one without
  // properties are dropped. Blank, with only spaces in General, goes too, while Empty, with no
  // body at all but filed under Mine, is kept.
  d.glossary(doc_part("Sig", "autoText", "General",
                      R"(<w:docPartBody><w:p><w:pPr><w:pStyle w:val="Closing"/></w:pPr><w:r><w:t>Yours </w:t><w:tab/><w:t>sincerely</w:t></w:r></w:p>)"
                      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>Cell</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:docPartBody>)") +
             doc_part("Blank", "autoText", "General", R"(<w:docPartBody><w:p><w:r><w:t>  </w:t></w:r></w:p></w:docPartBody>)") +
             doc_part("Ph", "placeholder", "Other", "") + doc_part("", "autoText", "Other", "") +
             "<w:docPart><w:docPartBody><w:p/></w:docPartBody></w:docPart>" + doc_part("Empty", "autoText", "Mine", ""));
  const auto t = templ(d);
  ASSERT_EQ(t.house.blocks.size(), 2u);
  const auto& sig = t.house.blocks[0];
  EXPECT_EQ(sig.name, "Sig");
  EXPECT_EQ(sig.gallery, "autoText");
  EXPECT_EQ(sig.category, "General");
  // Pairs of paragraph style and text. The space and the tab in the source come out as a single
  // space, and the paragraph in the table cell is listed after the others, with an empty style
  // because it names none.
  const std::vector<std::pair<std::string, std::string>> paras = {{"Closing", "Yours sincerely"}, {"", "Cell"}};
  EXPECT_EQ(sig.paragraphs, paras);
  EXPECT_TRUE(t.house.blocks[1].paragraphs.empty());
  const auto b = items(t, "blocks");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].what, "2 building blocks");
  EXPECT_EQ(b[0].detail, "kept with the house style (Sig, Empty); the editor cannot insert standard text blocks yet");

  // More than five names are cut to the first five and an ellipsis, though all seven blocks are
  // there.
  Dotx seven;
  std::string parts;
  for (int i = 1; i <= 7; ++i) parts += doc_part("B" + std::to_string(i), "autoText", "Mine", "");
  seven.glossary(parts);
  EXPECT_EQ(items(templ(seven), "blocks").at(0).detail,
            "kept with the house style (B1, B2, B3, B4, B5, ...); the editor cannot insert standard text blocks yet");
  Dotx one;
  one.glossary(doc_part("Only", "autoText", "Mine", ""));
  EXPECT_EQ(items(templ(one), "blocks").at(0).what, "1 building block");
}

TEST(TemplateBlocks, OtherPartsAreReported) {
  Dotx d;
  // Three paragraphs count, since the empty one and the one with only a space do not. The text in
  // the table belongs to the table and is not counted as a fourth.
  d.body = "<w:p/><w:p><w:r><w:t>One</w:t></w:r></w:p><w:p><w:r><w:t> </w:t></w:r></w:p><w:p><w:r><w:t>Two</w:t></w:r></w:p>"
           "<w:p><w:r><w:t>Three</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>In a table</w:t></w:r></w:p></w:tc></w:tr></w:tbl>";
  // The macro file is recognised despite its upper case extension, and the two custom XML files
  // share one report line.
  d.raw = {{"word/vbaProject.BIN", "macro"}, {"customXml/item1.xml", "<a/>"}, {"customXml/item2.xml", "<b/>"}};
  d.comments("");
  const auto t = templ(d);
  std::vector<std::string> got;
  for (const auto& i : t.report.items)
    if (i.key == "content" || i.key == "macros" || i.key == "custom" || i.key == "comments") got.push_back(i.key + ": " + i.detail);
  const std::vector<std::string> want = {"content: 3 paragraphs and 1 table: a new document starts empty",
                                         "macros: never kept and never run", "custom: not part of the look",
                                         "comments: not part of the look"};
  EXPECT_EQ(got, want);
  Dotx pure;
  // A lone empty paragraph is not content, so nothing is said to be lost. The folder spelled
  // `customXML` is not reported either: its case has to match.
  pure.body = "<w:p/>";
  pure.raw = {{"customXML/item1.xml", "<a/>"}};
  EXPECT_TRUE(items(templ(pure), "content").empty());
  EXPECT_TRUE(items(templ(pure), "custom").empty());
}

TEST(TemplateDocument, OneEmptyBodyParagraphInTheHouseStyle) {
  Dotx d;
  d.body = "<w:p><w:r><w:t>Template text</w:t></w:r></w:p><w:tbl/>";
  // The default paragraph style becomes the house's body style, so its size of 22 half-points must
  // turn up in the new document under "body".
  d.styles_xml(para_style("Normal", "Normal", R"(<w:rPr><w:sz w:val="22"/></w:rPr>)", " w:default=\"1\""));
  const auto t = templ(d);
  // One generator serves both documents, so they get different block ids although the template is
  // the same. Seeding it makes the run repeatable.
  auto gen = ov_model::IdGen::seeded(9);
  const auto a = t.document(gen);
  const auto b = t.document(gen);
  ASSERT_EQ(a.blocks.size(), 1u);
  ASSERT_EQ(b.blocks.size(), 1u);
  EXPECT_NE(a.blocks[0].id(), b.blocks[0].id());
  EXPECT_EQ(a.styles, b.styles);
  EXPECT_EQ(a.styles.defs.at("body").size_hpt, 22u);
  EXPECT_EQ(a.page, t.page);
  // The document carries the whole house style with it, so it does not need the template again
  // later.
  EXPECT_EQ(a.house, t.house);
  EXPECT_TRUE(a.house->clauses.empty());
  // The paragraph holds no text and no formatting of its own, so its look comes from the "body"
  // style alone, and the template's text and table are gone.
  const auto* p = a.blocks[0].get_if<ov_model::Paragraph>();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->style, "body");
  EXPECT_FALSE(p->local);
  EXPECT_TRUE(p->inlines.empty());
}

TEST(TemplateNumbers, DecimalsAreReadPlainAndClamped) {
  // Both sides are optional: nullopt in `text` is a missing attribute, and nullopt in `want` means
  // refused, which callers must be able to tell from 0.
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::int64_t> want;
  };
  // Halves round away from zero, so 567.5 gives 568 and -567.5 gives -568. One sign and a missing
  // digit group on one side of the point are fine, but exponents, hex, names such as inf, and
  // leading spaces are refused. A number that is too large is still a number and is clamped to the
  // bounds.
  const Case cases[] = {
      {"567.4", 567}, {"567.5", 568}, {"-567.5", -568}, {"+12", 12}, {".5", 1}, {"5.", 5}, {"1e3", std::nullopt},
      {"inf", std::nullopt}, {"nan", std::nullopt}, {"0x10", std::nullopt}, {"", std::nullopt}, {"-", std::nullopt},
      {"1.2.3", std::nullopt}, {" 5", std::nullopt}, {"++5", std::nullopt}, {"99999999999999999999999", 1000},
      {"-99999999999999999999999", -1000}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(tpl::decimal(c.text, -1000, 1000), c.want) << c.text.value_or("none");
  // Past what a double holds.
  const std::string long_number = "1" + std::string(400, '0');
  // A one followed by 400 zeros is beyond the largest double, about 1.8e308. It must still be
  // clamped like any large number and not refused as unreadable.
  EXPECT_EQ(tpl::decimal(long_number, -1000, 1000), 1000);
  EXPECT_EQ(tpl::decimal("-" + long_number, -1000, 1000), -1000);
  // The opposite end: a value too small for a double is still well formed and rounds to 0, so it
  // must not come back as nullopt.
  EXPECT_EQ(tpl::decimal("0." + std::string(400, '0') + "1", -1000, 1000), 0);
}

}  // namespace
}  // namespace ov_docx::test
