// One signatory's signature area as markup, by its execution form.

#include <string>
#include <string_view>

#include "ov_layout/source.hpp"
#include "ov_model/casing.hpp"

namespace ov_layout {

namespace {

using source::lit;
using ov_model::EntityKind;

// Strips ASCII white space only; a field holding nothing else becomes empty and counts as absent
// in the tests below.
std::string trimmed(std::string_view s) {
  auto space = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The lines under one signature: the gap, the line (after "By:" when asked), the name and the
// capacity (or the fallback when there is none).
void signer(std::string& out, const std::string& gap, const std::string& name, const std::string& capacity, bool by,
            std::string_view fallback) {
  out += "    #v(" + gap + ")\n";
  if (by) {
    out += "    #grid(columns: (auto, 1fr), column-gutter: 0.25cm, align: bottom, [#text(" + lit("By:") +
           ")], [#line(length: 100%, stroke: 0.5pt)])\n";
  } else {
    out += "    #line(length: 100%, stroke: 0.5pt)\n";
  }
  out += "    #v(0.2cm)\n";
  // An unnamed signatory gets a "Name:" prompt to fill in by hand.
  if (!name.empty()) out += "    #par[#text(weight: \"medium\", " + lit(name) + ")]\n";
  else out += "    #par[Name:]\n";
  // With neither a capacity nor a fallback, the line is left out altogether.
  const std::string cap = !capacity.empty() ? capacity : std::string(fallback);
  if (!cap.empty()) out += "    #par(text(size: 9.5pt, fill: luma(50), " + lit(cap) + "))\n";
}

void witness_column(std::string& out) {
  // The 1fr width makes each rule fill what its label leaves of the line.
  const std::string blank = "#box(width: 1fr, line(length: 100%, stroke: 0.4pt + luma(120)))";
  out += "    #v(0.4cm)\n"
         "    #par(text(size: 9.5pt, weight: \"bold\")[In the presence of:])\n"
         "    #v(1.6cm)\n"
         "    #line(length: 100%, stroke: 0.5pt)\n"
         "    #par(text(size: 9pt, style: \"italic\", fill: luma(60))[Witness Signature])\n"
         "    #v(0.35cm)\n"
         "    #par(text(size: 9pt)[Witness Name: " + blank + "])\n"
         "    #v(0.25cm)\n"
         "    #par(text(size: 9pt)[Address: " + blank + "])\n"
         "    #v(0.25cm)\n"
         "    #par(text(size: 9pt)[Occupation: " + blank + "])\n";
}

}  // namespace

// Tells the caller that pairs signatories side by side which ones need a row to themselves. It
// must hold for every form that render_signatory_markup sets in two columns; otherwise such a grid
// would be squeezed into half a row. The second signer's fields are trimmed as they are there, so
// blanks do not count in either place.
bool signatory_full_width(const ov_model::Signatory& s) {
  const auto e = s.exec();
  return e.kind == EntityKind::joint_dual || e.kind == EntityKind::uk_deed || e.witness ||
         !trimmed(e.second_name).empty() || !trimmed(e.second_capacity).empty();
}

std::string render_signatory_markup(const ov_model::Signatory& s, bool compact) {
  const auto e = s.exec();
  const std::string party = trimmed(s.party), name = trimmed(s.name), capacity = trimmed(s.capacity);
  const std::string role = trimmed(e.role), second_name = trimmed(e.second_name);
  const std::string second_capacity = trimmed(e.second_capacity), place_date = trimmed(e.place_date);
  const std::string notice = trimmed(e.notice_details);
  const EntityKind kind = e.kind;
  // The qes_space setting outranks compact: with both set the gap is 3.2cm, not 2.6cm.
  const std::string gap = e.qes_space ? "3.2cm" : compact ? "2.6cm" : "2.2cm";
  const std::string above = compact ? "0.8cm" : "20pt";

  // Unbreakable, so a signature line is never parted from its party by a page end. The bracket
  // opened here is closed by the last append.
  std::string out = "#block(breakable: false, above: " + above + ", width: 100%)[\n";
  out += "  #set par(justify: false, spacing: 0.4em)\n";
  if (!role.empty())
    out += "  #par(text(size: 8.5pt, weight: \"bold\", tracking: 0.06em, fill: luma(70), " +
           lit(ov_model::utf8::upper(role)) + "))\n";
  if (kind == EntityKind::individual) {
    // A person may be given as party or as name; the party wins, and the name still appears under
    // the line.
    const std::string& who = !party.empty() ? party : name;
    if (!who.empty()) out += "  #par(text(weight: \"bold\", " + lit(who) + "))\n";
  } else if (kind == EntityKind::uk_deed) {
    out += "  #par[#text(weight: \"bold\")[EXECUTED AS A DEED] by #text(weight: \"bold\", " +
           lit(!party.empty() ? party : std::string("the Company")) + ") acting by #text(" +
           lit(e.witness ? "a director in the presence of a witness:" : "two authorised officers:") + ")]\n";
  } else if (!party.empty()) {
    out += "  #par(text(weight: \"bold\", " + lit(party) + "))\n";
  }
  // Counts only lines with text, so a list of blanks still brings up the attorney's default line
  // below.
  bool any_through = false;
  for (const auto& a : e.acting_through) {
    const std::string t = trimmed(a);
    if (t.empty()) continue;
    any_through = true;
    if (kind == EntityKind::power_of_attorney) out += "  #par(text(style: \"italic\", " + lit(t) + "))\n";
    else out += "  #pad(left: 0.5cm, par(" + lit(t) + "))\n";
  }
  if (!any_through && kind == EntityKind::power_of_attorney)
    out += "  #par(text(style: \"italic\")[represented by Attorney-in-Fact:])\n";
  if (!place_date.empty()) {
    out += "  #v(0.35cm)\n";
    out += "  #par(" + lit(place_date) + ")\n";
  }
  // Opens the grid and its first cell. Each branch that uses it must write the cell break between
  // the columns and then the closing bracket.
  const std::string two = "  #grid(columns: (1fr, 1fr), column-gutter: 1.4cm, [\n";
  // The order of these tests matters. A joint form gets two signers even when a witness is set,
  // while a deed gets them only without one; a witnessed deed falls to the next branch.
  if (kind == EntityKind::joint_dual || (kind == EntityKind::uk_deed && !e.witness)) {
    const bool deed = kind == EntityKind::uk_deed;
    out += two;
    // The first signer of a joint form has no fallback capacity, but the second falls back to
    // "Authorized Signatory".
    signer(out, gap, name, capacity, false, deed ? "Director" : "");
    out += "  ], [\n";
    signer(out, gap, second_name, second_capacity, false,
           deed ? "Director / Company Secretary" : "Authorized Signatory");
    out += "  ])\n";
  } else if (e.witness) {
    out += two;
    // "By:" marks someone signing for a party, so individuals go without it; the deed's opening
    // sentence already says who acts.
    signer(out, gap, name, capacity, kind != EntityKind::individual && kind != EntityKind::uk_deed,
           kind == EntityKind::uk_deed ? "Director" : "");
    out += "  ], [\n";
    witness_column(out);
    out += "  ])\n";
  } else if (!second_name.empty() || !second_capacity.empty()) {
    // Any other form becomes two columns as soon as a second name or capacity is given, even if
    // just one of them is.
    out += two;
    signer(out, gap, name, capacity, false, "");
    out += "  ], [\n";
    signer(out, gap, second_name, second_capacity, false, "Authorized Signatory");
    out += "  ])\n";
  } else {
    // The single-signer layout; compact narrows it to 70% of the width.
    out += std::string("  #block(width: ") + (compact ? "70%" : "100%") + ")[\n";
    signer(out, gap, name, capacity, kind != EntityKind::individual, "");
    // A place and date given above makes this blank date line needless, so it is written only when
    // there is none.
    if (compact && place_date.empty()) {
      out += "    #v(0.45cm)\n";
      out += "    #par[Date: #box(width: 5.5cm, line(length: 100%, stroke: 0.4pt + luma(120)))]\n";
    }
    out += "  ]\n";
  }
  if (!notice.empty()) {
    out += "  #v(0.45cm)\n";
    out += "  #par(text(size: 8.5pt, weight: \"bold\", fill: luma(70))[Address / Notice Details])\n";
    std::size_t at = 0;
    // Runs once more for the text after the last newline, then at becomes size + 1 and the loop
    // ends. "A\r\n\nB" gives "A", an empty line that is dropped, and "B".
    while (at <= notice.size()) {
      std::size_t nl = notice.find('\n', at);
      if (nl == std::string::npos) nl = notice.size();
      std::string line = notice.substr(at, nl - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line = trimmed(line);
      if (!line.empty()) out += "  #par(text(size: 8.5pt, fill: luma(55), " + lit(line) + "))\n";
      at = nl + 1;
    }
  }
  out += "]\n";
  return out;
}

std::string signatory_markup(const ov_model::Signatory& signatory, bool compact) {
  return render_signatory_markup(signatory, compact);
}

}  // namespace ov_layout
