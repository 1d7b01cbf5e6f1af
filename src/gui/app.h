// The composition root: creates the data layer and the rooms' controllers,
// builds the main window's tabs on them and wires the tabs' requests to the
// controllers. It holds no widget.
#pragma once

#include <QTimer>

class QPushButton;
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/config.h"
#include "core/credentials.h"
#include "core/registry.h"
#include "core/server_form.h"
#include "core/settings.h"
#include "core/status_cache.h"
#include "gui/edit_server_dialog.h"
#include "gui/gui_host.h"

namespace tavrix {

class JournalWindow;

class CheckTab;
class CodeCheckController;
class InstallController;
class InstallOps;
class MainWindow;
class ReleaseDiscovery;
class RemoteOps;
class ServersTab;

class App {
 public:
  // Builds the tabs of `window`. `data_dir` holds servers.json, settings.json
  // and known_hosts; `secrets` is the credential store (the system one in the
  // program).
  App(MainWindow& window, std::filesystem::path data_dir, std::unique_ptr<SecretStore> secrets,
      Config config = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Redraws the servers table.
  void refreshStatus();
  // Fills the token fields the user has not touched with the token read
  // from the credential store.
  void showLoadedSecrets(MainWindow& window);
  // The status note when secrets stay in memory for the run.
  static const QString kSecretsInMemoryOnly;

  // "➕ Добавить": checks the form, adds and saves the record, empties the
  // form, redraws and offers the installation when the server lacks the module.
  void addServer(ServersTab& tab, const ServerForm& form);
  void checkAndOfferInstall(const std::string& ip);
  void checkAllLmVersions();
  void checkUpdatesBackground();
  void checkAppUpdate(const QString& update_url);
  // The work of a job started by a table refresh that found no release
  // cached: fills the cache; true when it read the page (the table is then
  // redrawn).
  bool preloadLmInfo();

  GuiHost& ui() { return ui_; }
  // The servers tab's installation and update controller.
  InstallController installController();

  Config config;
  const std::filesystem::path data_dir;
  const std::filesystem::path servers_file;
  std::unique_ptr<Credentials> credentials;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Registry> servers;
  StatusCache status_cache;
  ReleaseCache latest_lm_info;

  // Room controllers.
  std::unique_ptr<RemoteOps> remote_ops;
  std::unique_ptr<ReleaseDiscovery> release;
  std::unique_ptr<InstallOps> install_ops;
  std::unique_ptr<CodeCheckController> code_check;

  // The start-up timers; null when their setting is off.
  QTimer* update_timer = nullptr;
  QTimer* probe_timer = nullptr;

 private:
  void connectTabs(MainWindow& window);
  // The check and settings tabs, once built.
  void connectLaterTabs(MainWindow& window);
  // The server's stored logs, over `over`.
  void showRunLogs(const ServerPtr& server, QWidget* over);
  // "Забыть сохранённый ключ…" for this record: `button` (may be null) is
  // off while the server's key is read; the question comes over `over`.
  void forgetHostKey(const ServerPtr& server, QPushButton* button, QWidget* over);

 public:
  // "📄 Журнал модуля" for this record: its window, which fills in once the
  // journal is read.
  JournalWindow* showModuleJournal(const ServerPtr& server, QWidget* over);

 private:
  QTimer* oneShot(QObject* owner, int ms, const char* what, std::function<void()> fn);

  GuiHost& ui_;
  // The credential store has answered the first reads.
  bool secretsRead_ = false;
  // Lives as long as this App, for callables that may outlive it.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrix
