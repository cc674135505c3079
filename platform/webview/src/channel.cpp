/*
 * Gives each command at most one answer: the first answer takes the sink out of the Reply's state,
 * and a Reply destroyed or overwritten before that sends an error text instead.
 */
#include "ov_webview/channel.hpp"

namespace ov_webview {

Reply::Reply(std::shared_ptr<AnswerSink> sink) : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (state_) answer(ErrorText{"the command ended without an answer"});
    state_ = std::move(other.state_);
  }
  return *this;
}

Reply::~Reply() {
  if (state_) answer(ErrorText{"the command ended without an answer"});
}

void Reply::answer(Answer a) {
  if (!state_) return;
  std::shared_ptr<AnswerSink> sink;
  {
    std::lock_guard lock(state_->mutex);
    sink = std::move(state_->sink);
  }
  // Called outside the lock; a second answer finds no sink and is dropped.
  if (sink) sink->deliver(std::move(a));
}

bool Reply::answered() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->sink == nullptr;
}

std::string unknown_command_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

}  // namespace ov_webview
