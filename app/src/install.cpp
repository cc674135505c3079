#include "ov_app/app.hpp"
#include "handlers.hpp"

namespace ov_app {

void install_commands(App& app) {
  install_info_commands(app);
  install_replica_commands(app);
}

}  // namespace ov_app
