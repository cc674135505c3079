/*
 * Holds the SQL that lays out a document file. File creation runs kSchema and then kPeers inside
 * one transaction, and a writable open runs kPeers again.
 */
#include "schema.hpp"

namespace ov_store::schema {

// The plain CREATE statements fail if the objects exist, so this batch suits only a new file.
// Triggers abort updates and deletes on ops, versions and exports; snapshots has none, which lets
// old ones be pruned. The reference from exports to versions is enforced only on connections that
// turn foreign_keys on, as open_file does.
const char* const kSchema = R"sql(
CREATE TABLE meta (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;

CREATE TABLE ops (
  seq      INTEGER PRIMARY KEY,
  saved_ms INTEGER NOT NULL,
  bytes    BLOB NOT NULL
) STRICT;

CREATE TABLE snapshots (
  seq      INTEGER PRIMARY KEY,
  upto_op  INTEGER NOT NULL,
  saved_ms INTEGER NOT NULL,
  sha256   TEXT NOT NULL,
  bytes    BLOB NOT NULL
) STRICT;

CREATE TABLE versions (
  id             TEXT PRIMARY KEY,
  name           TEXT NOT NULL,
  created_ms     INTEGER NOT NULL,
  frontiers      BLOB NOT NULL,
  content_sha256 TEXT NOT NULL,
  state          BLOB NOT NULL
) STRICT;

CREATE TABLE exports (
  id         TEXT PRIMARY KEY,
  version_id TEXT NOT NULL REFERENCES versions(id),
  profile    TEXT NOT NULL,
  recipient  TEXT NOT NULL,
  file_name  TEXT NOT NULL,
  created_ms INTEGER NOT NULL,
  sha256     TEXT NOT NULL,
  size       INTEGER NOT NULL
) STRICT;

CREATE INDEX exports_by_sha256 ON exports(sha256);

CREATE TABLE blobs (
  sha256     TEXT PRIMARY KEY,
  media_type TEXT NOT NULL,
  bytes      BLOB NOT NULL
) STRICT;

CREATE TABLE settings (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
) STRICT;

CREATE TRIGGER ops_append_only_update BEFORE UPDATE ON ops FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'the history is append-only'); END;

CREATE TRIGGER ops_append_only_delete BEFORE DELETE ON ops FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'the history is append-only'); END;

CREATE TRIGGER versions_immutable_update BEFORE UPDATE ON versions FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'named versions are immutable'); END;

CREATE TRIGGER versions_immutable_delete BEFORE DELETE ON versions FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'named versions are immutable'); END;

CREATE TRIGGER exports_immutable_update BEFORE UPDATE ON exports FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'the export registry is immutable'); END;

CREATE TRIGGER exports_immutable_delete BEFORE DELETE ON exports FOR EACH ROW
BEGIN SELECT RAISE(ABORT, 'the export registry is immutable'); END;
)sql";

// IF NOT EXISTS makes repeated runs harmless to existing rows and adds the table to a file that
// lacks it. A column changed here would not reach files that already have the table.
const char* const kPeers = R"sql(
CREATE TABLE IF NOT EXISTS peers (
  peer          TEXT PRIMARY KEY,
  name          TEXT NOT NULL,
  first_seen_ms INTEGER NOT NULL
) STRICT;
)sql";

}  // namespace ov_store::schema
