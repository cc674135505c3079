// The template's running header and footer, its settings (even pages, default tab stop) and the
// pictures of its header and footer parts, placed on the page in twips.

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>
#include <string_view>

#include "import/template/steps.hpp"
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/numbers.hpp"
#include "ov_docx/import/report.hpp"
#include "ov_docx/import/running.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/utf8.hpp"
#include "text.hpp"

namespace ov_docx::import::template_ {
namespace {

// The largest picture a house style takes over.
constexpr std::size_t kMaxPicture = 16u << 20;

// Counts the filled slots of left, center and right in header and footer together, so the result
// runs from 0 to 6; a slot with only whitespace counts as empty.
std::size_t parts_in(const ov_model::Pair& pair) {
  std::size_t n = 0;
  for (const ov_model::Line* line : {&pair.header, &pair.footer})
    for (const std::string* text : {&line->left, &line->center, &line->right})
      if (!ov_model::utf8::trim(*text).empty()) ++n;
  return n;
}

std::string counted(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

// A signed decimal integer (optional sign, digits only); none for anything else.
std::optional<std::int64_t> integer(std::optional<std::string_view> text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  if (s[0] == '+') {
    s.remove_prefix(1);
    // Without this test "+-5" would pass, because from_chars accepts the minus sign once the plus
    // is gone.
    if (s.empty() || s[0] == '-') return std::nullopt;
  }
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Tested before the range error, so a number followed by other characters is refused even when
  // its digits overflow.
  if (end != s.data() + s.size()) return std::nullopt;
  // Past 64 bits: held at the bound on its side, like every other length here.
  if (ec == std::errc::result_out_of_range) return s[0] == '-' ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Narrows to 32 bits by holding at the nearest bound, where a plain cast would wrap a huge offset
// round to the other side of the page.
std::int32_t fit(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::string_view page_label(std::string_view pages) {
  if (pages == "first") return "the first page's";
  if (pages == "even") return "even pages'";
  return "every page's";
}

// The nearest w:p that holds the node.
xml::Node paragraph_of(xml::Node node) {
  // Climbs from the parent, so for a paragraph inside a text box the inner one is found first; an
  // empty node comes back when no ancestor is a paragraph.
  for (xml::Node p = node.parent(); p; p = p.parent())
    if (p.is(ns::w, "p")) return p;
  return {};
}

// Page measures in twips for one header or footer: W and H the page size; L, R, T and B the
// margins; D and F the header and footer distances from the page edge; P the vertical position of
// the part's first line. 64-bit fields keep the placement sums from overflowing.
struct Frame {
  std::int64_t W, H, L, R, T, B, D, F, P;
};

// The offset of a wp:positionH or wp:positionV in twips, or none.
std::optional<std::int64_t> offset(xml::Node position) {
  const xml::Node off = position.child(ns::wp, "posOffset");
  if (!off) return std::nullopt;
  const std::string text = off.text();
  auto v = integer(ov_model::utf8::trim(text));
  if (!v) return std::nullopt;
  // Drawing offsets are in EMU, 914,400 to the inch against 1,440 twips, hence 635 EMU to the
  // twip: 914400 becomes 1440. The division drops any fraction towards zero.
  return *v / 635;
}

// The trimmed text of a wp:align.
std::string alignment(xml::Node position) {
  const std::string text = position.child(ns::wp, "align").text();
  return std::string(ov_model::utf8::trim(text));
}

}  // namespace

// Fills run.out.page, run.first_page and run.even_pages. pictures() chooses its page sets by the
// two flags, so this step has to run before it.
Step headers(Run& run) {
  // running::page() writes its remarks into a report of its own; they are translated into template
  // items at the end.
  Report notes;
  auto page = running::page(run.texts, run.rels, run.body, notes);
  if (!page) return std::unexpected(std::move(page.error()));
  run.out.page = std::move(*page);
  // The first section alone decides whether there is a separate first page; titlePg in later
  // sections is not looked at.
  if (!run.sections.empty()) {
    xml::Node title = w(run.sections.front(), "titlePg");
    run.first_page = title && on(title);
  }
  auto settings = related(run, "/settings");
  if (!settings) return std::unexpected(std::move(settings.error()));
  if (*settings) {
    const xml::Node root = (*settings)->root();
    xml::Node even = w(root, "evenAndOddHeaders");
    run.even_pages = even && on(even);
    // Held between 72 and 4320 twips, a twentieth of an inch to three inches. A missing or
    // unreadable value leaves the house's default alone.
    if (auto tab = read_u32(child_val(root, "defaultTabStop")))
      run.house().default_tab_tw = std::clamp<std::uint32_t>(*tab, 72, 4320);
  }

  const ov_model::Page& p = run.out.page;
  // Builds a line such as "every page (odd pages): 3 parts; even pages their own: 1 part".
  std::string detail = "every page" + std::string(run.even_pages ? " (odd pages)" : "") + ": " + counted(parts_in(p.default_), "part");
  if (p.first) detail += "; the first page its own: " + counted(parts_in(*p.first), "part");
  if (p.even) detail += "; even pages their own: " + counted(parts_in(*p.even), "part");
  run.report().add("header", Outcome::taken, "headers and footers", std::move(detail));
  // Notes about header pictures are skipped because pictures() reports on each picture itself. Of
  // the others, "left" stays "left" and any other effect becomes "approximated".
  for (const Note& note : notes.notes)
    if (note.key != "header-picture")
      run.report().add("header", note.effect == Effect::left ? Outcome::left : Outcome::approximated, note.what, note.why);
  return {};
}

// For each page set and each of header and footer, finds the part in force, then turns its
// embedded PNG and JPEG pictures into house images measured from the top left corner of the page.
// It reads the setup, roles and styles of the house, so those must be in place first. What cannot
// be taken over gets a report item and the loop goes on; an unreadable part ends the step.
Step pictures(Run& run) {
  ov_model::House& house = run.house();
  TemplateReport& report = run.report();
  const Sheet sheet(house);
  // Each pair holds the house's own word for the pages and the w:type value Word uses for them.
  std::vector<std::pair<std::string_view, std::string_view>> sets = {{"all", "default"}};
  if (run.first_page) sets.emplace_back("first", "first");
  if (run.even_pages) sets.emplace_back("even", "even");

  for (const auto& [pages, type] : sets) {
    for (std::string_view kind : {std::string_view("header"), std::string_view("footer")}) {
      const std::string element = std::string(kind) + "Reference";
      xml::Node ref;
      // Searches from the last section back to the first, so the latest section that has such a
      // reference wins; the !ref test ends the outer loop once the inner one has found it. A
      // reference without w:type counts as "default".
      for (auto it = run.sections.rbegin(); it != run.sections.rend() && !ref; ++it)
        for (xml::Node r : it->elements())
          if (r.is(ns::w, element) && r.attr(ns::w, "type").value_or("default") == type) {
            ref = r;
            break;
          }
      if (!ref) continue;
      auto id = ref.attr(ns::r, "id");
      if (!id) continue;
      auto name = run.rels.part(*id);
      if (!name) continue;

      auto role = house.roles.find(std::string(kind));
      const ov_model::StyleDef look = sheet.look(role != house.roles.end() ? role->second : "Normal");
      // Estimates the height of one text line: a half-point is 10 twips, and a line is taken as
      // 1.2 times the font size, which gives 12. Size 20 (10 pt) makes 240 twips; without a size,
      // 288 matches 12 pt.
      const std::int64_t first_line = look.size_hpt ? std::int64_t{*look.size_hpt} * 12 : 288;

      auto tree = run.texts.xml(*name);
      if (!tree) return std::unexpected(std::move(tree.error()));
      if (!*tree) continue;
      // Relationship ids are local to a part, so r:embed has to be looked up in the header or
      // footer's own relationships and not in those of the main document.
      auto rels = Rels::of(run.texts, *name);
      if (!rels) return std::unexpected(std::move(rels.error()));

      const ov_model::Setup& s = house.setup;
      // Word allows negative top and bottom margins, where the sign only fixes the margin against
      // growing headers; the distance is the absolute value.
      Frame f{s.width_tw, s.height_tw, s.left_tw, s.right_tw, std::abs(std::int64_t{s.top_tw}), std::abs(std::int64_t{s.bottom_tw}),
              s.header_tw, s.footer_tw, 0};
      // A header's first line starts at the header distance. A footer's is counted up from the
      // bottom edge: a page 15840 high with footer distance 720 and a line of 240 gives 14880.
      f.P = kind == "header" ? f.D : f.H - f.F - first_line;
      const std::string where = std::string(page_label(pages)) + " " + std::string(kind);

      const xml::Node root = (*tree)->root();
      for (xml::Node drawing : root.descendant_elements()) {
        if (!drawing.is(ns::w, "drawing")) continue;
        xml::Node box;
        for (xml::Node c : drawing.elements())
          if (c.is(ns::wp, "inline") || c.is(ns::wp, "anchor")) {
            box = c;
            break;
          }
        if (!box) continue;
        const xml::Node extent = box.child(ns::wp, "extent");
        // A missing or malformed size becomes 0. Dividing by 635 also brings a value held at the
        // 64-bit bound far enough down that the sums below cannot overflow before fit() narrows
        // them.
        const std::int64_t width = integer(extent.attr("cx")).value_or(0) / 635;
        const std::int64_t height = integer(extent.attr("cy")).value_or(0) / 635;
        const xml::Node doc_pr = box.child(ns::wp, "docPr");
        // A description that is present wins even when it is empty; the name is used only when the
        // attribute is absent.
        std::string alt(doc_pr.attr("descr") ? *doc_pr.attr("descr") : doc_pr.attr("name").value_or(""));

        xml::Node blip;
        // Takes the first blip at any depth, so a group of several pictures yields one image.
        for (xml::Node d : box.descendant_elements())
          if (d.is(ns::a, "blip")) {
            blip = d;
            break;
          }
        auto embed = blip.attr(ns::r, "embed");
        auto media = embed ? rels->part(*embed) : std::nullopt;
        // Reached by drawings without a blip, such as text boxes and lines, and by pictures that
        // are linked instead of embedded.
        if (!media) {
          report.add("image", Outcome::left, "a shape in " + where, "only pictures are taken over");
          continue;
        }
        // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is
        // kept.
        const std::string file = media->substr(media->find_last_of('/') + 1);
        auto bytes = run.package.part(*media);
        std::string_view kind_name;
        // The format is judged by the leading bytes, not by the file extension. A kind is set only
        // when the bytes exist, which is what lets the code after the next check dereference them.
        if (bytes && bytes->size() >= 4 && (*bytes)[0] == 0x89 && (*bytes)[1] == 0x50 && (*bytes)[2] == 0x4E && (*bytes)[3] == 0x47)
          kind_name = "png";
        else if (bytes && bytes->size() >= 2 && (*bytes)[0] == 0xFF && (*bytes)[1] == 0xD8)
          kind_name = "jpeg";
        if (kind_name.empty()) {
          report.add("image", Outcome::left, "the picture \u201c" + file + "\u201d in " + where,
                     "its format (" + detail::ascii_lower(media->substr(media->find_last_of('.') + 1)) +
                         ") cannot be shown; only PNG and JPEG pictures are taken over");
          continue;
        }
        // Exactly 16,777,216 bytes still passes.
        if (bytes->size() > kMaxPicture) {
          report.add("image", Outcome::left, "the picture \u201c" + file + "\u201d in " + where,
                     std::to_string(bytes->size()) + " bytes; pictures over 16 MB (16,777,216 bytes) are not taken over");
          continue;
        }

        std::int64_t x = f.L;
        std::int64_t y = 0;
        std::string note;
        const bool inline_ = box.is(ns::wp, "inline");
        if (inline_) {
          // Only alignment set on the paragraph itself is read; anything else starts at the left
          // margin.
          const std::string_view jc = child_val(w(paragraph_of(drawing), "pPr"), "jc").value_or("");
          // On a page 12240 wide with margins of 1440, a picture 2880 wide gets x = (1440 + 12240
          // - 1440 - 2880) / 2 = 4680, so its middle falls on 6120, half the page.
          if (jc == "center") x = (f.L + f.W - f.R - width) / 2;
          else if (jc == "right" || jc == "end") x = f.W - f.R - width;
          // A header picture hangs down from the header distance; a footer picture stands with its
          // bottom edge at the footer distance.
          y = kind == "header" ? f.D : f.H - f.F - height;
          note = "in line with the text: placed at the first line of the " + std::string(kind);
        } else {
          const xml::Node ph = box.child(ns::wp, "positionH");
          const std::string_view hfrom = ph.attr("relativeFrom").value_or("");
          // The horizontal span that offsets and alignments refer to. It begins as the text area
          // between the margins, which also serves "margin", "column" and any value not tested
          // below.
          std::int64_t start = f.L, end = f.W - f.R;
          if (hfrom == "page") start = 0, end = f.W;
          else if (hfrom == "leftMargin" || hfrom == "insideMargin") start = 0, end = f.L;
          else if (hfrom == "rightMargin" || hfrom == "outsideMargin") start = f.W - f.R, end = f.W;
          // An explicit offset goes before an alignment and counts from the start of the span.
          if (auto off = offset(ph)) x = start + *off;
          else {
            const std::string a = alignment(ph);
            // With a span of 1440 to 10800 and a width of 2880, "right" gives 7920 and "center"
            // 4680; "left", "inside" and a missing alignment give the start.
            x = a == "right" || a == "outside" ? end - width : a == "center" ? (start + end - width) / 2 : start;
          }
          const xml::Node pv = box.child(ns::wp, "positionV");
          const std::string_view vfrom = pv.attr("relativeFrom").value_or("paragraph");
          // The same two variables now hold the vertical span. For "paragraph", "line" and any
          // other value it shrinks to the single position of the first line, so "bottom" puts the
          // picture directly above that line.
          if (vfrom == "page") start = 0, end = f.H;
          else if (vfrom == "bottomMargin") start = f.H - f.B, end = f.H;
          else if (vfrom == "topMargin") start = 0, end = f.T;
          else if (vfrom == "margin") start = f.T, end = f.H - f.B;
          else start = f.P, end = f.P;
          if (auto off = offset(pv)) y = start + *off;
          else {
            const std::string a = alignment(pv);
            y = a == "center" ? (start + end - height) / 2 : a == "bottom" ? end - height : start;
          }
          // The real paragraph may be further down than the first line, so the note marks the
          // position as approximated.
          if (vfrom == "paragraph" || vfrom == "line")
            note = "placed from its " + std::string(kind) + " paragraph: taken as the " + std::string(kind) + "'s first line";
        }
        const std::string_view behind = box.attr("behindDoc").value_or("");
        ov_model::Image image;
        image.pages = std::string(pages);
        image.part = std::string(kind);
        image.kind = std::string(kind_name);
        image.data = ov_model::house::base64_encode(
            std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        image.x_tw = fit(x);
        image.y_tw = fit(y);
        image.width_tw = fit(width);
        image.height_tw = fit(height);
        // An attribute value, so the two true spellings are compared here; a missing attribute
        // means in front of the text.
        image.behind = behind == "1" || behind == "true";
        image.inline_ = inline_;
        image.alt = alt;
        // Uses the narrowed values, so the report shows what the house really stores.
        std::string detail = cm(image.width_tw) + " \u00d7 " + cm(image.height_tw) + " cm at " + cm(image.x_tw) +
                             " cm from the left and " + cm(image.y_tw) + " cm from the top";
        if (!note.empty()) detail += "; " + note;
        // Any note turns the outcome into "approximated", so inline pictures are never reported as
        // taken exactly.
        report.add("image", note.empty() ? Outcome::taken : Outcome::approximated,
                   "the picture " + (alt.empty() ? std::string() : "\u201c" + alt + "\u201d ") + "in " + where, std::move(detail));
        house.images.push_back(std::move(image));
      }
      // A separate pass over the same part: the loop above looks at w:drawing alone.
      for (xml::Node el : root.descendant_elements())
        if (el.is(ns::w, "pict") || el.is(ns::w, "object"))
          report.add("image", Outcome::left, "a drawing or watermark in " + where, "older Word drawings (VML) are not taken over");
    }
  }
  return {};
}

}  // namespace ov_docx::import::template_
