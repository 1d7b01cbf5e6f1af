// The servers table as a fleet's desk, driven through the real window with
// the mouse and the keyboard: sorting by a heading, the filter, the keys and
// the context menu of a row, the menu bar, actions on the selection, one
// record per server, and the window's remembered place.
#include <QAbstractItemModelTester>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <QWindow>

#include "gui/fleet_update_dialog.h"
#include "gui/servers_model.h"
#include "gui/servers_table.h"
#include "gui/servers_tree.h"
#include "gui/window_state.h"
#include "gui_fixture.h"
#include "ssh_standin.h"
#include "probe_status_util.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Collects what QAbstractItemModelTester reports (as warnings).
class ModelWarnings {
 public:
  ModelWarnings() {
    seen_ = &list_;
    previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
      if (type != QtDebugMsg && ctx.category && QByteArray(ctx.category).startsWith("qt.modeltest")) *seen_ << msg;
    });
  }
  ~ModelWarnings() { qInstallMessageHandler(previous_); }
  const QStringList& list() const { return list_; }

 private:
  static inline QStringList* seen_ = nullptr;
  QStringList list_;
  QtMessageHandler previous_;
};

QStringList column_texts(App& app, int column) {
  QStringList out;
  for (int r = 0; r < row_count(app); ++r) out << cell_text(app, r, column);
  return out;
}

// Waits (bounded) until `w` is the active window.
void wait_active(QWidget* w) {
  pump_until([&] { return QApplication::activeWindow() == w; }, 5000);
}

class ServersDesk : public AppFixture {
 protected:
  void click_heading(int column) {
    QHeaderView* h = table_of(app())->header();
    const int x = h->sectionViewportPosition(column - 1) + h->sectionSize(column - 1) / 2;
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, {x, h->height() / 2});
    QApplication::processEvents();
  }
  // A right click as the window system delivers it (the context menu
  // event comes from the window, not from a press on the widget).
  void right_click_cell(int row, int column) {
    QWidget* vp = table_of(app())->viewport();
    const QPoint at = vp->mapTo(root_, cell_centre(row, column));
    QTest::mouseClick(root_->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QApplication::processEvents();
  }
  static QMenu* open_menu() {
    pump_until([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 5000);
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
  }
  static QStringList menu_texts(QMenu* menu) {
    QStringList out;
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) out << a->text().section(QLatin1Char('\t'), 0, 0);
    return out;
  }
  static QAction* menu_action(QMenu* menu, const QString& text) {
    for (QAction* a : menu->actions())
      if (a->text().section(QLatin1Char('\t'), 0, 0) == text) return a;
    return nullptr;
  }
  void select_rows(std::initializer_list<int> rows) {
    table_of(app())->clearSelection();
    for (int r : rows) select_row(app(), r);
    table_of(app())->setCurrentIndex(cell_index(app(), *rows.begin(), 0));
    for (int r : rows) select_row(app(), r);
  }
};

// A hundred shops: the model stays sound through sorting and filtering, a
// heading sorts (then the other way round, then back to the registry's
// order), the action headings do not, and the saved file keeps the
// registry's order whatever the table shows.
TEST_F(ServersDesk, SortingAndFilteringKeepTheModelSoundAndTheSavedOrder) {
  const char* cities[] = {"Казань", "Самара", "Пермь", "Уфа"};
  for (int i = 0; i < 100; ++i) {
    const int n = (i * 37) % 100 + 1;  // the registry's order is not the names' order
    char name[64];
    std::snprintf(name, sizeof name, "Магазин %03d — ", n);
    add_record(std::string(name) + cities[n % 4], "127.0.5." + std::to_string(n), 2000 + (n * 7) % 100);
    app().status_cache.put("127.0.5." + std::to_string(n),
                           test::installed_status(n % 10 ? "2.6.0-848" : "2.6.0-900", "77000000" + std::to_string(10 + n), true));
  }
  app().servers->save();
  const std::string saved = slurp(dir_.path() / "servers.json");
  ModelWarnings warnings;
  ServersFilter* filter = servers_tab_of(app())->filter();
  QAbstractItemModelTester tester(filter, QAbstractItemModelTester::FailureReportingMode::Warning);
  app().refreshStatus();
  ASSERT_EQ(row_count(app()), 100);
  const QStringList registry_order = column_texts(app(), kColName - 1);

  click_heading(kColName);
  QStringList names = column_texts(app(), kColName - 1);
  EXPECT_EQ(names.first(), "Магазин 001 — Самара");
  EXPECT_EQ(names.last(), "Магазин 100 — Казань");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Rows are records: the first row is the record of its name.
  set_current_row(app(), 0);
  ASSERT_EQ(servers_tab_of(app())->selectedServers().size(), 1u);
  EXPECT_EQ(servers_tab_of(app())->selectedServers()[0]->ip(), "127.0.5.1");
  click_heading(kColName);
  EXPECT_EQ(cell_text(app(), 0, kColName - 1), "Магазин 100 — Казань");
  click_heading(kColName);
  EXPECT_EQ(column_texts(app(), kColName - 1), registry_order) << "the third click gives back the registry's order";

  // The port sorts as a number; a redraw keeps the order.
  click_heading(kColPort);
  QStringList ports = column_texts(app(), kColPort - 1);
  EXPECT_TRUE(std::is_sorted(ports.begin(), ports.end(), [](const QString& a, const QString& b) { return a.toInt() < b.toInt(); }));
  app().refreshStatus();
  EXPECT_EQ(column_texts(app(), kColPort - 1), ports);
  click_heading(kColDelete);
  EXPECT_EQ(column_texts(app(), kColPort - 1), ports) << "an action heading does not sort";
  app().servers->save();
  EXPECT_EQ(slurp(dir_.path() / "servers.json"), saved);

  // Ctrl+F, then the filter matches names, IPs, versions and INNs, letter
  // case aside; Escape empties it.
  root_->activateWindow();
  table_of(app())->setFocus();
  QTest::keyClick(table_of(app()), Qt::Key_F, Qt::ControlModifier);
  QLineEdit* find = servers_tab_of(app())->filterEdit();
  EXPECT_TRUE(find->hasFocus());
  const struct {
    const char* text;
    int rows;
  } filters[] = {{"казань", 25}, {"Магазин 04", 10}, {"127.0.5.10", 2}, {"2.6.0-900", 10}, {"77000000110", 1}, {"нет такого", 0}};
  for (const auto& f : filters) {
    SCOPED_TRACE(f.text);
    find->clear();
    type_text(find, QString::fromUtf8(f.text));
    EXPECT_EQ(row_count(app()), f.rows);
  }
  find->clear();
  type_text(find, "пермь");
  ASSERT_EQ(row_count(app()), 25);
  QTest::keyClick(find, Qt::Key_Escape);
  EXPECT_EQ(find->text(), "");
  EXPECT_EQ(row_count(app()), 100);
  EXPECT_TRUE(warnings.list().isEmpty()) << warnings.list().join('\n').toStdString();
}

// Enter and F2 edit the current row, Delete deletes the selection after one
// question that names every record; Shift+F10, the Menu key and a right
// click open the row's menu.
TEST_F(ServersDesk, KeysOnARowEditDeleteAndOpenTheMenu) {
  add_record("Касса", "127.0.6.1");
  add_record("Склад", "127.0.6.2");
  add_record("Офис", "127.0.6.3");
  app().refreshStatus();
  root_->activateWindow();
  ServersTree* t = table_of(app());
  t->setFocus();
  set_current_row(app(), 1);

  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F2}) {
    SCOPED_TRACE(key);
    QString title;
    ModalWatcher w([&](QWidget* dialog) {
      title = dialog->windowTitle();
      dialog->close();
    });
    QTest::keyClick(t, key);
    EXPECT_EQ(title, "Редактирование Склад");
  }

  select_rows({0, 2});
  SeenBox no;
  {
    ModalWatcher w(answer_box(no, QMessageBox::No));
    QTest::keyClick(t, Qt::Key_Delete);
    EXPECT_EQ(w.count(), 1) << "one question for the whole selection";
  }
  EXPECT_EQ(no.title, "Удаление");
  EXPECT_EQ(no.text, "Удалить серверы (2)?\n\nКасса (127.0.6.1)\nОфис (127.0.6.3)");
  EXPECT_EQ(app().servers->list().size(), 3u);

  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    if (how == 0) QTest::keyClick(t, Qt::Key_F10, Qt::ShiftModifier);
    if (how == 1) QTest::keyClick(t, Qt::Key_Menu);
    if (how == 2) right_click_cell(2, kColPort);
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu_texts(menu), (QStringList{"Изменить…", "Удалить выбранные (2)…", "Проверить выбранные (2)",
                                              "Обновить ЛМ на выбранных (2)", "Изменить ИНН…", "📄 Журнал модуля",
                                              "🔁 Перезапустить службу (2)", "Журнал…",
                                              "Забыть сохранённый ключ…", "Задать пароль…"}));
    menu->close();
    QApplication::processEvents();
  }
  // A right click on a row outside the selection selects that row alone.
  right_click_cell(1, kColName);
  QMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu_texts(menu).value(1), "Удалить…");
  menu->close();
  QApplication::processEvents();

  select_rows({0, 2});
  SeenBox yes;
  {
    ModalWatcher w(answer_box(yes, QMessageBox::Yes));
    QTest::keyClick(t, Qt::Key_Delete);
  }
  ASSERT_EQ(app().servers->list().size(), 1u);
  EXPECT_EQ(app().servers->list()[0]->name(), "Склад");
  EXPECT_EQ(status(), "Удалено серверов: 2");
  EXPECT_EQ(row_count(app()), 1);
}

// The row's menu opens the row's own windows: the INN dialog and the logs,
// for the record of the row the menu was opened on.
TEST_F(ServersDesk, RowMenuOpensTheRowsInnDialogAndLogs) {
  add_record("Касса", "127.0.6.11", unused_loopback_port());
  add_record("Склад", "127.0.6.12", unused_loopback_port());
  app().refreshStatus();
  root_->activateWindow();
  right_click_cell(1, kColName);
  QMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr);
  menu_action(menu, "Изменить ИНН…")->trigger();
  QApplication::processEvents();
  QStringList titles;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle().startsWith("Изменение ИНН")) {
      titles << w->windowTitle();
      w->close();
    }
  EXPECT_EQ(titles, QStringList{"Изменение ИНН для Склад"});
  wait_for_workers(std::chrono::seconds(30));

  right_click_cell(0, kColName);
  menu = open_menu();
  ASSERT_NE(menu, nullptr);
  QString logs;
  {
    ModalWatcher w([&](QWidget* dialog) {
      logs = dialog->windowTitle();
      dialog->close();
    });
    menu_action(menu, "Журнал…")->trigger();
  }
  EXPECT_EQ(logs, "Журнал: Касса (127.0.6.11)");
}

// The selection's menu: "Задать пароль…" gives every selected record the
// password (in the store, never in the file), "Проверить выбранные" probes
// those records and no other.
TEST_F(ServersDesk, SelectionWidePasswordAndProbe) {
  // Loopback addresses where nothing listens: each probe fails at once.
  for (int i = 1; i <= 4; ++i) add_record("Точка " + std::to_string(i), "127.0.7." + std::to_string(i), unused_loopback_port());
  app().servers->save();
  app().refreshStatus();
  root_->activateWindow();
  select_rows({1, 3});

  right_click_cell(1, kColName);
  QMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr);
  QString label;
  ModalWatcher w([&](QWidget* dialog) {
    auto* input = qobject_cast<QInputDialog*>(dialog);
    if (!input) {
      dialog->close();
      return;
    }
    label = input->labelText();
    QLineEdit* entry = input->findChild<QLineEdit*>();
    EXPECT_EQ(entry->echoMode(), QLineEdit::Password);
    type_text(entry, "  новый-пароль ");
    QTest::keyClick(entry, Qt::Key_Return);
  });
  menu_action(menu, "Задать пароль…")->trigger();
  ASSERT_EQ(w.count(), 1);
  EXPECT_EQ(label, "Новый пароль SSH для выбранных серверов (2):\nТочка 2 (127.0.7.2)\nТочка 4 (127.0.7.4)");
  const auto list = app().servers->list();
  EXPECT_EQ(list[0]->password(), "pw");
  EXPECT_EQ(list[1]->password(), "новый-пароль");
  EXPECT_EQ(list[2]->password(), "pw");
  EXPECT_EQ(list[3]->password(), "новый-пароль");
  EXPECT_EQ(status(), "Пароль задан для серверов: 2");
  EXPECT_EQ(slurp(dir_.path() / "servers.json").find("новый-пароль"), std::string::npos);
  app().credentials->settle();
  EXPECT_EQ(app().credentials->read_server({"127.0.7.4", 0, "password"}).value, "новый-пароль");

  select_rows({0, 2});
  right_click_cell(0, kColName);
  menu = open_menu();
  ASSERT_NE(menu, nullptr);
  menu_action(menu, "Проверить выбранные (2)")->trigger();
  pump_until([&] { return app().status_cache.get("127.0.7.1") && app().status_cache.get("127.0.7.3"); }, 30000);
  EXPECT_TRUE(app().status_cache.get("127.0.7.1").has_value());
  EXPECT_TRUE(app().status_cache.get("127.0.7.3").has_value());
  wait_for_workers(std::chrono::seconds(30));
  EXPECT_FALSE(app().status_cache.get("127.0.7.2").has_value()) << "only the selected records are probed";
  EXPECT_FALSE(app().status_cache.get("127.0.7.4").has_value());
}

// "🔄 Обновить ЛМ на выбранном" with several rows selected goes through
// every selected record (here none answers: each says so), and no other.
TEST_F(ServersDesk, UpdateOnTheSelectionTakesEverySelectedRecord) {
  for (int i = 1; i <= 3; ++i) add_record("Точка " + std::to_string(i), "127.0.9." + std::to_string(i), unused_loopback_port());
  app().settings->set("lm_version_manual", "2.6.0-848");
  app().settings->set("lm_download_url", "https://127.0.0.1:9/regime_2.6.0-848_amd64.deb");
  app().refreshStatus();
  select_rows({0, 2});
  QStringList texts;
  QTimer boxes;
  boxes.setInterval(10);
  QObject::connect(&boxes, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      texts << box->text();
      box->buttons().value(0)->click();
    } else if (auto* dialog = qobject_cast<FleetUpdateDialog*>(modal)) {
      QString all;
      for (QLabel* l : dialog->findChildren<QLabel*>()) all += l->text() + "\n";
      for (QListWidget* list : dialog->findChildren<QListWidget*>())
        for (int i = 0; i < list->count(); ++i) all += list->item(i)->text() + "\n";
      texts << all;
      dialog->reject();
    }
  });
  boxes.start();
  button_by_text(root_, "🔄 Обновить ЛМ на выбранном")->click();
  pump_until([&] { return !texts.isEmpty(); }, 30000);
  wait_for_workers(std::chrono::seconds(30));
  QTest::qWait(50);
  // Several rows take the fleet's way: one box for all of them, naming each.
  ASSERT_EQ(texts.size(), 1) << texts.join("\n---\n").toStdString();
  EXPECT_TRUE(texts[0].contains(QStringLiteral("Точка 1 (127.0.9.1)"))) << texts[0].toStdString();
  EXPECT_TRUE(texts[0].contains(QStringLiteral("Точка 3 (127.0.9.3)"))) << texts[0].toStdString();
  EXPECT_FALSE(texts[0].contains(QStringLiteral("Точка 2"))) << texts[0].toStdString();
}

// The menu bar's shortcuts: Ctrl+N to the add form, Ctrl+F to the filter,
// F1 the help, F5 the probe of all, Ctrl+Q closes the window.
TEST_F(ServersDesk, MenuBarShortcuts) {
  QStringList menus;
  for (QAction* a : root_->menuBar()->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{"&Файл", "&Серверы", "&Справка"}));
  root_->activateWindow();
  ServersTree* t = table_of(app());
  t->setFocus();
  QTest::keyClick(t, Qt::Key_N, Qt::ControlModifier);
  EXPECT_TRUE(field<QLineEdit>(servers_tab_of(app()), "nameEdit")->hasFocus());
  // From another tab, the servers tab comes to the front.
  window_of(app()).tabs()->setCurrentIndex(2);
  QTest::keyClick(root_, Qt::Key_F, Qt::ControlModifier);
  EXPECT_EQ(window_of(app()).tabs()->currentIndex(), 0);
  EXPECT_TRUE(servers_tab_of(app())->filterEdit()->hasFocus());

  SeenBox help;
  {
    ModalWatcher w(answer_box(help));
    QTest::keyClick(servers_tab_of(app())->filterEdit(), Qt::Key_F1);
  }
  EXPECT_EQ(help.title, "Помощь");

  add_record("Недоступен", "127.0.0.1", unused_loopback_port());
  app().refreshStatus();
  // The help box had the keyboard: the window takes it back.
  root_->activateWindow();
  wait_active(root_);
  QTest::keyClick(t, Qt::Key_F5);
  EXPECT_EQ(status(), "Проверка всех серверов...");
  wait_for_workers(std::chrono::seconds(30));
  QApplication::processEvents();

  root_->activateWindow();
  wait_active(root_);
  QTest::keyClick(t, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(root_->isVisible());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / "window_state.json"));
}

// A list of an older program with one IP twice: both records stay, the
// status bar names them once, the editor refuses to make a third, and
// deleting one row takes that record and its secret alone.
class ServersDeskOldList : public ServersDesk {
 protected:
  void prepare_dir() override {
    spit(dir_.path() / "servers.json",
         R"([{"name": "Магазин 1", "ip": "10.0.0.5", "login": "a", "password": "один"},
             {"name": "Магазин 2", "ip": "10.0.0.5", "login": "b", "password": "два"},
             {"name": "Магазин 3", "ip": "10.0.0.6", "login": "c", "password": "три"}])");
  }
};

TEST_F(ServersDeskOldList, DuplicatesAreKeptNamedOnceAndDeletedOneByOne) {
  ASSERT_EQ(app().servers->list().size(), 3u);
  EXPECT_EQ(status(), "⚠ У нескольких серверов один IP: 10.0.0.5 (Магазин 1, Магазин 2)");

  // The editor of "Магазин 3" refuses the IP of another record, with the
  // add form's text, and stays open; "Магазин 1" keeps the IP it shares.
  std::vector<SeenBox> errors(2);
  int step = 0;
  bool refused_and_open = false;
  ModalWatcher w([&](QWidget* dialog) {
    auto* ip = dialog->findChildren<QLineEdit*>().value(1);
    ip->setText("10.0.0.5");
    ModalWatcher* inner = new ModalWatcher(answer_box(errors[step]));
    button_by_text(dialog, "Сохранить")->click();
    delete inner;
    refused_and_open = dialog->isVisible();
    button_by_text(dialog, "Отмена")->click();
  });
  servers_tab_of(app())->editServer(servers_tab_of(app())->serverAt(2));
  EXPECT_TRUE(errors[0].seen);
  EXPECT_EQ(errors[0].text, "Сервер с IP 10.0.0.5 уже добавлен");
  EXPECT_TRUE(refused_and_open);
  EXPECT_EQ(app().servers->list()[2]->ip(), "10.0.0.6");

  bool saved = false;
  ModalWatcher w2([&](QWidget* dialog) {
    auto* name = dialog->findChildren<QLineEdit*>().value(0);
    name->setText("Магазин 1 (центр)");
    button_by_text(dialog, "Сохранить")->click();
    saved = !dialog->isVisible();
  });
  servers_tab_of(app())->editServer(servers_tab_of(app())->serverAt(0));
  EXPECT_TRUE(saved) << "a record that shares its IP already keeps it";

  // The second row's 🗑️: only "Магазин 2" goes, and only its secret.
  app().credentials->settle();
  SeenBox yes;
  {
    ModalWatcher w3(answer_box(yes, QMessageBox::Yes));
    click_cell(1, kColDelete);
  }
  EXPECT_EQ(yes.text, "Удалить сервер Магазин 2?");
  const auto list = app().servers->list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->name(), "Магазин 1 (центр)");
  EXPECT_EQ(list[1]->name(), "Магазин 3");
  app().credentials->settle();
  EXPECT_EQ(app().credentials->read_server({"10.0.0.5", 0, "password"}).value, "один");
  EXPECT_EQ(app().credentials->read_server({"10.0.0.5", 1, "password"}).status, SecretLookup::Absent);
}

// The window's place and the widths the user set come back at the next
// start, from a file of their own (settings.json stays as it was); a width
// the user set stays when the window is resized.
TEST_F(ServersDesk, WindowPlaceAndColumnWidthsAreRemembered) {
  add_record("Магазин 006 — Казань, Центральный", "127.0.8.1");
  app().refreshStatus();
  const std::string settings_before = slurp(dir_.path() / "settings.json");
  const QRect avail = root_->screen()->availableGeometry();
  root_->setGeometry(QRect(avail.left() + 10, avail.top() + 30, avail.width() - 40, avail.height() - 60));
  QApplication::processEvents();
  const QRect place = root_->geometry();

  // Drag the separator at the right of the name column 60 pixels on.
  ServersTree* t = table_of(app());
  QHeaderView* h = t->header();
  const int before = t->columnWidth(kColName - 1);
  const QPoint edge(h->sectionViewportPosition(kColName - 1) + before - 1, h->height() / 2);
  QTest::mousePress(h->viewport(), Qt::LeftButton, Qt::NoModifier, edge);
  QMouseEvent move(QEvent::MouseMove, QPointF(edge + QPoint(60, 0)), h->viewport()->mapToGlobal(QPointF(edge + QPoint(60, 0))),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(h->viewport(), &move);
  QTest::mouseRelease(h->viewport(), Qt::LeftButton, Qt::NoModifier, edge + QPoint(60, 0));
  QApplication::processEvents();
  const int dragged = t->columnWidth(kColName - 1);
  EXPECT_NEAR(dragged, before + 60, 2);
  EXPECT_TRUE(t->hasUserWidths());
  root_->resize(root_->width() - 100, root_->height());
  QApplication::processEvents();
  EXPECT_EQ(t->columnWidth(kColName - 1), dragged) << "the user's width does not snap back";
  root_->setGeometry(place);
  QApplication::processEvents();
  const std::vector<int> widths = t->columnWidths();

  root_->close();
  EXPECT_EQ(slurp(dir_.path() / "settings.json"), settings_before);
  const std::optional<WindowState> state = readWindowState(dir_.path() / "window_state.json");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->columns, widths);

  // The next start.
  install_ui_dispatcher(nullptr);
  auto* next_root = new MainWindow;
  Config cfg;
  cfg.lm_site = "https://127.0.0.1:9";
  cfg.probe_all_delay_ms = 3600 * 1000;
  cfg.update_check_delay_ms = 3600 * 1000;
  auto* next = new App(*next_root, dir_.path(), make_memory_secret_store(), cfg);
  next_root->show();
  QApplication::processEvents();
  EXPECT_EQ(next_root->geometry(), place);
  EXPECT_EQ(next_root->serversTab()->table()->columnWidths(), widths);
  next_root->hide();
  wait_for_workers(std::chrono::seconds(30));
  delete next;
  delete next_root;
  install_ui_dispatcher(root_);
}

}  // namespace

// The first window on the screen it opens on, with a hundred shops whose
// names run long: on 1024 × 600 the buttons, the status bar and the action
// columns are on the screen and no name is cut; on 1920 × 1080 the window is
// larger than 1250 × 700 and still inside the screen. Run once per screen
// (the offscreen platform takes the screen from a file, see CMakeLists), so
// it is disabled in the suite's own list and run by ScreenFit.On<screen>.
TEST(ScreenFit, DISABLED_FirstWindowFitsTheScreenWithAHundredShops) {
  const QByteArray screen = qgetenv("TAVRIX_TEST_SCREEN");
  ASSERT_FALSE(screen.isEmpty()) << "run with a screen of its own (ScreenFit.On*)";
  const QStringList wh = QString::fromLatin1(screen).split('x');
  const QSize size(wh.value(0).toInt(), wh.value(1).toInt());
  ASSERT_EQ(QGuiApplication::primaryScreen()->geometry().size(), size);

  TempDir dir;
  ScopedCwd cwd(dir.path());
  spit(dir / "settings.json", R"({"check_lm_versions": false, "auto_update_enabled": false})");
  Json list = Json::array();
  for (int i = 1; i <= 100; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Магазин %03d — Казань, Центральный", i);
    list.push_back(Json{{"name", name}, {"ip", "10.1.0." + std::to_string(i)}, {"login", "admin"}, {"password", "pw"}});
  }
  spit(dir / "servers.json", list.dump());
  Config cfg;
  cfg.lm_site = "https://127.0.0.1:9";
  cfg.probe_all_delay_ms = 3600 * 1000;
  cfg.update_check_delay_ms = 3600 * 1000;
  MainWindow root;
  App app(root, dir.path(), make_memory_secret_store(), cfg);
  root.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
  QApplication::processEvents();

  const QRect avail = root.screen()->availableGeometry();
  EXPECT_TRUE(avail.contains(root.frameGeometry())) << root.frameGeometry().width() << "x" << root.frameGeometry().height();
  if (size.width() >= 1920) {
    EXPECT_GT(root.width(), 1250);
    EXPECT_GT(root.height(), 700);
  }
  auto on_screen = [&](QWidget* w) { return avail.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())); };
  for (QPushButton* b : window_of(app).serversTab()->findChildren<QPushButton*>())
    EXPECT_TRUE(b->isVisible() && on_screen(b)) << b->text().toStdString();
  EXPECT_TRUE(on_screen(window_of(app).statusBarLabel()));
  ServersTree* t = window_of(app).serversTab()->table();
  EXPECT_FALSE(t->horizontalScrollBar()->isVisible());
  const QRect viewport(t->viewport()->mapToGlobal(QPoint(0, 0)), t->viewport()->size());
  EXPECT_TRUE(avail.contains(viewport));
  for (int column : {kColEdit, kColDelete, kColUpdate}) {
    const QRect cell = t->visualRect(t->model()->index(0, column - 1));
    EXPECT_TRUE(t->viewport()->rect().contains(cell)) << column;
  }
  // A picture for a person to look at, where one is asked for.
  if (const QString shots = qEnvironmentVariable("TAVRIX_SCREENSHOT_DIR"); !shots.isEmpty()) {
    EXPECT_TRUE(root.grab().save(shots + "/servers_" + QString::fromLatin1(screen) + ".png"));
  }
  // The shop's whole name shows.
  const QString name = t->model()->index(5, kColName - 1).data().toString();
  EXPECT_GE(t->columnWidth(kColName - 1), t->fontMetrics().horizontalAdvance(name) + 8) << name.toStdString();
  root.hide();
  wait_for_workers(std::chrono::seconds(30));
}

// Where the first window goes, and what of a state file is taken.
TEST(WindowState, FirstPlaceRememberedPlaceAndBadFiles) {
  const struct {
    QRect avail;
    QRect expected;
  } firsts[] = {
      {QRect(0, 0, 1024, 600), QRect(8, 40, 1008, 552)},
      {QRect(0, 0, 1920, 1080), QRect(192, 108, 1536, 864)},
      {QRect(0, 0, 1366, 768), QRect(58, 40, 1250, 700)},
      {QRect(1920, 0, 1280, 1024), QRect(1935, 102, 1250, 819)},
  };
  for (const auto& f : firsts) EXPECT_EQ(firstWindowRect(f.avail), f.expected) << f.avail.width();

  const QRect screen(0, 0, 1024, 600);
  EXPECT_EQ(fitToScreen(QRect(100, 50, 800, 500), screen), QRect(100, 50, 800, 500));
  EXPECT_EQ(fitToScreen(QRect(500, 100, 800, 500), screen), QRect(224, 100, 800, 500)) << "moved back onto the screen";
  EXPECT_EQ(fitToScreen(QRect(0, 0, 1900, 1000), screen), QRect(0, 0, 1008, 552)) << "cut to the screen";
  EXPECT_EQ(fitToScreen(QRect(1900, 0, 800, 500), screen), std::nullopt) << "on a screen that is gone";

  TempDir dir;
  const auto file = dir / "window_state.json";
  EXPECT_EQ(readWindowState(file), std::nullopt);
  for (const char* bad : {"", "[]", "{\"x\": ", "\xff"}) {
    spit(file, bad);
    EXPECT_EQ(readWindowState(file), std::nullopt) << bad;
  }
  spit(file, R"({"x": 10, "y": "20", "width": 800, "height": 500, "maximized": 1, "columns": [100, -5, 60]})");
  const std::optional<WindowState> odd = readWindowState(file);
  ASSERT_TRUE(odd.has_value());
  EXPECT_FALSE(odd->geometry.has_value()) << "a place with a member that is no number is not taken";
  EXPECT_FALSE(odd->maximized);
  EXPECT_TRUE(odd->columns.empty()) << "widths with a bad one are not taken";
  WindowState s;
  s.geometry = QRect(10, 20, 800, 500);
  s.maximized = true;
  s.columns = {200, 140, 60};
  ASSERT_EQ(writeWindowState(dir / "sub" / "window_state.json", s), std::nullopt);
  const std::optional<WindowState> back = readWindowState(dir / "sub" / "window_state.json");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->geometry, s.geometry);
  EXPECT_TRUE(back->maximized);
  EXPECT_EQ(back->columns, s.columns);
}
