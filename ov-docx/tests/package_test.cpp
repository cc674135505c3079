// Reading and writing packages: the refusals, the bounds, the names and the reproducible archive.

#include <gtest/gtest.h>

#include "ov_docx/package.hpp"
#include "support.hpp"
#include "zip_maker.hpp"

namespace ov_docx::test {
namespace {

using package::LIMITS;
using package::Limits;
using package::Package;

// Checks how packages are read and written, using archives built entry by entry so that headers,
// sizes and names can disagree with the data. Reading tests go through refusal, which expects an
// error and returns its text, or readable, which expects success and returns the package; both
// take limits, so small bounds can stand in for the real ones. Writing tests look at the raw
// central directory for order and header fields, then read the archive back and compare the parts.
// The tests with very large parts share one packed stream, as compressing it is the slow step.
std::string refusal(const std::vector<std::uint8_t>& zip, const Limits& limits = LIMITS) {
  const std::vector<std::uint8_t> before = zip;
  auto p = Package::read_limited(zip, limits);
  EXPECT_EQ(zip, before) << "the input bytes changed";
  EXPECT_FALSE(p) << "read although it should be refused";
  // If the read succeeded, the empty string makes the caller's comparison fail too, and error() is
  // not asked of a result that holds a package.
  return p ? std::string() : p.error();
}

Package readable(const std::vector<std::uint8_t>& zip, const Limits& limits = LIMITS) {
  // The message after << is evaluated only when the check fails, so error() is not called on a
  // successful read.
  auto p = Package::read_limited(zip, limits);
  EXPECT_TRUE(p) << p.error();
  return p ? std::move(*p) : Package{};
}

std::string text_of(const Package& p, std::string_view name) {
  auto part = p.part(name);
  // A marker instead of an empty string, so that a missing part and an empty part look different
  // to the tests.
  if (!part) return "<none>";
  return {part->begin(), part->end()};
}

struct RefusalCase {
  std::string what;
  std::vector<std::uint8_t> zip;
  Limits limits;
  std::string starts;  // the refusal begins with this
};

TEST(PackageRead, RefusalsNameTheEntryAndTheReason) {
  const std::string pdf = "%PDF-1.7\n1 0 obj\n<< /Type /Catalog >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
  // Limits are written as bytes per entry, bytes in total and number of entries. In the total case
  // 1000 + 1000 + 501 is 2501, one over 2500, while each part keeps within the 1000 allowed for
  // one entry, so only the total can refuse it. The two parts claiming 10 bytes hold 5000, which
  // shows that the bound applies to what is really unpacked and not to the header.
  std::vector<RefusalCase> cases = {
      {"a PDF's bytes", bytes(pdf), LIMITS, "not a zip package: "},
      {"the empty input", {}, LIMITS, "not a zip package: "},
      {"a wrong checksum", make_zip({RawEntry("word/document.xml", "<w:document/>").with_crc(0x12345678)}),
       LIMITS, "word/document.xml: "},
      {"a damaged stream",
       make_zip({RawEntry("word/styles.xml", "<w:styles/>").packed_as(std::string("\xFF\xFF\xFF\xFF\xFF", 5))}),
       LIMITS, "word/styles.xml: "},
      {"an encrypted entry, counted from 0",
       make_zip({RawEntry("a.xml", "<a/>"), RawEntry("b.xml", "<b/>").encrypt()}), LIMITS,
       "entry 1: "},
      {"a part over a small entry bound", make_zip({RawEntry("big.xml", std::string(1001, 'x'))}),
       {1000, 10000, 10}, "big.xml: unpacks to more than 1000 bytes; refused"},
      {"the part that takes the total over", 
       make_zip({RawEntry("a", std::string(1000, 'a')), RawEntry("b", std::string(1000, 'b')),
                 RawEntry("c", std::string(501, 'c'))}),
       {1000, 2500, 10}, "c: unpacks to more than 2500 bytes; refused"},
      {"a stored part longer than its header says",
       make_zip({RawEntry("s.xml", std::string(5000, 's')).stored().claiming(10)}), {1000, 10000, 10},
       "s.xml: unpacks to more than 1000 bytes; refused"},
      {"a deflated part longer than its header says",
       make_zip({RawEntry("d.xml", std::string(5000, 'd')).claiming(10)}), {1000, 10000, 10},
       "d.xml: unpacks to more than 1000 bytes; refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string error = refusal(c.zip, c.limits);
    EXPECT_TRUE(error.starts_with(c.starts)) << error;
    // A prefix ending in ": " leaves the reason open, so the error must be longer than it: more
    // than 17 characters for "word/styles.xml: ". For the other cases the right side is 0, as
    // starts already holds a reason.
    EXPECT_GT(error.size(), c.starts.size() - (c.starts.ends_with(": ") ? 0 : c.starts.size()))
        << "no reason after the colon: " << error;
  }
}

TEST(PackageCounts, CountsEveryEntryFoldersIncluded) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 10000; ++i) entries.push_back(RawEntry("f" + std::to_string(i) + ".xml", "").stored());
  Package ok = readable(make_zip(entries));
  EXPECT_EQ(ok.parts.size(), 10000u);

  // Folder entries do not become parts, yet they count towards the bound, so 10001 of them are
  // refused although they hold no data.
  std::vector<RawEntry> folders;
  for (int i = 0; i < 10001; ++i) folders.push_back(RawEntry("d" + std::to_string(i) + "/", "").stored());
  EXPECT_EQ(refusal(make_zip(folders)), "too many parts (10001); this is not a document Word would write");
}

TEST(PackageRead, NamesAsStored) {
  // Fifteen entries give twelve parts: the two folder names, ending in a slash or a backslash, are
  // left out, and the second dup.xml replaces the first. The byte 0x82 is read as code page 437
  // and becomes é, while valid UTF-8 is kept even without the flag. The false claims of 3 and
  // 200000000 bytes do not change what is read.
  Package p = readable(make_zip({
      RawEntry("word/", "").stored(),
      RawEntry("media\\", "").stored(),
      RawEntry("media\\image1.png", "png"),
      RawEntry("", "nameless"),
      RawEntry("caf\x82.xml", "437"),
      RawEntry("r\xC3\xA9sum\xC3\xA9.xml", "utf-8").flag_utf8(),
      RawEntry("na\xC3\xAFve.xml", "utf-8 without the flag"),
      RawEntry("Word/Document.xml", "case kept"),
      RawEntry("dup.xml", "first"),
      RawEntry("stored.xml", "kept as it is").stored(),
      RawEntry("described.xml", "sizes after the data").described(),
      RawEntry("both.xml", "stored, sizes after").stored().described(),
      RawEntry("dup.xml", "second"),
      RawEntry("lies.xml", std::string(300, 'l')).claiming(3),
      RawEntry("boasts.xml", "tiny").claiming(200000000),
  }));
  std::vector<std::string> names;
  for (const auto& [name, _] : p.parts) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "Word/Document.xml", "boasts.xml", "both.xml", "caf\xC3\xA9.xml",
                                             "described.xml", "dup.xml", "lies.xml", "media\\image1.png",
                                             "na\xC3\xAFve.xml", "r\xC3\xA9sum\xC3\xA9.xml", "stored.xml"}));
  EXPECT_EQ(text_of(p, ""), "nameless");
  EXPECT_EQ(text_of(p, "dup.xml"), "second");
  EXPECT_EQ(text_of(p, "stored.xml"), "kept as it is");
  EXPECT_EQ(text_of(p, "described.xml"), "sizes after the data");
  EXPECT_EQ(text_of(p, "both.xml"), "stored, sizes after");
  EXPECT_EQ(text_of(p, "lies.xml"), std::string(300, 'l'));
  EXPECT_EQ(text_of(p, "boasts.xml"), "tiny");
}

TEST(PackageRead, BoundsHoldExactly) {
  // At the bound passes; one byte more is refused, and the message names the bound.
  Package at = readable(make_zip({RawEntry("a", std::string(1000, 'a')), RawEntry("b", std::string(1500, 'b'))}),
                        {1500, 2500, 2});
  EXPECT_EQ(at.parts.size(), 2u);
  EXPECT_EQ(refusal(make_zip({RawEntry("a", "x"), RawEntry("b", "y"), RawEntry("c", "z")}), {10, 10, 2}),
            "too many parts (3); this is not a document Word would write");
  // The total in MiB, as the package limits write it.
  const std::uint64_t mib = 1 << 20;
  // Each part is exactly at the entry bound of 1 MiB. The first three fill the total of 3 MiB
  // exactly, so d is the one that crosses it and is named.
  std::vector<RawEntry> four;
  for (char c : std::string("abcd")) four.push_back(RawEntry::of_zeros(std::string(1, c), mib));
  EXPECT_EQ(refusal(make_zip(four), {mib, 3 * mib, 10}), "d: unpacks to more than 3 MB; refused");
}

// One compressed stream of 256 MiB and one byte of zeros, made once.
const std::vector<RawEntry>& over_the_entry_bound() {
  // A function-level static, so the stream is compressed on first use and then kept for later
  // calls.
  static const std::vector<RawEntry> entries = [] {
    RawEntry e = RawEntry::of_zeros("word/media/bomb.bin", LIMITS.entry + 1);
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    e.packed = deflate_raw(e, crc, size);
    e.crc = crc;
    return std::vector<RawEntry>{e};
  }();
  return entries;
}

TEST(PackageBounds, AnEntryPastTwoHundredFiftySixMegabytesIsRefusedWhateverItsHeaderSays) {
  const std::string expected = "word/media/bomb.bin: unpacks to more than 256 MB; refused";
  std::vector<std::optional<std::uint32_t>> claims = {std::nullopt, 1};
  if (long_mode()) claims.push_back(0);
  for (std::optional<std::uint32_t> claim : claims) {
    SCOPED_TRACE(claim ? "the header claims " + std::to_string(*claim) : std::string("the header is true"));
    // A copy, so that setting the claimed size does not alter the shared entries for the next
    // claim.
    auto entries = over_the_entry_bound();
    entries[0].size = claim;
    EXPECT_EQ(refusal(make_zip(entries)), expected);
  }
}

TEST(PackageBounds, TheTotalBoundOfTheRealLimits) {
  if (!long_mode()) GTEST_SKIP() << "five parts of 256 MiB run with OV_LONG_TESTS=1";
  // A part of exactly 256 MiB passes; four of them are exactly 1 GiB, and the fifth crosses it.
  std::vector<RawEntry> entries;
  RawEntry one = RawEntry::of_zeros("p0.bin", LIMITS.entry);
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  one.packed = deflate_raw(one, crc, size);
  one.crc = crc;
  {
    // The inner scope frees the 256 MiB of this package before the larger archive is built and
    // read.
    Package p = readable(make_zip({one}));
    ASSERT_EQ(p.parts.at("p0.bin").size(), LIMITS.entry);
  }
  // The entries differ only in name and reuse the same packed stream, so the zeros are deflated
  // once, not five times.
  for (int i = 0; i < 5; ++i) {
    RawEntry e = one;
    e.name = "p" + std::to_string(i) + ".bin";
    entries.push_back(e);
  }
  EXPECT_EQ(refusal(make_zip(entries)), "p4.bin: unpacks to more than 1024 MB; refused");
}

TEST(PackageParts, LookupIsExactAndSetReplacesInPlace) {
  Package p = package_of({{"word/document.xml", "doc"}, {"[Content_Types].xml", "types"}, {"a.xml", "a"}});
  EXPECT_EQ(text_of(p, "word/document.xml"), "doc");
  // A leading slash, another case in the folder or the file name, and a trailing space must each
  // miss.
  for (std::string_view miss : {"/word/document.xml", "Word/document.xml", "word/Document.xml", "word/document.xml "})
    EXPECT_FALSE(p.part(miss)) << miss;
  p.set("word/document.xml", bytes("new"));
  p.set("b.xml", bytes("b"));
  EXPECT_EQ(text_of(p, "word/document.xml"), "new");
  std::vector<std::string> names;
  for (const auto& [name, _] : p.parts) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "a.xml", "b.xml", "word/document.xml"}));
}

TEST(PackageWrite, ContentTypesFirstThenByteOrderDatedNineteenEighty) {
  Package p = package_of({{"word/document.xml", "<w:document/>"},
                          {"b.xml", "b"},
                          {"A.xml", "A"},
                          {"_rels/.rels", "<Relationships/>"},
                          {"[Content_Types].xml", "<Types/>"},
                          {"", "nameless"},
                          {"word/m\xC3\xA9" "dia.xml", "a name beyond ASCII"},
                          {"docProps/app.xml", ""}});
  const auto zip = p.write();
  EXPECT_EQ(zip, p.write()) << "equal parts give equal bytes";
  std::vector<std::string> names;
  for (const CentralRecord& r : central_directory(zip)) {
    names.push_back(r.name);
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.method, 8u) << "deflated";
    // A zip date holds the years since 1980 above bit 8, the month from bit 5 and the day below
    // it: 0, 1 and 1 give 32 + 1 = 0x21.
    EXPECT_EQ(r.date, 0x21u) << "1980-01-01";
    EXPECT_EQ(r.time, 0u) << "00:00:00";
    EXPECT_EQ(r.extra, 0u);
    EXPECT_EQ(r.local_extra, 0u);
    EXPECT_EQ(r.comment, 0u);
    EXPECT_EQ(r.external, 0u);
    EXPECT_EQ(r.internal, 0u);
    EXPECT_EQ(r.flags & 0x9u, 0u) << "no encryption, no data descriptor";
    // The set holds just the bytes needed for the names above, where é is C3 A9. A new sample name
    // with other lead bytes, such as E2, needs its byte added here, or the expectation would be
    // wrong for it.
    EXPECT_EQ((r.flags & 0x800u) != 0, r.name.find_first_of("\x80\xC3") != std::string::npos)
        << "names beyond ASCII are marked as UTF-8";
  }
  // After the content types plain byte order applies: the empty name, then 'A' (0x41), '_' (0x5F)
  // and the lower-case letters.
  EXPECT_EQ(names, (std::vector<std::string>{"[Content_Types].xml", "", "A.xml", "_rels/.rels", "b.xml",
                                             "docProps/app.xml", "word/document.xml", "word/m\xC3\xA9" "dia.xml"}));
  Package back = readable(zip);
  EXPECT_EQ(back.parts, p.parts);
}

TEST(PackageWrite, NamesWithControlCharactersRoundTrip) {
  // Found by fuzzing: names as a damaged archive can carry them.
  Package p = readable(make_zip({RawEntry("do\x02\xC3\xB7.xml", "x"), RawEntry("tab\tname", "y"), RawEntry("a.xml", "z")}));
  // Makes sure that no two names fell together on the first read, which the round trip alone would
  // not show.
  ASSERT_EQ(p.parts.size(), 3u);
  Package back = readable(p.write());
  EXPECT_EQ(back.parts, p.parts);
}

TEST(PackageWrite, WithoutContentTypesAndEmpty) {
  Package none;
  auto empty = none.write();
  EXPECT_EQ(readable(empty).parts.size(), 0u);
  Package p = package_of({{"z.xml", "z"}, {"a.xml", "a"}});
  std::vector<std::string> names;
  for (const CentralRecord& r : central_directory(p.write())) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"a.xml", "z.xml"}));
}

TEST(ZipWriter, KeepsTheCallersOrder) {
  const std::string one = "1", two(100000, '2'), three;
  // The names are out of byte order on purpose, as write_zip must not sort the way Package::write
  // does. Each entry gets a pointer and a length into the strings above, so these must outlive the
  // entries.
  std::vector<package::ZipEntry> entries = {
      {"zeta/index.pdf", {reinterpret_cast<const std::uint8_t*>(one.data()), one.size()}},
      {"alpha.txt", {reinterpret_cast<const std::uint8_t*>(two.data()), two.size()}},
      {"MANIFEST.txt", {reinterpret_cast<const std::uint8_t*>(three.data()), three.size()}},
  };
  const auto zip = package::write_zip(entries);
  EXPECT_EQ(zip, package::write_zip(entries));
  std::vector<std::string> names;
  for (const CentralRecord& r : central_directory(zip)) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"zeta/index.pdf", "alpha.txt", "MANIFEST.txt"}));
  Package back = readable(zip);
  EXPECT_EQ(text_of(back, "alpha.txt"), two);
  EXPECT_EQ(text_of(back, "MANIFEST.txt"), "");
}

TEST(PackageLimits, TheBoundInWords) {
  // Below 1048576 the bound is given in bytes, from there on in whole units rounded down: 1572864
  // is one and a half and reads "1 MB".
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 bytes"},          {1000, "1000 bytes"},          {1048575, "1048575 bytes"},
      {1048576, "1 MB"},       {1572864, "1 MB"},             {268435456, "256 MB"},
      {1073741824, "1024 MB"},
  };
  for (const auto& [n, text] : cases) EXPECT_EQ(package::limit_text(n), text) << n;
  // Pins the real limits, so changing one of them has to be done here as well.
  EXPECT_EQ(LIMITS, (Limits{268435456, 1073741824, 10000}));
}

}  // namespace
}  // namespace ov_docx::test
