/*
 * Keeps dated copies of a document in a folder named from its id, thins them after each new copy,
 * and can put a copy back as a new file beside the document. back_up_if_due lists the copies,
 * judges by the newest one whether another is due, copies, then thins. A copy's age is its file's
 * modification time, not the moment written in its name. Restoring leaves the document itself
 * untouched.
 */
#include "ov_core/backups.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "ov_model/utf8.hpp"
#include "ov_store/files.hpp"
#include "ov_store/store.hpp"

namespace ov_core::backups {

namespace {

namespace fs = std::filesystem;

std::int64_t modified_ms(const struct stat& st) {
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return ms < 0 ? 0 : ms;
}

// Removes the copies the thinning does not keep; removal errors are ignored.
void thin(const fs::path& folder, std::string_view stem, std::int64_t now_ms) {
  const std::int64_t today = local_day_or_today(now_ms);
  std::set<std::int64_t> days;
  std::size_t position = 0;
  for (const auto& copy : copies(folder, stem)) {
    ++position;
    const auto day = local_day(copy.ms);
    if (position <= kNewest) {
      if (day) days.insert(*day);
      continue;
    }
    // The list runs newest first, so the first copy met for a day is that day's latest, and insert
    // refuses the later ones. Days already covered by the newest copies are in the set too. Beyond
    // those newest, further copies from today, from more than kDays back or without a local day
    // are removed.
    if (day && today - *day >= 1 && today - *day <= kDays && days.insert(*day).second) continue;
    std::error_code ignored;
    fs::remove(copy.path, ignored);
  }
}

}  // namespace

std::vector<Copy> copies(const fs::path& folder, std::string_view stem) {
  std::vector<Copy> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (!is_copy_name(path.filename(), stem)) continue;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;
    out.push_back({path, modified_ms(st)});
  }
  std::stable_sort(out.begin(), out.end(), [](const Copy& a, const Copy& b) { return a.ms > b.ms; });
  return out;
}

Result<std::optional<fs::path>> back_up_if_due(const fs::path& root, const fs::path& document, std::string_view id,
                                               std::optional<std::int64_t> last_saved_ms, std::int64_t now_ms) {
  const fs::path folder = backup_folder(root, id);
  const std::string stem = copy_stem(document);
  const auto existing = copies(folder, stem);
  if (!existing.empty()) {
    const std::int64_t newest = existing.front().ms;
    // With a copy at hand, another needs both a save after it and kInterval since it; an unknown
    // save time means not due.
    const bool due = last_saved_ms && *last_saved_ms > newest && now_ms - newest >= kInterval;
    if (!due) return std::optional<fs::path>{};
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(Error(ov_store::StoreError::io(ec)));
  fs::path target = folder / copy_name(stem, now_ms);
  if (auto copied = ov_store::files::copy_document(document, target); !copied) {
    return std::unexpected(Error(std::move(copied.error())));
  }
  thin(folder, stem, now_ms);
  return std::optional<fs::path>(std::move(target));
}

Result<fs::path> restore_backup(const fs::path& copy, const fs::path& document) {
  std::string name = ov_model::utf8::lossy(copy.stem().native());
  if (name.empty()) name = "Restored";
  const fs::path folder = document.parent_path();
  const fs::path first = folder / (name + std::string(kCopyExtension));

  // The copy goes to a name of our own first and is then placed under the first free name
  // without replacing anything, so a file that appears under that name meanwhile is kept.
  const fs::path temp = ov_store::files::partial(first);
  if (auto copied = ov_store::files::copy_document(copy, temp); !copied) {
    return std::unexpected(Error(std::move(copied.error())));
  }
  struct RemoveTemp {
    const fs::path& p;
    ~RemoveTemp() { ::unlink(p.c_str()); }
  } remove_temp{temp};

  // Tries "name", then "name 2", "name 3" and so on. lstat also sees a link that leads nowhere, so
  // such a name counts as taken. A name taken between this check and place answers Exists, and the
  // loop moves on.
  for (std::uint64_t n = 1; n <= UINT32_MAX; ++n) {
    const fs::path candidate =
        n == 1 ? first : folder / (name + " " + std::to_string(n) + std::string(kCopyExtension));
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    auto placed = ov_store::place(temp, candidate);
    if (placed) return candidate;
    if (!placed.error().is<ov_store::StoreError::Exists>()) return std::unexpected(Error(std::move(placed.error())));
  }
  return std::unexpected(Error(ov_store::StoreError::Exists{first}));
}

}  // namespace ov_core::backups
