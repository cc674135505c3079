// Blocks: paragraphs, clauses with their numbers, lists with their numbering, tables with
// merged cells, and figures.

#include <algorithm>
#include <charconv>

#include "body/writer.hpp"
#include "ov_docx/house.hpp"
#include "ov_docx/xml.hpp"
#include "parts/fixed.hpp"

namespace ov_docx::body {

using parts::fixed::num;

using ov_model::Block;

namespace {


// A list text as a numbering instance id: decimal with an optional leading "+"; anything else
// gives 0.
std::uint32_t list_num_id(std::string_view s) {
  // std::from_chars takes no leading plus sign, so it is removed first. "+12" gives 12. A lone
  // "+", "12a" and a number too large for 32 bits all give 0, because the whole text has to be
  // used up without an error.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  std::uint32_t v = 0;
  if (s.empty()) return 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return 0;
  return v;
}

// Stands in where a clause or list item has no leading paragraph to carry its number. It has the
// id of that clause or item and no text.
ov_model::Paragraph empty_para(const Id& id) { return ov_model::Paragraph{id, "body", std::nullopt, {}}; }

}  // namespace

// The counter goes up before it is used, so two calls never share a w:id. Call it once for each
// tracked element written and don't reuse the result. Without revisions the author is empty.
std::string Writer::attrs() {
  const std::uint32_t n = ++rev;
  return "w:id=\"" + num(n) + "\" w:author=\"" + (revs ? xml::esc(revs->author) : std::string()) + "\"";
}

// Kind 0 means inserted, 2 leaves the mode as it is, and anything else means moved here, which
// also opens a moveTo range. The caller must keep the returned mode and put it back afterwards.
// After a move it must call range_end() before that.
Mode Writer::enter(std::uint8_t kind, std::uint32_t number) {
  const Mode previous = mode;
  if (kind == 0) mode = 1;
  else if (kind != 2) {
    mode = 4;
    range_start("moveTo", number);
  }
  return previous;
}

// Content left inside the block comes first, then what was left behind it under the same parent.
// The indent is passed on only for context kinds 0 and 1; other kinds get 0.
void Writer::after(const std::optional<Id>& parent, const Id& id, const Context& ctx) {
  lefts_in(id, ctx.kind == 0 || ctx.kind == 1 ? ctx.indent : 0);
  lefts(parent, id, ctx);
}

// Only unchanged surroundings are tested. Inside something already inserted, moved or deleted, the
// outer mode stays in force and nested blocks are written under it without a lookup of their own.
// With rows_only_insert a moved item is written as a plain insertion and opens no move range.
void Writer::with_insert_test(const Id& id, bool rows_only_insert, const std::function<void()>& write) {
  if (mode == 0 && revs) {
    if (auto it = revs->whole.find(id); it != revs->whole.end()) {
      const Mode saved = mode;
      if (it->second.moved && !rows_only_insert) {
        mode = 4;
        range_start("moveTo", it->second.number);
        write();
        range_end();
      } else {
        mode = 1;
        write();
      }
      mode = saved;
      return;
    }
  }
  write();
}

// A clause without a heading has no heading paragraph to hang its comments on, so they pass to the
// paragraph that carries its number. This has to run before that paragraph is written. Both ids
// may be the same, since the keys still differ in the heading flag.
void Writer::adopt_heading_marks(const Id& clause, const Id& paragraph) {
  auto it = comment_marks.find({clause, true});
  if (it == comment_marks.end()) return;
  auto marks = std::move(it->second);
  comment_marks.erase(it);
  auto& into = comment_marks[{paragraph, false}];
  into.insert(into.begin(), marks.begin(), marks.end());
  // Order is by position, and at the same position start marks come before the others. The sort is
  // stable, so on a full tie the heading's marks stay ahead of the paragraph's own.
  std::stable_sort(into.begin(), into.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.start && !b.second.start;
  });
}

// Entry for a block outside any list: it tests for insertion and starts list nesting at depth 0.
void Writer::block(const Block& b, std::int32_t a) {
  with_insert_test(b.id(), false, [&] { block_inner(b, a, 0); });
}

// Does no insertion test itself, so callers wrap it in with_insert_test() where one is needed.
// Depth matters only to lists, where it picks the number format.
void Writer::block_inner(const Block& b, std::int32_t a, std::uint32_t depth) {
  if (const auto* p = b.get_if<ov_model::Paragraph>()) {
    ParaOpts o;
    o.extra_left_tw = a;
    paragraph(*p, o);
  } else if (const auto* c = b.get_if<ov_model::Clause>()) {
    if (house && !house->clauses.empty()) clause_house(*c, a);
    else clause_plain(*c, a);
  } else if (const auto* l = b.get_if<ov_model::List>()) {
    list(*l, a, depth);
  } else if (const auto* t = b.get_if<ov_model::Table>()) {
    table(*t, a);
  } else if (const auto* f = b.get_if<ov_model::Figure>()) {
    figure(*f, a);
  }
}

// Nesting is read from the label stack, so a label is pushed even when the clause has none, and it
// must be popped before returning. The indent passed in is not used: text stands at
// number_indent_tw at every level.
void Writer::clause_plain(const ov_model::Clause& c, std::int32_t) {
  const auto label = numbers.clause_label(c.id);
  clause_labels.emplace_back(label ? std::string(*label) : std::string());
  // Word lists have nine levels, 0 to 8, so deeper clauses share level 8.
  const std::uint8_t d = static_cast<std::uint8_t>(std::min<std::size_t>(clause_labels.size() - 1, 8));
  const std::int32_t I = number_indent_tw;
  const std::uint32_t n = clause_num_id;
  const bool page_break = c.local && c.local->page_break_before.value_or(false);
  const Context inside{0, I};
  std::size_t first_rest = 0;
  if (!c.heading.empty()) {
    // Heading styles stop at 3 while the list level goes on: d = 0 gives heading1, d = 1 heading2,
    // and d = 4 gives min(5, 3), heading3.
    const std::string level = num(std::min<int>(d + 1, 3));
    auto it = role_map.find("heading" + level);
    const std::string style = it != role_map.end() ? it->second : "Heading" + level;
    // Left and hanging indent are equal, which puts the number at the margin and the text at I.
    // The child elements follow the order the WordprocessingML schema demands, so additions must
    // go in at their proper place.
    std::string props = "<w:pPr><w:pStyle w:val=\"" + xml::esc(style) + "\"/>" +
                        (page_break ? "<w:pageBreakBefore/>" : "") + "<w:numPr><w:ilvl w:val=\"" + num(d) +
                        "\"/><w:numId w:val=\"" + num(n) + "\"/></w:numPr><w:ind w:left=\"" + num(I) +
                        "\" w:hanging=\"" + num(I) + "\"/>";
    // Run properties inside w:pPr belong to the paragraph mark, so the mark is tracked as well as
    // the text.
    const std::string m = mark();
    if (!m.empty()) props += "<w:rPr>" + m + "</w:rPr>";
    props += "</w:pPr>";
    paragraph_with(c.id, props, c.heading, true);
    lefts(c.id, std::nullopt, inside);
  } else if (!c.children.empty() && c.children.front().is<ov_model::Paragraph>()) {
    // With no heading paragraph, content deleted from the start of the clause is shown ahead of
    // the first paragraph. The number stays with the current paragraph.
    lefts(c.id, std::nullopt, inside);
    const auto& child = *c.children.front().get_if<ov_model::Paragraph>();
    adopt_heading_marks(c.id, child.id);
    const auto w = whole_of(child.id);
    const std::uint32_t number = w && revs ? revs->whole[child.id].number : 0;
    // No entry gives kind 2, a true one (moved) kind 1, a false one (inserted) kind 0. The test is
    // done by hand here because the paragraph needs the clause number in its options.
    const Mode saved = enter(!w ? 2 : *w ? 1 : 0, number);
    ParaOpts o;
    o.num = std::pair{n, d};
    o.extra_left_tw = I;
    o.hanging_tw = I;
    o.bold_mark = true;
    o.page_break = page_break;
    paragraph(child, o);
    // Only a move opened a range, so only a move closes one, and it does so before the mode goes
    // back.
    if (w && *w) range_end();
    mode = saved;
    after(c.id, child.id, inside);
    // The first child is already written with the number, so the loop below must skip it.
    first_rest = 1;
  } else {
    // The clause opens with a table, list or other block, or has no content. An empty paragraph
    // carries the number and is kept with what follows, so that a page break does not part them.
    ParaOpts o;
    o.num = std::pair{n, d};
    o.extra_left_tw = I;
    o.hanging_tw = I;
    o.bold_mark = true;
    o.keep_next = true;
    o.page_break = page_break;
    // Same id on both sides: only the heading flag changes, to match the paragraph written below
    // as a non-heading.
    adopt_heading_marks(c.id, c.id);
    const auto p = empty_para(c.id);
    const std::string props = ppr(p, o);
    paragraph_with(c.id, props, {}, false);
    lefts(c.id, std::nullopt, inside);
  }
  // block() restores the mode before the left content is written, so deletions behind an inserted
  // child are not taken for part of the insertion.
  for (std::size_t k = first_rest; k < c.children.size(); ++k) {
    const Block& child = c.children[k];
    block(child, I);
    lefts_in(child.id(), I);
    lefts(c.id, child.id(), inside);
  }
  clause_labels.pop_back();
}

// Writes a clause with the house's own levels, lists and styles. Depth comes from the numbering
// target, or 0 without one, and not from the label stack as in clause_plain(). The members
// level_used, restart_pending and restart_map carry state from clause to clause, so clauses must
// be written in document order.
void Writer::clause_house(const ov_model::Clause& c, std::int32_t) {
  const auto* target = numbers.target(c.id);
  std::size_t depth = 0;
  if (target)
    if (const auto* cl = target->get_if<ov_model::Target::Clause>()) depth = cl->depth;
  const std::uint8_t d = static_cast<std::uint8_t>(std::min<std::size_t>(depth, 8));
  const auto label = numbers.clause_label(c.id);
  clause_labels.emplace_back(label ? std::string(*label) : std::string());
  const auto& levels = house->clauses;
  static const ov_model::Level missing{};
  auto level = [&](std::size_t k) -> const ov_model::Level* { return k < levels.size() ? &levels[k] : nullptr; };
  auto list_of = [&](std::size_t k) -> std::string { return level(k) ? level(k)->list : std::string(); };
  // This clause may make deeper levels start over. A level in the same list needs no help, as Word
  // restarts it by itself. A level in another list does not notice this clause, so it is marked
  // for a new numbering instance, but only if it has been used already. With restart_after = 2,
  // clauses at d = 0 and 1 cause a restart and d = 2 does not.
  for (std::size_t k = d + 1; k < 9; ++k) {
    if (list_of(k) == list_of(d)) {
      restart_pending[k] = false;
    } else {
      const auto* L = level(k);
      const bool restarts = !L || !L->restart_after || d < *L->restart_after;
      if (restarts && level_used[k]) restart_pending[k] = true;
    }
  }
  const std::string my_list = list_of(d);
  if (restart_pending[d]) {
    // The restart is a new numbering instance that begins at the level's start value, or 1 if the
    // house lacks the level. Its id is num_base plus its index in num_defs, so entries must not be
    // removed or reordered.
    num_defs.push_back(NumDef{NumDef::Restart{house::abstract_of(*house, my_list).value_or(""), d, level(d) ? level(d)->start : 1u}});
    restart_map[my_list] = num_base + static_cast<std::uint32_t>(num_defs.size() - 1);
    restart_pending[d] = false;
  }
  level_used[d] = true;
  bool restarted = false;
  std::uint32_t num_id = 0;
  // Once a list has been restarted, later clauses in it use the newest instance too, and so count
  // on from there. That is why restarted is true for them as well, not just for the clause that
  // caused it.
  if (auto it = restart_map.find(my_list); it != restart_map.end()) {
    num_id = it->second;
    restarted = true;
  } else {
    num_id = list_num_id(my_list);
  }
  const bool page_break = c.local && c.local->page_break_before.value_or(false);
  const Context inside{0, 0};
  const std::string exact = "heading" + num(d + 1);
  std::size_t first_rest = 0;
  if (!c.heading.empty()) {
    std::string role;
    // Takes the nearest heading role the house has, going upwards: at d = 3 it tries heading4,
    // heading3, heading2, heading1.
    for (int k = d + 1; k >= 1; --k)
      if (house->roles.count("heading" + num(k))) {
        role = "heading" + num(k);
        break;
      }
    std::string style_id;
    if (!role.empty()) style_id = house->roles.at(role);
    else role = exact;
    std::string props = "<w:pPr><w:pStyle w:val=\"" + xml::esc(style_id) + "\"/>" +
                        (page_break ? "<w:pageBreakBefore/>" : "");
    // A style made for exactly this level brings its own numbering. Numbering is written out only
    // when the style belongs to another level or the list runs on a restarted instance.
    if (role != exact || restarted)
      props += "<w:numPr><w:ilvl w:val=\"" + num(d) + "\"/><w:numId w:val=\"" + num(num_id) + "\"/></w:numPr>";
    // Numbering set directly on a paragraph brings the list level's indents, which override those
    // of the style. The look's indents are therefore repeated here. A first-line value of -567
    // becomes w:hanging="567", 300 becomes w:firstLine="300", and 0 writes neither.
    if (restarted && role == exact)
      if (auto lk = house->looks.find(role); lk != house->looks.end()) {
        props += "<w:ind w:left=\"" + num(lk->second.indent_left_tw.value_or(0)) + "\" w:right=\"0\"";
        const std::int64_t f = lk->second.indent_first_tw.value_or(0);
        if (f < 0) props += " w:hanging=\"" + num(-f) + "\"";
        else if (f > 0) props += " w:firstLine=\"" + num(f) + "\"";
        props += "/>";
      }
    const std::string m = mark();
    if (!m.empty()) props += "<w:rPr>" + m + "</w:rPr>";
    props += "</w:pPr>";
    paragraph_with(c.id, props, c.heading, true);
    lefts(c.id, std::nullopt, inside);
  } else {
    const std::string role = "para" + num(d + 1);
    const bool counts = house->roles.count(role) > 0;
    lefts(c.id, std::nullopt, inside);
    const bool first_is_para = !c.children.empty() && c.children.front().is<ov_model::Paragraph>();
    // A copy, because the style may be replaced below and the document must stay as it is.
    ov_model::Paragraph p = first_is_para ? *c.children.front().get_if<ov_model::Paragraph>() : empty_para(c.id);
    if (counts) p.style = role;
    adopt_heading_marks(c.id, p.id);
    ParaOpts o;
    // Three cases: a house paragraph role on a restarted list needs the new instance and its
    // indents written out; without such a role the number is set directly with no hanging indent;
    // a role on an untouched list gets nothing, as its style does the numbering. The look stores a
    // hanging indent as a negative first-line value, hence the sign change.
    if (counts && restarted) {
      o.num = std::pair{num_id, d};
      if (auto lk = house->looks.find(role); lk != house->looks.end()) {
        o.extra_left_tw = lk->second.indent_left_tw.value_or(0);
        o.hanging_tw = -lk->second.indent_first_tw.value_or(0);
      }
    } else if (!counts) {
      o.num = std::pair{num_id, d};
      o.no_hanging = true;
    }
    o.page_break = page_break;
    if (!first_is_para || (last_leaf_id && p.id == *last_leaf_id)) o.keep_next = true;
    if (first_is_para) {
      const auto w = whole_of(p.id);
      const std::uint32_t number = w && revs ? revs->whole[p.id].number : 0;
      const Mode saved = enter(!w ? 2 : *w ? 1 : 0, number);
      paragraph_xml(p, o);
      if (w && *w) range_end();
      mode = saved;
      after(c.id, p.id, inside);
      first_rest = 1;
    } else {
      // The empty paragraph stands for the clause itself, so it is written in the clause's mode
      // without a test of its own.
      paragraph_xml(p, o);
    }
  }
  for (std::size_t k = first_rest; k < c.children.size(); ++k) {
    const Block& child = c.children[k];
    // House styles set the indents, so children get 0 here, unlike in clause_plain().
    with_insert_test(child.id(), false, [&] { block_inner(child, 0, 0); });
    lefts_in(child.id(), 0);
    lefts(c.id, child.id(), inside);
  }
  clause_labels.pop_back();
}

// Lists with the same marker text, format and indent share one abstract definition, but each list
// gets a numbering instance of its own.
void Writer::list(const ov_model::List& l, std::int32_t a, std::uint32_t depth) {
  std::string text = "%1.", format = "decimal";
  switch (l.kind) {
    case ov_model::ListKind::bullet:
      format = "bullet";
      text = l.style && *l.style == "dash" ? "\u2013" : "\u2022";
      break;
    case ov_model::ListKind::ordered: break;
    case ov_model::ListKind::legal: {
      static const char* en[] = {"lowerLetter", "lowerRoman", "upperLetter"};
      static const char* other[] = {"lowerLetter", "decimal", "lowerRoman"};
      const bool english = language == "en";
      // Formats repeat every three depths. In English, depths 0 to 3 read (a), (i), (A), (a); in
      // other languages a., 1., i., a.
      text = english ? "(%1)" : "%1.";
      format = english ? en[depth % 3] : other[depth % 3];
      break;
    }
  }
  // The same 567 is the hanging indent in item(), so the marker stands at a and the text at a +
  // 567. A list nested in an item gets that item's indent as its a: from 0, the levels lie at 567
  // and 1134.
  const std::int32_t indent = a + 567;
  // The key holds an unsigned indent, so a negative one is raised to 0 for the definition. The
  // items still use the value as computed.
  const ListLevel key{text, format, static_cast<std::uint32_t>(std::max(indent, 0))};
  std::uint32_t abstract = 0;
  if (auto it = list_level_map.find(key); it != list_level_map.end()) {
    abstract = it->second;
  } else {
    abstract = abstract_base + static_cast<std::uint32_t>(list_levels.size());
    list_levels.push_back(key);
    list_level_map.emplace(key, abstract);
  }
  num_defs.push_back(NumDef{NumDef::List{abstract}});
  const std::uint32_t num_id = num_base + static_cast<std::uint32_t>(num_defs.size() - 1);
  // Carries the list's instance, indent and depth along for content left from the base document.
  const Context ctx{1, indent, num_id, depth};
  lefts(l.id, std::nullopt, ctx);
  for (const auto& it : l.items) {
    with_insert_test(it.id, false, [&] { item(it, num_id, indent, depth); });
    after(l.id, it.id, ctx);
  }
}

// Only the first paragraph of an item is numbered. The blocks after it are set at the text indent
// without a number.
void Writer::item(const ov_model::ListItem& it, std::uint32_t num_id, std::int32_t indent, std::uint32_t depth) {
  ParaOpts o;
  o.num = std::pair{num_id, std::uint8_t{0}};
  o.extra_left_tw = indent;
  o.hanging_tw = 567;
  std::size_t rest = 0;
  // An item that is empty or opens with another kind of block gets an empty numbered paragraph, so
  // its marker is still shown and counted.
  if (it.blocks.empty() || !it.blocks.front().is<ov_model::Paragraph>()) {
    const auto p = empty_para(it.id);
    const std::string props = ppr(p, o);
    paragraph_with(it.id, props, {}, false);
    if (it.blocks.empty()) return;
  } else {
    const auto& p = *it.blocks.front().get_if<ov_model::Paragraph>();
    // The item may be unchanged while its first paragraph is new, so the paragraph is tested too.
    // If the item itself was inserted, the mode is already set and this test just writes.
    with_insert_test(p.id, false, [&] {
      ParaOpts po = o;
      if (last_leaf_id && p.id == *last_leaf_id) po.keep_next = true;
      paragraph_xml(p, po);
    });
    after(it.id, p.id, Context{0, indent});
    rest = 1;
  }
  for (std::size_t k = rest; k < it.blocks.size(); ++k) {
    const Block& b = it.blocks[k];
    // One level deeper, so a list directly inside the item takes the next format.
    with_insert_test(b.id(), false, [&] { block_inner(b, indent, depth + 1); });
    lefts_in(b.id(), indent);
    lefts(it.id, b.id(), Context{0, indent});
  }
}

void Writer::table(const ov_model::Table& t, std::int32_t a) {
  // The grid. Spans are clipped so that no cell reaches past the larger of the widest row's
  // cell count and 63, nor past the table's cell count, and a rowspan ends at the last row:
  // a span as written can be up to 2^32 - 1.
  std::size_t widest = 0, cells = 0;
  for (const auto& r : t.rows) {
    widest = std::max(widest, r.cells.size());
    cells += r.cells.size();
  }
  // For rows of at most 3 cells and 6 cells in all, this is min(max(3, 63), 6) = 6. With 100 such
  // cells it is 63. The outer maximum keeps it at 1 for a table without cells.
  const std::size_t limit = std::max<std::size_t>(std::min(std::max<std::size_t>(widest, 63), cells), 1);
  struct Cover {
    std::size_t rows_left = 0;
    std::uint32_t width = 1;
  };
  // Maps a starting column to the cell reaching down from an earlier row: how many more rows it
  // covers and how wide it is.
  std::map<std::size_t, Cover> covered;
  std::vector<std::vector<Slot>> grid;
  std::size_t columns = 1;
  for (std::size_t ri = 0; ri < t.rows.size(); ++ri) {
    const auto& r = t.rows[ri];
    std::vector<Slot> slots;
    // Spans that begin in this row are kept apart until its end. Put straight into covered, they
    // would lose a row to the countdown below.
    std::map<std::size_t, Cover> fresh;
    std::size_t col = 0, ci = 0, sum = 0;
    for (;;) {
      // Columns taken from above are filled before the next cell is placed, which shifts this
      // row's own cells to the right.
      auto cov = covered.find(col);
      if (cov != covered.end() && cov->second.rows_left > 0) {
        slots.push_back(Slot{Slot::Kind::Covered, nullptr, cov->second.width, 1});
        col += cov->second.width;
        sum += cov->second.width;
        continue;
      }
      if (ci < r.cells.size()) {
        const auto& cell = r.cells[ci++];
        // Always at least 1, so a cell past the limit still gets a column. A span of 0 is read as
        // 1.
        const std::size_t room = limit > col ? limit - col : 1;
        const auto span = static_cast<std::uint32_t>(std::min<std::size_t>(std::max<std::uint32_t>(cell.colspan, 1), room));
        const auto rowspan = static_cast<std::uint32_t>(
            std::min<std::size_t>(std::max<std::uint32_t>(cell.rowspan, 1), t.rows.size() - ri));
        slots.push_back(Slot{Slot::Kind::Cell, &cell, span, rowspan});
        if (rowspan > 1) fresh[col] = Cover{rowspan - 1, span};
        col += span;
        sum += span;
        continue;
      }
      // The row has no cells left, but a span from above may still lie further right, so the gap
      // needs fillers. If the third cell above has rowspan 2 and this row has one cell, the row
      // becomes cell, filler, covered.
      bool further = false;
      for (const auto& [k, v] : covered)
        if (k > col && v.rows_left > 0) further = true;
      if (!further) break;
      slots.push_back(Slot{Slot::Kind::Filler, nullptr, 1, 1});
      ++col;
      ++sum;
    }
    // Count this row off the older spans first, then add the new ones, which hold only the rows
    // still to come.
    for (auto& [k, v] : covered)
      if (v.rows_left > 0) --v.rows_left;
    for (auto& [k, v] : fresh) covered[k] = v;
    columns = std::max(columns, sum);
    grid.push_back(std::move(slots));
  }
  const std::int64_t available = house ? text_width(*house) : 9070;
  // Columns are equally wide, and columns is at least 1, so the division is sound. With 9070
  // available, a = 567 and 3 columns, 8503 / 3 gives 2834, and the table width is written as 8502
  // to agree with its columns. At least 1440 is shared out, however large the indent.
  const auto width = static_cast<std::uint32_t>(std::max<std::int64_t>(available - a, 1440) /
                                                static_cast<std::int64_t>(columns));
  std::string borders;
  if (!(t.style && *t.style == "plain")) {
    borders = "<w:tblBorders>";
    for (const char* side : {"top", "left", "bottom", "right", "insideH", "insideV"})
      borders += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"8C8C8C\"/>";
    borders += "</w:tblBorders>";
  }
  output += "<w:tbl><w:tblPr><w:tblW w:w=\"" + num(static_cast<std::int64_t>(columns) * width) +
            "\" w:type=\"dxa\"/><w:tblInd w:w=\"" + num(a) + "\" w:type=\"dxa\"/>" + borders +
            "<w:tblLayout w:type=\"fixed\"/><w:tblCellMar><w:top w:w=\"80\" w:type=\"dxa\"/><w:left w:w=\"100\" "
            "w:type=\"dxa\"/><w:bottom w:w=\"80\" w:type=\"dxa\"/><w:right w:w=\"100\" w:type=\"dxa\"/>"
            "</w:tblCellMar></w:tblPr><w:tblGrid>";
  for (std::size_t c = 0; c < columns; ++c) output += "<w:gridCol w:w=\"" + num(width) + "\"/>";
  output += "</w:tblGrid>";
  const Context ctx{2, 0, 0, 0, columns, width};
  lefts(t.id, std::nullopt, ctx);
  for (std::size_t ri = 0; ri < t.rows.size(); ++ri) {
    const auto& r = t.rows[ri];
    // Rows take the insert-only form, since a Word table row can be marked inserted or deleted but
    // not moved.
    with_insert_test(r.id, true, [&] { row(r.header, grid[ri], columns, width, true); });
    lefts(t.id, r.id, ctx);
  }
  output += "</w:tbl>";
}

void Writer::row(bool header, const std::vector<Slot>& slots, std::size_t columns, std::uint32_t width, bool) {
  std::string row_mark;
  // Both kinds of move fall back to the nearest mark a row can have: moved here counts as
  // inserted, moved away as deleted.
  if (mode == 1 || mode == 4) row_mark = "<w:ins " + attrs() + "/>";
  else if (mode == 2 || mode == 3) row_mark = "<w:del " + attrs() + "/>";
  if (header || !row_mark.empty())
    output += "<w:tr><w:trPr>" + std::string(header ? "<w:tblHeader/>" : "") + row_mark + "</w:trPr>";
  else
    output += "<w:tr>";
  std::size_t used = 0;
  auto open_cell = [&](const Slot& s) {
    std::string props = "<w:tcW w:w=\"" + num(static_cast<std::int64_t>(width) * s.span) + "\" w:type=\"dxa\"/>";
    if (s.span > 1) props += "<w:gridSpan w:val=\"" + num(s.span) + "\"/>";
    // A w:vMerge without a value continues the merge begun above by "restart". The covered slot
    // has the span of the cell above, so both halves of the merge are equally wide.
    if (s.kind == Slot::Kind::Covered) props += "<w:vMerge/>";
    else if (s.kind == Slot::Kind::Cell && s.rowspan > 1) props += "<w:vMerge w:val=\"restart\"/>";
    output += "<w:tc><w:tcPr>" + props + "</w:tcPr>";
  };
  for (const Slot& s : slots) {
    used += s.span;
    open_cell(s);
    if (s.kind == Slot::Kind::Cell) {
      const std::size_t start = output.size();
      lefts(s.cell->id, std::nullopt, Context{});
      for (const Block& b : s.cell->blocks) {
        with_insert_test(b.id(), false, [&] { block_inner(b, 0, 0); });
        // In a deleted or moved-away row the blocks are old content themselves, so nothing is
        // looked up behind them.
        if (mode != 2 && mode != 3) after(s.cell->id, b.id(), Context{});
      }
      // Word requires a cell to end with a paragraph, so one is added when the cell wrote nothing
      // or ended with a nested table.
      if (output.size() == start || std::string_view(output).ends_with("</w:tbl>")) output += "<w:p/>";
    } else {
      output += "<w:p/>";
    }
    output += "</w:tc>";
  }
  // Short rows are filled up with empty cells until they span every grid column.
  for (; used < columns; ++used) {
    open_cell(Slot{Slot::Kind::Filler, nullptr, 1, 1});
    output += "<w:p/></w:tc>";
  }
  output += "</w:tr>";
}

// The figure is shown as a bordered box holding its alternative text, with the caption, if there
// is one, in a paragraph below.
void Writer::figure(const ov_model::Figure& f, std::int32_t a) {
  const std::string indent = a != 0 ? "<w:ind w:left=\"" + num(a) + "\"/>" : std::string();
  const std::string m = mark();
  const std::string mark_props = m.empty() ? std::string() : "<w:rPr>" + m + "</w:rPr>";
  const std::string alt = tracked("<w:r><w:rPr><w:color w:val=\"6E6E6E\"/><w:sz w:val=\"19\"/></w:rPr><w:t "
                                  "xml:space=\"preserve\">" + xml::esc(f.alt) + "</w:t></w:r>",
                                  mode);
  // A waiting range start is taken out and cleared in one step, so it is written once only. It
  // goes behind w:pPr, which has to be the first child of the paragraph.
  const std::string pending = std::exchange(pending_range_start, std::string());
  std::string borders;
  for (const char* side : {"top", "left", "bottom", "right"})
    borders += std::string("<w:") + side + " w:val=\"single\" w:sz=\"4\" w:space=\"8\" w:color=\"AAAAAA\"/>";
  output += "<w:p><w:pPr><w:keepNext/><w:pBdr>" + borders + "</w:pBdr><w:spacing w:before=\"240\" w:after=\"240\"/>" +
            indent + "<w:jc w:val=\"center\"/>" + mark_props + "</w:pPr>" + pending + alt + "</w:p>";
  if (!f.caption.empty()) {
    // The caption is a second paragraph with its own paragraph mark, so the tracking mark is
    // requested again and not copied from the box.
    const std::string m2 = mark();
    const std::string mark2 = m2.empty() ? std::string() : "<w:rPr>" + m2 + "</w:rPr>";
    output += "<w:p><w:pPr>" + indent + "<w:jc w:val=\"center\"/>" + mark2 + "</w:pPr>" +
              tracked("<w:r><w:rPr><w:i/><w:sz w:val=\"19\"/></w:rPr><w:t xml:space=\"preserve\">" +
                          xml::esc(f.caption) + "</w:t></w:r>",
                      mode) +
              "</w:p>";
  }
}

}  // namespace ov_docx::body
