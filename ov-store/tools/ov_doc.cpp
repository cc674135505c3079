// ov-doc: looks into a document file without changing it.
//   ov-doc check FILE   integrity check; a summary, exit 0 when sound, 1 otherwise
//   ov-doc text FILE    the document's plain text
//   ov-doc fonts FILE   the font families the document uses that are not installed

#include <cstdio>
#include <iostream>
#include <string_view>

#include "fonts_seam.hpp"
#include "ov_store/check.hpp"
#include "ov_store/store.hpp"

namespace {

int usage() {
  std::cerr << "usage: ov-doc check FILE | ov-doc text FILE | ov-doc fonts FILE\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return usage();
  std::string_view command = argv[1];
  std::filesystem::path file = argv[2];
  if (command == "check") {
    auto report = ov_store::check_file(file);
    for (const auto& p : report.problems) std::cout << "  " << p << "\n";
    std::cout << report.summary(file) << "\n";
    return report.ok() ? 0 : 1;
  }
  if (command != "text" && command != "fonts") return usage();
  // Read-only and without the writer lock, so it works while another program edits the file.
  auto store = ov_store::Store::open_read_only(file);
  if (!store) {
    std::cerr << store.error().text() << "\n";
    return 1;
  }
  auto doc = store->document();
  if (!doc) {
    std::cerr << doc.error().text() << "\n";
    return 1;
  }
  if (command == "text") {
    std::cout << ov_store::plain_text(*doc);
  } else {
    for (const auto& f : ov_doc::missing_families(ov_store::font_families(*doc))) std::cout << f << "\n";
  }
  return std::cout.good() ? 0 : 1;
}
