// App's part in the self-update: the settings tab's button and the start-up
// check.
#include "gui/app.h"
#include "platform/text.h"
#include "selfupdate/self_update.h"

namespace tavrix {

void App::check_updates_background() { SelfUpdate(*this, *settings, config).check_updates_background(); }

void App::check_app_update() {
  SelfUpdate(*this, *settings, config).check_app_update(update_url_var ? update_url_var->text() : QString());
}

}  // namespace tavrix
