#pragma once
// Whole-file writes: a temporary sibling, flushed, renamed over the target, the folder flushed;
// and consistent copies of document files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <system_error>

#include "ov_store/error.hpp"

namespace ov_store::files {

// The temporary path beside the target: ".{name}.partial-{pid}-{counter}" with a process-wide
// counter, so no two calls in one process get the same name.
std::filesystem::path partial(const std::filesystem::path& target);

// Writes the bytes through a temporary sibling and renames it over the target. The target is
// untouched on failure and the temporary file is removed.
std::expected<void, std::error_code> write_whole(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes);

// Flushes the folder holding `path`; a bare file name flushes nothing. Never fails.
void sync_folder(const std::filesystem::path& path);

// A consistent copy of a document file that may be open and changing, written through a
// temporary sibling of the destination and renamed over it.
std::expected<void, StoreError> copy_document(const std::filesystem::path& source,
                                              const std::filesystem::path& destination);

// Creates `path` as a new empty regular file for writing: a stale file of that name (or a
// symbolic link) is removed first, and the new one is created exclusively without following
// links. Answers the open descriptor.
std::expected<int, std::error_code> create_exclusive(const std::filesystem::path& path);

}  // namespace ov_store::files
