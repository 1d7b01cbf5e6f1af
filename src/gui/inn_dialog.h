// The modal dialog that shows a server's INN and takes a new one.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "core/registry.h"
#include "remote/remote_ops.h"

class QLabel;
class QLineEdit;

namespace tavrix {

class Prompts;
class UiHost;

inline const QString kInnLoading = QStringLiteral("загрузка...");
inline const QString kMsgInnEmpty = QStringLiteral("ИНН не может быть пустым");
inline const QString kMsgInnDigits = QStringLiteral("ИНН должен состоять только из цифр");

class InnDialog : public QDialog {
  Q_OBJECT
 public:
  // `initial_inn` is the cached INN ("" when none: the label reads
  // "загрузка..." until the read ends). `on_save` gets a valid value,
  // trimmed and in ASCII digits (inn_ascii_digits).
  InnDialog(QWidget* parent, const QString& name, const QString& ip, const QString& initial_inn,
            Prompts& prompts, std::function<void(const QString&)> on_save);

  // The read of the current INN ended; `inn` is what the label shows.
  void show_current_inn(const QString& inn);
  // "Сохранить": checks the entry; on a valid value hands it on and closes.
  void apply();

  QLabel* current_label() const { return current_; }
  QLineEdit* entry() const { return entry_; }

 private:
  Prompts& prompts_;
  std::function<void(const QString&)> on_save_;
  QLabel* current_ = nullptr;
  QLineEdit* entry_ = nullptr;
};

// Opens the INN dialog of `server` over the main window (modal, deletes
// itself on close) and starts the read of the current INN.
InnDialog* edit_inn(UiHost& ui, RemoteOps& ops, const ServerPtr& server);
// "✏️ Изменить ИНН": the dialog of the first selected server, or a warning.
void edit_inn_selected(UiHost& ui, RemoteOps& ops, Registry& servers);

}  // namespace tavrix
