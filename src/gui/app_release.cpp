// App's part in release discovery: the background preload.
#include "gui/app.h"
#include "package_lifecycle/release_discovery.h"

namespace tavrix {

// Runs on a worker of its own, started by a table refresh that found no
// release cached. Several may run at once; each that still finds the cache
// empty reads the page.
void App::_preload_lm_info() {
  if (latest_lm_info.get()) return;
  release->get_latest_lm_info(false);
  post_to_ui([this] { refresh_status_text(); });
}

}  // namespace tavrix
