// Prints the core's clause and footnote numbers of an editor tree: the tree (the JSON of the page's
// document) is read as a typed document and numbered. Output, one line of compact JSON:
// {"clauses":{"<id>":"3.2",...},"footnotes":{"<id>":4,...}}. The page's browser tests compare the numbers
// the style sheet draws with these.
// Usage: numbers_of_tree [<editor tree JSON file>]   (no file or "-": standard input)
#include <cstdio>
#include <string>

#include "ov_model/json.hpp"
#include "ov_model/model.hpp"
#include "ov_model/numbering.hpp"
#include "ov_model/pm.hpp"

#include "read_input.hpp"

namespace {

// A tree larger than this is refused rather than read.
constexpr std::size_t kMaxTreeBytes = std::size_t{256} << 20;

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: numbers_of_tree [<editor tree JSON file>]\n");
    return 2;
  }
  std::string text;
  if (!tools::read_input(argc, argv, kMaxTreeBytes, text)) return 1;
  auto tree = ov_model::pm::PmNode::parse(text);
  if (!tree) {
    std::fprintf(stderr, "the editor tree does not read: %s\n", tree.error().message.c_str());
    return 1;
  }
  if (auto done = tree->canonicalize(); !done) {
    std::fprintf(stderr, "the editor tree does not fit the schema\n");
    return 1;
  }
  auto document = ov_model::Document::from_pm(*tree, "en");
  if (!document) {
    std::fprintf(stderr, "%s\n", document.error().text().c_str());
    return 1;
  }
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
