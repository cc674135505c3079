/*
 * Chooses the folder for the program's data and brings over the state and fonts of an earlier
 * installation. `OV_DATA` decides alone when it is set; otherwise the portable folder, the user's
 * data folders and the documents folder are tried in that order, and the first one that accepts a
 * test file wins. A folder in the temporary directory is the last resort and has to pass stricter
 * checks. Copying a tree never replaces files that are already in the target.
 */
#include "ov_app/data_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "ov_app/app.hpp"
#include "ov_app/shell_config.hpp"
#include "ov_store/files.hpp"
#include "ov_webview/folders.hpp"

namespace ov_app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view fallback_folder_name = "Orvane";
constexpr std::string_view portable_folder_name = "Orvane data";

std::optional<fs::path> ov_data() {
  const char* v = std::getenv("OV_DATA");
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// Looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists_at(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// A folder as the file system knows it, to see when a walk comes back to one.
struct FolderId {
  dev_t device;
  ino_t inode;
  bool operator==(const FolderId&) const = default;
};

// Follows links, so a link to a folder has the same id as the folder.
std::optional<FolderId> folder_id(const fs::path& p) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;
  return FolderId{st.st_dev, st.st_ino};
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// `entered` holds the source and target ids of the folders on the current path down. Copying `a`
// into `a/b` shows why both are needed: the walk of `a` meets `b`, whose id is already there as a
// target, and stops with an error instead of nesting without end.
std::expected<void, std::error_code> copy_into(const fs::path& source, const fs::path& target,
                                               std::vector<FolderId>& entered) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return std::unexpected(ec);
  // Both the folders walked and the folders written count: a link to either, below them,
  // would copy a tree into itself.
  auto source_id = folder_id(source);
  auto target_id = folder_id(target);
  if (!source_id || !target_id) return std::unexpected(last_error());
  for (const auto& id : entered)
    if (id == *source_id) return std::unexpected(std::make_error_code(std::errc::too_many_symbolic_link_levels));
  std::size_t mark = entered.size();
  entered.push_back(*source_id);
  entered.push_back(*target_id);

  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(ec);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    std::error_code sec;
    auto st = fs::status(from, sec);  // follows links
    if (sec) continue;                // an entry that cannot be read is passed over
    if (fs::is_directory(st)) {
      if (auto r = copy_into(from, to, entered); !r) return r;
      continue;
    }
    if (exists_at(to)) continue;
    std::error_code cec;
    fs::copy_file(from, to, fs::copy_options::none, cec);
    if (cec) return std::unexpected(cec);
  }
  // A failed `increment` also turns the iterator into the end one, so the loop may finish without
  // its own check seeing the error.
  if (ec) return std::unexpected(ec);
  // Forgets this branch, so two sibling links to one folder are both copied; only a folder inside
  // itself is refused.
  entered.resize(mark);
  return {};
}

}  // namespace

std::optional<fs::path> data_dir(App& app) { return app.data_dir(); }

// For `/apps/X.app/Contents/bin/x` the folder is looked for in `/apps`, beside the bundle; for
// `/opt/x/x`, with no `.app` on the way up, in `/opt/x`. It is not created: its presence is what
// selects portable use.
std::optional<fs::path> portable_dir_beside(const fs::path& executable) {
  if (!executable.has_parent_path()) return std::nullopt;
  fs::path base = executable.parent_path();
  for (fs::path p = executable; !p.empty(); p = p.parent_path()) {
    if (p.extension() == ".app") {
      if (!p.has_parent_path()) return std::nullopt;
      base = p.parent_path();
      break;
    }
    // The root is its own parent, so the walk would not end without this.
    if (p == p.parent_path()) break;
  }
  fs::path folder = base / portable_folder_name;
  if (!is_folder(folder)) return std::nullopt;
  return folder;
}

std::optional<fs::path> portable_dir(App& app) {
  auto exe = app.executable();
  if (!exe) return std::nullopt;
  return portable_dir_beside(*exe);
}

// Tests by creating a real file, with the process id in its name to keep two running programs
// apart. The folder is created if needed and remains even when the test fails.
bool writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !is_folder(folder)) return false;
  fs::path probe = folder / (".write-check-" + std::to_string(::getpid()));
  auto fd = ov_store::files::create_exclusive(probe);
  if (!fd) return false;
  ::close(*fd);
  fs::remove(probe, ec);
  return true;
}

// `lstat` does not follow links, so a link at this name is refused, as is a folder of another user
// or one that group or others can write to.
bool private_folder(const fs::path& folder) {
  std::error_code ec;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::optional<fs::path> find_data_dir(const std::optional<fs::path>& portable) {
  if (auto d = ov_data()) {
    std::error_code ec;
    fs::create_directories(*d, ec);  // a folder that cannot be made still is the choice
    return d;
  }
  std::vector<fs::path> candidates;
  if (portable) candidates.push_back(*portable);
  if (auto d = ov_webview::app_data_dir(data_folder_name)) candidates.push_back(*d);
  // On this desktop the local data folder is the same folder; it is tried once.
  if (auto d = ov_webview::app_local_data_dir(data_folder_name);
      d && (candidates.empty() || candidates.back() != *d))
    candidates.push_back(*d);
  if (auto d = ov_webview::documents_dir()) candidates.push_back(*d / fallback_folder_name);
  for (const auto& c : candidates)
    if (writable(c)) return c;
  fs::path temp = ov_webview::temp_dir() / fallback_folder_name;
  // `private_folder` has to come first: `writable` would create the folder with the default
  // permissions, which under a umask of 0002 leave it writable by the group.
  if (private_folder(temp) && writable(temp)) return temp;
  return std::nullopt;
}

// Run this before the state is first stored, because a `state.json` in the current folder ends it.
// That file is copied last and so marks completion: if a run stops during the fonts, the next one
// starts again and passes over the fonts already there. A failed font copy does not hold back the
// state.
void take_over_earlier(App& app) {
  auto current = ov_webview::app_data_dir(data_folder_name);
  if (!current || !current->has_parent_path()) return;
  fs::path earlier = current->parent_path() / earlier_data_folder_name;
  if (smoke_mode() || std::getenv("OV_DATA") || portable_dir(app)) return;
  if (exists_at(*current / "state.json")) return;
  std::error_code ec;
  if (!fs::is_regular_file(earlier / "state.json", ec)) return;
  if (is_folder(earlier / "fonts")) (void)copy_tree(earlier / "fonts", *current / "fonts");
  fs::create_directories(*current, ec);
  if (ec || !is_folder(*current)) return;
  fs::copy_file(earlier / "state.json", *current / "state.json", fs::copy_options::none, ec);
}

std::expected<void, std::error_code> copy_tree(const fs::path& source, const fs::path& target) {
  std::vector<FolderId> entered;
  return copy_into(source, target, entered);
}

}  // namespace ov_app
