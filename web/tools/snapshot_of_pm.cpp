// Writes the CRDT snapshot of an editor tree as the core writes it: the tree is read as a typed
// document, written into a fresh CRDT document and exported as a full snapshot (binary, to standard
// output). The page's tests load it into its replica and compare what the page reads with the tree.
// Usage: snapshot_of_pm [<editor tree JSON file>]   (no file or "-": standard input)
#include <cstdio>

#include "ov_crdt/crdt.hpp"
#include "ov_model/crdt_io.hpp"

#include "read_tree.hpp"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: snapshot_of_pm [<editor tree JSON file>]\n");
    return 2;
  }
  auto document = tools::read_tree_document(argc, argv);
  if (!document) return 1;
  ov_crdt::Doc doc;
  ov_model::crdt_io::configure(doc);
  if (auto written = ov_model::crdt_io::write_document(doc, *document); !written) {
    std::fprintf(stderr, "%s\n", written.error().text().c_str());
    return 1;
  }
  auto snapshot = doc.export_snapshot();
  if (!snapshot) {
    std::fprintf(stderr, "the snapshot cannot be written: %s\n", snapshot.error().message.c_str());
    return 1;
  }
  if (std::fwrite(snapshot->data(), 1, snapshot->size(), stdout) != snapshot->size()) return 1;
  return std::fflush(stdout) == 0 ? 0 : 1;
}
