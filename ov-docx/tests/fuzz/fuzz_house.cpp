// libFuzzer entry point of the house style's writers. An input that begins like a zip archive
// ("PK") is read by the template reader and, when it gives a house style, a document in that
// style with a clause, a list and a footnote is exported clean, every XML part of which must
// parse; any other input goes through the fragment writers (split at its first NUL into a base
// and an overlay: taken apart, merged, levels put in order). A broken promise aborts, so
// libFuzzer keeps the input. Seeds: the package and the XML seeds of docx_fuzz_seeds.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "house_checks.hpp"

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

std::vector<ov_model::Block> filling() {
  using namespace ov_model;
  IdGen ids = IdGen::seeded(3);
  auto para = [&](std::string t, std::vector<Inline> more = {}) {
    std::vector<Inline> in{Text{std::move(t), {}}};
    in.insert(in.end(), more.begin(), more.end());
    return Paragraph{ids.next_id(), "body", std::nullopt, std::move(in)};
  };
  Clause c{ids.next_id(), std::nullopt, {Text{"Heading", {}}}, {}};
  c.children.push_back(para("A clause paragraph", {Footnote{ids.next_id(), {para("A note")}}}));
  c.children.push_back(Clause{ids.next_id(), std::nullopt, {}, {para("A run-in sub-clause")}});
  List l{ids.next_id(), ListKind::legal, std::nullopt, {ListItem{ids.next_id(), {para("an item")}}}};
  return {Block(std::move(c)), Block(std::move(l))};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<ov_model::Block> blocks = filling();
  std::optional<std::string> problem;
  if (size >= 2 && data[0] == 'P' && data[1] == 'K')
    problem = ov_docx::test::check_house_export(std::span<const std::uint8_t>(data, size), blocks);
  else
    problem = ov_docx::test::check_fragments(std::string_view(reinterpret_cast<const char*>(data), size));
  if (problem) broken(*problem);
  return 0;
}
