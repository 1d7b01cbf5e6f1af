/*
 * Builds the settings page, fills it from the shared Settings object and writes it back when the
 * save button is pressed. The constructor lays out one grid and wires the buttons; save() first
 * lets refuseBadValues() check the two addresses and the manual version, and only then stores the
 * whole page. Export, import and the update check are merely passed on as signals. The token and
 * the module credential can also arrive after construction through the showLoaded methods, and
 * each field's modified flag decides whether typed text or the loaded value wins. The spin box
 * class declared in this source needs the moc include at the end.
 */
#include "gui/settings_tab.h"
#include "gui/message_boxes.h"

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
#include "core/setting_checks.h"
#include "gui/emoji_style.h"
#include "gui/form_widgets.h"
#include "package_lifecycle/workflows.h"
#include "remote/probe_batch.h"
#include "platform/files.h"
#include "platform/text.h"
#include "remote/probe_batch.h"

namespace tavrix {

namespace {

const QString kUpdateNote = QStringLiteral(
    "Проверка выполняется по адресу из поля «URL сервера обновлений».\n"
    "Если доступна новая версия, программа предложит скачать и установить её.");

// Shared by the export and the import button as their tooltip, so a change to either format list
// has to suit both.
const QString kListNote = QStringLiteral(
    "Экспорт: JSON (как servers.json, без паролей), CSV для таблиц\n"
    "или INI-инвентарь для систем автоматизации.\n"
    "Импорт из JSON или CSV добавляет серверы с новыми IP.");

// The placeholders take the lower and the upper bound when a refusal is reported, so the text
// follows the constants that also set the spin box's range.
const QString kProbeCountRefused = QStringLiteral("Число одновременных проверок должно быть от %1 до %2");
const QString kInstallCountRefused = QStringLiteral("Число одновременных установок должно быть от %1 до %2");

// The count of probes at once. A character the range refuses, or a field
// left without a number (the last value comes back), is told at once
// instead of silently becoming another number.
class ProbeCountSpin : public QSpinBox {
  Q_OBJECT
 public:
  // Reports only the Invalid state, such as a typed letter. An emptied field is merely
  // Intermediate, so clearing it to type another number raises no message here. The state is
  // returned unchanged, so the base class's rules still decide what the field accepts. The cast is
  // needed because validate() is const while a signal is a non-const member function.
  QValidator::State validate(QString& input, int& pos) const override {
    const QValidator::State state = QSpinBox::validate(input, pos);
    if (state == QValidator::Invalid) emit const_cast<ProbeCountSpin*>(this)->refused();
    return state;
  }
  // Qt calls this when editing ends on text that is not acceptable, which is how a field left
  // empty gets reported although validate() stayed quiet about it.
  void fixup(QString& input) const override {
    QSpinBox::fixup(input);
    emit const_cast<ProbeCountSpin*>(this)->refused();
  }

 signals:
  // A character the range refuses was typed, or the field was left without
  // a number.
  void refused();
};

// The installed-family check comes first because Qt would otherwise silently substitute another
// font for a missing name. Size and weight are set after the branch, since the fallback replaces
// the whole QFont object and would discard them.
QFont titleFont() {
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

// The default stands in only for a key without a value. A stored value goes through get_text()
// instead, so a field that was saved empty does not turn back into the default address.
QString textSetting(const Settings& s, const char* key, const QString& def) {
  const std::optional<Json> v = s.get(key);
  if (!v) return def;
  return to_q(s.get_text(key));
}

}  // namespace

SettingsTab::SettingsTab(Settings& settings, GuiHost& ui, QWidget* parent)
    : QWidget(parent), settings_(settings), ui_(ui) {
  // Constructed with the page as parent, this becomes its layout. Widgets placed in it or in the
  // layouts nested below become children of the page, which deletes them; that is why they are
  // created here without a parent.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(20, 20, 20, 20);
  auto* grid = new QGridLayout;
  // With no spacing between the columns, the gap between a label and its field comes from the
  // 10-pixel left margin of the cells in column 1. A new row needs the same margin to line up.
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(10);  // 5 above and 5 below each row
  page->addLayout(grid);
  page->addStretch();

  auto* title = new QLabel(QStringLiteral("Настройки"));
  title->setFont(titleFont());
  title->setContentsMargins(0, 0, 0, 10);  // with the row gap: 15 below, 5 above the next row
  grid->addWidget(title, 0, 0, 1, 2, Qt::AlignLeft);

  autoUpdateCheck_ = new QCheckBox(QStringLiteral("Автопроверка обновлений при запуске"));
  autoUpdateCheck_->setObjectName(QStringLiteral("autoUpdateCheck"));
  autoUpdateCheck_->setChecked(settings_.get_truthy("auto_update_enabled", false));
  grid->addWidget(autoUpdateCheck_, 1, 0, 1, 2, Qt::AlignLeft);

  // Adds one labelled field at the given grid row and returns it. Row numbers are fixed by hand:
  // an error label takes the row after its field (2 and 3, 6 and 7, 8 and 9), so inserting a row
  // means renumbering those below it.
  auto entry_row = [&](int row, const QString& label, const QString& value) {
    // Text given to the constructor leaves isModified() false. save() and the showLoaded methods
    // rely on this to tell a filled-in value from one the user typed.
    auto* e = new QLineEdit(value);
    setWidthChars(e, 60);
    grid->addWidget(buddyLabel(label, e), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* cell = new QHBoxLayout;
    cell->setContentsMargins(10, 0, 0, 0);
    cell->addWidget(e);
    // The stretch takes the spare width of the column, so the field stays next to its label.
    cell->addStretch();
    grid->addLayout(cell, row, 1);
    return e;
  };
  // Where a refused value says why: under its field, until it is edited.
  auto error_under = [&](int row, QLineEdit* field, const char* name) {
    auto* why = new QLabel;
    why->setObjectName(QString::fromUtf8(name));
    // The message is shown literally, so characters that look like markup are not interpreted.
    why->setTextFormat(Qt::PlainText);
    why->setWordWrap(true);
    why->setStyleSheet(QStringLiteral("color: #cf222e;"));
    why->setContentsMargins(10, 0, 0, 0);
    why->hide();
    grid->addWidget(why, row, 1);
    // textEdited fires for the user's changes only, not for setText(). The message disappears at
    // the first edit, before the new value is checked; the next save checks it again.
    QObject::connect(field, &QLineEdit::textEdited, why, [why] { why->hide(); });
    return why;
  };
  updateUrlEdit_ = entry_row(2, QStringLiteral("URL сервера обновлений:"),
                             textSetting(settings_, "update_url", QString::fromUtf8(kDefaultUpdateUrl)));
  updateUrlEdit_->setObjectName(QStringLiteral("updateUrlEdit"));
  updateUrlError_ = error_under(3, updateUrlEdit_, "updateUrlError");
  tokenEdit_ = entry_row(4, QStringLiteral("Токен X-API-KEY:"), textSetting(settings_, "api_token", {}));
  tokenEdit_->setObjectName(QStringLiteral("tokenEdit"));
  maskWithStars(tokenEdit_);
  // The Basic credential of the local module's API, for the offline check.
  apiAuthEdit_ = entry_row(5, QStringLiteral("Имя и пароль API модуля:"),
                           textSetting(settings_, "lm_api_auth", QString::fromUtf8(kDefaultLmApiAuth)));
  apiAuthEdit_->setObjectName(QStringLiteral("apiAuthEdit"));
  apiAuthEdit_->setPlaceholderText(QStringLiteral("имя:пароль"));
  apiAuthEdit_->setToolTip(QStringLiteral("Для офлайн-проверки кодов, в виде «имя:пароль»; по умолчанию %1")
                               .arg(QString::fromUtf8(kDefaultLmApiAuth)));
  maskWithStars(apiAuthEdit_);
  downloadUrlEdit_ =
      entry_row(6, QStringLiteral("URL для скачивания ЛМ ЧЗ:"),
                textSetting(settings_, "lm_download_url", QString::fromUtf8(kDefaultLmDownloadUrl)));
  downloadUrlEdit_->setObjectName(QStringLiteral("downloadUrlEdit"));
  downloadUrlError_ = error_under(7, downloadUrlEdit_, "downloadUrlError");
  manualVersionEdit_ =
      entry_row(8, QStringLiteral("Ручная версия ЛМ ЧЗ:"), textSetting(settings_, "lm_version_manual", {}));
  manualVersionEdit_->setObjectName(QStringLiteral("manualVersionEdit"));
  manualVersionError_ = error_under(9, manualVersionEdit_, "manualVersionError");

  checkVersionsCheck_ = new QCheckBox(QStringLiteral("Проверять версии ЛМ ЧЗ на серверах"));
  checkVersionsCheck_->setObjectName(QStringLiteral("checkVersionsCheck"));
  // An absent key leaves this switch on, whereas the start-up update check above is off by
  // default.
  checkVersionsCheck_->setChecked(settings_.get_truthy("check_lm_versions", true));

  // How many probes of "🔄 Проверить все" and of the start-up batch run at once.
  auto* probe_count = new ProbeCountSpin;
  parallelProbesSpin_ = probe_count;
  parallelProbesSpin_->setObjectName(QStringLiteral("parallelProbesSpin"));
  // The range has to come before setValue() below: a QSpinBox starts with 0 to 99 and clamps each
  // value to the range in force at that moment.
  parallelProbesSpin_->setRange(kParallelProbesMin, kParallelProbesMax);
  parallelProbesSpin_->setToolTip(QStringLiteral("От %1 до %2").arg(kParallelProbesMin).arg(kParallelProbesMax));
  connect(probe_count, &ProbeCountSpin::refused, this, [this, probe_count] {
    const QString text = kProbeCountRefused.arg(kParallelProbesMin).arg(kParallelProbesMax);
    ui_.set_status(text);
    // The tooltip opens at the spin box's lower left corner. showText() wants screen coordinates,
    // hence the mapping from the widget's own.
    QToolTip::showText(probe_count->mapToGlobal(QPoint(0, probe_count->height())), text, probe_count);
  });
  parallelProbesSpin_->setValue(parallel_probes_from(settings_.get("parallel_probes", Json(1))));
  QLabel* parallelLabel = buddyLabel(QStringLiteral("Одновременных проверок:"), parallelProbesSpin_);
  // Screen readers land on the spin box's own entry: it bears the same name.
  if (auto* inner = parallelProbesSpin_->findChild<QLineEdit*>())
    inner->setAccessibleName(parallelProbesSpin_->accessibleName());
  // How many installations of "🔄 Обновить ЛМ на всех" run at once.
  auto* install_count = new ProbeCountSpin;
  parallelInstallsSpin_ = install_count;
  parallelInstallsSpin_->setObjectName(QStringLiteral("parallelInstallsSpin"));
  parallelInstallsSpin_->setRange(kParallelInstallsMin, kParallelInstallsMax);
  parallelInstallsSpin_->setToolTip(
      QStringLiteral("От %1 до %2").arg(kParallelInstallsMin).arg(kParallelInstallsMax));
  connect(install_count, &ProbeCountSpin::refused, this, [this, install_count] {
    const QString text = kInstallCountRefused.arg(kParallelInstallsMin).arg(kParallelInstallsMax);
    ui_.set_status(text);
    QToolTip::showText(install_count->mapToGlobal(QPoint(0, install_count->height())), text, install_count);
  });
  // Unlike the probe count, whose fallback is the literal 1, an absent key here falls back to the
  // named default.
  parallelInstallsSpin_->setValue(
      parallel_installs_from(settings_.get("parallel_installs", Json(kParallelInstallsDefault))));
  QLabel* installsLabel = buddyLabel(QStringLiteral("Одновременных установок:"), parallelInstallsSpin_);
  if (auto* inner = parallelInstallsSpin_->findChild<QLineEdit*>())
    inner->setAccessibleName(parallelInstallsSpin_->accessibleName());
  // Beside the switch of the start-up probe, which it also sets the pace of,
  // and the pace of the fleet's installations: one row, so that the page
  // fits a 600-pixel-high window.
  auto* probe_row = new QHBoxLayout;
  probe_row->setContentsMargins(0, 0, 0, 0);
  probe_row->addWidget(checkVersionsCheck_);
  probe_row->addSpacing(30);
  probe_row->addWidget(parallelLabel);
  probe_row->addSpacing(10);
  probe_row->addWidget(parallelProbesSpin_);
  probe_row->addSpacing(30);
  probe_row->addWidget(installsLabel);
  probe_row->addSpacing(10);
  probe_row->addWidget(parallelInstallsSpin_);
  probe_row->addStretch();
  grid->addLayout(probe_row, 10, 0, 1, 2);

  // Not a setting but the list itself, for other tools and other computers;
  // one row, so that the page still fits a small screen.
  auto* exportButton = new PictographButton(QStringLiteral("📤 Экспорт…"));
  exportButton->setToolTip(kListNote);
  // The button is the connection's context object, so the connection ends with it. The lambda may
  // use the page because the button becomes the page's child.
  QObject::connect(exportButton, &QPushButton::clicked, exportButton,
                   [this] { run_contained("export_servers", [this] { emit exportServersRequested(); }); });
  auto* importButton = new PictographButton(QStringLiteral("📥 Импорт…"));
  importButton->setToolTip(kListNote);
  QObject::connect(importButton, &QPushButton::clicked, importButton,
                   [this] { run_contained("import_servers", [this] { emit importServersRequested(); }); });
  auto* listLabel = new QLabel(QStringLiteral("Список серверов:"));
  grid->addWidget(listLabel, 11, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* list_cell = new QHBoxLayout;
  list_cell->setContentsMargins(10, 0, 0, 0);
  list_cell->setSpacing(10);
  list_cell->addWidget(exportButton);
  list_cell->addWidget(importButton);
  list_cell->addStretch();
  grid->addLayout(list_cell, 11, 1);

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
  ub->addWidget(noteLabel(kUpdateNote, 520), 0, Qt::AlignLeft);
  auto* box_cell = new QVBoxLayout;
  box_cell->setContentsMargins(0, 5, 0, 0);  // 10 above with the row gap
  box_cell->addWidget(update_box);
  grid->addLayout(box_cell, 12, 0, 1, 2);

  auto* saveButton = new PictographButton(QStringLiteral("💾 Сохранить настройки"));
  QObject::connect(saveButton, &QPushButton::clicked, saveButton,
                   [this] { run_contained("save_settings", [this] { save(); }); });
  auto* save_cell = new QHBoxLayout;
  save_cell->setContentsMargins(0, 5, 0, 15);  // with the row gap: 15 above
  save_cell->addWidget(saveButton, 0, Qt::AlignHCenter);
  grid->addLayout(save_cell, 13, 0, 1, 2);

  // Extra width goes to the column of fields, so the labels keep their natural width.
  grid->setColumnStretch(1, 1);
}

// Returns true when saving must stop. Every check runs on each call, so all bad fields are marked
// together: with a bad download address and a bad manual version, both messages appear and the
// focus goes to the download address. The table follows the order of the page, which makes the
// first failure the topmost one.
bool SettingsTab::refuseBadValues() {
  const struct {
    QLineEdit* field;
    QLabel* why;
    std::optional<QString> problem;
  } checks[] = {
      {updateUrlEdit_, updateUrlError_, https_address_problem(trim(updateUrlEdit_->text()))},
      {downloadUrlEdit_, downloadUrlError_, https_address_problem(trim(downloadUrlEdit_->text()))},
      {manualVersionEdit_, manualVersionError_, manual_version_problem(trim(manualVersionEdit_->text()))},
  };
  QLineEdit* first = nullptr;
  for (const auto& c : checks) {
    // Also hides the message of a field that has become acceptable since the last attempt.
    c.why->setVisible(c.problem.has_value());
    if (!c.problem) continue;
    c.why->setText(*c.problem);
    if (!first) first = c.field;
  }
  if (!first) return false;
  // Focus and selection together let the user type a replacement at once.
  first->setFocus();
  first->selectAll();
  ui_.set_status(QStringLiteral("Настройки не сохранены: исправьте отмеченные поля"));
  return true;
}

void SettingsTab::save() {
  // Nothing is stored while any value is refused: the page is saved whole.
  if (refuseBadValues()) return;
  // The module's credential is stored only once typed here: until then the
  // field may still show the default while the stored value is being read.
  const QString api_auth = trim(apiAuthEdit_->text());
  // An untouched credential is neither checked nor stored. Once edited, the text needs a colon, so
  // a field the user has emptied is refused too and does not fall back to the default. This check
  // stands before the first set(), which keeps a refusal from storing half the page.
  if (apiAuthEdit_->isModified() && !api_auth.contains(QLatin1Char(':'))) {
    ui_.prompts().error(window(), kBoxError,
                        QStringLiteral("Имя и пароль API модуля задаются в виде «имя:пароль» (по умолчанию %1)")
                            .arg(QString::fromUtf8(kDefaultLmApiAuth)));
    apiAuthEdit_->setFocus();
    return;
  }
  settings_.set("update_url", to_std(trim(updateUrlEdit_->text())));
  settings_.set("api_token", to_std(trim(tokenEdit_->text())));
  // save() does not clear the modified flag, so a credential typed once is stored again by later
  // saves, and a value loaded afterwards does not replace it.
  if (apiAuthEdit_->isModified()) settings_.set("lm_api_auth", to_std(api_auth));
  settings_.set("lm_download_url", to_std(trim(downloadUrlEdit_->text())));
  settings_.set("lm_version_manual", to_std(trim(manualVersionEdit_->text())));
  settings_.set("auto_update_enabled", autoUpdateCheck_->isChecked());
  settings_.set("check_lm_versions", checkVersionsCheck_->isChecked());
  settings_.set("parallel_probes", parallelProbesSpin_->value());
  settings_.set("parallel_installs", parallelInstallsSpin_->value());
  // Asked after the last set(), since it decides which answer the user gets. On failure the method
  // returns before the success message; it does not put earlier values back.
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

// Gives the text as it stands in the field, possibly unsaved, unchecked and with surrounding
// spaces, whereas save() stores it trimmed.
QString SettingsTab::updateUrl() const { return updateUrlEdit_->text(); }

// A value that arrives after the user began typing is dropped. setText() resets the modified flag,
// so a later load may still replace an earlier one until the user edits the field.
void SettingsTab::showLoadedToken(const QString& token) {
  if (!tokenEdit_->isModified()) tokenEdit_->setText(token);
}

void SettingsTab::showLoadedApiAuth(const QString& auth) {
  if (!apiAuthEdit_->isModified()) apiAuthEdit_->setText(auth);
}

}  // namespace tavrix

#include "settings_tab.moc"
