// The template reader on damaged templates: broken parts, wild numbers, based-on cycles, missing
// media and relationships leaving the package. Every import ends with a house that passes its
// check or one of the reader's error texts naming the part, never a crash, and leaves its input
// as it was.

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "template_support.hpp"

namespace ov_docx::test {
namespace {

// Imports and checks the outcome; true when the import refused the template.
bool expect_sound_template(const package::Bytes& bytes, const std::string& where) {
  // Copied before the import and compared before the outcome is looked at, so a refused template
  // is held to the same rule as an accepted one.
  const package::Bytes before = bytes;
  auto out = tpl::import_template(bytes, "Mutated.dotx");
  EXPECT_EQ(bytes, before) << where << ": the input changed";
  if (!out) {
    // A refusal is a valid outcome as long as known_error recognises its text; the checks on the
    // house below apply to accepted templates alone.
    EXPECT_TRUE(known_error(out.error().text())) << where << ": " << out.error().text();
    return true;
  }
  EXPECT_EQ(out->house.check(), std::nullopt) << where;
  auto back = ov_model::House::from_json(out->house.to_json());
  // The error text is appended only when parsing failed, since error() may not be read on a
  // success.
  EXPECT_TRUE(back && *back == out->house) << where << (back ? "" : ": " + back.error());
  for (const auto& [key, def] : out->styles.defs) EXPECT_TRUE(def.check(key)) << where << ": " << key;
  auto gen = ov_model::IdGen::seeded(1);
  EXPECT_TRUE(out->document(gen).check()) << where;
  return false;
}

std::vector<std::filesystem::path> templates() {
  std::vector<std::filesystem::path> out;
  for (const auto& e : std::filesystem::directory_iterator(shared_data() / "dotx")) out.push_back(e.path());
  // Directory order is unspecified, and the mutation test draws from one generator across all
  // files. Without the sort the same seed could give different mutations on another machine.
  std::sort(out.begin(), out.end());
  if (long_mode())
    for (std::string_view name : {"common-paper-mutual-nda.docx", "common-paper-csa-with-sla.docx"}) out.push_back(contract(name));
  return out;
}

// Numbers Word writes, replaced by wild ones.
std::string wild_numbers(std::string text, std::mt19937_64& rng) {
  // Mixes negative values, values past 32 and 64 bits, floating point and hexadecimal spellings,
  // an empty string, a bare sign, 32768 as one more than a signed 16-bit number holds, and leading
  // zeros.
  static const char* const kWild[] = {"-1", "99999999999999999999", "-2147483649", "4294967296", "1e308", "nan",
                                      "inf", "0x7fffffff", "", "12.5", "-0", "+", "32768", "007"};
  // Matches whole quoted integers, quotes included: "24" is found, "12.5" and "Heading1" are not.
  // It is static because compiling a regex for every call would be slow.
  static const std::regex number("\"-?[0-9]+\"");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), number);
  std::size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    // Copies the text between the previous match and this one unchanged; then about one match in
    // three is replaced, so w:val="24" may become w:val="-1" while most of the part stays as Word
    // wrote it.
    out.append(text, last, static_cast<std::size_t>(it->position()) - last);
    if (rng() % 3 == 0) out += std::string("\"") + kWild[rng() % std::size(kWild)] + "\"";
    else out += it->str();
    last = static_cast<std::size_t>(it->position() + it->length());
  }
  // Adds what follows the last match. Without any match last is still 0 and the whole text comes
  // back unchanged.
  out.append(text, last, std::string::npos);
  return out;
}

// Matches by substring, so "header" covers word/header1.xml as well as its relationship part.
bool interesting(std::string_view name) {
  for (std::string_view part : {"styles.xml", "numbering.xml", "settings.xml", "glossary/document.xml", "header", "footer",
                                "document.xml", ".rels", "theme"})
    if (name.find(part) != std::string_view::npos) return true;
  return false;
}

TEST(TemplateMutations, BrokenPartsAndWildNumbers) {
  const std::size_t per_file = long_mode() ? 400 : 25;
  // The fixed seed makes runs repeatable. The generator runs on from file to file, so adding a
  // template or changing per_file shifts the mutations of the files after it.
  std::mt19937_64 rng(20261217);
  for (const auto& path : templates()) {
    const package::Package original = read_package(path);
    std::vector<std::string> parts;
    for (const auto& [name, _] : original.parts)
      if ((name.ends_with(".xml") || name.ends_with(".rels")) && interesting(name)) parts.push_back(name);
    // An empty list would make the modulo below a division by zero.
    ASSERT_FALSE(parts.empty()) << path;
    for (std::size_t i = 0; i < per_file; ++i) {
      package::Package p = original;
      // p is a fresh copy in every round, so damage does not add up and a failure comes from one
      // changed part.
      const std::string& part = parts[rng() % parts.size()];
      const auto& b = p.parts[part];
      std::string text(b.begin(), b.end());
      // Even rounds get wild numbers and odd rounds go through flip: of 25 rounds, 13 and 12.
      text = i % 2 ? flip(text, rng) : wild_numbers(text, rng);
      p.set(part, bytes(text));
      expect_sound_template(p.write(), path.filename().string() + " " + part + " #" + std::to_string(i));
      // Stops at the first bad mutation, so one fault does not fill the log with hundreds of
      // similar failures.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TEST(TemplateMutations, DroppedParts) {
  for (const auto& path : templates()) {
    const package::Package original = read_package(path);
    for (const auto& [name, _] : original.parts) {
      package::Package p = original;
      // Erases from the copy while the loop walks the original, which keeps the iteration valid.
      // The result of the check is ignored on purpose: both a refusal and a sound import are fine
      // here.
      p.parts.erase(name);
      expect_sound_template(p.write(), path.filename().string() + " without " + name);
    }
  }
}

TEST(TemplateMutations, BrokenPartsNameThemselves) {
  for (std::string_view part : {"word/styles.xml", "word/numbering.xml", "word/settings.xml", "word/glossary/document.xml",
                                "word/header1.xml", "word/theme/theme1.xml", "word/_rels/header1.xml.rels"}) {
    package::Package p = read_package(shared_data() / "dotx" / "ProjectChangeManagementPlan_TP10187013.dotx");
    // p.set also adds a part that is not there yet, so without this guard a renamed part would
    // leave the test damaging something the template does not use.
    ASSERT_TRUE(p.parts.contains(std::string(part))) << part;
    // An unclosed tag can never parse, so unlike the random mutations this must end in a refusal,
    // and the text must name exactly this part, relationship parts included.
    p.set(std::string(part), bytes("<w:broken"));
    auto out = tpl::import_template(p.write(), "Plan.dotx");
    ASSERT_FALSE(out) << part;
    EXPECT_TRUE(out.error().text().starts_with("the part " + std::string(part) + " cannot be read: ")) << out.error().text();
  }
}

TEST(TemplateMutations, CyclesMissingMediaAndOutsideTargets) {
  Dotx d;
  // A and B are based on each other and C on itself, so following w:basedOn has to end by itself.
  // A must still become heading 1.
  d.styles_xml(para_style("A", "heading 1", R"(<w:basedOn w:val="B"/><w:pPr><w:numPr><w:numId w:val="1"/></w:numPr></w:pPr>)") +
               para_style("B", "B", R"(<w:basedOn w:val="A"/><w:rPr><w:b/></w:rPr>)") +
               para_style("C", "C", R"(<w:basedOn w:val="C"/>)"));
  d.numbering(R"(<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:pStyle w:val="A"/></w:lvl></w:abstractNum>)"
              R"(<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num>)");
  d.body = R"(<w:p/><w:sectPr><w:headerReference w:type="default" r:id="h1"/><w:footerReference w:type="default" r:id="f1"/></w:sectPr>)";
  // An extent of 635 EMU is exactly one twip. The same drawing serves header and footer; what its
  // r:embed id leads to is set by each part's own relationships.
  const std::string drawing =
      "<w:p><w:r><w:drawing><wp:inline><wp:extent cx=\"635\" cy=\"635\"/><a:graphic " + std::string(kA) +
      "><a:graphicData><a:blip r:embed=\"img\"/></a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p>";
  d.marginal("header", "h1", drawing);
  d.marginal("footer", "f1", drawing);
  const std::string rels_head = "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
  // The header's picture is missing; the footer's leaves the package, by a path and as an address.
  d.parts["_rels/h1.xml.rels"] = rels_head + "<Relationship Id=\"img\" Type=\"" + std::string(kRelType) + "image\" Target=\"media/none.png\"/></Relationships>";
  d.parts["_rels/f1.xml.rels"] = rels_head + "<Relationship Id=\"img\" Type=\"" + std::string(kRelType) +
                                 "image\" Target=\"../../../../etc/passwd\"/></Relationships>";
  const auto t = templ(d);
  EXPECT_EQ(t.house.roles.at("heading1"), "A");
  // Neither target may bring in a picture; both are still reported, and the footer's item keeps
  // just the last piece of its path as a name.
  EXPECT_TRUE(t.house.images.empty());
  const auto pictures = items(t, "image");
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].detail, "its format (png) cannot be shown; only PNG and JPEG pictures are taken over");
  EXPECT_EQ(pictures[1].what, "the picture \u201cpasswd\u201d in every page's footer");
  expect_sound_template(d.bytes(), "cycles");

  // Replaces the footer's relationships. An external target lends the item no file name, so the
  // report calls it a shape; index 1 is the footer because the header's item comes first.
  d.parts["_rels/f1.xml.rels"] = rels_head + "<Relationship Id=\"img\" Type=\"" + std::string(kRelType) +
                                 "image\" Target=\"file:///etc/passwd\" TargetMode=\"External\"/></Relationships>";
  EXPECT_EQ(items(templ(d), "image").at(1).what, "a shape in every page's footer");
}

}  // namespace
}  // namespace ov_docx::test
