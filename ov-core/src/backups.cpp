#include "ov_core/backups.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

#include "ov_model/utf8.hpp"
#include "ov_store/files.hpp"
#include "ov_store/store.hpp"

namespace ov_core::backups {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kExtension = ".ovdoc";

// The local time of a moment, within the four-digit years the copies' names can hold.
std::optional<std::tm> local_time(std::int64_t ms) {
  std::int64_t seconds = ms / 1000;
  if (ms % 1000 < 0) --seconds;
  const auto t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  const long year = tm.tm_year + 1900L;
  if (year < 0 || year > 9999) return std::nullopt;
  return tm;
}

std::int64_t system_now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The local time of the moment, or of the present when the moment is outside the calendar.
std::tm local_time_or_now(std::int64_t ms) {
  if (auto t = local_time(ms)) return *t;
  if (auto t = local_time(system_now_ms())) return *t;
  return std::tm{};
}

// Days since 1970-01-01 of a local calendar date.
std::int64_t day_number(const std::tm& tm) {
  using namespace std::chrono;
  const year_month_day date{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                            day{static_cast<unsigned>(tm.tm_mday)}};
  return sys_days(date).time_since_epoch().count();
}

std::optional<std::int64_t> local_day(std::int64_t ms) {
  if (auto t = local_time(ms)) return day_number(*t);
  return std::nullopt;
}

// Exactly "dddd-dd-dd dd.dd.dd", a real calendar date and a time of day.
bool parses_as_moment(std::string_view s) {
  constexpr std::string_view shape = "dddd-dd-dd dd.dd.dd";
  if (s.size() != shape.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool digit = s[i] >= '0' && s[i] <= '9';
    if (shape[i] == 'd' ? !digit : s[i] != shape[i]) return false;
  }
  auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  using namespace std::chrono;
  const year_month_day date{year{number(0, 4)}, month{static_cast<unsigned>(number(5, 2))},
                            day{static_cast<unsigned>(number(8, 2))}};
  // A leap second may be written as :60 where the system's time zones count them.
  return date.ok() && number(11, 2) <= 23 && number(14, 2) <= 59 && number(17, 2) <= 60;
}

std::int64_t modified_ms(const struct stat& st) {
  const std::int64_t ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  return ms < 0 ? 0 : ms;
}

// Removes the copies the thinning does not keep; removal errors are ignored.
void thin(const fs::path& folder, std::string_view stem, std::int64_t now_ms) {
  const std::int64_t today = day_number(local_time_or_now(now_ms));
  std::set<std::int64_t> days;
  std::size_t position = 0;
  for (const auto& copy : copies(folder, stem)) {
    ++position;
    const auto day = local_day(copy.ms);
    if (position <= kNewest) {
      if (day) days.insert(*day);
      continue;
    }
    if (day && today - *day >= 1 && today - *day <= kDays && days.insert(*day).second) continue;
    std::error_code ignored;
    fs::remove(copy.path, ignored);
  }
}

}  // namespace

fs::path backup_folder(const fs::path& root, std::string_view id) {
  std::string name;
  for (char c : id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) name.push_back(c);
  }
  return root / (name.empty() ? std::string("unnamed") : name);
}

std::string copy_stem(const fs::path& document) {
  std::string stem = ov_model::utf8::lossy(document.stem().native());
  return stem.empty() ? std::string("Document") : stem;
}

std::string copy_name(std::string_view stem, std::int64_t now_ms) {
  const std::tm t = local_time_or_now(now_ms);
  char moment[80];
  std::snprintf(moment, sizeof moment, "%04d-%02d-%02d %02d.%02d.%02d", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string name(stem);
  name += ' ';
  name += moment;
  name += kExtension;
  return name;
}

bool is_copy_name(const fs::path& file_name, std::string_view stem) {
  const fs::path name = file_name.filename();
  // A name with a leading dot is somebody's temporary or hidden file, unless the document's own
  // name begins with one: its copies could not be recognised otherwise, and would pile up.
  if (name.native().starts_with('.') && !stem.starts_with('.')) return false;
  if (name.extension().native() != kExtension) return false;
  const std::string copy = ov_model::utf8::lossy(name.stem().native());
  if (copy.size() <= stem.size() || !copy.starts_with(stem) || copy[stem.size()] != ' ') return false;
  return parses_as_moment(std::string_view(copy).substr(stem.size() + 1));
}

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
  const fs::path first = folder / (name + std::string(kExtension));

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

  for (std::uint64_t n = 1; n <= UINT32_MAX; ++n) {
    const fs::path candidate =
        n == 1 ? first : folder / (name + " " + std::to_string(n) + std::string(kExtension));
    struct stat st {};
    if (::lstat(candidate.c_str(), &st) == 0) continue;
    auto placed = ov_store::place(temp, candidate);
    if (placed) return candidate;
    if (!placed.error().is<ov_store::StoreError::Exists>()) return std::unexpected(Error(std::move(placed.error())));
  }
  return std::unexpected(Error(ov_store::StoreError::Exists{first}));
}

}  // namespace ov_core::backups
