#pragma once
// Dated copies of each document outside its own folder: one folder per document id under the
// backups root, a copy at most every ten minutes while the document keeps being saved, thinned
// to the twelve newest plus the newest of each of the seven days before today.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ov_core/backup_names.hpp"
#include "ov_core/error.hpp"

namespace ov_core::backups {

// A copy and its time: the file's modification time in ms since 1970 (0 before 1970).
struct Copy {
  std::filesystem::path path;
  std::int64_t ms = 0;
  friend bool operator==(const Copy&, const Copy&) = default;
};

// The least time between two copies.
inline constexpr std::int64_t kInterval = 600'000;
// Copies kept whatever their dates.
inline constexpr std::size_t kNewest = 12;
// Days before today that keep their newest copy.
inline constexpr int kDays = 7;

// The copies in the folder, newest first (equal times in the folder's order). A folder that
// cannot be read has none; entries that cannot be read are left out.
std::vector<Copy> copies(const std::filesystem::path& folder, std::string_view stem);

// Makes a copy when one is due, then thins the copies; answers the new copy's path, or none
// when no copy was due.
Result<std::optional<std::filesystem::path>> back_up_if_due(const std::filesystem::path& root,
                                                            const std::filesystem::path& document,
                                                            std::string_view id,
                                                            std::optional<std::int64_t> last_saved_ms,
                                                            std::int64_t now_ms);

// Copies a backup into a new document file beside the document it belongs to, named after the
// copy ("{}.ovdoc", else "{} 2.ovdoc", "{} 3.ovdoc", …), never replacing a file; answers its path.
Result<std::filesystem::path> restore_backup(const std::filesystem::path& copy,
                                             const std::filesystem::path& document);

}  // namespace ov_core::backups
