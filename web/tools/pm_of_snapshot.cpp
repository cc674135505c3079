// Prints the editor tree of a CRDT snapshot as the core reads it: the snapshot is imported into a
// fresh document, read as a typed document and written back as a canonical editor tree (compact JSON,
// one line). The page's browser tests compare it with the editor's own document.
// Usage: pm_of_snapshot [<snapshot file>]   (no file or "-": standard input)
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ov_crdt/crdt.hpp"
#include "ov_model/crdt_io.hpp"
#include "ov_model/model.hpp"

#include "read_input.hpp"

namespace {

// A snapshot larger than this is refused rather than read.
constexpr std::size_t kMaxSnapshotBytes = std::size_t{512} << 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: pm_of_snapshot [<snapshot file>]\n");
    return 2;
  }
  std::string input;
  if (!tools::read_input(argc, argv, kMaxSnapshotBytes, input)) return 1;
  const std::vector<std::uint8_t> bytes(input.begin(), input.end());

  ov_crdt::Doc doc;
  ov_model::crdt_io::configure(doc);
  if (auto imported = doc.import(bytes); !imported) {
    std::fprintf(stderr, "the snapshot does not import: %s\n", imported.error().message.c_str());
    return 1;
  } else if (imported->pending) {
    std::fprintf(stderr, "the snapshot depends on changes it does not hold\n");
    return 1;
  }
  auto document = ov_model::crdt_io::read_document(doc);
  if (!document) {
    std::fprintf(stderr, "%s\n", document.error().text().c_str());
    return 1;
  }
  auto tree = document->to_pm();
  if (!tree) {
    std::fprintf(stderr, "%s\n", tree.error().text().c_str());
    return 1;
  }
  std::fputs(tree->to_json_text().c_str(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
