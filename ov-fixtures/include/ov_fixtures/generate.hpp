// Generated contracts of any size, in English or German, fully determined by the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>

#include "ov_fixtures/fixture.hpp"

namespace ov_fixtures {

// A request for a generated contract. The default request is the hand-written sample's.
struct Spec {
  std::uint64_t seed = 7;
  std::size_t articles = 4;
  std::size_t sections = 3;    // per article
  std::size_t paragraphs = 2;  // per section
  bool german = false;
  bool operator==(const Spec&) const = default;

  // A request for a contract of about `pages` printed pages (0 gives the empty contract).
  static Spec pages(std::uint64_t seed, std::size_t pages, bool german = false);
};

// The contract for the request; the default request gives the English sample, which is
// the only case that can fail (a defect of the sample's text).
std::expected<Fixture, FixtureError> generate(const Spec& spec);

}  // namespace ov_fixtures
