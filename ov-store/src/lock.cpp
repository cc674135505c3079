/*
 * Marks a document as open by means of an flock on a hidden lock file named after it.
 * DocLock::acquire opens that file, locks it without waiting, makes sure the path still leads to
 * it and then writes a record of user, host, process and time. When the lock is taken, it reads
 * the holder's record instead, and describe() turns that into the words of the Locked error. The
 * destructor removes the file and then lets go of the lock.
 */
#include "ov_store/lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <vector>

#include "ov_model/utf8.hpp"
#include "posix_io.hpp"
#include "text_util.hpp"

namespace ov_store {

namespace {

using detail::last_error;
using detail::write_all;

constexpr int kAttempts = 4;
// A holder record is a few short lines; anything longer is not read in full.
constexpr std::size_t kMaxRecord = 64 * 1024;

// Reads with pread, which leaves the file offset alone. A read error gives an empty record, for
// which describe() has a general phrase.
std::string read_record(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  while (out.size() < kMaxRecord) {
    ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  // Short reads can overshoot the bound: 100 bytes followed by 16 full buffers make 65636, which
  // is cut to 65536.
  if (out.size() > kMaxRecord) out.resize(kMaxRecord);
  return out;
}

// The rest of the first line that starts with "key=", if any.
std::optional<std::string_view> record_value(std::string_view content, std::string_view key) {
  std::size_t pos = 0;
  while (pos <= content.size()) {
    std::size_t end = content.find('\n', pos);
    std::string_view line =
        content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The "=" must follow the key directly, so "user" does not match "username=x". A key with
    // nothing after the "=" gives an empty value, not a missing one.
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == '=') {
      return line.substr(key.size() + 1);
    }
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}


}  // namespace

std::filesystem::path lock_path(const std::filesystem::path& document) {
  return detail::sibling(document, detail::concat({".", detail::file_name_text(document), ".lock"}));
}

// Compares device and inode, which tell whether the name still leads to the open file. A missing
// path counts as different.
bool same_file(int fd, const std::filesystem::path& path) {
  struct stat a {}, b {};
  if (::fstat(fd, &a) != 0) return false;
  if (::stat(path.c_str(), &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string user() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* v = std::getenv(name);
    // A value that is not valid UTF-8 is passed over for the next name; with none left the result
    // is empty.
    if (v != nullptr && ov_model::utf8::is_valid(v)) return v;
  }
  return {};
}

std::string host() {
  char buf[256];
  if (::gethostname(buf, sizeof buf) != 0) return {};
  // A name cut to fit may lack its terminating zero, so the scan also stops at the end of the
  // buffer.
  std::size_t n = 0;
  while (n < sizeof buf && buf[n] != '\0') ++n;
  return ov_model::utf8::lossy(std::string_view(buf, n));
}

// Writes one key=value per line, the layout record_value() searches; the keys must match those
// describe() asks for.
std::string holder_record(std::string_view user, std::string_view host, std::uint32_t pid,
                          std::int64_t since_ms) {
  std::string r;
  r += "user=";
  r += user;
  r += "\nhost=";
  r += host;
  r += "\npid=" + std::to_string(pid) + "\nsince_ms=" + std::to_string(since_ms) + "\n";
  return r;
}

// Each field adds its phrase only if present, so an empty or half-written record still gives a
// usable text.
std::string describe(std::string_view content, std::int64_t now_ms, std::string_view own_user,
                     std::string_view own_host) {
  std::string d = "another window or program";
  if (auto pid = record_value(content, "pid")) d = "process " + std::string(*pid);
  if (auto u = record_value(content, "user"); u && !u->empty() && *u != own_user) {
    d += " of ";
    d += *u;
  }
  if (auto h = record_value(content, "host")) {
    if (*h == own_host) {
      d += " on this computer";
    } else if (!h->empty()) {
      d += " on ";
      d += *h;
    }
  }
  if (auto s = record_value(content, "since_ms")) {
    if (auto since = detail::parse_i64(*s)) {
      std::int64_t age = 0;
      // A clock far in the past and a record far in the future must not overflow.
      if (__builtin_sub_overflow(now_ms, *since, &age) || age < 0) {
        // With now 10 and a record at INT64_MIN the difference overflows and the age becomes
        // INT64_MAX. A record from the future gives 0 and reads as "just now".
        age = (now_ms >= 0 && *since < 0) ? INT64_MAX : 0;
      }
      std::int64_t minutes = age / 60000;
      if (minutes == 0) {
        d += ", opened just now";
      } else if (minutes == 1) {
        d += ", opened a minute ago";
      } else if (age < 7'200'000) {
        // Minutes are used below two hours: 7'199'999 ms gives 119 minutes, 7'200'000 ms gives 2
        // hours.
        d += ", opened " + std::to_string(minutes) + " minutes ago";
      } else {
        d += ", opened " + std::to_string(age / 3'600'000) + " hours ago";
      }
    }
  }
  return d;
}

std::expected<DocLock, StoreError> DocLock::acquire(const std::filesystem::path& document,
                                                    const EnvHandle& env) {
  std::filesystem::path lp = lock_path(document);
  int fd = -1;
  bool held = false;
  bool matched = false;
  for (int attempt = 0; attempt < kAttempts && !matched; ++attempt) {
    // An existing lock file is normal, so there is no O_EXCL. O_CLOEXEC matters because a program
    // started from here would otherwise inherit the descriptor and keep the lock alive.
    fd = ::open(lp.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(StoreError::io(last_error()));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held = true;
    } else if (errno == EWOULDBLOCK) {
      std::string holder = describe(read_record(fd), env->now_ms(), user(), host());
      ::close(fd);
      return std::unexpected(StoreError::Locked{document, std::move(holder)});
    } else if (errno == EOPNOTSUPP || errno == ENOTSUP) {
      // The file system has no flock. The open goes on and the record is still written, but held_
      // stays false for the destructor.
      held = false;
    } else {
      auto ec = last_error();
      ::close(fd);
      return std::unexpected(StoreError::io(ec));
    }
    // A closing holder deletes the lock file, perhaps between our open and our flock. A lock on
    // the deleted file would keep nobody out, so the next round opens the name again.
    if (same_file(fd, lp)) {
      matched = true;
    } else {
      ::close(fd);
      fd = -1;
    }
  }
  if (!matched) {
    return std::unexpected(
        StoreError::Locked{document, "another program that keeps replacing its lock"});
  }
  std::string record =
      holder_record(user(), host(), static_cast<std::uint32_t>(::getpid()), env->now_ms());
  auto fail = [&]() -> std::expected<DocLock, StoreError> {
    // Saved before close(), which can change errno.
    auto ec = last_error();
    ::close(fd);
    return std::unexpected(StoreError::io(ec));
  };
  // A longer record from an earlier holder would otherwise leave its tail behind the new one.
  if (::ftruncate(fd, 0) != 0) return fail();
  if (::lseek(fd, 0, SEEK_SET) < 0) return fail();
  if (auto w = write_all(fd, record); !w) {
    ::close(fd);
    return std::unexpected(StoreError::io(w.error()));
  }
  if (::fsync(fd) != 0) return fail();
  return DocLock(fd, std::move(lp), held);
}

DocLock::DocLock(DocLock&& other) noexcept
    : fd_(other.fd_), path_(std::move(other.path_)), held_(other.held_) {
  // Without this the moved-from object's destructor would delete the lock file and release a lock
  // now owned by the new object.
  other.fd_ = -1;
}

DocLock::~DocLock() {
  if (fd_ < 0) return;
  // The name goes while the lock is still held; after unlocking, another process could lock this
  // file and then lose its name. Without a lock of our own, the name is removed only if it still
  // leads to our file.
  if (held_ || same_file(fd_, path_)) ::unlink(path_.c_str());
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
}

}  // namespace ov_store
