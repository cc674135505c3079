/*
 * Stores and reads where a document came from, in one root map for a docx source and another for a
 * PDF source. Each record has a name, either the file's bytes or a digest in their place, and a
 * list kept as JSON text. Both setters go through write_record, which changes all the keys and
 * commits once. The readers prefer the bytes when present, so the writer removes whichever form it
 * does not store.
 */
#include "ov_model/source.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ov_model/json.hpp"

namespace ov_model::source {

namespace {

using ov_crdt::Value;

// to_chars gives the shortest text that reads back as the same double. ".0" is added when there is
// no point or exponent, so 612 becomes "612.0" while 595.5 and 1e+30 stay as they are. JSON has no
// form for infinity or NaN, hence null.
std::string number_text(double d) {
  if (!std::isfinite(d)) return "null";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// The pointer leads into e, so the readers keep each entry in a local variable while they use it.
const Value* value_of(const ov_crdt::Entry& e) { return std::get_if<Value>(&e); }

bool is_string(const Value* v) { return v && v->type() == Value::Type::String; }

// One malformed entry rejects the whole list. Each entry must be a string, a non-negative integer
// and a string.
std::optional<std::vector<Origin>> parse_origins(const std::string& text) {
  auto j = json::parse(text);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<Origin> out;
  for (const auto& e : *j) {
    if (!e.is_array() || e.size() != 3 || !e[0].is_string() || !e[2].is_string()) return std::nullopt;
    std::uint64_t pos = 0;
    if (e[1].is_number_unsigned()) pos = e[1].get<std::uint64_t>();
    else if (e[1].is_number_integer() && e[1].get<std::int64_t>() >= 0) pos = static_cast<std::uint64_t>(e[1].get<std::int64_t>());
    else return std::nullopt;
    out.emplace_back(e[0].get<std::string>(), pos, e[2].get<std::string>());
  }
  return out;
}

// A malformed list gives an empty one, so callers cannot tell it from a list with no pages.
std::vector<std::pair<double, double>> parse_pages(const std::string& text) {
  auto j = json::parse(text);
  if (!j || !j->is_array()) return {};
  std::vector<std::pair<double, double>> out;
  for (const auto& e : *j) {
    if (!e.is_array() || e.size() != 2 || !e[0].is_number() || !e[1].is_number()) return {};
    out.emplace_back(e[0].get<double>(), e[1].get<double>());
  }
  return out;
}

// Writes name, the bytes or their digest, and the JSON list, in that order, then commits.
ov_crdt::Result<void> write_record(ov_crdt::Doc& doc, std::string_view root, std::string_view bytes_key,
                                   std::string_view digest_key, std::string_view list_key, const std::string& name,
                                   const std::vector<std::uint8_t>& bytes, const std::optional<std::string>& digest,
                                   std::string list_text) {
  ov_crdt::Map m = doc.root_map(root);
  auto r = m.set("name", Value(name));
  if (r) {
    // When a digest is given, bytes is ignored. The other form is removed first: stale bytes left
    // beside a new digest would win in the readers.
    if (!digest) {
      r = m.remove(digest_key);
      if (r) r = m.set(bytes_key, Value::binary(bytes));
    } else {
      r = m.remove(bytes_key);
      if (r) r = m.set(digest_key, Value(*digest));
    }
  }
  // Each step runs only if the one before succeeded, and the single commit comes last, so a
  // failure at any step leads to the rollback and not to a half-changed record.
  if (r) r = m.set(list_key, Value(std::move(list_text)));
  if (r) r = doc.commit();
  if (!r) (void)doc.rollback();
  return r;
}

}  // namespace

// Works on a sorted copy, so the same origins in a different order give the same text. An entry
// looks like ["key",3,"block"].
std::string origins_json(std::vector<Origin> origins) {
  std::stable_sort(origins.begin(), origins.end());
  std::string out = "[";
  for (std::size_t i = 0; i < origins.size(); ++i) {
    if (i) out += ',';
    const auto& [key, pos, block] = origins[i];
    out += '[' + json::write(json::Json(key)) + ',' + std::to_string(pos) + ',' + json::write(json::Json(block)) + ']';
  }
  return out + "]";
}

// Order is kept, since the position in the list is all that ties a pair to its page. One pair
// gives [[612.0,792.0]].
std::string pages_json(const std::vector<std::pair<double, double>>& pages) {
  std::string out = "[";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i) out += ',';
    out += '[' + number_text(pages[i].first) + ',' + number_text(pages[i].second) + ']';
  }
  return out + "]";
}

ov_crdt::Result<void> set_source(ov_crdt::Doc& doc, const Source& s) {
  return write_record(doc, "source", "docx", "docx_sha256", "origins", s.name, s.docx, s.docx_sha256,
                      origins_json(s.origins));
}

ov_crdt::Result<void> set_pdf_source(ov_crdt::Doc& doc, const PdfSource& s) {
  return write_record(doc, "pdf_source", "pdf", "pdf_sha256", "pages", s.name, s.pdf, s.pdf_sha256,
                      pages_json(s.pages));
}

// Gives no value unless the name, the bytes or digest, and a well-formed origins list are all
// present.
std::optional<Source> read_source(ov_crdt::Doc& doc) {
  ov_crdt::Map m = doc.root_map("source");
  Source s;
  auto name = m.get("name");
  if (!is_string(value_of(name))) return std::nullopt;
  s.name = value_of(name)->as_string();
  auto bytes = m.get("docx");
  auto digest = m.get("docx_sha256");
  // A docx value that is not binary is passed over and the digest is tried instead.
  if (const Value* b = value_of(bytes); b && b->type() == Value::Type::Binary) s.docx = b->as_binary();
  else if (is_string(value_of(digest))) s.docx_sha256 = value_of(digest)->as_string();
  else return std::nullopt;
  auto origins = m.get("origins");
  if (!is_string(value_of(origins))) return std::nullopt;
  auto parsed = parse_origins(value_of(origins)->as_string());
  if (!parsed) return std::nullopt;
  s.origins = std::move(*parsed);
  return s;
}

std::optional<PdfSource> read_pdf_source(ov_crdt::Doc& doc) {
  ov_crdt::Map m = doc.root_map("pdf_source");
  PdfSource s;
  auto name = m.get("name");
  if (!is_string(value_of(name))) return std::nullopt;
  s.name = value_of(name)->as_string();
  auto bytes = m.get("pdf");
  auto digest = m.get("pdf_sha256");
  if (const Value* b = value_of(bytes); b && b->type() == Value::Type::Binary) s.pdf = b->as_binary();
  else if (is_string(value_of(digest))) s.pdf_sha256 = value_of(digest)->as_string();
  else return std::nullopt;
  auto pages = m.get("pages");
  // Pages are optional, unlike origins in read_source: if they are missing or malformed, the
  // source is still returned with an empty list.
  if (is_string(value_of(pages))) s.pages = parse_pages(value_of(pages)->as_string());
  return s;
}

}  // namespace ov_model::source
