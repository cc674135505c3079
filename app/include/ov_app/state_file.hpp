#pragma once
// What outlives a run without belonging to a document: the last document and the local
// author (a CRDT peer id and a display name), kept in "state.json" in the data folder.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ov_webview/channel.hpp"

namespace ov_app {

class App;

// The local author. The peer id is kept as the text the file holds ("+42" stays "+42").
struct Me {
  std::string peer;
  std::string name;
  bool operator==(const Me&) const = default;
};

struct AppState {
  std::optional<std::string> document;
  std::optional<Me> me;
  bool operator==(const AppState&) const = default;
};

// The file's text: two-space indentation, one key per line, no line break after the last "}".
std::string write_state(const AppState& state);
// Reads the file's text. Unknown keys are ignored and a missing key is null; anything else that
// is not of the file's shape is refused with a lower-case reason.
std::expected<AppState, std::string> read_state(std::string_view text);

// A peer id text as an unsigned 64-bit number: an optional "+", then decimal digits only, no
// overflow.
std::optional<std::uint64_t> parse_peer(std::string_view text);

// The data folder joined with "state.json"; none without a data folder.
std::optional<std::filesystem::path> state_file(App& app);
// The file's content, or the empty state when it cannot be read or has another shape.
AppState load_state(App& app);
// Writes the state whole; every failure is ignored and leaves the old file as it was.
void store_state(App& app, const AppState& state);
// Records the last document, unless OV_DOC names the start-up document.
void remember(App& app, const std::filesystem::path& document);
// The local author, made and stored on first use.
Me me(App& app);
// Renames the local author; "give a name" for a blank name.
std::expected<Me, std::string> rename_author(App& app, std::string_view name);

// {"peer": …, "name": …}
ov_webview::Json me_json(const Me& me);

// The pieces of a new author.
using SipKey = std::array<std::uint8_t, 16>;
// SipHash-1-3 of the bytes under the key, as the 64-bit number its eight output bytes make
// (little-endian). None when the library cannot compute it.
std::optional<std::uint64_t> siphash13(const SipKey& key, std::span<const std::uint8_t> bytes);
// A fresh peer id from the clock and the process id under a key drawn once per process; never
// 0 and never the largest value.
std::uint64_t new_peer_id();
// The account's full name from the password database (its comment up to the first comma),
// else USER, else USERNAME, else the empty text.
std::string account_name();

}  // namespace ov_app
