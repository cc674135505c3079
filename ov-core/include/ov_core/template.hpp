#pragma once
// New documents from a Word template: the template read through the Word import's template
// reader with a report line for each font it names that this machine lacks, a document dressed
// in a template's styles, running heads and house style, and the new document file.

#include <expected>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "ov_core/import.hpp"
#include "ov_docx/import/template/template.hpp"
#include "ov_model/env.hpp"
#include "ov_store/store.hpp"

// The namespace is `template_`: `template` is a keyword of the language.
namespace ov_core::template_ {

using ov_docx::import::template_::Template;
using ov_docx::import::template_::TemplateReport;

struct FromTemplate {
  ov_store::Store store;  // writable, holding the document's own lock
  std::filesystem::path path;
  TemplateReport report;
};

// Reads the template file; adds a "font" item ("left") for every family it names that is not
// installed here (`installed`: lower-cased family names).
std::expected<std::pair<Template, TemplateReport>, import::ImportFileError> read_template(
    const std::filesystem::path& path, const ov_model::EnvHandle& env, const std::set<std::string>& installed);
// The same with the installed families the layout sees.
std::expected<std::pair<Template, TemplateReport>, import::ImportFileError> read_template(
    const std::filesystem::path& path, const ov_model::EnvHandle& env);

// The document with the template's style definitions, running headers and footers and house style.
ov_model::Document dress(ov_model::Document document, const Template& t);

// A new document file at `destination` from the template: its own new document, or with
// `sample` the sample contract dressed in it. An existing destination is refused, nothing written.
std::expected<FromTemplate, import::ImportFileError> new_from_template(const std::filesystem::path& path,
                                                                       const std::filesystem::path& destination,
                                                                       bool sample, const ov_model::EnvHandle& env);

}  // namespace ov_core::template_
