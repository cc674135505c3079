/*
 * Opens the person's mail program on a prefilled feedback message. The message names the program's
 * version and the system, which is read from the os-release files and joined with the
 * architecture. Subject and body are percent-encoded into a mailto link that the shell opens, and
 * the "feedback" command turns a failure into an error answer.
 */
#include "ov_app/feedback.hpp"

#include <fstream>

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_app/shell_config.hpp"

namespace ov_app {

namespace fs = std::filesystem;

// Fixed when the program is compiled, so it names the build and not the machine: a 32-bit x86
// build reports i686 on a 64-bit system too.
std::string_view build_architecture() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "i686";
#elif defined(__arm__)
  return "arm";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#elif defined(__powerpc64__)
  return "powerpc64";
#else
  return "unknown";
#endif
}

std::string percent_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  // Goes byte by byte, so "é" in UTF-8 becomes "%C3%A9" and a space "%20". The bytes must be
  // unsigned, as a negative `char` would give a negative index into `hex`.
  for (unsigned char c : text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
                c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

// A value of an os-release line: quoted with " or ' (backslash escapes inside double quotes),
// or bare.
std::string unquote(std::string_view v) {
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t' || v.back() == '\r')) v.remove_suffix(1);
  // The length test keeps a lone quote from serving as both the opening and the closing one.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    char q = v.front();
    v = v.substr(1, v.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < v.size(); ++i) {
      // Skips the backslash and keeps what follows it, so `a\"b` gives `a"b`. A backslash at the
      // very end stays, as do those inside single quotes.
      if (q == '"' && v[i] == '\\' && i + 1 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return std::string(v);
}

std::string trim(std::string s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && space(s.back())) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && space(s[i])) ++i;
  return s.substr(i);
}

}  // namespace

// The first file that yields a name wins, and values from different files are not mixed. A file
// that cannot be opened or has no NAME is passed over.
std::optional<std::string> os_release_name(std::span<const fs::path> files) {
  for (const fs::path& f : files) {
    std::ifstream in(f);
    if (!in) continue;
    std::string name, version, line;
    while (std::getline(in, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos || line.starts_with('#')) continue;
      std::string key = trim(line.substr(0, eq));
      if (key == "NAME") name = trim(unquote(std::string_view(line).substr(eq + 1)));
      if (key == "VERSION_ID") version = trim(unquote(std::string_view(line).substr(eq + 1)));
    }
    if (name.empty()) continue;
    // NAME=Foo with VERSION_ID="3.1" gives "Foo 3.1"; without a version the name stands alone.
    return version.empty() ? name : name + " " + version;
  }
  return std::nullopt;
}

std::optional<std::string> os_release_name() {
  static const fs::path files[] = {"/etc/os-release", "/usr/lib/os-release"};
  return os_release_name(files);
}

std::string system_text(const std::optional<std::string>& system, std::string_view architecture) {
  // With no name found the text falls back to the form "Linux (x86_64)".
  return (system ? *system : std::string("Linux")) + " (" + std::string(architecture) + ")";
}

std::string feedback_subject(std::string_view version) { return "Orvane " + std::string(version) + " feedback"; }

std::string feedback_body(std::string_view version, std::string_view system) {
  return "What I tried:\n\nWhat I expected:\n\nWhat happened:\n\n\n--\nOrvane " + std::string(version) + ", " +
         std::string(system);
}

std::string feedback_url(std::string_view address, std::string_view version, std::string_view system) {
  // The address goes in as it is; the subject and body must be encoded, since a line break or an
  // `&` in them would break up the link.
  return "mailto:" + std::string(address) + "?subject=" + percent_encode(feedback_subject(version)) +
         "&body=" + percent_encode(feedback_body(version, system));
}

std::expected<void, std::string> send_feedback(App& app) {
  std::string system = system_text(os_release_name(), build_architecture());
  std::string url = feedback_url(feedback_address, version, system);
  if (auto opened = app.shell().open_uri(url); !opened)
    return std::unexpected("no mail program could be opened (" + opened.error().text + "); write to " +
                           std::string(feedback_address));
  return {};
}

void install_desktop_commands(App& app) {
  auto& c = app.commands();
  c.set("feedback", [](App& a, Args&) -> ov_webview::Answer {
    if (auto sent = send_feedback(a); !sent) return error_answer(std::move(sent.error()));
    return null_answer();
  });
}

}  // namespace ov_app
