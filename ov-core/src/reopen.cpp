/*
 * Finds changes that reopen something already settled and words a sentence about each. The first
 * pass compares them with accepted and rejected changes recorded against other versions. The
 * second takes the changes left over and checks whether they touch text still identical to the
 * latest agreed version, which it rebuilds from stored frontiers. The matching rests on whole-word
 * search and on block places, and a change gets at most one result, with the first pass taking
 * precedence.
 */
#include "ov_core/reopen.hpp"

#include <unicode/uchar.h>

#include <unordered_map>
#include <unordered_set>

#include "ov_core/locks.hpp"
#include "ov_model/locks.hpp"
#include "ov_model/utf8.hpp"

namespace ov_core::reopen {

namespace {

namespace utf8 = ov_model::utf8;
using ov_model::review::Settled;
using ov_model::review::Status;

const std::string kOpen = "\u201C";
const std::string kClose = "\u201D";

// True for alphabetic characters and for the Unicode number categories, so word edges work beyond
// ASCII.
bool alnum(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

std::size_t scalars(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    utf8::next(s, i);
    ++n;
  }
  return n;
}

// At least two characters once trimmed.
bool enough(std::string_view s) { return scalars(s) >= 2; }

std::string trimmed(std::string_view s) { return std::string(utf8::trim(s)); }

enum class Finding { taken_out, put_back, proposed_again, deleted_again, changed };

std::string sentence(Finding f, const std::string& words, const std::string& place, std::string_view label) {
  const std::string q = kOpen + words + kClose;
  const std::string l(label);
  switch (f) {
    case Finding::taken_out: return q + " was accepted " + place + "; " + l + " takes it out again.";
    case Finding::put_back: return "Deleting " + q + " was accepted " + place + "; " + l + " puts it back.";
    case Finding::proposed_again: return q + " was rejected " + place + "; " + l + " proposes it again.";
    case Finding::deleted_again: return "Deleting " + q + " was rejected " + place + "; " + l + " deletes it again.";
    case Finding::changed: return q + " was accepted " + place + "; " + l + " changes it.";
  }
  return {};
}

// Holds a reference, so the map and the text blocks it points into must outlive it.
struct Context {
  const std::map<Place, const ov_model::comments::TextBlock*>& old_places;
};

// The kept words of a settled replacement overlap the change's old range.
bool test_a(const Settled& r, const ov_redline::Change& c, const Context& cx) {
  // What a decision left standing is the new text if it was accepted and the old text if it was
  // rejected.
  const std::string kept = trimmed(r.status == Status::accepted ? r.new_text : r.old_text);
  if (!enough(kept) || !c.old || !c.old->at) return false;
  const auto& at = *c.old->at;
  auto it = cx.old_places.find(Place{at.block, at.heading});
  if (it == cx.old_places.end()) return false;
  const std::string& text = it->second->text;
  for (const auto& [b0, b1] : whole(text, kept)) {
    // whole gives byte offsets while the change is placed in UTF-16 units, so both ends are
    // converted before comparing.
    const std::uint64_t u0 = ov_model::comments::utf16_length(std::string_view(text).substr(0, b0));
    const std::uint64_t u1 = u0 + ov_model::comments::utf16_length(std::string_view(text).substr(b0, b1 - b0));
    // With kept words at 10 to 20, an insertion at 15 hits but one at 10 or 20 merely adjoins
    // them. A range of 18 to 25 overlaps, and one of 20 to 25 does not.
    const bool hit = at.start == at.end ? (u0 < at.start && at.start < u1) : (u0 < at.end && at.start < u1);
    if (hit) return true;
  }
  return false;
}

// The change brings back the words the decision removed.
bool test_b(const Settled& r, const ov_redline::Change& c) {
  // The mirror of test_a: accepting removed the old text, rejecting removed the new.
  const std::string removed = trimmed(r.status == Status::accepted ? r.old_text : r.new_text);
  if (!enough(removed) || !c.new_) return false;
  if (whole(c.new_->text, removed).empty()) return false;
  // Words that the change's old text already held were not brought back by it, so they do not
  // count.
  return !c.old || whole(c.old->text, removed).empty();
}

// Says whether change c undoes decision r, and in what way. It expects r to be among the
// candidates that reopened picks: for a deletion or a text change, r concerns the same object,
// which is why some cases below look at the kind and status alone.
std::optional<Finding> match(const ov_redline::Change& c, const Settled& r, const Context& cx) {
  using ov_redline::Kind;
  const bool accepted = r.status == Status::accepted;
  const bool rejected = r.status == Status::rejected;
  switch (c.kind) {
    case Kind::Insert:
      // Insertions are matched on their words, as their candidates may concern other objects. The
      // trimmed texts must be equal in full; containing the words is not enough.
      if (r.kind == "delete" && accepted && c.new_) {
        const std::string old = trimmed(r.old_text);
        if (enough(old) && old == trimmed(c.new_->text)) return Finding::put_back;
      }
      if (r.kind == "insert" && rejected && c.new_) {
        const std::string n = trimmed(r.new_text);
        if (enough(n) && n == trimmed(c.new_->text)) return Finding::proposed_again;
      }
      return std::nullopt;
    case Kind::Delete:
      if (r.kind == "insert" && accepted) return Finding::taken_out;
      if (r.kind == "delete" && rejected) return Finding::deleted_again;
      if (r.kind == "text" && accepted && enough(trimmed(r.new_text))) return Finding::taken_out;
      return std::nullopt;
    case Kind::Text:
      if (r.kind == "text" && (accepted || rejected)) {
        // The order matters: a change that cuts into the kept words and also restores the removed
        // ones is reported as taking out.
        if (test_a(r, c, cx)) return Finding::taken_out;
        if (test_b(r, c)) return accepted ? Finding::put_back : Finding::proposed_again;
      }
      if (r.kind == "insert" && accepted) return Finding::changed;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

Reopened make(const ov_redline::Change& c, const Settled& r, Finding f, std::string_view label,
              const std::vector<Round>& rounds) {
  Reopened out;
  out.change = c.id;
  out.status = r.status == Status::accepted ? SettledBy::accepted : SettledBy::rejected;
  out.settled = r.change;
  out.at = r.at;
  // Looks for the round the decision was made against, then for the first later round dated at or
  // after the decision. With rounds at 100, 200 and 300 and a decision against the first at 150,
  // the second is named. If the version is unknown the search starts from the beginning; if no
  // round is late enough, round stays empty and the sentence names just the comparison.
  std::size_t start = 0;
  out.against = "an earlier version";
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    if (rounds[i].id == r.version) {
      out.against = rounds[i].name;
      start = i + 1;
      break;
    }
  }
  for (std::size_t i = start; i < rounds.size(); ++i) {
    if (rounds[i].at >= r.at) {
      out.round = rounds[i].name;
      break;
    }
  }
  // The quoted words are the ones the finding is about. Put back or deleted again concerns the old
  // text, and so does taking out after a rejection, since that had left the old words standing.
  const bool old_words = f == Finding::put_back || f == Finding::deleted_again ||
                         (f == Finding::taken_out && r.status == Status::rejected);
  out.words = shortened(old_words ? r.old_text : r.new_text);
  const std::string place = out.round ? "in " + kOpen + *out.round + kClose + " (compared with " + kOpen +
                                            out.against + kClose + ")"
                                      : "in the comparison with " + kOpen + out.against + kClose;
  out.text = sentence(f, out.words, place, label);
  return out;
}

}  // namespace

std::string_view settled_by_name(SettledBy s) {
  switch (s) {
    case SettledBy::accepted: return "accepted";
    case SettledBy::rejected: return "rejected";
    case SettledBy::agreed: return "agreed";
  }
  return "accepted";
}

ov_model::json::Json Reopened::to_json() const {
  using ov_model::json::Json;
  Json out = Json::object();
  out["change"] = change;
  out["status"] = std::string(settled_by_name(status));
  out["settled"] = settled;
  out["against"] = against;
  out["round"] = round ? Json(*round) : Json(nullptr);
  out["at"] = at;
  out["words"] = words;
  out["text"] = text;
  return out;
}

// Strips spaces, commas, colons and semicolons from both ends, so ", the Buyer;" becomes "the
// Buyer". The limit of 60 counts decoded characters, not bytes, so no character is split; the
// ellipsis comes on top of it.
std::string shortened(std::string_view text) {
  auto cut = [](char32_t c) { return utf8::is_space(c) || c == U',' || c == U':' || c == U';'; };
  std::u32string s = utf8::decode(text);
  std::size_t a = 0, b = s.size();
  while (a < b && cut(s[a])) ++a;
  while (b > a && cut(s[b - 1])) --b;
  s = s.substr(a, b - a);
  if (s.size() <= 60) return utf8::encode(s);
  s.resize(60);
  while (!s.empty() && utf8::is_space(s.back())) s.pop_back();
  return utf8::encode(s) + "\u2026";
}

// Finds needle as whole words and returns byte ranges that do not overlap. In "concat cat", "cat"
// at 3 is refused because a letter precedes it, and the result is 7 to 10. An edge of the needle
// that is not a letter or number needs no boundary.
std::vector<std::pair<std::size_t, std::size_t>> whole(std::string_view text, std::string_view needle) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  // front and back below need at least one character.
  if (needle.empty()) return out;
  std::size_t i = 0;
  const std::u32string n = utf8::decode(needle);
  const bool first_alnum = alnum(n.front());
  const bool last_alnum = alnum(n.back());
  while (i <= text.size()) {
    const std::size_t at = text.find(needle, i);
    if (at == std::string_view::npos) break;
    const std::size_t end = at + needle.size();
    bool counts = true;
    if (first_alnum && at > 0) {
      // Steps back over UTF-8 continuation bytes to reach the first byte of the preceding
      // character.
      std::size_t j = at - 1;
      while (j > 0 && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j;
      std::size_t k = j;
      if (alnum(utf8::next(text, k))) counts = false;
    }
    if (counts && last_alnum && end < text.size()) {
      std::size_t k = end;
      if (alnum(utf8::next(text, k))) counts = false;
    }
    if (counts) {
      out.emplace_back(at, end);
      i = end;
    } else {
      // After a refusal the search moves on by one character, not by the needle's length, so an
      // overlapping occurrence can still be found.
      std::size_t k = at;
      utf8::next(text, k);
      i = k;
    }
  }
  return out;
}

// The map points into blocks, which must stay alive and unresized. If two entries share a place,
// the later one wins.
std::map<Place, const ov_model::comments::TextBlock*> by_place(const std::vector<ov_model::comments::TextBlock>& blocks) {
  std::map<Place, const ov_model::comments::TextBlock*> out;
  for (const auto& b : blocks) out.insert_or_assign(Place{b.block, b.heading}, &b);
  return out;
}

// Drops decisions made against the compared version itself, and those neither accepted nor
// rejected. The second list is the insertions and deletions out of the first.
std::pair<std::vector<Settled>, std::vector<Settled>> decided(const std::vector<Settled>& settled,
                                                              std::string_view version) {
  std::pair<std::vector<Settled>, std::vector<Settled>> out;
  for (const auto& s : settled) {
    if (s.version == version) continue;
    if (s.status != Status::accepted && s.status != Status::rejected) continue;
    out.first.push_back(s);
    if (s.kind == "insert" || s.kind == "delete") out.second.push_back(s);
  }
  return out;
}

std::vector<Reopened> reopened(ov_crdt::Doc& live, const ov_model::Document& old_doc, std::string_view version,
                               std::string_view label, const std::vector<ov_redline::Change>& changes,
                               const std::vector<Round>& rounds, forks::Forks& forks) {
  std::vector<Reopened> out;
  const auto old_blocks = ov_model::comments::text_blocks(old_doc);
  const auto old_places = by_place(old_blocks);
  const Context cx{old_places};

  // Against settled changes.
  const auto [records, inserts_deletes] = decided(ov_model::review::read_settled(live), version);
  // These pointers lead into records, and those of ins_del into inserts_deletes; both lists stay
  // unchanged until the function returns.
  std::unordered_map<std::string, std::vector<const Settled*>> by_object;
  for (const auto& r : records) by_object[r.object].push_back(&r);
  std::vector<const Settled*> ins_del;
  for (const auto& r : inserts_deletes) ins_del.push_back(&r);
  std::unordered_set<std::string> found;
  if (!records.empty()) {
    for (const auto& c : changes) {
      const std::vector<const Settled*>* candidates = nullptr;
      // An insertion is tried against insertions and deletions of any object, while other changes
      // are looked up under their own.
      if (c.kind == ov_redline::Kind::Insert) {
        candidates = &ins_del;
      } else if (auto it = by_object.find(std::string(c.object.str())); it != by_object.end()) {
        candidates = &it->second;
      }
      if (!candidates) continue;
      // Runs backwards so that, of several matching decisions, the one recorded last is reported.
      for (auto it = candidates->rbegin(); it != candidates->rend(); ++it) {
        if (auto f = match(c, **it, cx)) {
          out.push_back(make(c, **it, *f, label, rounds));
          found.insert(c.id);
          break;
        }
      }
    }
  }

  // Against the latest agreed version before the compared one.
  const Round* compared = nullptr;
  for (const auto& r : rounds) {
    if (r.id == version) {
      compared = &r;
      break;
    }
  }
  if (!compared) return out;
  std::optional<ov_model::review::Agreed> agreed;
  for (auto& a : ov_model::review::read_agreed(live)) {
    // Keeps the latest agreed version created no later than the compared round, leaving out the
    // compared version itself. On equal times the later entry wins.
    if (a.version == version || a.created_ms > compared->at) continue;
    if (!agreed || a.created_ms >= agreed->created_ms) agreed = std::move(a);
  }
  if (!agreed) return out;
  auto frontiers = agreed->frontiers_value();
  // If the agreed version cannot be rebuilt, the results of the first pass are still returned.
  if (!frontiers) return out;
  auto fork = forks.at(live, *frontiers);
  if (!fork) return out;
  const ov_model::Document& agreed_doc = (*fork)->document();
  const auto agreed_blocks = ov_model::comments::text_blocks(agreed_doc);
  const auto agreed_places = by_place(agreed_blocks);
  for (const auto& c : changes) {
    if (found.contains(c.id)) continue;
    const char* verb = nullptr;
    if (c.kind == ov_redline::Kind::Delete) {
      const auto* a = locks::find_block(old_doc.blocks, c.object);
      const auto* b = locks::find_block(agreed_doc.blocks, c.object);
      // Equal seals mean the block had not moved away from what was agreed before this change
      // deleted it. A block missing from either version yields no result.
      if (a && b && ov_model::locks::seal(*a) == ov_model::locks::seal(*b)) verb = "deletes";
    } else if (c.kind == ov_redline::Kind::Text && c.old && c.old->at) {
      const Place p{c.old->at->block, c.old->at->heading};
      auto a = old_places.find(p);
      auto b = agreed_places.find(p);
      // For a text change the whole text at that place must equal the agreed one, not just the
      // words being changed.
      if (a != old_places.end() && b != agreed_places.end() && a->second->text == b->second->text &&
          enough(utf8::trim(a->second->text)))
        verb = "changes";
    }
    if (!verb) continue;
    Reopened r;
    r.change = c.id;
    r.status = SettledBy::agreed;
    r.against = agreed->name;
    r.round = agreed->name;
    r.at = agreed->at;
    r.words = c.old ? shortened(c.old->text) : std::string();
    const std::string context = c.context.empty() ? std::string() : " in " + c.context;
    r.text = "This text" + context + " is as agreed in " + kOpen + agreed->name + kClose + "; " + std::string(label) +
             " " + verb + " it.";
    out.push_back(std::move(r));
  }
  return out;
}

// Turning the mark off passes an empty value for the version. Turning it on stores the frontiers
// in the form that reopened later reads back to rebuild the agreed document.
ov_crdt::Result<void> agree_version(ov_crdt::Doc& doc, std::string_view version, std::string_view name,
                                    std::int64_t created_ms, const ov_crdt::Frontiers& frontiers,
                                    std::string_view by, std::int64_t at, bool on) {
  if (!on) return ov_model::review::set_agreed(doc, version, std::nullopt);
  ov_model::review::Agreed mark;
  mark.version = std::string(version);
  mark.name = std::string(name);
  mark.created_ms = created_ms;
  mark.frontiers = ov_model::review::Agreed::keep(frontiers);
  mark.by = std::string(utf8::trim(by));
  mark.at = at;
  return ov_model::review::set_agreed(doc, version, mark);
}

}  // namespace ov_core::reopen
