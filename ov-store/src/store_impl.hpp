#pragma once
// The Store's record and the module-level operations on its connection.

#include <ov_crdt/crdt.hpp>

#include "ov_store/store.hpp"
#include "sqlite.hpp"

namespace ov_store {

struct Store::Impl {
  // Members are destroyed in reverse order of declaration: the connection is declared last so
  // that the database is closed first, then the CRDT document, and the writer lock is released
  // only after the database is closed.
  EnvHandle env;
  std::unique_ptr<WriterGuard> guard;
  ov_crdt::VersionVector saved_vv;
  ov_crdt::Doc doc;
  std::int64_t created_ms = 0;
  std::string id;
  std::filesystem::path path;
  sql::Connection conn;

  std::optional<std::int64_t> last_saved_ms;
  std::uint32_t ops_since_snapshot = 0;
  std::uint64_t bytes_since_snapshot = 0;
  std::int64_t last_op = 0;
  std::uint64_t merges = 0;
  std::uint32_t snapshot_ops = Store::kSnapshotOps;
  std::uint64_t snapshot_bytes = Store::kSnapshotBytes;
  bool read_only = false;

  StoreError read_only_error() const { return StoreError::ReadOnly{path}; }
  StoreError damaged(std::string detail) const { return StoreError::Damaged{path, std::move(detail)}; }
};

// The op rows above `seq`, ascending.
sql::Result<std::vector<OpRow>> saves_after(sql::Connection& conn, std::int64_t seq);

// Writes one snapshot row of `doc` inside the caller's transaction and keeps only the newest two.
Result<void> write_snapshot(sql::Connection& conn, ov_crdt::Doc& doc, std::int64_t upto_op,
                            std::int64_t saved_ms);

// The database's error as the store's error.
inline StoreError sql_error(const SqlError& e) { return StoreError::sql(e); }

// The CRDT library's error as the store's History error.
inline StoreError history_error(const ov_crdt::Error& e) { return StoreError::History{e.message}; }

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace ov_store
