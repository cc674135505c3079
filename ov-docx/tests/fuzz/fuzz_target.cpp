// libFuzzer entry points. One source, compiled once per target with OV_FUZZ_TARGET naming it:
//   1 the package reader, 2 the XML parser, 3 the relationships of a part.
// Each input must be read or refused with one of the readers' texts, and what is read must hold
// together (checks.hpp); a broken promise aborts, so libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "checks.hpp"

#ifndef OV_FUZZ_TARGET
#error "OV_FUZZ_TARGET names the target"
#endif

namespace {

constexpr int kTarget = OV_FUZZ_TARGET;

[[noreturn]] void report(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ov_docx;
  test::Broken broken;
  if constexpr (kTarget == 1) {
    broken = test::check_package(std::vector<std::uint8_t>(data, data + size), true);
  } else if constexpr (kTarget == 2) {
    broken = test::check_xml(std::string(reinterpret_cast<const char*>(data), size));
  } else {
    package::Package p;
    p.set("word/_rels/document.xml.rels", package::Bytes(data, data + size));
    import::Texts texts(p);
    broken = test::check_rels(texts, "word/document.xml");
  }
  if (broken) report(*broken);
  return 0;
}
