// The live document: updates from the editor, saving, taking in other writers' rows.

#include "ov_store/sha256.hpp"
#include "store_impl.hpp"

namespace ov_store {

namespace {

// Keeps the live CRDT document and the append-only ops table in step. Editor updates and comment
// changes alter the document in memory only; save then writes everything since saved_vv as one ops
// row, merging rows from other writers on the way and adding a snapshot once enough has piled up.
// take_in merges such rows without writing, and catch_up picks between the two. saved_vv and
// last_op mark how far document and table agree, so they may move forward only after an import or
// commit has succeeded.
constexpr const char* kArrived = "it builds on earlier changes that have not arrived";

// These bytes come from the database rather than from the editor, so a failed import counts as
// damage to the store, not as BadUpdate.
StoreError other_writer_damage(const Store::Impl& s, const ov_crdt::Error& e) {
  return s.damaged("another writer's save: " + e.message);
}

// The spans only borrow the bytes in rows, so rows must stay unchanged until import_batch returns.
Result<void> import_rows(ov_crdt::Doc& doc, const std::vector<OpRow>& rows,
                         const Store::Impl& s) {
  std::vector<std::span<const std::uint8_t>> spans;
  spans.reserve(rows.size());
  for (const auto& r : rows) spans.emplace_back(r.bytes);
  if (auto r = doc.import_batch(spans); !r) return std::unexpected(other_writer_damage(s, r.error()));
  return {};
}

}  // namespace

// Ascending order matters: take_in uses the last row's seq as the new last_op. The raw SQL error
// is returned, so each caller can roll back before converting it.
sql::Result<std::vector<OpRow>> saves_after(sql::Connection& conn, std::int64_t seq) {
  auto st = conn.prepare("SELECT seq, bytes FROM ops WHERE seq > ?1 ORDER BY seq");
  if (!st) return std::unexpected(st.error());
  st->bind(1, seq);
  std::vector<OpRow> rows;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    rows.push_back(OpRow{st->int64(0), st->blob(1)});
  }
  return rows;
}

// Opens no transaction of its own. save calls it inside its transaction, so the snapshot and the
// ops row named by upto_op are committed or dropped together.
Result<void> write_snapshot(sql::Connection& conn, ov_crdt::Doc& doc, std::int64_t upto_op,
                            std::int64_t saved_ms) {
  auto snap = doc.export_snapshot();
  if (!snap) return std::unexpected(history_error(snap.error()));
  {
    auto ins = conn.prepare(
        "INSERT INTO snapshots(upto_op, saved_ms, sha256, bytes) VALUES (?1, ?2, ?3, ?4)");
    if (!ins) return std::unexpected(StoreError::sql(ins.error()));
    ins->bind(1, upto_op).bind(2, saved_ms).bind(3, sha256_hex(*snap)).bind_blob(4, *snap);
    if (auto r = ins->run(); !r) return std::unexpected(StoreError::sql(r.error()));
  }
  // Keeps the two newest snapshots: with seq 4, 5 and 6 present, 4 is deleted.
  auto del = conn.prepare(
      "DELETE FROM snapshots WHERE seq NOT IN (SELECT seq FROM snapshots ORDER BY seq DESC LIMIT 2)");
  if (!del) return std::unexpected(StoreError::sql(del.error()));
  if (auto r = del->run(); !r) return std::unexpected(StoreError::sql(r.error()));
  return {};
}

// Changes the document in memory only; nothing reaches the database until save. An update that
// depends on changes the document lacks is reported as BadUpdate.
Result<void> Store::apply(std::span<const std::uint8_t> update) {
  auto r = impl_->doc.import(update);
  if (!r) return std::unexpected(StoreError::BadUpdate{r.error().message});
  if (r->pending) return std::unexpected(StoreError::BadUpdate{kArrived});
  return {};
}

Result<Bytes> Store::updates_since(std::span<const std::uint8_t> encoded_vv) {
  auto vv = ov_crdt::VersionVector::decode(encoded_vv);
  if (!vv) return std::unexpected(StoreError::BadUpdate{vv.error().message});
  auto out = impl_->doc.export_updates(*vv);
  if (!out) return std::unexpected(history_error(out.error()));
  return std::move(*out);
}

Bytes Store::version_vector() { return impl_->doc.oplog_vv().encode(); }

Result<Bytes> Store::snapshot() {
  auto out = impl_->doc.export_snapshot();
  if (!out) return std::unexpected(history_error(out.error()));
  return std::move(*out);
}

// Commits first, so that edits not yet committed count in the version vector compared with
// saved_vv.
bool Store::unsaved() {
  (void)impl_->doc.commit();
  return !(impl_->doc.oplog_vv() == impl_->saved_vv);
}

// Returns an empty optional when there is nothing to save. That test comes before the read-only
// check, so an unchanged read-only store gives no error.
Result<std::optional<Saved>> Store::save() {
  Impl& s = *impl_;
  (void)s.doc.commit();
  if (s.doc.oplog_vv() == s.saved_vv) return std::optional<Saved>{};
  if (s.read_only) return std::unexpected(s.read_only_error());

  // Exported before other writers' rows are merged; later, the changes since saved_vv would
  // include theirs too, and this row would store them a second time.
  auto update = s.doc.export_updates(s.saved_vv);
  if (!update) return std::unexpected(history_error(update.error()));
  const std::int64_t now = s.env->now_ms();

  // IMMEDIATE takes the write lock at once, so no other writer can add a row between reading the
  // others and inserting ours.
  if (auto r = s.conn.exec("BEGIN IMMEDIATE"); !r) return std::unexpected(StoreError::sql(r.error()));
  auto rollback = [&](StoreError e) -> Result<std::optional<Saved>> {
    s.conn.rollback_quietly();
    return std::unexpected(std::move(e));
  };

  auto others = saves_after(s.conn, s.last_op);
  if (!others) return rollback(StoreError::sql(others.error()));
  std::uint64_t taken = others->size();
  std::uint64_t taken_bytes = 0;
  if (!others->empty()) {
    if (auto r = import_rows(s.doc, *others, s); !r) return rollback(r.error());
    for (const auto& row : *others) taken_bytes += row.bytes.size();
  }

  // Counts the rows so far, those taken in and the one about to be written: 7 earlier and 2 taken
  // give 10. Either limit, rows or bytes, is enough to make a snapshot due.
  const std::uint32_t rows = s.ops_since_snapshot + static_cast<std::uint32_t>(taken) + 1;
  const std::uint64_t bytes = s.bytes_since_snapshot + update->size() + taken_bytes;
  const bool due = rows >= s.snapshot_ops || bytes >= s.snapshot_bytes;

  std::int64_t seq = 0;
  {
    auto ins = s.conn.prepare("INSERT INTO ops(saved_ms, bytes) VALUES (?1, ?2)");
    if (!ins) return rollback(StoreError::sql(ins.error()));
    ins->bind(1, now).bind_blob(2, *update);
    if (auto r = ins->run(); !r) return rollback(StoreError::sql(r.error()));
    // Read before write_snapshot, whose own insert would replace the connection's last rowid.
    seq = s.conn.last_insert_rowid();
  }
  if (due) {
    if (auto r = write_snapshot(s.conn, s.doc, seq, now); !r) return rollback(r.error());
  }
  if (auto r = s.conn.exec("COMMIT"); !r) return rollback(StoreError::sql(r.error()));

  // In-memory bookkeeping moves only after COMMIT, so a failed save leaves the same changes due
  // for the next one. The vector is read anew because it now also covers the merged rows.
  s.saved_vv = s.doc.oplog_vv();
  s.last_saved_ms = now;
  s.ops_since_snapshot = due ? 0 : rows;
  s.bytes_since_snapshot = due ? 0 : bytes;
  s.last_op = seq;
  if (taken > 0) ++s.merges;
  return std::optional<Saved>{Saved{now, update->size(), taken, due}};
}

// Expects rows in ascending seq, all after last_op, as saves_after returns them. An empty list
// changes nothing and gives 0.
Result<std::uint64_t> Store::take_in(const std::vector<OpRow>& rows) {
  Impl& s = *impl_;
  if (rows.empty()) return 0;
  if (auto r = import_rows(s.doc, rows, s); !r) return std::unexpected(r.error());
  s.saved_vv = s.doc.oplog_vv();
  s.last_op = rows.back().seq;
  std::uint64_t bytes = 0;
  for (const auto& r : rows) bytes += r.bytes.size();
  // The counters and `merges` follow what was imported before anything else can fail, so a
  // failed read of the save time below still tells the page to pull.
  s.ops_since_snapshot += static_cast<std::uint32_t>(rows.size());
  s.bytes_since_snapshot += bytes;
  ++s.merges;
  auto newest = s.conn.query_int("SELECT max(saved_ms) FROM ops");
  if (!newest) return std::unexpected(StoreError::sql(newest.error()));
  s.last_saved_ms = *newest;
  return rows.size();
}

// With unsaved edits, save does the merging inside its own transaction and reports it as taken_in;
// otherwise the new rows are only read and imported. The result is the number of other writers'
// rows merged.
Result<std::uint64_t> Store::catch_up() {
  if (unsaved()) {
    auto saved = save();
    if (!saved) return std::unexpected(saved.error());
    return *saved ? (*saved)->taken_in : 0;
  }
  auto rows = saves_after(impl_->conn, impl_->last_op);
  if (!rows) return std::unexpected(StoreError::sql(rows.error()));
  return take_in(*rows);
}

Result<Document> Store::document() { return read_document(impl_->doc); }

std::vector<Thread> Store::comments() { return read_comments(impl_->doc); }

// The callback edits the live document directly. If it fails, its uncommitted edits are rolled
// back; if it succeeds they are committed to the document, but a later save must still write them
// to the database.
Result<std::uint64_t> Store::change_comments(
    const std::function<std::expected<std::uint64_t, ov_model::comments::CommentError>(ov_crdt::Doc&)>& change) {
  if (auto w = writable(); !w) return std::unexpected(w.error());
  auto done = change(impl_->doc);
  if (!done) {
    (void)impl_->doc.rollback();
    return std::unexpected(from_comment_error(done.error()));
  }
  if (auto c = impl_->doc.commit(); !c) return std::unexpected(StoreError::History{c.error().message});
  return *done;
}

Result<void> Store::writable() const {
  if (impl_->read_only) return std::unexpected(impl_->read_only_error());
  return {};
}

bool Store::is_locked() const { return impl_->guard != nullptr && impl_->guard->held(); }

}  // namespace ov_store
