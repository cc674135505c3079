#pragma once
// A thin owner of SQLite connections and statements. Every statement text is a fixed literal
// of the program; values always travel as bound parameters.

#include <sqlite3.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ov_store/error.hpp"

namespace ov_store::sql {

template <typename T> using Result = std::expected<T, SqlError>;

class Statement;

class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  Connection(Connection&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Connection& operator=(Connection&& o) noexcept;
  ~Connection();

  static Result<Connection> open(const std::filesystem::path& path, int flags);

  // Runs a batch of statements without parameters.
  Result<void> exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  // Closes explicitly, reporting a failure (the destructor ignores it).
  Result<void> close();

  bool in_transaction() const { return db_ != nullptr && sqlite3_get_autocommit(db_) == 0; }
  // Rolls back when a transaction is open; a failure of the rollback is ignored.
  void rollback_quietly();
  void busy_timeout(int ms) { sqlite3_busy_timeout(db_, ms); }
  std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
  SqlError error() const;
  sqlite3* raw() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

  // One-row helpers.
  Result<std::optional<std::int64_t>> query_int(std::string_view sql);
  Result<std::optional<std::string>> query_text(std::string_view sql);

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  Statement(Statement&& o) noexcept : st_(o.st_), db_(o.db_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  ~Statement() { sqlite3_finalize(st_); }

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view text);
  Statement& bind_blob(int index, std::span<const std::uint8_t> bytes);

  // True when a row is available, false when done.
  Result<bool> step();
  // Steps until done (for statements that return no rows).
  Result<void> run();
  void reset() { sqlite3_reset(st_); }

  bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  std::int64_t int64(int col) const { return sqlite3_column_int64(st_, col); }
  std::string text(int col) const;
  std::vector<std::uint8_t> blob(int col) const;
  std::span<const std::uint8_t> blob_view(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* st, sqlite3* db) : st_(st), db_(db) {}
  sqlite3_stmt* st_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace ov_store::sql
