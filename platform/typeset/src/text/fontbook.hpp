#pragma once
// The font book of a pass: the world's faces by family, the face chosen for a style and a cluster
// (with its fallback), and the line edges a face gives a style.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "flow/diagnostics.hpp"
#include "flow/style.hpp"
#include "ov_typeset/font.hpp"
#include "text/fontdata.hpp"

namespace ov_typeset::lay {

class FontBook {
 public:
  explicit FontBook(std::span<const FontRef> fonts);

  bool empty() const { return fonts_.empty(); }
  const FontRef& font(std::size_t i) const { return fonts_[i]; }
  const FontData& data(std::size_t i) const { return fonts_[i]->data(); }
  bool has_family(const std::string& family) const { return families_.count(family) > 0; }

  // The face the style's first known family gives (the first font when none is known).
  const FontData* first_face(const TextStyle& t) const;
  // The index of the face that draws a cluster in this style: the nearest face of the first family
  // covering it, else of the first font covering it, else the style's face with a warning.
  std::size_t select(const std::shared_ptr<const TextStyle>& tp, const std::u32string& cluster, Diagnostics& diag);

 private:
  std::optional<std::size_t> nearest(const std::vector<std::size_t>& faces, const TextStyle& t) const;
  std::size_t select_slow(const TextStyle& t, const std::u32string& cluster, Diagnostics& diag);

  std::vector<FontRef> fonts_;
  std::map<std::string, std::vector<std::size_t>> families_;
  std::unordered_map<std::string, std::size_t> select_cache_;
  // Single code points are looked up by (style id, code point) without building a string key.
  std::unordered_map<const TextStyle*, std::uint32_t> style_ids_;
  std::unordered_map<std::string, std::uint32_t> style_keys_;
  std::unordered_map<std::uint64_t, std::size_t> select_fast_;
  std::vector<std::shared_ptr<const TextStyle>> keep_;  // keeps the keyed addresses alive
};

// The top and bottom edges of a line of this style in this face, from the baseline (both positive
// away from it).
void edges(const TextStyle& ts, const FontData& fd, double& top, double& bottom);

}  // namespace ov_typeset::lay
