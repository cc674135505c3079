// The page size and margins of the template's last section, and what of its page the editor
// does not reproduce.

#include <algorithm>
#include <limits>
#include <string>

#include "import/template/steps.hpp"
#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/numbers.hpp"
#include "ov_docx/ns.hpp"

namespace ov_docx::import::template_ {
namespace {

// An absent value, or one that decimal() cannot read within the signed 32-bit range, gives the
// fallback. That range is what lets page_setup narrow the results to 32 bits without losing
// digits.
std::int64_t length(xml::Node el, std::string_view name, std::int64_t otherwise) {
  return decimal(el.attr(ns::w, name), kI32Min, kI32Max).value_or(otherwise);
}

}  // namespace

// With no section at all the house setup stays as it was and the report gets no page entry.
// Otherwise the last section alone supplies the values, and the checks further down add a report
// entry for what is approximated or left out.
void page_setup(Run& run) {
  if (run.sections.empty()) return;
  ov_model::Setup& s = run.house().setup;
  TemplateReport& report = run.report();
  const xml::Node last = run.sections.back();
  const xml::Node size = w(last, "pgSz");
  const xml::Node mar = w(last, "pgMar");
  // Negative lengths become 0 before the cast; cast directly, -5 would turn into 4294967291.
  auto u = [](std::int64_t v) { return static_cast<std::uint32_t>(std::max<std::int64_t>(v, 0)); };
  // The fallback applies first and the clamp second: a missing width gives 11906, a width of 500
  // gives 1440 and one of 40000 gives 31680.
  s.width_tw = static_cast<std::uint32_t>(std::clamp<std::int64_t>(length(size, "w", 11906), 1440, 31680));
  s.height_tw = static_cast<std::uint32_t>(std::clamp<std::int64_t>(length(size, "h", 16838), 1440, 31680));
  // Top and bottom stay signed, unlike the other margins, because a negative value marks a fixed
  // margin and the check for it below needs the sign.
  s.top_tw = static_cast<std::int32_t>(length(mar, "top", 1418));
  s.right_tw = u(length(mar, "right", 1418));
  s.bottom_tw = static_cast<std::int32_t>(length(mar, "bottom", 1531));
  s.left_tw = u(length(mar, "left", 1418));
  s.header_tw = u(length(mar, "header", 709));
  s.footer_tw = u(length(mar, "footer", 709));
  s.gutter_tw = u(length(mar, "gutter", 0));

  report.add("page", Outcome::taken, "page size and margins",
             s.paper() + "; margins top " + cm(s.top_tw) + " cm, right " + cm(s.right_tw) + " cm, bottom " + cm(s.bottom_tw) +
                 " cm, left " + cm(s.left_tw) + " cm; header " + cm(s.header_tw) + " cm and footer " + cm(s.footer_tw) +
                 " cm from the edge");
  if (s.top_tw < 0 || s.bottom_tw < 0)
    report.add("page", Outcome::approximated, "a fixed top or bottom margin",
               "the text starts at the margin even where the header is taller");
  if (s.gutter_tw != 0) report.add("page", Outcome::approximated, "a gutter", "the PDF adds it to the left margin");

  const std::string none = "the editor sets one column of text without them";
  if (auto n = read_u32(w(last, "cols").attr(ns::w, "num")); n && *n >= 2) report.add("page", Outcome::left, "columns", none);
  if (w(last, "lnNumType")) report.add("page", Outcome::left, "line numbers", none);
  if (w(last, "pgBorders")) report.add("page", Outcome::left, "page borders", none);
  // A grid element without a type, or with the type "default", is not reported.
  if (auto type = w(last, "docGrid").attr(ns::w, "type"); type && *type != "default")
    report.add("page", Outcome::left, "a document grid", none);
  if (xml::Node numbers = w(last, "pgNumType")) {
    auto fmt = numbers.attr(ns::w, "fmt");
    // The presence of a start value is enough for an entry, whatever the number; a format counts
    // only if it differs from "decimal".
    if (numbers.attr(ns::w, "start") || (fmt && *fmt != "decimal"))
      report.add("page", Outcome::left, "the page number format or start", "pages are numbered 1, 2, 3 from the first");
  }
  if (run.sections.size() > 1)
    report.add("page", Outcome::approximated, std::to_string(run.sections.size()) + " sections",
               "the last section's page setup is used for the whole document");
}

}  // namespace ov_docx::import::template_
