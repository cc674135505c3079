#pragma once
// Shared helpers of the store's tests: a fresh folder per test and a controllable clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ov_store/model_seam.hpp"

namespace ov_store::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ov-store-XXXXXX").string();
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A clock the test sets; randomness from a counter so ids differ.
class FakeEnv final : public Env {
 public:
  explicit FakeEnv(std::int64_t now = 1'790'000'000'000) : now_(now) {}
  std::int64_t now_ms() const override { return now_.load(); }
  void fill_random(std::span<std::uint8_t> out) const override {
    std::uint64_t x = seed_.fetch_add(0x9E3779B97F4A7C15ULL) + 0x9E3779B97F4A7C15ULL;
    for (auto& b : out) {
      x ^= x >> 31;
      x *= 0xBF58476D1CE4E5B9ULL;
      b = static_cast<std::uint8_t>(x >> 56);
    }
  }
  void set(std::int64_t now) { now_ = now; }
  void advance(std::int64_t ms) { now_ += ms; }

 private:
  std::atomic<std::int64_t> now_;
  mutable std::atomic<std::uint64_t> seed_{1};
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const std::filesystem::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

inline std::vector<std::filesystem::path> entries(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ov_store::test
