// Opening and creating document files.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ov_store/files.hpp"
#include "ov_store/sha256.hpp"
#include "schema.hpp"
#include "store_impl.hpp"
#include "text_util.hpp"

namespace ov_store {

namespace {

constexpr int kBusyTimeoutMs = 2000;

// SQLite would read a name beginning with "file:" as a URI; a relative name is kept a plain
// path by a leading "./".
std::filesystem::path sqlite_safe(const std::filesystem::path& p) {
  if (p.native().rfind("file:", 0) == 0) return std::filesystem::path(".") / p;
  return p;
}

Result<std::string> meta_value(sql::Connection& conn, const std::filesystem::path& path,
                               std::string_view key) {
  auto st = conn.prepare("SELECT value FROM meta WHERE key = ?1");
  if (!st) return std::unexpected(sql_error(st.error()));
  st->bind(1, key);
  auto row = st->step();
  if (!row) return std::unexpected(sql_error(row.error()));
  if (!*row) return std::unexpected(StoreError::Damaged{path, "meta." + std::string(key) + " missing"});
  return st->text(0);
}

}  // namespace

StoreError not_a_document(const std::filesystem::path& path, const SqlError& error) {
  if (error.code == SQLITE_NOTADB) return StoreError::NotADocument{path};
  return StoreError::sql(error);
}

std::filesystem::path temp_path(const std::filesystem::path& target, const EnvHandle& env) {
  return detail::sibling(
      target, detail::concat({".", detail::file_name_text(target), ".creating-", new_id_text(env)}));
}

Result<void> place(const std::filesystem::path& temp, const std::filesystem::path& target) {
  if (::link(temp.c_str(), target.c_str()) == 0) return {};
  if (errno == EEXIST) return std::unexpected(StoreError::Exists{target});
  struct stat st {};
  if (::lstat(target.c_str(), &st) == 0) return std::unexpected(StoreError::Exists{target});
  // Without hard links: a rename that refuses to replace a target that appeared meanwhile;
  // only where the file system cannot do that either, a plain rename after the check above.
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno == EEXIST) return std::unexpected(StoreError::Exists{target});
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(StoreError::io_errno(errno));
  if (::rename(temp.c_str(), target.c_str()) != 0) return std::unexpected(StoreError::io_errno(errno));
  return {};
}

Store::Store(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Store::Store(Store&&) noexcept = default;
Store& Store::operator=(Store&&) noexcept = default;
Store::~Store() = default;

Result<Store> Store::open(const std::filesystem::path& path) {
  return open_with(path, Access::OwnLock{}, system_env());
}

Result<Store> Store::open_read_only(const std::filesystem::path& path) {
  return open_with(path, Access::ReadOnly{}, system_env());
}

// What create_with has just written: the document as it built it, the file's id, and the op row
// that its snapshot covers.
struct Store::Written {
  ov_crdt::Doc doc;
  std::string id;
  std::int64_t upto_op = 0;
};

Result<Store> Store::open_with(const std::filesystem::path& path, Access access, EnvHandle env) {
  return open_file(path, std::move(access), std::move(env), nullptr);
}

Result<Store> Store::open_file(const std::filesystem::path& path, Access access, EnvHandle env,
                               Written* written) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(StoreError::NotFound{path});

  auto impl = std::make_unique<Impl>();
  impl->env = env;
  impl->path = path;
  impl->read_only = std::holds_alternative<Access::ReadOnly>(access.mode);
  if (std::holds_alternative<Access::OwnLock>(access.mode)) {
    auto lock = DocLock::acquire(path, env);
    if (!lock) return std::unexpected(lock.error());
    impl->guard = std::make_unique<DocLock>(std::move(*lock));
  } else if (auto* g = std::get_if<Access::Guard>(&access.mode)) {
    impl->guard = std::move(g->guard);
  }
  // From here on a failure drops `impl`, closing the database and then releasing the lock.

  int flags = (impl->read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  auto conn = sql::Connection::open(sqlite_safe(path), flags);
  if (!conn) return std::unexpected(not_a_document(path, conn.error()));
  impl->conn = std::move(*conn);
  sql::Connection& c = impl->conn;
  // The busy timeout is set before the first statement, so that switching the journal mode
  // while another connection writes waits like every other statement.
  c.busy_timeout(kBusyTimeoutMs);

  auto app = c.query_int("PRAGMA application_id");
  if (!app) return std::unexpected(not_a_document(path, app.error()));
  if (!*app || static_cast<std::int32_t>(**app) != schema::kApplicationId) {
    return std::unexpected(StoreError::NotADocument{path});
  }
  auto version = c.query_int("PRAGMA user_version");
  if (!version) return std::unexpected(sql_error(version.error()));
  std::int64_t format = version->value_or(0);
  if (format > schema::kFormat) {
    return std::unexpected(StoreError::TooNew{path, format, schema::kFormat});
  }
  if (!impl->read_only) {
    if (auto r = c.query_text("PRAGMA journal_mode = WAL"); !r) return std::unexpected(sql_error(r.error()));
    if (auto r = c.exec(schema::kPeers); !r) return std::unexpected(sql_error(r.error()));
  }
  if (auto r = c.exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON"); !r) {
    return std::unexpected(sql_error(r.error()));
  }

  // A file that still carries the id create_with gave it is the file it has just written and
  // checked through its own commit; any other file is checked before it is read.
  auto id = meta_value(c, path, "id");
  const bool ours = written != nullptr && id && *id == written->id;
  if (!ours) {
    auto quick = c.query_text("PRAGMA quick_check");
    if (!quick) return std::unexpected(sql_error(quick.error()));
    std::string verdict = quick->value_or("");
    if (verdict != "ok") return std::unexpected(impl->damaged(verdict));
  }
  if (!id) return std::unexpected(id.error());
  auto created = meta_value(c, path, "created_ms");
  if (!created) return std::unexpected(created.error());
  impl->id = std::move(*id);
  impl->created_ms = detail::parse_i64(*created).value_or(0);

  std::int64_t start = 0;
  if (ours) {
    // The document that wrote the snapshot is that snapshot's state; it continues under a new
    // random peer, as a document read from the file would.
    impl->doc = std::move(written->doc);
    if (auto p = impl->doc.set_peer_id(ov_crdt::Doc().peer_id()); !p) return std::unexpected(history_error(p.error()));
    start = written->upto_op;
  } else {
    configure_doc(impl->doc);
    auto snaps = c.prepare("SELECT upto_op, sha256, bytes FROM snapshots ORDER BY seq DESC");
    if (!snaps) return std::unexpected(sql_error(snaps.error()));
    for (;;) {
      auto row = snaps->step();
      if (!row) return std::unexpected(sql_error(row.error()));
      if (!*row) break;
      auto bytes = snaps->blob_view(2);
      if (sha256_hex(bytes) != snaps->text(1)) continue;
      // A refused snapshot leaves the document as it was, so the next one can be tried on it.
      if (!impl->doc.import(bytes)) continue;
      start = snaps->int64(0);
      break;
    }
  }

  std::vector<Bytes> later;
  std::uint64_t total = 0;
  std::int64_t last = start;
  {
    auto ops = c.prepare("SELECT seq, bytes FROM ops WHERE seq > ?1 ORDER BY seq");
    if (!ops) return std::unexpected(sql_error(ops.error()));
    ops->bind(1, start);
    for (;;) {
      auto row = ops->step();
      if (!row) return std::unexpected(sql_error(row.error()));
      if (!*row) break;
      last = ops->int64(0);
      later.push_back(ops->blob(1));
      total += later.back().size();
    }
  }
  if (!later.empty()) {
    std::vector<std::span<const std::uint8_t>> spans(later.begin(), later.end());
    if (auto r = impl->doc.import_batch(spans); !r) {
      return std::unexpected(impl->damaged(r.error().message));
    }
  }

  auto newest = c.query_int("SELECT max(saved_ms) FROM ops");
  if (!newest) return std::unexpected(sql_error(newest.error()));

  impl->saved_vv = impl->doc.oplog_vv();
  impl->last_saved_ms = *newest;
  impl->ops_since_snapshot = static_cast<std::uint32_t>(later.size());
  impl->bytes_since_snapshot = total;
  impl->last_op = last;
  return Store(std::move(impl));
}

Result<Store> Store::create_with(const std::filesystem::path& path, const Document& document,
                                 Access access, EnvHandle env) {
  if (auto ok = check_document(document); !ok) {
    return std::unexpected(StoreError::Invalid{ok.error()});
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return std::unexpected(StoreError::Exists{path});

  std::filesystem::path temp = temp_path(path, env);
  // The temporary file is made here, exclusively and without following a link, so that SQLite
  // opens a fresh empty file of ours and nothing that another program placed under the name.
  auto fd = files::create_exclusive(temp);
  if (!fd) return std::unexpected(StoreError::io(fd.error()));
  ::close(*fd);
  struct RemoveTemp {
    const std::filesystem::path& p;
    ~RemoveTemp() {
      ::unlink(p.c_str());
      ::unlink((p.native() + "-wal").c_str());
      ::unlink((p.native() + "-shm").c_str());
    }
  } remove_temp{temp};

  Written written;
  {
    auto conn = sql::Connection::open(sqlite_safe(temp), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                                               SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                                                               SQLITE_OPEN_NOFOLLOW);
    if (!conn) return std::unexpected(StoreError::sql(conn.error()));
    sql::Connection& c = *conn;
    if (auto r = c.query_text("PRAGMA journal_mode = WAL"); !r) return std::unexpected(sql_error(r.error()));
    // The one commit needs no sync of its own: closing checkpoints the log, syncing it and then
    // the database, before the file is put in place.
    if (auto r = c.exec("PRAGMA synchronous = NORMAL"); !r) return std::unexpected(sql_error(r.error()));
    if (auto r = c.exec("PRAGMA application_id = 1331053617; PRAGMA user_version = 1"); !r) {
      return std::unexpected(sql_error(r.error()));
    }
    if (auto r = c.exec("BEGIN DEFERRED"); !r) return std::unexpected(sql_error(r.error()));
    if (auto r = c.exec(schema::kSchema); !r) return std::unexpected(sql_error(r.error()));
    if (auto r = c.exec(schema::kPeers); !r) return std::unexpected(sql_error(r.error()));

    written.id = new_id_text(env);
    const std::string& id = written.id;
    std::int64_t now = env->now_ms();
    {
      auto ins = c.prepare("INSERT INTO meta(key, value) VALUES (?1, ?2)");
      if (!ins) return std::unexpected(sql_error(ins.error()));
      const std::pair<std::string_view, std::string> rows[] = {
          {"format", schema::kFormatName}, {"id", id}, {"created_ms", std::to_string(now)}};
      for (const auto& [k, v] : rows) {
        ins->reset();
        ins->bind(1, k).bind(2, v);
        if (auto r = ins->run(); !r) return std::unexpected(sql_error(r.error()));
      }
    }

    ov_crdt::Doc& doc = written.doc;
    configure_doc(doc);
    if (auto w = write_document(doc, document); !w) return std::unexpected(w.error());
    auto update = doc.export_updates(ov_crdt::VersionVector{});
    if (!update) return std::unexpected(history_error(update.error()));
    std::int64_t first = 0;
    {
      auto ins = c.prepare("INSERT INTO ops(saved_ms, bytes) VALUES (?1, ?2)");
      if (!ins) return std::unexpected(sql_error(ins.error()));
      ins->bind(1, now).bind_blob(2, *update);
      if (auto r = ins->run(); !r) return std::unexpected(sql_error(r.error()));
      first = c.last_insert_rowid();
    }
    if (auto r = write_snapshot(c, doc, first, now); !r) return std::unexpected(r.error());
    written.upto_op = first;
    if (auto r = c.exec("COMMIT"); !r) return std::unexpected(sql_error(r.error()));
    if (auto r = c.close(); !r) return std::unexpected(sql_error(r.error()));
  }

  if (auto placed = place(temp, path); !placed) return std::unexpected(placed.error());
  return open_file(path, std::move(access), std::move(env), &written);
}

Result<Store> Store::create(const std::filesystem::path& path, const Document& document) {
  return create_with(path, document, Access::OwnLock{}, system_env());
}

const std::filesystem::path& Store::path() const { return impl_->path; }
const std::string& Store::id() const { return impl_->id; }
std::int64_t Store::created_ms() const { return impl_->created_ms; }
ov_crdt::Doc& Store::doc() { return impl_->doc; }
std::optional<std::int64_t> Store::last_saved_ms() const { return impl_->last_saved_ms; }
std::uint32_t Store::ops_since_snapshot() const { return impl_->ops_since_snapshot; }
std::uint64_t Store::bytes_since_snapshot() const { return impl_->bytes_since_snapshot; }
std::int64_t Store::last_op() const { return impl_->last_op; }
std::uint64_t Store::merges() const { return impl_->merges; }
bool Store::read_only() const { return impl_->read_only; }
const EnvHandle& Store::env() const { return impl_->env; }

}  // namespace ov_store
