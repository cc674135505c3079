#pragma once
// The one shared state of the open document. Every command that touches the document, the
// autosave and backup threads and the agent link reach it only through `Open`: seven fields, each
// behind its own lock that a failure while held poisons for the rest of the run.
//
// Lock order:
//   1. `session` before `pager`: a switch of documents replaces the pager while it holds the
//      session; layout and page pictures take the pager alone, after they have copied what they
//      need out of the document and released the session, so typesetting never delays a save.
//   2. `session` before `imported` and `templated`: reports are stored while the session is being
//      replaced; the report commands take those locks alone.
//   3. `requested` alone, or inside `session` (the first open takes it there); never while
//      waiting for another lock.
//   4. `pdf_cache` alone, never while `session` is held.
//   5. The state file's lock (the local author) may be taken inside `session`, never the other
//      way round.
//   6. `ahead` only inside `session`.
//   7. `view_ahead` alone or before `session`, never inside it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ov_core/guarded.hpp"
#include "ov_core/pager.hpp"
#include "ov_core/session.hpp"
#include "ov_webview/channel.hpp"

namespace ov_app {

class App;

using Session = ov_core::session::Session;
using Pager = ov_core::pager::Pager;

// A poisoned session or pager lock.
inline constexpr std::string_view unavailable_text = "the document is unavailable; restart the app";
inline constexpr std::string_view no_document_text = "no document is open";

// The source PDF kept in the open document, by that document's id.
struct PdfCache {
  std::string document_id;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
};

namespace detail {

template <class E>
std::string error_text(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string>)
    return std::string(e);
  else
    return e.text();
}

template <class R>
struct Outcome {  // what an operation on the session answers, as value and error
  using value_type = R;
  static std::expected<R, std::string> take(R r) { return r; }
};
template <class T, class E>
struct Outcome<std::expected<T, E>> {
  using value_type = T;
  static std::expected<T, std::string> take(std::expected<T, E> r) {
    if (!r) return std::unexpected(error_text(r.error()));
    if constexpr (std::is_void_v<T>)
      return {};
    else
      return std::move(*r);
  }
};

}  // namespace detail

class Open {
 public:
  using SessionLock = ov_core::Guarded<std::optional<Session>>::Lock;
  using PagerLock = ov_core::Guarded<Pager>::Lock;

  // The session, held until the lock goes; the poison text instead when a holder failed. The
  // caller answers "no document is open" for an empty one.
  std::expected<SessionLock, std::string> lock();

  // Runs the operation on the open session under its lock: its value, or the poison text, "no
  // document is open", or the operation's own error as its display text.
  template <class F>
  auto with(F&& op) -> std::expected<typename detail::Outcome<std::invoke_result_t<F, Session&>>::value_type,
                                     std::string> {
    using O = detail::Outcome<std::invoke_result_t<F, Session&>>;
    auto held = lock();
    if (!held) return std::unexpected(std::move(held.error()));
    if (!**held) return std::unexpected(std::string(no_document_text));
    if constexpr (std::is_void_v<std::invoke_result_t<F, Session&>>) {
      std::forward<F>(op)(***held);
      return {};
    } else {
      return O::take(std::forward<F>(op)(***held));
    }
  }

  // Saves the open document; does nothing without one or with the lock poisoned. A failed save
  // stays in the session, where the next status shows it.
  void save();

  std::expected<PagerLock, std::string> pager();

  // The folder of the open document's file; none without a document, with the lock poisoned, or
  // for a path without a parent.
  std::optional<std::filesystem::path> folder();

  // Puts another document in place, under the caller's hold of the session: the old session goes
  // (releasing its writer lock) and the pager is replaced by a fresh one, so pages laid out for
  // one document are never shown for another.
  void replace(SessionLock& held, Session session);

  // The other four fields; see the lock order above.
  ov_core::Guarded<std::optional<PdfCache>> pdf_cache;
  // The import and template reports, as answered, kept until the page takes them once.
  ov_core::Guarded<std::optional<ov_webview::Json>> imported;
  ov_core::Guarded<std::optional<ov_webview::Json>> templated;
  // A document handed over for opening.
  ov_core::Guarded<std::optional<std::filesystem::path>> requested;

  // Which state of which document an answer made ahead was made from: the session's file, id and
  // version vector. The answer is taken only while the open session still has the same mark.
  struct Mark {
    std::filesystem::path path;
    std::string id;
    std::vector<std::uint8_t> version_vector;
    bool operator==(const Mark&) const = default;
    static Mark of(Session& s);
  };

  // The start-up document's answer, made before the page asked for it (open_ahead): the answer,
  // and for a snapshot the mark of the session it was taken from.
  struct Ahead {
    ov_webview::Answer answer;
    std::optional<Mark> mark;
  };
  ov_core::Guarded<std::optional<Ahead>> ahead;

  // The computed view of the start-up document, made in the background once it is open
  // (view_ahead), with the mark of the session it was made from. Held while it is being made,
  // so the page's first `doc_view` waits for it rather than making it twice.
  struct ViewAhead {
    ov_webview::Answer answer;
    Mark mark;
  };
  ov_core::Guarded<std::optional<ViewAhead>> view_ahead;

 private:
  ov_core::Guarded<std::optional<Session>> session_;
  ov_core::Guarded<Pager> pager_;
};

// Turns a freshly opened store into the session `Open` keeps: records the local author as a
// peer of a writable document file (a failure there is ignored).
Session session_for(App& app, ov_store::Store store);

}  // namespace ov_app
