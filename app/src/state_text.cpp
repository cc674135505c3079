// The state file's text, apart from where the file lives, so that its reader can be tested
// and fuzzed on its own.

#include "ov_app/state_file.hpp"
#include "ov_model/json.hpp"

namespace ov_app {

namespace json = ov_model::json;

namespace {

// An unset value becomes a bare null, while a set but empty string is still written as a string,
// so the two stay apart when read back.
void write_text(std::string& out, const std::optional<std::string>& v) {
  if (v)
    json::write_string_to(out, *v);
  else
    out += "null";
}

}  // namespace

// Both keys are written even when unset, as null, which `read_state` takes back as unset. The text
// ends at the closing brace, without a newline.
std::string write_state(const AppState& state) {
  std::string out = "{\n  \"document\": ";
  write_text(out, state.document);
  out += ",\n  \"me\": ";
  if (state.me) {
    out += "{\n    \"peer\": ";
    json::write_string_to(out, state.me->peer);
    out += ",\n    \"name\": ";
    json::write_string_to(out, state.me->name);
    out += "\n  }";
  } else {
    out += "null";
  }
  out += "\n}";
  return out;
}

// A missing key and a null both leave the field unset, so "{}" reads as an empty state, and other
// keys are ignored. One value of the wrong type refuses the whole text. The peer need only be a
// string here; whether it is a number is for `parse_peer`.
std::expected<AppState, std::string> read_state(std::string_view text) {
  auto root = json::parse(text, {.refuse_duplicate_keys = true});
  if (!root) return std::unexpected(root.error().message);
  if (!root->is_object()) return std::unexpected("the state is not an object");
  AppState state;
  if (const auto* d = json::find(*root, "document"); d && !d->is_null()) {
    if (!d->is_string()) return std::unexpected("\"document\" is not a string");
    state.document = d->get<std::string>();
  }
  if (const auto* m = json::find(*root, "me"); m && !m->is_null()) {
    if (!m->is_object()) return std::unexpected("\"me\" is not an object");
    const auto* peer = json::find(*m, "peer");
    const auto* name = json::find(*m, "name");
    if (!peer || !peer->is_string()) return std::unexpected("\"me\" has no peer string");
    if (!name || !name->is_string()) return std::unexpected("\"me\" has no name string");
    state.me = Me{peer->get<std::string>(), name->get<std::string>()};
  }
  return state;
}

// Accepts decimal digits after at most one '+': "+7" gives 7 and "007" gives 7, while "", "+",
// "++7" and "-7" give nothing.
std::optional<std::uint64_t> parse_peer(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, as unsigned overflow would wrap silently. With v at
    // 1844674407370955161, the digit 5 passes and makes exactly UINT64_MAX; the digit 6 lowers the
    // limit to 1844674407370955160 and is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace ov_app
