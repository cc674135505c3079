/*
 * Supplies the seeded ids, text-run clean-up and error wording that the fixture builders share.
 * Drawing advances the generator's single state, so the order of calls decides every later value.
 */
#include "ov_fixtures/fixture.hpp"

#include "ov_model/id.hpp"
#include "ov_model/splitmix.hpp"

namespace ov_fixtures {

std::uint64_t Rng::next() { return ov_model::splitmix_next(state_); }

std::string Rng::ulid() {
  const std::uint64_t r1 = next();
  const std::uint64_t r2 = next();
  // 128-bit value: 48-bit time, then r1, then the low 16 bits of r2.
  constexpr std::uint64_t kTime = 0x01a1ebf40400ULL;  // 1794960000000 ms
  // The top 16 bits of r1 complete the high word beside the time; its other 48 bits and 16 from r2
  // fill the low word.
  return std::string(ov_model::Id::from_bits((kTime << 16) | (r1 >> 48), (r1 << 16) | (r2 & 0xffffU)).str());
}

std::vector<Inline> merge_text(std::vector<Inline> inlines) {
  std::vector<Inline> out;
  out.reserve(inlines.size());
  for (auto& in : inlines) {
    if (auto* t = std::get_if<Text>(&in)) {
      // Empties go first, so two texts parted only by an empty one still join.
      if (t->text.empty()) continue;
      if (!out.empty()) {
        if (auto* prev = std::get_if<Text>(&out.back())) {
          prev->text += t->text;
          continue;
        }
      }
    }
    out.push_back(std::move(in));
  }
  return out;
}

std::string FixtureError::text() const {
  std::string out = "The program's sample contract is broken";
  if (line > 0) out += " at line " + std::to_string(line);
  if (!item.empty()) out += " (\xE2\x80\x9C" + item + "\xE2\x80\x9D)";
  out += ": " + problem + ". Correct the sample text or the fixture that makes it.";
  return out;
}

}  // namespace ov_fixtures
