// Commands that answer without a document: the core's version and the local author.

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_core/utilities.hpp"

namespace ov_app {

namespace {

using ov_webview::Answer;
using ov_webview::Json;

}  // namespace

void install_info_commands(App& app) {
  auto& c = app.commands();
  c.set("core_info", [](App&, Args&) -> Answer {
    static const Json info = ov_core::info().to_json();
    return info;
  });
  c.set("author", [](App& a, Args&) -> Answer { return me_json(me(a)); });
  c.set("author_rename", [](App& a, Args& args) -> Answer {
    auto renamed = rename_author(a, args.take<std::string>("name"));
    if (!renamed) return error_answer(std::move(renamed.error()));
    // The open document records the new name for this author's edits. A poisoned lock, no
    // document or a read-only one leave it out; the state file holds the new name either way.
    if (auto peer = parse_peer(renamed->peer)) {
      auto held = a.open().lock();
      if (held && **held && !(**held)->store().read_only())
        if (auto r = (**held)->store().register_peer(*peer, renamed->name); !r) return error_answer(r.error().text());
    }
    return me_json(*renamed);
  });
}

}  // namespace ov_app
