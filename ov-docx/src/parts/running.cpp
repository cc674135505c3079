// The running header and footer as Word header and footer parts, with the house style's
// pictures placed in them.

#include <array>

#include "ov_docx/house.hpp"
#include "ov_docx/parts.hpp"
#include "ov_docx/xml.hpp"
#include "ov_model/page.hpp"
#include "parts/fixed.hpp"

namespace ov_docx::parts {

namespace {

using ov_model::page::Piece;

// The pieces of one text, split into lines at each line break; always at least one line.
std::vector<std::vector<Piece>> lines_of(std::string_view text) {
  // Starting with one empty line keeps back() valid for the first piece. A break at the very end
  // leaves an empty last line.
  std::vector<std::vector<Piece>> out(1);
  for (auto& p : ov_model::page::pieces(text)) {
    if (p.kind == Piece::Kind::Break) out.emplace_back();
    else out.back().push_back(std::move(p));
  }
  return out;
}

// `type` is the reference type Word knows, `pages` the value a house picture's own `pages` must
// equal to be placed in this slot.
struct Slot {
  const char* type;
  const char* pages;
  const char* header_part;
  const char* header_id;
  const char* footer_part;
  const char* footer_id;
};

constexpr std::array<Slot, 3> kSlots{{
    {"default", "all", "word/header1.xml", "rIdHeader", "word/footer1.xml", "rId6"},
    {"first", "first", "word/header2.xml", "rIdHeaderFirst", "word/footer2.xml", "rIdFooterFirst"},
    {"even", "even", "word/header3.xml", "rIdHeaderEven", "word/footer3.xml", "rIdFooterEven"},
}};

// Falls back when there is no house style as well as when it does not map the role.
std::string role_style(const ov_model::Document& d, const char* role, const char* fallback) {
  if (d.house) {
    auto it = d.house->roles.find(role);
    if (it != d.house->roles.end()) return it->second;
  }
  return fallback;
}

}  // namespace

// Writes a header and a footer for each page pair the document has, and collects the picture bytes
// beside them. The default footer is written even when empty; the default header may be left out.
RunningParts running_parts(const ov_model::Document& document) {
  RunningParts out;
  const std::string header_style = role_style(document, "header", "Header");
  const std::string footer_style = role_style(document, "footer", "Footer");
  const bool extra_pairs = document.page.first.has_value() || document.page.even.has_value();
  for (const Slot& slot : kSlots) {
    const ov_model::Pair* pair = std::string_view(slot.type) == "default" ? &document.page.default_
                                 : std::string_view(slot.type) == "first"
                                     ? (document.page.first ? &*document.page.first : nullptr)
                                     : (document.page.even ? &*document.page.even : nullptr);
    if (!pair) continue;
    for (const bool header : {true, false}) {
      const ov_model::Line& line = header ? pair->header : pair->footer;
      const std::string kind = header ? "header" : "footer";
      // Holds indexes into the house images, not the images, because the relationship ids and file
      // names below are derived from them.
      std::vector<std::size_t> pics;
      if (document.house)
        for (std::size_t i = 0; i < document.house->images.size(); ++i) {
          const auto& im = document.house->images[i];
          if (im.pages == slot.pages && im.part == kind) pics.push_back(i);
        }
      // An empty default header without pictures is dropped, but only while there is no first or
      // even pair. As soon as one exists, the default header is written too, even if blank.
      if (std::string_view(slot.type) == "default" && header && line.is_empty() && !extra_pairs && pics.empty())
        continue;

      Running part;
      part.name = header ? slot.header_part : slot.footer_part;
      part.kind = kind;
      part.type = slot.type;
      part.id = header ? slot.header_id : slot.footer_id;
      std::string drawings;
      for (std::size_t i : pics) {
        const auto& im = document.house->images[i];
        // The number comes from the position in the house list, so it is unique across parts: the
        // image at index 0 is rIdImg1 in image1.png or image1.jpeg. The same id goes into the
        // drawing and into `part.pictures`, and the two must agree for the picture to resolve.
        const std::string rid = "rIdImg" + std::to_string(i + 1);
        const std::string file = "image" + std::to_string(i + 1) + (im.kind == "png" ? ".png" : ".jpeg");
        drawings += house::drawing(im, i, rid);
        out.media.push_back({file, im.bytes()});
        part.pictures.emplace_back(rid, "media/" + file);
      }

      const std::array<std::vector<std::vector<Piece>>, 3> cols{lines_of(line.left), lines_of(line.center),
                                                                lines_of(line.right)};
      // At least 1, since lines_of never returns an empty list; an empty text still goes through
      // the loop once.
      const std::size_t rows = std::max({cols[0].size(), cols[1].size(), cols[2].size()});
      const char* root = header ? "w:hdr" : "w:ftr";
      // The whole part is a single paragraph: drawings first, then the rows joined by line breaks
      // and the columns by tabs. No tab stops are written here, so the columns' positions come
      // from the paragraph style.
      std::string x = std::string(fixed::kDecl) + "<" + root + " " + std::string(fixed::kWR) +
                      "><w:p><w:pPr><w:pStyle w:val=\"" + xml::esc(header ? header_style : footer_style) +
                      "\"/></w:pPr>" + drawings;
      for (std::size_t n = 0; n < rows; ++n) {
        if (n > 0) x += "<w:r><w:br/></w:r>";
        auto has = [&](std::size_t c) { return n < cols[c].size() && !cols[c][n].empty(); };
        // Counts up to the last column with content, so no trailing tabs are written. A row with
        // only right text has count 3 and gets two tabs before it; a row with only left text gets
        // none.
        const std::size_t count = has(2) ? 3 : has(1) ? 2 : 1;
        for (std::size_t c = 0; c < count; ++c) {
          if (c > 0) x += "<w:r><w:tab/></w:r>";
          // Comes after the tab on purpose: a column that has run out of lines must still push the
          // later ones to their places.
          if (n >= cols[c].size()) continue;
          for (const Piece& p : cols[c][n]) {
            switch (p.kind) {
              case Piece::Kind::Text:
                // Without xml:space, Word would drop the space at the end of a piece such as "Page
                // " before a number.
                x += "<w:r><w:t xml:space=\"preserve\">" + xml::esc(p.text) + "</w:t></w:r>";
                break;
              case Piece::Kind::PageNumber:
                // The 1 is a placeholder result that Word replaces when it works out the field.
                x += "<w:fldSimple w:instr=\" PAGE \"><w:r><w:t>1</w:t></w:r></w:fldSimple>";
                break;
              case Piece::Kind::PageCount:
                x += "<w:fldSimple w:instr=\" NUMPAGES \"><w:r><w:t>1</w:t></w:r></w:fldSimple>";
                break;
              // lines_of has already consumed the breaks; the case completes the switch.
              case Piece::Kind::Break: break;
            }
          }
        }
      }
      x += std::string("</w:p></") + root + ">";
      part.xml = std::move(x);
      out.parts.push_back(std::move(part));
    }
  }
  return out;
}

}  // namespace ov_docx::parts
