/*
 * Keeps comment threads on a document: where in the text a thread points, and how it is stored in
 * a CRDT document. The document is flattened into text blocks in reading order, and an anchor
 * names two points in them by block and UTF-16 offset, together with the text quoted between them.
 * After edits, resolve compares that quote with the current blocks to find the place again.
 * Threads live in the root map "comments", one map per id; add_thread must come before reply or
 * set_status. Writers report errors and ask for a rollback when a CRDT write fails, while
 * read_comments passes over what it cannot read.
 */
#include "ov_model/comments.hpp"

#include <algorithm>
#include <cstdlib>

#include "ov_model/crdt_io.hpp"

namespace ov_model::comments {

using json::Json;
using ov_crdt::Value;

// ---- UTF-16 arithmetic -------------------------------------------------------------------

namespace {

// The code points of a UTF-8 text; a malformed byte counts as U+FFFD.
std::u32string code_points(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a byte that cannot start one, such as a
    // stray continuation byte.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The mask strips the length bits of the lead byte: for n = 3 it is 0x0F. The bytes E2 82 AC
    // give 2, then 2 * 64 + 2 = 130, then 130 * 64 + 44 = 8364, which is U+20AC.
    char32_t cp = n == 1 ? c : c & (0x7F >> n);
    bool ok = true;
    for (std::size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Just the lead byte is given up, so the bytes after it are read again on their own and a
      // good character there is not lost.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

// Code points above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper
// ten bits give D83D and lower ten DE00. Offsets in anchors count these units, so such a character
// is two long.
std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  for (char32_t cp : code_points(s)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// Expects a code point that UTF-8 can carry; from_utf16, its one caller, has already refused lone
// surrogates and joined the pairs.
void put_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_high(char16_t u) { return u >= 0xD800 && u < 0xDC00; }
bool is_low(char16_t u) { return u >= 0xDC00 && u < 0xE000; }

// Gives nullopt for a surrogate without its partner. That is how slice16 notices an offset that
// falls inside a character: the first unit alone of a pair is no text.
std::optional<std::string> from_utf16(std::u16string_view u) {
  std::string out;
  for (std::size_t i = 0; i < u.size(); ++i) {
    char16_t c = u[i];
    if (is_high(c)) {
      if (i + 1 >= u.size() || !is_low(u[i + 1])) return std::nullopt;
      put_utf8(out, 0x10000 + ((static_cast<char32_t>(c) - 0xD800) << 10) + (u[i + 1] - 0xDC00));
      ++i;
    } else if (is_low(c)) {
      return std::nullopt;
    } else {
      put_utf8(out, c);
    }
  }
  return out;
}

}  // namespace

std::size_t utf16_length(std::string_view text) { return to_utf16(text).size(); }

// The range is half open. Since `from` may not exceed `to`, checking `to` against the size also
// keeps substr from throwing; from == to gives an empty string.
std::optional<std::string> TextBlock::slice16(std::size_t from, std::size_t to) const {
  std::u16string u = to_utf16(text);
  if (to < from || to > u.size()) return std::nullopt;
  return from_utf16(std::u16string_view(u).substr(from, to - from));
}

std::string anchor_text(const std::vector<Inline>& inlines) {
  std::string out;
  for (const auto& in : inlines) {
    if (const auto* t = std::get_if<model::Text>(&in.value)) out += t->text;
    else if (std::holds_alternative<model::HardBreak>(in.value)) out += '\n';
    else out += "\xEF\xBF\xBC";  // U+FFFC for a footnote or a cross-reference
  }
  return out;
}

namespace {

// Declared ahead because it and footnotes_of call each other: a footnote holds paragraphs, and
// these may hold footnotes.
void paragraph_blocks(const Paragraph& p, bool in_footnote, std::vector<TextBlock>& out);

void footnotes_of(const std::vector<Inline>& inlines, std::vector<TextBlock>& out) {
  for (const auto& in : inlines)
    if (const auto* f = std::get_if<model::Footnote>(&in.value))
      for (const auto& p : f->paragraphs) paragraph_blocks(p, true, out);
}

// The paragraph goes in before its footnotes. quote_between walks the list by index, so this order
// decides which text lies between two points.
void paragraph_blocks(const Paragraph& p, bool in_footnote, std::vector<TextBlock>& out) {
  out.push_back(TextBlock{p.id, false, anchor_text(p.inlines), in_footnote});
  footnotes_of(p.inlines, out);
}

// Walks depth first in document order. Lists and tables add no block themselves, just those of
// their content, and a figure adds none, so its caption cannot be anchored to.
void block_blocks(const Block& b, std::vector<TextBlock>& out) {
  if (const auto* p = b.get_if<Paragraph>()) {
    paragraph_blocks(*p, false, out);
  } else if (const auto* c = b.get_if<Clause>()) {
    // A heading carries the clause's id with the heading flag set; resolve compares both parts to
    // find a block.
    out.push_back(TextBlock{c->id, true, anchor_text(c->heading), false});
    footnotes_of(c->heading, out);
    for (const auto& child : c->children) block_blocks(child, out);
  } else if (const auto* l = b.get_if<model::List>()) {
    for (const auto& item : l->items)
      for (const auto& child : item.blocks) block_blocks(child, out);
  } else if (const auto* t = b.get_if<model::Table>()) {
    for (const auto& row : t->rows)
      for (const auto& cell : row.cells)
        for (const auto& child : cell.blocks) block_blocks(child, out);
  }
}

}  // namespace

std::vector<TextBlock> text_blocks(const Document& document) {
  std::vector<TextBlock> out;
  for (const auto& b : document.blocks) block_blocks(b, out);
  // The signature's introduction comes last, as it does in the document; the signatories give no
  // text to anchor to.
  if (document.signature) paragraph_blocks(document.signature->intro, false, out);
  return out;
}

// Text from offset `a` in block `i` to offset `b` in block `j`, the blocks joined by newlines.
// With blocks "Hello", "big" and "world", (0, 3) to (2, 2) gives "lo\nbig\nwo". Blocks in between
// count in full, footnotes included. `i` must not be greater than `j`, which resolve checks first;
// an offset past the end or inside a character gives nullopt.
std::optional<std::string> quote_between(const std::vector<TextBlock>& blocks, std::size_t i, std::size_t a,
                                         std::size_t j, std::size_t b) {
  if (i >= blocks.size()) return std::nullopt;
  if (i == j) return blocks[i].slice16(a, b);
  auto head = blocks[i].slice16(a, utf16_length(blocks[i].text));
  if (!head) return std::nullopt;
  std::string out = *head;
  for (std::size_t k = i + 1; k < j; ++k) {
    if (k >= blocks.size()) return std::nullopt;
    out += '\n';
    out += blocks[k].text;
  }
  if (j >= blocks.size()) return std::nullopt;
  auto tail = blocks[j].slice16(0, b);
  if (!tail) return std::nullopt;
  out += '\n';
  out += *tail;
  return out;
}

std::optional<Anchor> find_text(const Document& document, std::string_view needle) {
  // An empty needle would match at the start of the first block, so it is refused.
  if (needle.empty()) return std::nullopt;
  for (const auto& tb : text_blocks(document)) {
    auto at = tb.text.find(needle);
    if (at == std::string::npos) continue;
    // find counts bytes but anchors count UTF-16 units, so the part before the match is measured
    // again. In "é x" the x is at byte 3 and at offset 2. Because each block is searched by
    // itself, a match never runs across two blocks.
    std::size_t from = utf16_length(std::string_view(tb.text).substr(0, at));
    return Anchor{Point{tb.block, tb.heading, from}, Point{tb.block, tb.heading, from + utf16_length(needle)},
                  std::string(needle)};
  }
  return std::nullopt;
}

// Tries three answers in turn: exact when the stored range still reads as the quote, moved when
// the quote is found elsewhere in the starting block, and changed as an empty range near the old
// offset. Gives nullopt just when the starting block no longer exists; a lost end block still
// leaves the last two answers.
std::optional<Resolved> resolve(const std::vector<TextBlock>& blocks, const Anchor& anchor) {
  auto index_of = [&](const Point& p) -> std::optional<std::size_t> {
    for (std::size_t k = 0; k < blocks.size(); ++k)
      if (blocks[k].block == p.block && blocks[k].heading == p.heading) return k;
    return std::nullopt;
  };
  auto i = index_of(anchor.from);
  if (!i) return std::nullopt;
  auto j = index_of(anchor.to);
  // Blocks may have been reordered; an end before the start cannot be quoted and falls through to
  // the search.
  if (j && *j >= *i) {
    auto q = quote_between(blocks, *i, anchor.from.offset, *j, anchor.to.offset);
    if (q && *q == anchor.quote) return Resolved{anchor.from, anchor.to, ResolvedState::exact};
  }
  const TextBlock& tb = blocks[*i];
  std::u16string text = to_utf16(tb.text);
  // A newline in a quote normally means it spans blocks, and the search looks in one block, so
  // such a quote goes straight to changed.
  if (!anchor.quote.empty() && anchor.quote.find('\n') == std::string::npos) {
    std::u16string q = to_utf16(anchor.quote);
    std::optional<std::size_t> best;
    auto dist = [&](std::size_t k) {
      // Offsets are unsigned, so the smaller is taken from the larger; a plain difference would
      // wrap around.
      return k > anchor.from.offset ? k - anchor.from.offset : anchor.from.offset - k;
    };
    for (std::size_t k = 0; q.size() <= text.size() && k + q.size() <= text.size(); ++k) {
      if (text.compare(k, q.size(), q) != 0) continue;
      // The match nearest the old offset wins, and a tie keeps the earlier one: with the old
      // offset at 10 and matches at 7 and 13, 7 stays.
      if (!best || dist(k) < dist(*best)) best = k;
    }
    if (best)
      return Resolved{Point{tb.block, tb.heading, *best}, Point{tb.block, tb.heading, *best + q.size()},
                      ResolvedState::moved};
  }
  // The block may be shorter now, so the offset is cut to its length: 40 in a text of 25 units
  // becomes 25.
  Point p{tb.block, tb.heading, std::min(anchor.from.offset, text.size())};
  return Resolved{p, p, ResolvedState::changed};
}

// ---- records -------------------------------------------------------------------------------

namespace {

Json point_json(const Point& p) {
  Json j = Json::object();
  j["block"] = p.block.str();
  j["heading"] = p.heading;
  j["offset"] = p.offset;
  return j;
}

std::optional<std::int64_t> integer(const Json& j) {
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(j.get<std::uint64_t>());
  return std::nullopt;
}

// "block" and "offset" are required; a missing "heading" means false, but one that is not a
// boolean makes the point unreadable. The sign is checked before the cast, since a negative offset
// would turn into a huge size_t.
std::optional<Point> point_from(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto b = j.find("block");
  auto o = j.find("offset");
  if (b == j.end() || !b->is_string() || o == j.end()) return std::nullopt;
  auto id = Id::parse(b->get<std::string>());
  if (!id) return std::nullopt;
  auto off = integer(*o);
  if (!off || *off < 0) return std::nullopt;
  bool heading = false;
  if (auto h = j.find("heading"); h != j.end()) {
    if (!h->is_boolean()) return std::nullopt;
    heading = h->get<bool>();
  }
  return Point{*id, heading, static_cast<std::size_t>(*off)};
}

// The pointer leads into `j`, so it holds just as long as `j` lives unchanged. A missing field and
// one of another type both give nullptr.
const std::string* str_field(const Json& j, const char* key) {
  auto f = j.find(key);
  return f != j.end() && f->is_string() ? &f->get_ref<const std::string&>() : nullptr;
}

// "peer": absent or null is no peer; anything else but a string makes the record unreadable.
bool peer_field(const Json& j, std::optional<std::string>& peer) {
  auto f = j.find("peer");
  if (f == j.end() || f->is_null()) return true;
  if (!f->is_string()) return false;
  peer = f->get<std::string>();
  return true;
}

}  // namespace

Json Anchor::to_json() const {
  Json j = Json::object();
  j["from"] = point_json(from);
  j["to"] = point_json(to);
  j["quote"] = quote;
  return j;
}

std::string Anchor::to_json_text() const { return json::write(to_json()); }

// Both points must be readable. A missing quote reads as empty, which resolve then accepts as
// exact for an empty range.
std::optional<Anchor> Anchor::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto f = j.find("from");
  auto t = j.find("to");
  if (f == j.end() || t == j.end()) return std::nullopt;
  auto from = point_from(*f);
  auto to = point_from(*t);
  if (!from || !to) return std::nullopt;
  std::string quote;
  if (auto q = j.find("quote"); q != j.end()) {
    if (!q->is_string()) return std::nullopt;
    quote = q->get<std::string>();
  }
  return Anchor{*from, *to, std::move(quote)};
}

Json Message::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["peer"] = peer ? Json(*peer) : Json(nullptr);
  j["name"] = name;
  j["at"] = at;
  j["text"] = text;
  return j;
}

// All or nothing: one missing or wrongly typed field rejects the message, and list_of then leaves
// it out of the thread.
std::optional<Message> Message::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const std::string* id = str_field(j, "id");
  const std::string* name = str_field(j, "name");
  const std::string* text = str_field(j, "text");
  auto at = j.find("at");
  if (!id || !name || !text || at == j.end()) return std::nullopt;
  auto when = integer(*at);
  if (!when) return std::nullopt;
  Message m{*id, std::nullopt, *name, *when, *text};
  if (!peer_field(j, m.peer)) return std::nullopt;
  return m;
}

Json Event::to_json() const {
  Json j = Json::object();
  j["what"] = what;
  j["peer"] = peer ? Json(*peer) : Json(nullptr);
  j["name"] = name;
  j["at"] = at;
  return j;
}

std::optional<Event> Event::from_json(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  const std::string* what = str_field(j, "what");
  const std::string* name = str_field(j, "name");
  auto at = j.find("at");
  if (!what || !name || at == j.end()) return std::nullopt;
  auto when = integer(*at);
  if (!when) return std::nullopt;
  Event e{*what, std::nullopt, *name, *when};
  if (!peer_field(j, e.peer)) return std::nullopt;
  return e;
}

std::string CommentError::text() const {
  switch (kind) {
    case Kind::NotFound:
      return "no comment " + detail;
    case Kind::Exists:
      return "a comment " + detail + " exists already";
    case Kind::Crdt:
      return "CRDT library: " + detail;
  }
  // Reached just for a kind outside the enumeration, as each case above returns.
  return detail;
}

// ---- the threads in the CRDT document ------------------------------------------------------

namespace {

using Err = std::unexpected<CommentError>;

CommentError crdt_error(const ov_crdt::Error& e) { return {CommentError::Kind::Crdt, e.message}; }

// NotFound covers both an unused id and one under which something other than a map is stored.
std::expected<ov_crdt::Map, CommentError> thread_map(ov_crdt::Doc& doc, const Id& id) {
  ov_crdt::Entry e = doc.root_map("comments").get(id.str());
  if (const auto* m = std::get_if<ov_crdt::Map>(&e)) return *m;
  return Err(CommentError{CommentError::Kind::NotFound, std::string(id.str())});
}

std::expected<ov_crdt::List, CommentError> list(const ov_crdt::Map& m, const char* key) {
  ov_crdt::Entry e = m.get(key);
  if (const auto* l = std::get_if<ov_crdt::List>(&e)) return *l;
  return Err(CommentError{CommentError::Kind::Crdt, std::string("the thread has no list \"") + key + "\""});
}

std::optional<std::string> string(const ov_crdt::Map& m, const char* key) {
  ov_crdt::Entry e = m.get(key);
  if (const auto* v = std::get_if<Value>(&e); v && v->type() == Value::Type::String) return v->as_string();
  return std::nullopt;
}

// Appends a map at the end of the list and fills it field by field. A failure midway leaves it
// half filled, so callers pass the result through rolled_back.
std::expected<void, CommentError> push_map(ov_crdt::List& l, const Json& value) {
  auto m = l.insert_map(l.size());
  if (!m) return Err(crdt_error(m.error()));
  if (value.is_object())
    for (auto it = value.begin(); it != value.end(); ++it) {
      // A null field is left out; peer_field reads an absent peer the same way.
      if (it.value().is_null()) continue;
      if (auto r = m->set(it.key(), crdt_io::to_crdt_value(it.value())); !r) return Err(crdt_error(r.error()));
    }
  return {};
}

// Reads what it can: no list under the key gives an empty result, and items from_json refuses are
// dropped without failing the others.
template <class T>
std::vector<T> list_of(const ov_crdt::Map& m, const char* key) {
  std::vector<T> out;
  ov_crdt::Entry e = m.get(key);
  const auto* l = std::get_if<ov_crdt::List>(&e);
  if (!l) return out;
  Json items = crdt_io::from_crdt_value(l->deep_value());
  if (!items.is_array()) return out;
  for (const auto& item : items)
    if (auto r = T::from_json(item)) out.push_back(std::move(*r));
  return out;
}

// By the time this runs the edits in `r` have been tried. Just a CRDT failure asks for a rollback,
// and the outcome of that is ignored so that the caller sees the first error.
template <class T>
std::expected<T, CommentError> rolled_back(ov_crdt::Doc& doc, std::expected<T, CommentError> r) {
  if (!r && r.error().kind == CommentError::Kind::Crdt) (void)doc.rollback();
  return r;
}

}  // namespace

std::expected<void, CommentError> add_thread(ov_crdt::Doc& doc, const Id& id, ThreadKind kind,
                                             const Anchor& anchor, const Message& first) {
  // Anything stored under the id, even something that is not a map, counts as existing, so no
  // entry is overwritten.
  ov_crdt::Map root = doc.root_map("comments");
  if (!std::holds_alternative<std::monostate>(root.get(id.str())))
    return Err(CommentError{CommentError::Kind::Exists, std::string(id.str())});
  auto body = [&]() -> std::expected<void, CommentError> {
    auto m = root.insert_map(id.str());
    if (!m) return Err(crdt_error(m.error()));
    if (auto r = m->set("kind", Value(kind == ThreadKind::comment ? "comment" : "note")); !r)
      return Err(crdt_error(r.error()));
    if (auto r = m->set("status", Value("open")); !r) return Err(crdt_error(r.error()));
    // The anchor goes in as one JSON string, which read_comments parses back.
    if (auto r = m->set("anchor", Value(anchor.to_json_text())); !r) return Err(crdt_error(r.error()));
    auto messages = m->insert_list("messages");
    if (!messages) return Err(crdt_error(messages.error()));
    // The log starts empty but must be there: set_status refuses a thread without one.
    if (auto l = m->insert_list("log"); !l) return Err(crdt_error(l.error()));
    return push_map(*messages, first.to_json());
  };
  return rolled_back(doc, body());
}

// The status is not looked at, so a reply to a resolved thread is accepted and leaves it resolved.
std::expected<void, CommentError> reply(ov_crdt::Doc& doc, const Id& id, const Message& message) {
  auto m = thread_map(doc, id);
  if (!m) return Err(m.error());
  auto messages = list(*m, "messages");
  if (!messages) return Err(messages.error());
  return rolled_back(doc, push_map(*messages, message.to_json()));
}

// Gives true when the status changed and false when it already was as asked; in the second case
// neither status nor log is written. A missing or unknown status counts as open, as in
// read_comments.
std::expected<bool, CommentError> set_status(ov_crdt::Doc& doc, const Id& id, bool resolved, const Event& by) {
  auto m = thread_map(doc, id);
  if (!m) return Err(m.error());
  bool is_resolved = string(*m, "status") == std::optional<std::string>("resolved");
  if (is_resolved == resolved) return false;
  // The log is looked up before anything is written, so a thread without one stays as it was.
  auto log = list(*m, "log");
  if (!log) return Err(log.error());
  auto body = [&]() -> std::expected<bool, CommentError> {
    if (auto r = m->set("status", Value(resolved ? "resolved" : "open")); !r) return Err(crdt_error(r.error()));
    // The event's name comes from the new status; by.what is not used.
    Event e{resolved ? "resolved" : "reopened", by.peer, by.name, by.at};
    if (auto r = push_map(*log, e.to_json()); !r) return Err(r.error());
    return true;
  };
  return rolled_back(doc, body());
}

std::vector<Thread> read_comments(ov_crdt::Doc& doc) {
  std::vector<Thread> out;
  ov_crdt::Map root = doc.root_map("comments");
  for (const auto& key : root.keys()) {
    auto id = Id::parse(key);
    if (!id) continue;
    ov_crdt::Entry e = root.get(key);
    const auto* m = std::get_if<ov_crdt::Map>(&e);
    if (!m) continue;
    Thread t{*id, ThreadKind::note, ThreadStatus::open, std::nullopt, {}, {}};
    t.messages = list_of<Message>(*m, "messages");
    // A thread without one readable message is left out altogether.
    if (t.messages.empty()) continue;
    t.kind = string(*m, "kind") == std::optional<std::string>("comment") ? ThreadKind::comment : ThreadKind::note;
    t.status = string(*m, "status") == std::optional<std::string>("resolved") ? ThreadStatus::resolved
                                                                                : ThreadStatus::open;
    // An anchor that cannot be read leaves t.anchor empty, and the thread is still returned with
    // its messages.
    if (auto a = string(*m, "anchor")) {
      if (auto j = json::parse(*a)) t.anchor = Anchor::from_json(*j);
    }
    t.log = list_of<Event>(*m, "log");
    out.push_back(std::move(t));
  }
  // Sorting by id makes the order independent of the order in which the map lists its keys.
  std::stable_sort(out.begin(), out.end(), [](const Thread& a, const Thread& b) { return a.id.str() < b.id.str(); });
  return out;
}

}  // namespace ov_model::comments
