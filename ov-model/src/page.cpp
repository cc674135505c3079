/*
 * Converts header and footer text between a typed Page and a flat map with keys such as
 * "header.left" or "first.footer.right", and splits text into pieces at page placeholders and line
 * breaks. Both the key check and the map reader resolve slot names through slot_mut, so they
 * accept the same slots. The map writer takes its names from two tables whose order matches the
 * indexes that slot uses.
 */
#include "ov_model/page.hpp"

#include "ov_model/utf8.hpp"

namespace ov_model::page {

namespace {

constexpr const char* kParts[] = {"header", "footer"};
constexpr const char* kSlots[] = {"left", "center", "right"};

// Indexes follow kParts and kSlots. Any part but 0 reads the footer and any s past 1 reads the
// right slot, so callers must stay in range.
const std::string& slot(const Pair& p, int part, int s) {
  const Line& l = part == 0 ? p.header : p.footer;
  return s == 0 ? l.left : s == 1 ? l.center : l.right;
}

// Splits at the first dot only, so "header.left.x" looks for a slot named "left.x" and gives null.
// The result points into p.
std::string* slot_mut(Pair& p, std::string_view rest) {
  const auto dot = rest.find('.');
  if (dot == std::string_view::npos) return nullptr;
  const auto part = rest.substr(0, dot);
  const auto s = rest.substr(dot + 1);
  Line* l = part == "header" ? &p.header : part == "footer" ? &p.footer : nullptr;
  if (!l) return nullptr;
  if (s == "left") return &l->left;
  if (s == "center") return &l->center;
  if (s == "right") return &l->right;
  return nullptr;
}

// A slot cleared where base has text still differs, so it is written as an empty string.
void add_pair(std::map<std::string, std::string>& out, const std::string& prefix, const Pair& p,
              const Pair& base) {
  for (int part = 0; part < 2; ++part)
    for (int s = 0; s < 3; ++s)
      if (slot(p, part, s) != slot(base, part, s))
        out[prefix + kParts[part] + "." + kSlots[s]] = slot(p, part, s);
}

void add_parts(std::vector<std::string>& out, const Pair& p) {
  for (int part = 0; part < 2; ++part)
    for (int s = 0; s < 3; ++s)
      if (!utf8::is_blank(slot(p, part, s))) out.push_back(slot(p, part, s));
}

}  // namespace

bool Line::is_empty() const {
  return utf8::is_blank(left) && utf8::is_blank(center) && utf8::is_blank(right);
}

std::map<std::string, std::string> Page::entries() const {
  std::map<std::string, std::string> out;
  // The base is a fresh Page, which is also where page_from_entries starts, so a slot left out
  // here comes back with its default.
  add_pair(out, "", default_, Page{}.default_);
  if (first) add_pair(out, "first.", *first, Pair{});
  if (even) add_pair(out, "even.", *even, Pair{});
  // Without this marker an own pair with six empty slots would leave no key and be read back as
  // absent.
  if (first) out["first"] = "own";
  if (even) out["even"] = "own";
  return out;
}

std::vector<std::string> Page::parts() const {
  std::vector<std::string> out;
  if (first) add_parts(out, *first);
  add_parts(out, default_);
  if (even) add_parts(out, *even);
  return out;
}

bool is_page_key(std::string_view key) {
  if (key == "first" || key == "even") return true;
  std::string_view rest = key;
  if (rest.starts_with("first.")) rest.remove_prefix(6);
  else if (rest.starts_with("even.")) rest.remove_prefix(5);
  Pair scratch;
  return slot_mut(scratch, rest) != nullptr;
}

Page page_from_entries(const std::map<std::string, std::string>& entries) {
  Page page;
  // Slots collect here first and reach the page only if the matching "own" marker was seen;
  // "first.header.left" alone is dropped.
  Pair first, even;
  bool first_own = false, even_own = false;
  for (const auto& [key, text] : entries) {
    if (key == "first") {
      first_own = text == "own";
      continue;
    }
    if (key == "even") {
      even_own = text == "own";
      continue;
    }
    std::string_view rest = key;
    Pair* target = &page.default_;
    if (rest.starts_with("first.")) {
      rest.remove_prefix(6);
      target = &first;
    } else if (rest.starts_with("even.")) {
      rest.remove_prefix(5);
      target = &even;
    }
    if (std::string* s = slot_mut(*target, rest)) *s = text;
  }
  if (first_own) page.first = first;
  if (even_own) page.even = even;
  return page;
}

// "Page {page}\n" gives Text "Page ", PageNumber, Break. Carriage returns are dropped, so "\r\n"
// makes one Break.
std::vector<Piece> pieces(std::string_view text) {
  std::vector<Piece> out;
  std::string pending;
  auto flush = [&] {
    if (!pending.empty()) out.push_back(Piece{Piece::Kind::Text, std::move(pending)});
    // A moved-from string has an unspecified value, so it is cleared before reuse.
    pending.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("{page}")) {
      flush();
      out.push_back(Piece{Piece::Kind::PageNumber, {}});
      i += 6;
    } else if (rest.starts_with("{pages}")) {
      flush();
      out.push_back(Piece{Piece::Kind::PageCount, {}});
      i += 7;
    } else if (text[i] == '\n') {
      flush();
      out.push_back(Piece{Piece::Kind::Break, {}});
      ++i;
    } else if (text[i] == '\r') {
      ++i;
    } else {
      pending.push_back(text[i]);
      ++i;
    }
  }
  flush();
  return out;
}

}  // namespace ov_model::page
