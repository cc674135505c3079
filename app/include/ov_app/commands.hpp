#pragma once
// The named commands of the page: the table of every command (its name, how it runs and the
// arguments it takes), the decoded arguments a handler receives, and the set of handlers this
// build has. The dispatcher (app.hpp) matches a call against the table, decodes its arguments
// and runs the handler once.

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_app/decode.hpp"
#include "ov_webview/channel.hpp"

namespace ov_app {

class App;

enum class Kind : std::uint8_t {
  sync,      // runs on the thread that delivered the call (the main thread)
  async,     // runs as a task of the worker pool
  blocking,  // asynchronous, on the blocking pool: its work may hold a thread for long
};

// What a key carries, and so how it is decoded. A handler takes the decoded value as the type
// named beside each.
enum class Type : std::uint8_t {
  text,              // std::string
  boolean,           // bool
  whole,             // std::uint64_t
  json,              // decode::Json, any value
  texts,             // std::vector<std::string>
  jsons,             // std::vector<decode::Json>
  numbering_preset,  // ov_model::NumberingPreset
  xref_form,         // ov_model::XrefForm
  export_options,  // ExportOptions (export_options.hpp)
  issues_options,  // IssuesOptions
  // Records whose types belong to their commands; until a record's reader is installed in
  // decode_key, it is handed on as its JSON object (decode::Json).
  policy,
  package_profile,
};

std::string_view type_name(Type type);

struct Key {
  std::string_view name;  // the wire key, in lower camel case
  Type type = Type::text;
  bool optional = false;  // absent or null is none
};

inline constexpr std::size_t max_keys = 3;

struct Entry {
  std::string_view name;
  Kind kind = Kind::sync;
  bool raw = false;  // the body is taken whole as bytes
  std::array<Key, max_keys> key_slots{};
  std::size_t key_count = 0;

  std::span<const Key> keys() const { return {key_slots.data(), key_count}; }
};

// Every command the page may call, in the table's order.
std::span<const Entry> command_table();
// The entry's place in the table, or none for a name the program does not know.
std::optional<std::size_t> command_index(std::string_view name);

// Decodes one argument of the given type; the value's type is the one named in `Type`.
decode::Result<std::any> decode_key(Type type, const decode::Json& value);

// The three texts of a call that cannot reach its handler.
std::string not_found_text(std::string_view command);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view why);

// The decoded arguments of one call, by wire key. Asking for a key the entry does not have,
// or as another type, is a fault of the handler and throws.
class Args {
 public:
  explicit Args(const Entry& entry) : entry_(&entry) {}

  const Entry& entry() const { return *entry_; }

  template <class T>
  T take(std::string_view key) {
    return std::any_cast<T>(std::move(slot(key)));
  }
  // None when the optional key was absent or null.
  template <class T>
  std::optional<T> take_optional(std::string_view key) {
    std::any& v = slot(key);
    if (!v.has_value()) return std::nullopt;
    return std::any_cast<T>(std::move(v));
  }

  // The body of a raw command; none when the page sent JSON.
  std::optional<ov_webview::Bytes>& raw() { return raw_; }

  // The call's answer channel, for a handler that answers later from a task of its own (a
  // synchronous command whose work must not hold the main thread). Once taken, the handler's
  // return value is dropped; a reply that goes unanswered answers an error itself.
  ov_webview::Reply take_reply() { return std::exchange(reply_, ov_webview::Reply()); }
  // The dispatcher's side: the reply held for the handler, and the answer when it kept it.
  void hold_reply(ov_webview::Reply reply) { reply_ = std::move(reply); }
  void answer_held(ov_webview::Answer answer) {
    if (!reply_.answered()) reply_.answer(std::move(answer));
  }

  std::any& slot(std::string_view key);
  std::any& at(std::size_t index) { return values_.at(index); }

 private:
  const Entry* entry_;
  std::array<std::any, max_keys> values_;
  std::optional<ov_webview::Bytes> raw_;
  ov_webview::Reply reply_;
};

// Decodes a call's body for the entry: its arguments, or the text that refuses the call (the
// missing-key or invalid-arguments text, or a body that is not JSON).
std::expected<Args, std::string> decode_args(const Entry& entry, ov_webview::Body& body);

// A command's handler: its answer is the call's one answer. A handler that throws is answered
// with an error text.
using Handler = std::function<ov_webview::Answer(App&, Args&)>;

// The handlers of this build, one per table entry at most; a command without one is answered
// as unknown.
class Commands {
 public:
  Commands();
  // Installs the handler; false when the table has no such command.
  bool set(std::string_view name, Handler handler);
  const Handler* handler(std::size_t index) const;

 private:
  std::vector<Handler> handlers_;
};

// Answers for handlers.
ov_webview::Answer error_answer(std::string text);
ov_webview::Answer null_answer();

}  // namespace ov_app
