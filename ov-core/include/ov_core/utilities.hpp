#pragma once
// Small operations several commands share: the core's identity, the document checks with this
// machine's fonts, Markdown with page numbers, and the documents behind New and a first start.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ov_core/error.hpp"
#include "ov_layout/engine.hpp"
#include "ov_lint/lint.hpp"
#include "ov_model/env.hpp"
#include "ov_model/json.hpp"
#include "ov_model/model.hpp"

namespace ov_core {

struct CoreInfo {
  std::string version;
  std::vector<std::pair<std::string, std::string>> crates;  // package name, role

  // {"version":…,"crates":[[name, role],…]}
  ov_model::json::Json to_json() const;
  std::string to_json_text() const;
};

// The core's version and its packages with their roles; always the same.
CoreInfo info();

// The document checks, the missing-font issues naming the families this machine lacks.
ov_lint::Lint lint(const ov_model::Document& document);

// The document as Markdown; laid out first only when a cross-reference shows a page number.
Result<std::string> markdown(ov_layout::Engine& engine, const ov_model::Document& document);

// A document of one empty body paragraph in the language, its id drawn from the environment.
ov_model::Document blank_document(std::string_view lang, const ov_model::EnvHandle& env);

// The sample contract a first start opens: German for exactly "de", else English; the same
// document, ids included, on every call.
ov_model::Document sample_document(std::string_view lang);

}  // namespace ov_core
