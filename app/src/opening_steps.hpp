#pragma once
// The steps the opening commands and the file dialogs share.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "ov_app/commands.hpp"
#include "ov_app/open.hpp"
#include "ov_app/opening.hpp"

namespace ov_app {

std::string text_of(const ov_core::Error& e);

// Stores the import report for the page (a poisoned report lock drops it).
void keep_report(App& app, std::optional<ov_webview::Json> report);

// open_or_import on the calling task, telling the page of its progress and of its end.
std::expected<Opened, std::string> import_with_progress(App& app, const std::filesystem::path& path);

// Saves the open document before another replaces it; the refusal's text when that fails.
std::optional<std::string> save_before_switch(Open::SessionLock& held);

// Makes the opened store the open document: its report kept, a fresh pager, the file recorded as
// the last document, the window named after it. The poison text when the pager is unavailable
// (the new document stays open).
std::expected<void, std::string> switch_to(App& app, Open::SessionLock& held, Opened opened);

// A report the page takes once: it, then null (also for a poisoned report lock).
ov_webview::Answer take_report(ov_core::Guarded<std::optional<ov_webview::Json>>& report);

// Runs `work` on the blocking pool and answers the call from there; the handler returns this.
ov_webview::Answer answer_later(App& app, Args& args, std::move_only_function<ov_webview::Answer()> work);

// doc_pick, doc_templated.
void install_file_dialog_commands(App& app);

}  // namespace ov_app
