// App's actions that reach the servers over SSH.
#include "gui/app.h"
#include "remote/remote_ops.h"

namespace tavrix {

void App::check_all_servers() { remote_ops->check_all_servers(); }
void App::check_all_lm_versions() { remote_ops->check_all_lm_versions(); }
void App::edit_inn_selected() { remote_ops->edit_inn_selected(); }

}  // namespace tavrix
