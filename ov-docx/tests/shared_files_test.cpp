// Every shared Word file: read under the package limits, every XML part parsed, node ranges and
// numbers checked, relationships read, styles read, and the package written again.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "ov_docx/import/definitions.hpp"
#include "ov_docx/import/texts.hpp"
#include "ov_docx/ns.hpp"
#include "support.hpp"

namespace ov_docx::test {
namespace {

using import::Rels;
using import::StyleSheet;
using import::Texts;

// The range counts bytes of the part's text, with the end just past the node.
std::string source_of(std::string_view text, xml::Node n) {
  return std::string(text.substr(n.range().begin, n.range().end - n.range().begin));
}

// The node's own range, parsed alone, gives the same node: an element its name, attributes and
// text; a text, comment or instruction (wrapped in an element) its kind and value.
void expect_range_parses_alone(std::string_view text, xml::Node n, const std::string& where) {
  const std::string source = source_of(text, n);
  // An element is a document in its own right, so its source can be parsed as it stands.
  if (n.is_element()) {
    auto alone = xml::parse(source);
    ASSERT_TRUE(alone) << where << ": " << alone.error();
    xml::Node root = alone->root();
    EXPECT_EQ(root.name(), n.name()) << where;
    EXPECT_EQ(root.text(), n.text()) << where;
    // Fatal, because the loop indexes both lists by the same number.
    ASSERT_EQ(root.attributes().size(), n.attributes().size()) << where;
    for (std::size_t i = 0; i < n.attributes().size(); ++i) {
      EXPECT_EQ(root.attributes()[i].name, n.attributes()[i].name) << where;
      EXPECT_EQ(root.attributes()[i].value, n.attributes()[i].value) << where;
    }
    return;
  }
  // Text, comments and instructions cannot be the root of a document, so an element is put around
  // them and its first child is compared.
  auto wrapped = xml::parse("<x>" + source + "</x>");
  ASSERT_TRUE(wrapped) << where << ": " << wrapped.error();
  xml::Node only = wrapped->root().first_child();
  ASSERT_TRUE(only) << where;
  EXPECT_EQ(only.kind(), n.kind()) << where;
  EXPECT_EQ(only.value(), n.value()) << where;
  EXPECT_EQ(only.name(), n.name()) << where;
  EXPECT_EQ(only.is_cdata(), n.is_cdata()) << where;
  EXPECT_FALSE(only.next_sibling()) << where << ": the range holds more than the node";
}

TEST(SharedWordFileTrees, ReadParseAndRangesOfEveryPart) {
  const auto files = word_files();
  // An exact count, because with a missing or half-filled folder the loops would pass having
  // checked little or nothing. It has to be changed when a file is added or removed.
  ASSERT_EQ(files.size(), 67u) << "the shared Word files (OV_SHARED_DATA " << shared_data() << ")";
  std::size_t parts = 0, nodes = 0;
  for (const auto& path : files) {
    SCOPED_TRACE(path.filename().string());
    package::Package p = read_package(path);
    ASSERT_FALSE(p.parts.empty());
    for (const auto& [name, _] : p.parts) EXPECT_FALSE(name.ends_with("/")) << "a folder entry became a part: " << name;
    Texts texts(p);
    // The names cover all parts of the package, while the texts looped over below are the ones
    // that get parsed as XML.
    EXPECT_EQ(texts.names.size(), p.parts.size());
    for (const auto& [name, text] : texts.texts) {
      auto first = xml::parse(text);
      ASSERT_TRUE(first) << name << ": " << first.error();
      // Parsing the same text twice must give the same tree with the same numbers, so a node
      // number can stand for a node.
      auto second = xml::parse(text);
      ASSERT_TRUE(second);
      ASSERT_EQ(first->size(), second->size()) << name;
      ++parts;
      for (std::uint32_t i = 0; i < first->size(); ++i) {
        xml::Node a = first->node(i), b = second->node(i);
        // A node's number is its index in the tree.
        ASSERT_EQ(a.number(), i);
        ASSERT_EQ(a.kind(), b.kind()) << name << " node " << i;
        ASSERT_EQ(a.range(), b.range()) << name << " node " << i;
        ASSERT_EQ(a.name(), b.name()) << name << " node " << i;
        ASSERT_EQ(a.value(), b.value()) << name << " node " << i;
        if (i > 0) expect_range_parses_alone(text, a, name + " node " + std::to_string(i));
        // A fatal failure in the helper leaves the helper alone and not this test. Without this
        // check the loop would go on and report the remaining nodes too.
        if (::testing::Test::HasFatalFailure()) return;
      }
      nodes += first->size();
    }
  }
  std::printf("[ info ] %zu files, %zu XML parts, %zu nodes\n", files.size(), parts, nodes);
}

TEST(SharedWordFileRelationships, OfEveryPart) {
  for (const auto& path : word_files()) {
    SCOPED_TRACE(path.filename().string());
    package::Package p = read_package(path);
    Texts texts(p);
    for (const std::string& name : texts.names) {
      auto rels = Rels::of(texts, name);
      ASSERT_TRUE(rels) << name << ": " << rels.error();
      // The list that keeps the order and the map by id must agree, or a walk along the order
      // would look up an id that is not there.
      for (const std::string& id : rels->order) ASSERT_TRUE(rels->by_id.contains(id)) << name;
    }
    // The empty name stands for the package itself, whose relationships lead to the main part.
    auto pkg = Rels::of(texts, "");
    ASSERT_TRUE(pkg);
    EXPECT_FALSE(pkg->of_type("/officeDocument").empty()) << "the package names its main part";
  }
}

TEST(SharedWordFileRelationships, OddPackages) {
  {
    package::Package p = read_package(contract("NDA-Redline.docx"));
    // A folder entry in the zip is not a part, though the parts inside the folder are.
    EXPECT_FALSE(p.part("word/"));
    EXPECT_TRUE(p.part("word/document.xml"));
  }
  {
    package::Package p = read_package(contract("common-paper-term-sheet.docx"));
    // Part names are matched by exact case: this package spells its folder customXML, and the more
    // usual customXml finds nothing.
    EXPECT_TRUE(p.part("customXML/item1.xml"));
    EXPECT_FALSE(p.part("customXml/item1.xml"));
    Texts texts(p);
    auto main = Rels::of(texts, "word/document.xml");
    ASSERT_TRUE(main);
    // The ending of the relationship type and the folder differ in case. The target comes back as
    // the package spells it, as a full part name that can be looked up directly.
    EXPECT_EQ(main->target_of_type("/customXml"), "customXML/item1.xml");
    auto item = Rels::of(texts, "customXML/item1.xml");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->target_of_type("/customXmlProps"), "customXML/itemProps1.xml");
  }
  {
    package::Package p = read_package(contract("openagreements-closing-checklist.docx"));
    EXPECT_FALSE(p.part("word/comments.xml"));
    Texts texts(p);
    // Asking for the relationships of a part that the package does not have is no error and gives
    // an empty list.
    auto orphan = Rels::of(texts, "word/comments.xml");
    ASSERT_TRUE(orphan);
    EXPECT_TRUE(orphan->order.empty());
    auto main = Rels::of(texts, "word/document.xml");
    ASSERT_TRUE(main);
    EXPECT_EQ(main->target_of_type("/comments"), std::nullopt);
  }
}

// The style sheet of a package, found through its relationships as the import finds it.
StyleSheet styles_of(const std::filesystem::path& path) {
  package::Package p = read_package(path);
  Texts texts(p);
  auto pkg = Rels::of(texts, "");
  // The ASSERT macros return without a value, so they cannot be used in a function that returns a
  // sheet. EXPECT records the failure and the code goes on.
  EXPECT_TRUE(pkg);
  auto main_name = pkg ? pkg->target_of_type("/officeDocument") : std::nullopt;
  EXPECT_TRUE(main_name);
  auto main = Rels::of(texts, main_name.value_or(""));
  EXPECT_TRUE(main);
  import::Theme theme;
  // The theme is read before the styles, because reading them turns theme fonts into face names. A
  // package without a theme keeps the empty one.
  if (auto t = main->target_of_type("/theme"))
    if (auto tree = texts.xml(*t); tree && *tree) theme = import::Theme::read(**tree);
  auto styles_name = main->target_of_type("/styles");
  EXPECT_TRUE(styles_name);
  auto tree = texts.xml(styles_name.value_or(""));
  EXPECT_TRUE(tree && *tree);
  // Both the lookup and the tree inside it must be there before the tree is used. Otherwise the
  // caller gets an empty sheet, with the failure already recorded.
  return tree && *tree ? StyleSheet::read(**tree, theme) : StyleSheet{};
}

TEST(SharedWordFileStyles, StyleSheets) {
  EXPECT_EQ(styles_of(feature("german_styled_lists.docx")).lang, "de");
  StyleSheet csa = styles_of(contract("common-paper-csa-with-sla.docx"));
  // The nine heading styles share the numbering with id "1", and their roles run from level 0 to
  // 8.
  for (int level = 1; level <= 9; ++level) {
    const std::string id = "Heading" + std::to_string(level);
    ASSERT_TRUE(csa.styles.contains(id)) << id;
    auto num = csa.num(id);
    ASSERT_TRUE(num) << id;
    EXPECT_EQ(num->num_id, "1") << id;
    EXPECT_EQ(csa.role(id), import::Role::heading(static_cast<std::uint8_t>(level - 1))) << id;
  }
  // Every shared file's styles read; a theme font named by a style resolves.
  for (const auto& path : word_files()) {
    StyleSheet sheet = styles_of(path);
    // 21 is the bound at which a chain is cut off, here held against the styles of real documents.
    for (const auto& [id, style] : sheet.styles) EXPECT_LE(sheet.chain(id).size(), 21u) << path << " " << id;
  }
}

// The central directory as zipinfo shows it: each entry's name, date line and extra length.
struct ZipinfoEntry {
  std::string name, modified, extra;
};

std::vector<ZipinfoEntry> zipinfo(const package::Bytes& zip) {
  // An array and not a string literal, because mkstemp writes the name it picked over the X
  // characters.
  char tmpl[] = "/tmp/ov-docx-zipinfo-XXXXXX";
  int fd = ::mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, zip.data(), zip.size()), static_cast<ssize_t>(zip.size()));
  ::close(fd);
  std::vector<ZipinfoEntry> out;
  // Error output is joined to the normal output, so both end up in the text read below.
  std::string cmd = std::string("zipinfo -v '") + tmpl + "' 2>&1";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  // Collected whole before it is split, since fgets can return a part of a line that is longer
  // than the buffer.
  std::string all;
  char buf[4096];
  while (pipe && std::fgets(buf, sizeof buf, pipe)) all += buf;
  if (pipe) ::pclose(pipe);
  // Removed after pclose, which waits for zipinfo to end, so the file is there as long as it is
  // being read.
  std::filesystem::remove(tmpl);
  std::istringstream lines(all);
  std::string line;
  // Set after an entry's heading until its name is found, which is the first line with text after
  // the dashes.
  bool want_name = false;
  while (std::getline(lines, line)) {
    if (line.starts_with("Central directory entry #")) {
      out.emplace_back();
      std::getline(lines, line);  // the dashes
      want_name = true;
      continue;
    }
    if (want_name && !line.empty()) {
      // Drops the two spaces of indent before the name.
      out.back().name = line.substr(2);
      want_name = false;
    } else if (!out.empty() && line.find("file last modified on (DOS date/time):") != std::string::npos) {
      // Cuts at the first colon, the one that ends the label. The time after it has colons of its
      // own, so a search from the end would lose most of the value.
      out.back().modified = line.substr(line.find(':') + 1);
      out.back().modified.erase(0, out.back().modified.find_first_not_of(' '));
    } else if (!out.empty() && line.find("length of extra field:") != std::string::npos) {
      out.back().extra = line.substr(line.find(':') + 1);
      out.back().extra.erase(0, out.back().extra.find_first_not_of(' '));
    }
  }
  return out;
}

TEST(SharedWordFilePackages, WrittenAgainEqualTwiceAndReadBackEqual) {
  const bool have_zipinfo = std::system("command -v zipinfo >/dev/null 2>&1") == 0;
  // Without the tool the test fails rather than being skipped, so the checks on the entries cannot
  // drop out unnoticed.
  ASSERT_TRUE(have_zipinfo) << "zipinfo is missing (scripts/setup installs unzip)";
  for (const auto& path : word_files()) {
    SCOPED_TRACE(path.filename().string());
    const auto original = read_bytes(path);
    package::Package p = read_package(path);
    const auto once = p.write();
    // The same package is written a second time, so anything that changes between two writes would
    // show as differing bytes.
    const auto twice = p.write();
    ASSERT_EQ(once, twice) << "equal parts give equal bytes";
    // The output is read under the package limits, so what is written must also be accepted when
    // it is opened again.
    auto back = package::Package::read_limited(once, package::LIMITS);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->parts, p.parts);
    EXPECT_EQ(read_bytes(path), original) << "the shared file is unchanged";

    std::vector<std::string> expected;
    // The content types come first in the zip, and the other parts follow in the order the package
    // holds them.
    if (p.part("[Content_Types].xml")) expected.push_back("[Content_Types].xml");
    for (const auto& [name, _] : p.parts)
      if (name != "[Content_Types].xml") expected.push_back(name);
    const auto entries = zipinfo(once);
    std::vector<std::string> names;
    for (const ZipinfoEntry& e : entries) {
      names.push_back(e.name);
      // The earliest date a zip entry can hold, in place of the current time, which keeps the
      // bytes equal from one run to the next.
      EXPECT_EQ(e.modified, "1980 Jan 1 00:00:00") << e.name;
      EXPECT_EQ(e.extra, "0 bytes") << e.name;
    }
    // Compares the order as well as the names, and would also show a part written twice or an
    // added folder entry.
    EXPECT_EQ(names, expected);
  }
}

}  // namespace
}  // namespace ov_docx::test
