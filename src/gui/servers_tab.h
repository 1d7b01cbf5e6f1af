// The servers tab: the add form, the servers table, the action row and the
// help. The tab edits and removes records itself; whatever reaches a server
// it hands on as a signal.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "core/registry.h"
#include "core/server_form.h"
#include "core/status_cache.h"
#include "core/ui.h"
#include "gui/edit_server_dialog.h"

class QLineEdit;
class QTreeWidgetItem;

namespace tavrix {

class ServersTree;

class ServersTab : public QWidget {
  Q_OBJECT
 public:
  ServersTab(Registry& servers, StatusCache& statusCache, ReleaseCache& release, UiHost& ui,
             QWidget* parent = nullptr);

  // Rebuilds the table from the registry, the status cache and the release
  // information; asks for the release (releaseNeeded) when none is known.
  void refresh();
  // Redraws the row of `ip` in place (the selection stays); a full redraw
  // when the table has no such row.
  void refreshRow(const QString& ip);
  // The IP of the first selected row in table order, if any.
  std::optional<QString> selectedIp() const;
  // The add form's values as typed.
  ServerForm addForm() const;
  // Empties the add form (the port goes back to 22).
  void clearAddForm();

  // The editor for the first selected record, or a warning.
  void editSelected();
  // The editor for the record of `ip`, when it is still there.
  void editServer(const QString& ip);
  void openHelp();

  ServersTree* table() const { return table_; }
  // What the editor offers beyond the record (set once by App).
  void setEditorActions(EditorActions actions) { editorActions_ = std::move(actions); }

 signals:
  void addRequested(const ServerForm& form);
  void checkAllRequested();
  void installSelectedRequested();
  void installAllRequested();
  void updateSelectedRequested();
  void updateAllRequested();
  void checkUpdatesRequested();
  void editInnRequested();
  // The update cell of the row of `ip`.
  void updateRequested(const QString& ip);
  // A redraw found no release information.
  void releaseNeeded();
  // The selection moved: "{name}: {reason}" when the first selected row's
  // last probe failed and left its reason, else "".
  void selectedFailureChanged(const QString& text);

 private:
  void onTableClick(const QPoint& viewportPos);
  void editRecord(const ServerPtr& server);
  void removeServer(const QString& ip);
  void onSelectionChanged();
  void fillRow(QTreeWidgetItem* item, const ServerPtr& server, const std::optional<ReleaseInfo>& release);

  Registry& servers_;
  StatusCache& statusCache_;
  ReleaseCache& release_;
  UiHost& ui_;
  ServersTree* table_ = nullptr;
  QLineEdit* nameEdit_ = nullptr;
  QLineEdit* ipEdit_ = nullptr;
  QLineEdit* portEdit_ = nullptr;
  QLineEdit* loginEdit_ = nullptr;
  QLineEdit* passwordEdit_ = nullptr;
  EditorActions editorActions_;
};

}  // namespace tavrix
