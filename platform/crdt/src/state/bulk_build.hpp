// Loading a full snapshot straight from its state section: the changes go into the log without
// integration, and every list and text is built from its element runs in one pass.
#pragma once
#include <optional>
#include <set>

#include "doc_impl.hpp"

namespace ov_crdt::detail {

// Loads a decoded snapshot into `d`, whose log and pending list are empty and which has no open
// transaction. Answers none when the changes are not a plain causal sequence that passes every
// check of an import in their own order (the caller then imports them as an update, which names
// the fault); the body is left intact in that case. Otherwise the body's op container indices and
// state runs are consumed. An error refuses the snapshot; `d` is then
// unchanged. `touched`, when given, receives every container an op targets.
std::optional<Result<ImportStatus>> load_snapshot_state(DocImpl& d, DecodedBody& body, std::size_t body_bytes,
                                                        std::set<ContainerId>* touched);

}  // namespace ov_crdt::detail
