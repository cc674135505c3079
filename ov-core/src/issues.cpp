/*
 * Collects what is still unsettled between two sides of a negotiated document and writes it up as
 * a document of its own. Held changes, locks whose text has changed and unresolved comments become
 * points, which are merged where they concern the same passage and sorted into reading order. The
 * points then fill a three-column table, and the resulting document is laid out and exported as
 * Word or PDF bytes. The session function at the end gathers the inputs from a store: the version
 * compared with, the current document, the comparison, the review and the comment threads.
 */
#include "ov_core/issues.hpp"

#include <algorithm>
#include <unordered_map>

#include "ov_core/exports.hpp"
#include "ov_docx/export.hpp"
#include "ov_model/casing.hpp"
#include "ov_model/utf8.hpp"
#include "ov_redline/compare.hpp"

namespace ov_core::issues {

namespace {

namespace utf8 = ov_model::utf8;
using ov_model::review::Status;

const std::string kOpen = "\u201C";
const std::string kClose = "\u201D";

// The search resumes after the match in the input, so inserted text is not scanned again. The
// sought text must not be empty: an empty one would match without advancing i, and the loop would
// not end.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t i = 0;
  while (true) {
    const std::size_t at = s.find(from, i);
    if (at == std::string_view::npos) break;
    out.append(s.substr(i, at - i));
    out.append(to);
    i = at + from.size();
  }
  out.append(s.substr(i));
  return out;
}

// A side's words for a quotation: line feeds as " / ", trimmed, cut; none when empty.
std::optional<std::string> quotable(const std::optional<ov_redline::Side>& side) {
  if (!side) return std::nullopt;
  std::string s = shortened(utf8::trim(replace_all(side->text, "\n", " / ")));
  // No value rather than an empty string, so the caller can tell a replacement from a plain
  // insertion or deletion.
  if (s.empty()) return std::nullopt;
  return s;
}

std::string lock_text(std::string_view by) {
  const auto name = utf8::trim(by);
  if (name.empty()) return "Locked as agreed";
  return "Locked as agreed by " + std::string(name);
}

// The first character through a full case mapping, the rest as it is.
template <class F>
std::string first_mapped(std::string_view s, F&& map) {
  if (s.empty()) return {};
  std::size_t i = 0;
  // Moves i past one whole character, which may be several bytes: for "été" i becomes 2. Cutting
  // at byte 1 would split the character.
  utf8::next(s, i);
  return map(s.substr(0, i)) + std::string(s.substr(i));
}

ov_model::Paragraph paragraph(ov_model::IdGen& ids, std::string style, std::string_view text, bool strong = false) {
  ov_model::Paragraph p{ids.next_id(), std::move(style), std::nullopt, {}};
  // Empty text gives a paragraph without inlines, not one holding an empty text run.
  if (!text.empty()) {
    std::vector<ov_model::Mark> marks;
    if (strong) marks.emplace_back(ov_model::Mark::Strong{});
    p.inlines.emplace_back(ov_model::Text{std::string(text), std::move(marks)});
  }
  return p;
}

ov_model::Cell cell(ov_model::IdGen& ids, std::vector<ov_model::Block> blocks) {
  return ov_model::Cell{ids.next_id(), 1, 1, std::move(blocks)};
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(sep);
    out.append(parts[i]);
  }
  return out;
}

}  // namespace

// The limit counts code points, not bytes. A text of 120 is returned unchanged; one of 121 is cut
// to 119 and gets an ellipsis, 120 in all. Spaces at the cut are dropped first, so the ellipsis
// follows a word directly and the result may be shorter.
std::string shortened(std::string_view text) {
  std::u32string s = utf8::decode(text);
  if (s.size() <= 120) return std::string(text);
  s.resize(119);
  while (!s.empty() && utf8::is_space(s.back())) s.pop_back();
  return utf8::encode(s) + "\u2026";
}

// Gathers points in three passes: held changes, then locks, then comments. The order matters,
// because the later passes check the held changes to avoid telling the same thing twice. points
// and positions grow together, one entry each per point, and the sort at the end relies on that.
OpenPoints open_points(const ov_model::Document& document, const who::AttributedComparison& comparison,
                       const ov_model::review::Review& review, std::string_view version,
                       const std::vector<ov_model::comments::Thread>& threads) {
  const auto blocks = ov_model::comments::text_blocks(document);
  std::unordered_map<ov_model::Id, std::size_t> reading;
  // A block's index here is its reading position. If an id occurred twice, the first index would
  // stand.
  for (std::size_t i = 0; i < blocks.size(); ++i) reading.try_emplace(blocks[i].block, i);
  const auto places = ov_redline::places(document);
  std::unordered_map<std::string, const reopen::Reopened*> reopened;
  // Stores pointers into comparison.reopened, which outlives this map. The first entry for a
  // change wins, whereas for locks below the last one does.
  for (const auto& r : comparison.reopened) reopened.try_emplace(r.change, &r);
  std::unordered_map<std::string, std::string> locked;
  for (const auto& l : comparison.locks) {
    for (const auto& c : l.changes) locked.insert_or_assign(c, lock_text(l.by));
  }
  auto position_of = [&](const ov_model::Id& id) -> std::optional<std::size_t> {
    auto it = reading.find(id);
    if (it == reading.end()) return std::nullopt;
    return it->second;
  };

  OpenPoints points;
  std::vector<std::optional<std::size_t>> positions;
  std::vector<std::vector<ov_model::Id>> placing;  // held changes only

  // Held changes.
  for (const auto& a : comparison.changes) {
    const auto& c = a.change;
    if (review.status(version, c.id) != Status::held) continue;
    OpenPoint p;
    p.location = c.context;
    // The blocks this change touches: its object and, when the new side has a place, the block
    // there. They serve both to find a position and to attach comments later.
    std::vector<ov_model::Id> ids{c.object};
    if (c.new_ && c.new_->at) ids.push_back(c.new_->at->block);
    std::optional<std::size_t> pos;
    for (const auto& id : ids) {
      // Takes the first id that is a text block of the current document; pos stays empty if
      // neither is.
      if ((pos = position_of(id))) break;
    }
    // Words on both sides read as a replacement, on the old side alone as a deletion, on the new
    // side alone as an insertion. With none to quote, or for another kind of change, point stays
    // empty and the general description below is used.
    if (c.kind == ov_redline::Kind::Text) {
      auto old_words = quotable(c.old);
      auto new_words = quotable(c.new_);
      if (old_words && new_words) {
        p.point = kOpen + *old_words + kClose + " replaced by " + kOpen + *new_words + kClose;
      } else if (old_words) {
        p.point = kOpen + *old_words + kClose + " deleted";
      } else if (new_words) {
        p.point = kOpen + *new_words + kClose + " inserted";
      }
    }
    if (p.point.empty()) p.point = c.describe(kOpen, kClose);
    p.by = a.by;
    p.untracked = a.untracked;
    if (auto it = reopened.find(c.id); it != reopened.end()) p.reopened = it->second->text;
    if (auto it = locked.find(c.id); it != locked.end()) p.lock = it->second;
    p.change = c.id;
    points.push_back(std::move(p));
    positions.push_back(pos);
    placing.push_back(std::move(ids));
  }

  // Broken locks not already told by a held change.
  for (const auto& l : comparison.locks) {
    // So far the points are all held changes. One that belongs to this lock already carries the
    // lock's text, so a separate point would repeat it.
    const bool told = std::any_of(points.begin(), points.end(), [&](const OpenPoint& p) {
      return p.change && std::find(l.changes.begin(), l.changes.end(), *p.change) != l.changes.end();
    });
    if (told) continue;
    std::optional<std::size_t> pos;
    // A block id that does not parse leaves the point without a position; the sort then gives it
    // one.
    if (auto id = ov_model::Id::parse(l.block)) pos = position_of(*id);
    OpenPoint p;
    p.location = l.location;
    p.point = l.gone ? "Deleted whole" : "Changed since it was agreed: the text no longer matches its seal";
    p.lock = lock_text(l.by);
    p.untracked = l.untracked;
    points.push_back(std::move(p));
    positions.push_back(pos);
  }

  // Open comments for the other side.
  const std::size_t held = placing.size();
  for (const auto& t : threads) {
    if (t.kind != ov_model::comments::ThreadKind::comment || t.status == ov_model::comments::ThreadStatus::resolved)
      continue;
    std::optional<ov_model::Id> block;
    if (t.anchor) {
      // A thread is placed by the block where its anchor starts. Without an anchor, or when it no
      // longer resolves, block stays empty and the thread gets a point of its own.
      if (auto r = ov_model::comments::resolve(blocks, *t.anchor)) block = r->from.block;
    }
    std::vector<std::string> lines;
    for (const auto& m : t.messages) {
      const auto name = utf8::trim(m.name);
      lines.push_back((name.empty() ? std::string("Comment") : std::string(name)) + ": " +
                      std::string(utf8::trim(m.text)));
    }
    if (block) {
      bool joined_point = false;
      // The first held change touching the block takes the whole thread, which then gets no
      // separate point. Later changes on the same block do not repeat it.
      for (std::size_t i = 0; i < held; ++i) {
        if (std::find(placing[i].begin(), placing[i].end(), *block) == placing[i].end()) continue;
        auto& into = points[i].comments;
        into.insert(into.end(), lines.begin(), lines.end());
        joined_point = true;
        break;
      }
      if (joined_point) continue;
    }
    OpenPoint p;
    auto place = block ? places.find(*block) : places.end();
    p.location = place != places.end() ? place->second : "a passage no longer in the text";
    std::string quote = t.anchor ? t.anchor->quote : std::string();
    // U+FFFC is the object replacement character, a placeholder for something embedded in the
    // text; it would mean nothing inside a quotation.
    quote = replace_all(quote, "\uFFFC", "");
    quote = std::string(utf8::trim(replace_all(quote, "\n", " / ")));
    p.point = quote.empty() ? std::string("Comment") : "On " + kOpen + shortened(quote) + kClose;
    p.comments = std::move(lines);
    points.push_back(std::move(p));
    positions.push_back(block ? position_of(*block) : std::nullopt);
  }

  // Reading order; a point without a place stays after the held change before it.
  std::vector<std::pair<std::size_t, std::size_t>> keys;
  // Held changes at 7, nowhere and 3 get keys 7, 7 and 3, and a comment without a place after them
  // also gets 3. The output is then the third change, the comment, the first change, the second.
  // Locks and comments do not update carried, and with no held change before it a point without a
  // place gets key 0.
  std::size_t carried = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const std::size_t key = positions[i].value_or(carried);
    if (points[i].change) carried = key;
    keys.emplace_back(key, i);
  }
  std::stable_sort(keys.begin(), keys.end());
  OpenPoints out;
  out.reserve(points.size());
  // An index occurs once in keys, so no point is moved from twice.
  for (const auto& [key, i] : keys) out.push_back(std::move(points[i]));
  return out;
}

// The first paragraph styled "title" decides, even if its text is blank; without one the result is
// empty.
std::string document_title(const ov_model::Document& document) {
  for (const auto& b : document.blocks) {
    const auto* p = b.get_if<ov_model::Paragraph>();
    if (p && p->style == "title") return std::string(utf8::trim(p->plain_text()));
  }
  return {};
}

// Language, styles and house settings come from the source, so the list looks like the document it
// is about, while the page setup is the default one. The ids of the new blocks, rows and cells
// come from the given generator.
ov_model::Document open_points_document(const OpenPoints& points, const Header& header,
                                        const ov_model::Document& source, ov_model::IdGen& ids) {
  ov_model::Document d;
  d.lang = source.lang;
  d.styles = source.styles;
  d.house = source.house;
  d.page = ov_model::page::Page::default_page();
  d.blocks.emplace_back(paragraph(ids, "title", "Open points"));
  std::vector<std::string> sub;
  // A blank title is left out together with its separator, since joined() puts separators between
  // the parts present.
  if (auto title = utf8::trim(header.title); !title.empty()) sub.emplace_back(title);
  sub.push_back("Compared with " + kOpen + header.version + kClose);
  if (!header.date.empty()) sub.push_back(header.date);
  d.blocks.emplace_back(paragraph(ids, "subtitle", joined(sub, " \u00B7 ")));
  if (points.empty()) {
    d.blocks.emplace_back(paragraph(ids, "body",
                                    "No open points: nothing is held, no comment for the other side is open and no "
                                    "agreed clause has changed."));
    return d;
  }
  ov_model::Table table{ids.next_id(), std::nullopt, {}};
  {
    ov_model::Row head{ids.next_id(), true, {}};
    for (const char* label : {"Where", "Point", "Comments"}) {
      head.cells.push_back(cell(ids, {ov_model::Block(paragraph(ids, "body", label))}));
    }
    table.rows.push_back(std::move(head));
  }
  for (std::size_t n = 0; n < points.size(); ++n) {
    const auto& p = points[n];
    ov_model::Row row{ids.next_id(), false, {}};
    std::vector<ov_model::Block> where;
    // Taken before the paragraphs inside are made, so the cell's id is drawn ahead of theirs. In
    // the header row it is the reverse: the paragraph is built as an argument, before cell() draws
    // its own id.
    const ov_model::Id cell_id = ids.next_id();
    where.emplace_back(paragraph(ids, "body", std::to_string(n + 1), true));
    where.emplace_back(paragraph(ids, "body", first_mapped(p.location, [](std::string_view c) { return utf8::upper(c); })));
    row.cells.push_back(ov_model::Cell{cell_id, 1, 1, std::move(where)});

    const ov_model::Id point_id = ids.next_id();
    std::vector<ov_model::Block> lines;
    lines.emplace_back(paragraph(ids, "body", p.point));
    if (!p.by.empty()) lines.emplace_back(paragraph(ids, "body", "Proposed by " + joined(p.by, ", ")));
    if (p.untracked) lines.emplace_back(paragraph(ids, "body", "Made with tracking off"));
    if (p.lock) {
      // A held change is told as breaking the lock: "Locked as agreed" becomes "Breaks a lock:
      // locked as agreed". Lowering just the first character leaves names as they are. A point
      // made from the lock itself shows the text unchanged.
      const std::string line =
          p.change ? "Breaks a lock: " + first_mapped(*p.lock, [](std::string_view c) { return utf8::lower(c); })
                   : *p.lock;
      lines.emplace_back(paragraph(ids, "body", line));
    }
    if (p.reopened) lines.emplace_back(paragraph(ids, "body", "Reopened: " + *p.reopened));
    row.cells.push_back(ov_model::Cell{point_id, 1, 1, std::move(lines)});

    const ov_model::Id comments_id = ids.next_id();
    std::vector<ov_model::Block> said;
    for (const auto& c : p.comments) said.emplace_back(paragraph(ids, "body", c));
    // Keeps at least one paragraph in the cell when nobody commented.
    if (said.empty()) said.emplace_back(paragraph(ids, "body", ""));
    row.cells.push_back(ov_model::Cell{comments_id, 1, 1, std::move(said)});
    table.rows.push_back(std::move(row));
  }
  d.blocks.emplace_back(std::move(table));
  return d;
}

std::expected<std::vector<std::uint8_t>, std::string> open_points_file(ov_layout::Engine& engine,
                                                                       const ov_model::Document& document, bool word) {
  // Layout is needed for both formats: the PDF is drawn from the pages, and the Word export asks
  // them for page numbers.
  auto pages = engine.layout(document, ov_layout::Options{});
  if (!pages) return std::unexpected(pages.error().text());
  if (word) {
    auto bytes = ov_docx::clean(document, [&](const ov_model::Id& id) -> std::optional<std::uint32_t> {
      auto at = pages->position(id);
      if (!at) return std::nullopt;
      // Layout counts pages from 0 and the export is given numbers from 1, so page 0 is passed as
      // 1. A block without a position gives no number.
      return static_cast<std::uint32_t>(at->page + 1);
    });
    if (!bytes) return std::unexpected(bytes.error().text());
    return std::move(*bytes);
  }
  auto pdf = pages->pdf(ov_layout::PdfSettings{});
  if (!pdf) return std::unexpected(pdf.error().text());
  return std::move(*pdf);
}

}  // namespace ov_core::issues

namespace ov_core::session {

Result<std::pair<issues::OpenPoints, ov_store::Version>> open_points_in(ov_store::Store& store, std::string_view from) {
  auto version = exports::find_version(store, from);
  if (!version) return std::unexpected(std::move(version.error()));
  auto current = store.document();
  if (!current) return std::unexpected(Error(std::move(current.error())));
  // A fork cache for this call alone; its entries go when the function returns.
  forks::Forks own;
  auto compared = who_in(store, version->id, std::nullopt, ov_redline::CompareOptions{}, &*current, own);
  if (!compared) return std::unexpected(std::move(compared.error()));
  const auto review = ov_model::review::read_review(store.doc());
  const auto threads = store.comments();
  // open_points() finishes reading version->id before the pair's constructor moves the version
  // out.
  return std::pair{issues::open_points(*current, *compared, review, version->id, threads), std::move(*version)};
}

}  // namespace ov_core::session
