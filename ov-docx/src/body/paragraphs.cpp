// Paragraphs and their content: paragraph properties with the mark's revision, runs with their
// properties, cross-references, footnotes, hyperlinks, comment ranges and the block-id bookmark.

#include <algorithm>

#include "body/writer.hpp"
#include "ov_docx/parts.hpp"
#include "ov_docx/xml.hpp"
#include "parts/fixed.hpp"
#include "ov_model/comments.hpp"
#include "ov_model/utf8.hpp"

namespace ov_docx::body {

using parts::fixed::num;

using ov_model::Inline;
using ov_model::Mark;

namespace {


// The byte position of a UTF-16 offset in a UTF-8 text (the end when past it).
std::size_t byte_at(std::string_view s, std::size_t u16) {
  // Walks whole code points and counts two units for those from U+10000 up. An offset that falls
  // between the two halves of a surrogate pair lands after the character: offset 1 in a text
  // starting with a four-byte character gives byte 4.
  std::size_t i = 0, units = 0;
  while (i < s.size() && units < u16) {
    const char32_t c = ov_model::utf8::next(s, i);
    units += c >= 0x10000 ? 2 : 1;
  }
  return i;
}

// Null for anything but a text, so callers may pass any inline. The pointer leads into the
// inline's own mark list and lives only as long as that list.
const Mark::Definition* first_definition(const Inline* in) {
  if (!in) return nullptr;
  const auto* t = in->get_if<ov_model::Text>();
  if (!t) return nullptr;
  for (const auto& m : t->marks)
    if (const auto* d = m.get_if<Mark::Definition>()) return d;
  return nullptr;
}


char32_t first_char(std::string_view s) {
  std::size_t i = 0;
  return s.empty() ? 0 : ov_model::utf8::next(s, i);
}

// Steps back over UTF-8 continuation bytes to the lead byte, then decodes forward. For a text
// ending in the bytes C2 BB it starts at BB, moves to C2 and decodes both as one character. An
// empty text gives 0.
char32_t last_char(std::string_view s) {
  if (s.empty()) return 0;
  std::size_t i = s.size() - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return ov_model::utf8::next(s, i);
}

// A defined term whose text already stands in quotation marks, its own or its neighbours',
// gets none of the export's.
bool quoted_before(const std::vector<Inline>& inlines, std::size_t k, std::string_view own) {
  if (ov_model::utf8::is_quote_mark(first_char(own))) return true;
  if (k == 0) return false;
  const auto* t = inlines[k - 1].get_if<ov_model::Text>();
  return t && ov_model::utf8::is_quote_mark(last_char(t->text));
}

bool quoted_after(const std::vector<Inline>& inlines, std::size_t k, std::string_view own) {
  // The size is in bytes, so a one-byte text is not tested as its own closing mark; only the
  // neighbour after it can count.
  if (own.size() > 1 && ov_model::utf8::is_quote_mark(last_char(own))) return true;
  if (k + 1 >= inlines.size()) return false;
  const auto* t = inlines[k + 1].get_if<ov_model::Text>();
  return t && ov_model::utf8::is_quote_mark(first_char(t->text));
}

// Requires the hash and exactly six hex digits. Any other colour value makes text_rpr leave the
// colour element out.
bool is_hex6(std::string_view c) {
  if (c.size() != 7 || c[0] != '#') return false;
  return std::all_of(c.begin() + 1, c.end(), [](char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
  });
}

// The run properties of a text from its marks.
std::string text_rpr(const std::vector<Mark>& marks) {
  // The first font and the first underline in the list win, while the yes/no marks add up in any
  // order. The elements are then written in the sequence the WordprocessingML schema sets for run
  // properties, so a new one has to go in at its schema place. paragraph_with also compares this
  // string with the old properties, so spelling and order count there too.
  const Mark::Font* font = nullptr;
  const Mark::Underline* underline = nullptr;
  bool bold = false, em = false, caps = false, small = false, strike = false, sup = false, sub = false;
  for (const auto& m : marks) {
    if (const auto* f = m.get_if<Mark::Font>(); f && !font) font = f;
    if (const auto* u = m.get_if<Mark::Underline>(); u && !underline) underline = u;
    bold |= m.is<Mark::Definition>() || m.is<Mark::Strong>();
    em |= m.is<Mark::Em>();
    caps |= m.is<Mark::Caps>();
    small |= m.is<Mark::SmallCaps>();
    strike |= m.is<Mark::Strike>();
    sup |= m.is<Mark::Sup>();
    sub |= m.is<Mark::Sub>();
  }
  std::string out;
  if (font && font->family) {
    const std::string f = xml::esc(parts::word_font(*font->family));
    out += "<w:rFonts w:ascii=\"" + f + "\" w:hAnsi=\"" + f + "\" w:cs=\"" + f + "\"/>";
  }
  if (bold) out += "<w:b/>";
  if (em) out += "<w:i/>";
  if (caps) out += "<w:caps/>";
  if (small) out += "<w:smallCaps/>";
  if (strike) out += "<w:strike/>";
  if (font && font->color && is_hex6(*font->color)) {
    // Drops the hash and raises the letters: #1a2b3c becomes 1A2B3C.
    std::string v = font->color->substr(1);
    for (char& c : v)
      if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    out += "<w:color w:val=\"" + v + "\"/>";
  }
  // The w:sz unit is half a point, so a value of 24 means 12 pt; w:szCs repeats it for complex
  // scripts.
  if (font && font->size_hpt) out += "<w:sz w:val=\"" + num(*font->size_hpt) + "\"/><w:szCs w:val=\"" +
                                     num(*font->size_hpt) + "\"/>";
  if (underline) out += std::string("<w:u w:val=\"") + (underline->double_ ? "double" : "single") + "\"/>";
  // There is one vertical alignment per run, so superscript wins when both marks are set.
  if (sup) out += "<w:vertAlign w:val=\"superscript\"/>";
  else if (sub) out += "<w:vertAlign w:val=\"subscript\"/>";
  return out;
}

// A link that fails is_safe_link is passed over and the search goes on, so a later link mark can
// still supply the target. With no result the text is written without a hyperlink.
std::optional<std::string> link_target(const std::vector<Mark>& marks) {
  for (const auto& m : marks)
    if (const auto* l = m.get_if<Mark::Link>(); l && ov_model::is_safe_link(l->href))
      return std::string(ov_model::utf8::trim(l->href));
  return std::nullopt;
}

// The last six words of a text, joined by single spaces.
std::string last_words(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t i = 0, start = std::string_view::npos;
  while (i < text.size()) {
    // The position is kept before next() moves on, since a word ends where the space begins and
    // starts at its first byte.
    const std::size_t at = i;
    const char32_t c = ov_model::utf8::next(text, i);
    if (ov_model::utf8::is_space(c)) {
      if (start != std::string_view::npos) words.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  std::string out;
  // With eight words it starts at index 2; with six or fewer it starts at 0.
  for (std::size_t k = words.size() > 6 ? words.size() - 6 : 0; k < words.size(); ++k) {
    if (!out.empty()) out += ' ';
    out += words[k];
  }
  return out;
}

}  // namespace

void Writer::paragraph(const ov_model::Paragraph& p, ParaOpts o) {
  if (last_leaf_id && p.id == *last_leaf_id) o.keep_next = true;
  paragraph_xml(p, o);
}

// The properties are built first because ppr uses up the pending mark override and draws revision
// attributes ahead of the content. The false marks this as non-heading text for the revision and
// comment lookups.
void Writer::paragraph_xml(const ov_model::Paragraph& p, const ParaOpts& o) {
  const std::string props = ppr(p, o);
  paragraph_with(p.id, props, p.inlines, false);
}

// The override serves one paragraph mark: it is read, then reset to 255, which means none is set.
// An override of 0 therefore gives an untracked mark even when the current mode is tracked.
std::string Writer::mark() {
  const Mode m = mark_override != 255 ? mark_override : mode;
  mark_override = 255;
  if (m == 0 || m > 4) return {};
  return "<w:" + std::string(revisions::element_name(m)) + " " + attrs() + "/>";
}

std::string Writer::ppr(const ov_model::Paragraph& p, const ParaOpts& o) {
  const std::string base = ppr_base(p, o, role_map);
  const std::string m = mark();
  std::string mark_props;
  if (o.bold_mark || !m.empty()) mark_props = "<w:rPr>" + m + (o.bold_mark ? "<w:b/>" : "") + "</w:rPr>";
  std::string change;
  // A property change is recorded only in mode 0. The old paragraph is rendered with the same
  // options and role map, so a difference between the two strings comes from the paragraph itself,
  // and equal strings leave no change element.
  if (mode == 0 && revs && revs->restyled.count(p.id)) {
    if (auto it = revs->old_paragraphs.find(p.id); it != revs->old_paragraphs.end()) {
      const std::string old = ppr_base(it->second, o, role_map);
      if (old != base) change = "<w:pPrChange " + attrs() + "><w:pPr>" + old + "</w:pPr></w:pPrChange>";
    }
  }
  return "<w:pPr>" + base + mark_props + change + "</w:pPr>";
}

// Returns the bare run and leaves the tracking wrapper to the caller. A reference with a problem
// gives an empty string and, unless quiet, an entry in the broken list.
std::string Writer::xref(const ov_model::Xref& x, const std::vector<Inline>& inlines, std::size_t index) {
  const ov_model::XrefText t = numbers.xref_text(x);
  std::optional<std::string> text;
  std::optional<ov_model::RefProblem> problem;
  if (const auto* s = t.text()) {
    text = *s;
  } else if (t.is_page()) {
    // A page number needs an anchor and the page callback, and quiet mode asks for neither. An
    // existing target without a known page shows an ellipsis; only a target that cannot be found
    // counts as missing.
    std::optional<std::uint32_t> page;
    if (!quiet)
      if (auto anchor = numbers.page_anchor(x.target); anchor && pages && *pages) page = (*pages)(*anchor);
    if (page) text = std::to_string(*page);
    else if (numbers.target(x.target)) text = "\u2026";
    else problem = ov_model::RefProblem::Missing;
  } else {
    problem = t.problem();
  }
  if (problem) {
    if (!quiet) {
      // Describes the spot for the report: the latest clause label, then up to six words standing
      // before the reference in the same paragraph.
      std::string place = clause_labels.empty() ? std::string("the text before the first clause")
                                                : "clause " + clause_labels.back();
      const std::vector<Inline> before(inlines.begin(), inlines.begin() + static_cast<std::ptrdiff_t>(index));
      const std::string words = last_words(ov_model::plain_text(before));
      if (!words.empty()) place += " (after \u201c" + words + "\u201d)";
      broken.push_back(Broken{std::string(x.target.str()), *problem, std::move(place)});
    }
    return {};
  }
  return run(*text, "");
}

std::string Writer::footnote(const ov_model::Footnote& f) {
  if (in_footnote) return {};
  // The slot is reserved before the content is built and filled at the end, so the id in the text
  // always equals the slot's position plus one. The first note gets 1.
  const std::size_t n = footnote_slots.size() + 1;
  footnote_slots.emplace_back();
  // A reference inside inserted text makes the whole note inserted. The mode is switched for the
  // length of the call and restored at the end.
  const Mode fmode = inline_inserted && mode == 0 ? 1 : mode;
  const Mode saved = mode;
  mode = fmode;
  in_footnote = true;

  std::vector<NotePara> entries;
  std::vector<Mode> modes;
  const bool old_shown = revs && mode != 2 && mode != 3;
  // The inner optional names the paragraph an old entry followed, empty for those at the start of
  // the note. With all set there is no such filter, so the last call also reaches entries whose
  // predecessor is not among the current paragraphs.
  auto add_lefts = [&](const std::optional<Id>& after_id, bool all) {
    if (!old_shown) return;
    for (auto& l : all ? note_lefts(f.id, std::nullopt) : note_lefts(f.id, std::optional<std::optional<Id>>(after_id))) {
      entries.push_back(NotePara{nullptr, l});
      modes.push_back(2);
    }
  };
  add_lefts(std::nullopt, false);
  for (const auto& p : f.paragraphs) {
    entries.push_back(NotePara{&p, std::nullopt});
    // Tests whether whole_of has a value, not the bool inside, so a moved paragraph gets an
    // inserted mark as well.
    modes.push_back(whole_of(p.id) ? Mode{1} : fmode);
    add_lefts(p.id, false);
  }
  add_lefts(std::nullopt, true);
  // A tracked paragraph mark stands for the join with the next paragraph, and the last one has
  // nothing to join. The last mark is therefore exchanged with the nearest earlier one of a
  // different mode, if that has the note's own mode. With fmode 0, modes 0, 2, 2 become 2, 2, 0.
  if (modes.size() >= 2 && modes.back() != fmode) {
    for (std::size_t k = modes.size() - 1; k-- > 0;) {
      if (modes[k] == modes.back()) continue;
      if (modes[k] == fmode) std::swap(modes[k], modes.back());
      break;
    }
  }

  std::string note;
  if (entries.empty()) {
    note = "<w:p><w:pPr><w:pStyle w:val=\"FootnoteText\"/></w:pPr><w:r><w:rPr><w:rStyle "
           "w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r></w:p>";
  } else {
    for (std::size_t k = 0; k < entries.size(); ++k) {
      // paragraph_with and show_left append to the shared output, so the body text is moved aside
      // and put back once this paragraph's XML has been taken.
      std::string saved_output = std::move(output);
      output.clear();
      mark_override = modes[k];
      if (entries[k].current) {
        ov_model::Paragraph copy = *entries[k].current;
        copy.style = "footnote";
        const Mode before = mode;
        // The content of a wholly new or moved paragraph is written as inserted; its mark was set
        // apart through the override above.
        if (mode == 0 && whole_of(copy.id)) mode = 1;
        const std::string props = ppr(copy, ParaOpts{});
        paragraph_with(copy.id, props, copy.inlines, false);
        mode = before;
      } else {
        show_left(*entries[k].gone, Context{});
      }
      // show_left can return without building any properties, and an unused override would then
      // reach the next paragraph.
      mark_override = 255;
      std::string xml = std::move(output);
      output = std::move(saved_output);
      // Only the first paragraph carries the note's number and the separator after it. The offsets
      // 8 and 5 are the lengths of the closing properties tag and the opening paragraph tag.
      if (k == 0) {
        const std::string sep = house ? "<w:t xml:space=\"preserve\"> </w:t>" : "<w:tab/>";
        const std::string mark_xml = tracked(
            "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteRef/></w:r><w:r>" + sep + "</w:r>",
            fmode);
        const auto at = xml.find("</w:pPr>");
        if (at != std::string::npos) xml.insert(at + 8, mark_xml);
        else if (xml.starts_with("<w:p>")) xml.insert(5, mark_xml);
        else xml.insert(0, mark_xml);
      }
      note += xml;
    }
  }
  in_footnote = false;
  mode = saved;
  footnote_slots[n - 1] = "<w:footnote w:id=\"" + num(static_cast<std::int64_t>(n)) + "\">" + note + "</w:footnote>";
  return "<w:r><w:rPr><w:rStyle w:val=\"FootnoteReference\"/></w:rPr><w:footnoteReference w:id=\"" +
         num(static_cast<std::int64_t>(n)) + "\"/></w:r>";
}

std::string Writer::join(std::vector<Piece>& pieces) {
  std::string out;
  for (std::size_t i = 0; i < pieces.size();) {
    if (!pieces[i].target) {
      out += pieces[i].xml;
      ++i;
      continue;
    }
    const std::string& target = *pieces[i].target;
    // Each target is stored once in links and its relationship id is its index plus 7, so the
    // third target is rId9. Whatever writes the relationships must use the same offset and order.
    std::size_t idx = std::find(links.begin(), links.end(), target) - links.begin();
    if (idx == links.size()) links.push_back(target);
    out += "<w:hyperlink r:id=\"rId" + num(static_cast<std::int64_t>(idx) + 7) + "\">";
    std::size_t j = i;
    // Neighbouring pieces with the same target share one hyperlink. A piece without a target, such
    // as a comment mark, ends it, and the next piece opens a new one with the same id.
    for (; j < pieces.size() && pieces[j].target && *pieces[j].target == target; ++j) out += pieces[j].xml;
    out += "</w:hyperlink>";
    i = j;
  }
  return out;
}

void Writer::paragraph_with(const Id& id, const std::string& props, const std::vector<Inline>& inlines,
                            bool heading) {
  std::string range_start_xml;
  // Takes the waiting move-range start so that it is written once. Inside a footnote it stays
  // pending for the next body paragraph.
  if (!in_footnote) range_start_xml = std::exchange(pending_range_start, std::string());
  std::string bm_start, bm_end;
  // The block-id bookmark is left out in modes 2 and 3, so old content shown beside the current
  // text does not carry it. Its id comes from the shared revision counter.
  if (carrier && mode != 2 && mode != 3) {
    const std::uint32_t n = ++rev;
    bm_start = "<w:bookmarkStart w:id=\"" + num(n) + "\" w:name=\"_OV_" + xml::esc(id.str()) + "\"/>";
    bm_end = "<w:bookmarkEnd w:id=\"" + num(n) + "\"/>";
  }
  // The heading flag is part of the key, so heading text and other text under one id have separate
  // revisions and comment marks.
  const std::pair<Id, bool> key{id, heading};
  static const std::vector<revisions::Range> no_ranges;
  static const std::vector<revisions::Gone> no_gones;
  static const std::vector<std::pair<std::size_t, CMark>> no_marks;
  const std::vector<revisions::Range>* ranges = &no_ranges;
  const std::vector<revisions::Gone>* gones = &no_gones;
  if (revs && mode == 0)
    if (auto it = revs->by_block.find(key); it != revs->by_block.end()) {
      ranges = &it->second.first;
      gones = &it->second.second;
    }
  const std::vector<std::pair<std::size_t, CMark>>* marks = &no_marks;
  if (mode != 2 && mode != 3)
    if (auto it = comment_marks.find(key); it != comment_marks.end()) marks = &it->second;

  std::vector<Piece> pieces;
  std::size_t gi = 0, ci = 0;
  // Writes the deletions and comment marks that fall at or before a position. The two cursors only
  // move forward, so both lists must be sorted by position and the calls must come with rising
  // positions. At the same position deletions go first.
  auto due = [&](std::size_t pos) {
    for (; gi < gones->size() && (*gones)[gi].at <= pos; ++gi) pieces.push_back({std::nullopt, deleted((*gones)[gi].pieces)});
    for (; ci < marks->size() && (*marks)[ci].first <= pos; ++ci) {
      const CMark& m = (*marks)[ci].second;
      const std::string n = num(m.n);
      pieces.push_back({std::nullopt, m.start ? "<w:commentRangeStart w:id=\"" + n + "\"/>"
                                              : "<w:commentRangeEnd w:id=\"" + n +
                                                    "\"/><w:r><w:commentReference w:id=\"" + n + "\"/></w:r>"});
    }
  };
  auto in_inserted = [&](std::size_t p) {
    return std::any_of(ranges->begin(), ranges->end(),
                       [&](const revisions::Range& r) { return !r.old && r.start <= p && p < r.end; });
  };

  std::size_t pos = 0;
  for (std::size_t k = 0; k < inlines.size(); ++k) {
    const Inline& in = inlines[k];
    if (const auto* t = in.get_if<ov_model::Text>()) {
      // Positions in this method are UTF-16 units across the paragraph: a text counts its length,
      // any other inline counts 1.
      const std::size_t L = ov_model::comments::utf16_length(t->text);
      const std::string props_text = text_rpr(t->marks);
      const auto target = link_target(t->marks);
      // The text is split wherever a range begins or ends, a deletion sits or a comment mark falls
      // strictly inside it. A text at 10 with length 5 and a range from 12 to 20 is cut at 10, 12
      // and 15. An empty text has one cut left after unique, so no segment.
      std::vector<std::size_t> cuts{pos, pos + L};
      auto cut = [&](std::size_t c) {
        if (c > pos && c < pos + L) cuts.push_back(c);
      };
      for (const auto& r : *ranges) {
        cut(r.start);
        cut(r.end);
      }
      for (std::size_t g = gi; g < gones->size(); ++g) cut((*gones)[g].at);
      for (std::size_t c = ci; c < marks->size(); ++c) cut((*marks)[c].first);
      std::sort(cuts.begin(), cuts.end());
      cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
      const auto* def = first_definition(&in);
      const bool en = language == "en";
      const char* open_q = en ? "\u201c" : "\u00ab";
      const char* close_q = en ? "\u201d" : "\u00bb";
      const auto* prev_def = k > 0 ? first_definition(&inlines[k - 1]) : nullptr;
      const auto* next_def = k + 1 < inlines.size() ? first_definition(&inlines[k + 1]) : nullptr;
      for (std::size_t s = 0; s + 1 < cuts.size(); ++s) {
        const std::size_t a = cuts[s], b = cuts[s + 1];
        due(a);
        const std::size_t ba = byte_at(t->text, a - pos), bb = byte_at(t->text, b - pos);
        std::string seg = t->text.substr(ba, bb - ba);
        // The opening quote goes on the first segment and the closing one on the last. A
        // neighbouring text that defines the same term suppresses the quote on that side, so a
        // term spread over several texts gets a single pair.
        if (def && s == 0 && !(prev_def && prev_def->term == def->term) && !quoted_before(inlines, k, t->text))
          seg = open_q + seg;
        if (def && s + 2 == cuts.size() && !(next_def && next_def->term == def->term) &&
            !quoted_after(inlines, k, t->text))
          seg += close_q;
        // The cuts ensure that no segment straddles a range boundary, so testing for full
        // containment is enough. The first matching range decides.
        const revisions::Range* in_range = nullptr;
        for (const auto& r : *ranges)
          if (r.start <= a && b <= r.end) {
            in_range = &r;
            break;
          }
        std::string xml;
        if (in_range && !in_range->old) {
          xml = tracked(run(seg, props_text), 1);
        } else if (in_range) {
          // A range with old names marks changed formatting. The former properties go last inside
          // the run properties, and only when they differ from the present ones.
          const std::string old = revisions::rpr_of_names(*in_range->old);
          if (old != props_text)
            xml = run(seg, props_text + "<w:rPrChange " + attrs() + "><w:rPr>" + old + "</w:rPr></w:rPrChange>");
          else
            xml = run(seg, props_text);
        } else {
          xml = tracked(run(seg, props_text), mode);
        }
        pieces.push_back({target, std::move(xml)});
      }
      pos += L;
      continue;
    }
    due(pos);
    // Set before footnote() runs, because that method reads the flag to choose the note's mode;
    // cleared again once the piece is wrapped.
    inline_inserted = in_inserted(pos);
    std::string xml;
    if (const auto* f = in.get_if<ov_model::Footnote>()) {
      if (mode == 0 && revs)
        if (auto it = revs->whole.find(f->id); it != revs->whole.end() && !it->second.moved) inline_inserted = true;
      xml = footnote(*f);
    } else if (const auto* x = in.get_if<ov_model::Xref>()) {
      xml = xref(*x, inlines, k);
    } else {
      xml = "<w:r><w:br/></w:r>";
    }
    pieces.push_back({std::nullopt, tracked(xml, inline_inserted ? Mode{1} : mode)});
    inline_inserted = false;
    pos += 1;
  }
  // The largest position flushes what stands at or beyond the end of the text.
  due(static_cast<std::size_t>(-1));
  const std::string content = join(pieces);
  output += "<w:p>" + props + range_start_xml + bm_start + content + bm_end + "</w:p>";
}

}  // namespace ov_docx::body
