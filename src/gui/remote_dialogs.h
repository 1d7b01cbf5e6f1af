// The boxes of the remote operations: the INN change's one box per outcome
// and the service restart's question and summary. Each stands over the main
// window.
#pragma once

#include <QString>
#include <string>
#include <vector>

#include "core/registry.h"
#include "remote/remote_ops.h"

namespace tavrix {

class GuiHost;

// UI thread, unless said otherwise. Holds references only: a copy serves as
// well as the original.
class RemoteDialogs {
 public:
  RemoteDialogs(GuiHost& ui, RemoteOps& ops) : ui_(&ui), ops_(&ops) {}

  // "Сохранить" of the INN editor: "Изменение ИНН на …" and the change's
  // worker.
  void startInnChange(const ServerPtr& server, const QString& value) const;
  // The change's worker body (any thread): the change, and its one box.
  void applyInnChange(const ServerPtr& server, const std::string& new_inn) const;
  // The box of an INN change's outcome.
  void showInnChange(const InnChangeReport& report) const;

  // "🔁 Перезапустить службу": asks once, then restarts on each in turn and
  // ends with one box naming every server.
  void restartServices(std::vector<ServerPtr> servers) const;

 private:
  GuiHost* ui_;
  RemoteOps* ops_;
};

}  // namespace tavrix
