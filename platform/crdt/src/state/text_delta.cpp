// A text's delta: its visible characters as maximal runs of one set of styles.
#include "state/text_runs.hpp"

namespace ov_crdt::detail {

// Copies a frozen text's stored segments, or else rebuilds them with walk_text_runs, whose styles
// callback fills attrs before the text callback reads it.
std::vector<Segment> DocImpl::text_delta(const ContainerState& cs) const {
  std::vector<Segment> out;
  if (cs.frozen) {
    out.reserve(cs.frozen->n);
    for (const auto& seg : cs.frozen->segments(cs.text)) out.push_back(Segment{std::string(seg.text), seg.attrs});
    return out;
  }
  std::vector<std::pair<std::string, Value>> attrs;
  TextRunScratch scratch;
  walk_text_runs(
      cs, scratch,
      [&](std::string_view t) {
        // Stretches apart in the arena, or under different winning marks of equal key and value,
        // join here.
        if (!out.empty() && out.back().attrs == attrs) out.back().text += t;
        else out.push_back(Segment{std::string(t), attrs});
      },
      [&](const std::vector<std::uint32_t>& winners) {
        // Winners come sorted by key, so equal style sets also compare equal as vectors.
        attrs.clear();
        for (auto m : winners) attrs.emplace_back(cs.marks[m].key, cs.marks[m].value);
      });
  return out;
}

}  // namespace ov_crdt::detail
