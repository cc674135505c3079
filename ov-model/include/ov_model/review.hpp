#pragma once
// Review state beside the document text (root map "review"): the baseline version, the
// decisions on changes, agreed marks of versions and the records of settled changes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_crdt/crdt.hpp"
#include "ov_model/json.hpp"

namespace ov_model::review {

enum class Status { proposed, accepted, rejected, held };
const char* status_name(Status s);

struct Review {
  std::optional<std::string> baseline;
  std::map<std::string, Status> statuses;  // "version/change"
  Status status(std::string_view version, std::string_view change) const;
  bool operator==(const Review&) const = default;
};

struct Agreed {
  std::string version;  // from the key
  std::string name;
  std::int64_t created_ms = 0;
  std::vector<std::pair<std::string, std::int32_t>> frontiers;
  std::string by;
  std::int64_t at = 0;

  static std::vector<std::pair<std::string, std::int32_t>> keep(const ov_crdt::Frontiers& f);
  std::optional<ov_crdt::Frontiers> frontiers_value() const;  // none when a peer text is malformed
  std::string to_json_text() const;
  static std::optional<Agreed> from_json(const json::Json& j);
  bool operator==(const Agreed&) const = default;
};

struct Settled {
  std::string version;  // from the key
  std::string change;   // from the key
  std::string kind;
  std::string object;
  std::string context;
  std::string old_text;
  std::string new_text;
  std::int64_t at = 0;
  Status status = Status::proposed;  // from the review state
  static std::optional<Settled> from_json(const json::Json& j);
  bool operator==(const Settled&) const = default;
};

Review read_review(ov_crdt::Doc& doc);
// Set or remove the baseline and commit; on failure the open transaction is rolled back.
ov_crdt::Result<void> set_baseline(ov_crdt::Doc& doc, const std::optional<std::string>& version);
// Every readable agreed mark by creation time.
std::vector<Agreed> read_agreed(ov_crdt::Doc& doc);
// Write or remove the mark and commit; on failure the open transaction is rolled back.
ov_crdt::Result<void> set_agreed(ov_crdt::Doc& doc, std::string_view version, const std::optional<Agreed>& agreed);
// The settled changes that are now accepted or rejected, by decision time.
std::vector<Settled> read_settled(ov_crdt::Doc& doc);

}  // namespace ov_model::review
