/*
 * Answers dialogs from a prepared queue, and turns the callback form of a dialog into a blocking
 * one. The scripted half records each request and takes the next queued answer under one mutex,
 * then calls back outside it. The blocking half posts the dialog to the main thread and waits on a
 * future that the dialog's callback fulfils, so the main thread has to be running its queue
 * meanwhile.
 */
#include <future>

#include "ov_webview/dialogs.hpp"
#include "ov_webview/shell.hpp"

namespace ov_webview {

void ScriptedDialogs::push_answer(std::optional<std::filesystem::path> answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::vector<ScriptedDialogs::Asked> ScriptedDialogs::asked() const {
  std::lock_guard lock(mutex_);
  return asked_;
}

// Expects the caller to hold mutex_ already, so it does not lock it itself.
std::optional<std::filesystem::path> ScriptedDialogs::next() {
  if (answers_.empty()) return std::nullopt;  // as if the person cancelled
  auto a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

void ScriptedDialogs::pick_open(const OpenDialog& dialog, DialogDone done) {
  std::optional<std::filesystem::path> a;
  {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(dialog);
    a = next();
  }
  done(std::move(a));
}

void ScriptedDialogs::pick_save(const SaveDialog& dialog, DialogDone done) {
  std::optional<std::filesystem::path> a;
  {
    std::lock_guard lock(mutex_);
    asked_.emplace_back(dialog);
    a = next();
  }
  done(std::move(a));
}

namespace {

template <class D>
std::expected<std::optional<std::filesystem::path>, ShellError> blocking_dialog(Shell& shell, D d,
                                                                                 bool open) {
  if (shell.on_main_thread())
    return std::unexpected(ShellError{"a blocking dialog cannot be opened from the main thread"});
  // Shared ownership keeps the promise alive after the posted task returns, since a real dialog
  // answers later.
  auto promise = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
  auto future = promise->get_future();
  shell.dispatch([&shell, promise, d = std::move(d), open]() mutable {
    // `done` may run at once or later; the promise is set exactly once either way.
    auto done = [promise](std::optional<std::filesystem::path> p) mutable {
      // Resetting after the first answer makes a second call do nothing instead of throwing from
      // set_value.
      if (promise) {
        promise->set_value(std::move(p));
        promise.reset();
      }
    };
    if constexpr (std::is_same_v<D, OpenDialog>) {
      (void)open;
      shell.dialogs().pick_open(d, std::move(done));
    } else {
      shell.dialogs().pick_save(d, std::move(done));
    }
  });
  return future.get();
}

}  // namespace

std::expected<std::optional<std::filesystem::path>, ShellError> Shell::open_file(OpenDialog d) {
  return blocking_dialog(*this, std::move(d), true);
}

std::expected<std::optional<std::filesystem::path>, ShellError> Shell::save_file(SaveDialog d) {
  return blocking_dialog(*this, std::move(d), false);
}

}  // namespace ov_webview
