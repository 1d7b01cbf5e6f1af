#include "gui/install_controller.h"
#include "gui/message_boxes.h"

#include <QString>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>

#include "core/job.h"
#include "core/settings.h"
#include "gui/fleet_update_dialog.h"
#include "gui/gui_host.h"
#include "gui/host_key_dialogs.h"
#include "gui/install_log_window.h"
#include "package_lifecycle/install_ops.h"
#include "package_lifecycle/release_discovery.h"
#include "platform/text.h"
#include "remote/forget_host_key.h"
#include "remote/probe.h"
#include "remote/probe_batch.h"
#include "remote/remote_ops.h"

namespace tavrix {
namespace {

constexpr const char* kTitleInstall = "Установка модуля";
constexpr const char* kTitleUpdate = "Обновление ЛМ ЧЗ";
constexpr const char* kTitleNoUpdate = "Обновление не требуется";
constexpr const char* kTitleManual = "Проверка обновления ЛМ ЧЗ";
constexpr const char* kMsgSelectServer = "Выберите сервер";
constexpr const char* kMsgNoServers = "Нет серверов";
constexpr const char* kMsgInstallFirst = "Сначала выполните установку.";
constexpr const char* kMsgUpToDate = "Актуальная версия %1.";
constexpr const char* kStatusFleetProbe = "Проверка серверов перед обновлением: %1 из %2...";
constexpr const char* kStatusChecking = "Проверка %1...";
constexpr const char* kStatusChecked = "Проверка %1 завершена";
constexpr const char* kStatusDeclined = "Установка на %1 отменена";
constexpr const char* kStatusReady = "Готов";
constexpr const char* kStatusManual = "Проверка обновления ЛМ ЧЗ...";

// How long the status text of a newly added server stays before the check
// that follows replaces it, so that it can be read.
constexpr std::chrono::milliseconds kAddedShown{1500};

QString u(const char* s) { return QString::fromUtf8(s); }

}  // namespace

ServerPtr InstallController::selectedServer() const {
  const std::vector<ServerPtr> chosen = selectedServers();
  return chosen.empty() ? nullptr : chosen.front();
}

std::vector<ServerPtr> InstallController::selectedServers() const {
  // The rows' own records: two records of one IP are never taken for each other.
  std::vector<ServerPtr> chosen = d_.ui->selected_servers();
  if (chosen.empty()) {
    d_.ui->prompts().warning(d_.ui->main_window(), kBoxAttention, u(kMsgSelectServer));
    return chosen;
  }
  // A row whose record went meanwhile (the table not redrawn yet) does nothing.
  std::erase_if(chosen, [this](const ServerPtr& s) { return !d_.servers->contains(s); });
  return chosen;
}

bool InstallController::warnIfEmpty() const {
  if (!d_.servers->list().empty()) return false;
  d_.ui->prompts().warning(d_.ui->main_window(), kBoxAttention, u(kMsgNoServers));
  return true;
}

void InstallController::runInstallation(std::vector<ServerPtr> servers) const {
  openInstallation(*d_.install, std::move(servers), &d_.ui->prompts(), d_.ui);
}

int InstallController::parallelProbes() const {
  return parallel_probes_from(d_.settings->get("parallel_probes", Json(1)));
}

int InstallController::parallelInstalls() const {
  return parallel_installs_from(d_.settings->get("parallel_installs", Json(kParallelInstallsDefault)));
}

void InstallController::installSelected() const {
  if (ServerPtr s = selectedServer()) runInstallation({s});
}

void InstallController::installAll() const {
  if (warnIfEmpty()) return;
  const std::vector<ServerPtr> all = d_.servers->list();
  std::vector<FleetEntry> entries;
  for (const ServerPtr& s : all) entries.push_back({server_label(*s), d_.status_cache->get(s->ip())});
  // One click must not reinstall the module everywhere: the user sees what
  // will happen first.
  if (!d_.ui->prompts().askYesNo(d_.ui->main_window(), u(kTitleInstall), install_all_question(entries))) return;
  runInstallation(all);
}

void InstallController::checkAndOfferInstall(const std::string& ip) const {
  ServerPtr server = d_.servers->find_by_ip(ip);
  if (!server) return;
  const InstallController self = *this;
  GuiHost* ui = d_.ui;
  const QString qip = to_q(ip);
  // The caller has just put "Добавлен сервер …" into the status bar: it stays
  // there for kAddedShown before a text of this check replaces it. Both
  // texts wait on UI timers, bounded by the main window as the job is.
  const auto hold_until = std::chrono::steady_clock::now() + kAddedShown;
  const std::function<bool()> alive = ui_lifetime();
  // Set once the check is over: a "Проверка {ip}..." due after it is left
  // out. UI thread only.
  auto finished = std::make_shared<bool>(false);
  QTimer::singleShot(kAddedShown, [alive, ui, qip, finished] {
    if (alive() && !*finished) ui->set_status(u(kStatusChecking).arg(qip));
  });
  start_job(
      "check_and_offer_install", nullptr,
      [self, server, ip] {
        self.d_.remote->check_server(server);
        return self.d_.status_cache->get(ip);
      },
      [self, ui, ip, qip, finished, hold_until, alive](const std::optional<ProbeStatus>& entry) {
        *finished = true;
        ui->refresh_status_text();
        if (entry && entry->needs_install()) {
          const std::string partial = entry->partial() ? version_text(*entry) : std::string();
          self.askInstall(ip, partial);
          return;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(hold_until - std::chrono::steady_clock::now());
        QTimer::singleShot(std::max(left, std::chrono::milliseconds(0)), [alive, ui, qip] {
          if (alive()) ui->set_status(u(kStatusChecked).arg(qip));
        });
      });
}

void InstallController::askInstall(const std::string& ip, const std::string& partial) const {
  const QString qip = to_q(ip);
  if (d_.ui->prompts().askYesNo(d_.ui->main_window(), u(kTitleInstall),
                                  ask_install_text(qip, to_q(partial)))) {
    // The check is over; the installation reports in its own window.
    d_.ui->set_status(u(kStatusChecked).arg(qip));
    // The record may have gone while the question was open.
    if (ServerPtr s = d_.servers->find_by_ip(ip)) runInstallation({s});
  } else {
    d_.ui->set_status(u(kStatusDeclined).arg(qip));
  }
}

void InstallController::updateLmSelected() const { updateLmChosen(selectedServers()); }

// One server: its own question, as the ↻ cell asks; several: the one
// dialog, the pool and the summary of the fleet update.
void InstallController::updateLmChosen(std::vector<ServerPtr> servers) const {
  if (servers.size() == 1) updateLmSingle(servers.front());
  else if (!servers.empty()) updateLmServers(std::move(servers));
}

void InstallController::updateLmAll() const {
  if (warnIfEmpty()) return;
  updateLmServers(d_.servers->list());
}

void InstallController::updateLmServers(std::vector<ServerPtr> servers) const {
  if (servers.empty()) {
    warnIfEmpty();
    return;
  }
  const size_t total = servers.size();
  d_.ui->set_status(u(kStatusFleetProbe).arg(0).arg(total), true);
  const InstallController self = *this;
  const int parallel = parallelProbes();
  // The fleet probed, then the newest release's version.
  start_job(
      "update_lm_servers", nullptr,
      [self, servers, parallel, total](const JobLink& job) {
        GuiHost* ui = self.d_.ui;
        ProbeBatch batch(parallel);
        RemoteOps* remote = self.d_.remote;
        batch.run(servers, [remote](const ServerPtr& s) { remote->check_server(s); },
                  [ui, total, &job](const ServerPtr& s, size_t done, size_t) {
                    const std::string ip = s->ip();
                    job.post([ui, ip, done, total] {
                      ui->refresh_server_row(ip);
                      ui->set_status(u(kStatusFleetProbe).arg(done).arg(total));
                    });
                  });
        return self.d_.release->get_latest_lm_info(true).version;
      },
      [self, servers](const std::string& latest) { self.chooseFleetUpdates(servers, latest); });
}

void InstallController::chooseFleetUpdates(const std::vector<ServerPtr>& servers, const std::string& latest) const {
  d_.ui->refresh_status_text();
  d_.ui->set_status(u(kStatusReady));
  QWidget* parent = d_.ui->main_window();
  if (latest.empty()) {
    d_.ui->prompts().error(parent, kBoxError, no_release_message(NoReleaseFor::Update, d_.lm_site));
    return;
  }
  FleetPlan plan;
  plan.latest = latest;
  // A record deleted while the fleet was being checked is offered no more.
  for (const ServerPtr& s : servers)
    if (d_.servers->contains(s)) plan.lines.push_back(fleet_line(s, d_.status_cache->get(s->ip()), latest));
  std::vector<ServerPtr> chosen = FleetUpdateDialog::choose(parent, plan, parallelInstalls());
  if (!chosen.empty()) runFleet(std::move(chosen));
}

namespace {

// The fleet's chosen runs: at most `limit` at once, each a run of one
// server with its own log window, started in the chosen order; the summary
// once the last has ended. Lives in the callbacks of its running runs (UI
// thread only).
struct FleetPool : std::enable_shared_from_this<FleetPool> {
  InstallControllerDeps deps;
  std::vector<ServerPtr> chosen;
  std::vector<std::optional<InstallOutcome>> outcomes;
  size_t next = 0;
  int running = 0;
  int limit = kParallelInstallsDefault;
  bool halted = false;

  void pump() {
    while (!halted && running < limit && next < chosen.size()) {
      const size_t index = next++;
      ++running;
      InstallLogWindow* window =
          openInstallation(*deps.install, {chosen[index]}, &deps.ui->prompts(), deps.ui, RunAmong::Fleet);
      QObject::connect(window, &InstallLogWindow::runEnded, window,
                       [self = shared_from_this(), index](const std::vector<InstallOutcome>& o) {
                         self->ended(index, o);
                       });
    }
    if (running == 0) summary();
  }

  void ended(size_t index, std::vector<InstallOutcome> o) {
    --running;
    // A run that never reached its server could not start (no usable link):
    // the next ones would fail the same way, each with its own box.
    if (o.empty()) halted = true;
    else outcomes[index] = o.front();
    pump();
  }

  void summary() {
    std::vector<FleetResult> results;
    bool all_ok = true;
    for (size_t i = 0; i < chosen.size(); ++i) {
      results.push_back({server_label(*chosen[i]), outcomes[i]});
      all_ok = all_ok && outcomes[i] && outcomes[i]->ok;
    }
    deps.ui->refresh_status_text();
    const QString text = fleet_summary(results, halted);
    if (all_ok) deps.ui->prompts().info(deps.ui->main_window(), u(kTitleUpdate), text);
    else deps.ui->prompts().warning(deps.ui->main_window(), u(kTitleUpdate), text);
  }
};

}  // namespace

void InstallController::runFleet(std::vector<ServerPtr> chosen) const {
  if (chosen.empty()) return;
  auto pool = std::make_shared<FleetPool>();
  pool->deps = d_;
  pool->outcomes.resize(chosen.size());
  pool->chosen = std::move(chosen);
  pool->limit = parallelInstalls();
  pool->pump();
}

void InstallController::updateLmFromIp(const std::string& ip) const {
  if (ServerPtr s = d_.servers->find_by_ip(ip)) updateLmSingle(s);
}

void InstallController::updateLmSingle(const ServerPtr& server) const {
  d_.ui->set_status(u(kStatusChecking).arg(to_q(server->name())), true);
  const InstallController self = *this;
  // What the probe found, and the newest release's version.
  struct Probed {
    std::optional<ProbeStatus> entry;
    std::string latest;
  };
  start_job(
      "update_lm_single", nullptr,
      [self, server] {
        self.d_.remote->check_server(server);
        return Probed{self.d_.status_cache->get(server->ip()), self.d_.release->get_latest_lm_info(true).version};
      },
      [self, server](const Probed& p) { self.confirmUpdate(server, p.entry, p.latest); });
}

void InstallController::confirmUpdate(const ServerPtr& server, const std::optional<ProbeStatus>& status,
                                       const std::string& latest) const {
  const std::string current = status ? version_text(*status) : std::string();
  const std::string reason = status_error(status);
  // The row shows what the probe just found before the box speaks of it.
  d_.ui->refresh_server_row(server->ip());
  d_.ui->set_status(u(kStatusReady));
  QWidget* parent = d_.ui->main_window();
  Prompts& p = d_.ui->prompts();
  const QString name = to_q(server->name());
  switch (decide_update(status, latest)) {
    case UpdateDecision::Unreachable:
      HostKeyDialogs(p, d_.known_hosts)
          .connectionErrorBox(parent, kBoxError,
                                connection_failure(unreachable_text(name, to_q(reason)), d_.known_hosts,
                                                   server->ip(), server->port()));
      return;
    case UpdateDecision::NotInstalled:
      p.info(parent, kBoxInfo, u(kMsgInstallFirst));
      return;
    case UpdateDecision::NoRelease:
      p.error(parent, kBoxError, no_release_message(NoReleaseFor::Update, d_.lm_site));
      return;
    case UpdateDecision::UpToDate:
      p.info(parent, u(kTitleNoUpdate), u(kMsgUpToDate).arg(to_q(current)));
      return;
    case UpdateDecision::Newer:
      if (p.askYesNo(parent, u(kTitleUpdate), confirm_downgrade_text(name, to_q(current), to_q(latest))))
        runInstallation({server});
      return;
    case UpdateDecision::Offer:
      if (p.askYesNo(parent, u(kTitleUpdate), confirm_update_text(name, to_q(current), to_q(latest))))
        runInstallation({server});
      return;
  }
}

void InstallController::checkUpdatesManual() const {
  d_.ui->set_status(u(kStatusManual), true);
  const InstallController self = *this;
  start_job(
      "check_updates_manual", nullptr, [self] { return self.d_.release->get_latest_lm_info(true); },
      [self](const ReleaseInfo& info) { self.reportRelease(info); });
}

void InstallController::reportRelease(const ReleaseInfo& release) const {
  d_.ui->refresh_status_text();
  d_.ui->set_status(u(kStatusReady));
  QWidget* parent = d_.ui->main_window();
  if (release.version.empty()) {
    d_.ui->prompts().warning(parent, u(kTitleManual), no_release_message(NoReleaseFor::ReleaseCheck, d_.lm_site));
    return;
  }
  std::vector<ServerVersion> versions;
  for (const ServerPtr& s : d_.servers->list())
    versions.push_back(server_version_of(server_label(*s), d_.status_cache->get(s->ip())));
  d_.ui->prompts().info(parent, u(kTitleManual), release_report(release, versions));
}

}  // namespace tavrix
