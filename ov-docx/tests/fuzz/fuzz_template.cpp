// libFuzzer entry point of the Word template reader: any bytes give a template whose house passes
// its check and reads back from its JSON equal, or one of the readers' error texts; a new document
// from the template passes the model's check, and the input is left as it was. A broken promise
// aborts, so libFuzzer keeps the input. Seeds: the package seeds (the shared Word templates and
// contracts) of docx_fuzz_seeds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ov_docx/import/template/template.hpp"
#include "reader_errors.hpp"

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto out = ov_docx::import::template_::import_template(bytes, "Fuzzed.dotx");
  if (!out) {
    if (!ov_docx::test::known_error(out.error().text())) broken("an unknown error text: " + out.error().text());
  } else {
    if (auto problem = out->house.check()) broken("a house that fails its check: " + *problem);
    auto back = ov_model::House::from_json(out->house.to_json());
    if (!back || *back != out->house) broken("a house that does not read back from its JSON");
    for (const auto& [key, def] : out->styles.defs)
      if (!def.check(key)) broken("a style the editor refuses: " + key);
    auto gen = ov_model::IdGen::seeded(1);
    if (!out->document(gen).check()) broken("a new document that fails the model's check");
  }
  if (bytes != std::vector<std::uint8_t>(data, data + size)) broken("the input changed");
  return 0;
}
