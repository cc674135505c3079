/*
 * Fills the app's command table family by family; the file dialog commands come in through
 * install_opening_commands, so they need no call here.
 */
#include "ov_app/app.hpp"
#include "handlers.hpp"

namespace ov_app {

void install_commands(App& app) {
  install_info_commands(app);
  install_replica_commands(app);
  install_smoke_commands(app);
  install_desktop_commands(app);
  install_menu_commands(app);
  install_view_commands(app);
  install_version_commands(app);
  install_export_commands(app);
  install_page_commands(app);
  install_opening_commands(app);
}

}  // namespace ov_app
