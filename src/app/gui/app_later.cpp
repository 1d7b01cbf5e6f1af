// Actions whose operations arrive with the installation and code check
// rooms. Until then they do nothing.
#include "app/gui/app.h"

namespace tavrix {

void App::check_and_offer_install(const std::string&) {}
void App::install_selected() {}
void App::install_all() {}
void App::update_lm_selected() {}
void App::update_lm_all() {}
void App::update_lm_from_item(QTreeWidgetItem*) {}
void App::check_updates_manual() {}

}  // namespace tavrix
