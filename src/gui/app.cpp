#include "gui/app.h"
#include "gui/message_boxes.h"

#include <QImageReader>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include "core/data_dir.h"
#include "core/job.h"
#include "core/save_failures.h"
#include "gui/check_tab.h"
#include "gui/code_check_controller.h"
#include "gui/file_dialogs.h"
#include "gui/fleet_transfer.h"
#include "gui/host_key_dialogs.h"
#include "gui/inn_dialog.h"
#include "gui/install_controller.h"
#include "gui/journal_window.h"
#include "gui/main_window.h"
#include "gui/remote_dialogs.h"
#include "gui/run_logs_dialog.h"
#include "gui/servers_tab.h"
#include "gui/self_update_prompts.h"
#include "gui/settings_tab.h"
#include "package_lifecycle/install_ops.h"
#include "package_lifecycle/release_discovery.h"
#include "platform/files.h"
#include "platform/text.h"
#include "remote/probe_batch.h"
#include "remote/remote_ops.h"
#include "selfupdate/self_update.h"

namespace tavrix {

namespace {

// The handshake that reads the key a server offers, for "Забыть старый ключ…".
constexpr int kForgetKeyConnectTimeoutS = 10;

// Connects a tab's request to an action that may fail without ending the
// program.
template <typename Sender, typename Signal, typename Fn>
void on(Sender* sender, Signal signal, const char* where, Fn fn) {
  QObject::connect(sender, signal, sender, [where, fn = std::move(fn)](auto&&... args) {
    run_contained(where, [&] { fn(args...); });
  });
}

}  // namespace

const QString App::kSecretsInMemoryOnly =
    QStringLiteral("⚠ Хранилище паролей недоступно: пароли только в памяти до закрытия программы");

App::App(MainWindow& window, std::filesystem::path dir, std::unique_ptr<SecretStore> secrets, Config cfg)
    : config(std::move(cfg)), data_dir(std::move(dir)), servers_file(data_dir / "servers.json"), ui_(window) {
  install_ui_dispatcher(&window);

  // The style's first picture read without a named format (the group box
  // frame, one of Qt's own) makes Qt load and probe every image format
  // plugin. Done here on a worker with that picture, it is over before the
  // window first paints, and the UI thread finds the plugins loaded.
  // Not on Windows: the probe runs Qt's regular expressions on the worker,
  // and with MinGW's thread-local storage the worker's exit then frees
  // Qt's per-thread PCRE2 stack a second time and crashes the program.
#ifndef _WIN32
  start_worker("load_image_plugins", [] {
    QImageReader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/fusion_groupbox.png")).canRead();
  });
#endif
  // Saves cut short by a killed process leave their temporary files behind.
  remove_stale_temp_files(data_dir);
  // The files name every server, login and INN: the user's alone, also
  // those that earlier versions left readable to others.
  tighten_data_dir(data_dir);
  // The credential store works on its own thread: the window never waits
  // for it, not even for a locked keyring's prompt.
  credentials = std::make_unique<Credentials>(std::move(secrets));
  // Posted to the window, whose life bounds what post_to_ui runs.
  GuiHost* host = &ui_;
  credentials->on_memory_only([host] { post_to_ui([host] { host->set_status(kSecretsInMemoryOnly); }); });
  // A save that cannot write its file loses the change at exit: the user
  // hears of it once per failure streak of that file.
  set_save_failure_handler([host](const SaveFailure& f) {
    post_to_ui([host, f] {
      if (!claim_save_failure_warning(f.path)) return;
      host->prompts().warning(host->main_window(), kBoxAttention, to_q(save_failure_text(f)));
    });
  });
  settings = std::make_unique<Settings>(data_dir / "settings.json", credentials.get());
  servers = std::make_unique<Registry>(servers_file, credentials.get());
  servers->load();
  // A file that could not be read is replaced by defaults or an empty list:
  // the user hears of it in the window, not only on the console.
  for (const auto& problem : {settings->load_problem(), servers->load_problem()}) {
    if (!problem) continue;
    post_to_ui([host, text = to_q(load_problem_text(*problem))] {
      host->prompts().warning(host->main_window(), kBoxAttention, text);
    });
  }

  release = std::make_unique<ReleaseDiscovery>(*settings, latest_lm_info, config);
  remote_ops = std::make_unique<RemoteOps>(ui_, *servers, status_cache, data_dir, config, [this] {
    release->get_latest_lm_info(true);
  });
  remote_ops->set_parallel_probes(
      [this] { return parallel_probes_from(settings->get("parallel_probes", Json(1))); });
  install_ops = std::make_unique<InstallOps>(
      ui_, *settings, *release, status_cache,
      [this](const ServerPtr& s) { remote_ops->check_server(s); },
      remote_ops->known_hosts_file(), config);
  code_check = std::make_unique<CodeCheckController>(ui_, *settings, *servers, config, remote_ops->known_hosts_file());

  // The check and settings tabs are built once the window has first
  // painted (or as soon as one of them is needed).
  // A window that outlives this App builds them no more.
  window.setTabs(new ServersTab(*servers, status_cache, latest_lm_info, ui_));
  QObject::connect(&window, &MainWindow::laterTabsWanted, &window,
                   [this, w = &window, alive = std::weak_ptr<void>(alive_)] {
                     if (alive.expired()) return;
                     w->placeLaterTabs(new CheckTab(*settings, *servers, ui_), new SettingsTab(*settings, ui_));
                   });
  QObject::connect(&window, &MainWindow::laterTabsBuilt, &window,
                   [this, w = &window, alive = std::weak_ptr<void>(alive_)] {
                     if (alive.expired()) return;
                     connectLaterTabs(*w);
                     if (secretsRead_) showLoadedSecrets(*w);
                   });
  connectTabs(window);
  window.serversTab()->setEditorActions(EditorActions::Shown);
  refreshStatus();
  // The window's place and the table's widths of the last run.
  window.useStateFile(data_dir / "window_state.json");
  // A list of an older program may hold one IP twice: the records stay as
  // they are, and the user hears of it once.
  if (const std::vector<std::string> twice = servers->duplicate_ips(); !twice.empty()) {
    QStringList named;
    for (const std::string& ip : twice) {
      QStringList names;
      for (const ServerPtr& s : servers->list())
        if (s->ip() == ip) names << to_q(s->name());
      named << QStringLiteral("%1 (%2)").arg(to_q(ip), names.join(QStringLiteral(", ")));
    }
    ui_.set_status(QStringLiteral("⚠ У нескольких серверов один IP: %1").arg(named.join(QStringLiteral("; "))));
  }
  // Once the secrets are read, the token fields show what the store holds.
  credentials->then([this, w = &window] {
    post_to_ui([this, w] {
      secretsRead_ = true;
      if (w->tabsBuilt()) showLoadedSecrets(*w);
    });
  });

  if (settings->get_truthy("check_lm_versions", true)) {
    probe_timer = oneShot(&window, config.probe_all_delay_ms, "check_all_lm_versions",
                           [this] { checkAllLmVersions(); });
  }
  // Its shorter delay puts the update check (1500 ms) before the probe (3000 ms).
  if (settings->get_truthy("auto_update_enabled", false)) {
    update_timer = oneShot(&window, config.update_check_delay_ms, "check_updates_background",
                            [this] { checkUpdatesBackground(); });
  }
}

App::~App() {
  // Only reached when App is torn down inside a process that goes on: end
  // every pending hand-over, and let running workers finish before the state
  // they refer to goes away.
  set_save_failure_handler({});
  install_ui_dispatcher(nullptr);
  wait_for_workers(std::chrono::seconds(60));
}

void App::connectTabs(MainWindow& window) {
  ServersTab* servers_tab = window.serversTab();
  on(servers_tab, &ServersTab::addRequested, "add_server",
     [this, servers_tab](const ServerForm& form) { addServer(*servers_tab, form); });
  on(servers_tab, &ServersTab::checkAllRequested, "check_all_servers", [this] { remote_ops->check_all_servers(); });
  on(servers_tab, &ServersTab::installSelectedRequested, "install_selected", [this] { installController().installSelected(); });
  on(servers_tab, &ServersTab::installAllRequested, "install_all", [this] { installController().installAll(); });
  on(servers_tab, &ServersTab::updateSelectedRequested, "update_lm_selected",
     [this] { installController().updateLmSelected(); });
  on(servers_tab, &ServersTab::updateAllRequested, "update_lm_all", [this] { installController().updateLmAll(); });
  on(servers_tab, &ServersTab::checkUpdatesRequested, "check_updates_manual",
     [this] { installController().checkUpdatesManual(); });
  on(servers_tab, &ServersTab::editInnRequested, "edit_inn_selected",
     [this] { editInnSelected(ui_, *remote_ops, *servers); });
  on(servers_tab, &ServersTab::updateServersRequested, "update_lm_from_item",
     [this](const std::vector<ServerPtr>& list) {
       std::vector<ServerPtr> still;
       for (const ServerPtr& s : list)
         if (servers->contains(s)) still.push_back(s);
       installController().updateLmChosen(std::move(still));
     });
  on(servers_tab, &ServersTab::probeServersRequested, "check_servers",
     [this](const std::vector<ServerPtr>& list) { remote_ops->check_servers(list); });
  on(servers_tab, &ServersTab::innRequested, "edit_inn", [this](const ServerPtr& s) {
    if (servers->contains(s)) editInn(ui_, *remote_ops, s);
  });
  on(servers_tab, &ServersTab::logsRequested, "show_logs", [this, &window](const ServerPtr& s) {
    showRunLogs(s, &window);
  });
  on(servers_tab, &ServersTab::forgetKeyRequested, "forget_host_key", [this, &window](const ServerPtr& s) {
    forgetHostKey(s, nullptr, &window);
  });
  on(servers_tab, &ServersTab::moduleJournalRequested, "show_module_journal", [this, &window](const ServerPtr& s) {
    if (servers->contains(s)) showModuleJournal(s, &window);
  });
  // The editor's own actions: the editor contains their failures.
  QObject::connect(servers_tab, &ServersTab::editorLogsRequested, servers_tab,
                   [this](const ServerPtr& s, QWidget* over) { showRunLogs(s, over); });
  QObject::connect(servers_tab, &ServersTab::editorForgetKeyRequested, servers_tab,
                   [this](const ServerPtr& s, QPushButton* button) { forgetHostKey(s, button, button); });
  QObject::connect(servers_tab, &ServersTab::editorModuleJournalRequested, servers_tab,
                   [this](const ServerPtr& s, QWidget* over) { showModuleJournal(s, over); });
  on(servers_tab, &ServersTab::restartServiceRequested, "restart_services",
     [this](const std::vector<ServerPtr>& list) {
       std::vector<ServerPtr> still;
       for (const ServerPtr& s : list)
         if (servers->contains(s)) still.push_back(s);
       RemoteDialogs(ui_, *remote_ops).restartServices(std::move(still));
     });
  on(servers_tab, &ServersTab::releaseNeeded, "preload", [this] {
    start_job("preload", ui_.main_window(), [this] { return preloadLmInfo(); }, [this](bool read) {
      if (read) ui_.refresh_status_text();
    });
  });

  on(&window, &MainWindow::stopProbesRequested, "stop_probes", [this] { remote_ops->stop_batches(); });
}

void App::connectLaterTabs(MainWindow& window) {
  CheckTab* check_tab = window.checkTab();
  on(check_tab, &CheckTab::checkRequested, "check_code", [this, check_tab] { code_check->checkCode(*check_tab); });

  SettingsTab* settings_tab = window.settingsTab();
  on(settings_tab, &SettingsTab::exportServersRequested, "export_servers", [this, &window] {
    exportServerList(*servers, ui_, window.fileDialogs(), &window);
  });
  on(settings_tab, &SettingsTab::importServersRequested, "import_servers", [this, &window] {
    importServerList(*servers, ui_, window.fileDialogs(), &window);
  });
  on(settings_tab, &SettingsTab::appUpdateCheckRequested, "check_app_update",
     [this, settings_tab] { checkAppUpdate(settings_tab->updateUrl()); });
}

void App::showRunLogs(const ServerPtr& server, QWidget* over) {
  RunLogsDialog dlg(over, to_q(server->name()), server->ip(), RunLogs(data_dir));
  dlg.exec();
}

JournalWindow* App::showModuleJournal(const ServerPtr& server, QWidget* over) {
  // A window of its own over `over`: from the editor it stays usable while
  // the editor is open, and goes with it.
  auto* w = new JournalWindow(to_q(server->name()), to_q(server->ip()), over);
  w->show();
  start_job("read_journal", w, [this, server] { return remote_ops->read_journal(server); },
            [w](const ModuleJournal& j) {
              if (!j.text.isEmpty() || j.failure.isEmpty()) w->showText(j.text, j.note);
              if (!j.failure.isEmpty()) w->showFailure(j.failure);
            });
  return w;
}

void App::forgetHostKey(const ServerPtr& server, QPushButton* button, QWidget* over) {
  // The key the server offers now takes a handshake: read on a worker, the
  // question asked over the window it was asked from when that is still
  // open.
  const std::string ip = server->ip();
  const int port = server->port();
  const std::filesystem::path file = remote_ops->known_hosts_file();
  if (!over) return;
  QPointer<QPushButton> guard(button);
  if (button) button->setEnabled(false);
  // Dropped when `over` is gone meanwhile.
  start_job(
      "forget_host_key", over,
      [ip, port, file] { return compare_host_keys(file, ip, port, kForgetKeyConnectTimeoutS); },
      [this, ip, port, file, guard, over](const KeyComparison& keys) {
        if (guard) guard->setEnabled(true);
        HostKeyDialogs(ui_.prompts(), file).offerToForget(over->window(), ip, port, keys);
      });
}

QTimer* App::oneShot(QObject* owner, int ms, const char* what, std::function<void()> fn) {
  auto* t = new QTimer(owner);
  t->setSingleShot(true);
  t->setInterval(ms);
  QObject::connect(t, &QTimer::timeout, owner, [what, fn = std::move(fn)] { run_contained(what, fn); });
  t->start();
  return t;
}

void App::refreshStatus() { ui_.refresh_status_text(); }

void App::showLoadedSecrets(MainWindow& window) {
  const QString token = to_q(settings->get_text("api_token"));
  window.checkTab()->showLoadedToken(token);
  window.settingsTab()->showLoadedToken(token);
  window.settingsTab()->showLoadedApiAuth(to_q(settings->get_text("lm_api_auth")));
}

void App::addServer(ServersTab& tab, const ServerForm& form) {
  const auto checked = validate_server_form(form);
  if (auto* msg = std::get_if<QString>(&checked)) {
    ui_.prompts().error(ui_.main_window(), kBoxError, *msg);
    return;
  }
  const auto& v = std::get<ValidServerForm>(checked);
  const std::string ip = to_std(v.ip);
  if (servers->find_by_ip(ip)) {
    ui_.prompts().error(ui_.main_window(), kBoxError, QStringLiteral("Сервер с IP %1 уже добавлен").arg(v.ip));
    return;
  }
  servers->append(Server::added({to_std(v.name), ip, v.port, to_std(v.login), to_std(v.password), "", ""}));
  servers->save();

  tab.clearAddForm();
  refreshStatus();
  ui_.set_status(QStringLiteral("Добавлен сервер %1 (%2)").arg(v.name, v.ip));
  checkAndOfferInstall(ip);
}

// Built per action: the controller keeps no state, and every part it
// reaches belongs to App and outlives the workers it starts.
InstallController App::installController() {
  InstallControllerDeps d;
  d.ui = &ui_;
  d.servers = servers.get();
  d.status_cache = &status_cache;
  d.remote = remote_ops.get();
  d.release = release.get();
  d.install = install_ops.get();
  d.settings = settings.get();
  d.lm_site = config.lm_site;
  d.known_hosts = remote_ops->known_hosts_file();
  return InstallController(std::move(d));
}

void App::checkAndOfferInstall(const std::string& ip) { installController().checkAndOfferInstall(ip); }

void App::checkAllLmVersions() { remote_ops->check_all_lm_versions(); }

void App::checkUpdatesBackground() {
  SelfUpdatePrompts(ui_, SelfUpdate(ui_, *settings, config)).checkUpdatesBackground();
}

void App::checkAppUpdate(const QString& update_url) {
  SelfUpdatePrompts(ui_, SelfUpdate(ui_, *settings, config)).checkAppUpdate(update_url);
}

bool App::preloadLmInfo() {
  // Several may run at once; each that still finds the cache empty reads the page.
  if (latest_lm_info.get()) return false;
  release->get_latest_lm_info(false);
  return true;
}

}  // namespace tavrix
