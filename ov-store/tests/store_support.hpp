#pragma once
// Helpers of the store's file tests: documents, edits on the live document, plain SQL on a file.

#include <sqlite3.h>

#include <ov_crdt/crdt.hpp>

#include "ov_model/pm.hpp"
#include "ov_store/store.hpp"
#include "test_support.hpp"

namespace ov_store::test {

inline std::span<const std::uint8_t> as_bytes_view(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline Document document_from_tree(const std::string& tree_json, const std::string& lang = "en") {
  auto tree = ov_model::pm::PmNode::from_json(Json::parse(tree_json));
  if (!tree) std::abort();
  auto d = Document::from_pm(*tree, lang);
  if (!d) {
    ADD_FAILURE() << d.error().text();
    return Document{};
  }
  return std::move(*d);
}

inline Document sample_document(const std::string& text = "Hello") {
  return document_from_tree(
      R"({"type":"doc","content":[{"type":"paragraph","attrs":{"id":"01JC0000000000000000000001",)"
      R"("style":"body","local":null},"content":[{"type":"text","text":")" +
      text + R"("}]}]})");
}

// Text that does not compress: the CRDT library compresses large bodies, and these tests need
// updates whose size follows the text's length.
inline std::string noise(std::size_t n, std::uint64_t seed = 1) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out(n, ' ');
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ULL + 1;
  for (auto& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = kAlphabet[x & 63];
  }
  return out;
}

// An edit of the live document: one value under a key of a root map of its own.
inline void edit(Store& store, const std::string& key, const std::string& value) {
  ASSERT_TRUE(store.doc().root_map("test").set(key, ov_crdt::Value(value)));
  ASSERT_TRUE(store.doc().commit());
}

inline std::optional<std::string> value_of(ov_crdt::Doc& doc, const std::string& key) {
  auto e = doc.root_map("test").get(key);
  if (auto* v = std::get_if<ov_crdt::Value>(&e); v && v->type() == ov_crdt::Value::Type::String) {
    return v->as_string();
  }
  return std::nullopt;
}

// A plain SQLite connection to a file, as another program would open it.
class RawDb {
 public:
  explicit RawDb(const std::filesystem::path& p) {
    if (sqlite3_open_v2(p.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) std::abort();
    sqlite3_busy_timeout(db_, 2000);
  }
  ~RawDb() { sqlite3_close(db_); }
  // Runs SQL; answers "" on success or SQLite's error message.
  std::string exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return "";
    std::string msg = err ? err : "error";
    sqlite3_free(err);
    return msg;
  }
  std::int64_t count(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return n;
  }
  void insert_op(std::int64_t saved_ms, const Bytes& bytes) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO ops(saved_ms, bytes) VALUES (?1, ?2)", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, saved_ms);
    sqlite3_bind_blob(st, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) std::abort();
    sqlite3_finalize(st);
  }
  std::vector<Bytes> blobs(const std::string& sql) {
    std::vector<Bytes> out;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, 0));
      out.emplace_back(p, p + sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    return out;
  }
  sqlite3* raw() { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A guard for a second writer in the same test: the lock file would refuse it otherwise.
class NoGuard final : public WriterGuard {
 public:
  bool held() const override { return false; }
};

inline Access second_writer() { return Access::Guard{std::make_unique<NoGuard>()}; }

// An update of an independent document (its own peer, no dependencies) setting one key.
inline Bytes independent_update(ov_crdt::PeerId peer, const std::string& key, const std::string& value) {
  ov_crdt::Doc d(peer);
  (void)d.root_map("other").set(key, ov_crdt::Value(value));
  (void)d.commit();
  return *d.export_updates(ov_crdt::VersionVector{});
}

}  // namespace ov_store::test
