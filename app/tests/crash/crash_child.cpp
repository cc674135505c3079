// The crash test's program: the command layer and the autosave thread on a fake shell, on the
// document file named as the argument. It types one character at a time into a native replica,
// sends each keystroke's update over the command channel and, whenever `doc_status` says the
// file holds everything, writes the number of keystrokes typed so far on standard output.
// Keystroke k is the letter 'a' + k % 26, typed at the end of what it typed before.

#include <ov_crdt/crdt.hpp>

#include <cstdio>
#include <unistd.h>

#include <thread>

#include "ov_app/app.hpp"
#include "ov_app/desktop.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_store/store.hpp"
#include "ov_webview/fake_shell.hpp"

namespace {

std::optional<ov_crdt::Text> first_text_in(const ov_crdt::Entry& v) {
  if (auto* t = std::get_if<ov_crdt::Text>(&v)) return *t;
  if (auto* m = std::get_if<ov_crdt::Map>(&v)) return first_text_in(m->get("children"));
  if (auto* l = std::get_if<ov_crdt::List>(&v))
    for (std::size_t i = 0; i < l->size(); ++i)
      if (auto t = first_text_in(l->get(i))) return t;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  if (argc != 2) return 2;
  ov_webview::FakeShell shell;
  ov_app::App app(shell, {.executable = std::filesystem::path("/nonexistent/orvane"), .workers = 2});
  ov_app::install_commands(app);
  ov_app::attach(app);
  {
    auto store = ov_store::Store::open(argv[1]);
    if (!store) return 3;
    auto held = app.open().lock();
    if (!held) return 3;
    app.open().replace(*held, ov_app::session_for(app, std::move(*store)));
  }
  auto snapshot = app.open().with([](ov_app::Session& s) { return s.snapshot(); });
  if (!snapshot) return 4;
  ov_crdt::Doc page(0x5A6E);
  ov_model::crdt_io::configure(page);
  if (!page.import(*snapshot)) return 4;
  auto sent = page.oplog_vv();
  auto text = first_text_in(page.root_map("doc").get("children"));
  if (!text) return 4;
  std::size_t start = text->size();

  ov_app::Background background(app, {.autosave = 500ms, .backup = 1h, .watchdog = 1h});
  background.start_savers();
  for (std::size_t k = 0;; ++k) {
    char c = static_cast<char>('a' + k % 26);
    if (!text->insert(start + k, std::string(1, c)) || !page.commit()) return 5;
    auto update = page.export_updates(sent);
    if (!update) return 5;
    sent = page.oplog_vv();
    auto a = shell.call("doc_update", ov_webview::Bytes(update->begin(), update->end()));
    if (std::holds_alternative<ov_webview::ErrorText>(a)) return 6;
    // Every 25 keystrokes it waits for the autosave; in between it reports a save it happens on.
    for (int polls = 0; polls < 200; ++polls) {
      auto st = shell.call("doc_status", ov_webview::JsonText{"{}"});
      if (auto* j = std::get_if<ov_webview::Json>(&st); j && (*j)["unsaved"] == false) {
        std::printf("%zu\n", k + 1);
        std::fflush(stdout);
        break;
      }
      if ((k + 1) % 25 != 0) break;
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(2ms);
  }
}
