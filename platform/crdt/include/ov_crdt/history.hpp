// What the history reader gets: changes cut to a range, with their ops.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ov_crdt/types.hpp"

namespace ov_crdt {

enum class OpKind : std::uint8_t { MapSet, MapSetContainer, MapSetMergeable, MapDelete,
                                   ListInsert, TextInsert, Delete, Mark, Unmark };
struct DeletedSpan { PeerId peer; Counter start; std::int32_t len; };  // ids start .. start+len-1, len > 0
struct OpInfo {
  Id id;
  std::int32_t atoms;
  ContainerId container;
  OpKind kind;
  std::string key;
  std::optional<DeletedSpan> deleted;  // Delete only, normalised ascending
  bool is_text_mark() const { return kind == OpKind::Mark || kind == OpKind::Unmark; }
};
struct ChangeMeta { PeerId peer; Counter start; std::int32_t atoms; std::uint32_t lamport; std::int64_t timestamp; };
struct ChangeInfo { ChangeMeta meta; std::vector<Id> deps; std::vector<OpInfo> ops; };

}  // namespace ov_crdt
