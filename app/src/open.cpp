#include "ov_app/open.hpp"

#include "ov_app/app.hpp"
#include "ov_app/state_file.hpp"

namespace ov_app {

Open::Mark Open::Mark::of(Session& s) { return Mark{s.store().path(), s.store().id(), s.version_vector()}; }

std::expected<Open::SessionLock, std::string> Open::lock() {
  auto held = session_.lock();
  if (!held) return std::unexpected(std::string(unavailable_text));
  return std::move(*held);
}

void Open::save() {
  auto held = session_.lock();
  if (!held || !**held) return;
  (void)(**held)->save();
}

std::expected<Open::PagerLock, std::string> Open::pager() {
  auto held = pager_.lock();
  if (!held) return std::unexpected(std::string(unavailable_text));
  return std::move(*held);
}

std::optional<std::filesystem::path> Open::folder() {
  auto held = session_.lock();
  if (!held || !**held) return std::nullopt;
  const auto& path = (**held)->store().path();
  if (!path.has_parent_path()) return std::nullopt;
  return path.parent_path();
}

void Open::replace(SessionLock& held, Session session) {
  *held = std::move(session);
  if (auto pages = pager_.lock()) **pages = Pager();
}

namespace {

// The agent grants live with agent access: once it is built, a newly opened document keeps only
// its own grants here, and the agent link stops when none is left.
void keep_grants_of(App&, const ov_store::Store&) {}

}  // namespace

Session session_for(App& app, ov_store::Store store) {
  keep_grants_of(app, store);
  Session session(std::move(store));
  Me author = me(app);
  if (auto peer = parse_peer(author.peer); peer && !session.store().read_only())
    (void)session.store().register_peer(*peer, author.name);
  return session;
}

}  // namespace ov_app
