#pragma once
// Stored hashes of what the tests lay out: every document a test compiles through test::compile is
// checked against the hashes of its PDF, SVG pages, dump, label positions and warnings stored for
// that test, so that a change which moves a single byte of output shows in the test that made it.
// The hashes of suite S live in tests/golden/S.hashes, one line per compilation
// ("Suite.Test#n", n counting the test's compilations from 1). OV_UPDATE_GOLDEN=1 rewrites them
// for review, never on its own.
#include "ov_typeset/typeset.hpp"

namespace ov_typeset::test {

void check_output(const Document& doc);

}  // namespace ov_typeset::test
