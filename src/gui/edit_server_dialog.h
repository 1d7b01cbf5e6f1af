// The editor of one server record: connection data and the two answers the
// module's installer asks for.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <functional>

#include "core/registry.h"
#include "core/ui.h"
#include "gui/message_boxes.h"

class QPushButton;

namespace tavrix {

// Whether the editor offers its actions beyond the record itself (the
// buttons of the signals below).
enum class EditorActions { None, Shown };

class EditServerDialog : public QObject {
  Q_OBJECT
 public:
  // Builds the dialog over `parent` for `server`; `run` shows it.
  EditServerDialog(QWidget* parent, ServerPtr server, Prompts& prompts, EditorActions actions = EditorActions::None);
  ~EditServerDialog();
  EditServerDialog(const EditServerDialog&) = delete;
  EditServerDialog& operator=(const EditServerDialog&) = delete;

  // Whether another record than this one has `ip`: such an IP is refused,
  // as the add form refuses it. Set before run.
  void setIpCheck(std::function<bool(const ServerPtr&, const QString& ip)> taken) { ipTaken_ = std::move(taken); }
  // Shows the dialog modally and returns whether it was saved.
  bool run();
  // The action of "Сохранить".
  void ok();

  QDialog* dialog() const { return dialog_; }

 signals:
  // "📜 Журнал…": the server's stored logs, over `over`.
  void logsRequested(const ServerPtr& server, QWidget* over);
  // "Забыть старый ключ…"; `button` is that button (off while it works).
  void forgetKeyRequested(const ServerPtr& server, QPushButton* button);
  // "📄 Журнал модуля": the service's journal read from the server, over `over`.
  void moduleJournalRequested(const ServerPtr& server, QWidget* over);

 private:
  bool saved_ = false;
  ServerPtr server_;
  QPointer<QDialog> dialog_;
  // The entries, top to bottom.
  QLineEdit* nameEdit_ = nullptr;
  QLineEdit* ipEdit_ = nullptr;
  QLineEdit* portEdit_ = nullptr;
  QLineEdit* loginEdit_ = nullptr;
  QLineEdit* passwordEdit_ = nullptr;
  QLineEdit* adminNameEdit_ = nullptr;
  QLineEdit* adminPasswordEdit_ = nullptr;
  Prompts& prompts_;
  std::function<bool(const ServerPtr&, const QString& ip)> ipTaken_;
};

}  // namespace tavrix
