// The editor of one server record: connection data and the two answers the
// module's installer asks for.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QPointer>
#include <functional>

#include "core/registry.h"
#include "core/ui.h"

class QPushButton;

namespace tavrix {

// The editor's actions beyond the record itself; a button is shown for each
// one given.
struct EditorActions {
  // "📜 Журнал…": the server's stored logs, over `over`.
  std::function<void(const ServerPtr&, QWidget* over)> show_logs;
  // "Забыть старый ключ…"; `button` is that button (off while it works).
  std::function<void(const ServerPtr&, QPushButton* button)> forget_key;
};

class EditServerDialog {
 public:
  // Builds the dialog over `parent` for `server`; `run` shows it.
  EditServerDialog(QWidget* parent, ServerPtr server, Prompts& prompts, EditorActions actions = {});
  ~EditServerDialog();
  EditServerDialog(const EditServerDialog&) = delete;
  EditServerDialog& operator=(const EditServerDialog&) = delete;

  // Shows the dialog modally and returns when it is closed; then `result`.
  bool run();
  // The action of "Сохранить".
  void ok();

  bool result = false;
  ServerPtr server;
  QPointer<QDialog> dialog;
  QLineEdit* name_var = nullptr;
  QLineEdit* ip_var = nullptr;
  QLineEdit* port_var = nullptr;
  QLineEdit* login_var = nullptr;
  QLineEdit* pass_var = nullptr;
  QLineEdit* lm_admin_var = nullptr;
  QLineEdit* lm_admin_pass_var = nullptr;

 private:
  Prompts& prompts_;
};

}  // namespace tavrix
