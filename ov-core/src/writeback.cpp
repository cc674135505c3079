/*
 * Keeps the file a document was imported from and reads it back later. The bytes go into the store
 * as a blob, while a small record in the live document holds the file's name, the blob's key, and
 * either block origins or page sizes. Both keep functions store the blob first and then share one
 * helper that writes and commits the record. The readers start from that record and tell a
 * document with no source apart from a failure.
 */
#include "ov_core/writeback.hpp"

namespace ov_core::writeback {

ov_model::json::Json PdfSourceInfo::to_json() const {
  using ov_model::json::Json;
  Json out = Json::object();
  out["name"] = name;
  Json list = Json::array();
  // Each page becomes an array of its own, so two pages of 600 by 800 give [[600,800],[600,800]].
  for (const auto& [w, h] : pages) list.push_back(Json::array({w, h}));
  out["pages"] = std::move(list);
  return out;
}

std::vector<ov_model::source::Origin> origins_of(const Origins& origins) {
  std::vector<ov_model::source::Origin> out;
  out.reserve(origins.size());
  for (const auto& [place, id] : origins) out.emplace_back(place.first, place.second, std::string(id.str()));
  return out;
}

namespace {

// Writes a source record into the live document once the file is known to be writable.
template <class Write>
ov_store::Result<void> record(ov_store::Store& store, Write&& write) {
  // Checked before `write` runs, so a store that cannot be written keeps its document unchanged.
  if (auto w = store.writable(); !w) return std::unexpected(w.error());
  if (auto r = write(store.doc()); !r) return std::unexpected(ov_store::StoreError::Text{r.error().message});
  // Reached only when `write` succeeded; a failed write returns before the commit.
  if (auto c = store.doc().commit(); !c) return std::unexpected(ov_store::StoreError::Text{c.error().message});
  return {};
}

}  // namespace

ov_store::Result<void> keep_source_in(ov_store::Store& store, std::string_view name,
                                      std::span<const std::uint8_t> bytes, const Origins& origins) {
  // The blob comes first because the record needs its key. If storing it fails, no record is
  // written that would point at missing bytes.
  auto key = store.put_blob(kDocxMedia, bytes);
  if (!key) return std::unexpected(key.error());
  ov_model::Source source;
  source.name = std::string(name);
  source.docx_sha256 = std::move(*key);
  source.origins = origins_of(origins);
  return record(store, [&](ov_crdt::Doc& doc) { return ov_model::source::set_source(doc, source); });
}

ov_store::Result<void> keep_pdf_source_in(ov_store::Store& store, std::string_view name,
                                          std::span<const std::uint8_t> bytes,
                                          const std::vector<std::pair<double, double>>& pages) {
  auto key = store.put_blob(kPdfMedia, bytes);
  if (!key) return std::unexpected(key.error());
  ov_model::PdfSource source;
  source.name = std::string(name);
  source.pdf_sha256 = std::move(*key);
  source.pages = pages;
  return record(store, [&](ov_crdt::Doc& doc) { return ov_model::source::set_pdf_source(doc, source); });
}

std::optional<std::string> source_name(ov_crdt::Doc& doc) {
  auto s = ov_model::source::read_source(doc);
  if (!s) return std::nullopt;
  return std::move(s->name);
}

namespace {

// An entry that is not a plain value, such as a nested map or list, gives a null pointer here and
// so counts as not holding the type.
bool holds(const ov_crdt::Entry& e, ov_crdt::Value::Type type) {
  const auto* v = std::get_if<ov_crdt::Value>(&e);
  return v && v->type() == type;
}

}  // namespace

ov_core::Result<std::optional<PdfSourceInfo>> pdf_source_info(ov_crdt::Doc& doc) {
  if (auto s = ov_model::source::read_pdf_source(doc))
    return std::optional<PdfSourceInfo>(PdfSourceInfo{std::move(s->name), std::move(s->pages)});
  const ov_crdt::Map record = doc.root_map("pdf_source");
  // An empty map means no PDF source was recorded, which is a successful answer with no value. A
  // map with content that read_pdf_source could not read is an error instead.
  if (record.size() == 0) return std::optional<PdfSourceInfo>();
  // A missing or non-text name is reported first; when the name is in order, the message puts the
  // failure down to the PDF data.
  const std::string what = !holds(record.get("name"), ov_crdt::Value::Type::String)
                               ? "it has no file name"
                               : "it holds neither the PDF nor the key of its kept copy";
  return std::unexpected(Error::message("the record of the PDF this document was imported from does not read (" + what +
                                        "); import the PDF again to see its pages"));
}

ov_store::Result<std::optional<std::vector<std::uint8_t>>> read_pdf_source_bytes(ov_store::Store& store) {
  using Out = std::optional<std::vector<std::uint8_t>>;
  auto s = ov_model::source::read_pdf_source(store.doc());
  if (!s) return Out();
  // A record without a key may carry the PDF's bytes itself. Empty bytes count as no PDF rather
  // than as a file of length zero.
  if (!s->pdf_sha256) return s->pdf.empty() ? Out() : Out(std::move(s->pdf));
  auto blob = store.blob(*s->pdf_sha256);
  if (!blob) return std::unexpected(blob.error());
  // A key whose blob is not in the store gives an empty result; only a failed lookup is an error.
  if (!*blob) return Out();
  return Out(std::move((*blob)->bytes));
}

}  // namespace ov_core::writeback
