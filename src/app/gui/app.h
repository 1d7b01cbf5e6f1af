// The application controller: owns the settings, the registry, the caches
// and the main window, and carries every user action.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "app/config.h"
#include "app/credentials.h"
#include "app/registry.h"
#include "app/settings.h"
#include "app/status_cache.h"
#include "app/ui.h"

namespace tavrix {

class RemoteOps;
class ReleaseDiscovery;
class InstallOps;

class App : public UiHost {
 public:
  // Builds the whole window on `root`. `data_dir` is DATA_DIR; `secrets`
  // is the credential store (the system one in the program).
  App(QMainWindow* root, std::filesystem::path data_dir, std::unique_ptr<SecretStore> secrets,
      Config config = {});
  ~App() override;

  // --- start-up and shell
  void create_widgets();
  void refresh_status();

  // --- servers tab
  void create_servers_tab();
  void refresh_status_text() override;
  void on_tree_click(const QPoint& viewport_pos);
  void open_help();
  void add_server();
  void remove_server(const std::string& ip);
  void edit_server();
  void edit_server_from_item(QTreeWidgetItem* item);

  // --- settings tab
  void create_settings_tab();
  void save_settings();

  // --- hooks that later rooms bind (no-ops until then)
  void check_and_offer_install(const std::string& ip);
  void check_all_servers();
  void check_all_lm_versions();
  void check_updates_background();
  void check_app_update();
  void edit_inn_selected();
  void install_selected();
  void install_all();
  void update_lm_selected();
  void update_lm_all();
  void update_lm_from_item(QTreeWidgetItem* item);
  void check_updates_manual();
  void _preload_lm_info();

  // --- UiHost
  QWidget* main_window() override { return root; }
  void set_status(const QString& text, bool repaint = false) override;
  Prompts& prompts() override { return *prompts_; }
  std::optional<QString> selected_ip() override;

  // Lets tests answer message boxes without a screen.
  void set_prompts(Prompts* p) { prompts_ = p; }

  // --- state (names as the design gives them)
  QMainWindow* root;
  std::filesystem::path DATA_DIR;
  Config config;
  std::unique_ptr<Credentials> credentials;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Registry> servers;
  StatusCache status_cache;
  ReleaseCache latest_lm_info;
  std::filesystem::path SERVERS_FILE;

  // Room controllers.
  std::unique_ptr<RemoteOps> remote_ops;
  std::unique_ptr<ReleaseDiscovery> release;
  std::unique_ptr<InstallOps> install_ops;

  QTabWidget* notebook = nullptr;
  QWidget* tab_servers = nullptr;
  QWidget* tab_check = nullptr;
  QWidget* tab_settings = nullptr;
  QTreeWidget* tree = nullptr;
  QLabel* status_label = nullptr;

  // add form
  QLineEdit* name_entry = nullptr;
  QLineEdit* ip_entry = nullptr;
  QLineEdit* port_entry = nullptr;
  QLineEdit* login_entry = nullptr;
  QLineEdit* password_entry = nullptr;

  // settings tab
  QCheckBox* auto_update_var = nullptr;
  QLineEdit* update_url_var = nullptr;
  QLineEdit* token_settings_var = nullptr;
  QLineEdit* lm_download_url_var = nullptr;
  QLineEdit* lm_version_manual_var = nullptr;
  QCheckBox* check_lm_versions_var = nullptr;

  // The start-up timers; null when their setting is off.
  QTimer* update_timer = nullptr;
  QTimer* probe_timer = nullptr;

 private:
  QTimer* one_shot(int ms, const char* what, std::function<void()> fn);
  Prompts* prompts_;
};

}  // namespace tavrix
