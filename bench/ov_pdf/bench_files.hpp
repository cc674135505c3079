#pragma once
// Files for the PDF benchmarks: private copies of the shared PDFs in a temporary folder, their
// bytes, and programs run without a shell.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace ov_pdf_bench {

inline const std::filesystem::path kData = std::filesystem::path(OV_SHARED_DATA) / "pdf";
inline const char* const kFranchise = "cuad-goosehead-franchise-agreement.pdf";
inline const char* const kScan = "cuad-primeenergy-completion-liquidity-agreement-ocr.pdf";

inline const std::filesystem::path& dir() {
  static const std::filesystem::path d = [] {
    auto p = std::filesystem::temp_directory_path() / ("ov-pdf-source-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p);
    return p;
  }();
  return d;
}

// A private copy of a shared file.
inline std::filesystem::path copy(const char* name) {
  auto to = dir() / name;
  if (!std::filesystem::exists(to)) std::filesystem::copy_file(kData / name, to);
  return to;
}

inline std::vector<std::uint8_t> bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string s = ss.str();
  return {s.begin(), s.end()};
}

// A program with its arguments, through posix_spawn (no shell); true when it exits with 0.
inline bool run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace ov_pdf_bench
