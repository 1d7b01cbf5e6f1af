// The servers tab: add form, table, button row, help.
#include "app/gui/app.h"

namespace tavrix {

void App::create_servers_tab() {
  status_label = new QLabel(QStringLiteral("Готов"));
}
void App::refresh_status_text() {}
void App::on_tree_click(const QPoint&) {}
void App::open_help() {}
void App::add_server() {}
void App::remove_server(const std::string&) {}
void App::edit_server() {}
void App::edit_server_from_item(QTreeWidgetItem*) {}

}  // namespace tavrix
