// libFuzzer entry points for the backup names. One source, compiled once per target with
// OV_FUZZ_TARGET naming it: 1 copy names and their recogniser, 2 the backups folder of an id.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ov_core/backup_names.hpp"

#ifndef OV_FUZZ_TARGET
#error "OV_FUZZ_TARGET names the target"
#endif

namespace {

[[noreturn]] void report(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

bool letter_or_digit(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// The input: eight bytes of a moment, then a document path; a line feed in the path starts a
// file name tried against that document's stem.
void copy_names(std::string_view in) {
  std::int64_t now = 0;
  if (in.size() >= 8) {
    std::memcpy(&now, in.data(), 8);
    in.remove_prefix(8);
  }
  std::string_view name;
  if (auto cut = in.find('\n'); cut != std::string_view::npos) {
    name = in.substr(cut + 1);
    in = in.substr(0, cut);
  }
  std::string document(in);
  for (char& c : document) {
    if (c == '\0') c = '_';
  }
  const std::string stem = ov_core::backups::copy_stem(document);
  (void)ov_core::backups::is_copy_name(std::string(name), stem);

  const std::string made = ov_core::backups::copy_name(stem, now);
  if (std::filesystem::path(made).filename() != made) report("copy name is not a bare file name: " + made);
  if (!ov_core::backups::is_copy_name(made, stem)) report("copy name not recognised: " + made + " / " + stem);
}

void backup_folder(std::string_view id) {
  const std::string folder = ov_core::backups::backup_folder("/root", id).filename().string();
  if (folder.empty()) report("empty folder name");
  for (char c : folder) {
    if (!letter_or_digit(c)) report("folder name " + folder);
  }
  bool any = false;
  for (char c : id) any = any || letter_or_digit(c);
  if (!any && folder != "unnamed") report("an id without letters or digits gives " + folder);
  if (any && folder == "unnamed" && id.find("unnamed") == std::string_view::npos) report("folder unnamed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  if (OV_FUZZ_TARGET == 1) copy_names(in);
  if (OV_FUZZ_TARGET == 2) backup_folder(in);
  return 0;
}
