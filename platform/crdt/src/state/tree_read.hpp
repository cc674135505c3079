// Whole-tree reads of the document state (Map::tree, List::tree, Text::tree, Handle::visit_tree).
#pragma once
#include "ov_crdt/tree.hpp"
#include "doc_impl.hpp"

namespace ov_crdt::detail {

// The container and everything under it, as its handles would read it. Called with the
// document's lock held. A container that is not in the table reads as empty, as through its
// handle.
Tree read_tree(const DocImpl& d, const ContainerId& id);
// The same read given to a visitor (tree.hpp).
void visit_tree(const DocImpl& d, const ContainerId& id, TreeVisitor& v);

}  // namespace ov_crdt::detail
