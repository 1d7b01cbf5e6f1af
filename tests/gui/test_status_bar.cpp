// The status bar between operations and the selected row: an operation's
// progress text stays while it runs, whatever row is selected or left, and a
// failed row's reason shows when no operation runs.
#include <QItemSelectionModel>

#include "gui_fixture.h"
#include "probe_status_util.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

class StatusBarGui : public AppFixture {
 protected:
  void select_row(int row) {
    QAbstractItemView* t = table_of(app());
    t->selectionModel()->select(t->model()->index(row, 0),
                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  }
  void deselect() { table_of(app())->selectionModel()->clearSelection(); }
};

TEST_F(StatusBarGui, ProgressTextOutranksTheSelectedRowsReason) {
  const std::string reason = "Сервер отказал в подключении: порт закрыт";
  add_record("Склад", "127.0.0.61");
  add_record("Касса", "127.0.0.62");
  app().status_cache.put("127.0.0.61", probe_failed(reason));
  app().refreshStatus();
  const QString failure = QStringLiteral("Склад: ") + QString::fromStdString(reason);

  // No operation runs: selecting shows the reason, leaving gives "Готов".
  select_row(0);
  EXPECT_EQ(status(), failure);
  deselect();
  EXPECT_EQ(status(), QStringLiteral("Готов"));

  // An operation runs: neither selecting nor leaving the row touches its text.
  for (const QString& progress : {QStringLiteral("Изменение ИНН на 127.0.0.62..."), QStringLiteral("Проверка 1/2…")}) {
    SCOPED_TRACE(progress.toStdString());
    window_of(app()).set_status(progress);
    select_row(0);
    EXPECT_EQ(status(), progress);
    select_row(1);
    EXPECT_EQ(status(), progress);
    select_row(0);
    deselect();
    EXPECT_EQ(status(), progress);
    // The reason of a row selected meanwhile shows once nothing runs.
    select_row(0);
    window_of(app()).set_status(QStringLiteral("Готов"));
    EXPECT_EQ(status(), QStringLiteral("Готов"));
    select_row(1);
    select_row(0);
    EXPECT_EQ(status(), failure);
    deselect();
    EXPECT_EQ(status(), QStringLiteral("Готов"));
  }

  // A result (no ellipsis) is replaced by the reason of a row selected after it.
  window_of(app()).set_status(QStringLiteral("Проверка завершена"));
  select_row(0);
  EXPECT_EQ(status(), failure);
}

}  // namespace
