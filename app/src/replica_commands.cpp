// The commands that keep the core's replica of the open document in step with the page's, and
// report and force the save state.

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_app/open.hpp"

namespace ov_app {

namespace {

using ov_webview::Answer;
using ov_webview::Bytes;
using ov_webview::Json;

Answer status(App& app) {
  return answer(app.open().with([](Session& s) -> Json { return s.status().to_json(); }));
}

}  // namespace

void install_replica_commands(App& app) {
  auto& c = app.commands();
  c.set("doc_update", [](App& a, Args& args) -> Answer {
    // Refused before any lock: the page's updates travel as raw bytes only.
    if (!args.raw()) return error_answer("doc_update expects raw bytes");
    const Bytes& update = *args.raw();
    return answer(a.open().with([&](Session& s) { return s.apply(update); }));
  });
  c.set("doc_updates_since", [](App& a, Args& args) -> Answer {
    if (!args.raw()) return error_answer("doc_updates_since expects raw bytes");
    const Bytes& vector = *args.raw();
    return answer(a.open().with([&](Session& s) { return s.updates_since(vector); }));
  });
  c.set("doc_version_vector", [](App& a, Args&) -> Answer {
    return answer(a.open().with([](Session& s) { return s.version_vector(); }));
  });
  c.set("doc_status", [](App& a, Args&) -> Answer { return status(a); });
  c.set("doc_save", [](App& a, Args&) -> Answer {
    // A failed save is not the answer: it shows in the status as "save_error".
    a.open().save();
    return status(a);
  });
}

}  // namespace ov_app
