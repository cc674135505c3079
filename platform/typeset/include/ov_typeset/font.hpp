#pragma once
// One font face, loaded from OpenType bytes; immutable and shareable between threads.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ov_typeset {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;
class Font;
using FontRef = std::shared_ptr<const Font>;

enum class FontStyle : std::uint8_t { normal, italic, oblique };

struct FontInfo {
  std::string family;           // name ID 1 (Windows English, else the first Unicode record)
  std::string postscript_name;  // name ID 6
  FontStyle style = FontStyle::normal;
  std::uint16_t weight = 400;   // OS/2 usWeightClass clamped to 100-900
  std::uint16_t stretch = 1000; // per mille of normal
  std::uint16_t units_per_em = 1000;
  bool embeddable = true;
};

struct FontData;  // HarfBuzz objects and derived metrics (internal)

class Font {
 public:
  static std::vector<FontRef> load(Bytes file);      // every face that loads (a .ttc gives several)
  FontRef with_family(std::string family) const;     // same face under another family name
  const FontInfo& info() const;
  bool covers(char32_t) const;
  std::span<const std::uint8_t> table(std::uint32_t tag) const;  // raw table, empty when absent
  std::array<std::uint64_t, 2> key() const;                      // hash of the file bytes and face index

  const FontData& data() const { return *data_; }  // internal use by the engine
  ~Font();
  Font(std::shared_ptr<const FontData> d, FontInfo info) : data_(std::move(d)), info_(std::move(info)) {}

 private:
  std::shared_ptr<const FontData> data_;
  FontInfo info_;
};

// Built in, in this order: DejaVu Serif, Serif Bold, Sans, Sans Bold, Sans Mono, Sans Mono Bold.
std::span<const FontRef> default_fonts();

}  // namespace ov_typeset
