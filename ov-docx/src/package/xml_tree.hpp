#pragma once
// The storage of a parsed tree: one record per node in document order, so a node's number is
// its index and its subtree is the run of records up to `last`.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "ov_docx/xml.hpp"

namespace ov_docx::xml::detail {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

struct NodeRec {
  std::uint32_t parent = kNone;
  std::uint32_t last = 0;  // one past the last record of the subtree
  std::uint32_t attr_first = 0;
  std::uint32_t attr_count = 0;
  std::uint32_t ns = 0;  // index into TreeData::namespaces
  // Offsets into TreeData::buffer.
  std::uint32_t name_off = 0;
  std::uint32_t name_len = 0;
  std::uint32_t local_skip = 0;  // bytes of the prefix and its colon
  std::uint32_t value_off = 0;
  std::uint32_t value_len = 0;
  // Offsets into the parsed text.
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  Kind kind = Kind::document;
  bool cdata = false;
};

struct AttrRec {
  std::uint32_t name_off = 0;
  std::uint32_t name_len = 0;
  std::uint32_t local_skip = 0;
  std::uint32_t ns = 0;
  std::uint32_t value_off = 0;
  std::uint32_t value_len = 0;
};

struct TreeData {
  // The parser's working copy of the text: names and values are stored in it, each ended by
  // a zero byte, with references already replaced.
  std::unique_ptr<char[]> buffer;
  std::vector<NodeRec> nodes;
  std::vector<AttrRec> attrs;
  std::vector<std::string_view> namespaces;

  std::string_view str(std::uint32_t off, std::uint32_t len) const {
    return {buffer.get() + off, len};
  }
};

}  // namespace ov_docx::xml::detail
