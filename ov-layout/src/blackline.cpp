// The blackline's index of changes, its helpers and cover page, and deleted pieces as markup.

#include "blackline.hpp"

#include <algorithm>

#include "ov_model/casing.hpp"
#include "ov_model/utf8.hpp"

namespace ov_layout::blackline {

using ov_redline::Kind;
using source::lit;

namespace {

// A change with no recorded state is not held.
bool held_of(const BlacklineOptions& o, const ov_redline::Change& c) {
  auto it = o.states.find(c.id);
  return it != o.states.end() && it->second == ReviewState::held;
}

// A block's entry starts as true and is then combined with each change by "and". A held change
// followed by an unheld one gives true, then false, and no later held change can turn it back.
void bar(Index& x, const ov_model::Id& id, bool held) {
  auto [it, fresh] = x.bars.emplace(std::string(id.str()), true);
  it->second = it->second && held;
}

// "Text {} and {}" with its holes filled in order.
std::string fill(std::string_view format, std::initializer_list<std::string_view> values) {
  // Inserted values are not scanned again, so a version label that itself contains "{}" is printed
  // as it stands. Holes left over when the values run out stay in the text.
  std::string out;
  auto v = values.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '{' && i + 1 < format.size() && format[i + 1] == '}' && v != values.end()) {
      out += *v++;
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

// The text goes in as a string literal, so markup characters in it have no effect; the semicolon
// ends the embedded expression.
std::string cell(std::string_view text) { return "[#" + lit(text) + ";]"; }

}  // namespace

// Sorts each change by what the body writer must look up: whole blocks, marked ranges, margin
// bars, and things that left their place. A change can land in several of these.
Index Index::make(const BlacklineOptions& o) {
  Index x;
  for (const auto& c : o.changes) {
    const bool held = held_of(o, c);
    switch (c.kind) {
      case Kind::Insert:
      case Kind::Move:
        x.whole[std::string(c.object.str())] = {c.kind == Kind::Insert ? Whole::inserted : Whole::moved, held};
        bar(x, c.object, held);
        // A move is recorded twice: the block at its new place above, and here a note at the old
        // place, found through the former parent and the block it followed.
        if (c.kind == Kind::Move && c.from) x.left.push_back({c.from->parent, c.from->after, Away{c.object_kind, c.context}, held});
        break;
      case Kind::Delete:
        // No bar is set, since the deleted block is no longer in the document to carry one.
        if (c.from && c.old) x.left.push_back({c.from->parent, c.from->after, c.old->pieces, held});
        break;
      case Kind::Text:
      case Kind::Format: {
        // Without a position in the new text there is nothing to mark, so the change adds neither
        // range nor bar.
        if (!c.new_ || !c.new_->at) break;
        const auto& at = *c.new_->at;
        // Heading and body of one block are kept apart by the flag in the key, because offsets in
        // one mean nothing in the other.
        Marks& m = x.ranges[{std::string(at.block.str()), at.heading}];
        if (c.kind == Kind::Format) {
          m.ranges.push_back({"FMT", at.start, at.end});
        } else {
          // A replacement gives both entries: new words at 5 to 9 make an INS range 5 to 9 and put
          // the old words at 5. A pure deletion has start equal to end and makes no range.
          if (at.start < at.end) m.ranges.push_back({"INS", at.start, at.end});
          if (c.old && !c.old->pieces.empty()) m.gones.push_back({c.old->pieces, at.start});
        }
        bar(x, at.block, held);
        break;
      }
      case Kind::Style:
        bar(x, c.object, held);
        for (const auto& id : c.others) bar(x, id, held);
        break;
    }
  }
  for (auto& [k, m] : x.ranges) {
    // Puts marks in text order. The sort is stable, so marks with the same offset keep the order
    // of the changes.
    std::stable_sort(m.ranges.begin(), m.ranges.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::stable_sort(m.gones.begin(), m.gones.end(), [](const Gone& a, const Gone& b) { return a.at < b.at; });
  }
  return x;
}

// Must come before the cover in the markup, because the cover's legend calls these functions and
// uses BAR and HELD.
std::string helpers(const BlacklineOptions& o) {
  std::string s;
  s += "#let INS(b) = underline(stroke: 0.6pt + rgb(\"#0f6034\"), offset: 1.6pt, evade: false, text(fill: rgb(\"#0f6034\"), b))\n";
  s += "#let DEL(b) = strike(stroke: 0.7pt + rgb(\"#ac231b\"), text(fill: rgb(\"#ac231b\"), b))\n";
  s += "#let MOV(b) = underline(stroke: 0.5pt + rgb(\"#6b3fb3\"), offset: 1.4pt, evade: false,\n";
  s += "  underline(stroke: 0.5pt + rgb(\"#6b3fb3\"), offset: 3.2pt, evade: false, text(fill: rgb(\"#6b3fb3\"), b)))\n";
  s += "#let FMT(b) = underline(stroke: (paint: rgb(\"#6b3fb3\"), thickness: 0.7pt, dash: \"dotted\"), offset: 1.8pt, evade: false, b)\n";
  s += "#let BAR = 1.3pt + luma(40)\n";
  s += "#let HELD = (paint: luma(40), thickness: 1.3pt, dash: \"dashed\")\n";
  s += "#set page(header: align(right, text(size: 8pt, fill: luma(90), " +
       lit(fill("Blackline: changes from {} to {}", {o.from, o.to})) + ")))\n\n";
  return s;
}

std::string cover(const BlacklineOptions& o) {
  std::string s;
  // Switches off the running header that the helpers set, for the cover only.
  s += "#page(header: none, footer: none)[\n#set par(justify: false)\n";
  s += "#text(size: 18pt, weight: \"bold\", \"Blackline\")\n#v(0.2em)\n";
  s += "#text(size: 10.5pt, " + lit(fill("Changes from {} to {}.", {o.from, o.to})) + ")\n";
  s += "#v(1.4em)\n#text(weight: \"bold\", \"Changes\")\n#v(0.2em)\n";
  s += "#table(columns: (16em, auto), stroke: none, align: (left, right), inset: (x: 0pt, y: 3pt), column-gutter: 2em";
  const std::pair<Kind, const char*> rows[] = {{Kind::Text, "Changes of words"}, {Kind::Insert, "Insertions"},
                                               {Kind::Delete, "Deletions"},      {Kind::Move, "Moves"},
                                               {Kind::Format, "Format changes"}, {Kind::Style, "Style changes"}};
  for (const auto& [k, label] : rows) {
    // A kind with no changes still gets its row, showing 0.
    const auto n = std::count_if(o.changes.begin(), o.changes.end(), [&](const auto& c) { return c.kind == k; });
    s += ", " + cell(label) + ", " + cell(std::to_string(n));
  }
  s += ", [*Total*], [*" + std::to_string(o.changes.size()) + "*])\n";
  std::size_t open = 0, held = 0, accepted = 0;
  for (const auto& c : o.changes) {
    auto it = o.states.find(c.id);
    const ReviewState st = it == o.states.end() ? ReviewState::proposed : it->second;
    if (st == ReviewState::held) ++held;
    else if (st == ReviewState::accepted) ++accepted;
    else ++open;
  }
  if (!o.changes.empty()) {
    std::string summary;
    for (auto [n, word] : {std::pair<std::size_t, const char*>{open, "open"}, {held, "held"}, {accepted, "accepted"}}) {
      // Zero counts are left out, so 3 open, 0 held and 2 accepted read "3 open · 2 accepted".
      if (!n) continue;
      if (!summary.empty()) summary += " \u00b7 ";
      summary += fill("{} {}", {std::to_string(n), word});
    }
    s += "#v(0.3em)\n#text(size: 10pt, fill: luma(60), " + lit(summary) + ")\n";
  }
  s += "#v(1.4em)\n#text(weight: \"bold\", \"How changes are shown\")\n#v(0.2em)\n";
  // Shared by the legend and the table of held changes, so their columns line up.
  const std::string legend_open = "#table(columns: (12em, 1fr), stroke: none, inset: (x: 0pt, y: 3pt), column-gutter: 1.5em";
  s += legend_open;
  const std::pair<const char*, const char*> legend[] = {
      {"#INS[inserted words]", "inserted (underlined)"},
      {"#DEL[deleted words]", "deleted (struck through, where they were)"},
      {"#MOV[moved text]", "moved (double underlined; a note says where it came from)"},
      {"#FMT[reformatted words]", "formatting changed (dotted underline)"},
      {"#box(height: 0.9em, outset: (y: 1.5pt), stroke: (left: BAR), inset: (left: 6pt))[changed paragraph]",
       "a bar in the margin beside every changed paragraph"},
      {"#box(height: 0.9em, outset: (y: 1.5pt), stroke: (left: HELD), inset: (left: 6pt))[held change]",
       "a dashed bar where every change in the paragraph is held"}};
  for (const auto& [sample, text] : legend) s += std::string(", [") + sample + "], " + cell(text);
  s += ")\n";
  if (held) {
    s += "#v(1.4em)\n#text(weight: \"bold\", " + lit(fill("Held changes ({})", {std::to_string(held)})) +
         ")\n#v(0.2em)\n";
    s += legend_open;
    for (const auto& c : o.changes) {
      if (!held_of(o, c)) continue;
      s += ", " + cell(capital(c.context)) + ", " + cell(c.describe("\u201c", "\u201d"));
    }
    s += ")\n";
  }
  if (o.changes.empty()) s += "#v(1em)\n#text(" + lit("No changes.") + ")\n";
  // Restarts numbering after the cover, so the body begins at page 1.
  s += "]\n#counter(page).update(1)\n\n";
  return s;
}

// Writes each piece as an embedded expression closed by a semicolon, so that the following piece
// cannot be read as part of it.
std::string pieces(const std::vector<Piece>& ps) {
  std::string s;
  for (const auto& p : ps) {
    if (const auto* t = p.get_if<Piece::Text>()) {
      std::string e = lit(t->text);
      // Each mark wraps what is already there, so the first mark ends up innermost: "em" then
      // "strong" gives strong(emph(…)). A mark not listed here leaves the text unchanged.
      for (const auto& m : t->marks) {
        if (m == "em") e = "emph(" + e + ")";
        else if (m == "strong" || m == "definition") e = "strong(" + e + ")";
        else if (m == "underline") e = "underline(" + e + ")";
        else if (m == "small_caps") e = "smallcaps(" + e + ")";
        else if (m == "sup") e = "super(" + e + ")";
        else if (m == "sub") e = "sub(" + e + ")";
      }
      s += "#" + e + ";";
    } else if (const auto* x = p.get_if<Piece::Xref>()) {
      s += "#" + lit(x->text) + ";";
    } else if (const auto* f = p.get_if<Piece::Footnote>()) {
      // With number 3 the note reads " [footnote 3: …]", and without one " [footnote: …]".
      const std::string num = f->number ? " " + std::to_string(*f->number) : std::string();
      s += "#text(size: 8.5pt, " + lit(fill(" [footnote{}: {}]", {num, f->text})) + ");";
    } else {
      s += "#linebreak();";
    }
  }
  return s;
}

// Splits at breaks and drops empty lines: a piece, two breaks and another piece give two lines,
// not three.
std::vector<std::vector<Piece>> lines(const std::vector<Piece>& ps) {
  std::vector<std::vector<Piece>> out;
  std::vector<Piece> cur;
  for (const auto& p : ps) {
    if (p.is<Piece::Break>()) {
      if (!cur.empty()) out.push_back(std::move(cur));
      // A moved-from vector has no guaranteed content, so it is cleared before the next line is
      // gathered.
      cur.clear();
    } else {
      cur.push_back(p);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string capital(std::string_view text) {
  if (text.empty()) return {};
  // Extends the first character over its UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" is
  // upper-cased whole and not cut in half.
  std::size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xc0) == 0x80) ++n;
  return ov_model::utf8::upper(text.substr(0, n)) + std::string(text.substr(n));
}

}  // namespace ov_layout::blackline
