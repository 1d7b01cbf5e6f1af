// The install and update actions of the servers tab on a real App: the real
// buttons, table cells and message boxes, the SSH stand-in as the servers
// and the HTTPS stand-in as the operator's page. A confirmed installation is
// seen as its log window opening on the right server; the stand-in offers no
// package to download, so each such run ends early on its own.
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QThread>
#include <mutex>
#include <set>

#include "gui/servers_table.h"
#include "gui_fixture.h"
#include "https_standin.h"
#include "gui/install_log_window.h"
#include "ssh_standin.h"

namespace tavrix::test {
namespace {

const QString kNoReleaseHead = QStringLiteral(
    "Не удалось определить актуальную версию ЛМ ЧЗ.\n"
    "\n"
    "Возможные причины:\n"
    "• нет доступа к сайту 127.0.0.1 (VPN/зарубеж);\n"
    "• изменилась структура страницы.\n"
    "\n");

bool wait_for(const std::function<bool()>& done, int ms = 30000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  return true;
}

// What is on screen, for a failure message.
std::string describe_windows() {
  std::string out;
  QWidget* modal = QApplication::activeModalWidget();
  out += "modal: " + std::string(modal ? modal->metaObject()->className() : "none") + "; visible:";
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) out += " " + std::string(w->metaObject()->className()) + "'" + w->windowTitle().toStdString() + "'";
  return out;
}

std::vector<InstallLogWindow*> log_windows() {
  std::vector<InstallLogWindow*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* l = dynamic_cast<InstallLogWindow*>(w); l && l->isVisible()) out.push_back(l);
  return out;
}

// Answers every message box that comes, stacked ones included, recording
// each; `answer` decides per box.
class BoxAnswerer {
 public:
  explicit BoxAnswerer(std::function<QMessageBox::StandardButton(const SeenBox&)> answer =
                           [](const SeenBox&) { return QMessageBox::No; })
      : answer_(std::move(answer)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      SeenBox seen{true, box->windowTitle(), box->text(), box->icon(), box->parentWidget()};
      boxes.push_back(seen);
      QAbstractButton* b = box->button(answer_(seen));
      if (!b) b = box->buttons().value(0);
      b->click();
    });
    timer_.start();
  }
  std::vector<SeenBox> boxes;

 private:
  std::function<QMessageBox::StandardButton(const SeenBox&)> answer_;
  QTimer timer_;
};

// A real App whose operator's page is the HTTPS stand-in; the page shows
// the links of `page_links` (none: the page fails).
class WorkflowsGui : public ::testing::Test {
 protected:
  virtual bool needs_standin() const { return true; }

  void SetUp() override {
    if (needs_standin()) {
      if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    }
    set_page({"/upload/ubuntu22_regime_2.6.0-900_amd64.deb"});
    site_.get("/local-module/", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(page_mu_);
      if (page_links_.empty()) {
        res.status = 500;
        return;
      }
      res.set_content(operator_page::utf8(page_links_), "text/html; charset=utf-8");
    });
    spit(dir_.path() / "settings.json", R"({"check_lm_versions": false, "auto_update_enabled": false})");
    Config cfg;
    cfg.lm_site = site_.base_url();
    cfg.ca_bundle = site_.ca_bundle();
    cfg.cdn_directory_host = "https://127.0.0.1:9";
    cfg.internet_test_host = "127.0.0.1";
    cfg.installer_deadline_s = 60;
    cfg.probe_all_delay_ms = 3600 * 1000;
    cfg.update_check_delay_ms = 3600 * 1000;
    root_ = new MainWindow;
    app_ = new App(*root_, dir_.path(), make_memory_secret_store(), cfg);
    root_->show();
    ASSERT_TRUE(wait_for([&] { return app_->latest_lm_info.get().has_value(); }));
    QTest::qWait(5);
  }

  void TearDown() override {
    // Runs and checks end on their own; none may outlive its stand-ins.
    wait_for_workers(std::chrono::seconds(120));
    QApplication::processEvents();
    for (InstallLogWindow* w : log_windows()) delete w;
    if (root_) root_->hide();
    QApplication::processEvents();
  }

  void set_page(std::vector<std::string> links) {
    std::lock_guard lock(page_mu_);
    page_links_ = std::move(links);
  }

  ServerPtr add_record(const std::string& name, const std::string& ip, int port, const std::string& login = "admin",
                       const std::string& password = "pw") {
    Json r{{"name", name}, {"ip", ip},           {"port", port},         {"login", login},
           {"password", password}, {"comment", ""}, {"last_check", nullptr}, {"lm_admin", ""},
           {"lm_admin_password", ""}};
    auto s = std::make_shared<Server>(r);
    app_->servers->append(s);
    window_of(*app_).refresh_status_text();
    return s;
  }
  ServerPtr add_standin(const std::string& name, SshStandin& s) {
    return add_record(name, s.host(), s.port(), s.user(), s.password());
  }

  void click(const QString& button) { button_by_text(root_, button)->click(); }
  QString status() const { return window_of(*app_).statusBarLabel()->text(); }

  void click_cell(int row, int column) {
    ServersTree* t = table_of(*app_);
    const QRect r = row_rect(*app_, row);
    const int logical = t->header()->logicalIndex(column - 1);
    const int x = t->header()->sectionViewportPosition(logical) + t->header()->sectionSize(logical) / 2;
    QTest::mouseClick(t->viewport(), Qt::LeftButton, Qt::NoModifier, {x, r.center().y()});
  }

  // The log of the one run that opened, once it names its first server.
  QString run_log() {
    QString text;
    wait_for([&] {
      auto w = log_windows();
      text = w.size() == 1 ? w[0]->log_area()->toPlainText() : QString();
      return text.contains(QStringLiteral("=== Начинаем установку на "));
    });
    return text;
  }

  HttpsStandin site_;
  std::mutex page_mu_;
  std::vector<std::string> page_links_;
  TempDir dir_;
  MainWindow* root_ = nullptr;
  App* app_ = nullptr;
};

// Tests that need the page and unreachable servers only.
class WorkflowsGuiNoServer : public WorkflowsGui {
 protected:
  bool needs_standin() const override { return false; }
};

TEST_F(WorkflowsGuiNoServer, NoSelectionAndEmptyRegistryWarnAndDoNothingElse) {
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("⬇️ Установить выбранный"), QStringLiteral("Выберите сервер")},
      {QStringLiteral("🔄 Обновить ЛМ на выбранном"), QStringLiteral("Выберите сервер")},
      {QStringLiteral("⬇️ Установить все"), QStringLiteral("Нет серверов")},
      {QStringLiteral("🔄 Обновить ЛМ на всех"), QStringLiteral("Нет серверов")},
  };
  for (const auto& [button, text] : cases) {
    window_of(*app_).set_status(QStringLiteral("Готов"));
    BoxAnswerer boxes;
    click(button);
    ASSERT_EQ(boxes.boxes.size(), 1u) << button.toStdString();
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Внимание"));
    EXPECT_EQ(boxes.boxes[0].text, text);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.boxes[0].parent, root_);
    QTest::qWait(50);
    EXPECT_EQ(status(), QStringLiteral("Готов")) << button.toStdString();
    EXPECT_TRUE(log_windows().empty());
  }
  // With records but no selection, the selection buttons still warn.
  add_record("Склад", "127.0.0.3", unused_loopback_port());
  BoxAnswerer boxes;
  click(QStringLiteral("⬇️ Установить выбранный"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Выберите сервер"));
  EXPECT_TRUE(log_windows().empty());
}

// A row whose record went meanwhile (the table not yet redrawn): every
// action on it does nothing and shows nothing.
TEST_F(WorkflowsGuiNoServer, RowWithoutItsRecordDoesNothing) {
  add_record("Склад", "127.0.0.3", unused_loopback_port());
  select_row(*app_, 0);
  app_->servers->remove_ip("127.0.0.3");
  window_of(*app_).set_status(QStringLiteral("Готов"));
  BoxAnswerer boxes;
  click(QStringLiteral("⬇️ Установить выбранный"));
  click(QStringLiteral("🔄 Обновить ЛМ на выбранном"));
  click_cell(0, kColUpdate);
  QTest::qWait(200);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(log_windows().empty());
  EXPECT_EQ(status(), QStringLiteral("Готов"));
}

TEST_F(WorkflowsGuiNoServer, InstallSelectedTakesTheFirstSelectedRowInTableOrder) {
  const int port_a = unused_loopback_port(), port_b = unused_loopback_port();
  add_record("Первый", "127.0.0.3", port_a);
  add_record("Второй", "127.0.0.4", port_b);
  // Selected last to first: table order decides, not the order of selecting.
  select_row(*app_, 1);
  select_row(*app_, 0);
  click(QStringLiteral("⬇️ Установить выбранный"));
  const QString log = run_log();
  EXPECT_TRUE(log.contains(QStringLiteral("=== Начинаем установку на 127.0.0.3:%1 ===").arg(port_a))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("127.0.0.4"))) << log.toStdString();
}

TEST_F(WorkflowsGuiNoServer, InstallAllRunsOnEveryRecordInOrderWithoutAsking) {
  const int port_a = unused_loopback_port(), port_b = unused_loopback_port();
  add_record("Первый", "127.0.0.3", port_a);
  add_record("Второй", "127.0.0.4", port_b);
  BoxAnswerer boxes;
  click(QStringLiteral("⬇️ Установить все"));
  ASSERT_EQ(log_windows().size(), 1u);
  QString log;
  ASSERT_TRUE(wait_for([&] {
    log = log_windows()[0]->log_area()->toPlainText();
    return log.contains(QStringLiteral("127.0.0.4:%1 ===").arg(port_b));
  })) << log.toStdString();
  const auto first = log.indexOf(QStringLiteral("=== Начинаем установку на 127.0.0.3:%1 ===").arg(port_a));
  const auto second = log.indexOf(QStringLiteral("=== Начинаем установку на 127.0.0.4:%1 ===").arg(port_b));
  EXPECT_GE(first, 0);
  EXPECT_GT(second, first);
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WorkflowsGuiNoServer, UnreachableNewServerGetsOnlyTheStatus) {
  field<QLineEdit>(servers_tab_of(*app_), "nameEdit")->setText(QStringLiteral("Новый"));
  field<QLineEdit>(servers_tab_of(*app_), "ipEdit")->setText(QStringLiteral("127.0.0.5"));
  field<QLineEdit>(servers_tab_of(*app_), "portEdit")->setText(QString::number(unused_loopback_port()));
  field<QLineEdit>(servers_tab_of(*app_), "loginEdit")->setText(QStringLiteral("admin"));
  field<QLineEdit>(servers_tab_of(*app_), "passwordEdit")->setText(QStringLiteral("pw"));
  BoxAnswerer boxes;
  click(QStringLiteral("➕ Добавить"));
  // The check is over at once (nothing listens), yet the add's own text
  // stays long enough to be read before the check's last text.
  ASSERT_TRUE(wait_for([&] {
    return cell_text(*app_, 0, kColVersion - 1) == QStringLiteral("Ошибка");
  }));
  EXPECT_EQ(status(), QStringLiteral("Добавлен сервер Новый (127.0.0.5)"));
  QTest::qWait(500);
  EXPECT_EQ(status(), QStringLiteral("Добавлен сервер Новый (127.0.0.5)"));
  ASSERT_TRUE(wait_for([&] { return status() == QStringLiteral("Проверка 127.0.0.5 завершена"); }))
      << status().toStdString();
  QTest::qWait(100);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(log_windows().empty());
  // The probe's result is in the table.
  EXPECT_EQ(cell_text(*app_, 0, kColVersion - 1), QStringLiteral("Ошибка"));
}

TEST_F(WorkflowsGuiNoServer, ManualCheckReportsTheReleaseAndTheServersThatDiffer) {
  // A manual version with a percent-encoded file name in its link.
  app_->settings->set("lm_version_manual", "2.6.0-900");
  app_->settings->set("lm_download_url",
                      "https://127.0.0.1:9/upload/%D0%BC%D0%BE%D0%B4%D1%83%D0%BB%D1%8C_2.6.0-900.deb");
  add_record("Склад", "127.0.0.3", 22);
  add_record("", "127.0.0.4", 22);
  add_record("Офис", "127.0.0.5", 22);
  add_record("Касса", "127.0.0.6", 22);
  add_record("Новый", "127.0.0.7", 22);
  add_record("Актуальный", "127.0.0.8", 22);
  app_->status_cache.put("127.0.0.3", Json{{"online", true}, {"version", "2.6.0-848"}});
  app_->status_cache.put("127.0.0.4", Json{{"online", true}, {"version", "2.6.0-950"}});
  app_->status_cache.put("127.0.0.5", Json{{"online", false}, {"version", "Ошибка"}});
  app_->status_cache.put("127.0.0.6", Json{{"online", true}, {"version", "Не установлен"}});
  app_->status_cache.put("127.0.0.8", Json{{"online", true}, {"version", "2.6.0-900"}});
  BoxAnswerer boxes;
  click(QStringLiteral("📥 Проверить обновления"));
  EXPECT_EQ(status(), QStringLiteral("Проверка обновления ЛМ ЧЗ..."));
  ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Проверка обновления ЛМ ЧЗ"));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n"
                                                "Файл: модуль_2.6.0-900.deb\n"
                                                "\n"
                                                "Требуют обновления:\n"
                                                "• Склад: установлена 2.6.0-848\n"
                                                "• 127.0.0.4: установлена 2.6.0-950\n"
                                                "\n"
                                                "Недоступны:\n"
                                                "• Офис\n"
                                                "\n"
                                                "Модуль не установлен:\n"
                                                "• Касса\n"
                                                "\n"
                                                "Не проверялись:\n"
                                                "• Новый"));
  EXPECT_EQ(status(), QStringLiteral("Готов"));
  EXPECT_EQ(cell_text(*app_, 0, kColLmVersion - 1), QStringLiteral("2.6.0-900"));
}

TEST_F(WorkflowsGuiNoServer, ManualCheckBeforeAnyProbeAndWithoutARelease) {
  add_record("Склад", "127.0.0.3", 22);
  {
    BoxAnswerer boxes;
    click(QStringLiteral("📥 Проверить обновления"));
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n"
                                                  "Файл: ubuntu22_regime_2.6.0-900_amd64.deb\n"
                                                  "\n"
                                                  "Не проверялись:\n"
                                                  "• Склад"));
  }
  // The page fails and no manual version is set: a warning, variant B.
  set_page({});
  BoxAnswerer boxes;
  click(QStringLiteral("📥 Проверить обновления"));
  ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Проверка обновления ЛМ ЧЗ"));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.boxes[0].text,
            kNoReleaseHead + QStringLiteral("Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ»."));
  EXPECT_EQ(status(), QStringLiteral("Готов"));
}

TEST_F(WorkflowsGuiNoServer, UnreachableServerInTheUpdatePath) {
  add_record("Склад", "127.0.0.3", unused_loopback_port());
  select_row(*app_, 0);
  BoxAnswerer boxes;
  click(QStringLiteral("🔄 Обновить ЛМ на выбранном"));
  EXPECT_EQ(status(), QStringLiteral("Проверка Склад..."));
  ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Ошибка"));
  // The probe's reason follows the box's own sentence, on the next line.
  EXPECT_EQ(boxes.boxes[0].text.section('\n', 0, 0), QStringLiteral("Сервер Склад недоступен:"));
  EXPECT_TRUE(boxes.boxes[0].text.section('\n', 1).startsWith(QStringLiteral("Сервер отказал в подключении")))
      << boxes.boxes[0].text.toStdString();
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  EXPECT_EQ(status(), QStringLiteral("Готов"));
  EXPECT_TRUE(log_windows().empty());
}

TEST_F(WorkflowsGui, NewServerWithoutThePackageIsOfferedTheInstall) {
  SshStandin server;
  server.set_package_version(std::nullopt);
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    app_->servers->remove_ip(server.host());
    field<QLineEdit>(servers_tab_of(*app_), "nameEdit")->setText(QStringLiteral("Новый"));
    field<QLineEdit>(servers_tab_of(*app_), "ipEdit")->setText(QString::fromStdString(server.host()));
    field<QLineEdit>(servers_tab_of(*app_), "portEdit")->setText(QString::number(server.port()));
    field<QLineEdit>(servers_tab_of(*app_), "loginEdit")->setText(QString::fromStdString(server.user()));
    field<QLineEdit>(servers_tab_of(*app_), "passwordEdit")->setText(QString::fromStdString(server.password()));
    BoxAnswerer boxes([yes](const SeenBox&) { return yes ? QMessageBox::Yes : QMessageBox::No; });
    click(QStringLiteral("➕ Добавить"));
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Установка модуля"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("На сервере 127.0.0.1 модуль не установлен.\n\nУстановить сейчас?"));
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.boxes[0].parent, root_);
    if (yes) {
      EXPECT_TRUE(run_log().contains(QStringLiteral("=== Начинаем установку на 127.0.0.1:%1 ===").arg(server.port())));
      // The check has ended; so has the run, which leaves that text.
      EXPECT_TRUE(wait_for([] { return wait_for_workers(std::chrono::milliseconds(0)); }));
      QApplication::processEvents();
      EXPECT_EQ(status(), QStringLiteral("Проверка 127.0.0.1 завершена"));
    } else {
      QTest::qWait(50);
      EXPECT_EQ(status(), QStringLiteral("Установка на 127.0.0.1 отменена"));
      EXPECT_TRUE(log_windows().empty());
    }
    EXPECT_EQ(cell_text(*app_, 0, kColVersion - 1), QStringLiteral("Не установлен"));
  }
}

// A package that a failed maintainer script left half-configured is no
// installation: the new server is offered one, and the box says why.
TEST_F(WorkflowsGui, NewServerWithAHalfConfiguredPackageIsOfferedTheInstall) {
  SshStandin server;
  server.set_package_version("2.6.0-900");
  server.set_package_state("install ok half-configured");
  field<QLineEdit>(servers_tab_of(*app_), "nameEdit")->setText(QStringLiteral("Новый"));
  field<QLineEdit>(servers_tab_of(*app_), "ipEdit")->setText(QString::fromStdString(server.host()));
  field<QLineEdit>(servers_tab_of(*app_), "portEdit")->setText(QString::number(server.port()));
  field<QLineEdit>(servers_tab_of(*app_), "loginEdit")->setText(QString::fromStdString(server.user()));
  field<QLineEdit>(servers_tab_of(*app_), "passwordEdit")->setText(QString::fromStdString(server.password()));
  BoxAnswerer boxes([](const SeenBox&) { return QMessageBox::No; });
  click(QStringLiteral("➕ Добавить"));
  ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].text,
            QStringLiteral("На сервере 127.0.0.1 модуль установлен не полностью: 2.6.0-900 (не настроен).\n\n"
                           "Установить сейчас?"));
  QTest::qWait(50);
  EXPECT_EQ(cell_text(*app_, 0, kColVersion - 1), QStringLiteral("2.6.0-900 (не настроен)"));
}

TEST_F(WorkflowsGui, UpdateCellConfirmsAndOpensTheRun) {
  SshStandin server;
  server.set_package_version("2.6.0-848");
  add_standin("Склад", server);
  BoxAnswerer boxes([](const SeenBox&) { return QMessageBox::Yes; });
  click_cell(0, kColUpdate);
  EXPECT_EQ(status(), QStringLiteral("Проверка Склад..."));
  ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Обновление ЛМ ЧЗ"));
  EXPECT_EQ(boxes.boxes[0].text,
            QStringLiteral("На сервере Склад версия 2.6.0-848.\nДоступна 2.6.0-900.\n\nОбновить?"));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(status(), QStringLiteral("Готов"));
  EXPECT_TRUE(run_log().contains(QStringLiteral("=== Начинаем установку на 127.0.0.1:%1 ===").arg(server.port())));
}

// Each case: the installed version, the page's release (none: the page
// fails), and the one box the check ends in. No case starts a run.
TEST_F(WorkflowsGui, UpdateConfirmationPaths) {
  SshStandin server;
  add_standin("Склад", server);
  select_row(*app_, 0);
  struct Case {
    std::optional<std::string> installed;
    std::optional<std::string> release;
    QString title, text;
    QMessageBox::Icon icon;
  };
  const Case cases[] = {
      {std::nullopt, "2.6.0-900", QStringLiteral("Информация"), QStringLiteral("Сначала выполните установку."),
       QMessageBox::Information},
      {"2.6.0-900", "2.6.0-900", QStringLiteral("Обновление не требуется"), QStringLiteral("Актуальная версия 2.6.0-900."),
       QMessageBox::Information},
      {"2.6.0-848", std::nullopt, QStringLiteral("Ошибка"),
       kNoReleaseHead + QStringLiteral("Можно указать версию вручную: «Настройки» → «Ручная версия ЛМ ЧЗ» и "
                                       "«URL для скачивания ЛМ ЧЗ»."),
       QMessageBox::Critical},
      // Newer than the release: offered as well (declined here).
      {"2.6.0-900", "2.6.0-848", QStringLiteral("Обновление ЛМ ЧЗ"),
       QStringLiteral("На сервере Склад версия 2.6.0-900.\nДоступна 2.6.0-848.\n\nОбновить?"), QMessageBox::Question},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    server.set_package_version(c.installed);
    if (c.release)
      set_page({"/upload/ubuntu22_regime_" + *c.release + "_amd64.deb"});
    else
      set_page({});
    // The row shows the probe's finding while the box speaks of it.
    QString row_version;
    BoxAnswerer boxes([&](const SeenBox&) {
      row_version = cell_text(*app_, 0, kColVersion - 1);
      return QMessageBox::No;
    });
    click(QStringLiteral("🔄 Обновить ЛМ на выбранном"));
    ASSERT_TRUE(wait_for([&] { return !boxes.boxes.empty(); })) << describe_windows() << " status " << status().toStdString();
    EXPECT_EQ(row_version, QString::fromStdString(c.installed.value_or("Не установлен")));
    QTest::qWait(50);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, c.title);
    EXPECT_EQ(boxes.boxes[0].text, c.text);
    EXPECT_EQ(boxes.boxes[0].icon, c.icon);
    EXPECT_EQ(boxes.boxes[0].parent, root_);
    EXPECT_EQ(status(), QStringLiteral("Готов"));
    EXPECT_TRUE(log_windows().empty());
  }
}

TEST_F(WorkflowsGui, UpdateAllConfirmsEachServerAndRunsEachConfirmedOne) {
  SshStandin a, b, c;
  for (SshStandin* s : {&a, &b, &c}) s->set_package_version("2.6.0-848");
  add_standin("A", a);
  add_standin("B", b);
  add_standin("C", c);
  BoxAnswerer boxes([](const SeenBox&) { return QMessageBox::Yes; });
  click(QStringLiteral("🔄 Обновить ЛМ на всех"));
  ASSERT_TRUE(wait_for([&] { return boxes.boxes.size() >= 3; })) << boxes.boxes.size() << " " << describe_windows();
  std::set<QString> texts;
  for (const SeenBox& box : boxes.boxes) texts.insert(box.text);
  EXPECT_EQ(texts, (std::set<QString>{
                       QStringLiteral("На сервере A версия 2.6.0-848.\nДоступна 2.6.0-900.\n\nОбновить?"),
                       QStringLiteral("На сервере B версия 2.6.0-848.\nДоступна 2.6.0-900.\n\nОбновить?"),
                       QStringLiteral("На сервере C версия 2.6.0-848.\nДоступна 2.6.0-900.\n\nОбновить?")}));
  // One run of its own per confirmed server.
  std::set<QString> started;
  ASSERT_TRUE(wait_for([&] {
    started.clear();
    for (InstallLogWindow* w : log_windows()) {
      const QString log = w->log_area()->toPlainText();
      for (SshStandin* s : {&a, &b, &c})
        if (log.contains(QStringLiteral("=== Начинаем установку на 127.0.0.1:%1 ===").arg(s->port())))
          started.insert(QString::number(s->port()));
    }
    return log_windows().size() == 3 && started.size() == 3;
  }));
  EXPECT_EQ(boxes.boxes.size(), 3u);
}

}  // namespace
}  // namespace tavrix::test
