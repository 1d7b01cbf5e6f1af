#include "package_lifecycle/workflows.h"

#include <QByteArray>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/ascii_url.h"
#include "core/ui.h"
#include "remote/forget_host_key.h"
#include "remote/health.h"
#include "remote/probe.h"
#include "remote/probe_batch.h"
#include "remote/service_ops.h"
#include "platform/text.h"

namespace tavrix {
namespace {

constexpr const char* kTitleAttention = "Внимание";
constexpr const char* kTitleError = "Ошибка";
constexpr const char* kTitleInfo = "Информация";
constexpr const char* kTitleInstall = "Установка модуля";
constexpr const char* kTitleUpdate = "Обновление ЛМ ЧЗ";
constexpr const char* kTitleNoUpdate = "Обновление не требуется";
constexpr const char* kTitleManual = "Проверка обновления ЛМ ЧЗ";

constexpr const char* kMsgSelectServer = "Выберите сервер";
constexpr const char* kMsgNoServers = "Нет серверов";
constexpr const char* kMsgUnreachable = "Сервер %1 недоступен";
constexpr const char* kMsgInstallFirst = "Сначала выполните установку.";
constexpr const char* kMsgUpToDate = "Актуальная версия %1.";
constexpr const char* kMsgAskInstall = "На сервере %1 модуль не установлен.\n\nУстановить сейчас?";
// The module is there but dpkg did not finish it (a failed maintainer script).
constexpr const char* kMsgAskReinstall =
    "На сервере %1 модуль установлен не полностью: %2.\n\nУстановить сейчас?";
constexpr const char* kMsgConfirmUpdate = "На сервере %1 версия %2.\nДоступна %3.\n\nОбновить?";
constexpr const char* kMsgConfirmDowngrade =
    "На сервере %1 версия %2.\nДоступна %3 — она старее установленной.\n\n"
    "Это не обновление, а откат на более старую версию.\nВсё равно установить %3?";

constexpr const char* kInstallAllHead =
    "Будет запущена установка модуля ЛМ ЧЗ на всех серверах (%1), по очереди, в одном окне журнала.";
constexpr const char* kInstallAllInstalled =
    "Модуль уже установлен — будет установлен заново, служба модуля перезапустится (%1):";
constexpr const char* kInstallAllUnreachable = "Недоступны при последней проверке (%1):";
constexpr const char* kInstallAllUnprobed = "Не проверялись (%1):";
constexpr const char* kInstallAllAbsent = "Модуль не установлен (%1):";
constexpr const char* kInstallAllAsk = "Установить на все серверы (%1)?";

constexpr const char* kStatusFleetProbe = "Проверка серверов перед обновлением: %1 из %2...";
constexpr const char* kSummaryHead = "Обновление ЛМ ЧЗ завершено: успешно %1 из %2.";
constexpr const char* kSummaryOk = "Обновлены (%1):";
constexpr const char* kSummaryFailed = "Не обновлены (%1):";
constexpr const char* kSummaryNotRun = "Не запускались (%1):";
constexpr const char* kSummaryHalted =
    "Очередь остановлена: установка не смогла начаться (причина — в окне журнала).";
constexpr const char* kSummaryLine = "• %1: %2";

constexpr const char* kNoReleaseHead =
    "Не удалось определить актуальную версию ЛМ ЧЗ.\n"
    "\n"
    "Возможные причины:\n"
    "• нет доступа к сайту %1 (VPN/зарубеж);\n"
    "• изменилась структура страницы.\n"
    "\n";
constexpr const char* kNoReleaseTailA =
    "Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ» и «URL для скачивания ЛМ ЧЗ».";
constexpr const char* kNoReleaseTailB = "Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ».";

constexpr const char* kReportVersion = "Актуальная версия ЛМ ЧЗ: %1";
constexpr const char* kReportFile = "Файл: %1";
constexpr const char* kReportOutdated = "Требуют обновления:";
constexpr const char* kReportServer = "• %1: установлена %2";
constexpr const char* kReportNewer = "Установлена версия новее актуальной (обновление не нужно):";
constexpr const char* kReportUnreachable = "Недоступны:";
constexpr const char* kReportNotInstalled = "Модуль не установлен:";
constexpr const char* kReportNotProbed = "Не проверялись:";
constexpr const char* kReportListedServer = "• %1";
constexpr const char* kReportServiceDown = "Служба не работает:";
constexpr const char* kReportServiceState = "• %1: %2";
constexpr const char* kReportAllCurrent = "Все серверы проверены, версии актуальны.";
constexpr const char* kReportNoServers = "В списке нет серверов.";

constexpr const char* kStatusChecking = "Проверка %1...";
constexpr const char* kStatusChecked = "Проверка %1 завершена";
constexpr const char* kStatusDeclined = "Установка на %1 отменена";
constexpr const char* kStatusReady = "Готов";
constexpr const char* kStatusManual = "Проверка обновления ЛМ ЧЗ...";

// How long the status text of a newly added server stays before the check
// that follows replaces it, so that it can be read.
constexpr std::chrono::milliseconds kAddedShown{1500};

QString u(const char* s) { return QString::fromUtf8(s); }

// The host of a URL as people read it: an "xn--" label in its letters.
QString unicode_host(std::string_view site_url) {
  std::string netloc;
  try {
    netloc = split_url(site_url).netloc;
  } catch (const std::invalid_argument&) {
    return to_q(site_url);
  }
  if (auto at = netloc.rfind('@'); at != std::string::npos) netloc.erase(0, at + 1);
  if (!netloc.empty() && netloc.front() == '[') {
    if (auto close = netloc.find(']'); close != std::string::npos) return to_q(netloc.substr(0, close + 1));
  } else if (auto colon = netloc.rfind(':'); colon != std::string::npos) {
    netloc.erase(colon);
  }
  const QString decoded = QUrl::fromAce(QByteArray::fromStdString(netloc));
  return decoded.isEmpty() ? to_q(netloc) : decoded;
}

}  // namespace

ServerVersion server_version_of(std::string label, const std::optional<ProbeStatus>& entry) {
  ServerVersion v;
  v.label = std::move(label);
  v.status = entry;
  // Only a probe that reached the server read its service.
  if (entry && entry->is_online() && entry->health && service_down(*entry->health, entry->has_module()))
    v.service_down = service_state_text(*entry->health);
  return v;
}

UpdateDecision decide_update(const std::optional<ProbeStatus>& status, const std::string& latest) {
  if (!status || !status->is_online()) return UpdateDecision::Unreachable;
  if (!status->has_module()) return UpdateDecision::NotInstalled;
  if (latest.empty()) return UpdateDecision::NoRelease;
  if (status->partial()) return UpdateDecision::Offer;
  const std::string& current = status->version;
  if (current == latest || same_package_version(latest, current)) return UpdateDecision::UpToDate;
  if (compare_debian_versions(current, latest) > 0) return UpdateDecision::Newer;
  return UpdateDecision::Offer;
}

int parallel_installs_from(const Json& value) {
  if (!value.is_number()) return kParallelInstallsDefault;
  const double v = value.get<double>();
  if (value.is_number_float() && v != std::floor(v)) return kParallelInstallsDefault;
  if (v < kParallelInstallsMin) return kParallelInstallsMin;
  if (v > kParallelInstallsMax) return kParallelInstallsMax;
  return static_cast<int>(v);
}

std::string server_label(const std::string& name, const std::string& ip) {
  if (name.empty() || name == ip) return ip;
  return name + " (" + ip + ")";
}

std::string server_label(const Server& server) { return server_label(server.name(), server.ip()); }

FleetLine fleet_line(const ServerPtr& server, const std::optional<ProbeStatus>& entry, const std::string& latest) {
  FleetLine line;
  line.server = server;
  line.label = server_label(*server);
  line.installed = entry ? version_text(*entry) : std::string();
  line.reason = status_error(entry);
  line.kind = decide_update(entry, latest);
  if (line.kind == UpdateDecision::NoRelease) line.kind = UpdateDecision::Offer;
  return line;
}

namespace {

void append_section(QString& text, const char* heading, const QStringList& lines) {
  if (lines.isEmpty()) return;
  text += "\n\n" + u(heading).arg(lines.size()) + "\n" + lines.join('\n');
}

}  // namespace

QString install_all_question(const std::vector<FleetEntry>& servers) {
  QStringList installed, unreachable, unprobed, absent;
  for (const FleetEntry& s : servers) {
    const QString label = to_q(s.label);
    if (!s.entry || !s.entry->probed()) unprobed << u(kReportListedServer).arg(label);
    else if (!s.entry->is_online()) unreachable << u(kReportListedServer).arg(label);
    else if (!s.entry->has_module()) absent << u(kReportListedServer).arg(label);
    else installed << u(kSummaryLine).arg(label, to_q(version_text(*s.entry)));
  }
  QString text = u(kInstallAllHead).arg(servers.size());
  append_section(text, kInstallAllInstalled, installed);
  append_section(text, kInstallAllUnreachable, unreachable);
  append_section(text, kInstallAllUnprobed, unprobed);
  append_section(text, kInstallAllAbsent, absent);
  return text + "\n\n" + u(kInstallAllAsk).arg(servers.size());
}

QString fleet_summary(const std::vector<FleetResult>& results, bool halted) {
  QStringList ok, failed, not_run;
  for (const FleetResult& r : results) {
    const QString label = to_q(r.label);
    if (!r.outcome) not_run << u(kReportListedServer).arg(label);
    else if (r.outcome->ok) ok << u(kSummaryLine).arg(label, to_q(r.outcome->text));
    else failed << u(kSummaryLine).arg(label, to_q(r.outcome->text));
  }
  QString text = u(kSummaryHead).arg(ok.size()).arg(results.size());
  if (halted) text += "\n" + u(kSummaryHalted);
  append_section(text, kSummaryOk, ok);
  append_section(text, kSummaryFailed, failed);
  append_section(text, kSummaryNotRun, not_run);
  return text;
}

bool listed_for_update(const ProbeStatus& status, const std::string& latest) {
  if (!status.has_module()) return false;
  // A package dpkg did not finish is never the release as it should be.
  if (status.partial()) return true;
  return !status.version.empty() && status.version != latest;
}

QString no_release_message(NoReleaseVariant variant, std::string_view site_url) {
  return u(kNoReleaseHead).arg(unicode_host(site_url)) +
         u(variant == NoReleaseVariant::A ? kNoReleaseTailA : kNoReleaseTailB);
}

QString release_report(const ReleaseInfo& release, const std::vector<ServerVersion>& servers) {
  QString report = u(kReportVersion).arg(to_q(release.version));
  if (!release.download_url.empty()) {
    if (auto file = release_file_name(release.download_url)) report += "\n" + u(kReportFile).arg(to_q(*file));
  }
  QStringList outdated, newer, unreachable, absent, unprobed, down;
  for (const ServerVersion& s : servers) {
    if (!s.service_down.empty()) down << u(kReportServiceState).arg(to_q(s.label), to_q(s.service_down));
    const QString label = u(kReportListedServer).arg(to_q(s.label));
    if (!s.status || !s.status->probed()) unprobed << label;
    else if (!s.status->is_online()) unreachable << label;
    else if (!s.status->has_module()) absent << label;
    else if (listed_for_update(*s.status, release.version)) {
      const QString installed = to_q(version_text(*s.status));
      // A newer version than the release needs no update (it would be a downgrade).
      if (decide_update(s.status, release.version) == UpdateDecision::Newer)
        newer << u(kReportServer).arg(to_q(s.label), installed);
      else
        outdated << u(kReportServer).arg(to_q(s.label), installed);
    }
  }
  auto section = [&](const char* heading, const QStringList& lines) {
    if (!lines.isEmpty()) report += "\n\n" + u(heading) + "\n" + lines.join('\n');
  };
  section(kReportOutdated, outdated);
  section(kReportNewer, newer);
  section(kReportUnreachable, unreachable);
  section(kReportNotInstalled, absent);
  section(kReportNotProbed, unprobed);
  if (servers.empty()) report += "\n\n" + u(kReportNoServers);
  else if (outdated.isEmpty() && newer.isEmpty() && unreachable.isEmpty() && absent.isEmpty() && unprobed.isEmpty())
    report += "\n\n" + u(kReportAllCurrent);
  // Versions aside, a module whose service does not run sells nothing.
  section(kReportServiceDown, down);
  return report;
}

QString ask_install_text(const QString& ip, const QString& shown_version) {
  if (shown_version.isEmpty()) return u(kMsgAskInstall).arg(ip);
  return u(kMsgAskReinstall).arg(ip, shown_version);
}

QString unreachable_text(const QString& name, const QString& reason) {
  const QString text = u(kMsgUnreachable).arg(name);
  return reason.isEmpty() ? text : text + ":\n" + reason;
}

QString confirm_update_text(const QString& name, const QString& current, const QString& latest) {
  return u(kMsgConfirmUpdate).arg(name, current, latest);
}

QString confirm_downgrade_text(const QString& name, const QString& current, const QString& latest) {
  return u(kMsgConfirmDowngrade).arg(name, current, latest);
}

// --- the workflows ---------------------------------------------------------

ServerPtr Workflows::selected_server() const {
  const std::vector<ServerPtr> chosen = selected_servers();
  return chosen.empty() ? nullptr : chosen.front();
}

std::vector<ServerPtr> Workflows::selected_servers() const {
  // The rows' own records: two records of one IP are never taken for each other.
  std::vector<ServerPtr> chosen = d_.ui->selected_servers();
  if (chosen.empty()) {
    d_.ui->prompts().warning(d_.ui->main_window(), u(kTitleAttention), u(kMsgSelectServer));
    return chosen;
  }
  // A row whose record went meanwhile (the table not redrawn yet) does nothing.
  std::erase_if(chosen, [this](const ServerPtr& s) { return !d_.servers->contains(s); });
  return chosen;
}

bool Workflows::warn_if_empty() const {
  if (!d_.servers->list().empty()) return false;
  d_.ui->prompts().warning(d_.ui->main_window(), u(kTitleAttention), u(kMsgNoServers));
  return true;
}

void Workflows::install_selected() const {
  if (ServerPtr s = selected_server()) d_.run_installation({s});
}

void Workflows::install_all() const {
  if (warn_if_empty()) return;
  const std::vector<ServerPtr> all = d_.servers->list();
  std::vector<FleetEntry> entries;
  for (const ServerPtr& s : all) entries.push_back({server_label(*s), d_.status_cache->get(s->ip())});
  // One click must not reinstall the module everywhere: the user sees what
  // will happen first.
  if (!d_.ui->prompts().ask_yes_no(d_.ui->main_window(), u(kTitleInstall), install_all_question(entries))) return;
  d_.run_installation(all);
}

void Workflows::check_and_offer_install(const std::string& ip) const {
  ServerPtr server = d_.servers->find_by_ip(ip);
  if (!server) return;
  const Workflows self = *this;
  // The caller has just put "Добавлен сервер …" into the status bar: it stays
  // there for kAddedShown before a text of this check replaces it.
  const auto hold_until = std::chrono::steady_clock::now() + kAddedShown;
  start_worker("check_and_offer_install", [self, server, ip, hold_until] {
    UiHost* ui = self.d_.ui;
    const QString qip = to_q(ip);
    // Set before the check's last text is posted: a "Проверка {ip}..." that
    // comes after it is left out.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    start_worker("check_and_offer_install status", [ui, qip, finished, hold_until] {
      while (!*finished && std::chrono::steady_clock::now() < hold_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (*finished) return;
      post_to_ui([ui, qip, finished] {
        if (!*finished) ui->set_status(u(kStatusChecking).arg(qip));
      });
    });
    self.d_.check_server(server);
    post_to_ui([ui] { ui->refresh_status_text(); });
    const auto entry = self.d_.status_cache->get(ip);
    if (entry && entry->needs_install()) {
      *finished = true;
      const std::string partial = entry->partial() ? version_text(*entry) : std::string();
      post_to_ui([self, ip, partial] { self.ask_install(ip, partial); });
    } else {
      std::this_thread::sleep_until(hold_until);
      *finished = true;
      post_to_ui([ui, qip] { ui->set_status(u(kStatusChecked).arg(qip)); });
    }
  });
}

void Workflows::ask_install(const std::string& ip, const std::string& partial) const {
  const QString qip = to_q(ip);
  if (d_.ui->prompts().ask_yes_no(d_.ui->main_window(), u(kTitleInstall),
                                  ask_install_text(qip, to_q(partial)))) {
    // The check is over; the installation reports in its own window.
    d_.ui->set_status(u(kStatusChecked).arg(qip));
    // The record may have gone while the question was open.
    if (ServerPtr s = d_.servers->find_by_ip(ip)) d_.run_installation({s});
  } else {
    d_.ui->set_status(u(kStatusDeclined).arg(qip));
  }
}

void Workflows::update_lm_selected() const { update_lm_chosen(selected_servers()); }

// One server: its own question, as the ↻ cell asks; several: the one
// dialog, the pool and the summary of the fleet update.
void Workflows::update_lm_chosen(std::vector<ServerPtr> servers) const {
  if (servers.size() == 1) update_lm_single(servers.front());
  else if (!servers.empty()) update_lm_servers(std::move(servers));
}

void Workflows::update_lm_all() const {
  if (warn_if_empty()) return;
  update_lm_servers(d_.servers->list());
}

void Workflows::update_lm_servers(std::vector<ServerPtr> servers) const {
  if (servers.empty()) {
    warn_if_empty();
    return;
  }
  const size_t total = servers.size();
  d_.ui->set_status(u(kStatusFleetProbe).arg(0).arg(total), true);
  const Workflows self = *this;
  const int parallel = d_.parallel_probes ? d_.parallel_probes() : kParallelProbesMin;
  start_worker("update_lm_servers", [self, servers = std::move(servers), parallel, total] {
    UiHost* ui = self.d_.ui;
    ProbeBatch batch(parallel);
    batch.run(servers, self.d_.check_server, [ui, total](const ServerPtr& s, size_t done, size_t) {
      const std::string ip = s->ip();
      post_to_ui([ui, ip, done, total] {
        ui->refresh_server_row(ip);
        ui->set_status(u(kStatusFleetProbe).arg(done).arg(total));
      });
    });
    const std::string latest = self.d_.latest_release_forced().version;
    post_to_ui([self, servers, latest] { self.choose_fleet_updates(servers, latest); });
  });
}

void Workflows::choose_fleet_updates(const std::vector<ServerPtr>& servers, const std::string& latest) const {
  d_.ui->refresh_status_text();
  d_.ui->set_status(u(kStatusReady));
  QWidget* parent = d_.ui->main_window();
  if (latest.empty()) {
    d_.ui->prompts().error(parent, u(kTitleError), no_release_message(NoReleaseVariant::A, d_.lm_site));
    return;
  }
  FleetPlan plan;
  plan.latest = latest;
  // A record deleted while the fleet was being checked is offered no more.
  for (const ServerPtr& s : servers)
    if (d_.servers->contains(s)) plan.lines.push_back(fleet_line(s, d_.status_cache->get(s->ip()), latest));
  if (!d_.choose_updates) return;
  std::vector<ServerPtr> chosen = d_.choose_updates(plan);
  if (!chosen.empty()) run_fleet(std::move(chosen));
}

namespace {

// The fleet's chosen runs: at most `limit` at once, each a run of one
// server with its own log window, started in the chosen order; the summary
// once the last has ended. Lives in the callbacks of its running runs (UI
// thread only).
struct FleetPool : std::enable_shared_from_this<FleetPool> {
  WorkflowDeps deps;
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
      deps.run_installation_reported({chosen[index]}, [self = shared_from_this(), index](std::vector<InstallOutcome> o) {
        self->ended(index, std::move(o));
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

void Workflows::run_fleet(std::vector<ServerPtr> chosen) const {
  if (chosen.empty()) return;
  if (!d_.run_installation_reported) {
    for (const ServerPtr& s : chosen) d_.run_installation({s});
    return;
  }
  auto pool = std::make_shared<FleetPool>();
  pool->deps = d_;
  pool->outcomes.resize(chosen.size());
  pool->chosen = std::move(chosen);
  pool->limit = d_.parallel_installs ? d_.parallel_installs() : kParallelInstallsDefault;
  pool->pump();
}

void Workflows::update_lm_from_ip(const std::string& ip) const {
  if (ServerPtr s = d_.servers->find_by_ip(ip)) update_lm_single(s);
}

void Workflows::update_lm_single(const ServerPtr& server) const {
  d_.ui->set_status(u(kStatusChecking).arg(to_q(server->name())), true);
  const Workflows self = *this;
  start_worker("update_lm_single", [self, server] {
    self.d_.check_server(server);
    const auto entry = self.d_.status_cache->get(server->ip());
    const std::string latest = self.d_.latest_release_forced().version;
    post_to_ui([self, server, entry, latest] { self.confirm_update(server, entry, latest); });
  });
}

void Workflows::confirm_update(const ServerPtr& server, const std::optional<ProbeStatus>& status,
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
      connection_error_box(p, parent, u(kTitleError), unreachable_text(name, to_q(reason)), d_.known_hosts,
                           server->ip(), server->port());
      return;
    case UpdateDecision::NotInstalled:
      p.info(parent, u(kTitleInfo), u(kMsgInstallFirst));
      return;
    case UpdateDecision::NoRelease:
      p.error(parent, u(kTitleError), no_release_message(NoReleaseVariant::A, d_.lm_site));
      return;
    case UpdateDecision::UpToDate:
      p.info(parent, u(kTitleNoUpdate), u(kMsgUpToDate).arg(to_q(current)));
      return;
    case UpdateDecision::Newer:
      if (p.ask_yes_no(parent, u(kTitleUpdate), confirm_downgrade_text(name, to_q(current), to_q(latest))))
        d_.run_installation({server});
      return;
    case UpdateDecision::Offer:
      if (p.ask_yes_no(parent, u(kTitleUpdate), confirm_update_text(name, to_q(current), to_q(latest))))
        d_.run_installation({server});
      return;
  }
}

void Workflows::check_updates_manual() const {
  d_.ui->set_status(u(kStatusManual), true);
  const Workflows self = *this;
  start_worker("check_updates_manual", [self] {
    const ReleaseInfo info = self.d_.latest_release_forced();
    post_to_ui([self, info] { self.report_release(info); });
  });
}

void Workflows::report_release(const ReleaseInfo& release) const {
  d_.ui->refresh_status_text();
  d_.ui->set_status(u(kStatusReady));
  QWidget* parent = d_.ui->main_window();
  if (release.version.empty()) {
    d_.ui->prompts().warning(parent, u(kTitleManual), no_release_message(NoReleaseVariant::B, d_.lm_site));
    return;
  }
  std::vector<ServerVersion> versions;
  for (const ServerPtr& s : d_.servers->list())
    versions.push_back(server_version_of(server_label(*s), d_.status_cache->get(s->ip())));
  d_.ui->prompts().info(parent, u(kTitleManual), release_report(release, versions));
}

}  // namespace tavrix
