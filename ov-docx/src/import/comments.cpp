/*
 * Turns Word's comments into imported comments, each with an anchor in the already built document,
 * an author, a time, its text and its thread. build_comments first reads the extended parts into a
 * map from paragraph id to parent and done mark, then goes through the comments in order and looks
 * each one up there. Places come from the ranges collected while the text was imported, so the
 * document and those ranges must be finished before. Dates go through parse_date_time and
 * days_from_civil, whose sums report overflow instead of wrapping.
 */
#include <map>

#include "ov_docx/import/attrs.hpp"
#include "ov_docx/import/import.hpp"
#include "ov_docx/ns.hpp"
#include "ov_model/utf8.hpp"

namespace ov_docx::import {
namespace {

// Word's 2010 and 2012 extensions: paragraph ids and comment threads.
constexpr std::string_view kW14 = "http://schemas.microsoft.com/office/word/2010/wordml";
constexpr std::string_view kW15 = "http://schemas.microsoft.com/office/word/2012/wordml";

using ov_model::comments::TextBlock;

// An optional sign, then digits only, fitting 64 bits.
std::optional<std::int64_t> signed_number(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (__builtin_mul_overflow(v, 10, &v)) return std::nullopt;
    if (__builtin_sub_overflow(v, digit, &v)) return std::nullopt;  // counted downwards: INT64_MIN fits
  }
  if (!negative) {
    // Without a minus sign the magnitude of INT64_MIN has no positive counterpart in 64 bits, so
    // it is refused before the negation could overflow.
    if (v == INT64_MIN) return std::nullopt;
    v = -v;
  }
  return v;
}

// Floor division by a positive divisor.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // C++ division rounds towards zero: -1 / 400 is 0 with remainder -1, which this step corrects to
  // -1.
  if ((a % b) != 0 && a < 0) --q;
  return q;
}

// A running total whose failure sticks: after one overflow ok stays false and later terms are
// ignored. That lets callers chain terms and test ok once at the end; v means nothing when ok is
// false.
struct Sum {
  std::int64_t v = 0;
  bool ok = true;
  Sum& add(std::int64_t x) {
    if (ok && __builtin_add_overflow(v, x, &v)) ok = false;
    return *this;
  }
  Sum& add_product(std::int64_t a, std::int64_t b) {
    std::int64_t p = 0;
    if (!ok || __builtin_mul_overflow(a, b, &p)) {
      ok = false;
      return *this;
    }
    return add(p);
  }
};

std::optional<std::size_t> find_block(const std::vector<TextBlock>& blocks, const ov_model::comments::Point& p) {
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].block == p.block && blocks[i].heading == p.heading) return i;
  // With no entry for the same heading flag, the first entry of the same block will do, so the
  // point still lands in the right block.
  for (std::size_t i = 0; i < blocks.size(); ++i)
    if (blocks[i].block == p.block) return i;
  return std::nullopt;
}

struct ThreadInfo {
  std::optional<std::string> parent;
  bool done = false;
};

}  // namespace

// Counts days from 1970-01-01, with years that begin in March so that a leap day comes last. For
// 1970-01-01 itself yy is 1969, era 4, yoe 369 and doy 306; doe is then 135080, and 4 * 146097 +
// 135080 - 719468 gives 0.
std::optional<std::int64_t> days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  std::int64_t yy = y;
  if (m <= 2 && __builtin_sub_overflow(y, 1, &yy)) return std::nullopt;
  const std::int64_t era = floor_div(yy, 400);
  const std::int64_t yoe = yy - era * 400;  // 0 to 399, never overflows
  std::int64_t m9 = 0;
  if (__builtin_add_overflow(m, 9, &m9)) return std::nullopt;
  // March becomes 0 and February 11. The formula below gives the days before that month: 0 for
  // March, 31 for April, 61 for May.
  const std::int64_t r = m9 % 12;
  Sum doy;
  doy.add((153 * r + 2) / 5).add(d).add(-1);
  if (!doy.ok) return std::nullopt;
  Sum doe;
  doe.add(365 * yoe + yoe / 4 - yoe / 100).add(doy.v);
  Sum out;
  out.add_product(146097, era).add(doe.v).add(-719468);
  if (!doe.ok || !out.ok) return std::nullopt;
  return out.v;
}

// Gives milliseconds since 1970 in UTC, or nothing when a needed number cannot be read or a sum
// overflows. "2024-03-01T10:30:00+02:00" comes out as 08:30 UTC, because a plus offset is
// subtracted. A time without a zone is taken as UTC.
std::optional<std::int64_t> parse_date_time(std::string_view text) {
  text = ov_model::utf8::trim(text);
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::nullopt;
  std::string_view date = text.substr(0, t);
  std::string_view time = text.substr(t + 1);

  if (date.starts_with('-')) return std::nullopt;
  const std::size_t d1 = date.find('-');
  if (d1 == std::string_view::npos) return std::nullopt;
  const std::size_t d2 = date.find('-', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  std::size_t d3 = date.find('-', d2 + 1);
  if (d3 == std::string_view::npos) d3 = date.size();
  auto year = signed_number(date.substr(0, d1));
  auto month = signed_number(date.substr(d1 + 1, d2 - d1 - 1));
  auto day = signed_number(date.substr(d2 + 1, d3 - d2 - 1));
  if (!year || !month || !day) return std::nullopt;

  Sum zone;
  // Searched in the time part alone, where the dashes of the date cannot be mistaken for an
  // offset.
  const std::size_t z = time.find_first_of("Z+-");
  if (z != std::string_view::npos) {
    std::string_view spec = time.substr(z);
    time = time.substr(0, z);
    if (spec[0] != 'Z') {
      const bool plus = spec[0] == '+';
      spec.remove_prefix(1);
      const std::size_t colon = spec.find(':');
      auto hours = signed_number(spec.substr(0, colon));
      auto minutes = colon == std::string_view::npos ? std::optional<std::int64_t>(0) : signed_number(spec.substr(colon + 1));
      if (!hours || !minutes) return std::nullopt;
      Sum offset;
      offset.add_product(*hours, 3'600'000).add_product(*minutes, 60'000);
      // INT64_MIN is refused because the next step may negate the offset.
      if (!offset.ok || offset.v == INT64_MIN) return std::nullopt;
      zone.add(plus ? -offset.v : offset.v);
    }
  }

  const std::size_t c1 = time.find(':');
  const std::size_t c2 = c1 == std::string_view::npos ? c1 : time.find(':', c1 + 1);
  auto hour = signed_number(time.substr(0, c1));
  // Minutes and seconds may be missing and then count as zero: "T10" is 10:00:00.
  std::optional<std::int64_t> minute = 0;
  std::string_view seconds_text = "0";
  if (c1 != std::string_view::npos) {
    minute = signed_number(time.substr(c1 + 1, c2 == std::string_view::npos ? std::string_view::npos : c2 - c1 - 1));
    if (c2 != std::string_view::npos) seconds_text = time.substr(c2 + 1);
  }
  std::int64_t millis = 0;
  if (const std::size_t dot = seconds_text.find('.'); dot != std::string_view::npos) {
    // The fraction is cut or padded to three digits, so ".5" gives 500 and ".123456" gives 123,
    // without rounding. A fraction that cannot be read counts as zero, whereas an unreadable hour,
    // minute or second fails the whole date.
    std::string frac(seconds_text.substr(dot + 1, 3));
    while (frac.size() < 3) frac += '0';
    millis = signed_number(frac).value_or(0);
    seconds_text = seconds_text.substr(0, dot);
  }
  auto seconds = signed_number(seconds_text);
  if (!hour || !minute || !seconds) return std::nullopt;

  auto days = days_from_civil(*year, *month, *day);
  if (!days) return std::nullopt;
  Sum out;
  out.add_product(*days, 86'400'000)
      .add_product(*hour, 3'600'000)
      .add_product(*minute, 60'000)
      .add_product(*seconds, 1000)
      .add(millis)
      .add(zone.v);
  if (!out.ok || !zone.ok) return std::nullopt;
  return out.v;
}

std::vector<std::string> comment_paragraphs(xml::Node comment) {
  std::vector<std::string> out;
  for (xml::Node p : comment.elements()) {
    if (!p.is(ns::w, "p")) continue;
    std::string text;
    for (xml::Node el : p.descendant_elements()) {
      if (el.is(ns::w, "t"))
        text += el.text();
      else if (el.is(ns::w, "tab") && el.parent().is(ns::w, "r"))
        text += '\t';
      else if (el.is(ns::w, "br") || el.is(ns::w, "cr"))
        text += '\n';
    }
    out.push_back(std::move(text));
  }
  return out;
}

std::expected<BuiltComments, ImportError> build_comments(const Texts& texts, const Rels& rels,
                                                         const ov_model::Document& document,
                                                         const CommentRanges& ranges, Report& report) {
  BuiltComments built;
  const std::vector<TextBlock> blocks = ov_model::comments::text_blocks(document);
  const std::vector<std::string> extended = rels.of_type("/commentsExtended");
  built.threaded = !extended.empty();

  std::map<std::string, ThreadInfo, std::less<>> threads;
  for (const std::string& part : extended) {
    auto tree = texts.xml(part);
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (!*tree) continue;
    for (xml::Node ex : (*tree)->root().elements()) {
      if (!ex.is(kW15, "commentEx")) continue;
      auto para = ex.attr(kW15, "paraId");
      if (!para) continue;
      ThreadInfo info;
      if (auto parent = ex.attr(kW15, "paraIdParent")) info.parent = std::string(*parent);
      auto done = ex.attr(kW15, "done");
      info.done = done == "1" || done == "true";
      // If two entries name the same paragraph id, the later one wins.
      threads.insert_or_assign(std::string(*para), std::move(info));
    }
  }

  // Maps a comment's paragraph id to its index in built.comments. It fills up as comments are
  // stored, so a reply finds its parent only if the parent came earlier.
  std::map<std::string, std::size_t, std::less<>> by_para;
  for (const std::string& part : rels.of_type("/comments")) {
    auto tree = texts.xml(part);
    if (!tree) return std::unexpected(std::move(tree.error()));
    if (!*tree) continue;
    for (xml::Node c : (*tree)->root().elements()) {
      if (!c.is(ns::w, "comment")) continue;
      auto id = c.attr(ns::w, "id");
      if (!id) continue;
      auto author = c.attr(ns::w, "author");
      std::string who = author && !author->empty() ? std::string(*author) : "Word";
      std::int64_t when = 0;
      if (auto date = c.attr(ns::w, "date")) when = parse_date_time(*date).value_or(0);
      std::string text;
      const std::vector<std::string> paras = comment_paragraphs(c);
      for (std::size_t i = 0; i < paras.size(); ++i) {
        if (i) text += '\n';
        text += paras[i];
      }
      std::optional<std::string> para_id;
      // Threads refer to a comment by the id of its last paragraph, so the loop runs on to the end
      // instead of stopping at the first.
      xml::Node last_p;
      for (xml::Node p : c.elements())
        if (p.is(ns::w, "p")) last_p = p;
      if (last_p)
        if (auto pid = last_p.attr(kW14, "paraId")) para_id = std::string(*pid);
      ThreadInfo info;
      if (para_id)
        if (auto it = threads.find(*para_id); it != threads.end()) info = it->second;
      std::optional<std::size_t> thread;
      // Threads stay flat: a reply to a reply takes the thread of its parent. If comment 1 answers
      // comment 0 and comment 2 answers comment 1, both get thread 0.
      if (info.parent)
        if (auto parent = by_para.find(*info.parent); parent != by_para.end())
          thread = built.comments[parent->second].thread.value_or(parent->second);

      std::optional<ov_model::comments::Anchor> anchor;
      if (auto range = ranges.find(*id); range != ranges.end()) {
        auto i = find_block(blocks, range->second.first);
        auto j = find_block(blocks, range->second.second);
        if (i && j) {
          const std::size_t a = range->second.first.offset, b = range->second.second.offset;
          anchor = ov_model::comments::Anchor{{blocks[*i].block, blocks[*i].heading, a},
                                              {blocks[*j].block, blocks[*j].heading, b},
                                              ov_model::comments::quote_between(blocks, *i, a, *j, b).value_or("")};
        }
      }
      // A reply without a place of its own borrows that of the thread's first comment, which has
      // one because a comment is stored only with an anchor.
      if (!anchor && thread) anchor = built.comments[*thread].anchor;
      if (!anchor) {
        // A dropped comment never enters by_para, so replies to it find no thread and must be
        // placed by their own ranges.
        report.note("comment-unplaced", Effect::left, "comments whose place in the text could not be found",
                    "they are not taken over", text);
        continue;
      }
      ImportedComment ic{std::move(*anchor), std::move(who), when, std::move(text), thread, info.done};
      if (para_id) by_para.insert_or_assign(*para_id, built.comments.size());
      built.comments.push_back(std::move(ic));
    }
  }
  if (!built.comments.empty())
    report.note("comment", Effect::changed, "comments",
                built.threaded ? "each Word comment thread becomes a thread, its replies as replies"
                               : "comments in a row on the same passage become one thread with replies");
  return built;
}

}  // namespace ov_docx::import
