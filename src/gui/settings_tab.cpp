#include "gui/settings_tab.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>
#include <functional>

#include "core/constants.h"
#include "core/save_failures.h"
#include "gui/emoji_style.h"
#include "gui/form_widgets.h"
#include "platform/files.h"
#include "platform/text.h"
#include "remote/probe_batch.h"

namespace tavrix {

namespace {

const QString kUpdateNote = QStringLiteral(
    "Проверка выполняется по адресу из поля «URL сервера обновлений».\n"
    "Если доступна новая версия, программа предложит скачать и установить её.");

const QString kListNote = QStringLiteral(
    "Экспорт: JSON (как servers.json, без паролей), CSV для таблиц\n"
    "или INI-инвентарь для систем автоматизации.\n"
    "Импорт из JSON или CSV добавляет серверы с новыми IP.");

const QString kProbeCountRefused = QStringLiteral("Число одновременных проверок должно быть от %1 до %2");

// The count of probes at once. A character the range refuses, or a field
// left without a number (the last value comes back), is told at once
// instead of silently becoming another number.
class ProbeCountSpin : public QSpinBox {
 public:
  std::function<void()> on_refused;
  QValidator::State validate(QString& input, int& pos) const override {
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state == QValidator::Invalid && on_refused) on_refused();
    return state;
  }
  void fixup(QString& input) const override {
    QSpinBox::fixup(input);
    if (on_refused) on_refused();
  }
};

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

SettingsTab::SettingsTab(Settings& settings, UiHost& ui, QWidget* parent)
    : QWidget(parent), settings_(settings), ui_(ui) {
  auto* page = new QVBoxLayout(this);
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

  autoUpdateCheck_ = new QCheckBox(QStringLiteral("Автопроверка обновлений при запуске"));
  autoUpdateCheck_->setObjectName(QStringLiteral("autoUpdateCheck"));
  autoUpdateCheck_->setChecked(settings_.get_truthy("auto_update_enabled", false));
  grid->addWidget(autoUpdateCheck_, 1, 0, 1, 2, Qt::AlignLeft);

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
  updateUrlEdit_ = entry_row(2, QStringLiteral("URL сервера обновлений:"),
                             text_setting(settings_, "update_url", QString::fromUtf8(kDefaultUpdateUrl)));
  updateUrlEdit_->setObjectName(QStringLiteral("updateUrlEdit"));
  tokenEdit_ = entry_row(3, QStringLiteral("Токен X-API-KEY:"), text_setting(settings_, "api_token", {}));
  tokenEdit_->setObjectName(QStringLiteral("tokenEdit"));
  mask_with_stars(tokenEdit_);
  downloadUrlEdit_ =
      entry_row(4, QStringLiteral("URL для скачивания ЛМ ЧЗ:"),
                text_setting(settings_, "lm_download_url", QString::fromUtf8(kDefaultLmDownloadUrl)));
  downloadUrlEdit_->setObjectName(QStringLiteral("downloadUrlEdit"));
  manualVersionEdit_ =
      entry_row(5, QStringLiteral("Ручная версия ЛМ ЧЗ:"), text_setting(settings_, "lm_version_manual", {}));
  manualVersionEdit_->setObjectName(QStringLiteral("manualVersionEdit"));

  checkVersionsCheck_ = new QCheckBox(QStringLiteral("Проверять версии ЛМ ЧЗ на серверах"));
  checkVersionsCheck_->setObjectName(QStringLiteral("checkVersionsCheck"));
  checkVersionsCheck_->setChecked(settings_.get_truthy("check_lm_versions", true));
  grid->addWidget(checkVersionsCheck_, 6, 0, 1, 2, Qt::AlignLeft);

  // How many probes of "🔄 Проверить все" and of the start-up batch run at once.
  auto* probe_count = new ProbeCountSpin;
  parallelProbesSpin_ = probe_count;
  parallelProbesSpin_->setObjectName(QStringLiteral("parallelProbesSpin"));
  parallelProbesSpin_->setRange(kParallelProbesMin, kParallelProbesMax);
  parallelProbesSpin_->setToolTip(QStringLiteral("От %1 до %2").arg(kParallelProbesMin).arg(kParallelProbesMax));
  probe_count->on_refused = [this, probe_count] {
    const QString text = kProbeCountRefused.arg(kParallelProbesMin).arg(kParallelProbesMax);
    ui_.set_status(text);
    QToolTip::showText(probe_count->mapToGlobal(QPoint(0, probe_count->height())), text, probe_count);
  };
  parallelProbesSpin_->setValue(parallel_probes_from(settings_.get("parallel_probes", Json(1))));
  QLabel* parallelLabel = buddy_label(QStringLiteral("Одновременных проверок:"), parallelProbesSpin_);
  // Screen readers land on the spin box's own entry: it bears the same name.
  if (auto* inner = parallelProbesSpin_->findChild<QLineEdit*>())
    inner->setAccessibleName(parallelProbesSpin_->accessibleName());
  grid->addWidget(parallelLabel, 7, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* spin_cell = new QHBoxLayout;
  spin_cell->setContentsMargins(10, 0, 0, 0);
  spin_cell->addWidget(parallelProbesSpin_);
  spin_cell->addStretch();
  grid->addLayout(spin_cell, 7, 1);

  // Not a setting but the list itself, for other tools and other computers;
  // one row, so that the page still fits a small screen.
  auto* exportButton = new PictographButton(QStringLiteral("📤 Экспорт…"));
  exportButton->setToolTip(kListNote);
  QObject::connect(exportButton, &QPushButton::clicked, exportButton,
                   [this] { run_contained("export_servers", [this] { emit exportServersRequested(); }); });
  auto* importButton = new PictographButton(QStringLiteral("📥 Импорт…"));
  importButton->setToolTip(kListNote);
  QObject::connect(importButton, &QPushButton::clicked, importButton,
                   [this] { run_contained("import_servers", [this] { emit importServersRequested(); }); });
  auto* listLabel = new QLabel(QStringLiteral("Список серверов:"));
  grid->addWidget(listLabel, 8, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* list_cell = new QHBoxLayout;
  list_cell->setContentsMargins(10, 0, 0, 0);
  list_cell->setSpacing(10);
  list_cell->addWidget(exportButton);
  list_cell->addWidget(importButton);
  list_cell->addStretch();
  grid->addLayout(list_cell, 8, 1);

  auto* update_box = new QGroupBox(QStringLiteral("Обновление программы"));
  auto* ub = new QVBoxLayout(update_box);
  ub->setContentsMargins(10, 10, 10, 10);
  ub->setSpacing(5);
  ub->addWidget(new QLabel(QStringLiteral("Текущая версия программы: %1").arg(QString::fromUtf8(kAppVersion))),
                0, Qt::AlignLeft);
  auto* check = new PictographButton(QStringLiteral("🔍 Проверить обновление программы"));
  QObject::connect(check, &QPushButton::clicked, check,
                   [this] { run_contained("check_app_update", [this] { emit appUpdateCheckRequested(); }); });
  ub->addWidget(check, 0, Qt::AlignLeft);
  ub->addWidget(note_label(kUpdateNote, 520), 0, Qt::AlignLeft);
  auto* box_cell = new QVBoxLayout;
  box_cell->setContentsMargins(0, 5, 0, 0);  // 10 above with the row gap
  box_cell->addWidget(update_box);
  grid->addLayout(box_cell, 9, 0, 1, 2);

  auto* saveButton = new PictographButton(QStringLiteral("💾 Сохранить настройки"));
  QObject::connect(saveButton, &QPushButton::clicked, saveButton,
                   [this] { run_contained("save_settings", [this] { save(); }); });
  auto* save_cell = new QHBoxLayout;
  save_cell->setContentsMargins(0, 5, 0, 15);  // with the row gap: 15 above
  save_cell->addWidget(saveButton, 0, Qt::AlignHCenter);
  grid->addLayout(save_cell, 10, 0, 1, 2);

  grid->setColumnStretch(1, 1);
}

void SettingsTab::save() {
  settings_.set("update_url", to_std(trim(updateUrlEdit_->text())));
  settings_.set("api_token", to_std(trim(tokenEdit_->text())));
  settings_.set("lm_download_url", to_std(trim(downloadUrlEdit_->text())));
  settings_.set("lm_version_manual", to_std(trim(manualVersionEdit_->text())));
  settings_.set("auto_update_enabled", autoUpdateCheck_->isChecked());
  settings_.set("check_lm_versions", checkVersionsCheck_->isChecked());
  settings_.set("parallel_probes", parallelProbesSpin_->value());
  if (auto err = settings_.last_save_error()) {
    // Said here, in the answer to the button, instead of the usual notice.
    const std::string path = path_to_utf8(settings_.path());
    claim_save_failure_warning(path);
    ui_.prompts().warning(window(), QStringLiteral("Настройки"),
                          to_q(save_failure_text(SaveFailure{"настройки", path, *err})));
    ui_.set_status(QStringLiteral("Настройки не сохранены"));
    return;
  }
  ui_.prompts().info(window(), QStringLiteral("Настройки"), QStringLiteral("Настройки сохранены."));
  ui_.set_status(QStringLiteral("Настройки сохранены"));
}

QString SettingsTab::updateUrl() const { return updateUrlEdit_->text(); }

void SettingsTab::showLoadedToken(const QString& token) {
  if (!tokenEdit_->isModified()) tokenEdit_->setText(token);
}

}  // namespace tavrix
