// Whole-tree reads of the document state (Map::tree, List::tree, Text::tree).
#pragma once
#include "ov_crdt/tree.hpp"
#include "doc_impl.hpp"

namespace ov_crdt::detail {

// The container and everything under it, as its handles would read it. Called with the
// document's lock held. A container that is not in the table reads as empty, as through its
// handle.
Tree read_tree(const DocImpl& d, const ContainerId& id);

}  // namespace ov_crdt::detail
