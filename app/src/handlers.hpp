#pragma once
// The families of command handlers this build installs (install_commands calls each), and the
// one way a handler turns an outcome into its answer.

#include <expected>
#include <string>
#include <type_traits>

#include "ov_app/commands.hpp"

namespace ov_app {

// A value as JSON (nothing as null), or the error's text.
template <class T>
ov_webview::Answer answer(std::expected<T, std::string> r) {
  if (!r) return error_answer(std::move(r.error()));
  if constexpr (std::is_void_v<T>)
    return null_answer();
  else
    return ov_webview::Answer(std::move(*r));
}

class App;

// core_info, author, author_rename.
void install_info_commands(App& app);
// doc_update, doc_updates_since, doc_version_vector, doc_status, doc_save.
void install_replica_commands(App& app);
// smoke, smoke_log, smoke_report, smoke_agent.
void install_smoke_commands(App& app);
// feedback.
void install_desktop_commands(App& app);
// menu_enabled, tracking_changed, window_appearance.
void install_menu_commands(App& app);
// doc_view, version_view, version_doc, doc_compare.
void install_view_commands(App& app);
// version_create, versions_list, version_agree, doc_lock, doc_set_numbering_preset.
void install_version_commands(App& app);
// export_pdf, export_docx, export_markdown, export_issues.
void install_export_commands(App& app);
// layout, page_svg, original_pdf_info, original_pdf_page_svg, doc_source_name.
void install_page_commands(App& app);
// doc_open, doc_requested, doc_imported, doc_pick, doc_templated.
void install_opening_commands(App& app);

}  // namespace ov_app
