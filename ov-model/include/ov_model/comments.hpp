#pragma once
// Comment and note threads beside the document text (root map "comments"), and the text
// arithmetic their anchors use: places count UTF-16 units of a block's anchor text.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_crdt/crdt.hpp"
#include "ov_model/id.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"

namespace ov_model::comments {

struct Point {
  Id block;
  bool heading = false;
  std::size_t offset = 0;
  bool operator==(const Point&) const = default;
};

struct Anchor {
  Point from;
  Point to;
  std::string quote;
  json::Json to_json() const;
  std::string to_json_text() const;
  static std::optional<Anchor> from_json(const json::Json& j);
  bool operator==(const Anchor&) const = default;
};

struct Message {
  std::string id;
  std::optional<std::string> peer;
  std::string name;
  std::int64_t at = 0;
  std::string text;
  json::Json to_json() const;
  static std::optional<Message> from_json(const json::Json& j);
  bool operator==(const Message&) const = default;
};

struct Event {
  std::string what;
  std::optional<std::string> peer;
  std::string name;
  std::int64_t at = 0;
  json::Json to_json() const;
  static std::optional<Event> from_json(const json::Json& j);
  bool operator==(const Event&) const = default;
};

enum class ThreadKind { note, comment };
enum class ThreadStatus { open, resolved };

struct Thread {
  Id id;
  ThreadKind kind = ThreadKind::note;
  ThreadStatus status = ThreadStatus::open;
  std::optional<Anchor> anchor;
  std::vector<Message> messages;
  std::vector<Event> log;
  bool operator==(const Thread&) const = default;
};

struct TextBlock {
  Id block;
  bool heading = false;
  std::string text;
  bool in_footnote = false;
  // The text between two UTF-16 offsets; none when out of order, out of range or cutting a pair.
  std::optional<std::string> slice16(std::size_t from, std::size_t to) const;
  bool operator==(const TextBlock&) const = default;
};

enum class ResolvedState { exact, moved, changed };

struct Resolved {
  Point from;
  Point to;
  ResolvedState state = ResolvedState::exact;
  bool operator==(const Resolved&) const = default;
};

struct CommentError {
  enum class Kind { NotFound, Exists, Crdt };
  Kind kind = Kind::Crdt;
  std::string detail;  // the thread id's text, or the CRDT text
  std::string text() const;
  bool operator==(const CommentError&) const = default;
};

// Writers leave their changes pending; the caller commits. A CRDT failure after something
// was written rolls the open transaction back.
std::expected<void, CommentError> add_thread(ov_crdt::Doc& doc, const Id& id, ThreadKind kind,
                                             const Anchor& anchor, const Message& first);
std::expected<void, CommentError> reply(ov_crdt::Doc& doc, const Id& id, const Message& message);
// Whether anything changed. Checks the thread's log before it writes the status.
std::expected<bool, CommentError> set_status(ov_crdt::Doc& doc, const Id& id, bool resolved, const Event& by);
// Every readable thread, sorted by id.
std::vector<Thread> read_comments(ov_crdt::Doc& doc);

std::vector<TextBlock> text_blocks(const Document& document);
std::string anchor_text(const std::vector<Inline>& inlines);
std::optional<std::string> quote_between(const std::vector<TextBlock>& blocks, std::size_t i, std::size_t a,
                                         std::size_t j, std::size_t b);
std::optional<Anchor> find_text(const Document& document, std::string_view needle);
std::optional<Resolved> resolve(const std::vector<TextBlock>& blocks, const Anchor& anchor);

// UTF-16 length of a UTF-8 text.
std::size_t utf16_length(std::string_view text);

}  // namespace ov_model::comments
