/*
 * Builds a fixture from a seed or request and imports it as a document. A failure in either step
 * prints its message to stderr and aborts, so callers handle no error.
 */
#include "ov_fixtures/fixtures.hpp"

#include <cstdio>
#include <cstdlib>

namespace ov_fixtures {
namespace {

[[noreturn]] void defect(const FixtureError& e) {
  std::fprintf(stderr, "%s\n", e.text().c_str());
  std::abort();
}

ov_model::Document convert(const std::expected<Fixture, FixtureError>& fx) {
  if (!fx) defect(fx.error());
  auto doc = import::to_document(*fx);
  if (!doc) defect(doc.error());
  return std::move(*doc);
}

}  // namespace

Spec sample_spec(std::string_view lang) {
  Spec s;
  // "DE" or "de-CH" leaves the default request, which generate answers with the hand-written
  // sample.
  s.german = lang == "de";
  return s;
}

ov_model::Document english_sample(std::uint64_t seed) { return convert(sample::fixture(seed)); }

ov_model::Document generated(const Spec& request) { return convert(generate(request)); }

ov_model::Document generated(std::uint64_t seed, std::size_t pages, bool german) {
  return generated(Spec::pages(seed, pages, german));
}

}  // namespace ov_fixtures
