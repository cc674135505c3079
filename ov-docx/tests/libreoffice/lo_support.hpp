// What the LibreOffice tests share: running a command with its output, files in and out, a
// temporary folder, and one headless LibreOffice conversion with a profile of its own.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace ov_docx::test::lo {

namespace fs = std::filesystem;

// The command's standard output and error, with its exit status appended when it is not 0.
inline std::string run_command(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "cannot start: " + command;
  std::string out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  if (int status = ::pclose(pipe); status != 0) out += "\n[exit status " + std::to_string(status) + "]";
  return out;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool have(const char* program) {
  return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// A new folder under the system's temporary folder, removed with everything in it at the end.
struct TempDir {
  fs::path dir;
  explicit TempDir(const std::string& prefix) {
    std::string tmpl = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(tmpl.data())) dir = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Converts the named files of `dir` to `to` into `outdir` in one LibreOffice start, with a user
// profile inside `dir` so that no other LibreOffice run or user setting takes part. Gives the log.
inline std::string convert(const fs::path& dir, const std::vector<std::string>& names, const std::string& to,
                           const fs::path& outdir) {
  std::string files;
  for (const auto& n : names) files += " '" + n + "'";
  return run_command("cd '" + dir.string() + "' && soffice -env:UserInstallation=file://" + (dir / "profile").string() +
                     " --headless --norestore --convert-to " + to + " --outdir '" + outdir.string() + "'" + files);
}

}  // namespace ov_docx::test::lo
