// libFuzzer targets of the command layer's readers. OV_FUZZ_TARGET picks one:
//   1: a command body, decoded for every entry of the command table;
//   2: the state file's text.
// Each input must end in exactly one outcome (decoded, or refused with a text) without a fault,
// and what reads must write back to what it read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ov_app/commands.hpp"
#include "ov_app/state_file.hpp"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

[[maybe_unused]] void body(std::string_view text) {
  for (const ov_app::Entry& entry : ov_app::command_table()) {
    ov_webview::Body b = ov_webview::JsonText{std::string(text)};
    auto args = ov_app::decode_args(entry, b);
    if (!args) {
      const std::string& why = args.error();
      require(why.starts_with("invalid args `") || why.starts_with("command " + std::string(entry.name) + " missing") ||
              why.starts_with("the arguments of " + std::string(entry.name) + " are not valid JSON: "));
      continue;
    }
    // Whatever decoded sits in the slot of its key, or the optional key is none.
    for (const ov_app::Key& k : entry.keys()) require(k.optional || args->slot(k.name).has_value());
  }
}

[[maybe_unused]] void state(std::string_view text) {
  auto s = ov_app::read_state(text);
  if (!s) {
    require(!s.error().empty());
    return;
  }
  auto again = ov_app::read_state(ov_app::write_state(*s));
  require(again.has_value() && *again == *s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
#if OV_FUZZ_TARGET == 1
  body(text);
#elif OV_FUZZ_TARGET == 2
  state(text);
#endif
  return 0;
}
