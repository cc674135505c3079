/*
 * Wraps SQLite handles so that each has one owner and failures come back as SqlError values. A
 * Connection prepares Statements, which keep a plain pointer to its handle for error reporting. A
 * caller binds values, steps, and reads columns while a row is current; a statement that has
 * finished must be reset before it is bound again.
 */
#include "sqlite.hpp"

namespace ov_store::sql {

namespace {

// The low byte of an extended code is its primary code: 2067 & 0xff is 19, a constraint failure.
SqlError error_of(sqlite3* db, int rc) {
  SqlError e;
  if (db != nullptr) {
    e.extended_code = sqlite3_extended_errcode(db);
    e.code = e.extended_code & 0xff;
    e.message = sqlite3_errmsg(db);
  }
  // A connection's last error may not belong to this call (for example after an open failure
  // without a handle); the result code is the authority.
  if (db == nullptr || (e.code != (rc & 0xff))) {
    e.code = rc & 0xff;
    e.extended_code = rc;
    e.message = sqlite3_errstr(rc);
  }
  return e;
}

}  // namespace

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    // The v2 close accepts statements that are still open and defers freeing the connection until
    // the last is finalized.
    if (db_ != nullptr) sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    SqlError e = error_of(db, rc);
    // SQLite usually hands back a handle even when opening fails, and it must still be closed. The
    // error is built first because its message is read from that handle.
    sqlite3_close_v2(db);
    return std::unexpected(std::move(e));
  }
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Result<void> Connection::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // Only the first statement in the text is compiled. The length is passed, so the view need not
  // end in a null character.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(st);
    return std::unexpected(error_of(db_, rc));
  }
  return Statement(st, db_);
}

Result<void> Connection::close() {
  if (db_ == nullptr) return {};
  // Unlike the v2 call, this one refuses with SQLITE_BUSY while statements remain unfinalized. The
  // fallback below then gives the handle up anyway, so db_ is null after either outcome.
  int rc = sqlite3_close(db_);
  if (rc != SQLITE_OK) {
    SqlError e = error_of(db_, rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    return std::unexpected(std::move(e));
  }
  db_ = nullptr;
  return {};
}

void Connection::rollback_quietly() {
  // SQLite rolls some failed transactions back by itself, and a ROLLBACK with none open would be
  // an error.
  if (in_transaction()) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

SqlError Connection::error() const { return error_of(db_, sqlite3_extended_errcode(db_)); }

Result<std::optional<std::int64_t>> Connection::query_int(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  // No row and a NULL value both give an empty optional, so callers cannot tell them apart.
  if (!*row || st->is_null(0)) return std::optional<std::int64_t>{};
  return std::optional<std::int64_t>{st->int64(0)};
}

Result<std::optional<std::string>> Connection::query_text(std::string_view sql) {
  auto st = prepare(sql);
  if (!st) return std::unexpected(st.error());
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row || st->is_null(0)) return std::optional<std::string>{};
  return std::optional<std::string>{st->text(0)};
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    sqlite3_finalize(st_);
    st_ = o.st_;
    db_ = o.db_;
    o.st_ = nullptr;
  }
  return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
  sqlite3_bind_int64(st_, index, value);
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's buffer may go away before the
  // statement runs.
  sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // An empty blob must still be a blob, not NULL: give SQLite a valid pointer.
  static const std::uint8_t kEmpty = 0;
  sqlite3_bind_blob64(st_, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                      SQLITE_TRANSIENT);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is captured before the reset, which leaves the statement ready to be bound again.
  SqlError e = error_of(db_, rc);
  sqlite3_reset(st_);
  return std::unexpected(std::move(e));
}

Result<void> Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

std::string Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  // The length is asked for after the text, since fetching the text may convert the value and
  // change its size. Using it keeps embedded null characters.
  int n = sqlite3_column_bytes(st_, col);
  if (p == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

// The view points into SQLite's memory and ends with the next step, reset or finalize; use blob()
// for bytes that must outlive the row. NULL and an empty blob both give an empty span.
std::span<const std::uint8_t> Statement::blob_view(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  if (p == nullptr || n <= 0) return {};
  return {static_cast<const std::uint8_t*>(p), static_cast<std::size_t>(n)};
}

std::vector<std::uint8_t> Statement::blob(int col) const {
  auto v = blob_view(col);
  return {v.begin(), v.end()};
}

}  // namespace ov_store::sql
