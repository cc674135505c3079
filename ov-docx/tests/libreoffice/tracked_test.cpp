// Negotiation exports with tracked changes, signature blocks and house styles opened by
// LibreOffice: every change a changed region by the author, every signature line in the PDF,
// a house style's header picture in the PDF. One LibreOffice start converts every file of a
// test, with a profile of its own.

#include <gtest/gtest.h>
#include <zlib.h>

#include <regex>

#include "../export_support.hpp"
#include "../revision_support.hpp"
#include "../support.hpp"
#include "lo_support.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_redline/compare.hpp"

namespace ov_docx::test {
namespace {

namespace fs = std::filesystem;

// Both programs must be found by the shell; the picture test asks for pdfimages as well.
bool tools_present() { return lo::have("soffice") && lo::have("pdftotext"); }

// Writes the files, converts them all to `to` in one start and gives each file's result (the
// pdftotext text of a PDF, the flat text of anything else); a file missing from the result did
// not open.
std::map<std::string, std::string> convert(lo::TempDir& t, const std::map<std::string, Bytes>& files,
                                           const std::string& to, std::string& log) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : files) {
    lo::write_file(t.dir / name, bytes);
    names.push_back(name);
  }
  log = lo::convert(t.dir, names, to, t.dir / "out");
  std::map<std::string, std::string> out;
  for (const auto& [name, _] : files) {
    const fs::path f = t.dir / "out" / (fs::path(name).stem().string() + "." + to);
    // A skipped file gets no entry, which is how callers learn that it failed. An empty result
    // counts as failed too.
    if (!fs::exists(f) || fs::file_size(f) == 0) continue;
    if (to == "pdf") {
      const fs::path txt = t.dir / "out" / (fs::path(name).stem().string() + ".txt");
      lo::run_command("pdftotext -layout '" + f.string() + "' '" + txt.string() + "'");
      out[name] = lo::read_text(txt);
    } else {
      out[name] = lo::read_text(f);
    }
  }
  return out;
}

// The creators of the changed regions of a flat ODF text.
std::vector<std::string> change_creators(const std::string& fodt) {
  std::vector<std::string> out;
  // The lazy [\s\S]*? runs over line breaks and stops at the first creator after a region's
  // opening tag, so each match gives one name. A greedy form would run on to the last creator in
  // the text and give a single match. Being static, the pattern is compiled once.
  static const std::regex region("<text:changed-region[^>]*>[\\s\\S]*?<dc:creator>([^<]*)</dc:creator>");
  for (auto it = std::sregex_iterator(fodt.begin(), fodt.end(), region); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

// `a` is the base and `b` the newer version. The exported document is `b`, while the options are
// built from `a` and then given the changes that lead from one to the other.
Bytes negotiated(const Document& a, const Document& b) {
  const auto changes = ov_redline::compare(a, b).changes;
  Negotiation n{a, {}};
  auto o = n.options();
  o.changes = changes;
  auto neg = negotiation(b, no_pages(), o);
  // ASSERT macros return without a value, so they cannot be used in a function that returns Bytes.
  // EXPECT records the failure and the empty result lets the caller go on.
  EXPECT_TRUE(neg) << neg.error().text();
  return neg ? neg->bytes : Bytes{};
}

TEST(LibreOfficeTracked, EveryChangeIsARegionByTheAuthor) {
  ASSERT_TRUE(tools_present()) << "LibreOffice or pdftotext is missing (scripts/setup installs them)";
  std::map<std::string, Bytes> files;
  const auto [a, b] = edited_sample();
  files["sample.docx"] = negotiated(a, b);
  // Long mode adds a pair of imported contracts, whose differences come from real texts rather
  // than from the prepared sample.
  if (long_mode()) {
    IdGen gen = IdGen::seeded(1);
    auto base = import::import(read_bytes(contract("NDA-Acme-Globex.docx")), gen);
    auto version = import::import(read_bytes(contract("NDA-Meridian-Atlas.docx")), gen);
    ASSERT_TRUE(base && version);
    files["nda.docx"] = negotiated(base->document, version->document);
  }
  lo::TempDir t("ov-docx-tracked");
  std::string log;
  const auto flat = convert(t, files, "fodt", log);
  for (const auto& [name, _] : files) {
    ASSERT_TRUE(flat.count(name)) << name << " did not open:\n" << log;
    const auto creators = change_creators(flat.at(name));
    // A lower bound leaves room for more regions, and it keeps the loop below from passing on an
    // empty list.
    EXPECT_GE(creators.size(), 7u) << name;
    for (const auto& c : creators) EXPECT_EQ(c, "Kim Lee") << name;
    // Insertions and deletions are there, and in the sample the formatting changes.
    for (const char* kind : {"<text:insertion>", "<text:deletion>", "<text:format-change>"})
      if (name == "sample.docx" || std::string_view(kind) != "<text:format-change>")
        EXPECT_NE(flat.at(name).find(kind), std::string::npos) << name << ": " << kind;
  }
}

// The generator is static, so ids run on from call to call and the two signatories of a document
// get different ones. Passing nullopt for `e` leaves the signatory without execution details.
Signatory signer(std::string party, std::string name, std::string capacity, std::optional<SignatoryExecution> e) {
  static IdGen ids = IdGen::seeded(61);
  return Signatory{ids.next_id(), std::move(party), std::move(name), std::move(capacity), std::move(e)};
}

// Builds twelve documents, six kinds each in a plain and a rich form, and notes the lines each
// must show. One conversion follows once all are built, since starting LibreOffice for each would
// be slow.
TEST(LibreOfficeTracked, SignatureBlocksOfEveryKindShowTheirLines) {
  ASSERT_TRUE(tools_present()) << "LibreOffice or pdftotext is missing (scripts/setup installs them)";
  using K = EntityKind;
  std::map<std::string, Bytes> files;
  // Has the same keys as `files`, so the last loop visits every document made here.
  std::map<std::string, std::vector<std::string>> want;
  const std::vector<std::pair<const char*, K>> kinds = {{"corporate", K::corporate},   {"joint", K::joint_dual},
                                                        {"fund", K::fund_gp},          {"individual", K::individual},
                                                        {"deed", K::uk_deed},          {"attorney", K::power_of_attorney}};
  for (const auto& [name, kind] : kinds)
    for (bool rich : {false, true}) {
      Ids ids;
      Document d = doc_of({para(ids, {text("The parties sign below.")})});
      std::vector<Signatory> sigs;
      SignatoryExecution e;
      e.kind = kind;
      if (rich) {
        // Only the deed gets a witness, and only in its rich form; that choice decides which
        // attestation text is expected below.
        e.witness = kind == K::uk_deed;
        e.qes_space = true;
        e.place_date = "London, 1 May 2026";
      }
      const std::string party = kind == K::uk_deed ? "" : std::string("Party ") + name;
      // The plain corporate signatory is the one first signatory passed without execution details,
      // which covers the form used when none are given. Every other combination passes `e`, even
      // when only its kind is set.
      sigs.push_back(signer(party, "Alice Signer", kind == K::uk_deed ? "" : "Director",
                            rich || kind != K::corporate ? std::optional(e) : std::nullopt));
      sigs.push_back(signer("Other Party Ltd", "Bob Second", "Partner", std::nullopt));
      d.signature = SignatureBlock{ids.next(), para(ids, {text("Signed by the parties:")}), sigs};
      const std::string file = std::string(name) + (rich ? "-rich" : "") + ".docx";
      auto bytes = clean(d, no_pages());
      ASSERT_TRUE(bytes);
      files[file] = *bytes;
      // Indexing creates the entry, and the reference is then filled with the lines that depend on
      // kind and form.
      auto& lines = want[file];
      lines = {"Alice Signer", "Bob Second"};
      if (kind == K::uk_deed)
        lines.push_back(rich ? "EXECUTED AS A DEED by the Company acting by a director in the presence of a witness:"
                             : "EXECUTED AS A DEED by the Company acting by two authorised officers:");
      // Without a witness the deed is signed by two officers, so the second role must appear; with
      // one, the witness's line takes its place.
      if (kind == K::uk_deed && !rich) lines.push_back("Director / Company Secretary");
      if (kind == K::uk_deed && rich) lines.push_back("In the presence of:");
      if (kind == K::power_of_attorney) lines.push_back("represented by Attorney-in-Fact:");
      // Leaves "By:" expected in five files: the rich corporate one and both forms of fund and
      // attorney. The plain corporate file, and both forms of joint, individual and deed, are not
      // checked for it.
      if ((rich || kind != K::corporate) && kind != K::individual && kind != K::uk_deed && kind != K::joint_dual)
        lines.push_back("By:");
    }
  lo::TempDir t("ov-docx-signatures");
  std::string log;
  const auto texts = convert(t, files, "pdf", log);
  for (const auto& [file, lines] : want) {
    ASSERT_TRUE(texts.count(file)) << file << " did not open:\n" << log;
    for (const auto& line : lines)
      EXPECT_NE(texts.at(file).find(line), std::string::npos) << file << ": " << line << "\n" << texts.at(file);
  }
}

// A PNG of w × h pixels of one colour.
Bytes png(std::uint32_t w, std::uint32_t h) {
  // PNG stores its integers with the highest byte first, whatever the machine's own order: 96 goes
  // out as 00 00 00 60.
  auto be32 = [](Bytes& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(v >> s));
  };
  // The length counts the data alone, but the checksum covers the type and the data. That is why
  // both are joined in `body` first while the length is taken from `data`.
  auto chunk = [&](Bytes& out, const char* type, const Bytes& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, static_cast<std::uint32_t>(::crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Bytes out = {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a};
  Bytes ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
  chunk(out, "IHDR", ihdr);
  Bytes raw;
  for (std::uint32_t y = 0; y < h; ++y) {
    // Each row opens with a filter byte, 0 for unfiltered. Without it a reader would take the
    // first colour byte as the filter. A row 96 pixels wide is 1 + 3 × 96 = 289 bytes, and 48 rows
    // make 13,872.
    raw.push_back(0);
    for (std::uint32_t x = 0; x < w; ++x) raw.insert(raw.end(), {0x1f, 0x4e, 0x79});
  }
  // compressBound gives the largest size the result can have. compress then sets `size` to the
  // bytes really written.
  uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(size);
  ::compress(packed.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
  // Cuts off the unused end of the buffer, which would otherwise be counted into the chunk's
  // length and checksum.
  packed.resize(size);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

// Checks the picture at two stages: first as parts of the exported package, then as an image in
// the PDF. A failure so shows whether the export or the layout lost it.
TEST(LibreOfficeTracked, AHouseHeaderPictureIsInThePdf) {
  ASSERT_TRUE(tools_present() && lo::have("pdfimages")) << "LibreOffice or poppler-utils is missing";
  if (!long_mode()) GTEST_SKIP() << "set OV_LONG_TESTS=1 to lay out a house style's header picture";
  Ids ids;
  Document d = ov_fixtures::english_sample();
  House h;
  h.source = "template";
  h.setup = ov_model::house::Setup{11906, 16838, 1418, 1418, 1134, 1418, 709, 709, 0};
  WordStyle normal;
  normal.id = "Normal";
  normal.name = "Normal";
  normal.kind = "paragraph";
  normal.default_ = true;
  h.styles.push_back(normal);
  h.roles["body"] = "Normal";
  Image im;
  im.pages = "all";
  im.part = "header";
  im.kind = "png";
  // 96 × 48 pixels have the same 2:1 shape as the 1440 × 720 size set below, so the picture is not
  // stretched.
  im.data = ov_model::house::base64_encode(png(96, 48));
  im.x_tw = 1418;
  im.y_tw = 300;
  im.width_tw = 1440;  // 1" × 0.5"
  im.height_tw = 720;
  im.alt = "Logo";
  h.images.push_back(im);
  d.house = h;
  auto bytes = clean(d, no_pages());
  ASSERT_TRUE(bytes) << bytes.error().text();
  const auto parts = parts_of(*bytes);
  // The anchor element marks a picture placed at a position rather than in the line of text. at()
  // throws, and so fails the test, when the package has no such header part.
  EXPECT_NE(parts.at("word/header1.xml").find("<wp:anchor "), std::string::npos);
  EXPECT_TRUE(parts.count("word/media/image1.png"));
  lo::TempDir t("ov-docx-house");
  std::string log;
  const auto texts = convert(t, {{"house.docx", *bytes}}, "pdf", log);
  ASSERT_TRUE(texts.count("house.docx")) << log;
  // The house style must not push out the contract's own text.
  EXPECT_NE(texts.at("house.docx").find("Stock Purchase Agreement"), std::string::npos);
  const std::string images = lo::run_command("pdfimages -list '" + (t.dir / "out" / "house.pdf").string() + "'");
  // Looks for a row of the list with page 1, any picture number, the type "image" and the width
  // and height in pixels. The size must still be 96 by 48, so a picture resampled on the way to
  // the PDF fails.
  EXPECT_TRUE(std::regex_search(images, std::regex("\\n\\s*1\\s+\\d+\\s+image\\s+96\\s+48\\s"))) << images;
}

}  // namespace
}  // namespace ov_docx::test
