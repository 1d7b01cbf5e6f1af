// The servers tab driven through the real window: the add form, the table's
// rows, clicks on its cells, the delete confirmation and the help box.
#include <QAccessible>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include "gui/form_widgets.h"
#include "gui/inn_dialog.h"
#include "gui/servers_table.h"
#include "gui/servers_tree.h"
#include "gui_fixture.h"
#include "probe_status_util.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

class ServersTabGui : public AppFixture {};

QString row_tag(App& app, int row, int i) { return cell_index(app, row, 0).data(Qt::UserRole).toStringList().value(i); }

TEST_F(ServersTabGui, TypingIntoTheFormAndPressingAddCreatesTheServer) {
  type_text(field<QLineEdit>(servers_tab_of(app()), "nameEdit"), "Касса 1");
  type_text(field<QLineEdit>(servers_tab_of(app()), "ipEdit"), "127.0.0.2");
  field<QLineEdit>(servers_tab_of(app()), "portEdit")->selectAll();
  type_text(field<QLineEdit>(servers_tab_of(app()), "portEdit"), " 2222 ");
  type_text(field<QLineEdit>(servers_tab_of(app()), "loginEdit"), "оператор");
  type_text(field<QLineEdit>(servers_tab_of(app()), "passwordEdit"), "секрет");
  EXPECT_EQ(field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->displayText(), "******");

  SeenBox stray;
  ModalWatcher unexpected(answer_box(stray));
  QTest::mouseClick(button_by_text(root_, "➕ Добавить"), Qt::LeftButton);
  EXPECT_EQ(unexpected.count(), 0);

  const auto list = app().servers->list();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->name(), "Касса 1");
  EXPECT_EQ(list[0]->ip(), "127.0.0.2");
  EXPECT_EQ(list[0]->snapshot()["port"], 2222);
  EXPECT_EQ(list[0]->login(), "оператор");
  EXPECT_EQ(list[0]->password(), "секрет");

  const Json file = Json::parse(slurp(dir_.path() / "servers.json"));
  ASSERT_EQ(file.size(), 1u);
  std::vector<std::string> keys;
  for (auto it = file[0].begin(); it != file[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "ip", "port", "login", "comment", "last_check", "lm_admin"}));

  EXPECT_EQ(field<QLineEdit>(servers_tab_of(app()), "nameEdit")->text(), "");
  EXPECT_EQ(field<QLineEdit>(servers_tab_of(app()), "ipEdit")->text(), "");
  EXPECT_EQ(field<QLineEdit>(servers_tab_of(app()), "portEdit")->text(), "22");
  EXPECT_EQ(field<QLineEdit>(servers_tab_of(app()), "loginEdit")->text(), "");
  EXPECT_EQ(field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->text(), "");
  EXPECT_EQ(status(), "Добавлен сервер Касса 1 (127.0.0.2)");
  ASSERT_EQ(row_count(app()), 1);
  EXPECT_EQ(cell_text(app(), 0, 0), "Касса 1");
}

// The add form is one row: each label, then its entry, in the given order,
// then the button; entries are as wide as their number of characters.
TEST_F(ServersTabGui, AddFormRowOrderAndWidths) {
  QWidget* tab = servers_tab_of(app());
  auto x_of = [&](QWidget* w) { return w->mapTo(tab, QPoint(0, 0)).x(); };
  const struct {
    const char* label;
    QLineEdit* entry;
    int chars;
  } fields[] = {{"Название:", field<QLineEdit>(servers_tab_of(app()), "nameEdit"), 15},
                {"IP:", field<QLineEdit>(servers_tab_of(app()), "ipEdit"), 15},
                {"Порт:", field<QLineEdit>(servers_tab_of(app()), "portEdit"), 6},
                {"Логин:", field<QLineEdit>(servers_tab_of(app()), "loginEdit"), 12},
                {"Пароль:", field<QLineEdit>(servers_tab_of(app()), "passwordEdit"), 12}};
  int last = -1;
  const int y = field<QLineEdit>(servers_tab_of(app()), "nameEdit")->mapTo(tab, QPoint(0, field<QLineEdit>(servers_tab_of(app()), "nameEdit")->height() / 2)).y();
  for (const auto& f : fields) {
    SCOPED_TRACE(f.label);
    QLabel* label = nullptr;
    for (auto* l : tab->findChildren<QLabel*>())
      if (l->text() == QString::fromUtf8(f.label)) label = l;
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->buddy(), f.entry);
    EXPECT_GT(x_of(label), last);
    EXPECT_GT(x_of(f.entry), x_of(label));
    last = x_of(f.entry);
    const QRect r(f.entry->mapTo(tab, QPoint(0, 0)), f.entry->size());
    EXPECT_TRUE(r.top() <= y && y <= r.bottom()) << "one row";
    const int digit = f.entry->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    EXPECT_GE(f.entry->width(), digit * f.chars);
    EXPECT_LT(f.entry->width(), digit * (f.chars + 3));
  }
  EXPECT_GT(x_of(button_by_text(tab, "➕ Добавить")), last);
  EXPECT_EQ(field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->echoMode(), QLineEdit::Password);
}

// Enter in any entry of the add form adds, with the button's checks; Enter
// in the INN dialog's entry saves, with its checks.
TEST_F(ServersTabGui, EnterInTheAddFormAddsAndInTheInnEntrySaves) {
  QWidget* tab = servers_tab_of(app());
  SeenBox box;
  {
    ModalWatcher w(answer_box(box));
    type_text(field<QLineEdit>(tab, "ipEdit"), "127.0.0.40");
    QTest::keyClick(field<QLineEdit>(tab, "ipEdit"), Qt::Key_Return);
  }
  EXPECT_EQ(box.text, "IP, логин и пароль обязательны");
  EXPECT_TRUE(app().servers->list().empty());
  type_text(field<QLineEdit>(tab, "loginEdit"), "admin");
  type_text(field<QLineEdit>(tab, "passwordEdit"), "секрет");
  QTest::keyClick(field<QLineEdit>(tab, "passwordEdit"), Qt::Key_Enter);
  ASSERT_EQ(app().servers->list().size(), 1u);
  EXPECT_EQ(app().servers->list()[0]->ip(), "127.0.0.40");
  EXPECT_EQ(status(), "Добавлен сервер 127.0.0.40 (127.0.0.40)");

  QString saved;
  InnDialog dialog(root_, "Склад", "127.0.0.40", "7700000001", window_of(app()).prompts());
  QObject::connect(&dialog, &InnDialog::innChosen, [&](const QString& v) { saved = v; });
  dialog.show();
  SeenBox empty;
  {
    ModalWatcher w(answer_box(empty));
    QTest::keyClick(dialog.entry(), Qt::Key_Return);
  }
  EXPECT_EQ(empty.text, kMsgInnEmpty);
  EXPECT_TRUE(dialog.isVisible());
  type_text(dialog.entry(), "7707083893");
  QTest::keyClick(dialog.entry(), Qt::Key_Return);
  EXPECT_EQ(saved, "7707083893");
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(ServersTabGui, AddFormValidation) {
  add_record("Старый", "127.0.0.3");
  struct {
    const char *name, *ip, *port, *login, *password;
    const char* error;  // nullptr: accepted
    int port_stored;
  } cases[] = {
      {"", "", "22", "u", "p", "IP, логин и пароль обязательны", 0},
      {"", "127.0.0.9", "22", "", "p", "IP, логин и пароль обязательны", 0},
      {"", "127.0.0.9", "22", "u", "   ", "IP, логин и пароль обязательны", 0},
      {"", "127.0.0.9", "0", "u", "p", "Порт должен быть числом от 1 до 65535", 0},
      {"", "127.0.0.9", "65536", "u", "p", "Порт должен быть числом от 1 до 65535", 0},
      {"", "127.0.0.9", "-22", "u", "p", "Порт должен быть числом от 1 до 65535", 0},
      {"", "127.0.0.9", "22a", "u", "p", "Порт должен быть числом от 1 до 65535", 0},
      {"Другой", " 127.0.0.3 ", "2200", "u", "p", "Сервер с IP 127.0.0.3 уже добавлен", 0},
      {"", " 127.0.0.10 ", "", "u", "p", nullptr, 22},
      {"", "127.0.0.11", "+65535", "u", "p", nullptr, 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ip) + " / " + c.port + " / " + c.password);
    field<QLineEdit>(servers_tab_of(app()), "nameEdit")->setText(QString::fromUtf8(c.name));
    field<QLineEdit>(servers_tab_of(app()), "ipEdit")->setText(QString::fromUtf8(c.ip));
    field<QLineEdit>(servers_tab_of(app()), "portEdit")->setText(QString::fromUtf8(c.port));
    field<QLineEdit>(servers_tab_of(app()), "loginEdit")->setText(QString::fromUtf8(c.login));
    field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->setText(QString::fromUtf8(c.password));
    const size_t before = app().servers->list().size();
    SeenBox box;
    {
      ModalWatcher w(answer_box(box));
      QTest::mouseClick(button_by_text(root_, "➕ Добавить"), Qt::LeftButton);
    }
    if (c.error) {
      ASSERT_TRUE(box.seen);
      EXPECT_EQ(box.title, "Ошибка");
      EXPECT_EQ(box.text, QString::fromUtf8(c.error));
      EXPECT_EQ(box.icon, QMessageBox::Critical);
      EXPECT_EQ(box.parent, root_);
      EXPECT_EQ(app().servers->list().size(), before);
      EXPECT_EQ(field<QLineEdit>(servers_tab_of(app()), "ipEdit")->text(), QString::fromUtf8(c.ip)) << "the form keeps what was typed";
    } else {
      EXPECT_FALSE(box.seen) << box.text.toStdString();
      ASSERT_EQ(app().servers->list().size(), before + 1);
      const ServerPtr s = app().servers->list().back();
      EXPECT_EQ(s->name(), s->ip()) << "an empty name becomes the IP";
      EXPECT_EQ(s->port(), c.port_stored);
    }
  }
}

TEST_F(ServersTabGui, TableShowsEveryStateWithItsTagsAndColours) {
  add_record("Новый", "127.0.0.20", 22, "a");
  add_record("Упал", "127.0.0.21", 2201, "b");
  add_record("Онлайн", "127.0.0.22", 22, "c");
  add_record("Без сети", "127.0.0.23", 22, "d");
  add_record("Пустой", "127.0.0.24", 22, "e");
  add_record("ИНН", "127.0.0.25", 22, "f");
  app().status_cache.put("127.0.0.21", probe_failed());
  app().status_cache.put("127.0.0.22", test::installed_status("2.6.0-848", "7700000001", true));
  app().status_cache.put("127.0.0.23", test::installed_status("2.5.0-1", "—", false));
  app().status_cache.put("127.0.0.24", test::absent_status("—", true));
  app().status_cache.put("127.0.0.25", test::inn_only_status("7707083893"));
  app().latest_lm_info.set({"2.6.0-848", "https://127.0.0.1:9/p.deb"});
  app().refreshStatus();

  const QStringList expected[] = {
      {"Новый", "127.0.0.20", "22", "a", "—", "Не проверено", "", "2.6.0-848", "", "—", "✏️", "🗑️", "↻"},
      {"Упал", "127.0.0.21", "2201", "b", "Нет", "Ошибка", "", "2.6.0-848", "", "—", "✏️", "🗑️", "↻"},
      {"Онлайн", "127.0.0.22", "22", "c", "Да", "2.6.0-848", "", "2.6.0-848", "7700000001", "Да", "✏️", "🗑️", "↻"},
      {"Без сети", "127.0.0.23", "22", "d", "Да", "2.5.0-1", "", "2.6.0-848", "—", "Нет", "✏️", "🗑️", "↻ ⚠"},
      {"Пустой", "127.0.0.24", "22", "e", "Да", "Не установлен", "", "2.6.0-848", "—", "Да", "✏️", "🗑️", "↻ ⚠"},
      {"ИНН", "127.0.0.25", "22", "f", "Нет", "Не проверено", "", "2.6.0-848", "7707083893", "—", "✏️", "🗑️", "↻"},
  };
  const char* tags[] = {"pending", "fail", "ok", "ok", "ok", "fail"};
  const char* colours[] = {"#6e7781", "#cf222e", "#1a7f37", "#1a7f37", "#1a7f37", "#cf222e"};
  ASSERT_EQ(row_count(app()), 6);
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    QStringList cells;
    for (int c = 0; c < kServerColumns; ++c) {
      const QModelIndex cell = cell_index(app(), r, c);
      cells << cell.data().toString();
      EXPECT_EQ(cell.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
      EXPECT_EQ(cell.data(Qt::ForegroundRole).value<QBrush>().color().name(), colours[r]);
    }
    EXPECT_EQ(cells, expected[r]);
    EXPECT_EQ(row_tag(app(), r, 0), expected[r][1]);
    EXPECT_EQ(row_tag(app(), r, 1), tags[r]);
  }

  // A redraw clears the selection.
  set_current_row(app(), 2);
  ASSERT_EQ(selected_count(app()), 1);
  window_of(app()).refresh_status_text();
  EXPECT_EQ(selected_count(app()), 0);
}

TEST_F(ServersTabGui, EmptyRegistryStillStartsThePreload) {
  // The fixture waited for it: the start-up redraw found no release
  // information, so a worker read the (closed) page and left an empty version.
  EXPECT_EQ(row_count(app()), 0);
  const auto info = app().latest_lm_info.get();
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->version, "");
  EXPECT_EQ(status(), "Готов");
}

TEST_F(ServersTabGui, TableShape) {
  ServersTree* t = table_of(app());
  ASSERT_EQ(t->model()->columnCount(), kServerColumns);
  const QStringList headings{"Название", "IP-адрес", "Порт", "Логин",    "SSH", "Версия модуля", "Служба",
                             "Актуальная версия", "ИНН", "Интернет", "✏️", "🗑️", "↻"};
  const int widths[] = {120, 140, 60, 100, 80, 120, 110, 120, 100, 80, 50, 50, 60};
  const QStringList ids{"name", "ip", "port", "login", "status", "version", "service",
                        "lm_version", "inn", "internet", "act_edit", "act_del", "act_upd"};
  for (int c = 0; c < kServerColumns; ++c) {
    EXPECT_EQ(t->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
    EXPECT_EQ(t->model()->headerData(c, Qt::Horizontal, kColumnIdRole).toString(), ids[c]);
  }
  // With less room than the initial widths need, every column gives up the
  // same share of what it has beyond its heading, so that all of them, the
  // action ones too, stay in view...
  {
    ServersTree narrow;
    narrow.setModel(t->model());
    narrow.setBaseWidths({widths, widths + kServerColumns});
    narrow.resize(900 + 2 * narrow.frameWidth(), 300);
    narrow.show();
    QApplication::processEvents();
    int sum = 0;
    for (int c = 0; c < kServerColumns; ++c) {
      sum += narrow.columnWidth(c);
      EXPECT_LE(narrow.columnWidth(c), std::max(widths[c], narrow.header()->fontMetrics().horizontalAdvance(headings[c]) + 30)) << c;
      EXPECT_GE(narrow.columnWidth(c), narrow.header()->fontMetrics().horizontalAdvance(headings[c]) + 8) << c;
    }
    EXPECT_EQ(sum, narrow.viewport()->width());
    EXPECT_FALSE(narrow.horizontalScrollBar()->isVisible());
  }
  // ...in the full-size window every heading fits and nothing scrolls...
  root_->resize(1250, 700);
  QApplication::processEvents();
  for (int c = 0; c < 10; ++c)
    EXPECT_GE(t->columnWidth(c), t->header()->fontMetrics().horizontalAdvance(headings[c]) + 8) << c;
  EXPECT_FALSE(t->horizontalScrollBar()->isVisible()) << "the columns fit the full-size window";
  // ...and a wider one shares its extra width in proportion.
  root_->resize(1400, 700);
  QApplication::processEvents();
  const double factor = t->viewport()->width() / 1190.0;
  ASSERT_GT(factor, 1.12);
  for (int c = 0; c + 1 < kServerColumns; ++c) EXPECT_NEAR(t->columnWidth(c), widths[c] * factor, 1.0) << c;
  EXPECT_FALSE(t->rootIsDecorated());
  EXPECT_FALSE(t->horizontalScrollBar()->isVisible()) << "the columns fit the full-size window";

  // Twelve rows fit without scrolling.
  for (int i = 0; i < 12; ++i) add_record("s" + std::to_string(i), "127.0.1." + std::to_string(i));
  app().refreshStatus();
  root_->resize(1250, 700);
  QApplication::processEvents();
  const QRect last = row_rect(app(), 11);
  EXPECT_TRUE(t->viewport()->rect().contains(last)) << last.bottom() << " > " << t->viewport()->height();
  EXPECT_FALSE(t->verticalScrollBar()->isVisible()) << "twelve rows need no scroll bar";
#ifndef _WIN32
  // Action cells use the colour pictograph font (Windows has none to use).
  EXPECT_EQ(cell_index(app(), 0, kColEdit - 1).data(Qt::FontRole).value<QFont>().families().value(0), "Noto Color Emoji");
#endif
}

TEST_F(ServersTabGui, ButtonRowOrderWithHelpAtTheRight) {
  const QStringList order{"🔄 Проверить все",       "⬇️ Установить выбранный", "⬇️ Установить все",
                          "🔄 Обновить ЛМ на выбранном", "🔄 Обновить ЛМ на всех", "📥 Проверить обновления",
                          "✏️ Изменить ИНН",       "❓ Помощь"};
  int last_x = -1;
  for (const QString& text : order) {
    SCOPED_TRACE(text.toStdString());
    QPushButton* b = button_by_text(servers_tab_of(app()), text);
    ASSERT_NE(b, nullptr);
    const int x = b->mapTo(servers_tab_of(app()), QPoint(0, 0)).x();
    EXPECT_GT(x, last_x);
    EXPECT_GE(b->width(), b->sizeHint().width()) << "the text is not cut";
    last_x = x;
  }
  // The row fits the window at its initial width, so nothing widens it.
  EXPECT_LE(root_->minimumSizeHint().width(), 1250);
  EXPECT_EQ(root_->width(), 1250);
  QPushButton* help = button_by_text(servers_tab_of(app()), "❓ Помощь");
  EXPECT_GT(help->mapTo(servers_tab_of(app()), QPoint(help->width(), 0)).x(), servers_tab_of(app())->width() - 30);
  EXPECT_EQ(QString("⬇️ Установить все").toUcs4().mid(0, 2), (QList<uint>{0x2B07, 0xFE0F}));
}

// In the narrow window no column is narrower than its heading; a cell too
// narrow for its text has the whole text as its tooltip, after the row's
// failure reason when there is one.
TEST_F(ServersTabGui, NarrowColumnsKeepTheirHeadingsAndCutCellsTellTheirText) {
  const QString name = QStringLiteral("Магазин 12 — очень длинное название торговой точки на окраине");
  const QString ip = QStringLiteral("fe80::1234:5678:9abc:def0%enp3s0");
  add_record(name.toStdString(), ip.toStdString(), 22, "очень_длинный_логин_пользователя");
  add_record("Касса", "127.0.0.5");
  const QString reason = QStringLiteral("Сервер отказал в подключении: порт закрыт");
  app().status_cache.put(ip.toStdString(), probe_failed(reason.toStdString()));
  app().refreshStatus();
  root_->resize(1024, 600);
  QApplication::processEvents();
  ServersTree* t = table_of(app());
  for (int c = 0; c < kServerColumns; ++c) {
    SCOPED_TRACE(c);
    if (c < kColEdit - 1) {
      EXPECT_GE(t->columnWidth(c), t->header()->fontMetrics().horizontalAdvance(t->model()->headerData(c, Qt::Horizontal).toString()) + 8);
    }
  }
  auto tip = [&](int row, int column) { return t->cellToolTip(t->model()->index(row, column - 1)); };
  const QString login = QStringLiteral("очень_длинный_логин_пользователя");
  EXPECT_EQ(tip(0, kColName), reason + "\n" + name);
  EXPECT_EQ(tip(0, kColIp), reason + "\n" + ip);
  EXPECT_EQ(tip(0, kColLogin), reason + "\n" + login);
  EXPECT_EQ(tip(0, kColPort), reason);
  EXPECT_EQ(tip(1, kColName), QString());
  EXPECT_EQ(tip(1, kColIp), QString());
  EXPECT_EQ(cell_tip(app(), 0, kColName - 1), reason) << "the row's own tooltip stays the reason";
  // The tooltip the table shows when the pointer rests on the cell.
  const QPoint at = cell_centre(0, kColName);
  QHelpEvent help(QEvent::ToolTip, at, t->viewport()->mapToGlobal(at));
  QApplication::sendEvent(t->viewport(), &help);
  EXPECT_EQ(QToolTip::text(), reason + "\n" + name);
  QToolTip::hideText();
}

// The table draws its cells' text from remembered layouts; what it draws is
// what the style draws: every state colour, a selected row, and a cut cell
// (which the style draws itself, with its "…").
TEST_F(ServersTabGui, RowsLookAsTheStyleDrawsThem) {
  add_record("Магазин 12 — очень длинное название торговой точки на окраине", "127.0.0.5", 2222, "admin");
  add_record("Склад", "127.0.0.6");
  add_record("Офис", "127.0.0.7", 22, "оператор");
  app().status_cache.put("127.0.0.5", test::installed_status("2.6.0-848", "7707083893", true));
  app().status_cache.put("127.0.0.6", probe_failed());
  app().latest_lm_info.set({"2.6.0-848", ""});
  app().refreshStatus();
  ServersTree* t = table_of(app());
  select_row(app(), 2);
  QApplication::processEvents();

  // The style's own drawing of every text cell, rows as high as the table's.
  struct StyleDrawn : QStyledItemDelegate {
    explicit StyleDrawn(ServersTree* tree) : QStyledItemDelegate(tree), tree_(tree) {}
    QSize sizeHint(const QStyleOptionViewItem& o, const QModelIndex& i) const override {
      return {QStyledItemDelegate::sizeHint(o, i).width(), tree_->rowHeight()};
    }
    ServersTree* tree_;
  };
  const QImage ours = t->viewport()->grab().toImage();
  QAbstractItemDelegate* own = t->itemDelegate();
  StyleDrawn plain(t);
  t->setItemDelegate(&plain);
  QApplication::processEvents();
  const QImage theirs = t->viewport()->grab().toImage();
  t->setItemDelegate(own);
  ASSERT_EQ(ours.size(), theirs.size());
  for (int row = 0; row < 3; ++row)
    for (int c = 1; c <= kServerColumns; ++c) {
      if (c == kColEdit || c == kColDelete) continue;  // pictographs: drawn from their pictures
      SCOPED_TRACE(std::to_string(row) + "/" + std::to_string(c));
      const QRect cell = t->visualRect(t->model()->index(row, c - 1));
      EXPECT_EQ(ours.copy(cell), theirs.copy(cell));
    }
}

// A fleet longer than the table shows a vertical scroll bar, at full size
// and in the narrow window, and its last row scrolls into view.
TEST_F(ServersTabGui, LongFleetShowsAScrollBarAndTheLastRowIsReachable) {
  for (int i = 1; i <= 40; ++i) add_record("Касса " + std::to_string(i), "127.0.3." + std::to_string(i));
  app().refreshStatus();
  ServersTree* t = table_of(app());
  ASSERT_EQ(row_count(app()), 40);
  for (const QSize size : {QSize(1250, 700), QSize(1024, 600)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    root_->resize(size);
    // The bar shows or hides in a queued call after the layout: wait for it.
    QScrollBar* bar = t->verticalScrollBar();
    EXPECT_TRUE(QTest::qWaitFor([&] { return bar->isVisible() && bar->maximum() > 0; }, 10000));
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_GT(row_rect(app(), 39).bottom(), t->viewport()->height());
    bar->setValue(bar->maximum());
    QApplication::processEvents();
    const QRect last = row_rect(app(), 39);
    EXPECT_GE(last.top(), 0);
    EXPECT_LE(last.bottom(), t->viewport()->height()) << "the last row in view";
    EXPECT_EQ(t->indexAt(QPoint(5, last.center().y())).siblingAtColumn(kColName - 1).data().toString(), "Касса 40");
    bar->setValue(0);
  }
}

// The window can be made as small as 1024 x 600 and smaller: the action
// buttons wrap onto a second line with help still at the right, and the
// action columns stay in view, or in reach of the sideways scroll bar.
TEST_F(ServersTabGui, NarrowWindowKeepsEveryButtonAndColumnReachable) {
  EXPECT_EQ(root_->size(), QSize(1250, 700));
  for (int i = 0; i < 12; ++i) add_record("s" + std::to_string(i), "127.0.2." + std::to_string(i));
  app().refreshStatus();
  EXPECT_LE(root_->minimumSizeHint().width(), 1024);
  EXPECT_LE(root_->minimumSizeHint().height(), 600);
  QWidget* tab = servers_tab_of(app());
  ServersTree* t = table_of(app());
  QPushButton* help = button_by_text(tab, "❓ Помощь");
  QPushButton* first = button_by_text(tab, "🔄 Проверить все");
  QPushButton* last = button_by_text(tab, "✏️ Изменить ИНН");
  // At 1024 x 600, and at the smallest size the window allows.
  for (const QSize size : {root_->minimumSizeHint(), QSize(1024, 600)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    root_->resize(size);
    QApplication::processEvents();
    ASSERT_EQ(root_->size(), size);

    const QRect table(t->mapTo(tab, QPoint(0, 0)), t->size());
    QList<QRect> seen;
    for (QPushButton* b : tab->findChildren<QPushButton*>()) {
      SCOPED_TRACE(b->text().toStdString());
      const QRect r(b->mapTo(tab, QPoint(0, 0)), b->size());
      EXPECT_TRUE(b->isVisible());
      EXPECT_TRUE(tab->rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
      EXPECT_GE(b->width(), b->sizeHint().width()) << "the text is not cut";
      EXPECT_FALSE(r.intersects(table));
      for (const QRect& o : seen) EXPECT_FALSE(r.intersects(o));
      seen << r;
    }
    EXPECT_GT(help->mapTo(tab, QPoint(help->width(), 0)).x(), tab->width() - 30);
    EXPECT_EQ(help->mapTo(tab, QPoint(0, 0)).y(), first->mapTo(tab, QPoint(0, 0)).y());
    EXPECT_GT(last->mapTo(tab, QPoint(0, 0)).y(), first->mapTo(tab, QPoint(0, 0)).y()) << "the row wrapped";

    // At 1024 pixels every column is in view as it is, the action ones
    // too; narrower, the table scrolls sideways. Either way the rows above
    // the scroll bar are a few at the least, and each action column scrolls
    // into view and answers a click.
    if (size.width() >= 1024) {
      EXPECT_FALSE(t->horizontalScrollBar()->isVisible());
      EXPECT_TRUE(t->viewport()->rect().contains(cell_centre(0, kColUpdate)));
    }
    EXPECT_LE(row_rect(app(), ServersTree::kLeastRows - 1).bottom(), t->viewport()->rect().bottom());
    for (int column : {kColEdit, kColDelete, kColUpdate}) {
      t->scrollTo(t->model()->index(0, column - 1));
      QApplication::processEvents();
      EXPECT_TRUE(t->viewport()->rect().contains(cell_centre(0, column))) << column;
    }
  }
  t->scrollTo(t->model()->index(0, kColDelete - 1));
  SeenBox box;
  {
    ModalWatcher w(answer_box(box, QMessageBox::No));
    click_cell(0, kColDelete);
  }
  EXPECT_EQ(box.text, "Удалить сервер s0?");

  // Back at full size: one line of buttons, no sideways scrolling.
  root_->resize(1250, 700);
  QApplication::processEvents();
  EXPECT_EQ(last->mapTo(tab, QPoint(0, 0)).y(), first->mapTo(tab, QPoint(0, 0)).y());
  EXPECT_FALSE(t->horizontalScrollBar()->isVisible());

  // The code entry of the check tab is 80 digits wide at full size and gives
  // way in the narrow window, where its buttons stay whole and in view.
  QWidget* check = check_tab_of(app());
  window_of(app()).tabs()->setCurrentWidget(check);
  QApplication::processEvents();
  auto* code = field<QLineEdit>(check, "codeEdit");
  EXPECT_EQ(code->width(), code->maximumWidth());
  root_->resize(1024, 600);
  QApplication::processEvents();
  EXPECT_LT(code->width(), code->maximumWidth());
  for (QPushButton* b : check->findChildren<QPushButton*>()) {
    if (!b->isVisible()) continue;
    const QRect r(b->mapTo(check, QPoint(0, 0)), b->size());
    EXPECT_TRUE(check->rect().contains(r)) << b->text().toStdString();
    EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
  }
}

TEST_F(ServersTabGui, DeleteCellAsksAndRemovesOnYesOnly) {
  add_record("Первый", "127.0.0.30");
  add_record("Второй", "127.0.0.31");
  add_record("Второй-дубль", "127.0.0.31");
  app().status_cache.put("127.0.0.31", test::installed_status("1.0", "1", true));
  app().servers->save();
  app().refreshStatus();

  SeenBox no;
  {
    ModalWatcher w(answer_box(no, QMessageBox::No));
    click_cell(1, kColDelete);
  }
  ASSERT_TRUE(no.seen);
  EXPECT_EQ(no.title, "Удаление");
  EXPECT_EQ(no.text, "Удалить сервер Второй?");
  EXPECT_EQ(no.parent, root_);
  EXPECT_EQ(app().servers->list().size(), 3u);

  SeenBox yes;
  {
    ModalWatcher w(answer_box(yes, QMessageBox::Yes));
    click_cell(1, kColDelete);
  }
  ASSERT_TRUE(yes.seen);
  const auto list = app().servers->list();
  ASSERT_EQ(list.size(), 2u) << "the row's record goes, not every record with its IP";
  EXPECT_EQ(list[0]->ip(), "127.0.0.30");
  EXPECT_EQ(list[1]->name(), "Второй-дубль");
  EXPECT_EQ(status(), "Сервер удалён");
  EXPECT_EQ(row_count(app()), 2);
  EXPECT_EQ(Json::parse(slurp(dir_.path() / "servers.json")).size(), 2u);
  {
    ModalWatcher w(answer_box(yes, QMessageBox::Yes));
    click_cell(1, kColDelete);
  }
  ASSERT_EQ(app().servers->list().size(), 1u);

  // Added again, the server shows its last probe result at once: removing
  // leaves the status cache alone.
  field<QLineEdit>(servers_tab_of(app()), "ipEdit")->setText("127.0.0.31");
  field<QLineEdit>(servers_tab_of(app()), "loginEdit")->setText("u");
  field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->setText("p");
  QTest::mouseClick(button_by_text(root_, "➕ Добавить"), Qt::LeftButton);
  ASSERT_EQ(row_count(app()), 2);
  EXPECT_EQ(cell_text(app(), 1, kColSsh - 1), "Да");
  EXPECT_EQ(status(), "Добавлен сервер 127.0.0.31 (127.0.0.31)");
}

// Names are free text: one that looks like markup is shown as typed, in the
// delete question and in the status bar, not rendered as rich text.
TEST_F(ServersTabGui, NamesThatLookLikeMarkupShowAsTyped) {
  const QString name = "<b>Склад</b> &lt;1&gt;";
  field<QLineEdit>(servers_tab_of(app()), "nameEdit")->setText(name);
  field<QLineEdit>(servers_tab_of(app()), "ipEdit")->setText("127.0.0.45");
  field<QLineEdit>(servers_tab_of(app()), "loginEdit")->setText("u");
  field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->setText("p");
  QTest::mouseClick(button_by_text(root_, "➕ Добавить"), Qt::LeftButton);
  ASSERT_EQ(row_count(app()), 1);
  EXPECT_EQ(status(), "Добавлен сервер " + name + " (127.0.0.45)");
  EXPECT_EQ(window_of(app()).statusBarLabel()->textFormat(), Qt::PlainText);

  QString shown;
  bool seen = false;
  {
    ModalWatcher w([&](QWidget* m) {
      auto* box = qobject_cast<QMessageBox*>(m);
      if (box) {
        seen = true;
        // What the box's label presents (a rich text label presents the
        // rendered text without its tags).
        if (auto* label = box->findChild<QLabel*>("qt_msgbox_label"))
          shown = QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
        box->button(QMessageBox::No)->click();
      } else {
        m->close();
      }
    });
    click_cell(0, kColDelete);
  }
  ASSERT_TRUE(seen);
  EXPECT_EQ(shown, "Удалить сервер " + name + "?");
  EXPECT_EQ(app().servers->list().size(), 1u);
}

// A very long name keeps the INN dialog at its size with its buttons in
// view (the server line cut in the middle, whole in its tooltip), and keeps
// the delete question inside its box.
TEST_F(ServersTabGui, LongNameStaysInsideTheInnDialogAndTheDeleteQuestion) {
  const QString name = QStringLiteral("Очень длинное имя ") + QString(600, QChar(u'Ж'));
  {
    InnDialog dialog(root_, name, "127.0.0.1", "7700000001", window_of(app()).prompts());
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(dialog.width(), 420);
    for (auto* b : dialog.findChildren<QPushButton*>()) {
      SCOPED_TRACE(b->text().toStdString());
      EXPECT_TRUE(dialog.rect().contains(QRect(b->mapTo(&dialog, QPoint(0, 0)), b->size())));
    }
    auto* line = dialog.findChild<ElidedLabel*>("server_line");
    ASSERT_NE(line, nullptr);
    line->grab();
    EXPECT_EQ(line->text(), QStringLiteral("Сервер: ") + name + QStringLiteral(" (127.0.0.1)"));
    EXPECT_EQ(line->toolTip(), line->text());
    EXPECT_TRUE(line->shownText().startsWith(QStringLiteral("Сервер: Очень")));
    EXPECT_TRUE(line->shownText().contains(QStringLiteral("…")));
    EXPECT_TRUE(line->shownText().endsWith(QStringLiteral("Ж (127.0.0.1)")));
  }

  add_record(name.toStdString(), "127.0.0.47");
  app().refreshStatus();
  SeenBox box;
  int box_width = 0, label_width = 0, text_width = 0;
  {
    ModalWatcher w([&](QWidget* m) {
      auto* b = qobject_cast<QMessageBox*>(m);
      if (!b) {
        m->close();
        return;
      }
      box.text = b->text();
      box_width = b->width();
      if (auto* label = b->findChild<QLabel*>("qt_msgbox_label")) {
        label_width = label->width();
        text_width = label->fontMetrics().horizontalAdvance(b->text());
      }
      b->button(QMessageBox::No)->click();
    });
    click_cell(0, kColDelete);
  }
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("Удалить сервер Очень длинное имя Ж"))) << box.text.toStdString();
  EXPECT_TRUE(box.text.contains(QStringLiteral("…")));
  EXPECT_TRUE(box.text.endsWith(QStringLiteral("ЖЖ?")));
  EXPECT_GT(label_width, 0);
  EXPECT_LE(text_width, label_width) << "the question fits its label";
  EXPECT_LE(box_width, root_->screen()->availableGeometry().width());
  EXPECT_EQ(app().servers->list().size(), 1u);
}

// A status text longer than the window is cut; the window keeps its size.
TEST_F(ServersTabGui, LongStatusTextDoesNotWidenTheWindow) {
  root_->resize(1250, 700);
  QApplication::processEvents();
  const int min_before = root_->minimumSizeHint().width();
  window_of(app()).set_status("Добавлен сервер " + QString(400, QChar(u'Ж')) + " (127.0.0.46)");
  QApplication::processEvents();
  EXPECT_EQ(root_->width(), 1250);
  EXPECT_EQ(root_->minimumSizeHint().width(), min_before);
  EXPECT_LE(window_of(app()).statusBarLabel()->width(), root_->width());
}

// A status text wider than the bar is drawn cut with "…" at its end; the
// whole text is the bar's tooltip and what a screen reader reads; a text
// that fits has no tooltip.
TEST_F(ServersTabGui, LongStatusTextIsElidedWithItsWholeTextAtHand) {
  auto* label = dynamic_cast<ElidedLabel*>(window_of(app()).statusBarLabel());
  ASSERT_NE(label, nullptr);
  const QFontMetrics fm = label->fontMetrics();
  QString text = QStringLiteral("Склад: Ключ сервера отличается от сохранённого ранее.");
  while (fm.horizontalAdvance(text) < 2 * label->width()) text += QStringLiteral(" Удалите строку 1.");
  for (const QSize size : {QSize(1250, 700), QSize(1024, 600)}) {
    root_->resize(size);
    QApplication::processEvents();
    window_of(app()).set_status(text);
    label->grab();
    const QString shown = label->shownText();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…"))) << shown.toStdString();
    EXPECT_TRUE(text.startsWith(shown.chopped(1)));
    EXPECT_LE(fm.horizontalAdvance(shown), label->contentsRect().width());
    EXPECT_EQ(label->text(), text);
    EXPECT_EQ(label->toolTip(), text);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name), text);
  }
  window_of(app()).set_status(QStringLiteral("Готов"));
  label->grab();
  EXPECT_EQ(label->shownText(), QStringLiteral("Готов"));
  EXPECT_EQ(label->toolTip(), QString());
}

TEST_F(ServersTabGui, HeadingAndEmptyAreaClicksDoNothing) {
  add_record("Один", "127.0.0.40");
  app().refreshStatus();
  QHeaderView* h = table_of(app())->header();
  SeenBox box;
  ModalWatcher w(answer_box(box, QMessageBox::Yes));
  const int x11 = h->sectionViewportPosition(kColDelete - 1) + 25;
  QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(x11, h->height() / 2));
  // Below the only row, and right of the last column.
  QTest::mouseClick(table_of(app())->viewport(), Qt::LeftButton, Qt::NoModifier,
                    QPoint(x11, table_of(app())->viewport()->height() - 5));
  const int right = h->sectionViewportPosition(kColUpdate - 1) + h->sectionSize(kColUpdate - 1) + 20;
  if (right < table_of(app())->viewport()->width())
    QTest::mouseClick(table_of(app())->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(right, cell_centre(0, 1).y()));
  QTest::qWait(60);
  EXPECT_FALSE(box.seen) << box.text.toStdString();
  EXPECT_EQ(app().servers->list().size(), 1u);
}

TEST_F(ServersTabGui, EditCellOpensTheEditorAndOtherCellsDoNot) {
  add_record("Один", "127.0.0.41");
  app().refreshStatus();
  QString title;
  {
    ModalWatcher w([&](QWidget* m) {
      title = m->windowTitle();
      m->close();
    });
    click_cell(0, kColEdit);
  }
  EXPECT_EQ(title, "Редактирование Один");

  // Plain cells open no window at all.
  {
    ModalWatcher none([&](QWidget* m) {
      title = "unexpected: " + m->windowTitle();
      m->close();
    });
    click_cell(0, kColName);
    click_cell(0, kColInn);
    QTest::qWait(40);
  }
  EXPECT_EQ(title, "Редактирование Один");
  EXPECT_EQ(selected_count(app()), 1) << "the click selects the row";

  // A click on the update cell starts the update workflow, which probes the
  // server on a worker; the workflow tests click that cell against a real
  // SSH stand-in.
  EXPECT_EQ(app().servers->list().size(), 1u);
}

TEST_F(ServersTabGui, DoubleClickWithoutSelectionWarns) {
  SeenBox box;
  {
    ModalWatcher w(answer_box(box));
    servers_tab_of(app())->editSelected();
  }
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Внимание");
  EXPECT_EQ(box.text, "Выберите сервер");
  EXPECT_EQ(box.icon, QMessageBox::Warning);

  add_record("Два", "127.0.0.42");
  app().refreshStatus();
  QString title;
  {
    ModalWatcher w([&](QWidget* m) {
      title = m->windowTitle();
      m->close();
    });
    QTest::mouseDClick(table_of(app())->viewport(), Qt::LeftButton, Qt::NoModifier, cell_centre(0, kColName));
  }
  EXPECT_EQ(title, "Редактирование Два");
}

// The help names the table's pictograph headings, and every line of it is
// shown whole: the box leaves its label room for the widest line.
TEST_F(ServersTabGui, HelpShowsTheFifteenLinesUnwrapped) {
  SeenBox box;
  QStringList cut;  // lines wider than the label
  int label_width = 0;
  QRect box_rect, ok_rect, screen_rect;
  {
    ModalWatcher w([&](QWidget* m) {
      box_rect = m->frameGeometry();
      screen_rect = m->screen()->availableGeometry();
      if (auto* mb = qobject_cast<QMessageBox*>(m); mb && mb->button(QMessageBox::Ok)) {
        QAbstractButton* ok = mb->button(QMessageBox::Ok);
        ok_rect = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
      }
      if (auto* label = m->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label_width = label->contentsRect().width();
        const QFontMetrics fm(label->font());
        for (const QString& line : label->text().split(u'\n'))
          if (fm.horizontalAdvance(line) > label_width) cut << line;
      }
      answer_box(box)(m);
    });
    QTest::mouseClick(button_by_text(root_, "❓ Помощь"), Qt::LeftButton);
  }
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Помощь");
  EXPECT_EQ(box.icon, QMessageBox::Information);
  const QString expected = QString::fromUtf8(
      "Таврикс — справка\n"
      "\n"
      "1. Вкладка «Серверы»:\n"
      "   - Добавьте сервер (IP, порт, логин, пароль).\n"
      "   - «Проверить все» — проверка SSH-доступа, версии модуля и интернета.\n"
      "   - «Установить выбранный/все» — установка модуля ЛМ ЧЗ.\n"
      "   - «Обновить ЛМ...» — обновление модуля до актуальной версии.\n"
      "   - Щелчок в столбце ✏️ — изменить, 🗑️ — удалить, ↻ — обновить.\n"
      "\n"
      "2. Вкладка «Проверка кодов»:\n"
      "   - Онлайн: проверка КМ/КИ через CDN (нужен токен X-API-KEY).\n"
      "   - Офлайн: проверка через ЛМ ЧЗ на выбранном сервере.\n"
      "\n"
      "3. Вкладка «Настройки»:\n"
      "   - URL обновлений, токен, URL скачивания ЛМ ЧЗ, ручная версия.\n");
  // The fifteen lines first, then the newer features and the shortcuts.
  EXPECT_TRUE(box.text.startsWith(expected)) << box.text.toStdString();
  const QString more = box.text.mid(expected.size());
  EXPECT_TRUE(more.startsWith(QStringLiteral("\n4. Ещё:\n"))) << more.toStdString();
  for (const char* key : {"Ctrl+N — добавить сервер", "F5 — проверить все", "Ctrl+F — найти сервер",
                          "Ctrl+Q — выход", "F1 — справка", "Enter или F2 — изменить выбранный сервер",
                          "Delete — удалить выбранный сервер", "Menu или Shift+F10 — меню действий со строкой"})
    EXPECT_TRUE(more.contains(QStringLiteral("   - ") + QString::fromUtf8(key) + u'\n')) << key;
  EXPECT_TRUE(box.text.endsWith(u'\n'));
  // The box fits its screen and its OK stays in reach.
  EXPECT_LE(box_rect.height(), screen_rect.height());
  EXPECT_TRUE(screen_rect.contains(ok_rect)) << ok_rect.y() << " " << screen_rect.height();
  // The pictographs are the headings the table shows.
  for (int c : {kColEdit, kColDelete, kColUpdate})
    EXPECT_TRUE(box.text.contains(serverColumnHeadings()[c - 1])) << c;
  EXPECT_TRUE(cut.isEmpty()) << "label " << label_width << " px wide cuts: " << cut.join(u'|').toStdString();
}

}  // namespace

// With several rows selected, the operations on "the selected server" take the
// first selected row in table order, whatever order they were selected in.
TEST_F(ServersTabGui, SelectedServerIsTheFirstSelectedRowInTableOrder) {
  EXPECT_FALSE(window_of(app()).selected_ip().has_value());
  add_record("Один", "127.0.0.51");
  add_record("Два", "127.0.0.52");
  add_record("Три", "127.0.0.53");
  app().refreshStatus();
  select_row(app(), 2);
  select_row(app(), 1);
  ASSERT_TRUE(window_of(app()).selected_ip().has_value());
  EXPECT_EQ(*window_of(app()).selected_ip(), "127.0.0.52");
  app().refreshStatus();  // a redraw clears the selection
  EXPECT_FALSE(window_of(app()).selected_ip().has_value());
}
