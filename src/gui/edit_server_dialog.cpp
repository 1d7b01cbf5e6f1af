/*
 * Builds the modal form that edits one server record in place and reports whether it was saved.
 * The constructor copies the record's current values into line edits and wires the buttons. The
 * caller may then install an IP check and calls run(), which blocks until the dialog closes. Save
 * goes through ok(), which validates the entries, writes them to the record and closes the dialog;
 * a refused entry leaves both the record and the dialog as they were.
 */
#include "gui/edit_server_dialog.h"
#include "gui/message_boxes.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "gui/form_widgets.h"
#include "core/server_form.h"
#include "platform/text.h"

namespace tavrix {

namespace {

const QString kInstallerNote =
    QStringLiteral("Остальные значения (URL сервера конфигурации и др.) установщик примет по умолчанию.");

// QDialog gives Escape (reject) and Enter (default button) a meaning; this
// editor has no keyboard shortcuts, so both keys do nothing here.
class PlainKeysDialog : public QDialog {
 public:
  using QDialog::QDialog;

 protected:
  // A focused line edit passes Enter and Escape on to its dialog, so catching them here covers the
  // entries too. Other keys must still reach QDialog.
  void keyPressEvent(QKeyEvent* e) override {
    switch (e->key()) {
      case Qt::Key_Escape:
      case Qt::Key_Return:
      case Qt::Key_Enter:
        e->accept();
        return;
      default:
        QDialog::keyPressEvent(e);
    }
  }
};

// Qt turns autoDefault on by itself for push buttons inside a QDialog, so it is set to false
// explicitly. The button has no parent here; the layout it is added to gives it one.
QPushButton* plainButton(const QString& text) {
  auto* b = new QPushButton(text);
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

// One "label: entry" row as both grids of the editor lay them out.
QLineEdit* addRow(QGridLayout* grid, int row, const QString& label, const QString& value) {
  auto* entry = new QLineEdit(value);
  setWidthCharsShrinkable(entry, 30);
  grid->addWidget(buddyLabel(label, entry), row, 0, Qt::AlignLeft | Qt::AlignVCenter);
  auto* cell = new QHBoxLayout;
  cell->setContentsMargins(10, 0, 0, 0);
  // The entry grows to its 30 characters first; only then the filler.
  cell->addWidget(entry, 1);
  cell->addStretch(0);
  // Until this call the cell belongs to no widget and the entry has no parent; adding it to a grid
  // that is already installed gives the entry its parent and so its owner.
  grid->addLayout(cell, row, 1);
  return entry;
}

}  // namespace

EditServerDialog::EditServerDialog(QWidget* parent, ServerPtr s, Prompts& prompts, EditorActions actions)
    : server_(std::move(s)), prompts_(prompts) {
  // The parameter s has been moved from by now, so everything below reads server_.
  const QString name = to_q(server_->name());
  dialog_ = new PlainKeysDialog(parent);
  dialog_->setWindowTitle(QStringLiteral("Редактирование %1").arg(name));
  dialog_->setModal(true);
  dialog_->setFixedSize(430, 430);

  auto* outer = new QVBoxLayout(dialog_);
  outer->setContentsMargins(15, 15, 15, 15);
  outer->setSpacing(0);
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(0);
  grid->setVerticalSpacing(8);  // 4 above and 4 below each row
  outer->addLayout(grid);

  nameEdit_ = addRow(grid, 0, QStringLiteral("Название:"), name);
  ipEdit_ = addRow(grid, 1, QStringLiteral("IP:"), to_q(server_->ip()));
  portEdit_ = addRow(grid, 2, QStringLiteral("Порт:"), QString::number(server_->port()));
  loginEdit_ = addRow(grid, 3, QStringLiteral("Логин:"), to_q(server_->login()));
  passwordEdit_ = addRow(grid, 4, QStringLiteral("Пароль:"), to_q(server_->password()));
  maskWithStars(passwordEdit_);

  auto* answers = new QGroupBox(QStringLiteral("Установка ЛМ ЧЗ: ответы инсталлятору"));
  auto* agrid = new QGridLayout(answers);
  agrid->setContentsMargins(8, 8, 8, 8);
  agrid->setHorizontalSpacing(0);
  agrid->setVerticalSpacing(8);
  adminNameEdit_ = addRow(agrid, 0, QStringLiteral("Regime admin name:"), to_q(server_->lm_admin()));
  adminPasswordEdit_ =
      addRow(agrid, 1, QStringLiteral("Regime admin password:"), to_q(server_->lm_admin_password()));
  maskWithStars(adminPasswordEdit_);
  auto* note = noteLabel(kInstallerNote, 360);
  note->setContentsMargins(0, 2, 0, 0);  // with the row gap: 6 above the note
  agrid->addWidget(note, 2, 0, 1, 2, Qt::AlignLeft);
  auto* answers_cell = new QVBoxLayout;
  answers_cell->setContentsMargins(0, 6, 0, 0);  // with the row gap: 10 above the frame
  answers_cell->addWidget(answers);
  // Rows 0 to 4 hold the connection entries; the frame takes row 5 across both columns.
  grid->addLayout(answers_cell, 5, 0, 1, 2);

  // Extra width goes to the entries' column; labels stay as wide as needed.
  grid->setColumnStretch(1, 1);
  agrid->setColumnStretch(1, 1);

  // With None the three buttons are not created at all, so nothing here emits their signals.
  if (actions == EditorActions::Shown) {
    auto* extra = new QHBoxLayout;
    extra->setContentsMargins(0, 15, 0, 0);
    extra->setSpacing(10);
    extra->addStretch();
    auto* logs = plainButton(QStringLiteral("📜 Журнал…"));
    logs->setObjectName(QStringLiteral("logsButton"));
    extra->addWidget(logs);
    connect(logs, &QPushButton::clicked, dialog_, [this] {
      run_contained("editor logs", [&] { emit logsRequested(server_, dialog_); });
    });
    auto* journal = plainButton(QStringLiteral("📄 Журнал модуля"));
    journal->setObjectName(QStringLiteral("moduleJournalButton"));
    extra->addWidget(journal);
    connect(journal, &QPushButton::clicked, dialog_, [this] {
      run_contained("editor module journal", [&] { emit moduleJournalRequested(server_, dialog_); });
    });
    auto* forget = plainButton(QStringLiteral("Забыть старый ключ…"));
    forget->setObjectName(QStringLiteral("forgetKeyButton"));
    extra->addWidget(forget);
    connect(forget, &QPushButton::clicked, dialog_, [this, forget] {
      run_contained("editor forget key", [&] { emit forgetKeyRequested(server_, forget); });
    });
    extra->addStretch();
    outer->addLayout(extra);
  }

  auto* buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 15, 0, 0);
  buttons->setSpacing(10);
  // This stretch and the equal one after the buttons share the spare width, which keeps the pair
  // centred.
  buttons->addStretch();
  auto* save = plainButton(QStringLiteral("Сохранить"));
  auto* cancel = plainButton(QStringLiteral("Отмена"));
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  buttons->addStretch();
  outer->addLayout(buttons);
  outer->addStretch();

  // Save runs ok() rather than accept(), so a failed check can keep the dialog open; Cancel
  // rejects without touching the record.
  QObject::connect(save, &QPushButton::clicked, dialog_, [this] { run_contained("editor save", [this] { ok(); }); });
  QObject::connect(cancel, &QPushButton::clicked, dialog_, &QDialog::reject);
}

// The parent widget may already have deleted the dialog; the QPointer is null then, and deleting
// null does nothing.
EditServerDialog::~EditServerDialog() { delete dialog_.data(); }

// The result comes from saved_, which only ok() sets, so closing the window by its frame counts as
// not saved.
bool EditServerDialog::run() {
  dialog_->exec();
  return saved_;
}

// The checks run in order, and the first failure shows its message and returns before anything is
// written. Without an installed IP check, or with the IP unchanged, the duplicate test is skipped.
void EditServerDialog::ok() {
  const ServerForm form{nameEdit_->text(), ipEdit_->text(), portEdit_->text(), loginEdit_->text(), passwordEdit_->text()};
  const auto checked = validate_server_form(form);
  if (auto* msg = std::get_if<QString>(&checked)) {
    prompts_.error(dialog_, kBoxError, *msg);
    return;
  }
  // The error case has returned above, so this get cannot throw. The reference points into
  // checked, which must stay alive until the edit below.
  const auto& v = std::get<ValidServerForm>(checked);
  // One server, one record: an IP that another record has is refused. A
  // record that shares its IP already (a list of an older program) keeps it.
  if (ipTaken_ && v.ip != to_q(server_->ip()) && ipTaken_(server_, v.ip)) {
    prompts_.error(dialog_, kBoxError, QStringLiteral("Сервер с IP %1 уже добавлен").arg(v.ip));
    return;
  }
  // The values are positional, so their order must match what edit() takes. The two installer
  // answers are not part of the validated form: they are only trimmed and may be empty.
  server_->edit({to_std(v.name), to_std(v.ip), v.port, to_std(v.login), to_std(v.password),
                 to_std(trim(adminNameEdit_->text())), to_std(trim(adminPasswordEdit_->text()))});
  // Reached only once edit() has returned; if it throws, saved_ stays false and the dialog is not
  // accepted.
  saved_ = true;
  dialog_->accept();
}

}  // namespace tavrix
