// The signature block's table: its grid, the plain and the rich layout, the lines written for
// each execution kind, and the signature paragraphs inside it.

#include <gtest/gtest.h>

#include <regex>

#include "export_support.hpp"

namespace ov_docx::test {
namespace {

// The indents are written out as zero because direct formatting overrides whatever indent the
// Signature style sets.
const std::string I = "<w:ind w:left=\"0\" w:right=\"0\" w:firstLine=\"0\"/>";

// Builds the expected XML of one text paragraph. The text goes in unescaped, so a caller must pass
// it already escaped. Spacing is in twentieths of a point, and the run properties are left out
// entirely when the text is neither bold nor italic.
std::string sig(const std::string& text, bool bold, bool italic, int before, int after, bool keep) {
  std::string rpr;
  if (bold || italic) rpr = std::string("<w:rPr>") + (bold ? "<w:b/>" : "") + (italic ? "<w:i/>" : "") + "</w:rPr>";
  return "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/>" + std::string(keep ? "<w:keepNext/>" : "") +
         "<w:spacing w:before=\"" + std::to_string(before) + "\" w:after=\"" + std::to_string(after) + "\"/>" + I +
         "</w:pPr><w:r>" + rpr + "<w:t xml:space=\"preserve\">" + text + "</w:t></w:r></w:p>";
}

// The line to sign on is the bottom border of a paragraph, and the space before it is the room for
// the signature. A label such as "By: " stands on that line; without one the paragraph has no run
// at all. It always keeps with the next paragraph, so the line is not parted from the name below
// it.
std::string rule(int before, const std::string& label = "") {
  return "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/><w:keepNext/><w:pBdr><w:bottom w:val=\"single\" w:sz=\"4\" "
         "w:space=\"1\" w:color=\"000000\"/></w:pBdr><w:spacing w:before=\"" +
         std::to_string(before) + "\" w:after=\"60\"/>" + I + "</w:pPr>" +
         (label.empty() ? "" : "<w:r><w:t xml:space=\"preserve\">" + label + "</w:t></w:r>") + "</w:p>";
}

struct Sig {
  Document d;
  explicit Sig(std::vector<Signatory> sigs, std::optional<House> house = std::nullopt) {
    // One counter numbers both the body paragraph and the signature block, so the two draw their
    // ids from the same sequence.
    Ids ids;
    d = doc_of({para(ids, {text("The parties sign.")})});
    SignatureBlock s{ids.next(), para(ids, {text("Signed by the parties:")}), std::move(sigs)};
    d.signature = std::move(s);
    d.house = std::move(house);
  }
  // The signature table: from its start to the section properties.
  std::string table() const {
    const auto b = body_of(d);
    // The body built here holds no other table, so the first one found is the signature table.
    // Because the slice runs up to the section properties, a test that checks how it ends also
    // proves that nothing follows the table.
    const auto at = b.document.find("<w:tbl>");
    if (at == std::string::npos) return {};
    return b.document.substr(at, b.document.find("<w:sectPr>") - at);
  }
};

Signatory person(std::string party, std::string name, std::string capacity,
                 std::optional<SignatoryExecution> e = std::nullopt) {
  // The counter is static so that it runs on from call to call; a fresh one in each call would
  // start over and repeat the same ids.
  static Ids ids;
  return Signatory{ids.next(), std::move(party), std::move(name), std::move(capacity), std::move(e)};
}

// Sets the kind and leaves the other fields at their defaults, so each test adds just the fields
// it is about.
SignatoryExecution exec(EntityKind kind) {
  SignatoryExecution e;
  e.kind = kind;
  return e;
}

TEST(SignatureTable, NoSignatoriesWritesOnlyTheOpening) {
  Sig s({});
  const auto b = body_of(s.d);
  EXPECT_EQ(b.document.find("<w:tbl>"), std::string::npos);
  EXPECT_NE(b.document.find("Signed by the parties:"), std::string::npos);
}

TEST(SignatureTable, PlainLayoutTwoToARow) {
  // None of the three has an execution, which is what selects the plain layout.
  Sig s({person("Acme AG", "Ann Muster", "CEO"), person("Globex & Co", "", "Director"), person("Third Ltd", "Tom", "")});
  const std::string t = s.table();
  EXPECT_TRUE(t.starts_with("<w:tbl><w:tblPr><w:tblW w:w=\"9070\" w:type=\"dxa\"/><w:tblLayout w:type=\"fixed\"/>"
                            "<w:tblCellMar><w:left w:w=\"0\" w:type=\"dxa\"/><w:right w:w=\"425\" w:type=\"dxa\"/>"
                            "</w:tblCellMar></w:tblPr><w:tblGrid><w:gridCol w:w=\"4535\"/><w:gridCol w:w=\"4535\"/>"
                            "</w:tblGrid>"))
      << t;
  // Three signatories at two to a row give two rows; the free place in the second is filled with a
  // cell holding an empty paragraph, as Word needs a paragraph in every cell.
  EXPECT_EQ(count_of(t, "<w:tr><w:trPr><w:cantSplit/></w:trPr>"), 2u);
  const std::string cell = "<w:tc><w:tcPr><w:tcW w:w=\"4535\" w:type=\"dxa\"/></w:tcPr>";
  // The name and capacity lines are spelled out because the plain layout writes no before spacing
  // for them, which sig() cannot express. Unlike in the rich layout, the last line also keeps with
  // the next.
  const std::string first =
      cell + "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/><w:keepNext/><w:spacing w:before=\"480\" w:after=\"0\"/>" + I +
      "</w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">Acme AG</w:t></w:r></w:p>" + rule(1247) +
      "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/><w:keepNext/><w:spacing w:after=\"0\"/>" + I +
      "</w:pPr><w:r><w:t xml:space=\"preserve\">Ann Muster</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Signature\"/><w:keepNext/><w:spacing w:after=\"0\"/>" + I +
      "</w:pPr><w:r><w:t xml:space=\"preserve\">CEO</w:t></w:r></w:p></w:tc>";
  EXPECT_NE(t.find(first), std::string::npos) << t;
  EXPECT_NE(t.find("Globex &amp; Co"), std::string::npos);
  EXPECT_TRUE(t.ends_with(cell + "<w:p/></w:tc></w:tr></w:tbl>")) << t;
}

TEST(SignatureTable, ColumnWidthFromTheHouseStyle) {
  House h;
  // The page width of 11000 less two margins of 1000 leaves 9000, which the grid halves into two
  // columns of 4500.
  h.setup = ov_model::house::Setup{11000, 16838, 1000, 1000, 1000, 900, 500, 500, 100};  // text width 9000
  h.styles.push_back(WordStyle{.id = "Normal", .name = "Normal", .kind = "paragraph", .default_ = true});
  Sig s({person("A", "a", "")}, h);
  EXPECT_TRUE(s.table().starts_with("<w:tbl><w:tblPr><w:tblW w:w=\"9000\" w:type=\"dxa\"/>")) << s.table();
  EXPECT_NE(s.table().find("<w:gridCol w:w=\"4500\"/><w:gridCol w:w=\"4500\"/>"), std::string::npos);
  // A house style without template styles is not in use: the program's widths stay.
  h.styles.clear();
  Sig plain({person("A", "a", "")}, h);
  EXPECT_TRUE(plain.table().starts_with("<w:tbl><w:tblPr><w:tblW w:w=\"9070\" w:type=\"dxa\"/>"));
}

TEST(SignatureTable, DeedWithAndWithoutWitness) {
  auto deed = exec(EntityKind::uk_deed);
  // A party of blanks counts as missing and the heading falls back to "the Company"; the empty
  // capacity falls back to "Director".
  Sig s({person("  ", "Jo Bloggs", "", deed)});
  const std::string t = s.table();
  // The heading has a row of its own, spanning both columns: 2 times 4535 is 9070.
  EXPECT_NE(t.find("<w:tc><w:tcPr><w:tcW w:w=\"9070\" w:type=\"dxa\"/><w:gridSpan w:val=\"2\"/></w:tcPr>" +
                   sig("EXECUTED AS A DEED by the Company acting by two authorised officers:", true, false, 520, 40,
                       true) +
                   "</w:tc></w:tr>"),
            std::string::npos)
      << t;
  const std::string cell = "<w:tc><w:tcPr><w:tcW w:w=\"4535\" w:type=\"dxa\"/></w:tcPr>";
  EXPECT_NE(t.find(cell + rule(1304) + sig("Name: Jo Bloggs", false, false, 0, 20, true) +
                   sig("Director", false, false, 0, 20, false) + "</w:tc>" + cell + rule(1304) +
                   sig("Name:", false, false, 0, 20, true) +
                   sig("Director / Company Secretary", false, false, 0, 20, false) + "</w:tc></w:tr>"),
            std::string::npos)
      << t;

  // The earlier signatory holds its own copy of the execution, so these changes affect only the
  // second document.
  deed.witness = true;
  deed.qes_space = true;
  Sig w({person("Acme Ltd", "Jo Bloggs", "Director", deed)});
  const std::string u = w.table();
  EXPECT_NE(u.find(sig("EXECUTED AS A DEED by Acme Ltd acting by a director in the presence of a witness:", true, false,
                       520, 40, true)),
            std::string::npos)
      << u;
  // The extra signing space raises the gap above the signer's line from 1304 to 1814.
  EXPECT_NE(u.find(cell + rule(1814)), std::string::npos);
  EXPECT_NE(u.find("</w:tc>" + cell + sig("In the presence of:", true, false, 80, 20, true) + rule(1574) +
                   sig("Witness Signature", false, true, 0, 40, true) +
                   sig("Witness Name: ___________________________", false, false, 40, 20, true) +
                   sig("Address: ________________________________", false, false, 40, 20, true) +
                   sig("Occupation: _____________________________", false, false, 40, 0, false) + "</w:tc></w:tr>"),
            std::string::npos)
      << u;
  // The witness takes the right-hand cell, so the second officer must be gone.
  EXPECT_EQ(u.find("Director / Company Secretary"), std::string::npos);
}

TEST(SignatureTable, RichLayoutPairsAndFullRows) {
  auto role_only = exec(EntityKind::corporate);
  // The blanks and lower case are deliberate: the cell must show the role trimmed and in capitals,
  // as SELLER.
  role_only.role = " seller ";
  auto joint = exec(EntityKind::joint_dual);
  // The empty first entry must be skipped and leave no blank paragraph.
  joint.acting_through = {"", "acting through its board"};
  joint.place_date = "Zurich, 1 May";
  joint.second_name = "Bea";
  // One signatory with an execution puts the whole table in the rich layout, so Globex and Lone
  // Ltd are written that way too, without having one.
  Sig s({person("Acme AG", "Ann", "CEO", role_only), person("Globex", "Gus", ""),
         person("Joint Co", "Jay", "", joint), person("Lone Ltd", "Lou", "")});
  const std::string t = s.table();
  // The first line of a half-width cell gets 480 before it, whichever line that is: SELLER takes
  // it in the left cell and pushes Acme AG down to 40, while Globex, having no role, takes it
  // itself. The title line drops its keep-with-next when nothing follows it.
  const std::string cell = "<w:tc><w:tcPr><w:tcW w:w=\"4535\" w:type=\"dxa\"/></w:tcPr>";
  // The role-only signatory is paired with its neighbour, both written as rich cells.
  EXPECT_TRUE(t.find("<w:tblGrid><w:gridCol w:w=\"4535\"/><w:gridCol w:w=\"4535\"/></w:tblGrid>"
                     "<w:tr><w:trPr><w:cantSplit/></w:trPr>" +
                     cell + sig("SELLER", true, false, 480, 40, true) + sig("Acme AG", true, false, 40, 40, true) +
                     rule(1304, "By: ") + sig("Name: Ann", false, false, 0, 20, true) +
                     sig("Title: CEO", false, false, 0, 20, false) + "</w:tc>" + cell +
                     sig("Globex", true, false, 480, 40, true) + rule(1304, "By: ") +
                     sig("Name: Gus", false, false, 0, 20, true) + "</w:tc></w:tr>") != std::string::npos)
      << t;
  // The joint signatory takes two rows; its second signer stands on the right.
  EXPECT_NE(t.find(sig("Joint Co", true, false, 520, 40, true) + sig("acting through its board", false, false, 20, 20, true) +
                   sig("Zurich, 1 May", false, false, 60, 20, true) + "</w:tc></w:tr>"),
            std::string::npos)
      << t;
  // The second signer has a name but no capacity, so the line below falls back to "Authorized
  // Signatory".
  EXPECT_NE(t.find(rule(1304) + sig("Name: Bea", false, false, 0, 20, true) +
                   sig("Authorized Signatory", false, false, 0, 20, false)),
            std::string::npos);
  // The last one waits alone: its cell and an empty one.
  EXPECT_TRUE(t.ends_with("</w:tc>" + cell + "<w:p/></w:tc></w:tr></w:tbl>")) << t;
}

TEST(SignatureTable, RichCellLines) {
  struct Case {
    const char* what;
    Signatory s;
    std::string want;  // the first cell's content
  };
  auto attorney = exec(EntityKind::power_of_attorney);
  // Copied before the entry is added, so the first case keeps an empty list and gets the standard
  // attorney line, which the entry replaces in the second.
  auto attorney_with = attorney;
  attorney_with.acting_through = {"Pat Proxy"};
  auto individual = exec(EntityKind::individual);
  individual.qes_space = true;
  auto acting = exec(EntityKind::fund_gp);
  acting.acting_through = {"Fund GP Ltd, its general partner"};
  // The mixed line ends and the empty line must yield exactly two paragraphs, with no carriage
  // return left in the text. Since notice lines follow, the title above them now keeps with the
  // next.
  acting.notice_details = "Line one\r\n\r\nLine three";
  // With role and party both blank, the acting-through line comes first and so gets 480 before it,
  // not the 20 it has under a party name. The individual's blank party is replaced by the person's
  // name, and its line carries no "By: ".
  const std::vector<Case> cases = {
      {"attorney without entries", person("Principal SA", "Al", "", attorney),
       sig("Principal SA", true, false, 480, 40, true) +
           sig("represented by Attorney-in-Fact:", false, true, 40, 20, true) + rule(1304, "By: ") +
           sig("Name: Al", false, false, 0, 20, true)},
      {"attorney with entries", person("Principal SA", "Al", "", attorney_with),
       sig("Principal SA", true, false, 480, 40, true) + sig("Pat Proxy", false, true, 40, 20, true) +
           rule(1304, "By: ") + sig("Name: Al", false, false, 0, 20, true)},
      {"individual with a blank party", person(" ", "Ida Indi", "", individual),
       sig("Ida Indi", true, false, 480, 40, true) + rule(1814) + sig("Name: Ida Indi", false, false, 0, 20, true)},
      {"blank role and party", person("", "", "Partner", acting),
       sig("Fund GP Ltd, its general partner", false, false, 480, 20, true) + rule(1304, "By: ") +
           sig("Name:", false, false, 0, 20, true) + sig("Title: Partner", false, false, 0, 20, true) +
           sig("Line one", false, false, 40, 0, false) + sig("Line three", false, false, 40, 0, false)},
  };
  for (const auto& c : cases) {
    // The second signatory fills the right-hand cell, so the case under test is the first cell of
    // a paired row.
    Sig s({c.s, person("Other", "O", "")});
    const std::string t = s.table();
    const std::string cell = "<w:tc><w:tcPr><w:tcW w:w=\"4535\" w:type=\"dxa\"/></w:tcPr>";
    // The wanted text is fixed between the row's start and the cell's end, so a missing, extra or
    // reordered line fails the case.
    EXPECT_NE(t.find("<w:tr><w:trPr><w:cantSplit/></w:trPr>" + cell + c.want + "</w:tc>"), std::string::npos)
        << c.what << "\n" << t;
  }
}

}  // namespace
}  // namespace ov_docx::test
