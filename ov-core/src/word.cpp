/*
 * Carries comments imported from a Word document into the comment threads of a live document.
 * add_comments goes over the imported list twice. The first pass settles where each comment
 * belongs: a thread that already holds it, an earlier comment's thread, or a new thread with an
 * "imported" log entry. The second pass marks threads resolved, relying on the per-comment records
 * the first pass filled in the same order. An error ends the call at once, with the comments
 * before it already written to the document.
 */
#include "ov_core/word.hpp"

#include <optional>
#include <string>
#include <vector>

#include "ov_model/crdt_io.hpp"
#include "ov_model/utf8.hpp"

namespace ov_core::word {

namespace cm = ov_model::comments;
using ov_model::Id;

namespace {

std::unexpected<cm::CommentError> crdt_failure(std::string text) {
  return std::unexpected(cm::CommentError{cm::CommentError::Kind::Crdt, std::move(text)});
}

// Appends an event to a thread's log list.
std::expected<void, cm::CommentError> push_log(ov_crdt::Doc& doc, const Id& thread, const cm::Event& event) {
  ov_crdt::Entry t = doc.root_map("comments").get(thread.str());
  const auto* m = std::get_if<ov_crdt::Map>(&t);
  if (!m) return std::unexpected(cm::CommentError{cm::CommentError::Kind::NotFound, std::string(thread.str())});
  ov_crdt::Entry l = m->get("log");
  auto* log = std::get_if<ov_crdt::List>(&l);
  if (!log) return crdt_failure("the thread has no log list");
  auto entry = log->insert_map(log->size());
  if (!entry) return crdt_failure(entry.error().message);
  const auto json = event.to_json();
  for (auto it = json.begin(); it != json.end(); ++it) {
    // A null member gets no key in the map, so a reader finds it absent rather than null.
    if (it.value().is_null()) continue;
    if (auto r = entry->set(it.key(), ov_model::crdt_io::to_crdt_value(it.value())); !r)
      return crdt_failure(r.error().message);
  }
  return {};
}

// The thread of `existing` that holds the comment already: anchored in the comment's block,
// with a message of the same text.
const cm::Thread* present_in(std::span<const cm::Thread> existing, const ov_docx::import::ImportedComment& c,
                             const std::string& text) {
  for (const auto& t : existing) {
    // Only the block and heading where the anchor starts are compared, so a thread still matches
    // when its range inside that block differs.
    if (!t.anchor || t.anchor->from.block != c.anchor.from.block || t.anchor->from.heading != c.anchor.from.heading)
      continue;
    // The caller passes `text` already normalised; each stored message is normalised here, so a
    // difference in spacing alone does not make a comment new.
    for (const auto& m : t.messages)
      if (normalised(m.text) == text) return &t;
  }
  return nullptr;
}

}  // namespace

// Turns each run of white space into one space and drops it at both ends: "  a \n b " becomes "a
// b". A space is only noted when seen and written before the next visible character, so a trailing
// one never reaches the result.
std::string normalised(std::string_view text) {
  std::string out;
  bool space = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = ov_model::utf8::next(text, i);
    if (ov_model::utf8::is_space(c)) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    // The bytes that `next` stepped over are copied as they stand, without encoding the character
    // again.
    out.append(text.substr(at, i - at));
  }
  return out;
}

std::expected<std::uint64_t, cm::CommentError> add_comments(
    ov_crdt::Doc& doc, std::span<const ov_docx::import::ImportedComment> comments, bool explicit_replies,
    std::span<const cm::Thread> existing, ov_model::IdGen& gen, std::int64_t now_ms) {
  std::vector<Id> thread_of;  // per comment, the thread it went to
  // False for a comment found in an existing thread; the second pass then leaves that thread's
  // status alone.
  std::vector<bool> added;
  thread_of.reserve(comments.size());
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < comments.size(); ++i) {
    const auto& c = comments[i];
    if (!existing.empty()) {
      if (const cm::Thread* t = present_in(existing, c, normalised(c.text))) {
        // Recording the existing thread lets a new reply to this comment join it on a repeated
        // import.
        thread_of.push_back(t->id);
        added.push_back(false);
        continue;
      }
    }
    // A comment that starts a thread gives this one id to both the thread and its first message.
    const Id id = gen.next_id();
    const cm::Message message{std::string(id.str()), std::nullopt, c.author, c.date_ms, c.text};
    std::optional<Id> joins;
    if (explicit_replies) {
      // A parent that is not an earlier comment cannot be joined: the comment starts a thread.
      if (c.thread && *c.thread < i) joins = thread_of[*c.thread];
    } else if (i > 0 && c.anchor == comments[i - 1].anchor) {
      // Without reply links, a comment with the same anchor as the one before it joins that
      // thread, so three in a row end up in the first one's thread.
      joins = thread_of[i - 1];
    }
    if (joins) {
      if (auto r = cm::reply(doc, *joins, message); !r) return std::unexpected(r.error());
      thread_of.push_back(*joins);
    } else {
      if (auto r = cm::add_thread(doc, id, cm::ThreadKind::comment, c.anchor, message); !r)
        return std::unexpected(r.error());
      if (auto r = push_log(doc, id, cm::Event{"imported", std::nullopt, c.author, now_ms}); !r)
        return std::unexpected(r.error());
      thread_of.push_back(id);
    }
    added.push_back(true);
    ++count;
  }
  for (std::size_t i = 0; i < comments.size(); ++i) {
    const auto& c = comments[i];
    const bool parent = explicit_replies && c.thread && *c.thread < i;
    // With explicit replies, the done mark of a reply is ignored and the thread's first comment
    // decides. Without them, a done mark on any newly added comment resolves its thread.
    if (!added[i] || parent || !c.done) continue;
    if (auto r = cm::set_status(doc, thread_of[i], true, cm::Event{"resolved", std::nullopt, c.author, now_ms}); !r)
      return std::unexpected(r.error());
  }
  return count;
}

}  // namespace ov_core::word
