/*
 * Takes an INN change from the status line through a worker to its result box, and a service
 * restart from a question to its summary. Both hand the remote work to RemoteOps with a callback
 * that receives the outcome.
 */
#include "gui/remote_dialogs.h"
#include "gui/message_boxes.h"

#include "gui/gui_host.h"
#include "gui/host_key_dialogs.h"
#include "platform/text.h"

namespace tavrix {

namespace {

const QString kTitleSuccess = QStringLiteral("Успех");
const QString kTitleRestart = QStringLiteral("Перезапуск службы");

}  // namespace

void RemoteDialogs::startInnChange(const ServerPtr& server, const QString& value) const {
  ui_->set_status(QStringLiteral("Изменение ИНН на %1...").arg(to_q(server->ip())));
  // The closure carries a copy of this object, so the worker does not depend on the caller's
  // instance; the GuiHost and RemoteOps behind the copied pointers must still outlive it.
  start_worker("_apply_inn_change", [self = *this, server, v = to_std(value)] { self.applyInnChange(server, v); });
}

void RemoteDialogs::applyInnChange(const ServerPtr& server, const std::string& new_inn) const {
  ops_->apply_inn_change(server, new_inn, [self = *this](const InnChangeReport& r) { self.showInnChange(r); });
}

void RemoteDialogs::showInnChange(const InnChangeReport& report) const {
  QWidget* parent = ui_->main_window();
  // The order decides the box: success first, then a connection failure, and the plain failure
  // text when neither is set.
  if (report.changed) {
    ui_->prompts().info(parent, kTitleSuccess, kInnChangedText);
  } else if (report.connection) {
    HostKeyDialogs(ui_->prompts(), ops_->known_hosts_file()).connectionErrorBox(parent, kBoxError, *report.connection);
  } else {
    ui_->prompts().error(parent, kBoxError, report.failure);
  }
}

void RemoteDialogs::restartServices(std::vector<ServerPtr> servers) const {
  if (servers.empty()) return;
  if (!ui_->prompts().askYesNo(ui_->main_window(), kTitleRestart, restart_question(servers))) return;
  ops_->restart_services(std::move(servers), [ui = ui_](const QString& summary) {
    ui->prompts().info(ui->main_window(), kTitleRestart, summary);
  });
}

}  // namespace tavrix
