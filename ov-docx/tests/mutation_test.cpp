// Seeded mutations of the shared Word files, their XML parts and relationship parts: truncated,
// flipped, lying about sizes, nested too deep, with broken relationships. Nothing may crash, each
// refusal must be one of the readers' texts, and the input must stay as it was.

#include <gtest/gtest.h>

#include "ov_docx/import/texts.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/splitmix.hpp"
#include "checks.hpp"
#include "support.hpp"
#include "zip_maker.hpp"

namespace ov_docx::test {
namespace {

using import::Rels;
using import::Texts;

// Damages Word packages, XML texts and relationship parts at random and hands each result to a
// check function, which answers std::nullopt when the readers behaved. Every random choice comes
// from Rng, whose state starts at a constant in each test, so a run can be repeated. mutate_zip
// and mutate_xml work on a copy, so each round starts from the intact original. One Rng runs
// through a whole test: an extra draw, file or part changes the mutations after it.
struct Rng {
  std::uint64_t state;
  std::uint64_t next() { return ov_model::splitmix_next(state); }
  // For n of 0 the answer is 0 without a draw, which avoids a modulo by zero, but 0 is then no
  // valid index into an empty buffer.
  std::size_t below(std::size_t n) { return n ? static_cast<std::size_t>(next() % n) : 0; }
};

// The offsets of every header of one kind (by its signature) in an archive.
std::vector<std::size_t> headers(const std::vector<std::uint8_t>& b, std::uint32_t signature) {
  std::vector<std::size_t> out;
  // Adding 4 to i keeps the unsigned bound from wrapping on archives shorter than 4 bytes. Nothing
  // is parsed, so matching bytes inside packed data count too.
  for (std::size_t i = 0; i + 4 <= b.size(); ++i)
    if (get32(b, i) == signature) out.push_back(i);
  return out;
}

// Writes the lowest byte first, as zip fields are stored: 0x7FFFFFFF becomes FF FF FF 7F. Bytes
// past the end are dropped, so the archive never grows.
void put32_at(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4 && at + i < b.size(); ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> mutate_zip(std::vector<std::uint8_t> b, Rng& rng) {
  switch (rng.below(5)) {
    case 0:  // truncated
      b.resize(rng.below(b.size()));
      break;
    case 1: {  // flipped bytes
      std::size_t n = 1 + rng.below(8);
      // The mask is 1 to 255, never 0, so each flip really changes its byte.
      for (std::size_t i = 0; i < n && !b.empty(); ++i) b[rng.below(b.size())] ^= static_cast<std::uint8_t>(1 + rng.below(255));
      break;
    }
    case 2: {  // lying sizes in the central directory and the local headers
      const std::uint32_t lies[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, static_cast<std::uint32_t>(rng.next())};
      // A central header has its compressed size at offset 20 and its unpacked size at 24, so 4 *
      // below(2) picks one of them; in local headers they stand at 18 and 22.
      for (std::size_t at : headers(b, 0x02014b50))
        if (rng.below(3) == 0) put32_at(b, at + 20 + 4 * rng.below(2), lies[rng.below(5)]);
      for (std::size_t at : headers(b, 0x04034b50))
        if (rng.below(3) == 0) put32_at(b, at + 18 + 4 * rng.below(2), lies[rng.below(5)]);
      break;
    }
    case 3: {  // a run of noise
      if (b.empty()) break;
      std::size_t at = rng.below(b.size()), n = 1 + rng.below(64);
      for (std::size_t i = at; i < std::min(b.size(), at + n); ++i) b[i] = static_cast<std::uint8_t>(rng.next());
      break;
    }
    default: {  // a stretch repeated elsewhere
      // On an empty buffer len would still be 1 and the copy below would read past the end.
      if (b.size() < 2) break;
      std::size_t from = rng.below(b.size()), len = 1 + rng.below(std::min<std::size_t>(256, b.size() - from));
      // Copied out first, because insert does not accept iterators into the vector it is growing.
      std::vector<std::uint8_t> piece(b.begin() + static_cast<std::ptrdiff_t>(from),
                                      b.begin() + static_cast<std::ptrdiff_t>(from + len));
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(rng.below(b.size())), piece.begin(), piece.end());
    }
  }
  return b;
}

std::string mutate_xml(std::string t, Rng& rng) {
  switch (rng.below(6)) {
    case 0:
      t.resize(rng.below(t.size() + 1));
      break;
    case 1: {
      std::size_t n = 1 + rng.below(6);
      for (std::size_t i = 0; i < n && !t.empty(); ++i) t[rng.below(t.size())] = static_cast<char>(rng.next());
      break;
    }
    case 2: {  // markup characters where they do not belong
      const char marks[] = {'<', '>', '&', '"', '\'', '/', '=', '\0', '\xEF'};
      std::size_t n = 1 + rng.below(4);
      for (std::size_t i = 0; i < n; ++i) t.insert(t.begin() + static_cast<std::ptrdiff_t>(rng.below(t.size() + 1)), marks[rng.below(9)]);
      break;
    }
    case 3: {  // deep nesting inside the first element's content
      std::size_t depth = 200 + rng.below(120);
      std::string open, close;
      for (std::size_t i = 0; i < depth; ++i) open += "<d>", close += "</d>";
      // Without "<w:" the inner find gives npos, the outer one then finds nothing either, and the
      // nest of 200 to 319 elements goes to the very front of the text.
      std::size_t at = t.find('>', t.find("<w:"));
      t.insert(at == std::string::npos ? 0 : at + 1, open + close);
      break;
    }
    case 4: {  // a document type declaration with entities
      std::size_t at = t.find("?>");
      at = at == std::string::npos ? 0 : at + 2;
      t.insert(at, "<!DOCTYPE d [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;\">]>");
      break;
    }
    default: {  // a tag cut out
      // In "<a><b/></a>" a start at offset 1 finds '<' at 3 and '>' at 6, and erasing 4 characters
      // leaves "<a></a>". An unclosed tag takes the rest of the text with it.
      std::size_t lt = t.find('<', rng.below(t.size() + 1));
      if (lt == std::string::npos) break;
      std::size_t gt = t.find('>', lt);
      t.erase(lt, gt == std::string::npos ? std::string::npos : gt - lt + 1);
    }
  }
  return t;
}

std::vector<std::filesystem::path> seeds() {
  auto all = word_files();
  if (long_mode()) return all;
  std::vector<std::filesystem::path> few;
  for (const char* name : {"common-paper-mutual-nda.docx", "NDA-Redline.docx", "openagreements-closing-checklist.docx"})
    few.push_back(contract(name));
  few.push_back(feature("comments.docx"));
  return few;
}

TEST(PackageMutations, SharedFilesTruncatedFlippedAndLying) {
  const std::size_t per_file = long_mode() ? 400 : 80;
  Rng rng{0x0D0C5EEDu};
  for (const auto& path : seeds()) {
    SCOPED_TRACE(path.filename().string());
    const auto original = read_bytes(path);
    for (std::size_t i = 0; i < per_file; ++i) {
      const auto mutated = mutate_zip(original, rng);
      ASSERT_EQ(check_package(mutated, i % 10 == 0), std::nullopt) << "mutation " << i;
    }
  }
}

TEST(XmlMutations, PartsOfTheSharedFiles) {
  const std::size_t per_part = long_mode() ? 200 : 60;
  Rng rng{0x0D0C0A11u};
  for (const auto& path : seeds()) {
    SCOPED_TRACE(path.filename().string());
    package::Package p = read_package(path);
    Texts texts(p);
    for (const char* part : {"word/document.xml", "word/styles.xml", "[Content_Types].xml", "word/_rels/document.xml.rels"}) {
      auto it = texts.texts.find(part);
      if (it == texts.texts.end()) continue;
      for (std::size_t i = 0; i < per_part; ++i) {
        ASSERT_EQ(check_xml(mutate_xml(it->second, rng)), std::nullopt) << part << " mutation " << i;
      }
    }
  }
}

TEST(RelationshipMutations, BrokenRelationshipParts) {
  const std::string head = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  const std::string ok_rel = "<Relationship Id=\"rId1\" Type=\"t/styles\" Target=\"styles.xml\"/>";
  // The order matters: the checks at the end of this test take the climbing targets as entry 6.
  const std::vector<std::string> broken = {
      head,                                                      // unparsable: never closed
      head + ok_rel,                                             // unparsable
      "not xml at all",
      "",
      head + "<Relationship/><Relationship Id=\"a\"/><Relationship Type=\"t\" Target=\"x\"/></Relationships>",
      head + ok_rel + ok_rel + "<Relationship Id=\"rId1\" Type=\"t/numbering\" Target=\"n.xml\"/></Relationships>",
      head + "<Relationship Id=\"up\" Type=\"t/x\" Target=\"../../../../../etc/passwd\"/>"
             "<Relationship Id=\"abs\" Type=\"t/x\" Target=\"/../../x.xml\"/>"
             "<Relationship Id=\"dots\" Type=\"t/x\" Target=\"././a/./../..//b.xml\"/>"
             "<Relationship Id=\"empty\" Type=\"t/x\" Target=\"\"/>"
             "<Relationship Id=\"only-up\" Type=\"t/x\" Target=\"..\"/>"
             "<Relationship Id=\"ext\" Type=\"t/x\" Target=\"../../x\" TargetMode=\"External\"/></Relationships>",
      head + "<Relationship Id=\"deep\" Type=\"t\" Target=\"" + [] {
        std::string s;
        for (int i = 0; i < 500; ++i) s += "../";
        return s + "x.xml";
      }() + "\"/></Relationships>",
  };
  Rng rng{0x0D0CFE11u};
  // Starts with the broken texts themselves, so they are checked unmutated as well.
  std::vector<std::string> texts = broken;
  for (const std::string& b : broken)
    for (int i = 0; i < (long_mode() ? 200 : 20); ++i) texts.push_back(mutate_xml(b, rng));
  for (const std::string& rels : texts) {
    for (const char* part : {"word/document.xml", "document.xml", "word/sub/deeper/part.xml"}) {
      std::string rels_name = std::string(part);
      std::size_t slash = rels_name.rfind('/');
      // "word/document.xml" gives "word/_rels/document.xml.rels", and a part without a folder
      // gives "_rels/document.xml.rels".
      rels_name = slash == std::string::npos ? "_rels/" + rels_name + ".rels"
                                             : rels_name.substr(0, slash) + "/_rels/" + rels_name.substr(slash + 1) + ".rels";
      package::Package p = package_of({{rels_name, rels}});
      Texts t(p);
      ASSERT_EQ(check_rels(t, part), std::nullopt) << rels;
    }
  }
  // The climbing targets stay inside the package.
  package::Package p = package_of({{"word/_rels/document.xml.rels", broken[6]}});
  Texts t(p);
  auto rels = Rels::of(t, "word/document.xml");
  ASSERT_TRUE(rels);
  // Targets resolve from the part's folder, "word", and a ".." at the root is dropped. For "dots"
  // the path goes to word/a, back to word, then to the root, where the empty segment is skipped
  // and b.xml remains. An empty target names the folder itself, and the external one keeps its
  // text as written.
  EXPECT_EQ(rels->part("up"), "etc/passwd");
  EXPECT_EQ(rels->part("abs"), "x.xml");
  EXPECT_EQ(rels->part("dots"), "b.xml");
  EXPECT_EQ(rels->part("empty"), "word");
  EXPECT_EQ(rels->part("only-up"), "");
  EXPECT_EQ(rels->by_id.at("ext").target, "../../x");
}

}  // namespace
}  // namespace ov_docx::test
