/*
 * Answers questions about pages, page numbers, labels and footnotes, and logs them so that a
 * remembered result can be checked before reuse. Location tags are gathered from finished pages
 * with absolute positions. Public queries get their answer through a helper and note it in every
 * open record; replay asks the same helpers again and compares. Most lookups go through ask, which
 * reads prev_ and logs the query, while the current page, its number and footnote numbers by key
 * come from the live state in here, updates_ and ctx_.notes.
 */
#include "introspect/introspect.hpp"

#include "flow/context.hpp"
#include "flow/flow.hpp"
#include "realize/realize.hpp"
#include "realize/styles.hpp"

namespace ov_typeset::lay {

// Every kind has a fallback, so a lookup cannot fail: an unknown key gives page index 0 or page
// number 1, and an empty number list gives 1.
std::int64_t answer(const Intro& in, int kind, const std::string& key) {
  switch (kind) {
    case 0: {
      auto it = in.pages.find(key);
      // Index 0 is also the answer for a key on the first page, so the two cases look alike to the
      // caller. Only the first page listed for a key counts.
      return it == in.pages.end() || it->second.empty() ? 0 : std::int64_t(it->second[0]);
    }
    case 1: {
      auto it = in.pages.find(key);
      if (it == in.pages.end() || it->second.empty()) return 1;
      std::size_t p = it->second[0];
      return p < in.numbers.size() ? in.numbers[p] : 1;
    }
    case 2: return in.numbers.empty() ? 1 : in.numbers.back();
    default: return in.footnotes;
  }
}

namespace {
// Item positions are relative to their frame, so each group adds its own offset on the way down: a
// tag at (3, 4) in a group at (10, 20) is located at (13, 24).
void collect_tags(const Frame& f, std::size_t page, double ox, double oy, std::vector<LocatedTag>& out) {
  for (const auto& it : f.items) {
    if (it.kind == FrameItem::Kind::locate) out.push_back({it.text, it.is_label, {page, ox + it.x, oy + it.y}});
    else if (it.kind == FrameItem::Kind::group && it.group) collect_tags(*it.group, page, ox + it.x, oy + it.y, out);
  }
}
}  // namespace

std::vector<LocatedTag> located_tags(const std::vector<Page>& pages) {
  std::vector<LocatedTag> out;
  for (std::size_t p = 0; p < pages.size(); ++p) collect_tags(pages[p].frame, p, 0, 0, out);
  return out;
}

// All open records get the question, not just the innermost, because an enclosing evaluation
// depends on what a nested one asked.
void Introspector::note(Question q) {
  for (Record* r : records_) r->push_back(q);
}

// A zero-based page index, unlike page_number, which applies the counter updates.
std::size_t Introspector::here_page() {
  if (!records_.empty()) note({Question::Kind::here, {}, std::int64_t(here), {}, {}});
  return here;
}

std::int64_t Introspector::page_number() {
  std::int64_t n = number_of(here);
  if (!records_.empty()) note({Question::Kind::number, {}, n, {}, {}});
  return n;
}

std::int64_t Introspector::final_page_number() {
  std::int64_t n = ask(2, "");
  if (!records_.empty()) note({Question::Kind::final_number, {}, n, {}, {}});
  return n;
}

std::optional<std::size_t> Introspector::page_of(const std::string& key) {
  auto a = page_of_(key);
  if (!records_.empty()) note({Question::Kind::page_of, key, a ? std::optional<std::int64_t>(std::int64_t(*a)) : std::nullopt, {}, {}});
  return a;
}

std::optional<std::int64_t> Introspector::page_number_at(const std::string& key) {
  auto a = page_number_at_(key);
  if (!records_.empty()) note({Question::Kind::number_at, key, a, {}, {}});
  return a;
}

std::optional<std::int64_t> Introspector::footnote_number_at(const std::string& key) {
  auto a = footnote_number_at_(key);
  if (!records_.empty()) note({Question::Kind::note_at, key, a, {}, {}});
  return a;
}

std::int64_t Introspector::footnote_number_here() {
  std::int64_t n = ctx_.notes.count();
  if (!records_.empty()) note({Question::Kind::note_here, {}, n, {}, {}});
  return n;
}

std::optional<std::string> Introspector::page_numbering() {
  auto a = page_numbering_();
  if (!records_.empty()) note({Question::Kind::numbering, {}, {}, a, {}});
  return a;
}

// True if every recorded question still has the same answer; the first difference ends the check.
// Questions that go through ask are logged in queries_ again here, so a reused result still leaves
// its queries and label references behind.
bool Introspector::replay(const Record& r) {
  // Answers are compared without recording them again: the records open now are those of
  // evaluations that will remember this one's questions through their own replay.
  std::vector<Record*> open = std::move(records_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly.
  records_.clear();
  bool same = true;
  for (const Question& q : r) {
    using K = Question::Kind;
    switch (q.kind) {
      case K::here: same = q.answer == std::int64_t(here); break;
      case K::number: same = q.answer == number_of(here); break;
      case K::final_number: same = q.answer == ask(2, ""); break;
      case K::numbering: same = q.text == page_numbering_(); break;
      case K::page_of: {
        auto a = page_of_(q.key);
        same = q.answer == (a ? std::optional<std::int64_t>(std::int64_t(*a)) : std::nullopt);
        break;
      }
      case K::number_at: same = q.answer == page_number_at_(q.key); break;
      case K::note_at: same = q.answer == footnote_number_at_(q.key); break;
      case K::note_here: same = q.answer == ctx_.notes.count(); break;
      // The measured size is not stored; equal styles stand in for it, and a question recorded
      // without styles never matches.
      case K::measure: same = q.style && styles && same_style(*q.style, *styles); break;
    }
    if (!same) break;
  }
  // The open records must be back before the questions are appended to them; after a mismatch they
  // gain nothing.
  records_ = std::move(open);
  if (same)
    for (Record* o : records_) o->insert(o->end(), r.begin(), r.end());
  return same;
}

std::int64_t Introspector::ask(int kind, const std::string& key) {
  std::int64_t a = answer(prev_, kind, key);
  queries_.push_back({kind, key, a});
  // Keys starting with '@' and the empty key are not labels.
  if (!key.empty() && key[0] != '@') label_refs_.push_back(key);
  return a;
}

// An unknown key yields index 0 from ask, not an empty optional.
std::optional<std::size_t> Introspector::page_of_(const std::string& key) {
  if (key == "@here") return here;
  return std::size_t(ask(0, key));
}

std::optional<std::int64_t> Introspector::page_number_at_(const std::string& key) {
  if (key == "@here") return number_of(here);
  return ask(1, key);
}

// The total comes from prev_, but a single note's number comes from the notes of the current
// context, bypassing ask; hence the label reference is logged here. An unknown key gives 0.
std::optional<std::int64_t> Introspector::footnote_number_at_(const std::string& key) {
  if (key == "@final") return ask(3, "");
  if (!key.empty() && key[0] != '@') label_refs_.push_back(key);
  if (auto n = ctx_.notes.number_of(key)) return *n;
  return std::int64_t(0);
}

std::optional<std::string> Introspector::page_numbering_() {
  if (const ev::Value* n = page_prop(page_style, "numbering"))
    if (auto s = n->get<ev::Str>()) return s->s;
  return std::nullopt;
}

// Content laid out in the styles of the current location in unlimited width and height; its labels
// and footnotes are neither located nor counted.
std::pair<double, double> Introspector::measure(const ev::Content& c) {
  auto st = styles ? styles : std::make_shared<Style>();
  // Noted before layout, so it precedes any questions the measured content itself asks.
  if (!records_.empty()) note({Question::Kind::measure, {}, {}, {}, styles});
  ++ctx_.realized.measuring;
  std::vector<Child> kids = realize(ctx_, c, st);
  auto frames = layout_flow(ctx_, std::move(kids), {kInf, kInf, kInf, here, true});
  --ctx_.realized.measuring;
  double w = 0, h = 0;
  if (!frames.empty()) { w = frames[0].width; h = frames[0].height; }
  return {w, h};
}

// With a single update setting page index 2 to 10, index 4 gives 10 + 2 = 12, while index 1
// precedes it and gives 2.
std::int64_t Introspector::number_of(std::size_t page) const {
  // the last update at or before the page, counted on from there; without one, pages count from 1
  auto it = updates_.upper_bound(page);
  if (it == updates_.begin()) return std::int64_t(page) + 1;
  --it;
  return it->second + std::int64_t(page - it->first);
}

// Agrees with number_of page by page: the same update over four pages gives 1, 2, 10, 11.
std::vector<std::int64_t> Introspector::page_numbers(std::size_t pages) const {
  std::vector<std::int64_t> out;
  std::int64_t v = 0;
  for (std::size_t p = 0; p < pages; ++p) {
    auto it = updates_.find(p);
    v = it != updates_.end() ? it->second : v + 1;
    out.push_back(v);
  }
  return out;
}

}  // namespace ov_typeset::lay
