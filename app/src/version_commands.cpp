// The commands that fix states of the document and settle its wording: named versions, the
// agreed mark of a version, clause locks and the numbering preset of the house style. They run
// on the main thread under the session for their whole run; the page pulls what they write.

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_core/exports.hpp"
#include "ov_core/locks.hpp"
#include "ov_core/reopen.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/house.hpp"
#include "ov_model/locks.hpp"

namespace ov_app {

namespace {

using ov_webview::Answer;
using ov_webview::Json;

std::string crdt_text(const ov_crdt::Error& e) { return e.message; }

// Marking and unmarking take the same path: `on` is only passed through, so unmarking too needs a
// version that can be found and whose frontiers can be read. Success carries no value.
Answer version_agree(App& a, const std::string& id, const std::string& by, bool on) {
  return answer(a.open().with([&](Session& s) -> std::expected<void, std::string> {
    auto& store = s.store();
    auto version = ov_core::exports::find_version(store, id);
    if (!version) return std::unexpected(version.error().text());
    // From here on the found version's own id is used, not the argument, because the page may have
    // given a name instead.
    auto frontiers = store.version_frontiers(version->id);
    if (!frontiers) return std::unexpected(frontiers.error().text());
    const std::int64_t now = store.env()->now_ms();
    auto done = ov_core::reopen::agree_version(store.doc(), version->id, version->name, version->created_ms,
                                               *frontiers, by, now, on);
    if (!done) return std::unexpected(crdt_text(done.error()));
    return {};
  }));
}

// Locking answers the lock's block, seal, account and time as an object; unlocking answers null.
// The first failure ends either with its text.
Answer doc_lock(App& a, const std::string& block, const std::string& by, bool on) {
  return answer(a.open().with([&](Session& s) -> std::expected<Json, std::string> {
    auto& store = s.store();
    // Unlocking is settled before the document is read, so it neither needs the current text nor
    // fails when that cannot be read.
    if (!on) {
      if (auto r = ov_model::locks::remove_lock(store.doc(), block); !r) return std::unexpected(crdt_text(r.error()));
      return Json(nullptr);
    }
    auto current = s.document();
    if (!current) return std::unexpected(current.error().text());
    const std::int64_t now = store.env()->now_ms();
    // The lock is made against the document as read just above, inside the same session call, so
    // no other session work comes between reading the block and locking it.
    auto lock = ov_core::locks::lock(store.doc(), *current, block, by, now);
    if (!lock) return std::unexpected(std::move(lock.error()));
    Json out = Json::object();
    out["block"] = std::string(lock->block.str());
    out["seal"] = lock->seal;
    out["by"] = lock->by;
    out["at"] = lock->at;
    return out;
  }));
}

// A read, change and write back of the whole house style: the preset is applied to what the
// document holds now, and the result replaces it. Each step runs only if the one before succeeded.
Answer set_numbering_preset(App& a, ov_model::NumberingPreset preset) {
  return answer(a.open().with([&](Session& s) -> std::expected<void, std::string> {
    auto& doc = s.store().doc();
    auto house = ov_model::crdt_io::read_house(doc);
    if (!house) return std::unexpected("house.def " + house.error());
    if (auto w = ov_model::crdt_io::write_house(doc, preset.apply(*house)); !w) return std::unexpected(crdt_text(w.error()));
    // The commit closes the change before the save is asked for. If the save then fails, its error
    // is answered although the change is already committed in the open document.
    if (auto c = doc.commit(); !c) return std::unexpected(crdt_text(c.error()));
    if (auto saved = s.save(); !saved) return std::unexpected(saved.error().text());
    return {};
  }));
}

}  // namespace

// Registers each command under the name the page calls it by. The handlers capture nothing: the
// app and the arguments are passed in at each call, and arguments are taken before the session is
// entered.
void install_version_commands(App& app) {
  auto& c = app.commands();
  c.set("version_create", [](App& a, Args& args) -> Answer {
    const std::string name = args.take<std::string>("name");
    // Capturing `name` by reference works because `with` hands its result back before the handler
    // returns, so the lambda does not outlive the string.
    return answer(a.open().with([&](Session& s) -> std::expected<Json, std::string> {
      auto v = s.create_version(name);
      if (!v) return std::unexpected(v.error().text());
      return v->to_json();
    }));
  });
  c.set("versions_list", [](App& a, Args&) -> Answer {
    return answer(a.open().with([](Session& s) -> std::expected<Json, std::string> {
      auto versions = s.versions();
      if (!versions) return std::unexpected(versions.error().text());
      // Starting from an array makes a document without versions answer [] and not null.
      Json out = Json::array();
      for (const auto& v : *versions) out.push_back(v.to_json());
      return out;
    }));
  });
  c.set("version_agree", [](App& a, Args& args) -> Answer {
    // C++ does not fix the order in which these arguments are evaluated, so each take goes by its
    // own key and must not rely on another having run first.
    return version_agree(a, args.take<std::string>("id"), args.take<std::string>("by"), args.take<bool>("on"));
  });
  c.set("doc_lock", [](App& a, Args& args) -> Answer {
    return doc_lock(a, args.take<std::string>("block"), args.take<std::string>("by"), args.take<bool>("on"));
  });
  c.set("doc_set_numbering_preset", [](App& a, Args& args) -> Answer {
    return set_numbering_preset(a, args.take<ov_model::NumberingPreset>("preset"));
  });
}

}  // namespace ov_app
