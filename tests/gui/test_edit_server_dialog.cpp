// The server editor: its fields, its validation boxes, saving, cancelling,
// and keys that mean nothing in it.
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "gui/edit_server_dialog.h"
#include "gui/servers_table.h"
#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Tests the server editor, built directly in one test and opened through the servers tab in the
// others. The tests find entries by accessible name and buttons by caption, then address the
// entries by a fixed index from 0 to 6. Where the tab opens the editor, a ModalWatcher has to
// exist beforehand, because its callback fills and closes the dialog while the opening call is
// still running. Once that call returns, the tests compare the record, servers.json and the status
// line with what they held before.
class EditServer : public AppFixture {
 protected:
  // The editor's entries in grid order: name, IP, port, login, password,
  // admin name, admin password.
  static QList<QLineEdit*> entries(QWidget* dialog) {
    // The outer loop runs over the labels, so the result follows this list and not the order in
    // which Qt created the children. A label without a match adds nothing and moves every later
    // index down by one.
    QList<QLineEdit*> out;
    for (const char* n : {"Название:", "IP:", "Порт:", "Логин:", "Пароль:", "Regime admin name:",
                          "Regime admin password:"})
      for (auto* e : dialog->findChildren<QLineEdit*>())
        if (e->accessibleName() == QString::fromUtf8(n)) out << e;
    return out;
  }
  static QPushButton* button(QWidget* dialog, const char* text) {
    for (auto* b : dialog->findChildren<QPushButton*>())
      if (b->text() == QString::fromUtf8(text)) return b;
    // The caption has to match in full, the case of letters included. Callers use the pointer at
    // once, so pass only captions that the dialog really has.
    return nullptr;
  }
};

TEST_F(EditServer, ShowsTheRecordAndTheLayout) {
  ServerPtr s = add_record("Склад", "127.0.0.50", 2222, "root");
  // add_record takes no admin pair here, so it is set by hand. The password "pw" expected further
  // down is the one the helper gives the record.
  s->set_lm_admin("adm");
  s->set_lm_admin_password("apw");
  EditServerDialog dlg(root_, s, window_of(app()).prompts());
  QDialog* d = dlg.dialog();
  EXPECT_EQ(d->windowTitle(), "Редактирование Склад");
  EXPECT_EQ(d->parentWidget(), root_);
  EXPECT_TRUE(d->isModal());
  // Equal minimum and maximum sizes are how a fixed-size window shows itself.
  EXPECT_EQ(d->minimumSize(), QSize(430, 430));
  EXPECT_EQ(d->maximumSize(), QSize(430, 430));
  const auto e = entries(d);
  ASSERT_EQ(e.size(), 7);
  // Grid rows top to bottom; the answers frame after the password, the
  // buttons last.
  d->show();
  // Positions are settled only once the dialog is shown and its events have run; reading them
  // earlier would compare widgets not yet laid out.
  QApplication::processEvents();
  // Coordinates are mapped to the dialog, so widgets with different parents, such as those inside
  // a frame, can be compared.
  auto y_of = [&](QWidget* w) { return w->mapTo(d, QPoint(0, 0)).y(); };
  for (int i = 1; i < 7; ++i) EXPECT_GT(y_of(e[i]), y_of(e[i - 1])) << i;
  EXPECT_GT(y_of(button(d, "Сохранить")), y_of(e[6]));
  EXPECT_EQ(y_of(button(d, "Сохранить")), y_of(button(d, "Отмена")));
  EXPECT_LT(button(d, "Сохранить")->x(), button(d, "Отмена")->x());
  EXPECT_EQ(e[4]->echoMode(), QLineEdit::Password);
  EXPECT_EQ(e[6]->echoMode(), QLineEdit::Password);
  d->hide();
  const QStringList values{"Склад", "127.0.0.50", "2222", "root", "pw", "adm", "apw"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(e[i]->text(), values[i]);
  // displayText is the masked form with one character for each one typed: "pw" gives two stars and
  // "apw" three.
  EXPECT_EQ(e[4]->displayText(), "**");
  EXPECT_EQ(e[6]->displayText(), "***");
  auto* box = d->findChild<QGroupBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title(), "Установка ЛМ ЧЗ: ответы инсталлятору");
  bool note = false;
  for (auto* l : box->findChildren<QLabel*>())
    note |= l->text() == "Остальные значения (URL сервера конфигурации и др.) установщик примет по умолчанию.";
  EXPECT_TRUE(note);
  // Qt makes a push button in a dialog autoDefault unless told otherwise, and Enter would then
  // press it. Both flags must be off for Enter to do nothing.
  for (auto* b : d->findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->autoDefault());
    EXPECT_FALSE(b->isDefault());
  }
}

TEST_F(EditServer, InvalidInputKeepsTheDialogOpenWithItsOwnErrorBox) {
  ServerPtr s = add_record("Склад", "127.0.0.51");
  app().servers->save();
  app().refreshStatus();
  const std::string before = slurp(dir_.path() / "servers.json");

  // Each case spoils one entry of an otherwise valid record; the number is the index in entries().
  // 70000 is a number above 65535 and "x" is no number, yet both get the port message. Two spaces
  // count as an empty IP.
  struct {
    int field;
    const char* value;
    const char* error;
  } cases[] = {
      {2, "70000", "Порт должен быть числом от 1 до 65535"},
      {2, "x", "Порт должен быть числом от 1 до 65535"},
      {1, "  ", "IP, логин и пароль обязательны"},
      {4, "", "IP, логин и пароль обязательны"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    SeenBox box;
    bool still_open = false;
    QString typed;
    QWidget* dialog = nullptr;
    // Two dialogs are nested here. The inner watcher must exist before the click on save, since it
    // answers the error box which that click raises. Visibility and the typed text are read after
    // the box is gone and before cancelling, the only time they show that the editor stayed open
    // with its input.
    ModalWatcher outer([&](QWidget* d) {
      dialog = d;
      auto e = entries(d);
      e[c.field]->setText(QString::fromUtf8(c.value));
      ModalWatcher inner(answer_box(box));
      button(d, "Сохранить")->click();
      still_open = d->isVisible();
      typed = e[c.field]->text();
      button(d, "Отмена")->click();
    });
    servers_tab_of(app())->editServer(servers_tab_of(app())->serverAt(0));
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.title, "Ошибка");
    EXPECT_EQ(box.text, QString::fromUtf8(c.error));
    // Only the addresses are compared; the dialog has already been closed.
    EXPECT_EQ(box.parent, dialog) << "the box belongs to the dialog";
    EXPECT_TRUE(still_open);
    EXPECT_EQ(typed, QString::fromUtf8(c.value));
  }
  EXPECT_EQ(s->ip(), "127.0.0.51");
  EXPECT_EQ(s->port(), 22);
  EXPECT_EQ(slurp(dir_.path() / "servers.json"), before);
  EXPECT_EQ(status(), "Готов");
}

TEST_F(EditServer, SaveWritesTheRecordFileTableAndStatus) {
  ServerPtr s = add_record("Склад", "127.0.0.52", 2222, "root");
  add_record("Соседний", "127.0.0.53");
  app().servers->save();
  app().refreshStatus();
  ModalWatcher w([&](QWidget* d) {
    auto e = entries(d);
    e[0]->clear();
    e[1]->setText(" 127.0.0.55 ");  // a new IP (the neighbour's is refused: ServersDeskOldList)
    e[2]->clear();
    e[3]->setText(" оператор ");
    e[4]->setText("новый");
    e[5]->setText(" админ ");
    e[6]->setText(" тайна ");
    button(d, "Сохранить")->click();
  });
  set_current_row(app(), 0);
  servers_tab_of(app())->editSelected();
  // The cleared name falls back to the trimmed IP, and the cleared port becomes 22 and not the
  // former 2222. The padded login, admin name and admin password lose their outer spaces.
  EXPECT_EQ(s->name(), "127.0.0.55");
  EXPECT_EQ(s->ip(), "127.0.0.55");
  EXPECT_EQ(s->snapshot()["port"], 22);
  EXPECT_EQ(s->login(), "оператор");
  EXPECT_EQ(s->password(), "новый");
  EXPECT_EQ(s->lm_admin(), "админ");
  EXPECT_EQ(s->lm_admin_password(), "тайна");
  EXPECT_EQ(status(), "Сервер 127.0.0.55 обновлён");
  const Json file = Json::parse(slurp(dir_.path() / "servers.json"));
  EXPECT_EQ(file[0]["ip"], "127.0.0.55");
  EXPECT_EQ(file[0]["lm_admin"], "админ");
  // The record in memory holds the admin password, as checked above, but its plain key must not
  // reach the file.
  EXPECT_FALSE(file[0].contains("lm_admin_password"));
  EXPECT_EQ(cell_text(app(), 0, kColName - 1), "127.0.0.55");
}

TEST_F(EditServer, CancelCloseEscapeAndEnterChangeNothing) {
  ServerPtr s = add_record("Склад", "127.0.0.54");
  app().servers->save();
  app().refreshStatus();
  const std::string before = slurp(dir_.path() / "servers.json");
  bool open_after_keys = false;
  // The first round sends the keys and then cancels, the second closes the window. The name is
  // changed in both, so a save by either way out would show in the record and in the file.
  for (int how = 0; how < 2; ++how) {
    ModalWatcher w([&](QWidget* d) {
      auto e = entries(d);
      e[0]->setText("Изменено");
      if (how == 0) {
        e[0]->setFocus();
        // Keys go both to a focused entry and to the dialog itself, because a QDialog by default
        // rejects on Escape and presses its default button on Enter.
        QTest::keyClick(e[0], Qt::Key_Return);
        QTest::keyClick(e[0], Qt::Key_Escape);
        QTest::keyClick(d, Qt::Key_Enter);
        open_after_keys = d->isVisible();
        button(d, "Отмена")->click();
      } else {
        d->close();  // the window's close button
      }
    });
    servers_tab_of(app())->editServer(servers_tab_of(app())->serverAt(0));
  }
  EXPECT_TRUE(open_after_keys) << "Enter and Escape have no meaning in the editor";
  EXPECT_EQ(s->name(), "Склад");
  EXPECT_EQ(slurp(dir_.path() / "servers.json"), before);
  EXPECT_EQ(status(), "Готов");
}

TEST_F(EditServer, RowWhoseServerIsGoneOpensNothing) {
  add_record("Склад", "127.0.0.55");
  app().refreshStatus();
  // No refresh is asked for after the removal, so the table row can still name a server that the
  // registry no longer has.
  app().servers->remove_ip("127.0.0.55");
  // Closes whatever opens, so that a wrongly opened editor fails the count below and does not
  // block the test.
  ModalWatcher w([](QWidget* d) { d->close(); });
  servers_tab_of(app())->editServer(servers_tab_of(app())->serverAt(0));
  set_current_row(app(), 0);
  servers_tab_of(app())->editSelected();
  // Gives a dialog opened late, from the event loop, the time to be counted.
  QTest::qWait(30);
  EXPECT_EQ(w.count(), 0);
}

}  // namespace
