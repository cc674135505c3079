#pragma once
// Exported files and the versions they show: the version lookup by id or exact name, the check
// of an export's destination, and the delivery of the bytes through a temporary sibling so that
// the target only ever holds a whole file and the document itself is never written over.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

#include "ov_core/error.hpp"
#include "ov_layout/engine.hpp"
#include "ov_store/store.hpp"

namespace ov_core::exports {

class ExportError {
 public:
  struct TargetExists { std::filesystem::path target; };
  struct TargetIsDocument { std::filesystem::path target; };
  struct Layout { ov_layout::LayoutError error; };
  struct Store { ov_store::StoreError error; };
  struct Write { std::filesystem::path target; std::error_code code; };
  using Value = std::variant<TargetExists, TargetIsDocument, Layout, Store, Write>;

  template <class V>
    requires std::is_constructible_v<Value, V&&>
  ExportError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: implicit from a variant

  template <class V> bool is() const { return std::holds_alternative<V>(value_); }
  template <class V> const V& as() const { return std::get<V>(value_); }
  const Value& value() const { return value_; }

  // The sentence for the person; a layout or store error keeps its own text.
  std::string text() const;

 private:
  Value value_;
};

std::ostream& operator<<(std::ostream& out, const ExportError& e);

// The first stored version, oldest first, whose id or name equals the key byte for byte; else
// the store's 'no version with the name or ID "{}" in this document'.
Result<ov_store::Version> find_version(ov_store::Store& store, std::string_view key);

// Whether the candidate names the document file or one of its database companions ("-wal",
// "-shm", "-journal"): the same file by device and inode, or the same path after resolving
// links, compared without regard to letter case.
bool is_document_file(const std::filesystem::path& document, const std::filesystem::path& candidate);

// Refuses the document itself, and an existing file unless it may be replaced.
std::expected<void, ExportError> check_destination(const ov_store::Store& store,
                                                   const std::filesystem::path& target, bool may_replace);

// ".{name}.partial" and ".{name}.previous" beside the target ("." when it has no folder).
std::filesystem::path partial_path(const std::filesystem::path& target);
std::filesystem::path previous_path(const std::filesystem::path& target);

namespace detail {
using Step = std::function<std::expected<void, ov_store::StoreError>()>;
std::expected<void, ExportError> deliver(const std::filesystem::path& target,
                                         std::span<const std::uint8_t> bytes, const Step* record);
}  // namespace detail

// Puts the bytes in place without a recording step.
std::expected<void, ExportError> deliver(const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

// Puts the bytes in place, then runs the recording step (which answers a value or a store
// error). When it fails, the old file is put back (or the new one removed when there was none).
template <class F>
auto deliver(const std::filesystem::path& target, std::span<const std::uint8_t> bytes, F&& record)
    -> std::expected<typename std::invoke_result_t<F&>::value_type, ExportError> {
  using T = typename std::invoke_result_t<F&>::value_type;
  std::optional<T> value;
  const detail::Step step = [&]() -> std::expected<void, ov_store::StoreError> {
    auto r = record();
    if (!r) return std::unexpected(std::move(r.error()));
    value.emplace(std::move(*r));
    return {};
  };
  if (auto done = detail::deliver(target, bytes, &step); !done) return std::unexpected(std::move(done.error()));
  return std::move(*value);
}

}  // namespace ov_core::exports
