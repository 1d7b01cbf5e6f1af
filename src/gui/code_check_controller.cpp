#include "gui/code_check_controller.h"
#include "gui/message_boxes.h"

#include <QWidget>
#include <optional>

#include "code_check/offline_check.h"
#include "code_check/online_check.h"
#include "core/job.h"
#include "core/registry.h"
#include "core/settings.h"
#include "gui/check_tab.h"
#include "gui/gui_host.h"
#include "platform/text.h"
#include "remote/ssh_ops.h"

namespace tavrix {

namespace {

const QString kReady = QStringLiteral("Готов");

}  // namespace

namespace {

// A check's effects on the tab and the status bar, posted through its job:
// what a superseded check posts late is dropped, so it never lands under
// another check's result or overwrites its status.
void postResult(const JobLink& job, CheckTab* tab, const QString& text) {
  job.post([tab, text] { tab->appendResult(text); });
}

// Posts "Готов" when the work ends, on every path.
struct ReadyAtEnd {
  const JobLink& job;
  GuiHost* ui;
  ~ReadyAtEnd() {
    job.post([ui = ui] { ui->set_status(kReady); });
  }
};

}  // namespace

void CodeCheckController::checkCode(CheckTab& tab) {
  const std::string code = to_std(tab.code());
  if (code.empty()) {
    ui_.prompts().error(ui_.main_window(), kBoxError, QStringLiteral("Введите код маркировки или КИ"));
    return;
  }
  if (tab.mode() == kCheckOnline) checkOnline(tab, code);
  else checkOffline(tab, code);
}

void CodeCheckController::checkOnline(CheckTab& tab, const std::string& code) {
  if (settings_.secrets_pending()) {
    // The token is still being read from the store: ask again once it is.
    start_job(
        "check_online", &tab, [this] { settings_.wait_secrets(); },
        [this, tab = &tab, code] { checkOnline(*tab, code); });
    return;
  }
  const std::string token = settings_.get_text("api_token");
  if (token.empty()) {
    ui_.prompts().error(ui_.main_window(), kBoxError, QStringLiteral("Не задан токен X-API-KEY."));
    return;
  }
  ui_.set_status(QStringLiteral("Онлайн-проверка..."));
  tab.clearResult();
  tab.appendResult(QStringLiteral("Запрос к CDN...\n"));
  // Both texts are drawn before the worker starts.
  ui_.main_window()->repaint();

  checks_.start(
      "check_online", &tab,
      [token, code, cfg = config_, ui = &ui_, tab = &tab](const JobLink& job) {
        const ReadyAtEnd ready{job, ui};
        OnlineCheck(cfg).run(
            token, code, [&job, tab](const std::string& text) { postResult(job, tab, to_q(text)); },
            [&job, tab](const Json& result) { postResult(job, tab, to_q(online_result_text(result))); });
      },
      [] {});
}

void CodeCheckController::checkOffline(CheckTab& tab, const std::string& code) {
  const QString selection = tab.selectedServer();
  if (selection.isEmpty()) {
    ui_.prompts().error(ui_.main_window(), kBoxError, QStringLiteral("Выберите сервер"));
    return;
  }
  const std::optional<std::string> ip = ip_from_selection(to_std(selection));
  if (!ip) {
    ui_.prompts().error(ui_.main_window(), kBoxError, QStringLiteral("Некорректный формат"));
    return;
  }
  const ServerPtr server = servers_.find_by_ip(*ip);
  if (!server) {
    ui_.prompts().error(ui_.main_window(), kBoxError, QStringLiteral("Сервер не найден"));
    return;
  }
  ui_.set_status(QStringLiteral("Офлайн-проверка на %1...").arg(to_q(server->name())));
  tab.clearResult();
  // One pass over the pattern: a "%" in the address stays as it is.
  tab.appendResult(
      QStringLiteral("Запрос к ЛМ ЧЗ на %1:%2\n").arg(to_q(server->ip()), QString::number(server->port())));
  ui_.main_window()->repaint();

  const std::filesystem::path known_hosts = knownHosts_;
  checks_.start(
      "check_offline", &tab,
      [this, server, code, known_hosts, ui = &ui_, tab = &tab](const JobLink& job) {
        const ReadyAtEnd ready{job, ui};
        try {
          const ConnParams p = conn_params(*server);
          settings_.wait_secrets();
          const std::string auth = settings_.get_text("lm_api_auth");
          const Json result = check_code_offline(p, auth, code, known_hosts);
          postResult(job, tab, to_q(offline_result_text(result)));
        } catch (const std::exception& e) {
          postResult(job, tab, QStringLiteral("Ошибка: %1\n").arg(QString::fromUtf8(e.what())));
        }
      },
      [] {});
}

}  // namespace tavrix
