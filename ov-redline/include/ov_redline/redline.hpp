#pragma once
// Redline compare: two versions of a document to a list of tracked changes.

#include "ov_redline/change.hpp"
#include "ov_redline/compare.hpp"
#include "ov_redline/inline.hpp"
#include "ov_redline/lcs.hpp"
#include "ov_redline/units.hpp"
