// The modal dialog that shows a server's INN and takes a new one.
#pragma once

#include <QDialog>
#include <QString>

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
  // `initialInn` is the cached INN ("" when none: the label reads
  // "загрузка..." until the read ends).
  InnDialog(QWidget* parent, const QString& name, const QString& ip, const QString& initialInn,
            Prompts& prompts);

  // The read of the current INN ended; `inn` is what the label shows.
  void showCurrentInn(const QString& inn);
  // The read ended: the label shows what it gave, the note under it why it
  // failed (none when it did not). While sudo refuses the password,
  // "Сохранить" is off: the change would only be refused again.
  void showRead(const InnRead& read);
  // "Сохранить": checks the entry; on a valid value emits innChosen and closes.
  // Does nothing while "Сохранить" is off.
  void apply();

  QLabel* currentLabel() const { return current_; }
  // Under the current value: that the read still runs (while a cached INN
  // is shown), or why it failed; hidden otherwise.
  QLabel* readNote() const { return note_; }
  QPushButton* saveButton() const { return save_; }
  QLineEdit* entry() const { return entry_; }

 signals:
  // A valid new INN, trimmed and in ASCII digits (inn_ascii_digits).
  void innChosen(const QString& inn);

 private:
  Prompts& prompts_;
  QLabel* current_ = nullptr;
  QLabel* note_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QPushButton* save_ = nullptr;
};

// Opens the INN dialog of `server` over the main window (modal, deletes
// itself on close) and starts the read of the current INN.
InnDialog* editInn(GuiHost& ui, RemoteOps& ops, const ServerPtr& server);
// "✏️ Изменить ИНН": the dialog of the first selected server, or a warning.
void editInnSelected(GuiHost& ui, RemoteOps& ops, Registry& servers);

}  // namespace tavrix
