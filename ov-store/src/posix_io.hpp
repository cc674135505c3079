#pragma once
// POSIX calls the store's file code shares.

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <system_error>

namespace ov_store::detail {

inline std::error_code last_error() { return {errno, std::system_category()}; }

// Writes every byte, retrying after signals and short writes.
inline std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}
inline std::expected<void, std::error_code> write_all(int fd, std::string_view text) {
  return write_all(fd, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace ov_store::detail
