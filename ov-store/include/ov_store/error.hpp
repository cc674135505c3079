#pragma once
// The document store's one error type. Its text is a whole sentence for the person: it names
// the file or version and, where there is one, the way out.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <variant>

#include "ov_store/model_seam.hpp"

namespace ov_store {

// An SQLite failure: its primary and extended result codes and its message.
struct SqlError {
  int code = 0;           // primary result code (SQLITE_BUSY, SQLITE_CONSTRAINT, ...)
  int extended_code = 0;  // extended result code
  std::string message;    // sqlite3_errmsg or sqlite3_errstr text
};

class StoreError {
 public:
  struct NotFound { std::filesystem::path path; };
  struct Exists { std::filesystem::path path; };
  struct NotADocument { std::filesystem::path path; };
  struct TooNew { std::filesystem::path path; std::int64_t found; std::int64_t supported; };
  struct Damaged { std::filesystem::path path; std::string detail; };
  struct Locked { std::filesystem::path path; std::string holder; };
  struct ReadOnly { std::filesystem::path path; };
  struct Changed { std::filesystem::path path; };
  struct BadUpdate { std::string detail; };
  struct UnnamedVersion {};
  struct NoSuchVersion { std::string asked; };
  struct VersionAltered { std::string name; std::string id; };
  struct Invalid { ModelError error; };
  struct Text { std::string text; };
  struct Style { StyleError error; };
  struct History { std::string text; };
  struct Sql { SqlError error; };
  struct Io { std::error_code code; std::string text; };

  // Declared order of the variants; `kind()` answers the index.
  enum class Kind : std::uint8_t {
    NotFound, Exists, NotADocument, TooNew, Damaged, Locked, ReadOnly, Changed, BadUpdate,
    UnnamedVersion, NoSuchVersion, VersionAltered, Invalid, Text, Style, History, Sql, Io
  };

  using Value = std::variant<NotFound, Exists, NotADocument, TooNew, Damaged, Locked, ReadOnly,
                             Changed, BadUpdate, UnnamedVersion, NoSuchVersion, VersionAltered,
                             Invalid, Text, Style, History, Sql, Io>;

  template <typename V>
    requires std::is_constructible_v<Value, V&&>
  StoreError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  template <typename V> bool is() const { return std::holds_alternative<V>(value_); }
  template <typename V> const V& as() const { return std::get<V>(value_); }
  const Value& value() const { return value_; }

  // The sentence shown to the person.
  std::string text() const;

  // Conversions of lower-level errors.
  static StoreError io(std::error_code code);
  static StoreError io_errno(int err);  // from an errno value
  static StoreError sql(SqlError e) { return Sql{std::move(e)}; }
  static StoreError history(std::string text) { return History{std::move(text)}; }

 private:
  Value value_;
};

// Same texts as `text()`, for streams (tests print errors this way).
std::ostream& operator<<(std::ostream& out, const StoreError& e);

}  // namespace ov_store
