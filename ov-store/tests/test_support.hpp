/*
 * Makes a uniquely named directory that lives as long as its TempDir object, and reads, writes and
 * lists files as raw bytes and bare names.
 */
#pragma once
// Shared helpers of the store's tests: a fresh folder per test and a controllable clock.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ov_model/test_env.hpp"
#include "ov_store/model_seam.hpp"

namespace ov_store::test {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ov-store-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the template must be a writable string.
    char* made = ::mkdtemp(tmpl.data());
    if (made == nullptr) std::abort();
    path_ = made;
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would terminate the test run.
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A clock the test sets, with reproducible randomness.
using FakeEnv = ov_model::env::TestEnv;

// A file that cannot be opened reads as "", the same as an empty one.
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
  // directory_iterator gives no fixed order; sorting lets callers compare whole lists.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ov_store::test
