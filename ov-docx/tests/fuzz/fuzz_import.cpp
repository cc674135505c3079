// libFuzzer entry point of the Word document reader: any bytes give a checked document or one of
// the import's three error texts, and the input is left as it was; a broken promise aborts, so
// libFuzzer keeps the input. Seeds: the package seeds (the shared Word files) of docx_fuzz_seeds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ov_docx/import/import.hpp"
#include "reader_errors.hpp"

namespace {

[[noreturn]] void report(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  for (auto mode : {ov_docx::import::AcceptMode::All, ov_docx::import::AcceptMode::Undated}) {
    auto gen = ov_model::IdGen::seeded(1);
    ov_docx::import::ImportOptions options;
    options.accept = mode;
    auto out = ov_docx::import::import_with(bytes, gen, options);
    if (!out) {
      if (!ov_docx::test::known_error(out.error().text())) report("an unknown error text: " + out.error().text());
      continue;
    }
    if (!out->document.check()) report("a document that fails the model's check");
    if (out->document.blocks.empty()) report("a document without blocks");
  }
  if (bytes != std::vector<std::uint8_t>(data, data + size)) report("the input changed");
  return 0;
}
