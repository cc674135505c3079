#pragma once
// The options of the export commands as the page sends them, read by the command layer's
// decoder: every refusal is a fragment for the invalid-arguments text ("toc: expected a whole
// number, found -1", "missing field `from`").

#include <cstdint>
#include <optional>
#include <string>

#include "ov_app/decode.hpp"

namespace ov_app {

// "options" of export_pdf and export_docx; null or absent: every key at its default.
struct ExportOptions {
  std::optional<std::string> version;
  bool archival = false;
  std::optional<std::uint32_t> toc;
  std::string recipient;
  std::optional<std::string> name;
  bool overwrite = false;
  std::optional<std::string> blackline;
  std::optional<std::string> against;
  std::string author;
  bool operator==(const ExportOptions&) const = default;
};

// "options" of export_issues.
struct IssuesOptions {
  std::string from;
  bool word = false;
  bool overwrite = false;
  bool operator==(const IssuesOptions&) const = default;
};

decode::Result<ExportOptions> export_options(const decode::Json& value);
decode::Result<IssuesOptions> issues_options(const decode::Json& value);

}  // namespace ov_app
