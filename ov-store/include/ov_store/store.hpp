#pragma once
// An open document file: the SQLite connection, the live CRDT document loaded from it, what
// was last saved, and the writer lock.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ov_store/error.hpp"
#include "ov_store/lock.hpp"
#include "ov_store/model_seam.hpp"

namespace ov_crdt {
class Doc;
class Frontiers;
}  // namespace ov_crdt

namespace ov_store {

template <typename T> using Result = std::expected<T, StoreError>;
using Bytes = std::vector<std::uint8_t>;

// How an open treats the writer lock.
class Access {
 public:
  struct ReadOnly {};  // no lock; the store refuses every change
  struct OwnLock {};   // take the document's own DocLock before opening the database
  struct Guard {       // a guard the caller already holds, moved into the store
    std::unique_ptr<WriterGuard> guard;
  };
  Access(ReadOnly m) : mode(m) {}
  Access(OwnLock m) : mode(m) {}
  Access(Guard m) : mode(std::move(m)) {}
  std::variant<ReadOnly, OwnLock, Guard> mode;
};

// The result of a save that wrote a row.
struct Saved {
  std::int64_t saved_ms = 0;
  std::uint64_t bytes = 0;
  std::uint64_t taken_in = 0;
  bool snapshot = false;
  friend bool operator==(const Saved&, const Saved&) = default;
};

// One row of the history: its position and one CRDT update.
struct OpRow {
  std::int64_t seq = 0;
  Bytes bytes;
};

struct Version {
  std::string id;
  std::string name;
  std::int64_t created_ms = 0;
  std::string content_sha256;
  friend bool operator==(const Version&, const Version&) = default;
  // {"id","name","created_ms","content_sha256"}, compact.
  Json to_json() const;
};

struct NewExport {
  std::string_view version_id;
  std::string_view profile;
  std::string_view recipient;
  std::string_view file_name;
};

struct ExportRecord {
  std::string id;
  std::string version_id;
  std::string profile;
  std::string recipient;
  std::string file_name;
  std::int64_t created_ms = 0;
  std::string sha256;
  std::uint64_t size = 0;
  friend bool operator==(const ExportRecord&, const ExportRecord&) = default;
  Json to_json() const;
};

// The fixed queries of the export registry; every value is a bound parameter.
enum class ExportQuery : std::uint8_t {
  All,       // every record; the argument is unused
  BySha256,  // the records whose file hash equals the argument
};

struct Blob {
  std::string media_type;
  Bytes bytes;
};

struct Peer {
  std::uint64_t peer = 0;
  std::string name;
  std::int64_t first_seen_ms = 0;
  friend bool operator==(const Peer&, const Peer&) = default;
};

class Store {
 public:
  static constexpr std::uint32_t kSnapshotOps = 300;
  static constexpr std::uint64_t kSnapshotBytes = 524'288;

  // Opening and creating.
  static Result<Store> open(const std::filesystem::path& path);
  static Result<Store> open_read_only(const std::filesystem::path& path);
  static Result<Store> open_with(const std::filesystem::path& path, Access access, EnvHandle env);
  static Result<Store> create(const std::filesystem::path& path, const Document& document);
  static Result<Store> create_with(const std::filesystem::path& path, const Document& document,
                                   Access access, EnvHandle env);

  Store(Store&&) noexcept;
  Store& operator=(Store&&) noexcept;
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // The live document and saving.
  Result<void> apply(std::span<const std::uint8_t> update);
  Result<Bytes> updates_since(std::span<const std::uint8_t> encoded_vv);
  Bytes version_vector();
  Result<Bytes> snapshot();
  bool unsaved();
  Result<std::optional<Saved>> save();
  Result<std::uint64_t> take_in(const std::vector<OpRow>& rows);
  Result<std::uint64_t> catch_up();
  Result<Document> document();
  // The comment and note threads of the live document, sorted by thread id.
  std::vector<Thread> comments();
  // A change of the comment threads on the live document: refused on a read-only file;
  // committed once, without a message, when it succeeds; rolled back when it fails, its
  // comment error given as the store's error. Answers the change's count.
  Result<std::uint64_t> change_comments(
      const std::function<std::expected<std::uint64_t, ov_model::comments::CommentError>(ov_crdt::Doc&)>& change);
  Result<void> writable() const;
  bool is_locked() const;

  // Named versions.
  Result<Version> create_version(std::string_view name);
  Result<std::vector<Version>> versions();
  Result<Document> version_document(std::string_view id);
  Result<ov_crdt::Frontiers> version_frontiers(std::string_view id);

  // Export registry, blobs and peers.
  Result<ExportRecord> record_export(const NewExport& what, std::span<const std::uint8_t> bytes);
  Result<std::vector<ExportRecord>> exports();
  Result<std::vector<ExportRecord>> query_exports(ExportQuery query, std::string_view argument);
  Result<std::string> put_blob(std::string_view media_type, std::span<const std::uint8_t> bytes);
  Result<std::optional<Blob>> blob(std::string_view sha256);
  Result<void> register_peer(std::uint64_t peer, std::string_view name);
  Result<std::vector<Peer>> peers();

  // The record's fields.
  const std::filesystem::path& path() const;
  const std::string& id() const;
  std::int64_t created_ms() const;
  ov_crdt::Doc& doc();
  std::optional<std::int64_t> last_saved_ms() const;
  std::uint32_t ops_since_snapshot() const;
  std::uint64_t bytes_since_snapshot() const;
  std::int64_t last_op() const;
  std::uint64_t merges() const;
  bool read_only() const;
  const EnvHandle& env() const;

  struct Impl;

 private:
  struct Written;
  // Opens the file; with `written` (the document create_with has just written there), that
  // document stands in for the file's snapshot when the file still carries its id.
  static Result<Store> open_file(const std::filesystem::path& path, Access access, EnvHandle env,
                                 Written* written);
  explicit Store(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ".{name}.creating-{new id}" beside the target.
std::filesystem::path temp_path(const std::filesystem::path& target, const EnvHandle& env);
// Places a finished file at the target without ever overwriting one.
Result<void> place(const std::filesystem::path& temp, const std::filesystem::path& target);
// SQLite's "not a database" as NotADocument for the path; anything else as Sql.
StoreError not_a_document(const std::filesystem::path& path, const SqlError& error);

}  // namespace ov_store
