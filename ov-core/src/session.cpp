/*
 * Wraps one open store and turns the store's errors into the core's own error type. The operations
 * go straight to the store; the session adds a record of the last save failure and a shared set of
 * forks. Its status gathers the store's state and that failure into one value, which can be
 * written as JSON.
 */
#include "ov_core/session.hpp"

#include "ov_model/utf8.hpp"

namespace ov_core::session {

namespace {

template <class T>
Result<T> forward(ov_store::Result<T> r) {
  if (!r) return std::unexpected(Error(std::move(r.error())));
  // A void result holds no value to move out, so it needs its own branch.
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace

ov_model::json::Json Status::to_json() const {
  using ov_model::json::Json;
  Json out = Json::object();
  out["name"] = name;
  out["location"] = location;
  out["unsaved"] = unsaved;
  // An absent time or error is written as null, so both keys are present in every status.
  out["last_saved_ms"] = last_saved_ms ? Json(*last_saved_ms) : Json(nullptr);
  out["save_error"] = save_error ? Json(*save_error) : Json(nullptr);
  out["merges"] = merges;
  out["unlocked"] = unlocked;
  return out;
}

std::string Status::to_json_text() const { return ov_model::json::write(to_json()); }

std::string document_name(const std::filesystem::path& path) {
  return ov_model::utf8::lossy(path.stem().native());
}

Session::Session(ov_store::Store store)
    : store_(std::move(store)), forks_(std::make_shared<forks::Forks>()) {}

Result<ov_model::Document> Session::document() { return forward(store_.document()); }

Result<ov_store::Bytes> Session::snapshot() { return forward(store_.snapshot()); }

Result<void> Session::apply(std::span<const std::uint8_t> update) { return forward(store_.apply(update)); }

Result<ov_store::Bytes> Session::updates_since(std::span<const std::uint8_t> encoded_vv) {
  return forward(store_.updates_since(encoded_vv));
}

ov_store::Bytes Session::version_vector() { return store_.version_vector(); }

Result<std::optional<ov_store::Saved>> Session::save() {
  auto saved = store_.save();
  if (saved) {
    save_error_.reset();
  } else {
    // Takes the text before forward moves the error out below. The failure stays in the status
    // until a later save succeeds.
    save_error_ = saved.error().text();
  }
  return forward(std::move(saved));
}

Result<ov_store::Version> Session::create_version(std::string_view name) {
  return forward(store_.create_version(name));
}

Result<std::vector<ov_store::Version>> Session::versions() { return forward(store_.versions()); }

Status Session::status() {
  const auto& path = store_.path();
  Status s;
  s.name = document_name(path);
  s.location = ov_model::utf8::lossy(path.parent_path().native());
  s.unsaved = store_.unsaved();
  s.last_saved_ms = store_.last_saved_ms();
  s.save_error = save_error_;
  s.merges = store_.merges();
  s.unlocked = !store_.is_locked();
  return s;
}

}  // namespace ov_core::session
