#pragma once
// The families of command handlers this build installs (install_commands calls each).

namespace ov_app {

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

}  // namespace ov_app
