// Named versions, the export registry, blobs and peers.

#include "ov_store/canonical.hpp"
#include "ov_store/sha256.hpp"
#include "store_impl.hpp"
#include "ov_model/utf8.hpp"
#include "text_util.hpp"

namespace ov_store {

namespace {

// Keeps the rows of the versions, exports, blobs and peers tables on the store's one database
// connection. A named version freezes the live document: create_version first saves and catches up
// with other writers, then stores state, frontiers and content hash in a transaction, and
// version_document rebuilds the document from that state and checks it against the hash. An export
// row must name an existing version, so create_version has to come before record_export. Blobs are
// looked up by the hash of their bytes. The writing methods refuse a read-only store, and SQL
// failures come back as errors in the Result.
constexpr const char* kSelectExports =
    "SELECT id, version_id, profile, recipient, file_name, created_ms, sha256, size FROM exports ";

}  // namespace

// The state and frontiers columns are not written here; version_document and version_frontiers
// read those by id.
Json Version::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["name"] = name;
  j["created_ms"] = created_ms;
  j["content_sha256"] = content_sha256;
  return j;
}

Json ExportRecord::to_json() const {
  Json j = Json::object();
  j["id"] = id;
  j["version_id"] = version_id;
  j["profile"] = profile;
  j["recipient"] = recipient;
  j["file_name"] = file_name;
  j["created_ms"] = created_ms;
  j["sha256"] = sha256;
  j["size"] = size;
  return j;
}

// Fails with Changed whenever another writer's saves turn up, at the start or just before the
// insert. By then those saves are merged into the live document, so the caller can look at the
// result and call again. A name that trims to nothing is refused before the read-only check.
Result<Version> Store::create_version(std::string_view raw_name) {
  Impl& s = *impl_;
  std::string name(ov_model::utf8::trim(raw_name));
  if (name.empty()) return std::unexpected(StoreError::UnnamedVersion{});
  if (s.read_only) return std::unexpected(s.read_only_error());

  // Saves pending edits as well as taking in other writers' rows, so the version describes a
  // document whose changes are already in ops.
  auto caught = catch_up();
  if (!caught) return std::unexpected(caught.error());
  if (*caught > 0) return std::unexpected(StoreError::Changed{s.path});

  auto document = read_document(s.doc);
  if (!document) return std::unexpected(document.error());
  if (auto ok = check_document(*document); !ok) return std::unexpected(StoreError::Invalid{ok.error()});

  // The frontiers mark the point in history that the state is exported at; both go into the same
  // row and must describe the same moment as the document read above.
  ov_crdt::Frontiers frontiers = s.doc.oplog_frontiers();
  auto state = s.doc.export_state_only(frontiers);
  if (!state) return std::unexpected(history_error(state.error()));

  Version v;
  v.id = new_id_text(s.env);
  v.name = std::move(name);
  v.created_ms = s.env->now_ms();
  auto hash = canonical::content_sha256(*document);
  if (!hash) return std::unexpected(StoreError::Invalid{hash.error()});
  v.content_sha256 = std::move(*hash);

  // The write lock is taken only now, after the slow export and hashing. Another writer may have
  // saved in between, so the rows after last_op are read once more under the lock; from here until
  // COMMIT nobody else can add one.
  if (auto r = s.conn.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(sql_error(r.error()));
  auto others = saves_after(s.conn, s.last_op);
  if (!others) {
    s.conn.rollback_quietly();
    return std::unexpected(sql_error(others.error()));
  }
  if (!others->empty()) {
    // The transaction ends before take_in runs, since nothing will be written and the lock need
    // not be held while the document merges the rows.
    s.conn.rollback_quietly();
    if (auto t = take_in(*others); !t) return std::unexpected(t.error());
    return std::unexpected(StoreError::Changed{s.path});
  }
  {
    // The inner block destroys the insert statement before COMMIT runs.
    auto ins = s.conn.prepare(
        "INSERT INTO versions(id, name, created_ms, frontiers, content_sha256, state) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!ins) {
      s.conn.rollback_quietly();
      return std::unexpected(sql_error(ins.error()));
    }
    ins->bind(1, v.id).bind(2, v.name).bind(3, v.created_ms).bind_blob(4, frontiers.encode());
    ins->bind(5, v.content_sha256).bind_blob(6, *state);
    if (auto r = ins->run(); !r) {
      s.conn.rollback_quietly();
      return std::unexpected(sql_error(r.error()));
    }
  }
  if (auto r = s.conn.exec("COMMIT"); !r) {
    s.conn.rollback_quietly();
    return std::unexpected(sql_error(r.error()));
  }
  return v;
}

// Reads only the light columns, leaving the state blobs in the database. Versions created in the
// same millisecond are put in order by rowid.
Result<std::vector<Version>> Store::versions() {
  auto st = impl_->conn.prepare(
      "SELECT id, name, created_ms, content_sha256 FROM versions ORDER BY created_ms, rowid");
  if (!st) return std::unexpected(sql_error(st.error()));
  std::vector<Version> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!*row) break;
    // Filled by position: the column order of the SELECT has to match the order of Version's
    // fields.
    out.push_back(Version{st->text(0), st->text(1), st->int64(2), st->text(3)});
  }
  return out;
}

// Rebuilds the document from the stored state in a fresh Doc, so the live document is untouched.
// The content hash is then worked out again, and a difference from the stored one gives
// VersionAltered instead of a document.
Result<Document> Store::version_document(std::string_view id) {
  auto st = impl_->conn.prepare("SELECT name, content_sha256, state FROM versions WHERE id = ?1");
  if (!st) return std::unexpected(sql_error(st.error()));
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(sql_error(row.error()));
  if (!*row) return std::unexpected(StoreError::NoSuchVersion{std::string(id)});
  std::string name = st->text(0), hash = st->text(1);
  // The version's own document is configured like every other, so that reading it applies the
  // same text-style rules as the live document.
  ov_crdt::Doc doc;
  configure_doc(doc);
  // The blob view points into the statement's current row, so the import happens while st is still
  // on that row, with no further step in between.
  if (auto r = doc.import(st->blob_view(2)); !r) return std::unexpected(history_error(r.error()));
  auto document = read_document(doc);
  if (!document) return std::unexpected(document.error());
  if (!canonical::content_matches(*document, hash)) {
    return std::unexpected(StoreError::VersionAltered{name, std::string(id)});
  }
  return std::move(*document);
}

// An unknown id gives NoSuchVersion, while a row whose bytes do not decode is reported as damage
// to the store, with the version's id in the message.
Result<ov_crdt::Frontiers> Store::version_frontiers(std::string_view id) {
  auto st = impl_->conn.prepare("SELECT frontiers FROM versions WHERE id = ?1");
  if (!st) return std::unexpected(sql_error(st.error()));
  st->bind(1, id);
  auto row = st->step();
  if (!row) return std::unexpected(sql_error(row.error()));
  if (!*row) return std::unexpected(StoreError::NoSuchVersion{std::string(id)});
  auto f = ov_crdt::Frontiers::decode(st->blob_view(0));
  if (!f) {
    return std::unexpected(impl_->damaged("frontiers of version " + std::string(id) + ": " +
                                          f.error().message));
  }
  return std::move(*f);
}

// Records that a file was exported, not the file itself: only the hash and length of the bytes are
// kept. The single INSERT needs no explicit transaction, as SQLite commits it by itself.
Result<ExportRecord> Store::record_export(const NewExport& what, std::span<const std::uint8_t> bytes) {
  Impl& s = *impl_;
  if (s.read_only) return std::unexpected(s.read_only_error());
  auto all = versions();
  if (!all) return std::unexpected(all.error());
  // The id is checked against the full list first, so an unknown version gives NoSuchVersion and
  // no row is written.
  bool known = std::any_of(all->begin(), all->end(),
                           [&](const Version& v) { return v.id == what.version_id; });
  if (!known) return std::unexpected(StoreError::NoSuchVersion{std::string(what.version_id)});

  ExportRecord rec{new_id_text(s.env),      std::string(what.version_id), std::string(what.profile),
                   std::string(what.recipient), std::string(what.file_name), s.env->now_ms(),
                   sha256_hex(bytes),          bytes.size()};
  auto ins = s.conn.prepare(
      "INSERT INTO exports(id, version_id, profile, recipient, file_name, created_ms, sha256, size) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!ins) return std::unexpected(sql_error(ins.error()));
  ins->bind(1, rec.id).bind(2, rec.version_id).bind(3, rec.profile).bind(4, rec.recipient);
  ins->bind(5, rec.file_name).bind(6, rec.created_ms).bind(7, rec.sha256);
  // SQLite integers are signed 64-bit, so the size is cast here and cast back in query_exports.
  ins->bind(8, static_cast<std::int64_t>(rec.size));
  if (auto r = ins->run(); !r) return std::unexpected(sql_error(r.error()));
  return rec;
}

Result<std::vector<ExportRecord>> Store::query_exports(ExportQuery query, std::string_view argument) {
  // Each query is a fixed text; the argument only ever travels as a bound parameter.
  std::string text = kSelectExports;
  // kSelectExports ends in a space so that either clause can be appended directly. Both clauses
  // sort by time and then rowid, which settles exports with equal created_ms.
  switch (query) {
    case ExportQuery::All: text += "ORDER BY created_ms, rowid"; break;
    case ExportQuery::BySha256: text += "WHERE sha256 = ?1 ORDER BY created_ms, rowid"; break;
  }
  auto st = impl_->conn.prepare(text);
  if (!st) return std::unexpected(sql_error(st.error()));
  // Only the BySha256 text contains ?1; for All the argument is ignored, which is why exports()
  // can pass an empty one.
  if (query == ExportQuery::BySha256) st->bind(1, argument);
  std::vector<ExportRecord> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!*row) break;
    out.push_back(ExportRecord{st->text(0), st->text(1), st->text(2), st->text(3), st->text(4),
                               st->int64(5), st->text(6), static_cast<std::uint64_t>(st->int64(7))});
  }
  return out;
}

Result<std::vector<ExportRecord>> Store::exports() { return query_exports(ExportQuery::All, {}); }

// Returns the hash under which blob() finds the bytes. If the insert meets a uniqueness conflict,
// OR IGNORE skips it without an error: the row already there keeps its media type, and the same
// hash is returned.
Result<std::string> Store::put_blob(std::string_view media_type, std::span<const std::uint8_t> bytes) {
  if (impl_->read_only) return std::unexpected(impl_->read_only_error());
  std::string hash = sha256_hex(bytes);
  auto ins = impl_->conn.prepare(
      "INSERT OR IGNORE INTO blobs(sha256, media_type, bytes) VALUES (?1, ?2, ?3)");
  if (!ins) return std::unexpected(sql_error(ins.error()));
  ins->bind(1, hash).bind(2, media_type).bind_blob(3, bytes);
  if (auto r = ins->run(); !r) return std::unexpected(sql_error(r.error()));
  return hash;
}

Result<std::optional<Blob>> Store::blob(std::string_view sha256) {
  auto st = impl_->conn.prepare("SELECT media_type, bytes FROM blobs WHERE sha256 = ?1");
  if (!st) return std::unexpected(sql_error(st.error()));
  st->bind(1, sha256);
  auto row = st->step();
  if (!row) return std::unexpected(sql_error(row.error()));
  // An unknown hash is an empty optional, not an error, so callers must tell the two apart.
  if (!*row) return std::optional<Blob>{};
  return std::optional<Blob>{Blob{st->text(0), st->blob(1)}};
}

// Registering a peer again changes its name but keeps the first first_seen_ms, because the update
// sets only name.
Result<void> Store::register_peer(std::uint64_t peer, std::string_view name) {
  if (impl_->read_only) return std::unexpected(impl_->read_only_error());
  auto ins = impl_->conn.prepare(
      "INSERT INTO peers(peer, name, first_seen_ms) VALUES (?1, ?2, ?3) "
      "ON CONFLICT(peer) DO UPDATE SET name = excluded.name");
  if (!ins) return std::unexpected(sql_error(ins.error()));
  // The peer number is bound as decimal text: an unsigned 64-bit value can exceed SQLite's signed
  // integer range. peers() turns it back with parse_u64.
  ins->bind(1, std::to_string(peer)).bind(2, std::string(ov_model::utf8::trim(name))).bind(3, impl_->env->now_ms());
  if (auto r = ins->run(); !r) return std::unexpected(sql_error(r.error()));
  return {};
}

Result<std::vector<Peer>> Store::peers() {
  // A database without a peers table gives an empty list; preparing the SELECT below would fail on
  // it.
  auto count = impl_->conn.query_int(
      "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'peers'");
  if (!count) return std::unexpected(sql_error(count.error()));
  if (count->value_or(0) < 1) return std::vector<Peer>{};
  auto st = impl_->conn.prepare("SELECT peer, name, first_seen_ms FROM peers ORDER BY first_seen_ms, rowid");
  if (!st) return std::unexpected(sql_error(st.error()));
  std::vector<Peer> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(sql_error(row.error()));
    if (!*row) break;
    // A row whose peer text is not an unsigned 64-bit number is left out of the list without an
    // error.
    if (auto p = detail::parse_u64(st->text(0))) out.push_back(Peer{*p, st->text(1), st->int64(2)});
  }
  return out;
}

}  // namespace ov_store
