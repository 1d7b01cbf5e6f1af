/*
 * Turns the names of a server's stored logs into readable labels and shows the text of the
 * selected one. The dialog lists the entries once, in its constructor, and adds one row per entry
 * in the same order, so a row number is also an index into entries_. A change of the current row
 * leads to showEntry, which reads the file at that moment.
 */
#include "gui/run_logs_dialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/text.h"

namespace tavrix {

QString runLogLabel(const std::string& file_name) {
  // <YYYY-MM-DD>_<HH-MM-SS>.<mmm>-<what>[-n].log
  const QString name = to_q(file_name);
  // The fixed parts take 24 characters before the kind and 4 after it, so 29 is the shortest name
  // with a kind in it. The size test comes first because it also keeps the two index reads in
  // range.
  if (name.size() < 29 || !name.endsWith(QStringLiteral(".log")) || name[10] != u'_' || name[23] != u'-')
    return name;
  QString time = name.mid(11, 8);
  time.replace(u'-', u':');
  // For "2026-12-21_01-46-05.123-install.log", 35 characters long, this is mid(24, 7): "install".
  QString what = name.mid(24, name.size() - 28);
  // Drops a run number such as "-2", which is one way two labels come out equal; runLogLabels
  // tells them apart.
  const int dash = what.indexOf(u'-');
  if (dash >= 0) what.truncate(dash);
  static const QHash<QString, QString> kWhat = {{QStringLiteral("install"), QStringLiteral("установка")},
                                                {QStringLiteral("inn"), QStringLiteral("изменение ИНН")},
                                                {QStringLiteral("probe"), QStringLiteral("проверка")},
                                                {QStringLiteral("journal"), QStringLiteral("журнал модуля")},
                                                {QStringLiteral("restart"), QStringLiteral("перезапуск службы")}};
  return name.left(10) + QStringLiteral(" ") + time + QStringLiteral(" — ") + kWhat.value(what, what);
}

QStringList runLogLabels(const std::vector<RunLogs::Entry>& newest_first) {
  QStringList labels;
  for (const auto& e : newest_first) labels << runLogLabel(e.name);
  QHash<QString, int> seen;
  // Goes from the oldest to the newest, so the first log made keeps the plain label. The count is
  // taken under the label before its suffix is added.
  for (qsizetype i = labels.size() - 1; i >= 0; --i) {
    const int n = ++seen[labels[i]];
    if (n > 1) labels[i] += QStringLiteral(" (%1)").arg(n);
  }
  return labels;
}

RunLogsDialog::RunLogsDialog(QWidget* parent, const QString& serverName, const std::string& ip, const RunLogs& logs)
    : QDialog(parent), logs_(logs), entries_(logs.list(ip)) {
  setWindowTitle(QStringLiteral("Журнал: %1 (%2)").arg(serverName, to_q(ip)));
  setModal(true);
  resize(820, 480);

  auto* outer = new QVBoxLayout(this);
  auto* row = new QHBoxLayout;
  list_ = new QListWidget;
  list_->setObjectName(QStringLiteral("logList"));
  list_->setAccessibleName(QStringLiteral("Журналы сервера"));
  list_->setMinimumWidth(260);
  const QStringList labels = runLogLabels(entries_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    list_->addItem(labels[static_cast<qsizetype>(i)]);
    list_->item(static_cast<int>(i))->setToolTip(to_q(entries_[i].name));
  }
  text_ = new QPlainTextEdit;
  text_->setObjectName(QStringLiteral("logText"));
  text_->setAccessibleName(QStringLiteral("Текст журнала"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  row->addWidget(list_, 0);
  row->addWidget(text_, 1);
  outer->addLayout(row, 1);

  auto* close = new QPushButton(QStringLiteral("Закрыть"));
  // Buttons in a dialog are auto-default otherwise, and Enter in the list would close the window.
  close->setAutoDefault(false);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  outer->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  // Connected before setCurrentRow(0) below, so that the first log is loaded by the same path as a
  // later choice.
  connect(list_, &QListWidget::currentRowChanged, this, [this](int r) { showEntry(r); });
  if (entries_.empty()) text_->setPlainText(QStringLiteral("Журналов пока нет."));
  else list_->setCurrentRow(0);
}

void RunLogsDialog::showEntry(int row) {
  // The list reports row -1 when it has no current row.
  if (row < 0 || row >= static_cast<int>(entries_.size())) return;
  const std::optional<std::string> bytes = logs_.read(entries_[static_cast<size_t>(row)].path);
  if (!bytes) {
    text_->setPlainText(QStringLiteral("Журнал не удалось прочитать."));
    return;
  }
  // Logs are written as UTF-8; anything else shows with replacement marks.
  text_->setPlainText(QString::fromUtf8(bytes->data(), static_cast<qsizetype>(bytes->size())));
}

}  // namespace tavrix
