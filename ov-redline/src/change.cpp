/*
 * Turns finished change records into JSON, identifiers and one-line descriptions. The to_json
 * methods nest from the comparison down to single pieces and write null for an absent optional, so
 * a reader finds the same keys in each change. Identifiers come from assign_ids, which hashes
 * id_key; kind, object, side texts and detail must therefore be final before it runs. describe
 * works from the same fields but shortens the side texts through quoted.
 */
#include "ov_redline/change.hpp"

#include <cstdio>
#include <unordered_map>

namespace ov_redline {
namespace {

Json id_or_null(const std::optional<Id>& id) { return id ? Json(id->str()) : Json(nullptr); }

// Number of Unicode scalar values in valid UTF-8 (continuation bytes are not counted).
std::size_t scalar_count(std::string_view s) {
  std::size_t n = 0;
  // Continuation bytes have the top bits 10, so the two bytes of "é" add one.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// The byte length of the first `count` scalar values.
std::size_t prefix_bytes(std::string_view s, std::size_t count) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      // Stops at the first byte of scalar number `count`, so a cut here never splits a character:
      // "aéb" with count 2 gives 3. A shorter text gives its full size.
      if (seen == count) return i;
      ++seen;
    }
  }
  return s.size();
}

}  // namespace

std::string_view kind_json(Kind k) {
  switch (k) {
    case Kind::Insert: return "insert";
    case Kind::Delete: return "delete";
    case Kind::Move: return "move";
    case Kind::Text: return "text";
    case Kind::Format: return "format";
    case Kind::Style: return "style";
  }
  return "insert";
}

// These names are part of the hashed key, so changing one changes the identifiers of all changes
// of that kind.
std::string_view kind_name(Kind k) {
  switch (k) {
    case Kind::Insert: return "Insert";
    case Kind::Delete: return "Delete";
    case Kind::Move: return "Move";
    case Kind::Text: return "Text";
    case Kind::Format: return "Format";
    case Kind::Style: return "Style";
  }
  return "Insert";
}

Json Span::to_json() const {
  Json j = Json::object();
  j["block"] = block.str();
  j["heading"] = heading;
  j["start"] = start;
  j["end"] = end;
  return j;
}

Json Anchor::to_json() const {
  Json j = Json::object();
  j["parent"] = id_or_null(parent);
  j["after"] = id_or_null(after);
  return j;
}

Json Piece::to_json() const {
  Json j = Json::object();
  if (const auto* t = get_if<Text>()) {
    j["type"] = "text";
    j["text"] = t->text;
    Json marks = Json::array();
    for (const auto& m : t->marks) marks.push_back(m);
    j["marks"] = std::move(marks);
  } else if (const auto* f = get_if<Footnote>()) {
    j["type"] = "footnote";
    j["id"] = f->id.str();
    j["number"] = f->number ? Json(*f->number) : Json(nullptr);
    j["text"] = f->text;
  } else if (const auto* x = get_if<Xref>()) {
    j["type"] = "xref";
    j["target"] = x->target.str();
    j["text"] = x->text;
  } else {
    j["type"] = "break";
  }
  return j;
}

Json Side::to_json() const {
  Json j = Json::object();
  j["at"] = at ? at->to_json() : Json(nullptr);
  Json ps = Json::array();
  for (const auto& p : pieces) ps.push_back(p.to_json());
  j["pieces"] = std::move(ps);
  j["text"] = text;
  return j;
}

void Change::write_fields(Json& record) const {
  record["id"] = id;
  record["kind"] = kind_json(kind);
  record["object"] = object.str();
  Json os = Json::array();
  for (const auto& o : others) os.push_back(o.str());
  record["others"] = std::move(os);
  record["object_kind"] = object_kind;
  record["context"] = context;
  record["old"] = old ? old->to_json() : Json(nullptr);
  record["new"] = new_ ? new_->to_json() : Json(nullptr);
  record["from"] = from ? from->to_json() : Json(nullptr);
  record["detail"] = detail ? Json(*detail) : Json(nullptr);
}

Json Change::to_json() const {
  Json j = Json::object();
  write_fields(j);
  return j;
}

Json Comparison::to_json() const {
  Json list = Json::array();
  for (const auto& c : changes) list.push_back(c.to_json());
  Json j = Json::object();
  j["changes"] = std::move(list);
  return j;
}

std::uint64_t fnv1a(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  // The byte must be unsigned: a sign-extended byte above 0x7F would flip the upper bits of h and
  // give another hash. The multiplication wraps modulo 2^64 by design of the hash.
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

std::string change_id_text(std::uint64_t value) {
  char buf[20];
  // Zero padding keeps the length fixed; 16 digits and the terminator fit the 20 bytes.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(value));
  return "ch-" + std::string(buf);
}

// The U+0001 separators keep neighbouring fields apart: old "ab" with new "" differs from old "a"
// with new "b". An absent side and an empty one give the same key. Offsets are left out, so two
// equal edits in one unit share a key and are told apart in assign_ids.
std::string Change::id_key() const {
  std::string key(kind_name(kind));
  key += '\x01';
  key += object.str();
  key += '\x01';
  if (old) key += old->text;
  key += '\x01';
  if (new_) key += new_->text;
  key += '\x01';
  if (detail) key += *detail;
  return key;
}

void assign_ids(std::vector<Change>& changes) {
  std::unordered_map<std::uint64_t, std::uint32_t> counts;
  for (auto& c : changes) {
    const std::uint64_t h = fnv1a(c.id_key());
    const std::uint32_t n = ++counts[h];
    // The first holder of a hash keeps it bare, so a repeat added later in the list leaves its
    // identifier alone. The second hashes the decimal text "h/2", the third "h/3". Counting by
    // hash rather than by key also numbers different keys that happen to collide.
    const std::uint64_t value = n == 1 ? h : fnv1a(std::to_string(h) + "/" + std::to_string(n));
    c.id = change_id_text(value);
  }
}

std::string quoted(const std::optional<Side>& side, std::string_view open, std::string_view close) {
  std::string text;
  if (side) {
    for (char c : side->text) {
      if (c == '\n')
        text += " / ";
      else
        text += c;
    }
  }
  std::string out(open);
  // The limit applies after line feeds have grown to three characters. A text of 70 stays whole;
  // one of 71 becomes 70 and the ellipsis.
  if (scalar_count(text) > 70) {
    out.append(text, 0, prefix_bytes(text, 70));
    out += "\u2026";
  } else {
    out += text;
  }
  out += close;
  return out;
}

std::string Change::describe(std::string_view open, std::string_view close) const {
  const auto q = [&](const std::optional<Side>& s) { return quoted(s, open, close); };
  switch (kind) {
    case Kind::Insert: return object_kind + " inserted: " + q(new_);
    case Kind::Delete: return object_kind + " deleted: " + q(old);
    case Kind::Move: return object_kind + " moved here: " + q(new_);
    case Kind::Text: {
      // An absent side and an empty text count alike, so the wording follows what can be quoted.
      // With both empty the line reads as an insertion of nothing.
      const bool old_text = old && !old->text.empty();
      const bool new_text = new_ && !new_->text.empty();
      if (old_text && new_text) return q(old) + " replaced by " + q(new_);
      if (old_text) return q(old) + " deleted";
      return q(new_) + " inserted";
    }
    case Kind::Format: return (detail ? *detail : std::string("formatting changed")) + " on " + q(new_);
    case Kind::Style: {
      const std::string d = detail ? *detail : std::string();
      if (object_kind == "style definition") return "definition changed: " + d;
      std::string more;
      // `others` excludes the change's own object, so three units sharing one change read "(and 2
      // more)".
      if (!others.empty()) more = " (and " + std::to_string(others.size()) + " more)";
      return object_kind + more + ": " + d;
    }
  }
  return {};
}

}  // namespace ov_redline
