// The INN editor through the SSH stand-in: the dialog's read, its checks, and
// the change with its one message per outcome.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "core/run_logs.h"
#include "gui/form_widgets.h"
#include "gui/inn_dialog.h"
#include "platform/text.h"
#include "remote/inn.h"
#include "gui/message_boxes.h"
#include "gui/remote_dialogs.h"
#include "remote/probe.h"
#include "remote/ssh_ops.h"
#include "remote_ops_fixture.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

class InnChangeTest : public RemoteOpsTest {
 protected:
  // Runs the change on this thread (it is the worker's body) and lets the
  // posted boxes and status texts arrive.
  void change(const ServerPtr& s, const std::string& value) {
    RemoteDialogs(ui, *ops).applyInnChange(s, value);
    ASSERT_TRUE(pump_until([&] {
      return !ui.statuses.empty() && ui.statuses.back().first == QStringLiteral("Готов");
    }));
  }
  // The one box the change showed.
  RecordingPrompts::Box only_box() {
    // An ASSERT cannot be used in a function that returns a value, so the count is only expected
    // here and the empty list is handled on the next line to keep front() valid.
    EXPECT_EQ(ui.prompts_rec.boxes.size(), 1u);
    if (ui.prompts_rec.boxes.empty()) return {};
    const auto b = ui.prompts_rec.boxes.front();
    EXPECT_EQ(b.parent, ui.main_window());
    return b;
  }
  bool restarted() const { return !server->shim_log("systemctl").empty(); }
};

TEST_F(InnChangeTest, WritesVerifiesRestartsAndProbesAgain) {
  // The second INN line is indented, uses a tab and is quoted. Both lines must come out in the
  // same plain form, with the port line between them untouched.
  server->write_local_ini("[main]\ninn = 1\nport = 5995\n  INN\t=\"2\"\n");
  server->set_package_version("2.6.0-848");
  auto s = add_standin();
  change(s, "7707083893");

  const auto b = only_box();
  EXPECT_EQ(b.kind, "info");
  EXPECT_EQ(b.title, QStringLiteral("Успех"));
  EXPECT_EQ(b.text, QStringLiteral("ИНН изменён, сервис перезапущен"));
  EXPECT_EQ(server->read_local_ini().value_or(""),
            "[main]\ninn = 7707083893\nport = 5995\ninn = 7707083893\n");
  EXPECT_EQ(server->shim_log("systemctl"), std::vector<std::string>{"restart regime.service"});
  // This entry can come only from the probe that follows the change: nothing put the server into
  // the cache before, and it already holds the new INN.
  EXPECT_EQ(entry_without_health(cache, server->host()), installed_status("2.6.0-848", "7707083893", true));
  EXPECT_EQ(ui.refreshes, 1);
  EXPECT_EQ(ui.statuses.size(), 1u);
  // The change is kept in the server's stored log, without the password.
  const auto logs = RunLogs(data.path()).list(server->host());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].name.find("-inn.log"), std::string::npos);
  const std::string text = slurp(logs[0].path);
  EXPECT_NE(text.find("новый ИНН 7707083893"), std::string::npos) << text;
  EXPECT_NE(text.find("✅ ИНН изменён, сервис перезапущен"), std::string::npos) << text;
  EXPECT_EQ(text.find(server->password()), std::string::npos) << text;
}

// sudo refuses the password: one failed try, one clear message, nothing
// written, no restart.
TEST_F(InnChangeTest, RefusedSudoPasswordIsOneTryAndOneMessage) {
  server->write_local_ini("inn = 1\n");
  // Only sudo's password differs, the SSH login still works. The failure therefore comes from the
  // write and not from the connection, which the wording of the message shows.
  server->set_sudo_password("another");
  auto s = add_standin();
  change(s, "42");
  const auto b = only_box();
  EXPECT_EQ(b.text, QStringLiteral("Не удалось изменить ИНН:\n") + to_q(sudo_refused_message(server->user())));
  EXPECT_EQ(server->sudo_failures(), 1);
  EXPECT_EQ(server->read_local_ini().value_or(""), "inn = 1\n");
  EXPECT_FALSE(restarted());
}

TEST_F(InnChangeTest, AppendsWhenTheFileHasNoInn) {
  // The file is removed altogether, so the write has to create it and not just add a line.
  server->remove_local_ini();
  auto s = add_standin();
  change(s, "42");
  EXPECT_EQ(only_box().kind, "info");
  EXPECT_EQ(server->read_local_ini().value_or(""), "inn = 42\n");
}

TEST_F(InnChangeTest, HostileValueReachesTheFileUnchanged) {
  // The installation run restores whatever the reader gave, so the writer
  // must carry any one-line value through sudo, bash and sed untouched.
  const std::string value = "Ёж' \"$(touch /tmp/pwned)\" `id` & \\1 / ; $HOME";
  server->write_local_ini("inn = 1\n");
  auto s = add_standin();
  change(s, value);
  EXPECT_EQ(server->read_local_ini().value_or(""), "inn = " + value + "\n");
  EXPECT_FALSE(fs::exists(server->tmp_dir() / "pwned"));
}

TEST_F(InnChangeTest, EachFailureShowsItsOneMessage) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string value;
    QString text;  // exact, or the prefix when ends with "*"
    bool restart_expected;
  };
  // The cases follow the order of the steps: write, read back, restart. The first three stop
  // before the restart, the last two fail in it. The lambdas reach the server through the fixture,
  // so they arrange the one made in the loop below. "12#3" gets past the write but does not read
  // back as the same value, which is what the verification reports.
  const std::vector<Case> cases = {
      {"write fails with error output",
       [&] { server->remove_local_ini(); fs::create_directory(server->regime_dir() / "local.ini"); },
       "42", "Не удалось изменить ИНН:\n*", false},
      {"write fails silently without exit status",
       [&] { server->write_local_ini("inn = 1\n"); server->set_no_exit_status(true); },
       "42", "Не удалось изменить ИНН:\nкод возврата -1", false},
      {"verification mismatch",
       [&] { server->write_local_ini("inn = 1\n"); },
       "12#3", "ИНН не удалось записать в файл (проверьте права на /etc/regime/local.ini)", false},
      {"restart fails with error output",
       [&] {
         server->write_local_ini("inn = 1\n");
         // The spaces in front and the line break at the end are there to be trimmed: the expected
         // box text has neither.
         server->set_systemctl_result(1, "  Job for regime.service failed.\n");
       },
       "42", "Не удалось перезапустить сервис:\nJob for regime.service failed.", true},
      {"restart fails silently",
       [&] { server->write_local_ini("inn = 1\n"); server->set_systemctl_result(5, ""); },
       "42", "Не удалось перезапустить сервис:\nкод возврата 5", true},
  };
  auto s = add_standin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server = std::make_unique<SshStandin>();
    s->set_port(server->port());
    // As root the scripts run without sudo, so the error output is the
    // command's alone (sudo's prompt would stand before it otherwise).
    server->add_user("root", "rootpw");
    s->set_login("root");
    s->set_password("rootpw");
    // Each case starts without a recorded key. If a port came round again with another server
    // behind it, the old record would make the connection fail as a changed key.
    fs::remove(data / "known_hosts");
    ui.prompts_rec.boxes.clear();
    // change() waits until the last status is "Готов", so one left over from the previous case
    // would end the wait before the new texts arrive.
    ui.statuses.clear();
    c.arrange();
    change(s, c.value);
    const auto b = only_box();
    EXPECT_EQ(b.kind, "error");
    EXPECT_EQ(b.title, QStringLiteral("Ошибка"));
    if (c.text.endsWith('*')) {
      EXPECT_TRUE(b.text.startsWith(c.text.chopped(1))) << b.text.toStdString();
      // The size is compared with the pattern including its asterisk. The prefix has 25 characters
      // and the pattern 26, so the box needs at least 27, which means some reason follows the
      // prefix.
      EXPECT_GT(b.text.size(), c.text.size()) << "the reason is missing";
    } else {
      EXPECT_EQ(b.text.toStdString(), c.text.toStdString());
    }
    EXPECT_EQ(restarted(), c.restart_expected);
    const auto logs = RunLogs(data.path()).list(server->host());
    ASSERT_FALSE(logs.empty());
    // The cut at 20 counts bytes, and a Cyrillic letter takes two in UTF-8. "Не удалось " is 4 + 1
    // + 14 + 1 = 20 bytes, so the cut falls between characters.
    EXPECT_NE(slurp(logs[0].path).find("❌ " + to_std(b.text).substr(0, 20)), std::string::npos);
    // Neither the redraw count nor the cache is reset in the loop, so a probe after any earlier
    // case would show up here as well.
    EXPECT_EQ(ui.refreshes, 0) << "no probe or redraw after a failure";
    EXPECT_FALSE(cache.get(server->host()).has_value());
  }
}

TEST_F(InnChangeTest, ConnectionErrorNamesTheError) {
  auto s = add(unreachable_record());
  change(s, "42");
  const auto b = only_box();
  EXPECT_EQ(b.kind, "error");
  EXPECT_TRUE(b.text.startsWith(QStringLiteral("Ошибка подключения: "))) << b.text.toStdString();
  // The prefix alone is not enough: the text has to go on with the actual error.
  EXPECT_GT(b.text.size(), QStringLiteral("Ошибка подключения: ").size());
}

// After a server's key changes, the dialog's read and the change fail like
// any connection error, and nothing runs on the server.
TEST_F(InnChangeTest, ChangedHostKeyFailsTheReadAndTheChange) {
  server->write_local_ini("inn = 1\n");
  auto s = add_standin();
  connect_to_server(conn_params(*s), 10, ops->known_hosts_file());  // records the key
  server->change_host_key();

  // No callback is passed, so the cache is the place where a successful read would show.
  ops->load_current_inn(s, nullptr);
  EXPECT_FALSE(cache.get(server->host()).has_value()) << "a failed read merges nothing";

  change(s, "42");
  const auto b = only_box();
  EXPECT_EQ(b.title, QStringLiteral("Ошибка"));
  EXPECT_TRUE(b.text.startsWith(QStringLiteral("Ошибка подключения: "))) << b.text.toStdString();
  // The message has to name both the address with its port and the file holding the record, so
  // that the user can tell which entry is meant.
  EXPECT_TRUE(b.text.contains(QString::fromStdString("127.0.0.1:" + std::to_string(server->port()))))
      << b.text.toStdString();
  EXPECT_TRUE(b.text.contains(QString::fromStdString(ops->known_hosts_file().string())))
      << b.text.toStdString();
  EXPECT_EQ(server->read_local_ini().value_or(""), "inn = 1\n");
  // The first connection ran no command either, so an empty log covers the whole test up to here:
  // the changed key stops both operations before anything is executed.
  EXPECT_TRUE(server->exec_log().empty());
  // The box offers to forget the old key; pressed, the question follows
  // (answered "Нет" here: the record stays).
  EXPECT_EQ(b.kind, "error+action");
  ui.prompts_rec.boxes.clear();
  ui.prompts_rec.press_action = true;
  // Taken before the second change, so the comparison at the end shows that answering "Нет" leaves
  // the record byte for byte as it was.
  const std::string recorded = slurp(ops->known_hosts_file());
  change(s, "42");
  // The error box comes again first, and the question opened by its action is the second, which is
  // why only_box() is not used for this round.
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 2u);
  EXPECT_EQ(ui.prompts_rec.boxes[1].kind, "ask");
  EXPECT_EQ(ui.prompts_rec.boxes[1].title, QStringLiteral("Забыть старый ключ"));
  EXPECT_EQ(slurp(ops->known_hosts_file()), recorded);
}

// The room itself shows nothing: it hands the outcome back, a change made
// before the probe that follows it, a changed key with both keys.
TEST_F(InnChangeTest, OutcomeComesBackTypedAndNoBoxIsShown) {
  server->write_local_ini("inn = 1\n");
  auto s = add_standin();
  std::vector<InnChangeReport> told;
  std::vector<int> refreshes_when_told;
  // The redraw count is noted at the moment of the call. Read after the wait it would be 1 and
  // would no longer show that the report came before the probe.
  auto tell = [&](const InnChangeReport& r) {
    told.push_back(r);
    refreshes_when_told.push_back(ui.refreshes);
  };
  ops->apply_inn_change(s, "7707083893", tell);
  ASSERT_TRUE(pump_until([&] { return !ui.statuses.empty(); }));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(told[0].changed);
  EXPECT_TRUE(told[0].failure.isEmpty());
  EXPECT_FALSE(told[0].connection.has_value());
  EXPECT_EQ(refreshes_when_told[0], 0) << "told before the probe's redraw";
  EXPECT_EQ(ui.refreshes, 1);

  server->change_host_key();
  told.clear();
  // Without this the wait after the second change would be satisfied by the status of the first.
  ui.statuses.clear();
  ops->apply_inn_change(s, "42", tell);
  ASSERT_TRUE(pump_until([&] { return !ui.statuses.empty(); }));
  ASSERT_EQ(told.size(), 1u);
  EXPECT_FALSE(told[0].changed);
  EXPECT_TRUE(told[0].failure.startsWith(QStringLiteral("Ошибка подключения: "))) << told[0].failure.toStdString();
  ASSERT_TRUE(told[0].connection.has_value());
  // The same text comes twice, as the general failure and inside the connection error, and the two
  // must agree. A write or restart failure has no host or key to add, while this one has both.
  EXPECT_EQ(told[0].connection->text, told[0].failure);
  EXPECT_EQ(told[0].connection->host, server->host());
  EXPECT_EQ(told[0].connection->port, server->port());
  ASSERT_TRUE(told[0].connection->key_refused.has_value());
  const SshHostKey& offered = told[0].connection->key_refused->offered;
  EXPECT_EQ(offered.type + " " + offered.base64, server->host_key());
  // Nothing clears the boxes in this test, so the check covers the successful change as well as
  // the refused one.
  EXPECT_TRUE(ui.prompts_rec.boxes.empty());
  EXPECT_EQ(ui.statuses.back().first, QStringLiteral("Готов"));
}

// ---- the dialog -------------------------------------------------------------

using InnDialogTest = RemoteOpsTest;

QString label_of(InnDialog* d) { return d->currentLabel()->text(); }

TEST_F(InnDialogTest, ReadsTheInnIntoAnEntryOfItsOwn) {
  server->write_local_ini("inn = 7700000001\n");
  auto s = add_standin("Склад");
  // QPointer turns null when the dialog is deleted, so a dialog that goes away by itself never
  // leaves a dangling pointer in the test.
  QPointer<InnDialog> d = editInn(ui, *ops, s);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->windowTitle(), QStringLiteral("Изменение ИНН для Склад"));
  EXPECT_TRUE(d->isModal());
  EXPECT_EQ(d->size(), QSize(420, 260));
  d->resize(640, 400);  // the user may resize it both ways
  EXPECT_EQ(d->size(), QSize(640, 400));
  d->resize(420, 260);
  EXPECT_EQ(d->parentWidget(), ui.main_window());
  // Checked before the first pump_until, while the result of the read has had no chance to reach
  // the label through the event loop.
  EXPECT_EQ(label_of(d), QStringLiteral("загрузка..."));
  const auto labels = d->findChildren<QLabel*>();
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
    return l->text() == QStringLiteral("Сервер: Склад (%1)").arg(QString::fromStdString(server->host()));
  }));
  EXPECT_EQ(d->currentLabel()->font().family(), QStringLiteral("Segoe UI"));
  EXPECT_TRUE(d->currentLabel()->font().bold());
  EXPECT_EQ(d->focusWidget(), d->entry());
  EXPECT_TRUE(d->entry()->text().isEmpty());

  ASSERT_TRUE(pump_until([&] { return label_of(d) != QStringLiteral("загрузка..."); }));
  EXPECT_EQ(label_of(d), QStringLiteral("7700000001"));
  // A server never probed now has an entry with the INN alone.
  EXPECT_EQ(cache.get(server->host()), inn_only_status("7700000001"));
  EXPECT_FALSE(cache.get(server->host())->probed());
  d->close();
}

TEST_F(InnDialogTest, CachedInnShowsFirstAndMergesTheRead) {
  server->remove_local_ini();
  // The cache says 555 while the server has no config file at all, so the label has to go from
  // "555" to "—". Only the INN may change in the entry: version 1.0 and the last field must
  // survive the read.
  cache.put(server->host(), installed_status("1.0", "555", true));
  auto s = add_standin();
  QPointer<InnDialog> d = editInn(ui, *ops, s);
  EXPECT_EQ(label_of(d), QStringLiteral("555"));
  ASSERT_TRUE(pump_until([&] { return label_of(d) == QStringLiteral("—"); }));
  EXPECT_EQ(cache.get(server->host()), installed_status("1.0", "—", true));
  d->close();
}

// The record's name and the value read from the server are shown as written,
// never interpreted as rich text.
TEST_F(InnDialogTest, OutsideTextIsShownAsWritten) {
  server->write_local_ini("inn = <b>1</b> &gt\n");
  auto s = add_standin("<i>Склад</i>");
  QPointer<InnDialog> d = editInn(ui, *ops, s);
  ASSERT_TRUE(pump_until([&] { return label_of(d) != QStringLiteral("загрузка..."); }));
  EXPECT_EQ(label_of(d), QStringLiteral("<b>1</b> &gt"));
  int checked = 0;
  for (QLabel* l : d->findChildren<QLabel*>()) {
    // Only labels with a tag in their text matter: the line with the server's name and the INN
    // value. The count after the loop must be 2, so the checks cannot pass by finding no label.
    if (!l->text().contains('<')) continue;
    ++checked;
    // Rich text would hide the tags and draw narrower than the written text.
    if (auto* elided = dynamic_cast<ElidedLabel*>(l)) {
      EXPECT_EQ(elided->textFormat(), Qt::PlainText);
      // An ElidedLabel can shorten its text to fit, so its width proves nothing. Equal strings
      // show that neither shortening nor interpretation took anything away.
      EXPECT_EQ(elided->shownText(), elided->text()) << "drawn whole, tags and all";
    } else {
      EXPECT_GE(l->sizeHint().width(), l->fontMetrics().horizontalAdvance(l->text())) << l->text().toStdString();
    }
  }
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(d->currentLabel()->font().pointSize(), 10);
  d->close();
}

// A read that fails says so and why under the value, which is "недоступно"
// or the INN the last probe found (said to be that).
TEST_F(InnDialogTest, UnreachableServerShowsCachedOrUnavailableAndWhy) {
  auto down = add(unreachable_record());
  QPointer<InnDialog> d = editInn(ui, *ops, down);
  // With nothing cached, the value label itself tells of the loading, so the note stays hidden
  // until there is an error to explain.
  EXPECT_FALSE(d->readNote()->isVisibleTo(d)) << "\"загрузка...\" says it all";
  ASSERT_TRUE(pump_until([&] { return label_of(d) != QStringLiteral("загрузка..."); }));
  EXPECT_EQ(label_of(d), QStringLiteral("недоступно"));
  EXPECT_TRUE(d->readNote()->isVisibleTo(d));
  EXPECT_TRUE(d->readNote()->text().startsWith(
      QStringLiteral("Не удалось прочитать ИНН с сервера: Сервер отказал в подключении")))
      << d->readNote()->text().toStdString();
  EXPECT_TRUE(d->saveButton()->isEnabled()) << "the change says for itself why it fails";
  d->close();

  // "—" is a known result here, not a missing one. The dialog shows it at once and moves the
  // progress text to the note, unlike the first half, where the cache was empty.
  cache.put(kDownIp, installed_status("1.0", "—", false));
  d = editInn(ui, *ops, down);
  EXPECT_EQ(label_of(d), QStringLiteral("—"));
  EXPECT_EQ(d->readNote()->text(), QStringLiteral("Чтение ИНН с сервера..."));
  EXPECT_TRUE(d->readNote()->isVisibleTo(d));
  ASSERT_TRUE(pump_until([&] { return d->readNote()->text() != QStringLiteral("Чтение ИНН с сервера..."); }));
  EXPECT_EQ(label_of(d), QStringLiteral("—"));
  EXPECT_TRUE(d->readNote()->text().endsWith(QStringLiteral("\nПоказан ИНН, известный с последней проверки.")))
      << d->readNote()->text().toStdString();
  // A failed read must not overwrite what the last probe found, so the cached INN is still there.
  EXPECT_EQ(entry_of(cache, kDownIp).inn, "—");
  d->close();
}

// A server that stops answering during the read: within the probe's wait
// the dialog says that reading failed, beside the cached INN.
TEST_F(InnDialogTest, ServerThatStopsAnsweringIsToldBesideTheCachedInn) {
  config.probe_wait_s = 2;
  // SetUp built ops before the shorter wait was set, so it is built again with the changed config.
  ops = std::make_unique<RemoteOps>(ui, *registry, cache, data.path(), config, nullptr);
  server->write_local_ini("inn = 7700000001\n");
  // The delay holds the read inside sudo for a second, which gives the test time to freeze the
  // server in the middle of it.
  server->set_shim_delay("sudo", 1.0);
  cache.put(server->host(), installed_status("1.0", "7700000001", true));
  auto s = add_standin();
  QPointer<InnDialog> d = editInn(ui, *ops, s);
  // Once sudo is in the log, the connection and login are done. The timeout that follows is
  // therefore the read's own 2 s and not the connect timeout.
  ASSERT_TRUE(pump_until([&] { return !server->shim_log("sudo").empty(); }));
  server->freeze();
  const bool told = pump_until([&] { return d->readNote()->text() != QStringLiteral("Чтение ИНН с сервера..."); }, 20000);
  // The result is kept in a variable and the server is thawed first, because a failing ASSERT
  // leaves the test at once and teardown would meet a frozen server.
  server->thaw();
  ASSERT_TRUE(told);
  EXPECT_EQ(label_of(d), QStringLiteral("7700000001"));
  EXPECT_EQ(d->readNote()->text(), QStringLiteral("Не удалось прочитать ИНН с сервера: Сервер не ответил за 2 с\n"
                                                   "Показан ИНН, известный с последней проверки."));
  d->close();
}

// sudo refuses the password: the dialog says so, "Сохранить" is off, and
// neither the dialog nor a change tries that password again.
TEST_F(InnDialogTest, RefusedSudoPasswordTurnsSaveOffAndIsTriedOnce) {
  server->write_local_ini("inn = 1\n");
  server->set_sudo_password("another");
  auto s = add_standin();
  QPointer<InnDialog> d = editInn(ui, *ops, s);
  ASSERT_TRUE(pump_until([&] { return label_of(d) != QStringLiteral("загрузка..."); }));
  EXPECT_EQ(label_of(d), QString::fromUtf8(kInnSudoRefused));
  EXPECT_EQ(d->readNote()->text(), to_q(sudo_refused_message(server->user())));
  EXPECT_FALSE(d->saveButton()->isEnabled());
  d->entry()->setText("42");
  // Calls apply() directly, past the disabled button, so apply() has to refuse by itself. The
  // dialog stays open and no status appears, which shows that no change was started.
  d->apply();
  EXPECT_TRUE(d->isVisible()) << "nothing is saved while saving is off";
  EXPECT_TRUE(ui.statuses.empty());
  d->close();
  // Opened again, and a change started anyway: the refusal is told at once.
  d = editInn(ui, *ops, s);
  ASSERT_TRUE(pump_until([&] { return label_of(d) == QString::fromUtf8(kInnSudoRefused); }));
  d->close();
  RemoteDialogs(ui, *ops).applyInnChange(s, "42");
  ASSERT_TRUE(pump_until([&] { return !ui.statuses.empty() && ui.statuses.back().first == QStringLiteral("Готов"); }));
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(ui.prompts_rec.boxes[0].text,
            QStringLiteral("Не удалось изменить ИНН:\n") + to_q(sudo_refused_message(server->user())));
  // Two dialogs and one change have asked for sudo by now, yet both counters stand at 1: the later
  // two were answered from the remembered refusal. This matters because repeated wrong passwords
  // can lock an account.
  EXPECT_EQ(server->sudo_failures(), 1);
  EXPECT_EQ(server->shim_log("sudo").size(), 1u) << "sudo itself was called once";
  EXPECT_EQ(server->read_local_ini().value_or(""), "inn = 1\n");

}

TEST_F(InnDialogTest, ApplyRefusesBadValuesWithTheDialogAsOwner) {
  server->write_local_ini("inn = 1\n");
  auto s = add_standin();
  QPointer<InnDialog> d = editInn(ui, *ops, s);
  ASSERT_TRUE(pump_until([&] { return label_of(d) != QStringLiteral("загрузка..."); }));
  // U+3000 is the ideographic space, which counts as white space, so the second input is empty
  // once trimmed. Trimming touches only the ends: the blank inside "12 34" remains and is refused
  // as a non-digit. "½" is a numeric character but not a digit.
  const std::vector<std::pair<QString, QString>> cases = {
      {"", "ИНН не может быть пустым"},
      {" \t\u3000", "ИНН не может быть пустым"},
      {"12a", "ИНН должен состоять только из цифр"},
      {"12 34", "ИНН должен состоять только из цифр"},
      {"-5", "ИНН должен состоять только из цифр"},
      {"½", "ИНН должен состоять только из цифр"},
  };
  for (const auto& [input, message] : cases) {
    // Cleared for each input so that a count of 1 means this input caused exactly one box.
    ui.prompts_rec.boxes.clear();
    d->entry()->setText(input);
    d->apply();
    ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u) << input.toStdString();
    EXPECT_EQ(ui.prompts_rec.boxes[0].title, QStringLiteral("Ошибка"));
    EXPECT_EQ(ui.prompts_rec.boxes[0].text, message) << input.toStdString();
    EXPECT_EQ(ui.prompts_rec.boxes[0].parent, d.data());
    EXPECT_TRUE(d->isVisible());
  }
  EXPECT_TRUE(ui.statuses.empty());
  d->close();
}

// Fullwidth digits (pasted from a document) reach the file as ASCII digits.
TEST_F(InnDialogTest, SaveWithTrimmedDigitsClosesAndWritesAscii) {
  server->write_local_ini("inn = 1\n");
  auto s = add_standin();
  QPointer<InnDialog> d = editInn(ui, *ops, s);
  ASSERT_TRUE(pump_until([&] { return label_of(d) != QStringLiteral("загрузка..."); }));
  // Blanks around fullwidth digits: they are trimmed and each digit is converted, so the file ends
  // up with 7707083893.
  d->entry()->setText(QStringLiteral("  ７７０７０８３８９３ "));
  for (auto* b : d->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Сохранить")) b->click();
  // Nothing has pumped events since the click, so the status must be set directly by the save and
  // not by a posted call.
  ASSERT_FALSE(ui.statuses.empty());
  EXPECT_EQ(ui.statuses.front().first,
            QStringLiteral("Изменение ИНН на %1...").arg(QString::fromStdString(server->host())));
  // The pointer turns null only when the dialog object is destroyed, so this waits for the
  // deletion and not merely for the window to be hidden.
  ASSERT_TRUE(pump_until([&] { return !d; })) << "the dialog closes itself";
  ASSERT_TRUE(pump_until(
      [&] { return !ui.statuses.empty() && ui.statuses.back().first == QStringLiteral("Готов"); }));
  EXPECT_EQ(server->read_local_ini().value_or(""), "inn = 7707083893\n");
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(ui.prompts_rec.boxes[0].title, QStringLiteral("Успех"));
}

TEST_F(InnDialogTest, NoSelectionWarnsAndOpensNothing) {
  editInnSelected(ui, *ops, *registry);
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(ui.prompts_rec.boxes[0].kind, "warning");
  EXPECT_EQ(ui.prompts_rec.boxes[0].title, QStringLiteral("Внимание"));
  EXPECT_EQ(ui.prompts_rec.boxes[0].text, QStringLiteral("Выберите сервер"));
  EXPECT_EQ(ui.prompts_rec.boxes[0].parent, ui.main_window());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

  ui.selected = QStringLiteral("10.9.9.9");  // a row whose record is gone
  // This server is never appended to the registry, so the selection points at a record that no
  // longer exists there. The call must end quietly: the box count stays at the 1 from the warning
  // above, and no dialog is created.
  ui.chosen = {std::make_shared<Server>(Json{{"ip", "10.9.9.9"}})};
  editInnSelected(ui, *ops, *registry);
  EXPECT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_TRUE(ui.window->findChildren<InnDialog*>().isEmpty());
}

// A real error box on the offscreen screen, owned by the dialog.
TEST(InnDialogBox, RealErrorBoxOverTheDialog) {
  QWidget main;
  int saved = 0;
  // Built directly with the real Qt prompts instead of the recording ones. innChosen is only
  // counted, so no server or RemoteOps is involved.
  InnDialog d(&main, "n", "1.2.3.4", "", qtPrompts());
  QObject::connect(&d, &InnDialog::innChosen, [&](const QString&) { ++saved; });
  d.show();
  d.entry()->setText("12a");
  QString seen_text;
  QWidget* seen_parent = nullptr;
  // apply() does not return while the modal box is open, because the box runs its own event loop.
  // The timer fires inside that loop, notes the text and parent, and closes the box; without it
  // the test would hang.
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    // A tick may come when there is no modal widget or when it is not a message box. The cast then
    // gives null and the tick does nothing.
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seen_text = box->text();
      seen_parent = box->parentWidget();
      box->close();
    }
  });
  poll.start();
  d.apply();
  poll.stop();
  EXPECT_EQ(seen_text, QStringLiteral("ИНН должен состоять только из цифр"));
  EXPECT_EQ(seen_parent, &d);
  // The refused value must not be announced, otherwise a listener would start a change with it.
  EXPECT_EQ(saved, 0);
  EXPECT_TRUE(d.isVisible());
}

// Digits of any script are written as the ASCII digits the module reads.
TEST(InnDigits, UnicodeDecimalAndDigitTypesBecomeAscii) {
  // One character that is not a digit makes the whole text nullopt; nothing is dropped or
  // converted in part. "½", "Ⅳ" and "一二" have numeric values in Unicode but are not digits. The
  // double-struck pair lies above U+FFFF, where a character takes two UTF-16 units, so the
  // conversion has to go by code point and not by QChar.
  const std::vector<std::pair<QString, std::optional<QString>>> cases = {
      {"0123456789", "0123456789"},
      {"７７０１２３４５６７", "7701234567"},  // fullwidth
      {"٠١٢٣", "0123"},                        // Arabic-Indic
      {"१२३", "123"},                          // Devanagari
      {"¹²³⁴", "1234"},                        // superscripts (numeric type Digit)
      {"₁₂", "12"},                            // subscripts
      {QString::fromUcs4(U"\U0001D7D8\U0001D7D9"), "01"},  // mathematical double-struck
      {"77０1", "7701"},
      {"½", std::nullopt},
      {"Ⅳ", std::nullopt},
      {"一二", std::nullopt},
      {"12a", std::nullopt},
      {"1.5", std::nullopt},
      {"+1", std::nullopt},
  };
  for (const auto& [text, ascii] : cases) EXPECT_EQ(inn_ascii_digits(text), ascii) << text.toStdString();
}

}  // namespace
}  // namespace tavrix::test
