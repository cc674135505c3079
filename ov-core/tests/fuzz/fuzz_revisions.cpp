// libFuzzer: the input is the main part of a small Word package (seed it with word/document.xml
// of the shared track_changes files and NDA-Redline.docx); the round reads its revisions and
// replays them, and stops on a state that fails its check or an error that is not one sentence.

#include <cstdio>
#include <cstdlib>

#include "revisions_round.hpp"

namespace {

ov_docx::package::Package base_package() {
  ov_docx::package::Package p;
  auto put = [&](std::string name, std::string text) { p.set(std::move(name), {text.begin(), text.end()}); };
  put("[Content_Types].xml", "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
  put("_rels/.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
      "Target=\"word/document.xml\"/></Relationships>");
  put("word/_rels/document.xml.rels",
      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"/>");
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const ov_docx::package::Package base = base_package();
  const std::string failed =
      ov_core::fuzz::revisions_round(base, std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    std::abort();
  }
  return 0;
}
