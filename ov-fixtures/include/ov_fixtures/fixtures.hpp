// The sample documents in one call, for the program, other modules' tests and benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ov_fixtures/fixture.hpp"
#include "ov_fixtures/generate.hpp"
#include "ov_fixtures/import.hpp"
#include "ov_fixtures/sample.hpp"
#include "ov_model/model.hpp"

namespace ov_fixtures {

// The request for the sample a new document opens in a language: the default request,
// German when the language code is exactly "de".
Spec sample_spec(std::string_view lang);

// The hand-written English sample as a document (seed 7 unless given).
ov_model::Document english_sample(std::uint64_t seed = sample::kDefaultSeed);

// The contract for a request as a document.
ov_model::Document generated(const Spec& request);
// A generated contract of about `pages` printed pages.
ov_model::Document generated(std::uint64_t seed, std::size_t pages, bool german = false);

// These three build the program's own samples, which the tests cover for every request
// shape; a defect there is a programming error and stops the program with its message.

}  // namespace ov_fixtures
