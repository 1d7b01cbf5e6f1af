#include "gui/app.h"

#include <QTimer>
#include <QVBoxLayout>

#include "package_lifecycle/install_ops.h"
#include "package_lifecycle/release_discovery.h"
#include "remote/remote_ops.h"

namespace tavrix {

App::App(QMainWindow* root_window, std::filesystem::path data_dir,
         std::unique_ptr<SecretStore> secrets, Config cfg)
    : root(root_window), DATA_DIR(std::move(data_dir)), config(std::move(cfg)),
      prompts_(&qt_prompts()) {
  install_ui_dispatcher(root);
  root->setWindowTitle(QStringLiteral("Таврикс"));
  root->resize(1250, 700);

  credentials = std::make_unique<Credentials>(std::move(secrets));
  settings = std::make_unique<Settings>(DATA_DIR / "settings.json", credentials.get());

  SERVERS_FILE = DATA_DIR / "servers.json";
  servers = std::make_unique<Registry>(SERVERS_FILE, credentials.get());
  servers->load();

  release = std::make_unique<ReleaseDiscovery>(*settings, latest_lm_info, config);
  remote_ops = std::make_unique<RemoteOps>(*this, *servers, status_cache, DATA_DIR, config, [this] {
    release->get_latest_lm_info(true);
  });
  install_ops = std::make_unique<InstallOps>(
      *this, *settings, *release, status_cache,
      [this](const ServerPtr& s) { remote_ops->check_server(s); },
      remote_ops->known_hosts_file(), config);

  create_widgets();
  refresh_status();

  if (settings->get_truthy("check_lm_versions", true)) {
    probe_timer = one_shot(config.probe_all_delay_ms, "check_all_lm_versions",
                           [this] { check_all_lm_versions(); });
  }
  // Its shorter delay puts the update check (1500 ms) before the probe (3000 ms).
  if (settings->get_truthy("auto_update_enabled", false)) {
    update_timer = one_shot(config.update_check_delay_ms, "check_updates_background",
                            [this] { check_updates_background(); });
  }
}

QTimer* App::one_shot(int ms, const char* what, std::function<void()> fn) {
  auto* t = new QTimer(root);
  t->setSingleShot(true);
  t->setInterval(ms);
  QObject::connect(t, &QTimer::timeout, root, [what, fn = std::move(fn)] { run_contained(what, fn); });
  t->start();
  return t;
}

App::~App() {
  // Only reached when App is torn down inside a process that goes on: end
  // every pending hand-over, and let running workers finish before the state
  // they refer to goes away.
  install_ui_dispatcher(nullptr);
  wait_for_workers(std::chrono::seconds(60));
}

void App::create_widgets() {
  auto* central = new QWidget(root);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  notebook = new QTabWidget(central);
  auto* notebook_box = new QVBoxLayout();
  notebook_box->setContentsMargins(10, 5, 10, 5);
  notebook_box->addWidget(notebook);
  layout->addLayout(notebook_box, 1);
  root->setCentralWidget(central);

  tab_servers = new QWidget();
  notebook->addTab(tab_servers, QStringLiteral("🖥️ Серверы"));
  create_servers_tab();  // also creates status_label

  if (!status_label) status_label = new QLabel(QStringLiteral("Готов"));
  status_label->setParent(central);
  status_label->setFrameShape(QFrame::Panel);
  status_label->setFrameShadow(QFrame::Sunken);
  status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  status_label->setText(QStringLiteral("Готов"));
  status_label->setAccessibleName(QStringLiteral("Строка состояния"));
  auto* status_box = new QVBoxLayout();
  status_box->setContentsMargins(10, 5, 10, 5);
  status_box->addWidget(status_label);
  layout->addLayout(status_box, 0);

  tab_check = new QWidget();
  notebook->addTab(tab_check, QStringLiteral("🔍 Проверка кодов"));
  create_check_tab();

  tab_settings = new QWidget();
  notebook->addTab(tab_settings, QStringLiteral("⚙️ Настройки"));
  create_settings_tab();

  notebook->setCurrentIndex(0);
}

void App::refresh_status() { refresh_status_text(); }

void App::set_status(const QString& text, bool repaint) {
  if (!status_label) return;
  status_label->setText(text);
  if (repaint) status_label->repaint();
}

std::optional<QString> App::selected_ip() {
  if (!tree) return std::nullopt;
  // The first selected row in table order, not in the order of selecting.
  for (int i = 0; i < tree->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree->topLevelItem(i);
    if (item->isSelected()) return item->text(1);
  }
  return std::nullopt;
}

}  // namespace tavrix
