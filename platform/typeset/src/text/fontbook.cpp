/*
 * Chooses a face for each cluster of text and works out line edges from its metrics. The
 * constructor groups font indices by lower-cased family name, and lookups use a style's family
 * names as they stand, so these must be lower-case to match. A selection goes through a fast cache
 * for single code points, then a string-keyed cache, and only then the search itself.
 */
#include "text/fontbook.hpp"

#include <unicode/uchar.h>

#include <cstdio>
#include <cstdlib>
#include <tuple>

#include "base/utf8.hpp"
#include "text/case.hpp"

namespace ov_typeset::lay {

FontBook::FontBook(std::span<const FontRef> fonts) : fonts_(fonts.begin(), fonts.end()) {
  for (std::size_t i = 0; i < fonts_.size(); ++i) families_[lower(fonts_[i]->info().family)].push_back(i);
}

std::optional<std::size_t> FontBook::nearest(const std::vector<std::size_t>& faces, const TextStyle& t) const {
  std::optional<std::size_t> best;
  std::tuple<int, int, int, std::size_t> bk{};
  for (std::size_t i : faces) {
    const FontInfo& fi = fonts_[i]->info();
    int sr = fi.style == t.style ? 0
             : (fi.style != FontStyle::normal && t.style != FontStyle::normal) ? 1
                                                                               : 2;
    // Tuples compare left to right: style first, then weight distance, then distance from normal
    // width, then load order. For a normal 700 request, a normal 400 face (0, 300, ...) beats an
    // italic 700 face (2, 0, ...).
    std::tuple<int, int, int, std::size_t> k{sr, std::abs(int(fi.weight) - t.weight), std::abs(int(fi.stretch) - 1000), i};
    if (!best || k < bk) { best = i; bk = k; }
  }
  return best;
}

const FontData* FontBook::first_face(const TextStyle& t) const {
  for (const auto& f : t.families) {
    auto it = families_.find(f);
    if (it != families_.end()) if (auto i = nearest(it->second, t)) return &fonts_[*i]->data();
  }
  return fonts_.empty() ? nullptr : &fonts_[0]->data();
}

std::size_t FontBook::select(const std::shared_ptr<const TextStyle>& tp, const std::u32string& cluster, Diagnostics& diag) {
  const TextStyle& t = *tp;
  if (cluster.size() == 1) {
    std::uint32_t sid;
    if (auto it = style_ids_.find(&t); it != style_ids_.end()) {
      sid = it->second;
    } else {
      std::string sk;
      for (const auto& f : t.families) sk += f + '\x01';
      sk += std::to_string(t.weight) + ',' + std::to_string(int(t.style));
      // A new key takes the current map size as its id; an equal style at another address finds
      // the existing key and shares its id and cached results.
      auto kit = style_keys_.emplace(sk, std::uint32_t(style_keys_.size())).first;
      sid = kit->second;
      style_ids_.emplace(&t, sid);
      // Holding the style prevents a later one from being allocated at the same address and
      // inheriting its id.
      keep_.push_back(tp);
    }
    // Style id in the high half, code point in the low: id 2 with U+0041 gives 0x200000041.
    std::uint64_t fk = (std::uint64_t(sid) << 32) | std::uint64_t(cluster[0]);
    if (auto it = select_fast_.find(fk); it != select_fast_.end()) return it->second;
    std::size_t r = select_slow(t, cluster, diag);
    select_fast_.emplace(fk, r);
    return r;
  }
  return select_slow(t, cluster, diag);
}

std::size_t FontBook::select_slow(const TextStyle& t, const std::u32string& cluster, Diagnostics& diag) {
  std::string key;
  for (const auto& f : t.families) key += f + '\x01';
  key += std::to_string(t.weight) + ',' + std::to_string(int(t.style)) + ',';
  for (char32_t c : cluster) base::append(key, c);
  if (auto it = select_cache_.find(key); it != select_cache_.end()) return it->second;
  auto covers = [&](std::size_t i) {
    for (char32_t c : cluster) {
      // Invisible characters such as joiners and variation selectors need no glyph, so they do not
      // rule out a face.
      if (u_hasBinaryProperty(UChar32(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
          u_hasBinaryProperty(UChar32(c), UCHAR_VARIATION_SELECTOR))
        continue;
      if (!fonts_[i]->covers(c)) return false;
    }
    return true;
  };
  std::optional<std::size_t> out;
  for (const auto& f : t.families) {
    auto it = families_.find(f);
    if (it == families_.end()) continue;
    std::vector<std::size_t> ok;
    for (std::size_t i : it->second)
      if (covers(i)) ok.push_back(i);
    if (!ok.empty()) { out = nearest(ok, t); break; }
  }
  if (!out) {
    for (std::size_t i = 0; i < fonts_.size(); ++i)
      if (covers(i)) {
        // Widens the first covering font to its whole family, so a bold request can still get that
        // family's bold face.
        auto& fam = families_[lower(fonts_[i]->info().family)];
        std::vector<std::size_t> ok;
        for (std::size_t j : fam)
          if (covers(j)) ok.push_back(j);
        out = nearest(ok, t);
        break;
      }
  }
  if (!out) {
    for (const auto& f : t.families) {
      auto it = families_.find(f);
      if (it != families_.end()) { out = nearest(it->second, t); break; }
    }
    // Index 0 names a real font only if the book is not empty.
    if (!out) out = 0;
    char32_t c = cluster.empty() ? 0 : cluster[0];
    if (c != 0xFFFC && c != 0x2028 && c != '\n' && c != '\r' && c != '\t' && c != ' ') {
      std::string s;
      base::append(s, c);
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", unsigned(c));
      diag.warn("no font has a glyph for \"" + s + "\" (" + hex + ")");
    }
  }
  // Caching the failed choice too means the warning is given once per style and cluster.
  select_cache_[key] = *out;
  return *out;
}

void edges(const TextStyle& ts, const FontData& fd, double& top, double& bottom) {
  double k = ts.size / fd.upem;
  switch (ts.top_kind) {
    case 0: top = fd.ascender * k; break;
    case 1: top = fd.cap_height * k; break;
    case 2: top = fd.x_height * k; break;
    case 3: top = 0; break;
    default: top = ts.top_len;
  }
  switch (ts.bottom_kind) {
    case 0: bottom = 0; break;
    // Descenders are normally negative, so the sign is flipped: -200 units of 1000 at 10pt give
    // 2pt.
    case 1: bottom = -fd.descender * k; break;
    default: bottom = -ts.bottom_len;
  }
}

}  // namespace ov_typeset::lay
