// The servers tab: add form, table, button row, help.
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QVBoxLayout>

#include "gui/app.h"
#include "gui/edit_server_dialog.h"
#include "gui/emoji_style.h"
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
    "   - В столбце «Действия»: \u270F\uFE0F — изменить, \U0001F5D1\uFE0F — удалить, \U0001F504 — обновить.\n"
    "\n"
    "2. Вкладка «Проверка кодов»:\n"
    "   - Онлайн: проверка КМ/КИ через CDN (нужен токен X-API-KEY).\n"
    "   - Офлайн: проверка через ЛМ ЧЗ на выбранном сервере.\n"
    "\n"
    "3. Вкладка «Настройки»:\n"
    "   - URL обновлений, токен, URL скачивания ЛМ ЧЗ, ручная версия.\n");

// Row tags live in the first cell's user data: the IP, then the state tag.
constexpr int kTagsRole = Qt::UserRole;

QPushButton* action_button(const QString& text, const char* where, std::function<void()> fn) {
  auto* b = new QPushButton(text);
  QObject::connect(b, &QPushButton::clicked, b,
                   [where, fn = std::move(fn)] { run_contained(where, fn); });
  return b;
}

// Opens the editor for `server` and, when the user saved, writes the
// registry, redraws and reports.
void edit_record(App& app, const ServerPtr& server) {
  bool saved = false;
  {
    EditServerDialog dlg(app.root, server, app.prompts());
    saved = dlg.run();
  }
  if (!saved) return;
  app.servers->save();
  app.refresh_status();
  app.set_status(QStringLiteral("Сервер %1 обновлён").arg(to_q(server->text("name"))));
}

}  // namespace

void App::create_servers_tab() {
  // Every button and tab title with a pictograph is drawn by this style.
  install_emoji_style();

  auto* page = new QVBoxLayout(tab_servers);
  page->setContentsMargins(10, 5, 10, 5);
  page->setSpacing(10);

  // --- add form
  auto* form = new QGroupBox(QStringLiteral("Добавить сервер"));
  auto* row = new QHBoxLayout(form);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(0);
  name_entry = new QLineEdit;
  ip_entry = new QLineEdit;
  port_entry = new QLineEdit(QStringLiteral("22"));
  login_entry = new QLineEdit;
  password_entry = new QLineEdit;
  mask_with_stars(password_entry);
  const struct {
    const char* label;
    QLineEdit* entry;
    int chars;
  } fields[] = {{"Название:", name_entry, 15}, {"IP:", ip_entry, 15},          {"Порт:", port_entry, 6},
                {"Логин:", login_entry, 12},   {"Пароль:", password_entry, 12}};
  row->addSpacing(5);
  for (const auto& f : fields) {
    set_width_chars(f.entry, f.chars);
    row->addWidget(buddy_label(QString::fromUtf8(f.label), f.entry));
    row->addSpacing(10);
    row->addWidget(f.entry);
    row->addSpacing(10);
  }
  row->addSpacing(5);
  auto* add = action_button(QStringLiteral("➕ Добавить"), "add_server", [this] { add_server(); });
  row->addWidget(add);
  row->addStretch();
  page->addWidget(form);

  // --- table
  auto* t = new ServersTree;
  tree = t;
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
  t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
  t->on_left_release = [this](const QPoint& p) { run_contained("on_tree_click", [&] { on_tree_click(p); }); };
  t->on_left_double_click = [this](const QPoint&) { run_contained("edit_server", [this] { edit_server(); }); };
  page->addWidget(t, 1);

  // --- button row
  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(5, 0, 5, 0);
  buttons->setSpacing(10);
  buttons->addWidget(action_button(QStringLiteral("🔄 Проверить все"), "check_all_servers",
                                   [this] { check_all_servers(); }));
  buttons->addWidget(action_button(QStringLiteral("⬇️ Установить выбранный"), "install_selected",
                                   [this] { install_selected(); }));
  buttons->addWidget(
      action_button(QStringLiteral("⬇️ Установить все"), "install_all", [this] { install_all(); }));
  buttons->addWidget(action_button(QStringLiteral("🔄 Обновить ЛМ на выбранном"), "update_lm_selected",
                                   [this] { update_lm_selected(); }));
  buttons->addWidget(action_button(QStringLiteral("🔄 Обновить ЛМ на всех"), "update_lm_all",
                                   [this] { update_lm_all(); }));
  buttons->addWidget(action_button(QStringLiteral("📥 Проверить обновления"), "check_updates_manual",
                                   [this] { check_updates_manual(); }));
  buttons->addWidget(action_button(QStringLiteral("✏️ Изменить ИНН"), "edit_inn_selected",
                                   [this] { edit_inn_selected(); }));
  buttons->addStretch();
  buttons->addWidget(action_button(QStringLiteral("❓ Помощь"), "open_help", [this] { open_help(); }));
  for (int i = 0; i < buttons->count(); ++i)
    if (QWidget* b = buttons->itemAt(i)->widget()) b->setProperty(kCompactButtonProperty, true);
  page->addLayout(buttons);

  // --- status bar (create_widgets places it below the notebook)
  status_label = new QLabel(QStringLiteral("Готов"));
  // Status texts carry server names as typed: never markup.
  status_label->setTextFormat(Qt::PlainText);
  status_label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A long text (a long server name, an error) is cut at the window's edge;
  // it never widens the window.
  status_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  status_label->setAccessibleName(QStringLiteral("Строка состояния"));
}

void App::refresh_status_text() {
  if (!tree) return;
  tree->clear();
  const std::optional<ReleaseInfo> release = latest_lm_info.get();
  if (!release) start_worker("preload", [this] { _preload_lm_info(); });

  const QFont emoji = emoji_cell_font(tree->font());
  for (const ServerPtr& s : servers->list()) {
    const ServerRowInput in = row_input(*s);
    const ServerRowView view = build_server_row(in, status_cache.get(to_std(in.ip)), release);
    auto* item = new QTreeWidgetItem(view.cells);
    const QBrush colour(state_colour(view.state_tag));
    for (int c = 0; c < kServerColumns; ++c) {
      item->setTextAlignment(c, Qt::AlignCenter);
      item->setForeground(c, colour);
    }
    item->setFont(kColEdit - 1, emoji);
    item->setFont(kColDelete - 1, emoji);
    item->setData(0, kTagsRole, QStringList{view.ip, view.state_tag});
    tree->addTopLevelItem(item);
  }
  tree->clearSelection();
  tree->setCurrentItem(nullptr);
}

void App::on_tree_click(const QPoint& pos) {
  if (!tree || !tree->viewport()->rect().contains(pos)) return;
  QTreeWidgetItem* item = tree->itemAt(pos);
  if (!item) return;
  const int logical = tree->header()->logicalIndexAt(pos.x());
  if (logical < 0) return;
  const int column = tree->header()->visualIndex(logical) + 1;
  const QString name = item->text(kColName - 1);
  const QString ip = item->text(kColIp - 1);
  switch (column) {
    case kColEdit:
      edit_server_from_item(item);
      break;
    case kColDelete:
      if (prompts().ask_yes_no(root, QStringLiteral("Удаление"), QStringLiteral("Удалить сервер %1?").arg(name)))
        remove_server(to_std(ip));
      break;
    case kColUpdate:
      update_lm_from_item(item);
      break;
    default:
      break;
  }
}

void App::open_help() { prompts().info(root, QStringLiteral("Помощь"), kHelpText); }

void App::add_server() {
  const ServerForm form{name_entry->text(), ip_entry->text(), port_entry->text(), login_entry->text(),
                        password_entry->text()};
  const auto checked = validate_server_form(form);
  if (auto* msg = std::get_if<QString>(&checked)) {
    prompts().error(root, QStringLiteral("Ошибка"), *msg);
    return;
  }
  const auto& v = std::get<ValidServerForm>(checked);
  const std::string ip = to_std(v.ip);
  if (servers->find_by_ip(ip)) {
    prompts().error(root, QStringLiteral("Ошибка"), QStringLiteral("Сервер с IP %1 уже добавлен").arg(v.ip));
    return;
  }
  Json record = Json::object();
  record["name"] = to_std(v.name);
  record["ip"] = ip;
  record["port"] = v.port;
  record["login"] = to_std(v.login);
  record["password"] = to_std(v.password);
  record["comment"] = "";
  record["last_check"] = nullptr;
  record["lm_admin"] = "";
  record["lm_admin_password"] = "";
  servers->append(std::make_shared<Server>(std::move(record)));
  servers->save();

  name_entry->clear();
  ip_entry->clear();
  port_entry->setText(QStringLiteral("22"));
  login_entry->clear();
  password_entry->clear();

  refresh_status();
  set_status(QStringLiteral("Добавлен сервер %1 (%2)").arg(v.name, v.ip));
  check_and_offer_install(ip);
}

void App::remove_server(const std::string& ip) {
  servers->remove_ip(ip);
  servers->save();
  refresh_status();
  set_status(QStringLiteral("Сервер удалён"));
}

void App::edit_server() {
  const std::optional<QString> ip = selected_ip();
  if (!ip) {
    prompts().warning(root, QStringLiteral("Внимание"), QStringLiteral("Выберите сервер"));
    return;
  }
  if (ServerPtr s = servers->find_by_ip(to_std(*ip))) edit_record(*this, s);
}

void App::edit_server_from_item(QTreeWidgetItem* item) {
  if (!item) return;
  if (ServerPtr s = servers->find_by_ip(to_std(item->text(kColIp - 1)))) edit_record(*this, s);
}

}  // namespace tavrix
