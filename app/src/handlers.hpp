#pragma once
// The families of command handlers this build installs (install_commands calls each).

namespace ov_app {

class App;

// core_info, author, author_rename.
void install_info_commands(App& app);

}  // namespace ov_app
