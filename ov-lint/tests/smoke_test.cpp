/*
 * Lints a document without blocks and expects neither terms nor issues.
 */
#include <gtest/gtest.h>

#include "builders.hpp"
#include "ov_lint/lint.hpp"

using namespace build;

TEST(LintSmoke, EmptyDocumentHasNothing) {
  auto l = ov_lint::lint(D({}));
  EXPECT_TRUE(l.terms.empty());
  EXPECT_TRUE(l.issues.empty());
}
