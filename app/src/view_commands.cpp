// The commands that hand the page what only the whole document yields: its computed view, a
// stored version's view and text, and the attributed comparison with a stored version. Each
// copies what it needs under the session and computes after releasing it.

#include "handlers.hpp"
#include "ov_app/app.hpp"
#include "ov_app/comparing.hpp"
#include "ov_app/opening.hpp"
#include "ov_core/exports.hpp"
#include "ov_core/view.hpp"
#include "ov_model/locks.hpp"
#include "ov_model/pm.hpp"
#include "ov_store/canonical.hpp"

namespace ov_app {

namespace {

using ov_webview::Answer;
using ov_webview::Json;

std::expected<ov_model::Document, std::string> version_document(Session& s, const std::string& key) {
  auto found = ov_core::exports::find_version(s.store(), key);
  if (!found) return std::unexpected(found.error().text());
  auto document = s.store().version_document(found->id);
  if (!document) return std::unexpected(document.error().text());
  return std::move(*document);
}

// The mark of the open session, which a view made ahead must match.
std::expected<Open::Mark, std::string> made_from(App& a) {
  return a.open().with([](Session& s) { return Open::Mark::of(s); });
}

Answer view_now(App& a) {
  struct Read {
    ov_model::Document document;
    std::vector<ov_model::Lock> locks;
  };
  auto read = a.open().with([](Session& s) -> std::expected<Read, std::string> {
    auto document = s.document();
    if (!document) return std::unexpected(document.error().text());
    return Read{std::move(*document), ov_model::locks::read_locks(s.store().doc())};
  });
  if (!read) return error_answer(std::move(read.error()));
  // The findings of the last text linted, kept for the next view: a view asked for again after a
  // change that is not to the text (a numbering preset, a lock) lints only what the numbering
  // decides. Kept for any document, as the text alone decides whether they are reused.
  static ov_lint::Reuse reuse;
  auto document = std::make_shared<const ov_model::Document>(std::move(read->document));
  return ov_core::view::view_locked(std::move(document), read->locks, reuse).to_json();
}

Answer doc_view(App& a) {
  // The view made ahead, when the document is as it was then; it waits while that is being made.
  if (auto slot = a.open().view_ahead.lock()) {
    if (auto ahead = std::exchange(**slot, std::nullopt)) {
      auto now = made_from(a);
      if (now && *now == ahead->mark) return std::move(ahead->answer);
    }
  }
  return view_now(a);
}

Answer version_view(App& a, const std::string& id) {
  auto document = a.open().with([&](Session& s) { return version_document(s, id); });
  if (!document) return error_answer(std::move(document.error()));
  return ov_core::view::view(*document).to_json();
}

Answer version_doc(App& a, const std::string& id) {
  auto document = a.open().with([&](Session& s) { return version_document(s, id); });
  if (!document) return error_answer(std::move(document.error()));
  auto tree = document->to_pm();
  if (!tree) return error_answer(tree.error().text());
  return tree->to_json();
}

Answer doc_compare(App& a, const std::string& from, const ov_redline::CompareOptions& options) {
  auto copied = a.open().with([&](Session& s) { return copy_for_comparison(s, from); });
  if (!copied) return error_answer(std::move(copied.error()));
  auto g = gathered(*copied);
  if (!g) return error_answer(std::move(g.error()));
  return ov_core::who::compare_gathered(*g, options, *copied->forks).to_json();
}

}  // namespace

std::expected<Copied, std::string> copy_for_comparison(Session& s, std::string_view from) {
  auto& store = s.store();
  auto found = ov_core::exports::find_version(store, from);
  if (!found) return std::unexpected(found.error().text());
  Copied c;
  c.from = std::move(*found);
  auto versions = store.versions();
  if (!versions) return std::unexpected(versions.error().text());
  for (const auto& v : *versions) c.rounds.push_back(ov_core::reopen::Round{v.id, v.name, v.created_ms});
  auto current = s.document();
  if (!current) return std::unexpected(current.error().text());
  c.current = std::make_shared<const ov_model::Document>(std::move(*current));
  auto history = store.doc().fork();
  if (!history) return std::unexpected("the document history could not be read: " + history.error().message);
  c.history = std::make_unique<ov_crdt::Doc>(std::move(*history));
  auto frontiers = store.version_frontiers(c.from.id);
  if (!frontiers) return std::unexpected(frontiers.error().text());
  c.frontiers = std::move(*frontiers);
  auto people = store.peers();
  if (!people) return std::unexpected(people.error().text());
  c.people = std::move(*people);
  c.forks = s.forks();
  return c;
}

std::expected<ov_core::who::Gathered, std::string> gathered(Copied& c) {
  ov_core::who::Gathered g;
  // The version's own id, also when the page named it: returned files are matched by id.
  g.from_id = c.from.id;
  g.from_frontiers = c.frontiers;
  auto old_fork = c.forks->at(*c.history, c.frontiers);
  if (!old_fork) return std::unexpected("the document history could not be read: " + old_fork.error().text());
  // The version's text as the copy holds it, checked against its recorded hash here, with the
  // session released: an altered version is compared with nothing.
  if (!ov_store::canonical::content_matches((*old_fork)->document(), c.from.content_sha256))
    return std::unexpected(ov_store::StoreError(ov_store::StoreError::VersionAltered{c.from.name, c.from.id}).text());
  g.old_fork = std::move(*old_fork);
  g.current = c.current;
  g.live = c.history.get();
  g.people = c.people;
  g.rounds = c.rounds;
  g.label = "the draft";
  return g;
}

void view_ahead(App& app) {
  auto slot = app.open().view_ahead.lock();
  if (!slot) return;
  auto from = made_from(app);
  if (!from) return;
  Answer answer = view_now(app);
  // A view that failed is made again when asked for, and says why then.
  if (std::holds_alternative<ov_webview::ErrorText>(answer)) return;
  **slot = Open::ViewAhead{std::move(answer), std::move(*from)};
}

void install_view_commands(App& app) {
  auto& c = app.commands();
  c.set("doc_view", [](App& a, Args&) -> Answer { return doc_view(a); });
  c.set("version_view", [](App& a, Args& args) -> Answer { return version_view(a, args.take<std::string>("id")); });
  c.set("version_doc", [](App& a, Args& args) -> Answer { return version_doc(a, args.take<std::string>("id")); });
  c.set("doc_compare", [](App& a, Args& args) -> Answer {
    ov_redline::CompareOptions options;
    options.spacing = args.take_optional<bool>("spacing").value_or(false);
    options.quotes = args.take_optional<bool>("quotes").value_or(false);
    return doc_compare(a, args.take<std::string>("from"), options);
  });
}

}  // namespace ov_app
