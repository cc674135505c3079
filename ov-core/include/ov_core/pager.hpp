#pragma once
// The page view's layout service: one layout engine for the whole run, the last layout kept so
// that page pictures can be fetched one by one, and a summary of sizes and block positions.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ov_core/error.hpp"
#include "ov_layout/engine.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"

namespace ov_core::pager {

struct PageSize {
  double width = 0, height = 0;  // points
  friend bool operator==(const PageSize&, const PageSize&) = default;
};

struct PageSummary {
  std::uint64_t generation = 0;  // 1 for the pager's first successful layout, then one more each
  std::vector<PageSize> pages;
  std::map<std::string, ov_layout::Position> positions;  // block id → where it starts
  std::vector<std::string> broken;                         // one text per broken cross-reference
  std::vector<std::string> warnings;

  // {"generation","pages":[[w,h],…],"positions":{id:{"page","x","y"}},"broken","warnings"}
  ov_model::json::Json to_json() const;
  std::string to_json_text() const;
};

class Pager {
 public:
  Pager() = default;

  // Lays the document out anew (no blackline) and keeps the pages; a failure keeps the last
  // layout and its generation.
  Result<PageSummary> layout(const ov_model::Document& document, std::optional<std::uint32_t> toc);
  // The picture of one page of the last layout.
  Result<std::string> page_svg(std::size_t page) const;

  // The engine, shared with exports so that fonts and memoised results serve both.
  ov_layout::Engine& engine() { return engine_; }

 private:
  struct Laid {
    std::uint64_t generation;
    ov_layout::Pages pages;
  };
  ov_layout::Engine engine_;
  std::optional<Laid> last_;
};

}  // namespace ov_core::pager
