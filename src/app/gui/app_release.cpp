// App's part in release discovery: the background preload.
#include "app/gui/app.h"
#include "package_lifecycle/release_discovery.h"

namespace tavrix {

void App::_preload_lm_info() {}

}  // namespace tavrix
