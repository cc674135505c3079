// The command layer for the page's tests: the real dispatcher and handlers on a fake shell, with the
// autosave running, served over standard input and output one JSON line at a time, so a test can give
// the page a transport that reaches the real core.
//
//   in:  {"id": 1, "command": "doc_status", "json": {...}}    a call with JSON arguments
//        {"id": 2, "command": "doc_update", "bytes": "<base64>"}   a call with raw bytes
//        {"id": 3, "snapshot": true}                        the open session's full snapshot
//   out: {"id": 1, "json": ...} | {"id": 2, "bytes": "<base64>"} | {"id": 3, "error": "text"}
//        {"event": "name", "payload": ...}                  what the layer emitted, before the answer
//
// Usage: ov_app_page_core --doc <file> [--autosave <ms>]. A document file is opened (created from the
// English sample when it does not exist); a Word file or a PDF is handed over as a start argument is,
// so the page's `doc_open` imports it into a new document file beside it and `doc_imported` answers
// the import's report once. The data folder is OV_DATA's.

#include <cstdio>
#include <iostream>
#include <string>

#include "ov_app/app.hpp"
#include "ov_app/desktop.hpp"
#include "ov_app/opening.hpp"
#include "ov_fixtures/fixtures.hpp"
#include "ov_model/house.hpp"
#include "ov_store/store.hpp"
#include "ov_webview/fake_shell.hpp"

namespace {

using ov_webview::Json;

void put(const Json& line) {
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n' << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  std::string doc;
  long autosave_ms = 500;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--doc") doc = argv[i + 1];
    else if (a == "--autosave") autosave_ms = std::stol(argv[i + 1]);
  }
  if (doc.empty()) {
    std::cerr << "usage: ov_app_page_core --doc <file.ovdoc | file.docx | file.pdf> [--autosave <ms>]\n";
    return 2;
  }
  ov_webview::FakeShell shell;
  ov_app::App app(shell, {.executable = std::filesystem::path("/nonexistent/orvane"), .workers = 2});
  ov_app::install_commands(app);
  ov_app::attach(app);
  if (ov_app::file_kind(doc) != ov_app::FileKind::document) {
    if (!std::filesystem::is_regular_file(doc)) {
      std::cerr << doc << " is not a file to import; name a Word file or a PDF that exists.\n";
      return 3;
    }
    if (auto held = app.open().requested.lock()) **held = ov_app::absolute_from(doc);
  } else {
    if (!std::filesystem::exists(doc)) {
      auto made = ov_store::Store::create(doc, ov_fixtures::english_sample());
      if (!made) {
        std::cerr << made.error().text() << '\n';
        return 3;
      }
    }
    auto store = ov_store::Store::open(doc);
    if (!store) {
      std::cerr << store.error().text() << '\n';
      return 3;
    }
    auto held = app.open().lock();
    if (!held) return 3;
    app.open().replace(*held, ov_app::session_for(app, std::move(*store)));
  }
  ov_app::Background background(app, {.autosave = std::chrono::milliseconds(autosave_ms),
                                      .backup = std::chrono::hours(1), .watchdog = std::chrono::hours(1)});
  background.start_savers();

  std::size_t events_sent = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    Json req = Json::parse(line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) {
      put({{"error", "not a JSON object: " + line.substr(0, 80)}});
      continue;
    }
    Json out = {{"id", req.value("id", Json())}};
    if (req.value("snapshot", false)) {
      auto snap = app.open().with([](ov_app::Session& s) { return s.snapshot(); });
      if (snap) out["bytes"] = ov_model::house::base64_encode(*snap);
      else out["error"] = "no snapshot";
      put(out);
      continue;
    }
    std::string command = req.value("command", "");
    ov_webview::Body body = ov_webview::JsonText{"{}"};
    if (auto b = req.find("bytes"); b != req.end() && b->is_string())
      body = ov_model::house::base64_decode(b->get<std::string>());
    else if (auto j = req.find("json"); j != req.end())
      body = ov_webview::JsonText{j->dump()};
    ov_webview::Answer answer = shell.call(command, std::move(body));
    auto events = shell.events();
    for (; events_sent < events.size(); ++events_sent)
      put({{"event", events[events_sent].name}, {"payload", events[events_sent].payload}});
    if (auto* j = std::get_if<Json>(&answer)) out["json"] = *j;
    else if (auto* b = std::get_if<ov_webview::Bytes>(&answer)) out["bytes"] = ov_model::house::base64_encode(*b);
    else out["error"] = std::get<ov_webview::ErrorText>(answer).text;
    put(out);
  }
  background.stop();
  return 0;
}
