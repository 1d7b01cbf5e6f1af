// The servers tab's remote actions on a real App against the SSH stand-in:
// "🔄 Проверить все" fills the table, "✏️ Изменить ИНН" changes the INN
// through the real dialog and boxes, and the start-up probe runs silently.
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include "gui_fixture.h"
#include "gui/inn_dialog.h"
#include "gui/remote_dialogs.h"
#include "gui/servers_table.h"
#include "remote/probe.h"
#include "remote/remote_ops.h"
#include "remote/ssh_ops.h"
#include "ssh_standin.h"

namespace tavrix::test {
namespace {

// Cells are read through the view's own model, so the rows are those the table shows at that
// moment, after any filter. The kCol constants count from one while this list and the model count
// from zero, hence the "- 1" at each use. An index the model does not know reads as an empty
// string.
QStringList row_cells(QAbstractItemView* t, int row) {
  QStringList cells;
  for (int c = 0; c < kServerColumns; ++c) cells << t->model()->index(row, c).data().toString();
  return cells;
}

// Gives each test a server that answers with a known version and INN, and a list holding one
// record for it. Tests add records or break one thing on the server before they press a button.
class AppRemote : public StandinAppFixture {
 protected:
  void SetUp() override {
    StandinAppFixture::SetUp();
    // A skip or fatal failure inside the base SetUp returns only from that function, so this one
    // still goes on. Without the check a missing server would be dereferenced below.
    if (!server_) return;
    server_->set_package_version("2.6.0-848");
    server_->write_local_ini("inn = 7700000001\n");
    add_standin("Склад");
  }
};

TEST_F(AppRemote, CheckAllFillsTheTable) {
  // The second record needs an address of its own, since statuses are looked up by host. Its port
  // has no listener, so the connection is refused quickly instead of waiting for a timeout.
  add_record("Нет связи", "127.0.0.2", unused_loopback_port());
  window_of(app()).refresh_status_text();
  button_by_text(root_, QStringLiteral("🔄 Проверить все"))->click();
  // Checked before the event loop runs again, so the click itself must set this text. The results
  // arrive only while pump_until turns the loop.
  EXPECT_EQ(status(), QStringLiteral("Проверка всех серверов..."));
  const QString done =
      QStringLiteral("Проверка завершена. Проверено 2: служба работает 1, не работает 0, недоступны 1");
  ASSERT_TRUE(pump_until([&] { return status() == done; })) << status().toStdString();

  const QStringList up = row_cells(table_of(app()), 0);
  EXPECT_EQ(up.mid(kColSsh - 1, 1), QStringList{"Да"});
  EXPECT_EQ(up[kColVersion - 1], "2.6.0-848");
  EXPECT_EQ(up[kColInn - 1], "7700000001");
  EXPECT_EQ(up[kColInternet - 1], "Да");
  const QStringList down = row_cells(table_of(app()), 1);
  EXPECT_EQ(down[kColSsh - 1], "Нет");
  // A failed probe leaves a distinct mark in each column: the error word for the version, nothing
  // for the INN and a dash for the internet.
  EXPECT_EQ(down[kColVersion - 1], "Ошибка");
  EXPECT_EQ(down[kColInn - 1], "");
  EXPECT_EQ(down[kColInternet - 1], "—");
  // The service column: the state, its colour and its details.
  EXPECT_EQ(up[kColService - 1], QStringLiteral("работает"));
  EXPECT_EQ(down[kColService - 1], QString());
  const QModelIndex service = table_of(app())->model()->index(0, kColService - 1);
  EXPECT_EQ(service.data(Qt::ForegroundRole).value<QBrush>().color(), stateColour(kTagOk));
  EXPECT_TRUE(cell_tip(app(), 0, kColService - 1).contains(QStringLiteral("Служба regime.service: active (running)")))
      << cell_tip(app(), 0, kColService - 1).toStdString();
  // The service details belong to the service cell alone. A tip on the name cell would mean a
  // warning or a failure, and this row has neither.
  EXPECT_EQ(cell_tip(app(), 0, kColName - 1), QString());
}

// A failed service in the failure colour, and a nearly full disk marks the
// row: the reason over its cells and in the status bar; the filter finds
// the service text.
TEST_F(AppRemote, ServiceStateAndWarningInTheRow) {
  server_->set_service(SshStandin::ServiceState::Failed, 3);
  // Each pair is the total and the free space. The first disk has 25 of 50 GiB free and gives no
  // warning; the second has 1 of 20, which is the 5,0 % expected below for /var.
  server_->set_disk_space({50ULL << 30, 25ULL << 30}, SshStandin::DiskSpace{20ULL << 30, 1ULL << 30});
  window_of(app()).refresh_status_text();
  button_by_text(root_, QStringLiteral("🔄 Проверить все"))->click();
  // Waits for the beginning only, so wrong counts fail in the comparison that follows and show the
  // real text instead of running into the timeout.
  ASSERT_TRUE(pump_until([&] { return status().startsWith(QStringLiteral("Проверка завершена")); }));
  EXPECT_EQ(status(), QStringLiteral("Проверка завершена. Проверено 1: служба работает 0, не работает 1, недоступны 0"));
  const QStringList row = row_cells(table_of(app()), 0);
  EXPECT_EQ(row[kColService - 1], QStringLiteral("сбой (код 3) ⚠"));
  const QModelIndex service = table_of(app())->model()->index(0, kColService - 1);
  EXPECT_EQ(service.data(Qt::ForegroundRole).value<QBrush>().color(), stateColour(kTagFail));
  const QString warning = QStringLiteral("Мало места на диске /var: свободно 1,0 ГБ (5,0 %)");
  EXPECT_EQ(cell_tip(app(), 0, kColName - 1), warning);
  EXPECT_TRUE(cell_tip(app(), 0, kColService - 1).contains(QStringLiteral("Код завершения: 3")));
  set_current_row(app(), 0);
  EXPECT_EQ(status(), QStringLiteral("Склад: ") + warning);

  auto* filter = root_->findChild<QLineEdit*>(QStringLiteral("serversFilter"));
  ASSERT_NE(filter, nullptr);
  filter->setText(QStringLiteral("сбой"));
  EXPECT_EQ(table_of(app())->model()->rowCount(), 1);
  // The row reads "сбой", so the word for a running service must match nothing. From here the view
  // has no rows to index.
  filter->setText(QStringLiteral("работает"));
  EXPECT_EQ(table_of(app())->model()->rowCount(), 0);
}

// A failed probe says why: over the row's cells, and in the status bar
// while the row is selected.
TEST_F(AppRemote, FailedProbeReasonInTooltipAndStatusBar) {
  // Only the record's copy of the password changes; the server keeps its own. The connection
  // therefore succeeds and the login is refused, unlike the next record, which never gets as far
  // as a login.
  app().servers->list()[0]->set_password("wrong");
  add_record("Нет связи", "127.0.0.2", unused_loopback_port());
  window_of(app()).refresh_status_text();
  button_by_text(root_, QStringLiteral("🔄 Проверить все"))->click();
  ASSERT_TRUE(pump_until([&] {
    // A refused login counts as unreachable, the same as a refused connection, so both rows land
    // in the last number and none in "не работает".
    return status() == QStringLiteral("Проверка завершена. Проверено 2: служба работает 0, не работает 0, недоступны 2");
  }));

  const QString refused = cell_tip(app(), 0, kColVersion - 1);
  EXPECT_TRUE(refused.startsWith(QStringLiteral("Сервер отклонил логин или пароль ("))) << refused.toStdString();
  // The reason covers the whole row, so the operator sees it whichever cell the mouse is over.
  for (int c = 0; c < kServerColumns; ++c) EXPECT_EQ(cell_tip(app(), 0, c), refused);
  EXPECT_TRUE(cell_tip(app(), 1, kColName - 1).startsWith(QStringLiteral("Сервер отказал в подключении")));

  set_current_row(app(), 0);
  EXPECT_EQ(status(), QStringLiteral("Склад: ") + refused);
  set_current_row(app(), 1);
  EXPECT_EQ(status(), QStringLiteral("Нет связи: ") + cell_tip(app(), 1, 0));
  table_of(app())->clearSelection();
  EXPECT_EQ(status(), QStringLiteral("Готов"));

  // A row that is fine again has no reason left.
  app().servers->list()[0]->set_password(server_->password());
  button_by_text(root_, QStringLiteral("🔄 Проверить все"))->click();
  // Clearing the selection put "Готов" in the status bar, so this prefix cannot match the end of
  // the first batch.
  ASSERT_TRUE(pump_until([&] { return status().startsWith(QStringLiteral("Проверка завершена")); }));
  EXPECT_EQ(cell_tip(app(), 0, kColName - 1), QString());
  const QString done = status();
  set_current_row(app(), 0);
  // Selecting a row without a reason must leave the batch result in the status bar, not replace it
  // with an empty message.
  EXPECT_EQ(status(), done);
}

// The login works and a later command of the probe is cut short: SSH
// itself shows as working, the row as failed with the reason over it.
TEST_F(AppRemote, ProbeCutShortAfterTheLoginShowsSshYes) {
  // The command prints part of its answer, with the version cut to "2.6", and is then killed: 128
  // + 9 for SIGKILL gives the code 137 expected below. The partial version must not reach the
  // table.
  server_->set_shim_fault("dpkg-query", SshStandin::ShimFault{SshStandin::ShimFault::Killed, "install ok installed\\t2.6"});
  window_of(app()).refresh_status_text();
  button_by_text(root_, QStringLiteral("🔄 Проверить все"))->click();
  ASSERT_TRUE(pump_until([&] { return status().startsWith(QStringLiteral("Проверка завершена")); }));
  const QStringList row = row_cells(table_of(app()), 0);
  EXPECT_EQ(row[kColSsh - 1], QStringLiteral("Да"));
  EXPECT_EQ(row[kColVersion - 1], QStringLiteral("Ошибка"));
  EXPECT_EQ(row[kColInternet - 1], QStringLiteral("—"));
  EXPECT_EQ(cell_tip(app(), 0, kColSsh - 1),
            QStringLiteral("Запрос версии пакета: команда прервана (код 137)"));
  // A probe that did not finish leaves the time of the last check empty, even though the login
  // worked.
  EXPECT_EQ(app().servers->list()[0]->last_check(), "");
}

// sudo refuses the password of a server just added: the probe after adding
// it, the INN dialog and a change started anyway cost one refused try in
// all; the dialog says so and its "Сохранить" is off.
TEST_F(AppRemote, RefusedSudoPasswordIsTriedOnceForAddProbeDialogAndSave) {
  // The login password stays right and only sudo refuses it, so the probe gets in and fails at the
  // step that needs root.
  server_->set_sudo_password("another");
  // Removes the record made by SetUp, so that the same address can be entered through the form and
  // the probe that follows an addition runs.
  app().servers->remove_ip(server_->host());
  window_of(app()).refresh_status_text();
  field<QLineEdit>(servers_tab_of(app()), "nameEdit")->setText(QStringLiteral("Склад"));
  field<QLineEdit>(servers_tab_of(app()), "ipEdit")->setText(QString::fromStdString(server_->host()));
  field<QLineEdit>(servers_tab_of(app()), "portEdit")->setText(QString::number(server_->port()));
  field<QLineEdit>(servers_tab_of(app()), "loginEdit")->setText(QString::fromStdString(server_->user()));
  field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->setText(QString::fromStdString(server_->password()));
  button_by_text(root_, QStringLiteral("➕ Добавить"))->click();
  const QString checked = QStringLiteral("Проверка %1 завершена").arg(QString::fromStdString(server_->host()));
  ASSERT_TRUE(pump_until([&] { return status() == checked; }));
  EXPECT_EQ(row_cells(table_of(app()), 0)[kColInn - 1], QString::fromUtf8(kInnSudoRefused));
  EXPECT_EQ(server_->sudo_failures(), 1);

  set_current_row(app(), 0);
  button_by_text(root_, QStringLiteral("✏️ Изменить ИНН"))->click();
  // The dialog is already open when click() returns, so it does not block the caller. QPointer
  // turns null if the dialog is destroyed, which lets the check after Enter fail cleanly instead
  // of reading freed memory.
  QPointer<InnDialog> dialog = qobject_cast<InnDialog*>(QApplication::activeModalWidget());
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(pump_until([&] { return !dialog->readNote()->text().startsWith(QStringLiteral("Чтение")); }));
  EXPECT_EQ(dialog->currentLabel()->text(), QString::fromUtf8(kInnSudoRefused));
  EXPECT_EQ(dialog->readNote()->text(), to_q(sudo_refused_message(server_->user())));
  EXPECT_FALSE(button_by_text(dialog, QStringLiteral("Сохранить"))->isEnabled());
  // The successful edit test saves this same INN, so the entry is not what holds saving back here.
  type_text(dialog->entry(), QStringLiteral("7707083893"));
  QTest::keyClick(dialog->entry(), Qt::Key_Return);
  EXPECT_TRUE(dialog && dialog->isVisible()) << "Enter does not save while saving is off";
  dialog->close();

  SeenBox seen;
  ModalWatcher watcher(answer_box(seen));
  // Starts the change directly, past the disabled button, to show that the operation itself also
  // remembers the refusal.
  RemoteDialogs(app().ui(), *app().remote_ops).startInnChange(app().servers->list()[0], QStringLiteral("7707083893"));
  ASSERT_TRUE(pump_until([&] { return status() == QStringLiteral("Готов") && seen.seen; }));
  EXPECT_EQ(seen.text, QStringLiteral("Не удалось изменить ИНН:\n") + to_q(sudo_refused_message(server_->user())));
  // Still one after the probe, the dialog's read and this change: the later two reported the known
  // refusal without sending the password again.
  EXPECT_EQ(server_->sudo_failures(), 1);
  EXPECT_EQ(server_->read_local_ini().value_or(""), "inn = 7700000001\n");
}

TEST_F(AppRemote, EditInnThroughTheDialogAndBoxes) {
  window_of(app()).refresh_status_text();
  set_current_row(app(), 0);
  button_by_text(root_, QStringLiteral("✏️ Изменить ИНН"))->click();
  auto* dialog = qobject_cast<InnDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(pump_until([&] { return dialog->currentLabel()->text() == QStringLiteral("7700000001"); }));

  type_text(dialog->entry(), QStringLiteral("7707083893"));
  button_by_text(dialog, QStringLiteral("Сохранить"))->click();
  EXPECT_EQ(status(), QStringLiteral("Изменение ИНН на 127.0.0.1..."));

  SeenBox seen;
  // Installing the watcher after the click is early enough, because the result box needs the event
  // loop and nothing has turned it since.
  ModalWatcher watcher(answer_box(seen));
  ASSERT_TRUE(pump_until([&] { return status() == QStringLiteral("Готов") && seen.seen; }));
  EXPECT_EQ(seen.title, QStringLiteral("Успех"));
  EXPECT_EQ(seen.text, QStringLiteral("ИНН изменён, сервис перезапущен"));
  EXPECT_EQ(seen.icon, QMessageBox::Information);
  EXPECT_EQ(seen.parent, root_);
  // A missing file becomes an empty string and fails the comparison, so the test does not read an
  // empty optional.
  EXPECT_EQ(server_->read_local_ini().value_or(""), "inn = 7707083893\n");
  EXPECT_EQ(row_cells(table_of(app()), 0)[kColInn - 1], "7707083893");
}

TEST_F(AppRemote, EditInnWithoutSelectionWarns) {
  window_of(app()).refresh_status_text();
  SeenBox seen;
  // Here the watcher must exist before the click: the warning box runs inside click(), which
  // returns only once the box is answered. That is why seen is checked without pumping.
  ModalWatcher watcher(answer_box(seen));
  button_by_text(root_, QStringLiteral("✏️ Изменить ИНН"))->click();
  EXPECT_TRUE(seen.seen);
  EXPECT_EQ(seen.title, QStringLiteral("Внимание"));
  EXPECT_EQ(seen.text, QStringLiteral("Выберите сервер"));
  EXPECT_EQ(seen.icon, QMessageBox::Warning);
}

// The start-up timer runs the silent batch when check_lm_versions is on.
TEST(AppRemoteStartup, TimerProbesShowingOnlyTheCounts) {
  if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
  SshStandin server;
  server.set_package_version("1.2.3");
  TempDir dir;
  // Written before the App is built, because the start-up timers are chosen from these settings.
  // With updates off, the probe is the only one that starts.
  spit(dir.path() / "settings.json", R"({"check_lm_versions": true, "auto_update_enabled": false})");
  Json rec{{"name", "s"}, {"ip", server.host()}, {"port", server.port()}, {"login", server.user()},
           {"password", server.password()}};
  spit(dir.path() / "servers.json", Json::array({rec}).dump());
  Config cfg;
  cfg.lm_site = "https://127.0.0.1:9";
  // Replaces the usual 3000 ms wait, so the probe starts almost at once.
  cfg.probe_all_delay_ms = 50;
  cfg.update_check_delay_ms = 3600 * 1000;
  // Workers hold the App; like the shared fixture, it is never destroyed.
  auto* root = new MainWindow;
  auto* app = new App(*root, dir.path(), make_memory_secret_store(), cfg);
  root->show();
  // Nothing is known about the server before the loop runs, so the version seen below can come
  // only from the timer's probe.
  EXPECT_FALSE(app->status_cache.get(server.host()).has_value());
  ASSERT_TRUE(pump_until([&] {
    return row_count(*app) == 1 &&
           cell_text(*app, 0, kColVersion - 1) == QStringLiteral("1.2.3");
  }));
  // No text of its own: only the counts at its end.
  EXPECT_TRUE(pump_until([&] {
    return window_of(*app).statusBarLabel()->text() ==
           QStringLiteral("Проверено 1: служба работает 1, не работает 0, недоступны 0");
  })) << window_of(*app).statusBarLabel()->text().toStdString();
  root->hide();
}

}  // namespace
}  // namespace tavrix::test
