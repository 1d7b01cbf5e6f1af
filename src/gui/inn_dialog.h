// The modal dialog that shows a server's INN and takes a new one.
#pragma once

#include <QDialog>
#include <QString>
#include <functional>

#include "core/registry.h"
#include "remote/remote_ops.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tavrix {

class Prompts;
class GuiHost;

inline const QString kInnLoading = QStringLiteral("загрузка...");
inline const QString kMsgInnEmpty = QStringLiteral("ИНН не может быть пустым");
inline const QString kMsgInnDigits = QStringLiteral("ИНН должен состоять только из цифр");
// The read note while a cached INN is shown and the read still runs.
inline const QString kInnReading = QStringLiteral("Чтение ИНН с сервера...");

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
  // The read ended: the label shows what it gave, the note under it why it
  // failed (none when it did not). While sudo refuses the password,
  // "Сохранить" is off: the change would only be refused again.
  void show_read(const InnRead& read);
  // "Сохранить": checks the entry; on a valid value hands it on and closes.
  // Does nothing while "Сохранить" is off.
  void apply();

  QLabel* current_label() const { return current_; }
  // Under the current value: that the read still runs (while a cached INN
  // is shown), or why it failed; hidden otherwise.
  QLabel* read_note() const { return note_; }
  QPushButton* save_button() const { return save_; }
  QLineEdit* entry() const { return entry_; }

 private:
  Prompts& prompts_;
  std::function<void(const QString&)> on_save_;
  QLabel* current_ = nullptr;
  QLabel* note_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Opens the INN dialog of `server` over the main window (modal, deletes
// itself on close) and starts the read of the current INN.
InnDialog* edit_inn(GuiHost& ui, RemoteOps& ops, const ServerPtr& server);
// "✏️ Изменить ИНН": the dialog of the first selected server, or a warning.
void edit_inn_selected(GuiHost& ui, RemoteOps& ops, Registry& servers);

}  // namespace tavrix
