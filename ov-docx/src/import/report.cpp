/*
 * Collects what an import left out, changed or kept, and renders it as JSON and as a one-line
 * summary. Report::note groups events by key into Note entries, each with a count and a few tidied
 * examples. The content totals are separate fields that other code fills in, and summary reads
 * only those.
 */
#include "ov_docx/import/report.hpp"

#include <algorithm>
#include <array>

#include "ov_model/utf8.hpp"

namespace ov_docx::import {
namespace {

namespace json = ov_model::json;

constexpr std::size_t kMaxExamples = 3;
constexpr std::size_t kMaxExampleChars = 60;

// The words of `text` joined by single spaces, cut to 59 characters and "…" when longer than 60.
std::string tidy_example(std::string_view text) {
  std::string joined;
  std::size_t chars = 0;
  bool pending_space = false;
  std::size_t i = 0;
  // Recorded in passing, because whether the text is too long is known only at the end. A text of
  // 60 characters stays whole; one of 61 is cut to 59 plus the ellipsis, which makes 60 again.
  std::size_t cut = std::string::npos;  // byte length after 59 characters
  while (i < text.size()) {
    const std::size_t start = i;
    const char32_t c = ov_model::utf8::next(text, i);
    if (ov_model::utf8::is_space(c)) {
      // A space is only noted here and written before the next word, so leading and trailing
      // whitespace leaves nothing behind and a run of it becomes one space.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined += ' ';
      if (++chars == kMaxExampleChars - 1) cut = joined.size();
      pending_space = false;
    }
    // A replacement character is written out in its own encoding rather than by copying the source
    // bytes, which may not be valid UTF-8.
    if (c == ov_model::utf8::kReplacement)
      ov_model::utf8::append(joined, c);
    else
      joined.append(text.substr(start, i - start));
    if (++chars == kMaxExampleChars - 1) cut = joined.size();
  }
  if (chars > kMaxExampleChars) {
    joined.resize(cut);
    joined += "\u2026";
  }
  return joined;
}

// Writes the separating comma as well, so `first` must be true for exactly the first key of an
// object.
void write_key(std::string& out, std::string_view key, bool first) {
  if (!first) out += ',';
  json::write_string_to(out, key);
  out += ':';
}

}  // namespace

std::string_view effect_name(Effect effect) {
  switch (effect) {
    case Effect::left: return "left";
    case Effect::changed: return "changed";
    case Effect::kept: return "kept";
  }
  // Reached only for a value outside the enumerators, since the switch returns for each of them.
  return "left";
}

json::Json Note::to_json() const {
  json::Json o = json::Json::object();
  o["key"] = key;
  o["effect"] = std::string(effect_name(effect));
  o["count"] = count;
  o["what"] = what;
  o["why"] = why;
  json::Json list = json::Json::array();
  for (const std::string& e : examples) list.push_back(e);
  o["examples"] = std::move(list);
  return o;
}

// Appends the same six fields as to_json straight to `out` without building a tree, so a field
// added to one has to be added to the other.
void Note::write_json(std::string& out) const {
  out += '{';
  write_key(out, "key", true);
  json::write_string_to(out, key);
  write_key(out, "effect", false);
  json::write_string_to(out, effect_name(effect));
  write_key(out, "count", false);
  out += std::to_string(count);
  write_key(out, "what", false);
  json::write_string_to(out, what);
  write_key(out, "why", false);
  json::write_string_to(out, why);
  write_key(out, "examples", false);
  out += '[';
  for (std::size_t i = 0; i < examples.size(); ++i) {
    if (i) out += ',';
    json::write_string_to(out, examples[i]);
  }
  out += "]}";
}

// The first call for a key fixes the effect, what and why; later calls with that key only raise
// the count and may add an example, and their other arguments are ignored.
void Report::note(std::string_view key, Effect effect, std::string_view what, std::string_view why,
                  std::optional<std::string> example) {
  auto it = std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.key == key; });
  if (it == notes.end()) {
    notes.push_back(Note{std::string(key), effect, 0, std::string(what), std::string(why), {}});
    // Found again after push_back, which may move the vector's storage and make the old iterator
    // invalid.
    it = notes.end() - 1;
  }
  // Counted before the example is looked at, so the count keeps rising when the example is absent,
  // empty, repeated or beyond the limit of three.
  ++it->count;
  if (!example) return;
  // Tidied before the comparison, so examples that differ only in whitespace count as the same
  // one.
  std::string tidy = tidy_example(*example);
  if (tidy.empty() || it->examples.size() >= kMaxExamples ||
      std::find(it->examples.begin(), it->examples.end(), tidy) != it->examples.end())
    return;
  it->examples.push_back(std::move(tidy));
}

// Lists the totals that are not zero in a fixed order, with a comma between them and "and" before
// the last. Two clauses, one table and three footnotes give "2 clauses, 1 table and 3 footnotes".
std::string Report::summary() const {
  struct Count {
    std::uint64_t n;
    std::string_view one, many;
  };
  const std::array<Count, 6> counts{{
      {clauses, "clause", "clauses"},
      {paragraphs, "paragraph", "paragraphs"},
      {lists, "list", "lists"},
      {tables, "table", "tables"},
      {footnotes, "footnote", "footnotes"},
      {signatories, "signatory", "signatories"},
  }};
  std::vector<std::string> phrases;
  for (const Count& c : counts)
    if (c.n != 0) {
      std::string phrase = std::to_string(c.n);
      phrase += ' ';
      phrase += c.n == 1 ? c.one : c.many;
      phrases.push_back(std::move(phrase));
    }
  if (phrases.empty()) return "no text";
  std::string out = phrases[0];
  for (std::size_t i = 1; i < phrases.size(); ++i) {
    out += i + 1 == phrases.size() ? " and " : ", ";
    out += phrases[i];
  }
  return out;
}

}  // namespace ov_docx::import
