// The install and update actions of the servers tab on a real App: the real
// buttons, table cells and message boxes, the SSH stand-in as the servers
// and the HTTPS stand-in as the operator's page. A confirmed installation is
// seen as its log window opening on the right server; the stand-in offers no
// package to download, so each such run ends early on its own.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTcpServer>
#include <QThread>
#include <set>

#include "gui/servers_table.h"
#include "gui_fixture.h"
#include "https_standin.h"
#include "gui/install_log_window.h"
#include "gui/fleet_update_dialog.h"
#include <QListWidget>
#include "ssh_standin.h"
#include "probe_status_util.h"

namespace tavrix::test {
namespace {

// These tests press the real buttons and table cells of the servers tab and watch three outputs:
// the message boxes, the status line and the install log windows. The fixture starts a local page
// that names the current release, builds the application on a temporary directory, and waits until
// the first release lookup is done. Checks and installations run on worker threads, so tests wait
// by polling with the event loop turning, while a timer answers the boxes. Set up the answering
// object before the click, since a modal box can hold the click until it closes.
const QString kNoReleaseHead = QStringLiteral(
    "Не удалось определить актуальную версию ЛМ ЧЗ.\n"
    "\n"
    "Возможные причины:\n"
    "• нет доступа к сайту 127.0.0.1 (VPN/зарубеж);\n"
    "• изменилась структура страницы.\n"
    "\n");

// What is on screen, for a failure message.
std::string describe_windows() {
  std::string out;
  QWidget* modal = QApplication::activeModalWidget();
  out += "modal: " + std::string(modal ? modal->metaObject()->className() : "none") + "; visible:";
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible()) out += " " + std::string(w->metaObject()->className()) + "'" + w->windowTitle().toStdString() + "'";
  return out;
}

// Visible windows alone count, so one that was closed but not yet deleted is left out. The order
// is that of Qt's own window list and means nothing.
std::vector<InstallLogWindow*> log_windows() {
  std::vector<InstallLogWindow*> out;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* l = dynamic_cast<InstallLogWindow*>(w); l && l->isVisible()) out.push_back(l);
  return out;
}

// Hands the fleet update dialog, once it is the active modal window, to
// `handle` (which must close it); message boxes are left to a BoxAnswerer.
class FleetDialogWatcher {
 public:
  explicit FleetDialogWatcher(std::function<void(FleetUpdateDialog*)> handle) : handle_(std::move(handle)) {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* dlg = qobject_cast<FleetUpdateDialog*>(QApplication::activeModalWidget());
      if (!dlg) return;
      timer_.stop();
      handle_(dlg);
    });
    timer_.start();
  }

 private:
  std::function<void(FleetUpdateDialog*)> handle_;
  QTimer timer_;
};

// A real App whose operator's page is the HTTPS stand-in; the page shows
// the links given to set_page (none: the page fails).
class WorkflowsGui : public ::testing::Test {
 protected:
  // Asked from SetUp and not from a constructor, where a derived class's override would not take
  // effect yet.
  virtual bool needs_standin() const { return true; }

  void SetUp() override {
    if (needs_standin()) {
      if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    }
    set_page({"/upload/ubuntu22_regime_2.6.0-900_amd64.deb"});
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
    ASSERT_TRUE(pump_until([&] { return app_->latest_lm_info.get().has_value(); }));
    QTest::qWait(5);
  }

  void TearDown() override {
    // Runs and checks end on their own; none may outlive its stand-ins.
    wait_for_workers(std::chrono::seconds(120));
    // Delivers what the workers queued for the windows before those windows are deleted.
    QApplication::processEvents();
    for (InstallLogWindow* w : log_windows()) delete w;
    // Null when SetUp skipped the test.
    if (root_) root_->hide();
    QApplication::processEvents();
  }

  // The page's links; none: the page fails.
  void set_page(std::vector<std::string> links) {
    if (links.empty()) pages_.set({});
    else pages_.set({std::move(links)});
  }

  // Puts the record straight into the registry instead of going through the form, so the check
  // that follows the add button does not start. The refresh matters, as tests address the new
  // table row right after this call.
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

  // The button's handler runs before this returns, so a status text set directly by the handler
  // can be checked on the next line.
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
    pump_until([&] {
      auto w = log_windows();
      text = w.size() == 1 ? w[0]->logArea()->toPlainText() : QString();
      return text.contains(QStringLiteral("=== Начинаем установку на "));
    });
    return text;
  }

  HttpsStandin site_;
  OperatorPages pages_{site_};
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
    // Reset for each button, so finding the same text afterwards shows that the button left the
    // status alone.
    window_of(*app_).set_status(QStringLiteral("Готов"));
    BoxAnswerer boxes;
    click(button);
    // Checked without waiting: the warning has to appear and close within the click itself.
    ASSERT_EQ(boxes.boxes.size(), 1u) << button.toStdString();
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Внимание"));
    EXPECT_EQ(boxes.boxes[0].text, text);
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
    EXPECT_EQ(boxes.boxes[0].parent, root_);
    // Leaves time for a late second step, such as a status change or a log window, before its
    // absence is checked.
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

// One click must not reinstall the module everywhere: one question first,
// listing what will happen, "Нет" by default; on yes one run over every
// record in registry order.
TEST_F(WorkflowsGuiNoServer, InstallAllAsksOnceListingWhatWillHappen) {
  const int port_a = unused_loopback_port(), port_b = unused_loopback_port();
  add_record("Первый", "127.0.0.3", port_a);
  add_record("Второй", "127.0.0.4", port_b);
  app_->status_cache.put("127.0.0.3", test::installed_status("2.6.0-848", "", false));
  app_->status_cache.put("127.0.0.4", probe_failed());
  const QString question = QStringLiteral(
      "Будет запущена установка модуля ЛМ ЧЗ на всех серверах (2), по очереди, в одном окне журнала.\n"
      "\n"
      "Модуль уже установлен — будет установлен заново, служба модуля перезапустится (1):\n"
      "• Первый (127.0.0.3): 2.6.0-848\n"
      "\n"
      "Недоступны при последней проверке (1):\n"
      "• Второй (127.0.0.4)\n"
      "\n"
      "Установить на все серверы (2)?");
  {
    // Enter on the question answers no: nothing starts.
    ModalWatcher enter([](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); });
    click(QStringLiteral("⬇️ Установить все"));
    EXPECT_EQ(enter.count(), 1);
    QTest::qWait(50);
    EXPECT_TRUE(log_windows().empty());
  }
  BoxAnswerer boxes([](const SeenBox&) { return QMessageBox::Yes; });
  click(QStringLiteral("⬇️ Установить все"));
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Установка модуля"));
  EXPECT_EQ(boxes.boxes[0].text, question);
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
  EXPECT_EQ(boxes.defaults[0], QMessageBox::No);
  ASSERT_EQ(log_windows().size(), 1u);
  QString log;
  ASSERT_TRUE(pump_until([&] {
    log = log_windows()[0]->logArea()->toPlainText();
    return log.contains(QStringLiteral("127.0.0.4:%1 ===").arg(port_b));
  })) << log.toStdString();
  const auto first = log.indexOf(QStringLiteral("=== Начинаем установку на 127.0.0.3:%1 ===").arg(port_a));
  const auto second = log.indexOf(QStringLiteral("=== Начинаем установку на 127.0.0.4:%1 ===").arg(port_b));
  EXPECT_GE(first, 0);
  EXPECT_GT(second, first);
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
  ASSERT_TRUE(pump_until([&] {
    return cell_text(*app_, 0, kColVersion - 1) == QStringLiteral("Ошибка");
  }));
  EXPECT_EQ(status(), QStringLiteral("Добавлен сервер Новый (127.0.0.5)"));
  QTest::qWait(500);
  EXPECT_EQ(status(), QStringLiteral("Добавлен сервер Новый (127.0.0.5)"));
  ASSERT_TRUE(pump_until([&] { return status() == QStringLiteral("Проверка 127.0.0.5 завершена"); }))
      << status().toStdString();
  QTest::qWait(100);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(log_windows().empty());
  // The probe's result is in the table.
  EXPECT_EQ(cell_text(*app_, 0, kColVersion - 1), QStringLiteral("Ошибка"));
}

// A check that outlasts the add's text: that text first, for its whole
// time, then "Проверка {ip}...", then the check's end.
TEST_F(WorkflowsGuiNoServer, SlowNewServerShowsItsCheckOnceTheAddedTextHasBeenRead) {
  QTcpServer silent;  // takes the connection and never says a word
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  field<QLineEdit>(servers_tab_of(*app_), "nameEdit")->setText(QStringLiteral("Новый"));
  field<QLineEdit>(servers_tab_of(*app_), "ipEdit")->setText(QStringLiteral("127.0.0.1"));
  field<QLineEdit>(servers_tab_of(*app_), "portEdit")->setText(QString::number(silent.serverPort()));
  field<QLineEdit>(servers_tab_of(*app_), "loginEdit")->setText(QStringLiteral("admin"));
  field<QLineEdit>(servers_tab_of(*app_), "passwordEdit")->setText(QStringLiteral("pw"));
  BoxAnswerer boxes;
  QElapsedTimer shown;
  shown.start();
  click(QStringLiteral("➕ Добавить"));
  EXPECT_EQ(status(), QStringLiteral("Добавлен сервер Новый (127.0.0.1)"));
  ASSERT_TRUE(pump_until([&] { return status() != QStringLiteral("Добавлен сервер Новый (127.0.0.1)"); }));
  EXPECT_EQ(status(), QStringLiteral("Проверка 127.0.0.1..."));
  EXPECT_GE(shown.elapsed(), 1400);
  ASSERT_TRUE(pump_until([&] { return status() == QStringLiteral("Проверка 127.0.0.1 завершена"); }))
      << status().toStdString();
  EXPECT_TRUE(boxes.boxes.empty());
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
  app_->status_cache.put("127.0.0.3", test::installed_status("2.6.0-848", "", false));
  app_->status_cache.put("127.0.0.4", test::installed_status("2.6.0-950", "", false));
  app_->status_cache.put("127.0.0.5", probe_failed());
  app_->status_cache.put("127.0.0.6", test::absent_status("", false));
  app_->status_cache.put("127.0.0.8", test::installed_status("2.6.0-900", "", false));
  BoxAnswerer boxes;
  click(QStringLiteral("📥 Проверить обновления"));
  EXPECT_EQ(status(), QStringLiteral("Проверка обновления ЛМ ЧЗ..."));
  ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); }));
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Проверка обновления ЛМ ЧЗ"));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Information);
  EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n"
                                                "Файл: модуль_2.6.0-900.deb\n"
                                                "\n"
                                                "Требуют обновления:\n"
                                                "• Склад (127.0.0.3): установлена 2.6.0-848\n"
                                                "\n"
                                                "Установлена версия новее актуальной (обновление не нужно):\n"
                                                "• 127.0.0.4: установлена 2.6.0-950\n"
                                                "\n"
                                                "Недоступны:\n"
                                                "• Офис (127.0.0.5)\n"
                                                "\n"
                                                "Модуль не установлен:\n"
                                                "• Касса (127.0.0.6)\n"
                                                "\n"
                                                "Не проверялись:\n"
                                                "• Новый (127.0.0.7)"));
  EXPECT_EQ(status(), QStringLiteral("Готов"));
  EXPECT_EQ(cell_text(*app_, 0, kColLmVersion - 1), QStringLiteral("2.6.0-900"));
}

TEST_F(WorkflowsGuiNoServer, ManualCheckBeforeAnyProbeAndWithoutARelease) {
  add_record("Склад", "127.0.0.3", 22);
  {
    BoxAnswerer boxes;
    click(QStringLiteral("📥 Проверить обновления"));
    ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("Актуальная версия ЛМ ЧЗ: 2.6.0-900\n"
                                                  "Файл: ubuntu22_regime_2.6.0-900_amd64.deb\n"
                                                  "\n"
                                                  "Не проверялись:\n"
                                                  "• Склад (127.0.0.3)"));
  }
  // The page fails and no manual version is set: a warning, variant B.
  set_page({});
  BoxAnswerer boxes;
  click(QStringLiteral("📥 Проверить обновления"));
  ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); }));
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
  ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); }));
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
    ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); }));
    EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Установка модуля"));
    EXPECT_EQ(boxes.boxes[0].text, QStringLiteral("На сервере 127.0.0.1 модуль не установлен.\n\nУстановить сейчас?"));
    EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
    EXPECT_EQ(boxes.boxes[0].parent, root_);
    if (yes) {
      EXPECT_TRUE(run_log().contains(QStringLiteral("=== Начинаем установку на 127.0.0.1:%1 ===").arg(server.port())));
      // The check has ended; so has the run, which leaves that text.
      EXPECT_TRUE(pump_until([] { return wait_for_workers(std::chrono::milliseconds(0)); }));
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
  ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); }));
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
  ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); }));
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
      // Newer than the release: never worded as an update (declined here).
      {"2.6.0-900", "2.6.0-848", QStringLiteral("Обновление ЛМ ЧЗ"),
       QStringLiteral("На сервере Склад версия 2.6.0-900.\nДоступна 2.6.0-848 — она старее установленной.\n\n"
                      "Это не обновление, а откат на более старую версию.\nВсё равно установить 2.6.0-848?"),
       QMessageBox::Question},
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
    ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); })) << describe_windows() << " status " << status().toStdString();
    EXPECT_EQ(row_version, QString::fromStdString(c.installed.value_or("Не установлен")));
    QTest::qWait(50);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, c.title);
    EXPECT_EQ(boxes.boxes[0].text, c.text);
    EXPECT_EQ(boxes.boxes[0].icon, c.icon);
    EXPECT_EQ(boxes.boxes[0].parent, root_);
    // A question that would install answers no to a stray Enter.
    if (c.icon == QMessageBox::Question) {
      EXPECT_EQ(boxes.defaults[0], QMessageBox::No);
    }
    EXPECT_EQ(status(), QStringLiteral("Готов"));
    EXPECT_TRUE(log_windows().empty());
  }
}

// The fleet update asks once: every server after its fresh probe, those that
// need the update checked, a newer one unchecked and saying so, the rest
// listed apart; the chosen runs start at once (up to four), each with its
// window, and one summary names every server at the end.
TEST_F(WorkflowsGui, UpdateAllAsksOnceAndRunsTheChosenThroughThePool) {
  auto at = [](const char* ip) {
    SshStandin::Options o;
    o.bind_address = ip;
    return o;
  };
  SshStandin a(at("127.0.0.11")), b(at("127.0.0.12")), c(at("127.0.0.13")), d(at("127.0.0.14"));
  a.set_package_version("2.6.0-848");
  b.set_package_version("2.6.0-848");
  c.set_package_version("2.6.0-900");
  d.set_package_version("2.6.0-950");
  add_standin("A", a);
  add_standin("B", b);
  add_standin("C", c);
  add_standin("D", d);
  add_record("E", "127.0.0.15", unused_loopback_port());

  QStringList items;
  std::vector<Qt::CheckState> checks;
  std::vector<bool> checkable;
  bool cancel_is_default = false;
  FleetDialogWatcher fleet_dialog([&](FleetUpdateDialog* dlg) {
    auto* list = dlg->findChild<QListWidget*>(QStringLiteral("fleetList"));
    for (int r = 0; r < list->count(); ++r) {
      items << list->item(r)->text();
      checkable.push_back(list->item(r)->flags() & Qt::ItemIsUserCheckable);
      checks.push_back(list->item(r)->checkState());
    }
    for (auto* button : dlg->findChildren<QPushButton*>())
      if (button->isDefault()) cancel_is_default = button->text() == QStringLiteral("Отмена");
    dlg->findChild<QPushButton*>(QStringLiteral("fleetRun"))->click();
  });
  BoxAnswerer boxes;
  click(QStringLiteral("🔄 Обновить ЛМ на всех"));
  ASSERT_TRUE(pump_until([&] { return !items.isEmpty(); })) << describe_windows();
  // No box came before the one question.
  EXPECT_TRUE(boxes.boxes.empty());
  ASSERT_EQ(items.size(), 9) << items.join('\n').toStdString();
  EXPECT_EQ(items[0], QStringLiteral("Требуют обновления (2):"));
  EXPECT_EQ(items[1], QStringLiteral("A (127.0.0.11): 2.6.0-848 → 2.6.0-900"));
  EXPECT_EQ(items[2], QStringLiteral("B (127.0.0.12): 2.6.0-848 → 2.6.0-900"));
  EXPECT_EQ(items[3], QStringLiteral("Установлена версия новее актуальной (1):"));
  EXPECT_EQ(items[4],
            QStringLiteral("D (127.0.0.14): 2.6.0-950 новее 2.6.0-900 — это был бы откат"));
  EXPECT_EQ(items[5], QStringLiteral("Обновление не требуется (1):"));
  EXPECT_EQ(items[6], QStringLiteral("C (127.0.0.13): 2.6.0-900"));
  EXPECT_EQ(items[7], QStringLiteral("Недоступны (1):"));
  EXPECT_TRUE(items[8].startsWith(QStringLiteral("E (127.0.0.15): Сервер отказал в подключении"))) << items[8].toStdString();
  EXPECT_EQ(checks[1], Qt::Checked);
  EXPECT_EQ(checks[2], Qt::Checked);
  EXPECT_EQ(checks[4], Qt::Unchecked);
  EXPECT_TRUE(checkable[4]);
  EXPECT_FALSE(checkable[6]);
  EXPECT_FALSE(checkable[8]);
  EXPECT_TRUE(cancel_is_default);
  // Both chosen runs are open at once, each on its own server.
  std::set<QString> started;
  ASSERT_TRUE(pump_until([&] {
    started.clear();
    for (InstallLogWindow* w : log_windows()) {
      const QString log = w->logArea()->toPlainText();
      for (SshStandin* s : {&a, &b})
        if (log.contains(QStringLiteral("=== Начинаем установку на %1:%2 ===")
                             .arg(QString::fromStdString(s->host()))
                             .arg(s->port())))
          started.insert(QString::fromStdString(s->host()));
    }
    return log_windows().size() == 2 && started.size() == 2;
  })) << describe_windows();
  // The stand-ins offer no package: both runs fail, and one summary says so.
  ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); })) << describe_windows();
  QTest::qWait(100);
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Обновление ЛМ ЧЗ"));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
  const QString summary = boxes.boxes[0].text;
  EXPECT_TRUE(summary.startsWith(QStringLiteral("Обновление ЛМ ЧЗ завершено: успешно 0 из 2.\n\nНе обновлены (2):\n"
                                                "• A (127.0.0.11): ")))
      << summary.toStdString();
  EXPECT_TRUE(summary.contains(QStringLiteral("\n• B (127.0.0.12): "))) << summary.toStdString();
  EXPECT_FALSE(summary.contains(QStringLiteral("127.0.0.13"))) << summary.toStdString();
}

// A record deleted while the fleet is being checked is not offered in the
// dialog: it is no longer the user's server.
TEST_F(WorkflowsGuiNoServer, RecordDeletedDuringTheFleetCheckIsNotOffered) {
  add_record("Kept", "127.0.0.21", unused_loopback_port());
  const ServerPtr gone = add_record("Gone", "127.0.0.22", unused_loopback_port());
  QStringList items;
  FleetDialogWatcher fleet_dialog([&](FleetUpdateDialog* dlg) {
    auto* list = dlg->findChild<QListWidget*>(QStringLiteral("fleetList"));
    for (int r = 0; r < list->count(); ++r) items << list->item(r)->text();
    dlg->reject();
  });
  BoxAnswerer boxes;
  click(QStringLiteral("🔄 Обновить ЛМ на всех"));
  // Deleted as the check runs on its worker.
  app_->servers->remove({gone});
  app_->servers->save();
  ASSERT_TRUE(pump_until([&] { return !items.isEmpty(); })) << describe_windows();
  EXPECT_EQ(items.size(), 2) << items.join('\n').toStdString();
  EXPECT_FALSE(items.join('\n').contains(QStringLiteral("Gone"))) << items.join('\n').toStdString();
}

// With one installation at a time, the second chosen run opens only when
// the first has ended; cancelling the question starts nothing.
TEST_F(WorkflowsGui, FleetPoolBoundsTheRunsAtOnce) {
  SshStandin a, b;
  a.set_package_version("2.6.0-848");
  b.set_package_version("2.6.0-848");
  add_standin("A", a);
  add_standin("B", b);
  app_->settings->set("parallel_installs", 1);
  for (const bool run : {false, true}) {
    SCOPED_TRACE(run);
    size_t windows_at_start = 99;  // 0 when cancelled, 1 when run
    FleetDialogWatcher fleet_dialog([&](FleetUpdateDialog* dlg) {
      if (!run) {
        dlg->reject();
        windows_at_start = 0;
        return;
      }
      dlg->findChild<QPushButton*>(QStringLiteral("fleetRun"))->click();
      windows_at_start = 1;
    });
    BoxAnswerer boxes;
    size_t most_running = 0;
    QTimer watch;
    watch.setInterval(2);
    QObject::connect(&watch, &QTimer::timeout, [&] {
      size_t running = 0;
      for (InstallLogWindow* w : log_windows()) running += w->running();
      most_running = std::max(most_running, running);
    });
    watch.start();
    click(QStringLiteral("🔄 Обновить ЛМ на всех"));
    ASSERT_TRUE(pump_until([&] { return windows_at_start != 99; })) << describe_windows();
    if (!run) {
      QTest::qWait(100);
      EXPECT_TRUE(log_windows().empty());
      EXPECT_TRUE(boxes.boxes.empty());
      continue;
    }
    ASSERT_TRUE(pump_until([&] { return !boxes.boxes.empty(); })) << describe_windows();
    EXPECT_EQ(log_windows().size(), 2u);
    EXPECT_EQ(most_running, 1u);
    EXPECT_TRUE(boxes.boxes[0].text.startsWith(QStringLiteral("Обновление ЛМ ЧЗ завершено: успешно 0 из 2.")));
  }
}

// A run of the fleet that cannot start says so naming its server, and the
// queue stops there instead of failing every later run with its own box.
TEST_F(WorkflowsGui, FleetRunThatCannotStartStopsTheQueue) {
  SshStandin a, b;
  a.set_package_version("2.6.0-848");
  b.set_package_version("2.6.0-848");
  add_standin("A", a);
  add_standin("B", b);
  app_->settings->set("parallel_installs", 1);
  // The page names the release, but only through a link without encryption.
  set_page({"http://127.0.0.1:9/upload/ubuntu22_regime_2.6.0-900_amd64.deb"});
  FleetDialogWatcher fleet_dialog([&](FleetUpdateDialog* dlg) {
    dlg->findChild<QPushButton*>(QStringLiteral("fleetRun"))->click();
  });
  BoxAnswerer boxes;
  click(QStringLiteral("🔄 Обновить ЛМ на всех"));
  ASSERT_TRUE(pump_until([&] { return boxes.boxes.size() >= 2; })) << describe_windows();
  QTest::qWait(100);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  // The run's box and the summary, which may come over it.
  const SeenBox& error = boxes.boxes[0].title == QStringLiteral("Ошибка") ? boxes.boxes[0] : boxes.boxes[1];
  const SeenBox& summary = &error == &boxes.boxes[0] ? boxes.boxes[1] : boxes.boxes[0];
  EXPECT_EQ(error.title, QStringLiteral("Ошибка"));
  EXPECT_TRUE(error.text.startsWith(QStringLiteral("Установка на A (127.0.0.1) не началась.\n")))
      << error.text.toStdString();
  EXPECT_EQ(summary.title, QStringLiteral("Обновление ЛМ ЧЗ"));
  EXPECT_EQ(summary.text,
            QStringLiteral("Обновление ЛМ ЧЗ завершено: успешно 0 из 2.\n"
                           "Очередь остановлена: установка не смогла начаться (причина — в окне журнала).\n"
                           "\n"
                           "Не запускались (2):\n"
                           "• A (127.0.0.1)\n"
                           "• B (127.0.0.1)"));
  EXPECT_EQ(log_windows().size(), 1u);
}

// A fleet of a hundred: real stand-ins behind most records, some of them
// outdated, current, newer or without the module, the rest unreachable. The
// one dialog fits the screen with its buttons in reach, and its picture is
// kept where TAVRIX_SCREENSHOT_DIR names a folder.
TEST_F(WorkflowsGui, UpdateDialogForAHundredServers) {
  std::vector<std::unique_ptr<SshStandin>> standins;
  int outdated = 0;
  for (int i = 1; i <= 100; ++i) {
    const std::string name = "Магазин " + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) +
                             " — " + (i % 3 == 0 ? "Казань" : i % 3 == 1 ? "Самара" : "Пермь");
    const std::string ip = "127.0.1." + std::to_string(i);
    if (i % 7 == 0) {  // nothing listens
      add_record(name, ip, unused_loopback_port());
      continue;
    }
    SshStandin::Options o;
    o.bind_address = ip;
    auto s = std::make_unique<SshStandin>(o);
    if (i % 11 == 0) s->set_package_version("2.6.0-950");
    else if (i % 13 == 0) s->set_package_version(std::nullopt);
    else if (i % 5 == 0) s->set_package_version("2.6.0-900");
    else {
      s->set_package_version("2.6.0-848");
      ++outdated;
    }
    add_standin(name, *s);
    standins.push_back(std::move(s));
  }
  app_->settings->set("parallel_probes", 16);

  int offered = -1, checked = 0;
  bool fits = false, buttons_in_reach = false;
  FleetDialogWatcher fleet_dialog([&](FleetUpdateDialog* dlg) {
    QApplication::processEvents();
    const QRect screen = dlg->screen()->availableGeometry();
    fits = dlg->frameGeometry().height() <= screen.height() && dlg->frameGeometry().width() <= screen.width();
    QPushButton* run = dlg->findChild<QPushButton*>(QStringLiteral("fleetRun"));
    buttons_in_reach = screen.contains(QRect(run->mapToGlobal(QPoint(0, 0)), run->size()));
    auto* list = dlg->findChild<QListWidget*>(QStringLiteral("fleetList"));
    offered = 0;
    for (int r = 0; r < list->count(); ++r) {
      if (list->item(r)->text().contains(QStringLiteral(" → "))) ++offered;
      if (list->item(r)->checkState() == Qt::Checked) ++checked;
    }
    if (const QString dir = qEnvironmentVariable("TAVRIX_SCREENSHOT_DIR"); !dir.isEmpty()) {
      dlg->grab().save(dir + "/update-dialog.png");
      // The sections below the offers: newer, current, without the module, unreachable.
      list->scrollToBottom();
      QApplication::processEvents();
      dlg->grab().save(dir + "/update-dialog-end.png");
    }
    dlg->reject();
  });
  BoxAnswerer boxes;
  click(QStringLiteral("🔄 Обновить ЛМ на всех"));
  ASSERT_TRUE(pump_until([&] { return offered >= 0; }, 120000)) << describe_windows() << " " << status().toStdString();
  EXPECT_EQ(offered, outdated);
  EXPECT_EQ(checked, outdated);
  EXPECT_TRUE(fits);
  EXPECT_TRUE(buttons_in_reach);
  QTest::qWait(50);
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_TRUE(log_windows().empty());
}

}  // namespace
}  // namespace tavrix::test
