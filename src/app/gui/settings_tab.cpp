// The settings tab.
#include "app/gui/app.h"

namespace tavrix {

void App::create_settings_tab() {}
void App::save_settings() {}

}  // namespace tavrix
