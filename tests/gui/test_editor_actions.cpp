// The editor's "📜 Журнал…" and "Забыть старый ключ…", and the changed-key
// box of the update path, on a real App against the SSH stand-in.
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>

#include "core/run_logs.h"
#include "gui/run_logs_dialog.h"
#include "gui_fixture.h"
#include "gui/install_controller.h"
#include "remote/known_hosts.h"
#include "remote/remote_ops.h"
#include "ssh_standin.h"

namespace tavrix::test {
namespace {

class EditorActionsGui : public StandinAppFixture {
 protected:
  void SetUp() override {
    StandinAppFixture::SetUp();
    // The base SetUp can end without a server, and returning or skipping there does not leave this
    // function, so the pointer is checked before use.
    if (!server_) return;
    server_->set_package_version("2.6.0-848");
    record_ = add_standin("Склад");
    window_of(app()).refresh_status_text();
  }

  // Opens the editor of the record and runs `inside` with it; then closes it.
  void in_editor(const std::function<void(QWidget*)>& inside) {
    // The watcher is created before editServer because the callback runs while that call is still
    // busy. Closing the editor lets the call return. Dialogs opened by `inside` need a watcher or
    // answerer of their own, and the count of 1 shows that this one handled the editor alone.
    ModalWatcher editor([&](QWidget* w) {
      inside(w);
      w->close();
    });
    servers_tab_of(app())->editServer(to_q(server_->host()));
    EXPECT_EQ(editor.count(), 1);
  }

  std::string known_hosts() { return slurp(app().remote_ops->known_hosts_file()); }

  ServerPtr record_;
};

TEST_F(EditorActionsGui, LogsListTheServersRunsNewestFirstAndShowOne) {
  // Logs are written straight into the application's data folder, so the viewer finds them without
  // a real run.
  RunLogs logs(app().data_dir);
  logs.write(server_->host(), "probe", {"Проверка не удалась", "❌ нет ответа"}, {});
  // The last argument lists the secrets to mask: "pw-9" in the line must come out as "******" in
  // the viewer.
  logs.write(server_->host(), "inn", {"Изменение ИНН: новый ИНН 7700000002 (пароль pw-9)"}, {"pw-9"});
  // A run of another host. Three logs are written, but only two may be listed for this server.
  logs.write("10.9.9.9", "probe", {"другой сервер"}, {});

  QStringList items;
  QString first, second, title;
  in_editor([&](QWidget* editor) {
    ModalWatcher viewer([&](QWidget* d) {
      // Any other dialog gives null here and is still closed, so the click returns and the empty
      // list fails the test.
      auto* dlg = qobject_cast<RunLogsDialog*>(d);
      if (dlg) {
        title = dlg->windowTitle();
        for (int i = 0; i < dlg->list()->count(); ++i) items << dlg->list()->item(i)->text();
        // Read before a row is selected, so the viewer has to show the newest run by itself. Row 1
        // is then the older probe.
        first = dlg->text()->toPlainText();
        dlg->list()->setCurrentRow(1);
        second = dlg->text()->toPlainText();
      }
      d->close();
    });
    button_by_text(editor, QStringLiteral("📜 Журнал…"))->click();
    EXPECT_EQ(viewer.count(), 1);
  });
  EXPECT_EQ(title, QStringLiteral("Журнал: Склад (%1)").arg(to_q(server_->host())));
  ASSERT_EQ(items.size(), 2);
  EXPECT_TRUE(items[0].endsWith(QStringLiteral(" — изменение ИНН"))) << items[0].toStdString();
  EXPECT_TRUE(items[1].endsWith(QStringLiteral(" — проверка"))) << items[1].toStdString();
  EXPECT_TRUE(first.contains(QStringLiteral("новый ИНН 7700000002 (пароль ******)"))) << first.toStdString();
  EXPECT_FALSE(first.contains(QStringLiteral("pw-9")));
  EXPECT_TRUE(second.contains(QStringLiteral("❌ нет ответа")));
}

TEST(RunLogLabel, TimeAndOperationOrTheNameAsItIs) {
  // The dashes of the time become colons, the milliseconds are dropped and the operation is given
  // in Russian. The "-2" ending of a file name does not reach a single label.
  EXPECT_EQ(runLogLabel("2026-12-21_01-46-05.123-install.log"), QStringLiteral("2026-12-21 01:46:05 — установка"));
  EXPECT_EQ(runLogLabel("2026-12-21_01-46-05.123-probe-2.log"), QStringLiteral("2026-12-21 01:46:05 — проверка"));
  EXPECT_EQ(runLogLabel("notes.log"), QStringLiteral("notes.log"));
}

// Two runs of one second (two checks in a row) are two distinct lines, the
// later one numbered; other names stay as they are.
TEST(RunLogLabel, RunsOfOneSecondAreToldApart) {
  const std::vector<std::string> names = {
      "2026-12-21_04-15-08.001-probe.log", "2026-12-21_04-15-07.950-probe.log",
      "2026-12-21_04-15-07.940-install.log", "2026-12-21_04-15-07.120-probe.log",
      "2026-12-21_04-15-07.004-probe.log", "notes.log"};
  std::vector<RunLogs::Entry> entries;
  for (const auto& n : names) entries.push_back({n, n});
  // Numbers count runs of the same operation within one second, from the oldest. The probes of
  // 04:15:07 at .004, .120 and .950 get no number, (2) and (3), while the install between them is
  // counted apart and stays plain. The order of the input is kept.
  EXPECT_EQ(runLogLabels(entries),
            (QStringList{"2026-12-21 04:15:08 — проверка", "2026-12-21 04:15:07 — проверка (3)",
                         "2026-12-21 04:15:07 — установка", "2026-12-21 04:15:07 — проверка (2)",
                         "2026-12-21 04:15:07 — проверка", "notes.log"}));
}

// The server's key changed: the editor shows both fingerprints, "Да"
// forgets the old record, and the next probe records the new key.
TEST_F(EditorActionsGui, ForgetFromTheEditorThenTheNextConnectionRecordsTheNewKey) {
  app().remote_ops->check_server(record_);
  const std::string old_line = known_hosts();
  ASSERT_NE(old_line.find(server_->host_key()), std::string::npos);
  // The key text is "type key", cut at the first space.
  const auto split = [](const std::string& k) {
    return SshHostKey{k.substr(0, k.find(' ')), k.substr(k.find(' ') + 1)};
  };
  // host_key() gives the current key, so the old one has to be taken before the change.
  const SshHostKey old_key = split(server_->host_key());
  server_->change_host_key();
  const SshHostKey new_key = split(server_->host_key());

  // The script is empty, yet the question gets the answer that forgets, as the empty known-hosts
  // file below shows.
  BoxAnswerer boxes(BoxAnswerer::in_turn({}));
  in_editor([&](QWidget* editor) {
    button_by_text(editor, QStringLiteral("Забыть старый ключ…"))->click();
    // The boxes may come after the click has returned. Waiting has to happen in here, because
    // in_editor closes the editor as soon as this callback ends.
    pump_until([&] { return boxes.boxes.size() >= 2; });
  });
  ASSERT_EQ(boxes.boxes.size(), 2u);
  const QString question = boxes.boxes[0].text;
  EXPECT_EQ(boxes.boxes[0].title, QStringLiteral("Забыть старый ключ"));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Question);
  EXPECT_TRUE(question.contains(to_q(old_key.type + " " + host_key_fingerprint(old_key)))) << question.toStdString();
  EXPECT_TRUE(question.contains(to_q(new_key.type + " " + host_key_fingerprint(new_key)))) << question.toStdString();
  EXPECT_TRUE(question.indexOf(to_q(host_key_fingerprint(old_key))) < question.indexOf(to_q(host_key_fingerprint(new_key))));
  EXPECT_TRUE(boxes.boxes[1].text.startsWith(QStringLiteral("Старый ключ сервера "))) << boxes.boxes[1].text.toStdString();
  EXPECT_EQ(known_hosts(), "");

  app().remote_ops->check_server(record_);
  EXPECT_TRUE(app().status_cache.get(server_->host()).value_or(ProbeStatus{}).is_online());
  EXPECT_NE(known_hosts().find(server_->host_key()), std::string::npos);
}

// Answering "Нет" keeps the record; without a record there is nothing to forget.
TEST_F(EditorActionsGui, NoKeepsTheRecordAndNoRecordIsSaid) {
  {
    // The block ends this answerer before the next one is made, so that two never answer the same
    // box.
    BoxAnswerer none(BoxAnswerer::in_turn({}));
    in_editor([&](QWidget* editor) {
      button_by_text(editor, QStringLiteral("Забыть старый ключ…"))->click();
      pump_until([&] { return !none.boxes.empty(); });
    });
    ASSERT_EQ(none.boxes.size(), 1u);
    EXPECT_EQ(none.boxes[0].icon, QMessageBox::Information);
    EXPECT_TRUE(none.boxes[0].text.contains(QStringLiteral("ключ не сохранён")));
  }

  app().remote_ops->check_server(record_);
  const std::string line = known_hosts();
  BoxAnswerer no(BoxAnswerer::in_turn({QStringLiteral("Нет")}));
  in_editor([&](QWidget* editor) {
    button_by_text(editor, QStringLiteral("Забыть старый ключ…"))->click();
    pump_until([&] { return !no.boxes.empty(); });
    // Leaves time for a further box; one that followed "Нет" would break the count of 1 below.
    QTest::qWait(100);
  });
  ASSERT_EQ(no.boxes.size(), 1u);
  // The key has not changed here, and the question is still asked, with a remark that both keys
  // match.
  EXPECT_TRUE(no.boxes[0].text.contains(QStringLiteral("(ключи совпадают)")));
  EXPECT_EQ(known_hosts(), line);
}

// The update path finds the server refused for its changed key: its error
// box offers "Забыть старый ключ…", and after "Да" the server answers again.
TEST_F(EditorActionsGui, ChangedKeyBoxOffersToForget) {
  app().remote_ops->check_server(record_);
  server_->change_host_key();
  // Only the error box has a scripted answer; the question and the closing information box get the
  // answerer's default.
  BoxAnswerer boxes(BoxAnswerer::in_turn({QStringLiteral("Забыть старый ключ…")}));
  app().installController().updateLmFromIp(server_->host());
  // The update goes on after the call returns, so events are pumped until the error, the question
  // and the result have all been seen. The assertion guards the indexing below.
  ASSERT_TRUE(pump_until([&] { return boxes.boxes.size() >= 3; }));
  EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.boxes[0].text.contains(QStringLiteral("недоступен"))) << boxes.boxes[0].text.toStdString();
  EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("Забыть старый ключ"));
  EXPECT_EQ(boxes.boxes[2].icon, QMessageBox::Information);
  EXPECT_EQ(known_hosts(), "");
  // With the old record gone, this check meets the new key as a first contact, and the server
  // counts as online again.
  app().remote_ops->check_server(record_);
  EXPECT_TRUE(app().status_cache.get(server_->host()).value_or(ProbeStatus{}).is_online());
}

}  // namespace
}  // namespace tavrix::test
