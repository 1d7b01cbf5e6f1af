// Qt's own texts in Russian, and what screen readers see of the window.
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QRadioButton>

#include "gui/accessibility.h"
#include "gui/edit_server_dialog.h"
#include "gui/inn_dialog.h"
#include "gui/install_log_window.h"
#include "gui/translations.h"
#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Checks that Qt's own buttons and menus read Russian, and that controls, status line, log window
// and table present themselves properly to screen readers. The accessibility tests ask QAccessible
// for a widget's interface and compare its name or role with what is on screen. The central walk,
// expect_named_as_shown, collects the labels tied to entries, then goes through the widgets below
// a root, and its count lets each test make sure that the expected controls were really visited.
// Mnemonic ampersands are removed before texts are compared.
QString plain(QString s) { return s.remove(u'&'); }

TEST(QtTranslations, StandardButtonsReadRussian) {
  // Has to come before the boxes are built, since they take their button texts when they are
  // created. The translations apply to the whole application object, not just to this test.
  ASSERT_TRUE(installQtTranslations(*qApp));
  QMessageBox box(QMessageBox::Question, "Удаление", "Удалить?", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(plain(box.button(QMessageBox::Yes)->text()), "Да");
  EXPECT_EQ(plain(box.button(QMessageBox::No)->text()), "Нет");
  QMessageBox c(QMessageBox::Question, "t", "t", QMessageBox::Cancel);
  EXPECT_EQ(plain(c.button(QMessageBox::Cancel)->text()), "Отмена");

  QLineEdit entry;
  // The caller owns the menu that Qt creates here, hence the unique_ptr.
  std::unique_ptr<QMenu> menu(entry.createStandardContextMenu());
  QStringList items;
  // An action's text may carry its shortcut after a tab, as in "Копировать\tCtrl+C"; only the part
  // before the tab is kept.
  for (QAction* a : menu->actions()) items << plain(a->text().section(u'\t', 0, 0));
  EXPECT_TRUE(items.contains("Копировать")) << items.join("|").toStdString();
  EXPECT_TRUE(items.contains("Вставить")) << items.join("|").toStdString();
}

class Accessible : public AppFixture {};

QString name_of(QWidget* w) {
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  // A widget without an interface gives a text that no label has, so a comparison fails readably
  // instead of following a null pointer.
  return a ? a->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

bool inside_combo(QWidget* w) {
  // Starts at the parent, so a combo box that stands by itself is not counted as inside one and
  // still gets checked.
  for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
    if (qobject_cast<QComboBox*>(p)) return true;
  return false;
}

// Every control of `root` a user acts on is named for screen readers by
// what the user sees: a button or box by its text, an entry by the label
// that names it (or, without one, by a name of its own). Returns how many
// were checked.
int expect_named_as_shown(QWidget* root) {
  // Maps an entry to the spoken text of the label whose buddy it is. Labels without a buddy name
  // nothing and are left out.
  QHash<QWidget*, QString> label_of;
  for (QLabel* l : root->findChildren<QLabel*>())
    if (l->buddy()) label_of.insert(l->buddy(), spokenLabel(l->text()));
  int checked = 0;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    // A combo box's own entry and list are named through it, a table's
    // headings through the table.
    if (inside_combo(w) || qobject_cast<QHeaderView*>(w)) continue;
    // Names the widget by class, object name and window, because a failure inside the loop would
    // otherwise not tell which control it was.
    const std::string what = std::string(w->metaObject()->className()) + " \"" + w->objectName().toStdString() +
                             "\" in " + root->windowTitle().toStdString();
    if (qobject_cast<QPushButton*>(w) || qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      ++checked;
      // All three classes derive from QAbstractButton, so the cast holds and one comparison serves
      // them.
      EXPECT_EQ(name_of(w), spokenLabel(static_cast<QAbstractButton*>(w)->text())) << what;
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
               qobject_cast<QAbstractItemView*>(w)) {
      // Tables and lists arrive here as QAbstractItemView. A QHeaderView is one too, which is why
      // it has to be skipped before this point.
      ++checked;
      // Without a label any non-empty name will do; with one, the name has to equal the label's
      // text.
      EXPECT_FALSE(name_of(w).isEmpty()) << what;
      if (label_of.contains(w)) {
        EXPECT_EQ(name_of(w), label_of.value(w)) << what;
      }
    }
  }
  return checked;
}

// A single & marks the next letter as the mnemonic and is not spoken, a doubled one stands for a
// real ampersand, and one at the very end is dropped.
TEST(AccessibleLabels, SpokenWithoutMnemonics) {
  EXPECT_EQ(spokenLabel("Сервер:"), "Сервер:");
  EXPECT_EQ(spokenLabel("&Сохранить"), "Сохранить");
  EXPECT_EQ(spokenLabel("Чай && кофе"), "Чай & кофе");
  EXPECT_EQ(spokenLabel("x&"), "x");
}

TEST_F(Accessible, EveryControlIsNamedAsShown) {
  // A lower bound, so adding a control does not break the test, while a walk that finds hardly
  // anything does.
  EXPECT_GT(expect_named_as_shown(root_), 30);
  EXPECT_EQ(name_of(field<QComboBox>(check_tab_of(app()), "serverCombo")), "Сервер:");
  EXPECT_EQ(name_of(field<QLineEdit>(servers_tab_of(app()), "nameEdit")), "Название:");
  EXPECT_EQ(name_of(field<QLineEdit>(servers_tab_of(app()), "passwordEdit")), "Пароль:");
  EXPECT_EQ(name_of(field<QLineEdit>(settings_tab_of(app()), "tokenEdit")), "Токен X-API-KEY:");
  EXPECT_EQ(name_of(field<QLineEdit>(check_tab_of(app()), "codeEdit")), "Код маркировки (КМ) или КИ:");
  EXPECT_EQ(name_of(field<QCheckBox>(settings_tab_of(app()), "checkVersionsCheck")),
            "Проверять версии ЛМ ЧЗ на серверах");
  EXPECT_EQ(name_of(field<QPlainTextEdit>(check_tab_of(app()), "resultArea")), "Результат проверки");

  EditServerDialog editor(root_, add_record("Склад", "10.0.0.9"), window_of(app()).prompts());
  // The dialogs are counted exactly: adding or removing a control there means changing the number
  // here.
  EXPECT_EQ(expect_named_as_shown(editor.dialog()), 9);

  InnDialog inn(root_, "Склад", "10.0.0.9", "7700000000", window_of(app()).prompts());
  EXPECT_EQ(expect_named_as_shown(&inn), 3);
  EXPECT_EQ(name_of(inn.entry()), "Новый ИНН:");
}

// The status line is the status bar to a screen reader, named by the text
// it shows.
TEST_F(Accessible, StatusBarPresentsItsText) {
  QLabel* label = window_of(app()).statusBarLabel();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(label);
  ASSERT_NE(a, nullptr);
  // Qt presents a plain QLabel as static text, so this role has to be supplied by the program.
  EXPECT_EQ(a->role(), QAccessible::StatusBar);
  EXPECT_EQ(a->text(QAccessible::Name), "Готов");
  window_of(app()).set_status(QStringLiteral("Проверка Склад..."));
  // Asked through the interface obtained before the change: the name has to follow the label's
  // current text and not a copy taken earlier.
  EXPECT_EQ(a->text(QAccessible::Name), "Проверка Склад...");
  EXPECT_EQ(name_of(label), "Проверка Склад...");
}

TEST(AccessibleInstallLog, IsANamedWindowWithNamedParts) {
  auto* w = new InstallLogWindow(std::make_shared<AnswerQueue>());
  w->show();
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Window);
  EXPECT_EQ(a->text(QAccessible::Name), "Установка модуля");
  EXPECT_EQ(name_of(w->entry()), "Ответ установщику:");
  EXPECT_EQ(name_of(w->logArea()), "Журнал установки");
  EXPECT_EQ(expect_named_as_shown(w), 6);  // log, entry, "Отправить", "⏎ Enter", "Прервать", "Закрыть"
  // The parts are reachable from the window's interface.
  QStringList names;
  // Goes through the direct children only, so the log and the entry have to be found at the first
  // level below the window.
  for (int i = 0; i < a->childCount(); ++i) names << a->child(i)->text(QAccessible::Name);
  EXPECT_TRUE(names.contains("Журнал установки")) << names.join('|').toStdString();
  EXPECT_TRUE(names.contains("Ответ установщику:")) << names.join('|').toStdString();
  w->close();
}

TEST_F(Accessible, TableExposesHeadingsAndCells) {
  add_record("Склад", "127.0.0.60");
  app().refreshStatus();
  QApplication::processEvents();  // the view lays out its rows lazily
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(table_of(app()));
  ASSERT_NE(a, nullptr);
  QAccessibleTableInterface* t = a->tableInterface();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->columnCount(), 13);
  EXPECT_EQ(t->rowCount(), 1);
  // Row and column count from zero here, so column 1 is the address.
  QAccessibleInterface* cell = t->cellAt(0, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name), "127.0.0.60");
  QAccessibleTableCellInterface* ci = cell->tableCellInterface();
  ASSERT_NE(ci, nullptr);
  // The heading is reached from the cell itself, as a screen reader does to announce the column.
  // Exactly one heading has to belong to it.
  const auto headers = ci->columnHeaderCells();
  ASSERT_EQ(headers.size(), 1);
  EXPECT_EQ(headers[0]->text(QAccessible::Name), "IP-адрес");
}

}  // namespace
