#include "ov_core/backup_names.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "ov_model/utf8.hpp"

namespace ov_core::backups {

namespace {

namespace fs = std::filesystem;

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
  name += kCopyExtension;
  return name;
}

bool is_copy_name(const fs::path& file_name, std::string_view stem) {
  const fs::path name = file_name.filename();
  // A name with a leading dot is somebody's temporary or hidden file, unless the document's own
  // name begins with one: its copies could not be recognised otherwise, and would pile up.
  if (name.native().starts_with('.') && !stem.starts_with('.')) return false;
  if (name.extension().native() != kCopyExtension) return false;
  const std::string copy = ov_model::utf8::lossy(name.stem().native());
  if (copy.size() <= stem.size() || !copy.starts_with(stem) || copy[stem.size()] != ' ') return false;
  return parses_as_moment(std::string_view(copy).substr(stem.size() + 1));
}

std::optional<std::int64_t> local_day(std::int64_t ms) {
  if (auto t = local_time(ms)) return day_number(*t);
  return std::nullopt;
}

std::int64_t local_day_or_today(std::int64_t ms) { return day_number(local_time_or_now(ms)); }

}  // namespace ov_core::backups
