#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/servers_tab.h"

#include "gui/edit_server_dialog.h"
#include "gui/emoji_style.h"
#include "gui/flow_layout.h"
#include "gui/form_widgets.h"
#include "gui/servers_table.h"
#include "gui/servers_tree.h"
#include "core/server_form.h"
#include "platform/text.h"

namespace tavrix {

namespace {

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

// Row tags live in the first cell's user data: the IP, then the state tag.
constexpr int kTagsRole = Qt::UserRole;

QPushButton* action_button(const QString& text, const char* where, std::function<void()> fn) {
  auto* b = new PictographButton(text);
  QObject::connect(b, &QPushButton::clicked, b,
                   [where, fn = std::move(fn)] { run_contained(where, fn); });
  return b;
}

// A name as a question names it: one too long for a box is cut in the
// middle, so that the question stays inside the box.
QString question_name(const QString& name) {
  return QFontMetrics(QApplication::font("QMessageBox")).elidedText(name, Qt::ElideMiddle, 400);
}

}  // namespace

ServersTab::ServersTab(Registry& servers, StatusCache& statusCache, ReleaseCache& release, UiHost& ui,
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
  mask_with_stars(passwordEdit_);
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
    set_width_chars(f.entry, f.chars);
    row->addWidget(buddy_label(QString::fromUtf8(f.label), f.entry));
    row->addSpacing(10);
    row->addWidget(f.entry);
    row->addSpacing(10);
  }
  row->addSpacing(5);
  auto* add = action_button(QStringLiteral("➕ Добавить"), "add_server", [this] { emit addRequested(addForm()); });
  row->addWidget(add);
  // Enter in any of the form's entries adds, as the button does.
  for (const auto& f : fields) connect(f.entry, &QLineEdit::returnPressed, add, &QPushButton::click);
  row->addStretch();
  page->addWidget(form);

  // --- table
  auto* t = new ServersTree;
  table_ = t;
  t->setObjectName(QStringLiteral("serversTable"));
  t->setColumnCount(kServerColumns);
  QStringList headings;
  for (const auto& h : server_column_headings()) headings << h;
  t->setHeaderLabels(headings);
  for (int c = 0; c < kServerColumns; ++c) t->headerItem()->setData(c, kColumnIdRole, server_column_ids()[c]);
  t->setRootIsDecorated(false);
  t->setItemsExpandable(false);
  t->setUniformRowHeights(true);
  t->setSelectionMode(QAbstractItemView::ExtendedSelection);
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  t->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A fleet longer than the window shows its scroll bar, so that no row is
  // hidden without a sign; in a narrow window the columns (the action ones
  // last) scroll into view.
  t->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  t->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  t->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  t->setAccessibleName(QStringLiteral("Серверы"));
  auto* header = t->header();
  header->setSectionsMovable(false);
  header->setStretchLastSection(false);
  header->setDefaultAlignment(Qt::AlignCenter);
  t->set_base_widths({server_column_widths().begin(), server_column_widths().end()});
  const QFont emoji = emoji_cell_font(t->font());
  t->headerItem()->setFont(kColEdit - 1, emoji);
  t->headerItem()->setFont(kColDelete - 1, emoji);
  t->on_left_release = [this](const QPoint& p) { run_contained("on_tree_click", [&] { onTableClick(p); }); };
  t->on_left_double_click = [this](const QPoint&) { run_contained("edit_server", [this] { editSelected(); }); };
  connect(t, &QTreeWidget::itemSelectionChanged, this, &ServersTab::onSelectionChanged);
  page->addWidget(t, 1);

  // --- button row
  // The actions wrap onto further lines in a narrow window; help stays at
  // the right of the first.
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(5, 0, 5, 0);
  buttons->setSpacing(10);
  auto* actions = new FlowLayout(10);
  actions->addWidget(action_button(QStringLiteral("🔄 Проверить все"), "check_all_servers",
                                   [this] { emit checkAllRequested(); }));
  actions->addWidget(action_button(QStringLiteral("⬇️ Установить выбранный"), "install_selected",
                                   [this] { emit installSelectedRequested(); }));
  actions->addWidget(action_button(QStringLiteral("⬇️ Установить все"), "install_all",
                                   [this] { emit installAllRequested(); }));
  actions->addWidget(action_button(QStringLiteral("🔄 Обновить ЛМ на выбранном"), "update_lm_selected",
                                   [this] { emit updateSelectedRequested(); }));
  actions->addWidget(action_button(QStringLiteral("🔄 Обновить ЛМ на всех"), "update_lm_all",
                                   [this] { emit updateAllRequested(); }));
  actions->addWidget(action_button(QStringLiteral("📥 Проверить обновления"), "check_updates_manual",
                                   [this] { emit checkUpdatesRequested(); }));
  actions->addWidget(action_button(QStringLiteral("✏️ Изменить ИНН"), "edit_inn_selected",
                                   [this] { emit editInnRequested(); }));
  auto* help = action_button(QStringLiteral("❓ Помощь"), "open_help", [this] { openHelp(); });
  for (int i = 0; i < actions->count(); ++i) actions->itemAt(i)->widget()->setProperty(kCompactButtonProperty, true);
  help->setProperty(kCompactButtonProperty, true);
  buttons->addLayout(actions, 1);
  buttons->addWidget(help, 0, Qt::AlignTop);
  page->addLayout(buttons);
}

void ServersTab::refresh() {
  table_->clear();
  const std::optional<ReleaseInfo> release = release_.get();
  if (!release) emit releaseNeeded();

  for (const ServerPtr& s : servers_.list()) {
    auto* item = new QTreeWidgetItem;
    fillRow(item, s, release);
    table_->addTopLevelItem(item);
  }
  table_->clearSelection();
  table_->setCurrentItem(nullptr);
}

void ServersTab::fillRow(QTreeWidgetItem* item, const ServerPtr& s, const std::optional<ReleaseInfo>& release) {
  const ServerRowInput in = row_input(*s);
  const std::optional<StatusEntry> entry = statusCache_.get(to_std(in.ip));
  const ServerRowView view = build_server_row(in, entry, release);
  // Why the last probe failed, over every cell of the row.
  const QString reason = to_q(status_error(entry));
  const QBrush colour(state_colour(view.state_tag));
  const QFont emoji = emoji_cell_font(table_->font());
  for (int c = 0; c < kServerColumns; ++c) {
    item->setText(c, view.cells.value(c));
    item->setTextAlignment(c, Qt::AlignCenter);
    item->setForeground(c, colour);
    item->setToolTip(c, reason);
  }
  item->setFont(kColEdit - 1, emoji);
  item->setFont(kColDelete - 1, emoji);
  item->setData(0, kTagsRole, QStringList{view.ip, view.state_tag});
}

void ServersTab::refreshRow(const QString& ip) {
  const ServerPtr server = servers_.find_by_ip(to_std(ip));
  QTreeWidgetItem* item = nullptr;
  for (int i = 0; i < table_->topLevelItemCount() && !item; ++i)
    if (table_->topLevelItem(i)->text(kColIp - 1) == ip) item = table_->topLevelItem(i);
  if (!server || !item) {
    refresh();
    return;
  }
  const std::optional<ReleaseInfo> release = release_.get();
  if (!release) emit releaseNeeded();
  fillRow(item, server, release);
  if (item->isSelected()) onSelectionChanged();
}

std::optional<QString> ServersTab::selectedIp() const {
  // The first selected row in table order, not in the order of selecting.
  for (int i = 0; i < table_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = table_->topLevelItem(i);
    if (item->isSelected()) return item->text(1);
  }
  return std::nullopt;
}

void ServersTab::onSelectionChanged() {
  QString text;
  for (int i = 0; i < table_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = table_->topLevelItem(i);
    if (!item->isSelected()) continue;
    const QString reason = item->toolTip(kColName - 1);
    if (!reason.isEmpty()) text = item->text(kColName - 1) + QStringLiteral(": ") + reason;
    break;
  }
  emit selectedFailureChanged(text);
}

ServerForm ServersTab::addForm() const {
  return {nameEdit_->text(), ipEdit_->text(), portEdit_->text(), loginEdit_->text(), passwordEdit_->text()};
}

void ServersTab::clearAddForm() {
  nameEdit_->clear();
  ipEdit_->clear();
  portEdit_->setText(QStringLiteral("22"));
  loginEdit_->clear();
  passwordEdit_->clear();
}

void ServersTab::onTableClick(const QPoint& pos) {
  if (!table_->viewport()->rect().contains(pos)) return;
  QTreeWidgetItem* item = table_->itemAt(pos);
  if (!item) return;
  const int logical = table_->header()->logicalIndexAt(pos.x());
  if (logical < 0) return;
  const int column = table_->header()->visualIndex(logical) + 1;
  const QString name = item->text(kColName - 1);
  const QString ip = item->text(kColIp - 1);
  switch (column) {
    case kColEdit:
      editServer(ip);
      break;
    case kColDelete:
      if (ui_.prompts().ask_yes_no(window(), QStringLiteral("Удаление"),
                                   QStringLiteral("Удалить сервер %1?").arg(question_name(name))))
        removeServer(ip);
      break;
    case kColUpdate:
      emit updateRequested(ip);
      break;
    default:
      break;
  }
}

void ServersTab::openHelp() { ui_.prompts().info(window(), QStringLiteral("Помощь"), kHelpText); }

void ServersTab::removeServer(const QString& ip) {
  servers_.remove_ip(to_std(ip));
  servers_.save();
  refresh();
  ui_.set_status(QStringLiteral("Сервер удалён"));
}

void ServersTab::editSelected() {
  const std::optional<QString> ip = selectedIp();
  if (!ip) {
    ui_.prompts().warning(window(), QStringLiteral("Внимание"), QStringLiteral("Выберите сервер"));
    return;
  }
  if (ServerPtr s = servers_.find_by_ip(to_std(*ip))) editRecord(s);
}

void ServersTab::editServer(const QString& ip) {
  if (ServerPtr s = servers_.find_by_ip(to_std(ip))) editRecord(s);
}

// Opens the editor for `server` and, when the user saved, writes the
// registry, redraws and reports.
void ServersTab::editRecord(const ServerPtr& server) {
  bool saved = false;
  {
    EditServerDialog dlg(window(), server, ui_.prompts(), editorActions_);
    saved = dlg.run();
  }
  if (!saved) return;
  servers_.save();
  refresh();
  ui_.set_status(QStringLiteral("Сервер %1 обновлён").arg(to_q(server->text("name"))));
}

}  // namespace tavrix
