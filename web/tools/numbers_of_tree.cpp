// Prints the core's clause and footnote numbers of an editor tree: the tree (the JSON of the page's
// document) is read as a typed document and numbered. Output, one line of compact JSON:
// {"clauses":{"<id>":"3.2",...},"footnotes":{"<id>":4,...}}. The page's browser tests compare the numbers
// the style sheet draws with these.
// Usage: numbers_of_tree [<editor tree JSON file>]   (no file or "-": standard input)
#include <cstdio>
#include <string>

#include "ov_model/json.hpp"
#include "ov_model/numbering.hpp"

#include "read_tree.hpp"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: numbers_of_tree [<editor tree JSON file>]\n");
    return 2;
  }
  auto document = tools::read_tree_document(argc, argv);
  if (!document) return 1;
  const auto numbers = document->numbers();
  ov_model::json::Json clauses = ov_model::json::Json::object(), footnotes = ov_model::json::Json::object();
  for (const auto& [id, target] : numbers.targets) {
    if (const auto* c = std::get_if<ov_model::numbering::Target::Clause>(&target.value)) clauses[id.str()] = c->number;
    if (const auto* f = std::get_if<ov_model::numbering::Target::Footnote>(&target.value)) footnotes[id.str()] = f->number;
  }
  ov_model::json::Json out = ov_model::json::Json::object();
  out["clauses"] = std::move(clauses);
  out["footnotes"] = std::move(footnotes);
  std::fputs(out.dump().c_str(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
