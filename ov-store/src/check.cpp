/*
 * Examines a document file through read-only opens and gathers what it finds as lines in a
 * CheckReport. check_file reads the file in two ways: a connection of its own runs SQLite's
 * integrity check and tests the raw snapshot rows, and a Store loads the document and its
 * versions. Only a failure to open ends the check early; later problems are added to the list and
 * the next test still runs.
 */
#include "ov_store/check.hpp"

#include "ov_store/sha256.hpp"
#include "store_impl.hpp"

namespace ov_store {

std::string CheckReport::summary(const std::filesystem::path& path) const {
  if (ok()) {
    return path.string() + ": ok (" + std::to_string(ops) + " saves, " + std::to_string(snapshots) +
           " snapshots, " + std::to_string(versions) + " versions)";
  }
  return path.string() + ": " + std::to_string(problems.size()) +
         (problems.size() == 1 ? " problem" : " problems");
}

CheckReport check_file(const std::filesystem::path& path) {
  CheckReport report;
  auto store = Store::open_read_only(path);
  if (!store) {
    report.problems.push_back(store.error().text());
    return report;
  }
  auto conn = sql::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) {
    report.problems.push_back(StoreError::sql(conn.error()).text());
    return report;
  }
  conn->busy_timeout(2000);
  // A read transaction, so that every count and row below comes from one state of the file.
  (void)conn->exec("BEGIN");
  if (auto st = conn->prepare("PRAGMA integrity_check")) {
    for (;;) {
      auto row = st->step();
      if (!row) {
        report.problems.push_back(StoreError::sql(row.error()).text());
        break;
      }
      if (!*row) break;
      std::string line = st->text(0);
      // SQLite answers with the single row "ok" when it finds nothing, and otherwise with rows
      // that describe what it found.
      if (line != "ok") report.problems.push_back("integrity check: " + line);
    }
  }
  if (auto n = conn->query_int("SELECT count(*) FROM ops")) report.ops = static_cast<std::uint64_t>(n->value_or(0));
  if (auto st = conn->prepare("SELECT seq, sha256, bytes FROM snapshots ORDER BY seq")) {
    for (;;) {
      auto row = st->step();
      if (!row || !*row) break;
      ++report.snapshots;
      std::string seq = std::to_string(st->int64(0));
      auto bytes = st->blob_view(2);
      if (sha256_hex(bytes) != st->text(1)) {
        report.problems.push_back("snapshot " + seq + " does not match its checksum");
        // Bytes that fail their checksum are not imported, so one altered snapshot is reported
        // once.
        continue;
      }
      // A fresh document for each snapshot, so that each has to import without help from the
      // others.
      ov_crdt::Doc doc;
      configure_doc(doc);
      if (auto r = doc.import(bytes); !r) {
        report.problems.push_back("snapshot " + seq + " cannot be read: " + r.error().message);
      }
    }
  }
  if (auto doc = store->document(); !doc) report.problems.push_back(doc.error().text());
  if (auto list = store->versions()) {
    report.versions = list->size();
    for (const auto& v : *list) {
      // Content and frontiers are tested separately, so one version can add two problems.
      if (auto d = store->version_document(v.id); !d) report.problems.push_back(d.error().text());
      if (auto f = store->version_frontiers(v.id); !f) report.problems.push_back(f.error().text());
    }
  } else {
    report.problems.push_back(list.error().text());
  }
  conn->rollback_quietly();
  return report;
}

}  // namespace ov_store
