/*
 * Works out the user's data, documents, runtime and temporary folders from environment variables,
 * with usual places under the home folder or /tmp as fallbacks. An empty variable counts as unset,
 * and no folder is created here.
 */
#include "ov_webview/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace ov_webview {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

// XDG variables only count when they hold an absolute path.
std::optional<fs::path> env_dir(const char* name) {
  auto v = env(name);
  if (!v || (*v)[0] != '/') return std::nullopt;
  return fs::path(*v);
}

}  // namespace

// HOME wins even when it is relative; the password database is asked only when HOME is unset or
// empty.
std::optional<fs::path> home_dir() {
  if (auto h = env("HOME")) return fs::path(*h);
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return fs::path(pw->pw_dir);
  return std::nullopt;
}

std::optional<fs::path> app_data_dir(std::string_view name) {
  if (auto d = env_dir("XDG_DATA_HOME")) return *d / name;
  if (auto h = home_dir()) return *h / ".local" / "share" / name;
  return std::nullopt;
}

std::optional<fs::path> app_local_data_dir(std::string_view name) { return app_data_dir(name); }

std::optional<fs::path> default_data_dir(std::string_view name) {
  // Unlike the XDG variables, OV_DATA may be a relative path, and it is the whole folder: `name`
  // is not appended.
  if (auto d = env("OV_DATA")) return fs::path(*d);
  return app_data_dir(name);
}

std::optional<fs::path> documents_dir() {
  auto home = home_dir();
  fs::path config;
  if (auto c = env_dir("XDG_CONFIG_HOME"))
    config = *c;
  else if (home)
    config = *home / ".config";
  if (!config.empty()) {
    std::ifstream in(config / "user-dirs.dirs");
    for (std::string line; std::getline(in, line);) {
      static const std::string key = "XDG_DOCUMENTS_DIR=";
      if (!line.starts_with(key)) continue;
      std::string v = line.substr(key.size());
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      if (v.starts_with("$HOME")) {
        if (!home) break;
        // With the home folder /home/u, "$HOME/Papers" becomes "/home/u/Papers"; 5 is the length
        // of "$HOME".
        v = home->string() + v.substr(5);
      }
      // Only an absolute result counts; anything else ends the search and gives the Documents
      // fallback.
      if (!v.empty() && v[0] == '/') return fs::path(v);
      break;
    }
  }
  if (home) return *home / "Documents";
  return std::nullopt;
}

std::optional<fs::path> runtime_dir() {
  auto d = env_dir("XDG_RUNTIME_DIR");
  std::error_code ec;
  if (d && fs::is_directory(*d, ec)) return d;
  return std::nullopt;
}

fs::path temp_dir() {
  if (auto t = env_dir("TMPDIR")) return *t;
  return "/tmp";
}

}  // namespace ov_webview
