// The settings tab.
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "core/constants.h"
#include "gui/app.h"
#include "gui/form_widgets.h"
#include "platform/text.h"

namespace tavrix {

namespace {

const QString kUpdateNote = QStringLiteral(
    "Проверка выполняется по адресу из поля «URL сервера обновлений».\n"
    "Если доступна новая версия, программа предложит скачать и установить её.");

QFont title_font() {
  QFont f;
  if (QFontDatabase::hasFamily(QStringLiteral("Segoe UI")))
    f.setFamily(QStringLiteral("Segoe UI"));
  else
    f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  f.setStyleHint(QFont::SansSerif);
  f.setPointSize(14);
  f.setBold(true);
  return f;
}

QString text_setting(const Settings& s, const char* key, const QString& def) {
  const std::optional<Json> v = s.get(key);
  if (!v) return def;
  return to_q(s.get_text(key));
}

}  // namespace

void App::create_settings_tab() {
  auto* page = new QVBoxLayout(tab_settings);
  page->setContentsMargins(20, 20, 20, 20);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(10);  // 5 above and 5 below each row
  page->addLayout(grid);
  page->addStretch();

  auto* title = new QLabel(QStringLiteral("Настройки"));
  title->setFont(title_font());
  title->setContentsMargins(0, 0, 0, 10);  // with the row gap: 15 below, 5 above the next row
  grid->addWidget(title, 0, 0, 1, 2, Qt::AlignLeft);

  auto_update_var = new QCheckBox(QStringLiteral("Автопроверка обновлений при запуске"));
  auto_update_var->setChecked(settings->get_truthy("auto_update_enabled", false));
  grid->addWidget(auto_update_var, 1, 0, 1, 2, Qt::AlignLeft);

  auto entry_row = [&](int row, const QString& label, const QString& value) {
    auto* e = new QLineEdit(value);
    set_width_chars(e, 60);
    grid->addWidget(buddy_label(label, e), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(10, 0, 0, 0);
    cell->addWidget(e);
    cell->addStretch();
    grid->addLayout(cell, row, 1);
    return e;
  };
  update_url_var = entry_row(2, QStringLiteral("URL сервера обновлений:"),
                             text_setting(*settings, "update_url", QString::fromUtf8(DEFAULT_UPDATE_URL)));
  token_settings_var = entry_row(3, QStringLiteral("Токен X-API-KEY:"), text_setting(*settings, "api_token", {}));
  mask_with_stars(token_settings_var);
  lm_download_url_var =
      entry_row(4, QStringLiteral("URL для скачивания ЛМ ЧЗ:"),
                text_setting(*settings, "lm_download_url", QString::fromUtf8(DEFAULT_LM_DOWNLOAD_URL)));
  lm_version_manual_var =
      entry_row(5, QStringLiteral("Ручная версия ЛМ ЧЗ:"), text_setting(*settings, "lm_version_manual", {}));

  check_lm_versions_var = new QCheckBox(QStringLiteral("Проверять версии ЛМ ЧЗ на серверах"));
  check_lm_versions_var->setChecked(settings->get_truthy("check_lm_versions", true));
  grid->addWidget(check_lm_versions_var, 6, 0, 1, 2, Qt::AlignLeft);

  auto* update_box = new QGroupBox(QStringLiteral("Обновление программы"));
  auto* ub = new QVBoxLayout(update_box);
  ub->setContentsMargins(10, 10, 10, 10);
  ub->setSpacing(5);
  ub->addWidget(new QLabel(QStringLiteral("Текущая версия программы: %1").arg(QString::fromUtf8(APP_VERSION))),
                0, Qt::AlignLeft);
  auto* check = new QPushButton(QStringLiteral("🔍 Проверить обновление программы"));
  QObject::connect(check, &QPushButton::clicked, check,
                   [this] { run_contained("check_app_update", [this] { check_app_update(); }); });
  ub->addWidget(check, 0, Qt::AlignLeft);
  ub->addWidget(note_label(kUpdateNote, 520), 0, Qt::AlignLeft);
  auto* box_cell = new QVBoxLayout;
  box_cell->setContentsMargins(0, 5, 0, 0);  // 10 above with the row gap
  box_cell->addWidget(update_box);
  grid->addLayout(box_cell, 7, 0, 1, 2);

  auto* save = new QPushButton(QStringLiteral("💾 Сохранить настройки"));
  QObject::connect(save, &QPushButton::clicked, save,
                   [this] { run_contained("save_settings", [this] { save_settings(); }); });
  auto* save_cell = new QHBoxLayout;
  save_cell->setContentsMargins(0, 5, 0, 15);  // with the row gap: 15 above
  save_cell->addWidget(save, 0, Qt::AlignHCenter);
  grid->addLayout(save_cell, 8, 0, 1, 2);
  grid->setColumnStretch(1, 1);
}

void App::save_settings() {
  settings->set("update_url", to_std(trim(update_url_var->text())));
  settings->set("api_token", to_std(trim(token_settings_var->text())));
  settings->set("lm_download_url", to_std(trim(lm_download_url_var->text())));
  settings->set("lm_version_manual", to_std(trim(lm_version_manual_var->text())));
  settings->set("auto_update_enabled", auto_update_var->isChecked());
  settings->set("check_lm_versions", check_lm_versions_var->isChecked());
  prompts().info(root, QStringLiteral("Настройки"), QStringLiteral("Настройки сохранены."));
  set_status(QStringLiteral("Настройки сохранены"));
}

}  // namespace tavrix
