// The page's test tools that take an editor tree: its JSON read, fitted to the schema and read as a
// typed document.
#pragma once
#include <cstdio>
#include <optional>
#include <string>

#include "ov_model/model.hpp"
#include "ov_model/pm.hpp"

#include "read_input.hpp"

namespace tools {

// The typed document of the editor tree in the named file (or standard input), or nothing with a
// message on standard error.
inline std::optional<ov_model::Document> read_tree_document(int argc, char** argv) {
  // A tree larger than this is refused rather than read.
  constexpr std::size_t kMaxTreeBytes = std::size_t{256} << 20;
  std::string text;
  if (!read_input(argc, argv, kMaxTreeBytes, text)) return std::nullopt;
  auto tree = ov_model::pm::PmNode::parse(text);
  if (!tree) {
    std::fprintf(stderr, "the editor tree does not read: %s\n", tree.error().message.c_str());
    return std::nullopt;
  }
  if (auto done = tree->canonicalize(); !done) {
    std::fprintf(stderr, "the editor tree does not fit the schema\n");
    return std::nullopt;
  }
  auto document = ov_model::Document::from_pm(*tree, "en");
  if (!document) {
    std::fprintf(stderr, "%s\n", document.error().text().c_str());
    return std::nullopt;
  }
  return std::move(*document);
}

}  // namespace tools
