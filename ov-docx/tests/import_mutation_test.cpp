// The reader on damaged packages: bytes flipped in parts, parts dropped, relationships broken,
// elements nested to the parser's bound. Every import ends with a checked document or one of the
// three error texts, never a crash, and leaves its input as it was.

#include <gtest/gtest.h>

#include <random>

#include "import_support.hpp"
#include "ov_docx/import/import.hpp"

namespace ov_docx::test {
namespace {

// Imports in every mode and checks the outcome; the count of errors is returned.
std::size_t expect_sound(const package::Bytes& bytes, const std::string& where) {
  // One error at most is counted for each of the two modes, so a result of 2 means that both
  // refused the package and 0 that both imported it. The checks are EXPECT and not ASSERT because
  // the latter cannot be used in a function that returns a value.
  std::size_t errors = 0;
  const package::Bytes before = bytes;
  for (auto mode : {import::AcceptMode::All, import::AcceptMode::Undated}) {
    auto gen = ov_model::IdGen::seeded(3);
    import::ImportOptions options;
    options.accept = mode;
    auto out = import::import_with(bytes, gen, options);
    if (!out) {
      // An error is an accepted outcome here provided that its text is one known_error recognises.
      EXPECT_TRUE(known_error(out.error().text())) << where << ": " << out.error().text();
      ++errors;
      // There is no document to look at after an error, so the checks below have to be skipped.
      continue;
    }
    EXPECT_TRUE(out->document.check()) << where;
    // However much of the input was damaged, a successful import must hold at least one block.
    EXPECT_FALSE(out->document.blocks.empty()) << where;
  }
  EXPECT_EQ(bytes, before) << where << ": the input changed";
  return errors;
}

std::vector<std::filesystem::path> some_files() {
  const auto all = word_files();
  // The long mode takes every shared file; otherwise the short list of names below keeps the run
  // brief. The result then follows the order of that list.
  if (long_mode()) return all;
  std::vector<std::filesystem::path> out;
  for (std::string_view name : {"comments.docx", "notes.docx", "track_changes_move.docx", "tables.docx",
                                "NDA-Redline.docx", "common-paper-mutual-nda.docx", "lists.docx"})
    for (const auto& p : all)
      if (p.filename() == name) out.push_back(p);
  return out;
}

TEST(ImportMutations, FlippedBytesInParts) {
  const std::size_t per_file = long_mode() ? 300 : 40;
  // The fixed seed repeats the same damage from run to run. One generator serves all the files, so
  // a change to the file list or to the number of rounds also changes what happens to the files
  // after it.
  std::mt19937_64 rng(20241217);
  for (const auto& path : some_files()) {
    const package::Package original = read_package(path);
    std::vector<std::string> xml_parts;
    // Relationship parts are damaged as well as content, and "[Content_Types].xml" is picked up
    // through its ending too.
    for (const auto& [name, _] : original.parts)
      if (name.ends_with(".xml") || name.ends_with(".rels")) xml_parts.push_back(name);
    ASSERT_FALSE(xml_parts.empty());
    for (std::size_t i = 0; i < per_file; ++i) {
      package::Package p = original;
      const std::string& part = xml_parts[rng() % xml_parts.size()];
      const auto& b = p.parts[part];
      // The string is a copy made before set() is called, so replacing the part does not disturb
      // the bytes it was made from.
      p.set(part, bytes(flip(std::string(b.begin(), b.end()), rng)));
      expect_sound(p.write(), path.filename().string() + " " + part + " #" + std::to_string(i));
      // The checks in expect_sound do not stop anything by themselves. Leaving at the first
      // failure keeps the message for the file, part and round that caused it from being buried
      // under later ones.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(ImportMutations, DroppedParts) {
  for (const auto& path : some_files()) {
    const package::Package original = read_package(path);
    for (const auto& [name, _] : original.parts) {
      package::Package p = original;
      // Erases from the copy while the loop runs over the original, so the name and the iteration
      // stay valid.
      p.parts.erase(name);
      expect_sound(p.write(), path.filename().string() + " without " + name);
    }
  }
}

TEST(ImportMutations, BrokenRelationships) {
  const std::string styles_type = std::string(kRelType) + "styles";
  struct Case {
    std::string name;
    std::string rel;
  } cases[] = {
      {"styles missing", "<Relationship Id=\"s\" Type=\"" + styles_type + "\" Target=\"absent.xml\"/>"},
      {"styles external", "<Relationship Id=\"s\" Type=\"" + styles_type + "\" Target=\"https://example.com/s.xml\" TargetMode=\"External\"/>"},
      {"a picture as the styles part", "<Relationship Id=\"s\" Type=\"" + styles_type + "\" Target=\"media/image1.png\"/>"},
      {"a part related to itself", "<Relationship Id=\"s\" Type=\"" + styles_type + "\" Target=\"document.xml\"/>"
                                   "<Relationship Id=\"n\" Type=\"" + std::string(kRelType) + "numbering\" Target=\"document.xml\"/>"
                                   "<Relationship Id=\"f\" Type=\"" + std::string(kRelType) + "footnotes\" Target=\"document.xml\"/>"
                                   "<Relationship Id=\"c\" Type=\"" + std::string(kRelType) + "comments\" Target=\"document.xml\"/>"
                                   "<Relationship Id=\"h\" Type=\"" + std::string(kRelType) + "header\" Target=\"document.xml\"/>"},
      {"a relationship part that is not XML", "<Relationship"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx d;
    // The section refers to the header "h" in every case, but only the self-related one defines
    // that id. In the others the reference leads nowhere and the import must still go through.
    d.body = "<w:p><w:r><w:t>text</w:t></w:r></w:p><w:sectPr><w:headerReference r:id=\"h\"/></w:sectPr>";
    d.extra_rels = c.rel;
    // The picture is really in the package, so in the case that points the styles at it the reader
    // meets a part that exists and is not XML.
    d.parts["media/image1.png"] = "\x89PNG\r\n";
    const std::size_t errors = expect_sound(d.bytes(), c.name);
    // An unfinished tag makes the whole relationship part unreadable, and both modes refuse it. A
    // single relationship that is missing, external or of the wrong kind must cost no error.
    if (c.name == "a relationship part that is not XML")
      EXPECT_EQ(errors, 2u);
    else
      EXPECT_EQ(errors, 0u);
  }
}

TEST(ImportMutations, DeepNesting) {
  for (std::string_view el : {"ins", "sdt", "smartTag", "del", "hyperlink", "customXml"}) {
    for (int depth : {250, 256, 300}) {
      std::string open, close;
      for (int i = 0; i < depth; ++i) {
        if (el == "sdt") {
          // One step opens two elements here, so a depth of 300 nests 600 of them, twice as many
          // as for the other names.
          open += "<w:sdt><w:sdtContent>";
          close = "</w:sdtContent></w:sdt>" + close;
        } else {
          open += "<w:" + std::string(el) + " w:id=\"" + std::to_string(i) + "\" w:author=\"A\" w:date=\"2024-01-01T00:00:00Z\">";
          close = "</w:" + std::string(el) + ">" + close;
        }
      }
      // Inside a paragraph and between paragraphs.
      Docx in_para;
      // The same wrappers are tried around a run and around a whole paragraph, since these
      // elements may stand in either place.
      in_para.body = "<w:p>" + open + "<w:r><w:t>deep</w:t></w:r>" + close + "</w:p>";
      Docx in_body;
      in_body.body = open + "<w:p><w:r><w:t>deep</w:t></w:r></w:p>" + close;
      const std::string where = std::string(el) + " " + std::to_string(depth);
      const std::size_t e1 = expect_sound(in_para.bytes(), where + " in a paragraph");
      const std::size_t e2 = expect_sound(in_body.bytes(), where + " in the body");
      // At 250 and 256 either outcome is accepted, a checked document or a known error. Only
      // beyond that must both modes refuse.
      if (depth > 256) {
        EXPECT_EQ(e1, 2u) << where;
        EXPECT_EQ(e2, 2u) << where;
      }
    }
  }
}

}  // namespace
}  // namespace ov_docx::test

namespace ov_docx::test {
namespace {

// The first numbering defines levels 0 and 1 and the second defines none, while the paragraphs ask
// for levels 0 to 255. No error is allowed in either mode, and expect_sound has the model check
// the result, so the deep levels must end up in a document that the model accepts.
TEST(ImportMutations, LevelsBeyondTheModelsDepth) {
  // Each paragraph one level deeper: by clause numbering, and as a list by indent.
  for (std::string_view num : {"1", "2"}) {
    Docx d;
    d.numbering(
        "<w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
        "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"decimal\"/><w:lvlText w:val=\"%1.%2\"/></w:lvl></w:abstractNum>"
        "<w:abstractNum w:abstractNumId=\"1\"/>"
        "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num>");
    for (int i = 0; i < 256; ++i)
      d.body += "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"" + std::to_string(i) + "\"/><w:numId w:val=\"" + std::string(num) +
                "\"/></w:numPr></w:pPr><w:r><w:t>level " + std::to_string(i) + "</w:t></w:r></w:p>";
    EXPECT_EQ(expect_sound(d.bytes(), "numbering " + std::string(num)), 0u) << num;
  }
}

}  // namespace
}  // namespace ov_docx::test
