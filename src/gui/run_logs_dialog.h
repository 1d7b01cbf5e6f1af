// "📜 Журнал…": a server's stored logs, newest first, and the text of the
// one selected.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "core/run_logs.h"

class QListWidget;
class QPlainTextEdit;

namespace tavrix {

// "2026-12-21_01-46-05.123-install.log" -> "2026-12-21 01:46:05 — установка";
// a name of another form as it is.
QString runLogLabel(const std::string& file_name);
// The labels of a server's logs, given newest first: two that would read
// alike (two runs of one second) are told apart by " (2)", " (3)" … in the
// order they were made.
QStringList runLogLabels(const std::vector<RunLogs::Entry>& newest_first);

class RunLogsDialog : public QDialog {
  Q_OBJECT
 public:
  RunLogsDialog(QWidget* parent, const QString& serverName, const std::string& ip, const RunLogs& logs);

  QListWidget* list() const { return list_; }
  QPlainTextEdit* text() const { return text_; }

 private:
  void showEntry(int row);

  RunLogs logs_;
  std::vector<RunLogs::Entry> entries_;
  QListWidget* list_ = nullptr;
  QPlainTextEdit* text_ = nullptr;
};

}  // namespace tavrix
