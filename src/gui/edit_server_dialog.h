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

// The editor's actions beyond the record itself; a button is shown for each
// one given.
struct EditorActions {
  // "📜 Журнал…": the server's stored logs, over `over`.
  std::function<void(const ServerPtr&, QWidget* over)> show_logs;
  // "Забыть старый ключ…"; `button` is that button (off while it works).
  std::function<void(const ServerPtr&, QPushButton* button)> forget_key;
  // "📄 Журнал модуля": the service's journal read from the server, over `over`.
  std::function<void(const ServerPtr&, QWidget* over)> show_journal;
};

class EditServerDialog {
 public:
  // Builds the dialog over `parent` for `server`; `run` shows it.
  EditServerDialog(QWidget* parent, ServerPtr server, Prompts& prompts, EditorActions actions = {});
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
