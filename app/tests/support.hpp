#pragma once
// Helpers of the command layer's tests: a fresh folder, environment variables set for one test,
// per-user folders pointed into a sandbox, and calls through the fake shell.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "ov_app/app.hpp"
#include "ov_webview/fake_shell.hpp"

namespace ov_app::test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "ov-app-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets environment variables for one test and puts the old values back.
class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  void set(const std::string& k, const char* v) {
    if (!saved_.count(k)) {
      const char* old = std::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v)
      ::setenv(k.c_str(), v, 1);
    else
      ::unsetenv(k.c_str());
  }
  void set(const std::string& k, const fs::path& v) { set(k, v.c_str()); }
  ~Env() {
    for (auto& [k, v] : saved_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// Every per-user folder inside a fresh folder: home, XDG data and config, documents and the
// temporary folder; OV_DATA, OV_DOC and OV_SMOKE unset.
class Sandbox {
 public:
  Sandbox() {
    env.set("HOME", dir / "home");
    env.set("XDG_DATA_HOME", dir / "home/.local/share");
    env.set("XDG_CONFIG_HOME", dir / "home/.config");
    env.set("TMPDIR", dir / "tmp");
    fs::create_directories(dir / "tmp");
    env.set("OV_DATA", nullptr);
    env.set("OV_DOC", nullptr);
    env.set("OV_SMOKE", nullptr);
  }
  fs::path xdg_data() const { return dir / "home/.local/share/orvane"; }
  fs::path earlier() const { return dir / "home/.local/share/orvane-editor"; }

  TempDir dir;
  Env env;
};

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << s;
}

// A command layer on a fake shell, with the handlers of this build.
struct Layer {
  explicit Layer(AppOptions options = {.executable = fs::path("/nonexistent/bin/orvane"), .workers = 2})
      : app(shell, std::move(options)) {
    install_commands(app);
    attach(app);
  }
  ov_webview::Answer call(const std::string& command, const std::string& json = "{}") {
    return shell.call(command, ov_webview::JsonText{json});
  }
  ov_webview::Answer call_raw(const std::string& command, ov_webview::Bytes bytes) {
    return shell.call(command, std::move(bytes));
  }

  ov_webview::FakeShell shell;
  App app;
};

// The answer's error text, or a note saying what it was instead.
inline std::string error_of(const ov_webview::Answer& a) {
  if (auto* e = std::get_if<ov_webview::ErrorText>(&a)) return e->text;
  if (auto* j = std::get_if<ov_webview::Json>(&a)) return "(json) " + j->dump();
  return "(bytes)";
}

// The keys of a JSON object, in their order.
inline std::vector<std::string> keys_of(const ov_webview::Json& j) {
  std::vector<std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) out.push_back(it.key());
  return out;
}

inline ov_webview::Json json_of(const ov_webview::Answer& a) {
  if (auto* j = std::get_if<ov_webview::Json>(&a)) return *j;
  ADD_FAILURE() << "not JSON: " << error_of(a);
  return nullptr;
}

}  // namespace ov_app::test
