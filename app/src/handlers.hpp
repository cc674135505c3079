#pragma once
// The families of command handlers this build installs (install_commands calls each).

namespace ov_app {

class App;

// core_info, author, author_rename.
void install_info_commands(App& app);
// doc_update, doc_updates_since, doc_version_vector, doc_status, doc_save.
void install_replica_commands(App& app);

}  // namespace ov_app
