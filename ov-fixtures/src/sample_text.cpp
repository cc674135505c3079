#include "ov_fixtures/sample.hpp"

namespace ov_fixtures::sample {

std::string_view text() {
  static constexpr std::string_view kText = R"ovfixture(// stub
First.

Second.

# Definitions
)ovfixture";
  return kText;
}

}  // namespace ov_fixtures::sample
