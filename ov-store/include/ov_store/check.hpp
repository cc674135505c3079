#pragma once
// The integrity check of a document file, as `ov-doc check` runs it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ov_store {

struct CheckReport {
  std::vector<std::string> problems;  // one sentence each; empty when the file is sound
  std::uint64_t ops = 0;
  std::uint64_t snapshots = 0;
  std::uint64_t versions = 0;
  bool ok() const { return problems.empty(); }
  // One summary line: "{path}: ok (…)" or "{path}: {n} problem(s)".
  std::string summary(const std::filesystem::path& path) const;
};

// Opens the file read-only (no writer lock) and checks: SQLite's integrity check, that the
// document opens, that every snapshot's bytes match their hash and can be read, and that every
// named version can be read and matches its recorded hash.
CheckReport check_file(const std::filesystem::path& path);

}  // namespace ov_store
