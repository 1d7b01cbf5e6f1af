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

#include "core/config.h"
#include "core/credentials.h"
#include "core/registry.h"
#include "core/settings.h"
#include "core/status_cache.h"
#include "core/ui.h"

class QComboBox;
class QGroupBox;
class QPlainTextEdit;
class QRadioButton;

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

  // --- code check tab
  void create_check_tab();
  void toggle_check_mode();
  // Writes check_mode (and its radio buttons), then toggle_check_mode.
  void set_check_mode(const QString& mode);
  void update_offline_servers();
  void save_token();
  void check_code();
  void check_online(const std::string& code);
  void check_offline(const std::string& code);
  void display_online_result(const Json& result);
  void display_offline_result(const Json& result);
  // The result area: the checks clear it and append texts at its end.
  void result_clear();
  void result_append(const QString& text);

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

  // code check tab
  QString check_mode = QStringLiteral("online");
  QRadioButton* online_radio = nullptr;
  QRadioButton* offline_radio = nullptr;
  QLineEdit* code_var = nullptr;
  QLineEdit* token_var = nullptr;
  QGroupBox* online_frame = nullptr;
  QGroupBox* offline_frame = nullptr;
  QComboBox* offline_server_combo = nullptr;
  QLineEdit* offline_server_var = nullptr;  // the combo box's own entry
  QPlainTextEdit* result_text = nullptr;

  // The start-up timers; null when their setting is off.
  QTimer* update_timer = nullptr;
  QTimer* probe_timer = nullptr;

 private:
  QTimer* one_shot(int ms, const char* what, std::function<void()> fn);
  Prompts* prompts_;
};

}  // namespace tavrix
