#include "gui/file_dialogs.h"

#include <QDir>
#include <QFileDialog>

namespace tavrix {

namespace {

class QtFileDialogs final : public FileDialogs {
 public:
  QString saveFile(QWidget* parent, const QString& title, const QString& suggested, const QString& filters,
                    QString* chosen_filter) override {
    return QFileDialog::getSaveFileName(parent, title, QDir::home().filePath(suggested), filters, chosen_filter);
  }
  QString openFile(QWidget* parent, const QString& title, const QString& filters) override {
    return QFileDialog::getOpenFileName(parent, title, QDir::homePath(), filters);
  }
};

}  // namespace

FileDialogs& qtFileDialogs() {
  static QtFileDialogs d;
  return d;
}

}  // namespace tavrix
