// Loading faces, their names and metrics; the built-in DejaVu faces; the memory world.
#include <unicode/ustring.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/hash.hpp"
#include "ov_typeset/typeset.hpp"
#include "text/fontdata.hpp"

extern "C" {
extern const unsigned char ov_ts_font_0_begin[], ov_ts_font_0_end[];
extern const unsigned char ov_ts_font_1_begin[], ov_ts_font_1_end[];
extern const unsigned char ov_ts_font_2_begin[], ov_ts_font_2_end[];
extern const unsigned char ov_ts_font_3_begin[], ov_ts_font_3_end[];
extern const unsigned char ov_ts_font_4_begin[], ov_ts_font_4_end[];
extern const unsigned char ov_ts_font_5_begin[], ov_ts_font_5_end[];
}

namespace ov_typeset {

// Releases the references this face holds, users before what they use: the font refers to the
// face, the face to the blob. The member `bytes` goes after this body has run, so the file
// outlives the blob that points into it.
FontData::~FontData() {
  if (unicodes) hb_set_destroy(unicodes);
  if (font) hb_font_destroy(font);
  if (face) hb_face_destroy(face);
  if (blob) hb_blob_destroy(blob);
}

hb_position_t FontData::advance(hb_codepoint_t glyph) const {
  // Threads may share a const FontData: the first caller fills the table while others wait, and
  // after that it is only read.
  std::call_once(advances_once_, [this] {
    const unsigned n = hb_face_get_glyph_count(face);
    advances_.resize(n);
    for (unsigned g = 0; g < n; ++g) advances_[g] = hb_font_get_glyph_h_advance(font, g);
  });
  // An id past the face's glyph count has no slot in the table and is passed on to HarfBuzz.
  return glyph < advances_.size() ? advances_[glyph] : hb_font_get_glyph_h_advance(font, glyph);
}

Font::~Font() = default;

namespace {

// Reads the same two bytes as signed, so 0xFFFF gives -1; past the table's end it gives 0.
std::int16_t bes16(std::span<const std::uint8_t> t, std::size_t off) { return std::int16_t(be16(t, off)); }

std::span<const std::uint8_t> face_table(hb_face_t* face, std::uint32_t tag) {
  hb_blob_t* b = hb_face_reference_table(face, tag);
  unsigned len = 0;
  const char* d = hb_blob_get_data(b, &len);
  hb_blob_destroy(b);  // the face's blob keeps the bytes alive (tables point into the file)
  // An absent table becomes an empty span, from which be16 reads zeros.
  if (!d || !len) return {};
  return {reinterpret_cast<const std::uint8_t*>(d), len};
}

std::string name_of(hb_face_t* face, hb_ot_name_id_t id) {
  unsigned len = 256;
  char buf[256];
  unsigned got = hb_ot_name_get_utf8(face, id, hb_language_from_string("en", -1), &len, buf);
  if (!got) {
    // The first call overwrote len with the length it wrote, so the buffer size has to be set
    // again.
    len = 256;
    got = hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &len, buf);
  }
  return std::string(buf, len);
}

}  // namespace

// Makes one Font per usable face of the file, which may be a collection. Null, empty or oversized
// input gives an empty list, and a face without glyphs is skipped, so positions in the result need
// not match face indices.
std::vector<FontRef> Font::load(Bytes file) {
  std::vector<FontRef> out;
  // The 1 GiB limit also keeps the later cast of the size to unsigned lossless.
  if (!file || file->empty() || file->size() > (1u << 30)) return out;
  // The blob borrows the file's bytes without copying or freeing them; each FontData therefore
  // holds `file` as well.
  hb_blob_t* blob = hb_blob_create(reinterpret_cast<const char*>(file->data()), unsigned(file->size()),
                                   HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  unsigned count = hb_face_count(blob);
  for (unsigned i = 0; i < count && i < 256; ++i) {
    hb_face_t* face = hb_face_create(blob, i);
    if (!face || hb_face_get_glyph_count(face) == 0) {
      hb_face_destroy(face);
      continue;
    }
    auto d = std::make_shared<FontData>();
    d->bytes = file;
    d->index = i;
    // Each face takes its own reference, so dropping the creating one after the loop leaves the
    // blob alive for the faces that were kept.
    d->blob = hb_blob_reference(blob);
    d->face = face;
    hb_face_make_immutable(face);
    d->upem = hb_face_get_upem(face);
    d->font = hb_font_create(face);
    // With the scale equal to the em, HarfBuzz answers in font units. Layout code converts with
    // size / upem: 1024 units of a 2048-unit em at 11pt are 5.5pt.
    hb_font_set_scale(d->font, int(d->upem), int(d->upem));
    hb_font_make_immutable(d->font);
    d->unicodes = hb_set_create();
    hb_face_collect_unicodes(face, d->unicodes);
    hb_position_t p = 0;
    hb_font_extents_t ext;
    hb_font_get_h_extents(d->font, &ext);
    d->ascender = ext.ascender;
    d->descender = ext.descender;
    // The fallback covers only a metric the font does not supply; values that are present but
    // unusable, such as a zero height, are replaced separately below.
    auto metric = [&](hb_ot_metrics_tag_t tag, double fallback) {
      hb_position_t v = 0;
      if (hb_ot_metrics_get_position(d->font, tag, &v)) return double(v);
      return fallback;
    };
    (void)p;
    d->cap_height = metric(HB_OT_METRICS_TAG_CAP_HEIGHT, 0.7 * d->upem);
    d->x_height = metric(HB_OT_METRICS_TAG_X_HEIGHT, 0.5 * d->upem);
    if (d->cap_height <= 0) d->cap_height = 0.7 * d->upem;
    if (d->x_height <= 0) d->x_height = 0.5 * d->upem;
    d->underline_pos = metric(HB_OT_METRICS_TAG_UNDERLINE_OFFSET, -0.1 * d->upem);
    d->underline_thickness = metric(HB_OT_METRICS_TAG_UNDERLINE_SIZE, 0.06 * d->upem);
    if (d->underline_thickness <= 0) d->underline_thickness = 0.06 * d->upem;
    if (d->underline_pos == 0) d->underline_pos = -0.1 * d->upem;
    // Needs the final x_height: with a 1000-unit em and no x-height in the font, that is 500 and
    // the strike falls back to 250.
    d->strike_pos = metric(HB_OT_METRICS_TAG_STRIKEOUT_OFFSET, d->x_height / 2);
    d->strike_size = metric(HB_OT_METRICS_TAG_STRIKEOUT_SIZE, 0.06 * d->upem);
    // Fixed offsets in the OS/2 table: vertical size and offset of subscripts at 12 and 16, of
    // superscripts at 20 and 24. Without the table all four are 0.
    auto os2 = face_table(face, HB_TAG('O', 'S', '/', '2'));
    d->sub_size = bes16(os2, 12);
    d->sub_offset = bes16(os2, 16);
    d->sup_size = bes16(os2, 20);
    d->sup_offset = bes16(os2, 24);
    // The face index goes into the hash key, so faces of one collection get separate keys although
    // their bytes are the same.
    auto k = base::siphash128(file->data(), file->size(), 0x0706050403020100ull ^ i, 0x0f0e0d0c0b0a0908ull);
    d->key = k;

    FontInfo info;
    info.family = name_of(face, HB_OT_NAME_ID_FONT_FAMILY);
    info.postscript_name = name_of(face, HB_OT_NAME_ID_POSTSCRIPT_NAME);
    info.units_per_em = std::uint16_t(d->upem);
    // 64 bytes are needed to reach the last field read here, the two bytes at offset 62.
    if (os2.size() >= 64) {
      std::uint16_t w = be16(os2, 4);
      // A weight of 0 counts as 400, and others are clamped, so 950 becomes 900.
      info.weight = std::uint16_t(std::clamp<int>(w ? w : 400, 100, 900));
      static const std::uint16_t widths[] = {500, 625, 750, 875, 1000, 1125, 1250, 1500, 2000};
      std::uint16_t wc = be16(os2, 6);
      // Width class 3 gives widths[2], 750; a class outside 1 to 9 gives the normal width, 1000.
      info.stretch = wc >= 1 && wc <= 9 ? widths[wc - 1] : 1000;
      std::uint16_t fs = be16(os2, 8);
      // Embedding is refused only when the restricted bit stands alone in the low four: 0x0002 is
      // refused, 0x0006 is not.
      info.embeddable = !((fs & 0x000F) == 0x0002);
      std::uint16_t sel = be16(os2, 62);
      // Bit 9 marks oblique and bit 0 italic; oblique wins when both are set.
      info.style = (sel & 0x200) ? FontStyle::oblique : (sel & 1) ? FontStyle::italic : FontStyle::normal;
    } else {
      // Without a long enough OS/2 table, style and weight come from the two low bits of the head
      // table's style field. Stretch and embeddable keep their FontInfo defaults.
      auto head = face_table(face, HB_TAG('h', 'e', 'a', 'd'));
      info.style = (be16(head, 44) & 2) ? FontStyle::italic : FontStyle::normal;
      info.weight = (be16(head, 44) & 1) ? 700 : 400;
    }
    out.push_back(std::make_shared<const Font>(d, std::move(info)));
  }
  hb_blob_destroy(blob);
  return out;
}

// The new Font shares this one's data, so key, metrics and HarfBuzz objects stay the same and only
// the reported family differs.
FontRef Font::with_family(std::string family) const {
  FontInfo i = info_;
  i.family = std::move(family);
  return std::make_shared<const Font>(data_, std::move(i));
}
const FontInfo& Font::info() const { return info_; }
bool Font::covers(char32_t c) const { return hb_set_has(data_->unicodes, c); }
std::span<const std::uint8_t> Font::table(std::uint32_t tag) const { return face_table(data_->face, tag); }
std::array<std::uint64_t, 2> Font::key() const { return data_->key; }

std::span<const FontRef> default_fonts() {
  // Loaded once, at the first call; later calls return a view of the same static list.
  static const std::vector<FontRef> fonts = [] {
    std::vector<FontRef> v;
    const std::pair<const unsigned char*, const unsigned char*> faces[] = {
        {ov_ts_font_0_begin, ov_ts_font_0_end}, {ov_ts_font_1_begin, ov_ts_font_1_end},
        {ov_ts_font_2_begin, ov_ts_font_2_end}, {ov_ts_font_3_begin, ov_ts_font_3_end},
        {ov_ts_font_4_begin, ov_ts_font_4_end}, {ov_ts_font_5_begin, ov_ts_font_5_end}};
    for (auto [b, e] : faces) {
      auto bytes = std::make_shared<const std::vector<std::uint8_t>>(b, e);
      for (auto& f : Font::load(bytes)) v.push_back(f);
    }
    return v;
  }();
  return fonts;
}

// ------------------------------------------------------------------ world, diagnostics, dates

MemoryWorld::MemoryWorld(std::vector<FontRef> fonts, std::string main_path) : fonts_(std::move(fonts)) {
  main_.path = std::move(main_path);
}
void MemoryWorld::set_main(std::string text) { main_.text = std::move(text); }
// Replaces the whole set rather than adding to it; if a path occurs twice, the last entry wins.
void MemoryWorld::set_files(std::vector<std::pair<std::string, Bytes>> files) {
  files_.clear();
  for (auto& [k, v] : files) files_[k] = v;
}
std::span<const FontRef> MemoryWorld::fonts() const { return fonts_; }
const Source& MemoryWorld::main() const { return main_; }
std::expected<Bytes, FileError> MemoryWorld::file(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::unexpected(FileError{"file not found: " + std::string(path)});
  return it->second;
}

std::string describe(const Diagnostic& d) {
  std::string s = d.severity == Severity::error ? "error: " : "warning: ";
  s += d.message;
  for (const auto& h : d.hints) s += " (hint: " + h + ")";
  return s;
}

std::optional<Date> Date::make(std::int32_t y, unsigned m, unsigned d) {
  if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  unsigned dm = days[m - 1];
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (m == 2 && leap) dm = 29;
  if (d > dm) return std::nullopt;
  return Date{y, std::uint8_t(m), std::uint8_t(d)};
}

std::expected<PdfStandards, Error> PdfStandards::make(std::span<const PdfStandard> s) {
  PdfStandards out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Compares each standard with those before it, so a repeat anywhere in the list fails the
    // whole call.
    for (std::size_t j = 0; j < i; ++j)
      if (s[i] == s[j]) return std::unexpected(Error{Error::Kind::invalid_argument, "a PDF standard is repeated"});
    if (s[i] == PdfStandard::a_2b) out.archival_ = true;
  }
  return out;
}

}  // namespace ov_typeset
