#pragma once
// The command channel between the page and the program: a call names a command and carries a
// JSON value or raw bytes; it is answered exactly once with JSON, raw bytes or an error text.

#include <cstdint>
#include <memory>
#include <mutex>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ov_webview {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

struct ErrorText {
  std::string text;
  bool operator==(const ErrorText&) const = default;
};

// A JSON body as the page sent it, not yet read: the command layer decodes it with its own
// strict reader. An empty text stands for an empty object.
struct JsonText {
  std::string text;
  bool operator==(const JsonText&) const = default;
};

using Body = std::variant<JsonText, Bytes>;
using Answer = std::variant<Json, Bytes, ErrorText>;

// Where an answer goes (the web view's pending request, or a test's record).
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual void deliver(Answer answer) = 0;  // called once, from any thread
};

// One-shot answer channel: the first answer wins, later ones are dropped, and a reply that is
// destroyed unanswered answers an error so that the page is never left waiting.
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<AnswerSink> sink);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void json(Json value) { answer(std::move(value)); }
  void bytes(Bytes value) { answer(std::move(value)); }
  void error(std::string text) { answer(ErrorText{std::move(text)}); }
  void answer(Answer a);
  bool answered() const;

 private:
  struct State {
    std::mutex mutex;
    std::shared_ptr<AnswerSink> sink;
  };
  std::unique_ptr<State> state_;
};

struct Call {
  std::string command;
  Body body;
  Reply reply;
};

// Receives every call on the main thread; may answer at once or later from any thread.
using CommandHandler = std::function<void(Call)>;

// The channel's own answer for a command nobody handles.
std::string unknown_command_text(std::string_view command);

}  // namespace ov_webview
