#include "ov_store/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "schema.hpp"
#include "sqlite.hpp"
#include "ov_model/utf8.hpp"
#include "posix_io.hpp"
#include "text_util.hpp"

namespace ov_store::files {

namespace {

using detail::last_error;
using detail::write_all;

std::atomic<std::uint64_t> g_partial_counter{0};

void remove_quietly(const std::filesystem::path& p) { ::unlink(p.c_str()); }

}  // namespace

std::filesystem::path partial(const std::filesystem::path& target) {
  std::uint64_t n = g_partial_counter.fetch_add(1, std::memory_order_relaxed);
  std::string name = detail::concat({".", detail::file_name_text(target), ".partial-",
                                     std::to_string(static_cast<std::uint32_t>(::getpid())), "-",
                                     std::to_string(n)});
  return detail::sibling(target, name);
}

std::expected<int, std::error_code> create_exclusive(const std::filesystem::path& path) {
  // A name left by a crashed write is reused later: remove whatever is there (a symbolic link is
  // removed itself, never followed), then create the file so that nobody else's file or link can
  // be written through.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(last_error());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return std::unexpected(last_error());
  }
  return std::unexpected(std::error_code(EEXIST, std::system_category()));
}

std::expected<void, std::error_code> write_whole(const std::filesystem::path& target,
                                                 std::span<const std::uint8_t> bytes) {
  std::filesystem::path temp = partial(target);
  auto fd = create_exclusive(temp);
  if (!fd) {
    // The name may hold a file that we could not replace; it is not ours to remove.
    return std::unexpected(fd.error());
  }
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    remove_quietly(temp);
    return std::unexpected(ec);
  };
  if (auto w = write_all(*fd, bytes); !w) {
    ::close(*fd);
    return fail(w.error());
  }
  if (::fsync(*fd) != 0) {
    auto ec = last_error();
    ::close(*fd);
    return fail(ec);
  }
  if (::close(*fd) != 0) return fail(last_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(last_error());
  sync_folder(target);
  return {};
}

void sync_folder(const std::filesystem::path& path) {
  std::filesystem::path parent = path.parent_path();
  if (parent.empty()) return;
  int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::expected<void, StoreError> copy_document(const std::filesystem::path& source,
                                              const std::filesystem::path& destination) {
  auto conn = sql::Connection::open(source, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return std::unexpected(StoreError::sql(conn.error()));
  conn->busy_timeout(5000);
  auto app = conn->query_int("PRAGMA application_id");
  if (!app || !*app || static_cast<std::int32_t>(**app) != schema::kApplicationId) {
    return std::unexpected(StoreError::NotADocument{source});
  }

  std::filesystem::path temp = partial(destination);
  // SQLite writes the copy only into a missing or empty file. Creating the empty file here,
  // exclusively and without following links, keeps the copy from being written through a link
  // someone placed under the temporary name.
  auto fd = create_exclusive(temp);
  if (!fd) return std::unexpected(StoreError::io(fd.error()));
  struct stat created {};
  if (::fstat(*fd, &created) != 0) {
    auto ec = last_error();
    ::close(*fd);
    remove_quietly(temp);
    return std::unexpected(StoreError::io(ec));
  }
  ::close(*fd);

  auto fail = [&](StoreError e) -> std::expected<void, StoreError> {
    remove_quietly(temp);
    return std::unexpected(std::move(e));
  };

  {
    auto st = conn->prepare("VACUUM INTO ?1");
    if (!st) return fail(StoreError::sql(st.error()));
    st->bind(1, ov_model::utf8::lossy(temp.native()));
    if (auto r = st->run(); !r) return fail(StoreError::sql(r.error()));
  }

  int rfd = ::open(temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (rfd < 0) return fail(StoreError::io(last_error()));
  struct stat written {};
  if (::fstat(rfd, &written) != 0 || written.st_dev != created.st_dev ||
      written.st_ino != created.st_ino) {
    // The temporary name was replaced while SQLite wrote it: do not place a file we did not make.
    ::close(rfd);
    return fail(StoreError::io(std::error_code(EEXIST, std::system_category())));
  }
  if (::fsync(rfd) != 0) {
    auto ec = last_error();
    ::close(rfd);
    return fail(StoreError::io(ec));
  }
  ::close(rfd);
  if (::rename(temp.c_str(), destination.c_str()) != 0) return fail(StoreError::io(last_error()));
  sync_folder(destination);
  return {};
}

}  // namespace ov_store::files
