#pragma once
// The writer lock: an exclusive advisory lock on ".{name}.lock" beside the document, holding a
// record of who has it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "ov_store/error.hpp"
#include "ov_store/model_seam.hpp"

namespace ov_store {

// A held writer lock on a document file, kept boxed in a Store.
class WriterGuard {
 public:
  virtual ~WriterGuard() = default;
  // True when the operating system's lock is held; false when the file system has no advisory
  // locks and only the lock file marks the writer.
  virtual bool held() const = 0;
};

class DocLock final : public WriterGuard {
 public:
  static std::expected<DocLock, StoreError> acquire(const std::filesystem::path& document,
                                                    const EnvHandle& env);

  DocLock(DocLock&& other) noexcept;
  DocLock& operator=(DocLock&&) = delete;
  DocLock(const DocLock&) = delete;
  ~DocLock() override;

  bool held() const override { return held_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  DocLock(int fd, std::filesystem::path path, bool held)
      : fd_(fd), path_(std::move(path)), held_(held) {}
  int fd_ = -1;
  std::filesystem::path path_;
  bool held_ = false;
};

// ".{name}.lock" in the document's folder.
std::filesystem::path lock_path(const std::filesystem::path& document);
// Whether the open descriptor and the path are the same file (device and inode).
bool same_file(int fd, const std::filesystem::path& path);
// The user name and the host name written into the holder record.
std::string user();
std::string host();

// The holder description built from a lock file's content, at time `now_ms`, as seen by a
// process of `own_user` on `own_host`.
std::string describe(std::string_view content, std::int64_t now_ms, std::string_view own_user,
                     std::string_view own_host);

// The holder record written into a lock file.
std::string holder_record(std::string_view user, std::string_view host, std::uint32_t pid,
                          std::int64_t since_ms);

}  // namespace ov_store
