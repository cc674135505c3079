// Lines repeated at the top and bottom of pages, and page numbers there, into the running
// header and footer with "{page}" and "{pages}" fields.

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "ov_pdf/import.hpp"
#include "ov_pdf/setup.hpp"
#include "text.hpp"

namespace ov_pdf {

namespace u8 = ov_model::utf8;

// Builds the key under which lines of different pages count as the same: "Page 9 of 12" and "Page
// 10 of 12" both become "page # of #". Each run of digits folds to one "#", so the length of the
// number does not matter.
std::string normalize_chrome(std::string_view text) {
  std::string_view t = u8::trim(text);
  std::string digits_folded;
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] >= '0' && t[i] <= '9') {
      while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
      digits_folded += '#';
    } else {
      std::size_t at = i;
      // Advances by a whole character, so multi-byte text is copied intact.
      u8::next(t, i);
      digits_folded.append(t, at, i - at);
    }
  }
  return ov_model::utf8::lower(digits_folded);
}

namespace {

// `t` with the given characters removed from both ends.
std::string_view strip_ends(std::string_view t, std::u32string_view chars) {
  auto is = [&](char32_t c) { return chars.find(c) != std::u32string_view::npos; };
  std::size_t b = 0;
  while (b < t.size()) {
    std::size_t j = b;
    if (!is(u8::next(t, j))) break;
    b = j;
  }
  std::size_t e = t.size();
  while (e > b) {
    // Walks back over continuation bytes (10xxxxxx) to the start of the last character, since
    // `chars` holds code points and not bytes.
    std::size_t k = e - 1;
    while (k > b && (static_cast<unsigned char>(t[k]) & 0xC0) == 0x80) --k;
    std::size_t j = k;
    if (!is(u8::next(t, j))) break;
    e = k;
  }
  return t.substr(b, e - b);
}

// "sur" and "di" count only where the caller has already seen a page prefix; a bare "3 di 9" is
// too weak a sign.
bool is_of_word(std::string_view w, bool with_sur_di) {
  std::string l = detail::ascii_lower(w);
  if (l == "/" || l == "von" || l == "of") return true;
  return with_sur_di && (l == "sur" || l == "di");
}

}  // namespace

bool is_standalone_page_number(std::string_view text) {
  std::string_view t = u8::trim(text);
  // The limit is in bytes, not characters.
  if (t.empty() || t.size() > 28) return false;
  if (detail::all_ascii_digits(t)) return true;
  if (detail::all_ascii_digits(strip_ends(t, U" ()-.[]\u2013\u2014"))) return true;
  std::string lower = ov_model::utf8::lower(t);
  // After the prefix either a number alone or "3 of 12" may follow; anything more makes the line
  // ordinary text.
  for (std::string_view p : {"page ", "seite ", "p. ", "s. "}) {
    if (!lower.starts_with(p)) continue;
    std::vector<std::string_view> ws = detail::words(std::string_view(lower).substr(p.size()));
    if (ws.size() == 1 && detail::all_ascii_digits(ws[0])) return true;
    if (ws.size() == 3 && detail::all_ascii_digits(ws[0]) && detail::all_ascii_digits(ws[2]) &&
        is_of_word(ws[1], true))
      return true;
  }
  std::vector<std::string_view> ws = detail::words(lower);
  return ws.size() == 3 && detail::all_ascii_digits(ws[0]) && detail::all_ascii_digits(ws[2]) &&
         is_of_word(ws[1], false);
}

// Replaces a number only when it equals this page or the page count, so "Page 7" on page 3 stays
// literal. The result is the same on each page whose printed number matches, which lets
// `put_line_slot` merge the repeats.
std::string templatize_page_text(std::string_view text, std::size_t page, std::size_t pages) {
  std::string_view t = u8::trim(text);
  std::string p = std::to_string(page), n = std::to_string(pages);
  if (t == p) return "{page}";
  std::vector<std::string_view> ws = detail::words(t);
  if (ws.size() >= 3) {
    std::vector<std::string> out;
    bool replaced = false;
    for (std::size_t i = 0; i < ws.size();) {
      // On page 3 of 12, "Page 3 of 12" copies "Page", then matches the next three words and gives
      // "Page {page} of {pages}".
      if (i + 2 < ws.size() && ws[i] == p && ws[i + 2] == n && is_of_word(ws[i + 1], true)) {
        out.emplace_back("{page}");
        out.emplace_back(ws[i + 1]);
        out.emplace_back("{pages}");
        i += 3;
        replaced = true;
      } else {
        out.emplace_back(ws[i]);
        ++i;
      }
    }
    if (replaced) {
      std::string joined;
      // Words are rejoined with single spaces; text without a match keeps its own spacing.
      for (std::size_t i = 0; i < out.size(); ++i) joined += (i ? " " : "") + out[i];
      return joined;
    }
  }
  if (ws.size() == 2 && ws[1] == p) {
    std::string first = ov_model::utf8::lower(ws[0]);
    if (first == "p." || first == "s." || first == "seite" || first == "page")
      return std::string(ws[0]) + " {page}";
  }
  if (strip_ends(t, U" ()-[]\u2013\u2014") == p) {
    std::string out(t);
    // The stripped characters include no digits, so the first hit is the number itself: "- 3 -"
    // becomes "- {page} -".
    std::size_t at = out.find(p);
    out.replace(at, p.size(), "{page}");
    return out;
  }
  return std::string(t);
}

void put_line_slot(ov_model::page::Line& line, std::string_view slot, const std::string& text) {
  // Any slot name other than "left" and "right" goes to the centre.
  std::string& target = slot == "left" ? line.left : slot == "right" ? line.right : line.center;
  // Text the slot already contains is not added again, so a footer repeated on fifty pages is
  // stored once; different text goes on a new line.
  if (target.empty())
    target = text;
  else if (target.find(text) == std::string::npos)
    target += "\n" + text;
}

std::pair<std::vector<VisualLine>, ov_model::page::Page> extract_running_chrome(
    std::vector<VisualLine> lines, std::size_t pages, ImportReport& report) {
  ov_model::page::Page page;
  // Repetition cannot be judged on a single page, so all lines stay in the body.
  if (pages <= 1) return {std::move(lines), page};
  enum Band { None, Top, Bottom };
  // A band set on the line wins over its position. Otherwise, on a page 800 points high, y up to
  // 88 is top and y from 712 is bottom.
  auto band = [](const VisualLine& l) {
    if (l.band == 1) return Top;
    if (l.band == 2) return Bottom;
    if (!(l.page_height > 0)) return None;
    if (l.y <= 0.11 * l.page_height) return Top;
    if (l.y >= 0.89 * l.page_height) return Bottom;
    return None;
  };
  // For each key, the count of top lines and then of bottom lines.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> counts;
  // Parallel to `lines`; an empty key marks a line that was not counted and must not be looked up.
  std::vector<std::string> keys(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const VisualLine& l = lines[i];
    if (!(l.page_height > 0)) continue;
    std::string key = normalize_chrome(l.text);
    if (key.empty() || key.size() > 110) continue;
    Band b = band(l);
    if (b == Top) ++counts[key].first;
    if (b == Bottom) ++counts[key].second;
    keys[i] = std::move(key);
  }
  // Four tenths of the pages rounded up, but at least 2: 3 pages need 2 hits, 12 pages need 5.
  std::size_t threshold = std::max<std::size_t>(2, (4 * pages + 9) / 10);

  std::vector<VisualLine> body;
  ov_model::page::Pair def{}, first{};
  bool any = false, any_first = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    VisualLine& l = lines[i];
    Band b = band(l);
    bool chrome = false;
    if (b != None) {
      auto it = keys[i].empty() ? counts.end() : counts.find(keys[i]);
      if (it != counts.end()) {
        // The count must come from the line's own band, so a repeated header does not remove a
        // similar line at the foot.
        if (b == Top && it->second.first >= threshold) chrome = true;
        if (b == Bottom && it->second.second >= threshold) chrome = true;
      }
      // A lone page number in a band is taken without any repetition.
      if (!chrome && is_standalone_page_number(l.text)) chrome = true;
    }
    if (!chrome) {
      body.push_back(std::move(l));
      continue;
    }
    any = true;
    if (l.page == 0) any_first = true;
    // The first page is collected apart so that it can be compared with the rest at the end.
    ov_model::page::Pair& pair = l.page == 0 ? first : def;
    ov_model::page::Line& target = b == Top ? pair.header : pair.footer;
    std::vector<LineSegment> pieces = l.segments;
    // A line without segments is treated as one piece spanning its whole width.
    if (pieces.empty()) pieces.push_back(LineSegment{{}, l.text, l.x0, l.x1});
    double W = l.page_width;
    for (const LineSegment& piece : pieces) {
      std::string_view t = u8::trim(piece.text);
      if (t.empty()) continue;
      // `l.page` counts from 0, printed pages from 1.
      std::string slot_text = templatize_page_text(t, static_cast<std::size_t>(l.page) + 1, pages);
      if (slot_text.empty()) continue;
      double mid = (piece.x0 + piece.x1) / 2;
      std::string_view slot = "center";
      // Lines with a preset band go to the centre. On a page 600 wide, a piece is left if it
      // starts before 180 with its middle before 216, and right if it ends past 420 with its
      // middle past 384.
      if (l.band == 0 && W > 0) {
        if (mid < 0.36 * W && piece.x0 < 0.3 * W)
          slot = "left";
        else if (piece.x1 > 0.7 * W && mid > 0.64 * W)
          slot = "right";
      }
      put_line_slot(target, slot, slot_text);
    }
  }
  if (!any) return {std::move(body), ov_model::page::Page{}};
  page.default_ = def;
  if (any_first) {
    // A separate first page is stored only where it differs from the others.
    if (!(first == def)) page.first = first;
  } else if (!(def.header.left.empty() && def.header.center.empty() && def.header.right.empty() &&
               def.footer.left.empty() && def.footer.center.empty() && def.footer.right.empty())) {
    // Page one had no such lines but later pages do, so an empty pair records that difference.
    page.first = ov_model::page::Pair{};
  }
  // Kept in a named local because the example passed below is a view into its first string.
  std::vector<std::string> parts = page.parts();
  report.note("pdf-chrome", Effect::kept, "running headers and footers",
              "Running headers, footers and page numbers from the PDF were preserved in the document's "
              "page setup (Format \xE2\x80\xBA Header and Footer).",
              parts.empty() ? std::nullopt : std::optional<std::string_view>(parts.front()));
  return {std::move(body), page};
}

}  // namespace ov_pdf
