// The whole public API of the CRDT library.
#pragma once
#include "ov_crdt/doc.hpp"
#include "ov_crdt/history.hpp"
#include "ov_crdt/result.hpp"
#include "ov_crdt/tree.hpp"
#include "ov_crdt/types.hpp"
#include "ov_crdt/value.hpp"
#include "ov_crdt/version.hpp"
