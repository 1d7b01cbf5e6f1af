// A little over the usual size: one class, the servers tab, whose add form,
// table, filter, menus and row actions share its selection; the flows it
// starts live apart (install_controller, remote_dialogs, host_key_dialogs).
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/servers_tab.h"
#include "gui/message_boxes.h"

#include "gui/edit_server_dialog.h"
#include "gui/emoji_style.h"
#include "gui/flow_layout.h"
#include "gui/form_widgets.h"
#include "gui/servers_model.h"
#include "gui/servers_table.h"
#include "gui/servers_tree.h"
#include "core/server_form.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// Shown as plain text, so the line breaks and leading spaces are the whole layout, and a long line
// widens the box or wraps. The keys named in section 5 are bound in fillMenuBar and onTableKey; a
// change there has to be repeated here.
const QString kHelpText = QStringLiteral(
    "Таврикс — справка\n"
    "\n"
    "1. Вкладка «Серверы»:\n"
    "   - Добавьте сервер (IP, порт, логин, пароль).\n"
    "   - «Проверить все» — проверка SSH-доступа, версии модуля и интернета.\n"
    "   - «Установить выбранный/все» — установка модуля ЛМ ЧЗ.\n"
    "   - «Обновить ЛМ...» — обновление модуля до актуальной версии.\n"
    "   - Щелчок в столбце \u270F\uFE0F — изменить, \U0001F5D1\uFE0F — удалить, \u21BB — обновить.\n"
    "\n"
    "2. Вкладка «Проверка кодов»:\n"
    "   - Онлайн: проверка КМ/КИ через CDN (нужен токен X-API-KEY).\n"
    "   - Офлайн: проверка через ЛМ ЧЗ на выбранном сервере.\n"
    "\n"
    "3. Вкладка «Настройки»:\n"
    "   - URL обновлений, токен, URL скачивания ЛМ ЧЗ, ручная версия.\n"
    "\n"
    "4. Ещё:\n"
    "   - «Установить все» сначала показывает, что будет сделано, и спрашивает.\n"
    "   - «Обновить ЛМ на всех» — один список: отметьте серверы для обновления;\n"
    "     установки идут по нескольку сразу, в конце — общий итог.\n"
    "   - «Одновременных проверок» и «Одновременных установок» — в «Настройках».\n"
    "   - «⏹ Остановить» прерывает «Проверить все».\n"
    "   - Щелчок по заголовку столбца сортирует таблицу; поиск отбирает строки\n"
    "     по названию, IP, версии и ИНН.\n"
    "   - В редакторе сервера: «📜 Журнал…» и «Забыть старый ключ…».\n"
    "   - Экспорт и импорт списка серверов — во вкладке «Настройки».\n"
    "   - В вопросах об установке, удалении и забывании ключа по умолчанию\n"
    "     выбран ответ «Нет»: случайный Enter ничего не запускает.\n"
    "\n"
    "5. Клавиши:\n"
    "   - Ctrl+N — добавить сервер\n"
    "   - F5 — проверить все\n"
    "   - Ctrl+F — найти сервер\n"
    "   - Enter или F2 — изменить выбранный сервер\n"
    "   - Delete — удалить выбранный сервер\n"
    "   - Menu или Shift+F10 — меню действий со строкой\n"
    "   - F1 — справка\n"
    "   - Ctrl+Q — выход\n");

// Runs `fn` through run_contained, with `where` as the action's name. The button is the
// connection's context as well as its sender, so the closure lives no longer than the button.
QPushButton* actionButton(const QString& text, const char* where, std::function<void()> fn) {
  auto* b = new PictographButton(text);
  QObject::connect(b, &QPushButton::clicked, b,
                   [where, fn = std::move(fn)] { run_contained(where, fn); });
  return b;
}

// A name as a question names it: one too long for a box is cut in the
// middle, so that the question stays inside the box.
QString questionName(const QString& name) {
  // The 400 is in pixels, so the name is measured in the font that message boxes use, not in the
  // tab's own.
  return QFontMetrics(QApplication::font("QMessageBox")).elidedText(name, Qt::ElideMiddle, 400);
}

// A record as a list of them names it.
QString listedName(const ServerPtr& s) {
  return QStringLiteral("%1 (%2)").arg(questionName(to_q(s->name())), to_q(s->ip()));
}

// At most this many records are named in one question; the rest are counted.
constexpr int kNamedInQuestion = 15;

QString listedNames(const std::vector<ServerPtr>& list) {
  QStringList lines;
  // Twenty records give fifteen names and a line counting the other 5; exactly fifteen give no
  // such line.
  for (size_t i = 0; i < list.size() && i < kNamedInQuestion; ++i) lines << listedName(list[i]);
  if (list.size() > kNamedInQuestion)
    lines << QStringLiteral("… и ещё %1").arg(QString::number(list.size() - kNamedInQuestion));
  return lines.join(QLatin1Char('\n'));
}

// The name column is as wide as the longest name, between its initial width
// and this.
constexpr int kNameColumnMost = 320;

}  // namespace

// Builds the page from top to bottom: add form, filter, table, button row. The registry, the
// caches and the GuiHost are kept by reference and must outlive the tab. Most actions leave as
// signals for others to carry out; editing, deleting and setting passwords are done here.
ServersTab::ServersTab(Registry& servers, StatusCache& statusCache, ReleaseCache& release, GuiHost& ui,
                       QWidget* parent)
    : QWidget(parent), servers_(servers), statusCache_(statusCache), release_(release), ui_(ui) {
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(10, 5, 10, 5);
  page->setSpacing(10);

  // --- add form
  auto* form = new QGroupBox(QStringLiteral("Добавить сервер"));
  auto* row = new QHBoxLayout(form);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(0);
  nameEdit_ = new QLineEdit;
  ipEdit_ = new QLineEdit;
  portEdit_ = new QLineEdit(QStringLiteral("22"));
  loginEdit_ = new QLineEdit;
  passwordEdit_ = new QLineEdit;
  maskWithStars(passwordEdit_);
  // One entry per field, walked twice: first to lay out the row, then to connect Enter once the
  // button exists. The labels hold Cyrillic and are decoded as UTF-8, while the object names are
  // plain ASCII.
  const struct {
    const char* label;
    QLineEdit* entry;
    const char* objectName;
    int chars;
  } fields[] = {{"Название:", nameEdit_, "nameEdit", 15},
                {"IP:", ipEdit_, "ipEdit", 15},
                {"Порт:", portEdit_, "portEdit", 6},
                {"Логин:", loginEdit_, "loginEdit", 12},
                {"Пароль:", passwordEdit_, "passwordEdit", 12}};
  row->addSpacing(5);
  for (const auto& f : fields) {
    f.entry->setObjectName(QString::fromLatin1(f.objectName));
    setWidthChars(f.entry, f.chars);
    row->addWidget(buddyLabel(QString::fromUtf8(f.label), f.entry));
    row->addSpacing(10);
    row->addWidget(f.entry);
    row->addSpacing(10);
  }
  row->addSpacing(5);
  // The form is read at the moment of the click, so the signal carries what the user sees then.
  // The entries are not cleared here; that is left to clearAddForm, so a refused form keeps its
  // text.
  auto* add = actionButton(QStringLiteral("➕ Добавить"), "add_server", [this] { emit addRequested(addForm()); });
  row->addWidget(add);
  // Enter in any of the form's entries adds, as the button does.
  for (const auto& f : fields) connect(f.entry, &QLineEdit::returnPressed, add, &QPushButton::click);
  row->addStretch();
  page->addWidget(form);

  // --- filter
  // Narrows the table to the rows whose name, IP, version or INN holds the
  // text; Escape empties it.
  auto* find = new QHBoxLayout;
  find->setContentsMargins(0, 0, 0, 0);
  find->setSpacing(10);
  filterEdit_ = new QLineEdit;
  filterEdit_->setObjectName(QStringLiteral("serversFilter"));
  filterEdit_->setPlaceholderText(QStringLiteral("название, IP, версия или ИНН (Ctrl+F)"));
  filterEdit_->setClearButtonEnabled(true);
  filterEdit_->setAccessibleName(QStringLiteral("Найти сервер"));
  setWidthChars(filterEdit_, 40);
  find->addWidget(buddyLabel(QStringLiteral("Найти:"), filterEdit_));
  find->addWidget(filterEdit_);
  find->addStretch();
  page->addLayout(find);
  // The widget context limits Escape to the time the filter entry itself has the focus; elsewhere
  // in the window the key keeps its usual meaning.
  auto* clearFilter = new QShortcut(QKeySequence(Qt::Key_Escape), filterEdit_, nullptr, nullptr, Qt::WidgetShortcut);
  connect(clearFilter, &QShortcut::activated, filterEdit_, &QLineEdit::clear);

  // --- table
  auto* t = new ServersTree;
  table_ = t;
  // The view shows filter_, which reads from model_. Row numbers of the two differ as soon as the
  // table is sorted or filtered, so an index from the view goes through mapToSource before it is
  // used with the model.
  model_ = new ServersModel(servers_, statusCache_, this);
  model_->setPictographFont(emojiCellFont(t->font()));
  filter_ = new ServersFilter(this);
  filter_->setSourceModel(model_);
  // Must come before the connection to selectionModel() below: setModel gives the view a new
  // selection model, and a connection to the earlier one would hear nothing.
  t->setModel(filter_);
  connect(filterEdit_, &QLineEdit::textChanged, this, [this](const QString& text) { filter_->setText(text); });
  t->setObjectName(QStringLiteral("serversTable"));
  t->setRootIsDecorated(false);
  t->setItemsExpandable(false);
  // Lets the view measure one row and take its height for the rest, which holds as long as no cell
  // grows taller than the others.
  t->setUniformRowHeights(true);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  t->setAllColumnsShowFocus(true);
  // A fleet longer than the window shows its scroll bar, so that no row is
  // hidden without a sign; in a narrow window the columns (the action ones
  // last) scroll into view.
  t->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  t->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  t->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  t->setAccessibleName(QStringLiteral("Серверы"));
  auto* header = t->header();
  // With fixed sections the visual and logical column numbers stay equal, which the fixed column
  // constants rely on.
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignCenter);
  // A click on a heading sorts by its column, a second one the other way
  // round, a third gives back the registry's order; the action columns do
  // not sort.
  header->setSectionsClickable(true);
  header->setSortIndicatorShown(false);
  connect(header, &QHeaderView::sectionClicked, this, [this, header](int logical) {
    // The header counts sections from 0 and the column constants from 1.
    const int column = logical + 1;
    if (column == kColEdit || column == kColDelete || column == kColUpdate) return;
    // The proxy's own sort column serves as the state. It is -1 until the first sort and after a
    // reset, so a first click on a heading sorts ascending, and so does a click on another
    // heading.
    const bool same = filter_->sortColumn() == logical;
    if (same && filter_->sortOrder() == Qt::DescendingOrder) {
      // Column -1 makes the proxy return to the order of the source model, which is the
      // registry's.
      filter_->sort(-1);
      header->setSortIndicatorShown(false);
      return;
    }
    const Qt::SortOrder order = same ? Qt::DescendingOrder : Qt::AscendingOrder;
    filter_->sort(logical, order);
    header->setSortIndicator(logical, order);
    header->setSortIndicatorShown(true);
  });
  t->setBaseWidths({serverColumnWidths().begin(), serverColumnWidths().end()});
  connect(t, &ServersTree::leftReleased, this,
          [this](const QPoint& p) { run_contained("on_tree_click", [&] { onTableClick(p); }); });
  connect(t, &ServersTree::leftDoubleClicked, this,
          [this](const QPoint&) { run_contained("edit_server", [this] { editSelected(); }); });
  // The event is accepted only when onTableKey has used the key, so that a key it refuses is not
  // marked as handled.
  connect(t, &ServersTree::keyPressed, this, [this](QKeyEvent* e) {
    run_contained("servers_table_key", [&] {
      if (onTableKey(e)) e->accept();
    });
  });
  connect(t, &ServersTree::contextMenuRequested, this, [this](const QPoint& at, bool fromKeyboard) {
    run_contained("servers_table_menu", [&] { showContextMenu(at, fromKeyboard); });
  });
  connect(t->selectionModel(), &QItemSelectionModel::selectionChanged, this, &ServersTab::onSelectionChanged);
  page->addWidget(t, 1);

  // --- button row
  // The actions wrap onto further lines in a narrow window; help stays at
  // the right of the first.
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(5, 0, 5, 0);
  buttons->setSpacing(10);
  auto* actions = new FlowLayout(10);
  actions->addWidget(actionButton(QStringLiteral("🔄 Проверить все"), "check_all_servers",
                                   [this] { emit checkAllRequested(); }));
  actions->addWidget(actionButton(QStringLiteral("⬇️ Установить выбранный"), "install_selected",
                                   [this] { emit installSelectedRequested(); }));
  actions->addWidget(actionButton(QStringLiteral("⬇️ Установить все"), "install_all",
                                   [this] { emit installAllRequested(); }));
  actions->addWidget(actionButton(QStringLiteral("🔄 Обновить ЛМ на выбранном"), "update_lm_selected",
                                   [this] { emit updateSelectedRequested(); }));
  actions->addWidget(actionButton(QStringLiteral("🔄 Обновить ЛМ на всех"), "update_lm_all",
                                   [this] { emit updateAllRequested(); }));
  actions->addWidget(actionButton(QStringLiteral("📥 Проверить обновления"), "check_updates_manual",
                                   [this] { emit checkUpdatesRequested(); }));
  actions->addWidget(actionButton(QStringLiteral("✏️ Изменить ИНН"), "edit_inn_selected",
                                   [this] { emit editInnRequested(); }));
  auto* help = actionButton(QStringLiteral("❓ Помощь"), "open_help", [this] { openHelp(); });
  // Relies on the flow layout holding nothing but buttons: a spacer or a nested layout has no
  // widget, and the call on it would go through a null pointer.
  for (int i = 0; i < actions->count(); ++i) actions->itemAt(i)->widget()->setProperty(kCompactButtonProperty, true);
  help->setProperty(kCompactButtonProperty, true);
  buttons->addLayout(actions, 1);
  buttons->addWidget(help, 0, Qt::AlignTop);
  page->addLayout(buttons);
}

// Redraws the whole table. The selection and the current row are lost, so callers that need the
// chosen records must collect them first; refreshRow is the way to update one IP without that.
void ServersTab::refresh() {
  const std::optional<ReleaseInfo> release = release_.get();
  // A missing release does not hold up the redraw: the rows are built without it, and the signal
  // asks for it.
  if (!release) emit releaseNeeded();
  model_->reload(release);
  table_->clearSelection();
  // clearSelection leaves the current index in place, so it is reset separately; otherwise the
  // keyboard focus could stay on a row nobody chose.
  table_->setCurrentIndex({});
  fitNameColumn();
}

void ServersTab::fitNameColumn() {
  // Once the user has set widths by hand, the automatic one no longer interferes.
  if (table_->hasUserWidths()) return;
  // Shop names run long ("Магазин 006 — Казань, …"): the column is given
  // what the longest name needs, within bounds, before the extra width of
  // the window is shared.
  const QFontMetrics fm(table_->font());
  // The style's margin plus one pixel on both sides of the text, and 12 pixels to spare: a style
  // margin of 3 gives 2 * (3 + 1) + 12 = 20.
  const int margin = 2 * (table_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, table_) + 1) + 12;
  // Starts from the initial width, so short names do not narrow the column. The upper bound is
  // applied after the loop: a name that needs 500 pixels gets 320.
  int widest = serverColumnWidths()[kColName - 1];
  // Measures the model's rows and not the filtered ones, so the column does not change its width
  // while the user types in the filter.
  for (int r = 0; r < model_->rowCount(); ++r)
    widest = std::max(widest, fm.horizontalAdvance(model_->index(r, kColName - 1).data().toString()) + margin);
  widest = std::min(widest, kNameColumnMost);
  // Runs on each refresh, so an unchanged result returns before the base widths are set again.
  if (widest == nameWidth_) return;
  nameWidth_ = widest;
  std::vector<int> base(serverColumnWidths().begin(), serverColumnWidths().end());
  base[kColName - 1] = widest;
  table_->setBaseWidths(std::move(base));
}

// Redraws the rows of one IP in place and keeps the selection. When no row has that IP, the table
// is behind the registry, and the full refresh takes over, at the price of the selection.
void ServersTab::refreshRow(const QString& ip) {
  const std::optional<ReleaseInfo> release = release_.get();
  if (!release) emit releaseNeeded();
  if (!model_->reloadIp(ip, release)) {
    refresh();
    return;
  }
  // New contents do not change the selection, so no signal would update the failure text shown for
  // a selected row; it is sent by hand. One call is enough, since onSelectionChanged looks at the
  // whole selection itself.
  for (const ServerPtr& s : selectedServers())
    if (to_q(s->ip()) == ip) {
      onSelectionChanged();
      break;
    }
}

std::vector<ServerPtr> ServersTab::selectedServers() const {
  // In table order, not in the order of selecting.
  QModelIndexList rows = table_->selectionModel()->selectedRows();
  std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
  std::vector<ServerPtr> out;
  // Each view row is mapped to its model row before the record is looked up; a row without a
  // record is left out, so the result holds no null pointers.
  for (const QModelIndex& i : rows)
    if (ServerPtr s = model_->server(filter_->mapToSource(i).row())) out.push_back(std::move(s));
  return out;
}

// A view row out of range gives an invalid index, whose row is -1, and the model answers that with
// null.
ServerPtr ServersTab::serverAt(int viewRow) const {
  return model_->server(filter_->mapToSource(filter_->index(viewRow, 0)).row());
}

// With several rows selected, this is the topmost one in the table's present order, not the one
// clicked first.
std::optional<QString> ServersTab::selectedIp() const {
  const std::vector<ServerPtr> chosen = selectedServers();
  if (chosen.empty()) return std::nullopt;
  return to_q(chosen.front()->ip());
}

// The record that single-server actions work on. The current row counts only while it is also
// selected, because Ctrl+click can deselect a row and leave it current. Otherwise the topmost
// selected row is taken, and null is returned when nothing is selected.
ServerPtr ServersTab::currentServer() const {
  const QModelIndex current = table_->currentIndex();
  if (current.isValid() && table_->selectionModel()->isRowSelected(current.row(), {}))
    return model_->server(filter_->mapToSource(current).row());
  const std::vector<ServerPtr> chosen = selectedServers();
  return chosen.empty() ? nullptr : chosen.front();
}

// Reports the topmost selected row's reason as "name: reason". With no selection or no reason the
// text is empty and is sent all the same, so that the receiver can drop the message of an earlier
// row.
void ServersTab::onSelectionChanged() {
  QString text;
  const std::vector<ServerPtr> chosen = selectedServers();
  if (!chosen.empty()) {
    // The record is looked up by pointer, not by IP, so two records with the same address are not
    // confused. The result is a model row and is used with model_ directly.
    const int row = model_->rowOf(chosen.front().get());
    const QString reason = model_->index(row, 0).data(Qt::ToolTipRole).toString();
    if (!reason.isEmpty()) text = model_->index(row, kColName - 1).data().toString() + QStringLiteral(": ") + reason;
  }
  emit selectedFailureChanged(text);
}

ServerForm ServersTab::addForm() const {
  return {nameEdit_->text(), ipEdit_->text(), portEdit_->text(), loginEdit_->text(), passwordEdit_->text()};
}

void ServersTab::clearAddForm() {
  nameEdit_->clear();
  ipEdit_->clear();
  // Back to the default the constructor sets, not to an empty entry.
  portEdit_->setText(QStringLiteral("22"));
  loginEdit_->clear();
  passwordEdit_->clear();
}

void ServersTab::focusFilter() {
  filterEdit_->setFocus(Qt::ShortcutFocusReason);
  // The old text is selected, so typing replaces it at once.
  filterEdit_->selectAll();
}

void ServersTab::focusAddForm() { nameEdit_->setFocus(Qt::ShortcutFocusReason); }

// Turns a click into an action when it lands in the edit, delete or update column. The row comes
// from the item under the point and the column from the header; clicks in other columns or on
// empty space do nothing here.
void ServersTab::onTableClick(const QPoint& pos) {
  // A button pressed over the table can be released outside it, and such a point belongs to no
  // cell.
  if (!table_->viewport()->rect().contains(pos)) return;
  const QModelIndex index = table_->indexAt(pos);
  if (!index.isValid()) return;
  const int logical = table_->header()->logicalIndexAt(pos.x());
  if (logical < 0) return;
  const int column = table_->header()->visualIndex(logical) + 1;
  const ServerPtr server = model_->server(filter_->mapToSource(index).row());
  if (!server) return;
  switch (column) {
    case kColEdit:
      editServer(server);
      break;
    case kColDelete:
      // Takes the clicked row alone, whatever else is selected; the Delete key and the menus take
      // the whole selection.
      deleteServers({server});
      break;
    case kColUpdate:
      emit updateServersRequested({server});
      break;
    default:
      break;
  }
}

// Returns true when the key belongs to the table, even if no record was there to act on; false
// leaves it to others.
bool ServersTab::onTableKey(QKeyEvent* e) {
  // Shift and the keypad modifier are not in the mask: Enter on the numeric keypad carries the
  // latter and must still open the editor.
  if (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F2:
      if (ServerPtr s = currentServer()) editServer(s);
      return true;
    case Qt::Key_Delete:
      deleteSelected();
      return true;
    default:
      return false;
  }
}

// Builds a new menu for the present selection. Most actions capture the records chosen now, so
// they act on these even if the table is redrawn while the menu is open. Actions for one server
// use the current record, those for several use the whole selection and show its size in their
// text when it is above one.
QMenu* ServersTab::contextMenu() {
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("serversMenu"));
  const std::vector<ServerPtr> chosen = selectedServers();
  const ServerPtr current = currentServer();
  const bool one = current != nullptr;
  const bool several = chosen.size() > 1;
  auto add = [menu](const QString& text, const char* where, bool enabled, std::function<void()> fn,
                    const QKeySequence& keys = {}) {
    QAction* a = menu->addAction(text);
    a->setEnabled(enabled);
    // Shown as a hint only: the table takes these keys itself.
    if (!keys.isEmpty()) a->setText(text + QLatin1Char('\t') + keys.toString(QKeySequence::NativeText));
    // The menu is the context, so the closures, and the records they hold, go when it is deleted.
    QObject::connect(a, &QAction::triggered, menu, [where, fn = std::move(fn)] { run_contained(where, fn); });
    return a;
  };
  // `current` may be null here, but the action is then disabled and cannot be triggered.
  add(QStringLiteral("Изменить…"), "menu_edit", one, [this, current] { editServer(current); },
      QKeySequence(Qt::Key_Return));
  add(several ? QStringLiteral("Удалить выбранные (%1)…").arg(chosen.size()) : QStringLiteral("Удалить…"),
      "menu_delete", !chosen.empty(), [this, chosen] { deleteServers(chosen); }, QKeySequence(Qt::Key_Delete));
  menu->addSeparator();
  add(several ? QStringLiteral("Проверить выбранные (%1)").arg(chosen.size()) : QStringLiteral("Проверить"),
      "menu_probe", !chosen.empty(), [this, chosen] { emit probeServersRequested(chosen); });
  add(several ? QStringLiteral("Обновить ЛМ на выбранных (%1)").arg(chosen.size()) : QStringLiteral("Обновить ЛМ"),
      "menu_update", !chosen.empty(), [this, chosen] { emit updateServersRequested(chosen); });
  add(QStringLiteral("Изменить ИНН…"), "menu_inn", one, [this, current] { emit innRequested(current); });
  menu->addSeparator();
  add(QStringLiteral("📄 Журнал модуля"), "menu_module_journal", one,
      [this, current] { emit moduleJournalRequested(current); });
  add(several ? QStringLiteral("🔁 Перезапустить службу (%1)").arg(chosen.size()) : QStringLiteral("🔁 Перезапустить службу"),
      "menu_restart_service", !chosen.empty(), [this, chosen] { emit restartServiceRequested(chosen); });
  menu->addSeparator();
  add(QStringLiteral("Журнал…"), "menu_logs", one, [this, current] { emit logsRequested(current); });
  add(QStringLiteral("Забыть сохранённый ключ…"), "menu_forget_key", one,
      [this, current] { emit forgetKeyRequested(current); });
  // Captures no records, unlike the actions above: setPasswordSelected reads the selection when it
  // runs.
  add(QStringLiteral("Задать пароль…"), "menu_password", !chosen.empty(), [this] { setPasswordSelected(); });
  return menu;
}

void ServersTab::showContextMenu(const QPoint& globalPos, bool fromKeyboard) {
  // A right click on a row that is not selected selects it alone first.
  const QModelIndex at = table_->indexAt(table_->viewport()->mapFromGlobal(globalPos));
  if (!fromKeyboard && at.isValid() && !table_->selectionModel()->isRowSelected(at.row(), {}))
    table_->setCurrentIndex(at);
  // Reached after a click on empty space with nothing selected; a menu opened now would have all
  // its actions disabled.
  if (selectedServers().empty()) return;
  QMenu* menu = contextMenu();
  // The menu is a child of the tab, so without this one more would stay in memory for each opening
  // until the tab itself goes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // popup returns at once, while the menu is still open, so the menu cannot be a local object.
  menu->popup(globalPos);
}

// These actions last as long as the tab and so look up the selection when they are triggered, not
// when they are made. The tab is the connections' context, since the closures use it.
void ServersTab::fillMenuBar(QMenuBar* bar) {
  auto add = [this](QMenu* menu, const QString& text, const char* where, const QKeySequence& keys,
                    std::function<void()> fn) {
    QAction* a = menu->addAction(text);
    if (!keys.isEmpty()) a->setShortcut(keys);
    // The shortcut works wherever the focus is in the window, so the keys given here must not be
    // ones that a text entry needs.
    a->setShortcutContext(Qt::WindowShortcut);
    connect(a, &QAction::triggered, this, [where, fn = std::move(fn)] { run_contained(where, fn); });
    return a;
  };
  QMenu* file = bar->addMenu(QStringLiteral("&Файл"));
  add(file, QStringLiteral("Добавить сервер"), "menu_add", QKeySequence(Qt::CTRL | Qt::Key_N), [this] { focusAddForm(); });
  file->addSeparator();
  add(file, QStringLiteral("Выход"), "menu_quit", QKeySequence(Qt::CTRL | Qt::Key_Q), [this] { emit quitRequested(); });

  QMenu* fleet = bar->addMenu(QStringLiteral("&Серверы"));
  add(fleet, QStringLiteral("Найти"), "menu_find", QKeySequence(Qt::CTRL | Qt::Key_F), [this] { focusFilter(); });
  add(fleet, QStringLiteral("Проверить все"), "menu_check_all", QKeySequence(Qt::Key_F5),
      [this] { emit checkAllRequested(); });
  fleet->addSeparator();
  // No shortcut is attached to this or to deletion: Enter, F2 and Delete are handled in
  // onTableKey, so they act with the focus in the table and not while the user edits text.
  add(fleet, QStringLiteral("Изменить…"), "menu_edit", {}, [this] { editSelected(); });
  add(fleet, QStringLiteral("Удалить…"), "menu_delete", {}, [this] { deleteSelected(); });
  // Checks the selection itself, because the signal carries the list of servers; the install and
  // update requests below are sent without one.
  add(fleet, QStringLiteral("Проверить выбранные"), "menu_probe", {}, [this] {
    const std::vector<ServerPtr> chosen = selectedServers();
    if (chosen.empty())
      ui_.prompts().warning(window(), kBoxAttention, QStringLiteral("Выберите сервер"));
    else
      emit probeServersRequested(chosen);
  });
  add(fleet, QStringLiteral("Задать пароль…"), "menu_password", {}, [this] { setPasswordSelected(); });
  fleet->addSeparator();
  add(fleet, QStringLiteral("Установить на выбранном"), "install_selected", {}, [this] { emit installSelectedRequested(); });
  add(fleet, QStringLiteral("Установить на всех"), "install_all", {}, [this] { emit installAllRequested(); });
  add(fleet, QStringLiteral("Обновить ЛМ на выбранных"), "update_lm_selected", {}, [this] { emit updateSelectedRequested(); });
  add(fleet, QStringLiteral("Обновить ЛМ на всех"), "update_lm_all", {}, [this] { emit updateAllRequested(); });
  add(fleet, QStringLiteral("Проверить обновления"), "check_updates_manual", {}, [this] { emit checkUpdatesRequested(); });
  add(fleet, QStringLiteral("Изменить ИНН…"), "edit_inn_selected", {}, [this] { emit editInnRequested(); });

  QMenu* help = bar->addMenu(QStringLiteral("&Справка"));
  add(help, QStringLiteral("Помощь"), "open_help", QKeySequence(Qt::Key_F1), [this] { openHelp(); });
}

void ServersTab::openHelp() { ui_.prompts().info(window(), QStringLiteral("Помощь"), kHelpText); }

// The common end of the delete column, the Delete key and both menus. Nothing changes before the
// user says yes; then the records are removed, the registry is saved and the table is redrawn.
void ServersTab::deleteServers(const std::vector<ServerPtr>& list) {
  if (list.empty()) return;
  const QString text = list.size() == 1
                           ? QStringLiteral("Удалить сервер %1?").arg(questionName(to_q(list.front()->name())))
                           : QStringLiteral("Удалить серверы (%1)?\n\n%2").arg(QString::number(list.size()), listedNames(list));
  if (!ui_.prompts().askYesNo(window(), QStringLiteral("Удаление"), text)) return;
  // These records alone, and their secrets: another record of the same IP
  // stays.
  const size_t gone = servers_.remove(list);
  servers_.save();
  // The model's rows hold pointers to the removed records until this reload, so the table would go
  // on showing them.
  refresh();
  ui_.set_status(gone > 1 ? QStringLiteral("Удалено серверов: %1").arg(QString::number(gone))
                          : QStringLiteral("Сервер удалён"));
}

void ServersTab::deleteSelected() {
  const std::vector<ServerPtr> chosen = selectedServers();
  if (chosen.empty()) {
    ui_.prompts().warning(window(), kBoxAttention, QStringLiteral("Выберите сервер"));
    return;
  }
  deleteServers(chosen);
}

void ServersTab::setPasswordSelected() {
  // Taken before the dialog opens, so the password goes to the records named in its text.
  const std::vector<ServerPtr> chosen = selectedServers();
  if (chosen.empty()) {
    ui_.prompts().warning(window(), kBoxAttention, QStringLiteral("Выберите сервер"));
    return;
  }
  QInputDialog dialog(window());
  dialog.setObjectName(QStringLiteral("setPasswordDialog"));
  dialog.setWindowTitle(QStringLiteral("Задать пароль"));
  dialog.setLabelText(chosen.size() == 1
                          ? QStringLiteral("Новый пароль SSH для %1:").arg(listedName(chosen.front()))
                          : QStringLiteral("Новый пароль SSH для выбранных серверов (%1):\n%2")
                                .arg(QString::number(chosen.size()), listedNames(chosen)));
  dialog.setTextEchoMode(QLineEdit::Password);
  dialog.setOkButtonText(QStringLiteral("Сохранить"));
  dialog.setCancelButtonText(QStringLiteral("Отмена"));
  if (dialog.exec() != QDialog::Accepted) return;
  // Trimmed, as the add form and the editor take a password.
  const QString password = dialog.textValue().trimmed();
  // Checked after trimming, so a password of spaces counts as empty; no record has been touched
  // yet.
  if (password.isEmpty()) {
    ui_.prompts().error(window(), kBoxError, QStringLiteral("Пароль не может быть пустым"));
    return;
  }
  // The chosen records all get the same password, and the registry is saved once after the loop,
  // not per record.
  for (const ServerPtr& s : chosen) s->set_password(to_std(password));
  // The store takes them; servers.json never carries a password.
  servers_.save();
  ui_.set_status(QStringLiteral("Пароль задан для серверов: %1").arg(QString::number(chosen.size())));
}

// Opens the editor for one record even when several are selected; currentServer decides which.
void ServersTab::editSelected() {
  const ServerPtr s = currentServer();
  if (!s) {
    ui_.prompts().warning(window(), kBoxAttention, QStringLiteral("Выберите сервер"));
    return;
  }
  editServer(s);
}

// A menu may still hold a record that has left the registry since it was opened. The check drops
// it, along with null, so that no edit is made to a record that would not be saved.
void ServersTab::editServer(const ServerPtr& server) {
  if (server && servers_.contains(server)) editRecord(server);
}

// For callers that know only the address; an IP without a record is ignored without a message.
void ServersTab::editServer(const QString& ip) {
  if (ServerPtr s = servers_.find_by_ip(to_std(ip))) editRecord(s);
}

// Opens the editor for `server` and, when the user saved, writes the
// registry, redraws and reports.
void ServersTab::editRecord(const ServerPtr& server) {
  // Only this flag leaves the block below: the dialog is destroyed at its end, before the registry
  // is saved and the table redrawn.
  bool saved = false;
  {
    EditServerDialog dlg(window(), server, ui_.prompts(), editorActions_);
    connect(&dlg, &EditServerDialog::logsRequested, this, &ServersTab::editorLogsRequested);
    connect(&dlg, &EditServerDialog::forgetKeyRequested, this, &ServersTab::editorForgetKeyRequested);
    connect(&dlg, &EditServerDialog::moduleJournalRequested, this, &ServersTab::editorModuleJournalRequested);
    // The record under edit goes along with the typed address, so the registry can tell its own
    // entry from another one with that IP.
    dlg.setIpCheck([this](const ServerPtr& self, const QString& ip) { return servers_.ip_taken(to_std(ip), self.get()); });
    saved = dlg.run();
  }
  // Cancelling leaves the file, the table and the selection as they were.
  if (!saved) return;
  servers_.save();
  refresh();
  // The name is read after the edit, so a renamed server is reported under its new name.
  ui_.set_status(QStringLiteral("Сервер %1 обновлён").arg(to_q(server->name())));
}

}  // namespace tavrix
