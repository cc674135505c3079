/*
 * Gathers font faces from three sources (the typesetter's defaults, faces linked into the program
 * and a folder on disk) and answers questions about them by family name. The folder is chosen from
 * the environment or a path set once at start-up, then read afresh on each call that builds the
 * full face list. Family names are compared in lower case on both sides. The family set and the
 * line metrics are cached for the life of the process, so the data folder has to be set before the
 * first lookup, and fonts added later do not change cached answers.
 */
#include "ov_layout/fonts.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <unicode/unistr.h>

extern "C" {
// Declares the two symbols that bound one linked-in font. They are arrays, not pointers, so that
// their names yield the addresses themselves; the font's bytes run from begin up to, but not
// including, end.
#define OV_FACE(i) extern const unsigned char ov_layout_font_##i##_begin[], ov_layout_font_##i##_end[];
OV_FACE(0) OV_FACE(1) OV_FACE(2) OV_FACE(3) OV_FACE(4) OV_FACE(5) OV_FACE(6) OV_FACE(7)
OV_FACE(8) OV_FACE(9) OV_FACE(10) OV_FACE(11) OV_FACE(12) OV_FACE(13) OV_FACE(14) OV_FACE(15)
#undef OV_FACE
}

namespace ov_layout::fonts {

namespace {

using ov_typeset::FontRef;

// Packs the first character into the highest byte, so 'head' becomes 0x68656164. The cast through
// uint8_t keeps a negative char from spreading its sign into the other bytes.
constexpr std::uint32_t tag(char a, char b, char c, char d) {
  return (std::uint32_t(std::uint8_t(a)) << 24) | (std::uint32_t(std::uint8_t(b)) << 16) |
         (std::uint32_t(std::uint8_t(c)) << 8) | std::uint32_t(std::uint8_t(d));
}

// Reads big-endian, as font tables store numbers. There is no bounds check here: callers must
// first make sure that at + 1 lies inside the table.
std::uint16_t u16(std::span<const std::uint8_t> t, std::size_t at) {
  return static_cast<std::uint16_t>((t[at] << 8) | t[at + 1]);
}
std::int16_t s16(std::span<const std::uint8_t> t, std::size_t at) {
  return static_cast<std::int16_t>(u16(t, at));
}

// One file can yield several faces, as a font collection does, hence the vector.
std::vector<FontRef> load_bytes(std::vector<std::uint8_t> bytes) {
  return ov_typeset::Font::load(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

// Guards data_fonts, which is written by use_data_folder and read by folder.
std::mutex folder_mutex;
std::optional<std::filesystem::path> data_fonts;

std::string trim(std::string s) {
  const auto ws = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && ws(s[i])) ++i;
  return s.substr(i);
}

// UTF-16 big-endian to UTF-8; none for unpaired surrogates or an odd length.
std::optional<std::string> utf16be(std::span<const std::uint8_t> b) {
  if (b.size() % 2) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < b.size(); i += 2) {
    std::uint32_t c = u16(b, i);
    if (c >= 0xd800 && c < 0xdc00) {
      // A high surrogate needs two more bytes after its own; without this test the next read would
      // run past the end.
      if (i + 3 >= b.size()) return std::nullopt;
      const std::uint32_t lo = u16(b, i + 2);
      if (lo < 0xdc00 || lo >= 0xe000) return std::nullopt;
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written below as F0 9F
      // 98 80.
      c = 0x10000 + ((c - 0xd800) << 10) + (lo - 0xdc00);
      // Skips the low surrogate; the loop's own step covers the high one.
      i += 2;
    } else if (c >= 0xdc00 && c < 0xe000) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xc0 | (c >> 6));
      out += char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += char(0xe0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    } else {
      out += char(0xf0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3f));
      out += char(0x80 | ((c >> 6) & 0x3f));
      out += char(0x80 | (c & 0x3f));
    }
  }
  return out;
}

bool wanted_extension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  // Rejects names with no extension and names that end in a bare dot.
  if (ext.size() < 2) return false;
  ext = ext.substr(1);
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "ttf" || ext == "otf" || ext == "ttc" || ext == "otc";
}

// Used when no face is found or its tables cannot be measured; in ems, like the result of measure.
const LineMetrics kDefaultMetrics{0.891, 0.216, 1.149};

// Works out ascent, descent and line height in ems from the face's head, hhea and OS/2 tables.
// Returns none when head or hhea is too short or the units per em are zero, which would otherwise
// be a divisor.
std::optional<LineMetrics> measure(const ov_typeset::Font& f) {
  const auto head = f.table(tag('h', 'e', 'a', 'd'));
  const auto hhea = f.table(tag('h', 'h', 'e', 'a'));
  const auto os2 = f.table(tag('O', 'S', '/', '2'));
  if (head.size() < 20 || hhea.size() < 10) return std::nullopt;
  const double u = u16(head, 18);
  if (u <= 0) return std::nullopt;
  double A = s16(hhea, 4), D = s16(hhea, 6), G = s16(hhea, 8);
  // Bit 7 of the OS/2 selection flags asks for the typographic metrics in place of those in hhea.
  // They also step in below when hhea has zero for both ascent and descent.
  const bool typo = os2.size() >= 74 && (u16(os2, 62) & 0x80);
  if (typo) {
    A = s16(os2, 68);
    D = s16(os2, 70);
    G = s16(os2, 72);
  } else if (A == 0 && D == 0 && os2.size() >= 74) {
    A = s16(os2, 68);
    D = s16(os2, 70);
    G = s16(os2, 72);
  }
  // Font tables store the descent as a negative number, while the result carries it as a positive
  // depth. The Windows ascent and descent replace both values when the ascent is at least 1.
  double a = A, d = -D;
  if (os2.size() > 75 && s16(os2, 74) >= 1) {
    a = s16(os2, 74);
    d = os2.size() >= 78 ? std::abs(static_cast<int>(s16(os2, 76))) : 0;
  }
  // The line is the larger of a + d and A - D + G. With 1000 units per em, a 900, d 250, A 800, D
  // -200 and G 90, the sums are 1150 and 1090, so the line is 1.15.
  const double line = (a + d + std::max((A - D) + G - (a + d), 0.0)) / u;
  return LineMetrics{a / u, d / u, line};
}

}  // namespace

std::string lower(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower()
      .toUTF8String(out);
  return out;
}

const std::vector<FontRef>& carried() {
  // Built on the first call and kept, so the returned reference stays valid and later calls load
  // nothing.
  static const std::vector<FontRef> faces = [] {
    const std::pair<const unsigned char*, const unsigned char*> files[] = {
#define OV_FACE(i) {ov_layout_font_##i##_begin, ov_layout_font_##i##_end}
        OV_FACE(0),  OV_FACE(1),  OV_FACE(2),  OV_FACE(3),  OV_FACE(4),  OV_FACE(5),
        OV_FACE(6),  OV_FACE(7),  OV_FACE(8),  OV_FACE(9),  OV_FACE(10), OV_FACE(11),
        OV_FACE(12), OV_FACE(13), OV_FACE(14), OV_FACE(15),
#undef OV_FACE
    };
    std::vector<FontRef> v;
    for (const auto& [b, e] : files) {
      for (auto& f : load_bytes(std::vector<std::uint8_t>(b, e))) v.push_back(std::move(f));
    }
    return v;
  }();
  return faces;
}

void use_data_folder(const std::filesystem::path& data_folder) {
  std::lock_guard lock(folder_mutex);
  // The first call wins; later calls leave the folder as it is.
  if (!data_fonts) data_fonts = data_folder / "fonts";
}

std::optional<std::filesystem::path> folder() {
  // An empty OV_FONTS counts as unset. A set one outranks even the folder given to
  // use_data_folder.
  if (const char* v = std::getenv("OV_FONTS"); v && *v) return std::filesystem::path(v);
  {
    std::lock_guard lock(folder_mutex);
    if (data_fonts) return data_fonts;
  }
  // A relative XDG_DATA_HOME is ignored and the search goes on to HOME.
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x == '/') {
    return std::filesystem::path(x) / "orvane" / "fonts";
  }
  if (const char* h = std::getenv("HOME"); h && *h) {
    return std::filesystem::path(h) / ".local" / "share" / "orvane" / "fonts";
  }
  return std::nullopt;
}

// Reads the folder and its direct subfolders, no deeper. A file that cannot be sized or opened is
// skipped, and a folder that cannot be listed adds nothing, so neither stops the rest.
std::vector<FontRef> read_folder(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  std::vector<fs::path> subfolders;
  auto list = [&](const fs::path& d, bool remember_folders) {
    std::error_code ec;
    fs::directory_iterator it(d, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      std::error_code e2;
      if (it->is_directory(e2)) {
        if (remember_folders) subfolders.push_back(it->path());
      } else if (wanted_extension(it->path())) {
        files.push_back(it->path());
      }
    }
  };
  list(dir, true);
  for (const auto& s : subfolders) list(s, false);
  // Directory order is unspecified; sorting fixes the face order, which decides ties in
  // line_metrics.
  std::sort(files.begin(), files.end());
  std::vector<FontRef> out;
  constexpr std::uintmax_t kMaxFile = 256u << 20;  // no font file is this large
  for (const auto& p : files) {
    std::error_code ec;
    const auto size = fs::file_size(p, ec);
    if (ec || size > kMaxFile) continue;
    std::ifstream in(p, std::ios::binary);
    if (!in) continue;
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    for (auto& face : load_bytes(std::move(bytes))) {
      // The typographic family groups under one name faces whose ordinary family name may carry a
      // weight, so lookups by family find them together.
      if (auto fam = typographic_family(*face)) {
        out.push_back(face->with_family(*fam));
      } else {
        out.push_back(std::move(face));
      }
    }
  }
  return out;
}

std::optional<std::string> typographic_family(const ov_typeset::Font& face) {
  const auto name = face.table(tag('n', 'a', 'm', 'e'));
  if (name.size() < 6) return std::nullopt;
  const std::size_t count = u16(name, 2);
  const std::size_t strings = u16(name, 4);
  for (std::size_t i = 0; i < count; ++i) {
    // The header takes 6 bytes and each record 12, so record 2 starts at byte 30.
    const std::size_t r = 6 + i * 12;
    if (r + 12 > name.size()) return std::nullopt;
    // Takes only Windows platform records in US English (1033) with name 16, the typographic
    // family. The first match decides: if its text is out of bounds, malformed or blank, the
    // result is none.
    if (u16(name, r) != 3 || u16(name, r + 4) != 1033 || u16(name, r + 6) != 16) continue;
    const std::size_t len = u16(name, r + 8), off = u16(name, r + 10);
    if (strings + off + len > name.size()) return std::nullopt;
    auto text = utf16be(name.subspan(strings + off, len));
    if (!text) return std::nullopt;
    auto t = trim(*text);
    if (t.empty()) return std::nullopt;
    return t;
  }
  return std::nullopt;
}

// The order is defaults, linked-in faces, then the folder. line_metrics relies on it, since the
// earlier of two equally good faces wins.
std::vector<FontRef> all() {
  std::vector<FontRef> v(ov_typeset::default_fonts().begin(), ov_typeset::default_fonts().end());
  v.insert(v.end(), carried().begin(), carried().end());
  if (auto f = folder()) {
    auto more = read_folder(*f);
    v.insert(v.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  }
  return v;
}

const std::set<std::string>& families() {
  static const std::set<std::string> set = [] {
    std::set<std::string> s;
    for (const auto& f : all()) s.insert(lower(f->info().family));
    return s;
  }();
  return set;
}

std::vector<std::string> missing(const ov_model::Document& document) {
  std::vector<std::string> names = document.styles.fonts();
  const auto marks = document.font_families();
  names.insert(names.end(), marks.begin(), marks.end());
  std::sort(names.begin(), names.end());
  // Removes exact repeats only; two spellings that differ in case are both reported if the family
  // is absent.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const auto& installed = families();
  std::vector<std::string> out;
  for (auto& n : names) {
    if (!installed.contains(lower(n))) out.push_back(std::move(n));
  }
  return out;
}

// The lock covers just the cache, not the slow font search. Two threads may therefore measure the
// same family at once, and the later one overwrites the entry.
LineMetrics line_metrics(std::string_view family) {
  static std::mutex mutex;
  static std::map<std::string, LineMetrics> cache;
  const std::string key = lower(family);
  {
    std::lock_guard lock(mutex);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  const auto faces = all();
  auto pick = [&](const std::string& k) -> FontRef {
    std::vector<FontRef> c;
    for (const auto& f : faces) {
      if (lower(f->info().family) == k) c.push_back(f);
    }
    // Upright faces come first, then those nearest weight 400. Weights 300 and 500 tie at 100, and
    // the stable sort keeps the earlier one in front.
    std::stable_sort(c.begin(), c.end(), [](const FontRef& a, const FontRef& b) {
      const bool ia = a->info().style != ov_typeset::FontStyle::normal;
      const bool ib = b->info().style != ov_typeset::FontStyle::normal;
      if (ia != ib) return !ia;
      return std::abs(int(a->info().weight) - 400) < std::abs(int(b->info().weight) - 400);
    });
    return c.empty() ? nullptr : c.front();
  };
  FontRef face = pick(key);
  if (!face) face = pick("liberation serif");
  LineMetrics m = kDefaultMetrics;
  if (face) {
    if (auto got = measure(*face)) m = *got;
  }
  std::lock_guard lock(mutex);
  // Stored under the requested name even when the fallback face was measured, so an absent family
  // is searched for once.
  cache[key] = m;
  return m;
}

}  // namespace ov_layout::fonts
