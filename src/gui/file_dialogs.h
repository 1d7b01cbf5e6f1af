// The program's file choosers behind one small interface, so that tests can
// answer them without a real dialog.
#pragma once

#include <QString>

class QWidget;

namespace tavrix {

class FileDialogs {
 public:
  virtual ~FileDialogs() = default;
  // A file to write, or "" when the user cancelled; `chosen_filter` gets the
  // filter the user left selected.
  virtual QString saveFile(QWidget* parent, const QString& title, const QString& suggested,
                            const QString& filters, QString* chosen_filter) = 0;
  // A file to read, or "" when the user cancelled.
  virtual QString openFile(QWidget* parent, const QString& title, const QString& filters) = 0;
};

// Real QFileDialog windows.
FileDialogs& qtFileDialogs();

}  // namespace tavrix
