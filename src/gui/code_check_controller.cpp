#include "gui/code_check_controller.h"

#include <QPointer>
#include <QWidget>
#include <optional>

#include "code_check/offline_check.h"
#include "code_check/online_check.h"
#include "core/registry.h"
#include "core/settings.h"
#include "gui/check_tab.h"
#include "gui/gui_host.h"
#include "platform/text.h"
#include "remote/ssh_ops.h"

namespace tavrix {

namespace {

const QString kTitleError = QStringLiteral("Ошибка");
const QString kReady = QStringLiteral("Готов");

}  // namespace

namespace {

// A check's effects, handed to the UI thread for as long as the check is the
// newest one: what a superseded check posts late is dropped, so it never
// lands under another check's result or overwrites its status.
class CheckOutput {
 public:
  CheckOutput(CheckTab& tab, GuiHost& ui, const std::uint64_t& newest)
      : tab_(&tab), ui_(&ui), newest_(&newest), serial_(newest) {}

  // Appends to the tab's result area, unless the tab is gone.
  void result(const QString& text) const {
    post_to_ui([out = *this, text] {
      if (out.current() && out.tab_) out.tab_->appendResult(text);
    });
  }
  void status(const QString& text) const {
    post_to_ui([out = *this, text] {
      if (out.current()) out.ui_->set_status(text);
    });
  }

 private:
  bool current() const { return *newest_ == serial_; }

  QPointer<CheckTab> tab_;
  GuiHost* ui_;
  const std::uint64_t* newest_;  // read on the UI thread only
  std::uint64_t serial_;
};

// Posts "Готов" when the worker ends, on every path.
struct ReadyAtEnd {
  CheckOutput out;
  ~ReadyAtEnd() { out.status(kReady); }
};

}  // namespace

void CodeCheckController::check_code(CheckTab& tab) {
  const std::string code = to_std(tab.code());
  if (code.empty()) {
    ui_.prompts().error(ui_.main_window(), kTitleError, QStringLiteral("Введите код маркировки или КИ"));
    return;
  }
  if (tab.mode() == kCheckOnline) check_online(tab, code);
  else check_offline(tab, code);
}

void CodeCheckController::check_online(CheckTab& tab, const std::string& code) {
  if (settings_.secrets_pending()) {
    // The token is still being read from the store: ask again once it is.
    QPointer<CheckTab> target(&tab);
    start_worker("check_online", [this, target, code] {
      settings_.wait_secrets();
      post_to_ui([this, target, code] {
        if (target) check_online(*target, code);
      });
    });
    return;
  }
  const std::string token = settings_.get_text("api_token");
  if (token.empty()) {
    ui_.prompts().error(ui_.main_window(), kTitleError, QStringLiteral("Не задан токен X-API-KEY."));
    return;
  }
  ui_.set_status(QStringLiteral("Онлайн-проверка..."));
  tab.clearResult();
  tab.appendResult(QStringLiteral("Запрос к CDN...\n"));
  // Both texts are drawn before the worker starts.
  ui_.main_window()->repaint();

  const CheckOutput out(tab, ui_, ++check_serial_);
  start_worker("check_online", [token, code, cfg = config_, out] {
    ReadyAtEnd ready{out};
    OnlineCheck(cfg).run(
        token, code, [out](const std::string& text) { out.result(to_q(text)); },
        [out](const Json& result) { out.result(to_q(online_result_text(result))); });
  });
}

void CodeCheckController::check_offline(CheckTab& tab, const std::string& code) {
  const QString selection = tab.selectedServer();
  if (selection.isEmpty()) {
    ui_.prompts().error(ui_.main_window(), kTitleError, QStringLiteral("Выберите сервер"));
    return;
  }
  const std::optional<std::string> ip = ip_from_selection(to_std(selection));
  if (!ip) {
    ui_.prompts().error(ui_.main_window(), kTitleError, QStringLiteral("Некорректный формат"));
    return;
  }
  const ServerPtr server = servers_.find_by_ip(*ip);
  if (!server) {
    ui_.prompts().error(ui_.main_window(), kTitleError, QStringLiteral("Сервер не найден"));
    return;
  }
  ui_.set_status(QStringLiteral("Офлайн-проверка на %1...").arg(to_q(server->text("name"))));
  tab.clearResult();
  // One pass over the pattern: a "%" in the address stays as it is.
  tab.appendResult(
      QStringLiteral("Запрос к ЛМ ЧЗ на %1:%2\n").arg(to_q(server->text("ip")), QString::number(server->port())));
  ui_.main_window()->repaint();

  const std::filesystem::path known_hosts = known_hosts_;
  const CheckOutput out(tab, ui_, ++check_serial_);
  start_worker("check_offline", [this, server, code, known_hosts, out] {
    ReadyAtEnd ready{out};
    try {
      const ConnParams p = conn_params(*server);
      settings_.wait_secrets();
      const std::string auth = settings_.get_text("lm_api_auth");
      const Json result = check_code_offline(p, auth, code, known_hosts);
      out.result(to_q(offline_result_text(result)));
    } catch (const std::exception& e) {
      out.result(QStringLiteral("Ошибка: %1\n").arg(QString::fromUtf8(e.what())));
    }
  });
}

}  // namespace tavrix
