#include "gui/inn_dialog.h"
#include "gui/message_boxes.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/job.h"
#include "gui/gui_host.h"
#include "gui/remote_dialogs.h"
#include "gui/form_widgets.h"
#include "remote/inn.h"
#include "remote/inn_checksum.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// Labels here show outside text (the record's name and address, the value
// read from the server's file): always as written, never as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return l;
}

// A label with `space` pixels above and below it.
void addSpaced(QVBoxLayout* layout, QWidget* w, int space) {
  layout->addSpacing(space);
  layout->addWidget(w);
  layout->addSpacing(space);
}

}  // namespace

InnDialog::InnDialog(QWidget* parent, const QString& name, const QString& ip,
                     const QString& initialInn, Prompts& prompts)
    : QDialog(parent), prompts_(prompts) {
  setWindowTitle(QStringLiteral("Изменение ИНН для %1").arg(name));
  setWindowModality(Qt::ApplicationModal);
  resize(420, 260);
  setSizeGripEnabled(true);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* frame = new QFrame(this);
  outer->addWidget(frame);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(20, 20, 20, 20);
  layout->setSpacing(0);

  // A long name is cut in the middle, so that the address stays in view and
  // the dialog keeps its size; the whole line is the label's tooltip.
  auto* server = new ElidedLabel(Qt::ElideMiddle, frame);
  server->setObjectName(QStringLiteral("server_line"));
  server->setText(QStringLiteral("Сервер: %1 (%2)").arg(name, ip));
  server->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  addSpaced(layout, server, 5);

  auto* current_caption = plainLabel(QStringLiteral("Текущий ИНН:"), frame);
  layout->addWidget(current_caption);

  current_ = plainLabel(initialInn.isEmpty() ? kInnLoading : initialInn, frame);
  current_->setObjectName(QStringLiteral("current_inn"));
  QFont bold(QStringLiteral("Segoe UI"), 10);
  bold.setBold(true);
  current_->setFont(bold);
  addSpaced(layout, current_, 5);

  note_ = plainLabel(initialInn.isEmpty() ? QString() : kInnReading, frame);
  note_->setObjectName(QStringLiteral("read_note"));
  note_->setWordWrap(true);
  note_->setStyleSheet(QStringLiteral("color: #6e7781;"));
  note_->setVisible(!note_->text().isEmpty());
  layout->addWidget(note_);

  auto* new_caption = plainLabel(QStringLiteral("Новый ИНН:"), frame);
  layout->addWidget(new_caption);

  entry_ = new QLineEdit(frame);
  entry_->setObjectName(QStringLiteral("new_inn"));
  new_caption->setBuddy(entry_);
  entry_->setAccessibleName(new_caption->text());
  entry_->setMinimumWidth(entry_->fontMetrics().averageCharWidth() * 30);
  addSpaced(layout, entry_, 5);

  auto* row = new QHBoxLayout();
  row->setSpacing(5);
  row->addStretch(1);
  auto* save = new QPushButton(QStringLiteral("Сохранить"), frame);
  save_ = save;
  auto* cancel = new QPushButton(QStringLiteral("Отмена"), frame);
  // Enter in the entry saves (through the same checks).
  save->setDefault(true);
  row->addWidget(save);
  row->addWidget(cancel);
  row->addStretch(1);
  layout->addSpacing(15);
  layout->addLayout(row);
  layout->addSpacing(15);
  layout->addStretch(1);

  connect(save, &QPushButton::clicked, this, [this] { apply(); });
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  entry_->setFocus();
}

void InnDialog::showCurrentInn(const QString& inn) { current_->setText(inn); }

void InnDialog::showRead(const InnRead& read) {
  showCurrentInn(read.shown);
  note_->setText(read.failure);
  note_->setStyleSheet(QStringLiteral("color: #cf222e;"));
  note_->setVisible(!read.failure.isEmpty());
  save_->setEnabled(!read.sudo_refused);
  save_->setToolTip(read.sudo_refused ? read.failure : QString());
}

void InnDialog::apply() {
  if (!save_->isEnabled()) return;
  const QString value = trim(entry_->text());
  if (value.isEmpty()) {
    prompts_.error(this, kBoxError, kMsgInnEmpty);
    return;
  }
  const std::optional<QString> ascii = inn_ascii_digits(value);
  if (!ascii) {
    prompts_.error(this, kBoxError, kMsgInnDigits);
    return;
  }
  // A number of the wrong length or with wrong check digits is most likely
  // mistyped: saved only when the user says so.
  if (const std::optional<QString> problem = inn_number_problem(*ascii)) {
    if (!prompts_.askYesNo(this, QStringLiteral("Изменение ИНН"),
                             *problem + QStringLiteral("\n\nСохранить этот ИНН всё равно?")))
      return;
  }
  emit innChosen(*ascii);
  accept();
}

InnDialog* editInn(GuiHost& ui, RemoteOps& ops, const ServerPtr& server) {
  const QString cached = ops.cached_inn(server);
  auto* dialog = new InnDialog(ui.main_window(), to_q(server->name()), to_q(server->ip()), cached,
                               ui.prompts());
  QObject::connect(dialog, &InnDialog::innChosen, dialog,
                   [dialogs = RemoteDialogs(ui, ops), server](const QString& value) {
                     dialogs.startInnChange(server, value);
                   });
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->show();
  start_job(
      "load_current_inn", dialog, [&ops, server, cached] { return ops.load_current_inn(server, cached); },
      [dialog](const InnRead& read) { dialog->showRead(read); });
  return dialog;
}

void editInnSelected(GuiHost& ui, RemoteOps& ops, Registry& servers) {
  const std::vector<ServerPtr> chosen = ui.selected_servers();
  if (chosen.empty()) {
    ui.prompts().warning(ui.main_window(), kBoxAttention, QStringLiteral("Выберите сервер"));
    return;
  }
  // The row's own record, while it is still in the registry.
  if (servers.contains(chosen.front())) editInn(ui, ops, chosen.front());
}

}  // namespace tavrix
