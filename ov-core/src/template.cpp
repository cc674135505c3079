/*
 * Reads a Word template and starts new documents from it. Reading parses the file and then adds a
 * report line for each house font that is neither installed nor reported already. A new document
 * is either the template's own or the sample text dressed in the template's styles, and it is
 * checked before a store is created at the destination. The report travels with the result.
 */
#include "ov_core/template.hpp"

#include <algorithm>
#include <sys/stat.h>

#include "ov_core/utilities.hpp"
#include "ov_layout/fonts.hpp"
#include "ov_model/id.hpp"
#include "ov_model/utf8.hpp"

namespace ov_core::template_ {

namespace fs = std::filesystem;
namespace tpl = ov_docx::import::template_;

namespace {

constexpr std::string_view kNotInstalled =
    "not installed on this machine: laid out in Liberation Serif until it is added to the fonts folder; the Word "
    "export keeps the name";

}  // namespace

std::expected<std::pair<Template, TemplateReport>, import::ImportFileError> read_template(
    const fs::path& path, const ov_model::EnvHandle& env, const std::set<std::string>& installed) {
  (void)env;  // the template reader is pure; the environment is the caller's for the new file
  auto bytes = import::read_source_file(path);
  if (!bytes) return std::unexpected(import::ImportFileError::Read{path, bytes.error()});
  auto read = tpl::import_template(*bytes, ov_model::utf8::lossy(path.filename().native()));
  if (!read) return std::unexpected(import::ImportFileError::Word{std::move(read.error())});
  TemplateReport report = read->report;
  for (const std::string& family : read->house.fonts) {
    const std::string what = "the font \u201c" + family + "\u201d";
    // The parser may have reported this font already; matching the key and the full wording, curly
    // quotes included, avoids a second line for it.
    const bool listed = std::any_of(report.items.begin(), report.items.end(), [&](const tpl::TemplateItem& i) {
      return i.key == "font" && i.what == what;
    });
    // Families are looked up through lower, so installed must hold names in that form.
    if (listed || installed.contains(ov_layout::fonts::lower(family))) continue;
    report.add("font", tpl::Outcome::left, what, std::string(kNotInstalled));
  }
  return std::pair{std::move(*read), std::move(report)};
}

std::expected<std::pair<Template, TemplateReport>, import::ImportFileError> read_template(
    const fs::path& path, const ov_model::EnvHandle& env) {
  return read_template(path, env, ov_layout::fonts::families());
}

// Keeps the text, ids and language of the document it is given and replaces its styles, page and
// house settings.
ov_model::Document dress(ov_model::Document document, const Template& t) {
  document.styles = t.styles;
  document.page = t.page;
  document.house = t.house;
  return document;
}

std::expected<FromTemplate, import::ImportFileError> new_from_template(const fs::path& path, const fs::path& destination,
                                                                       bool sample, const ov_model::EnvHandle& env) {
  auto read = read_template(path, env);
  if (!read) return std::unexpected(std::move(read.error()));
  auto& [t, report] = *read;
  ov_model::IdGen gen(env);
  const ov_model::Document document = sample ? dress(sample_document(t.lang), t) : t.document(gen);
  if (auto c = document.check(); !c)
    return std::unexpected(import::ImportFileError::Store{ov_store::StoreError::Invalid{c.error()}});
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link at the destination also counts as
  // existing.
  if (::lstat(destination.c_str(), &st) == 0)
    return std::unexpected(import::ImportFileError::Store{ov_store::StoreError::Exists{destination}});
  auto store = ov_store::Store::create_with(destination, document, ov_store::Access::OwnLock{}, env);
  if (!store) return std::unexpected(import::ImportFileError::Store{std::move(store.error())});
  return FromTemplate{std::move(*store), destination, std::move(report)};
}

}  // namespace ov_core::template_
