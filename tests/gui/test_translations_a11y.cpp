// Qt's own texts in Russian, and what screen readers see of the window.
#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>

#include "gui/translations.h"
#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

QString plain(QString s) { return s.remove(u'&'); }

TEST(QtTranslations, StandardButtonsReadRussian) {
  ASSERT_TRUE(install_qt_translations(*qApp));
  QMessageBox box(QMessageBox::Question, "Удаление", "Удалить?", QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(plain(box.button(QMessageBox::Yes)->text()), "Да");
  EXPECT_EQ(plain(box.button(QMessageBox::No)->text()), "Нет");
  QMessageBox c(QMessageBox::Question, "t", "t", QMessageBox::Cancel);
  EXPECT_EQ(plain(c.button(QMessageBox::Cancel)->text()), "Отмена");

  QLineEdit entry;
  std::unique_ptr<QMenu> menu(entry.createStandardContextMenu());
  QStringList items;
  for (QAction* a : menu->actions()) items << plain(a->text().section(u'\t', 0, 0));
  EXPECT_TRUE(items.contains("Копировать")) << items.join("|").toStdString();
  EXPECT_TRUE(items.contains("Вставить")) << items.join("|").toStdString();
}

class Accessible : public AppFixture {};

TEST_F(Accessible, EveryEntryComboAndCheckBoxHasAName) {
  QList<QWidget*> controls;
  for (auto* w : root_->findChildren<QLineEdit*>()) controls << w;
  for (auto* w : root_->findChildren<QComboBox*>()) controls << w;
  for (auto* w : root_->findChildren<QCheckBox*>()) controls << w;
  ASSERT_FALSE(controls.isEmpty());
  for (QWidget* w : controls) {
    // An editable combo box's own line edit is named through the combo box.
    if (qobject_cast<QComboBox*>(w->parentWidget())) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(a->text(QAccessible::Name).isEmpty()) << w->metaObject()->className() << " "
                                                       << w->objectName().toStdString();
  }
  auto name = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
  EXPECT_EQ(name(field<QLineEdit>(servers_tab_of(app()), "nameEdit")), "Название");
  EXPECT_EQ(name(field<QLineEdit>(servers_tab_of(app()), "passwordEdit")), "Пароль");
  EXPECT_EQ(name(field<QLineEdit>(settings_tab_of(app()), "tokenEdit")), "Токен X-API-KEY");
  EXPECT_EQ(name(field<QCheckBox>(settings_tab_of(app()), "checkVersionsCheck")), "Проверять версии ЛМ ЧЗ на серверах");
}

TEST_F(Accessible, TableExposesHeadingsAndCells) {
  add_record("Склад", "127.0.0.60");
  app().refresh_status();
  QApplication::processEvents();  // the view lays out its rows lazily
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(table_of(app()));
  ASSERT_NE(a, nullptr);
  QAccessibleTableInterface* t = a->tableInterface();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->columnCount(), 12);
  EXPECT_EQ(t->rowCount(), 1);
  QAccessibleInterface* cell = t->cellAt(0, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name), "127.0.0.60");
  QAccessibleTableCellInterface* ci = cell->tableCellInterface();
  ASSERT_NE(ci, nullptr);
  const auto headers = ci->columnHeaderCells();
  ASSERT_EQ(headers.size(), 1);
  EXPECT_EQ(headers[0]->text(QAccessible::Name), "IP-адрес");
}

}  // namespace
