// Documents named outside the page: which files qualify, how a start's arguments are searched,
// the hand-over to the opening commands, and the window title that names the open document.

#include <system_error>

#include "ov_app/app.hpp"
#include "ov_app/desktop.hpp"
#include "ov_app/opening.hpp"
#include "ov_core/session.hpp"
#include "ov_model/utf8.hpp"
#include "ov_webview/uri.hpp"

namespace ov_app {

namespace fs = std::filesystem;

namespace {

// The extension without its dot, lower-cased in ASCII; none when it is not UTF-8.
std::optional<std::string> lower_extension(const fs::path& path) {
  const std::string ext = path.extension().string();
  if (ext.empty() || !ov_model::utf8::is_valid(ext)) return std::nullopt;
  std::string out;
  for (char c : ext.substr(1)) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

}  // namespace

bool is_word(const fs::path& path) {
  auto ext = lower_extension(path);
  return ext && (*ext == "docx" || *ext == "docm");
}

bool is_openable(const fs::path& path) {
  auto ext = lower_extension(path);
  return ext && (*ext == "docx" || *ext == "docm" || *ext == "pdf" || *ext == "ovdoc");
}

std::optional<fs::path> document_argument(std::span<const std::string> args, const fs::path& base) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    fs::path p(args[i]);
    if (p.empty()) continue;
    if (p.is_relative() && !base.empty()) p = base / p;
    std::error_code ec;
    if (fs::is_regular_file(p, ec) && is_openable(p)) return p;
  }
  return std::nullopt;
}

std::optional<fs::path> start_document(std::span<const std::string> args, const fs::path& base) {
  std::optional<fs::path> uri;
  for (std::size_t i = 1; i < args.size(); ++i)
    if (auto p = ov_webview::file_uri_to_path(args[i])) uri = std::move(*p);
  if (uri) return absolute_from(*uri, base);
  if (auto named = document_argument(args, base)) return absolute_from(*named, base);
  return std::nullopt;
}

void request_open(App& app, const fs::path& path) {
  fs::path whole = absolute_from(path);
  if (auto held = app.open().requested.lock()) **held = std::move(whole);
  app.shell().emit(open_requested_event, nullptr);
  app.shell().present();
}

void second_start(App& app, std::span<const std::string> args, const std::string& cwd) {
  // Relative names are the second start's own: they are resolved against its folder. Without
  // one (an empty folder) this process's folder stands in.
  if (auto named = start_document(args, fs::path(cwd)))
    request_open(app, *named);
  else
    app.shell().present();
}

void set_title(App& app, const fs::path& path) { app.shell().set_title(ov_core::session::document_name(path)); }

void install_hand_over() {
  auto& seam = hand_over_seam();
  seam.document_argument = [](std::span<const std::string> args) { return start_document(args); };
  seam.is_openable = [](const fs::path& p) { return is_openable(p); };
  seam.request_open = [](App& app, const fs::path& p) { request_open(app, p); };
  seam.second_start = [](App& app, std::vector<std::string> args, std::string cwd) { second_start(app, args, cwd); };
}

}  // namespace ov_app
