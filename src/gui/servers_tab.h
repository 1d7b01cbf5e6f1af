// The servers tab: the add form, the servers table, the action row and the
// help. The tab edits and removes records itself; whatever reaches a server
// it hands on as a signal.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

#include "core/registry.h"
#include "core/server_form.h"
#include "core/status_cache.h"
#include "gui/gui_host.h"
#include "gui/edit_server_dialog.h"

class QKeyEvent;
class QLineEdit;
class QMenu;
class QMenuBar;

namespace tavrix {

class ServersFilter;
class ServersModel;
class ServersTree;

class ServersTab : public QWidget {
  Q_OBJECT
 public:
  ServersTab(Registry& servers, StatusCache& statusCache, ReleaseCache& release, GuiHost& ui,
             QWidget* parent = nullptr);

  // Rebuilds the table from the registry, the status cache and the release
  // information; asks for the release (releaseNeeded) when none is known.
  void refresh();
  // Redraws the row of `ip` in place (the selection stays); a full redraw
  // when the table has no such row.
  void refreshRow(const QString& ip);
  // The IP of the first selected row in table order, if any.
  std::optional<QString> selectedIp() const;
  // The records of the selected rows, in table order (as sorted, among the
  // rows the filter shows).
  std::vector<ServerPtr> selectedServers() const;
  // The record of a row as the table shows it now (view order).
  ServerPtr serverAt(int viewRow) const;
  // The add form's values as typed.
  ServerForm addForm() const;
  // Empties the add form (the port goes back to 22).
  void clearAddForm();

  // The editor for the first selected record, or a warning.
  void editSelected();
  // The editor for this record, when it is still in the registry.
  void editServer(const ServerPtr& server);
  // The editor for the first record with this IP (for callers that only
  // know an IP).
  void editServer(const QString& ip);
  // Asks once, then removes these records and only them.
  void deleteServers(const std::vector<ServerPtr>& servers);
  void deleteSelected();
  // "Задать пароль…": one SSH password for every selected record.
  void setPasswordSelected();
  void openHelp();
  // The filter field takes the keyboard (Ctrl+F).
  void focusFilter();
  // The add form's first entry takes the keyboard (Ctrl+N).
  void focusAddForm();
  // The context menu of the selected rows, built anew (the caller owns it).
  QMenu* contextMenu();
  // The main window's menus, with the tab's actions and their shortcuts.
  void fillMenuBar(QMenuBar* bar);

  ServersTree* table() const { return table_; }
  ServersModel* model() const { return model_; }
  ServersFilter* filter() const { return filter_; }
  QLineEdit* filterEdit() const { return filterEdit_; }
  // Whether the editor offers its actions beyond the record (set once by
  // App, which takes the editor*Requested signals).
  void setEditorActions(EditorActions actions) { editorActions_ = actions; }

 signals:
  void addRequested(const ServerForm& form);
  void checkAllRequested();
  void installSelectedRequested();
  void installAllRequested();
  void updateSelectedRequested();
  void updateAllRequested();
  void checkUpdatesRequested();
  void editInnRequested();
  // The update cell of a row, and "Обновить ЛМ" of the context menu: these
  // records.
  void updateServersRequested(const std::vector<ServerPtr>& servers);
  // "Проверить" of the context menu: these records.
  void probeServersRequested(const std::vector<ServerPtr>& servers);
  // "Изменить ИНН…", "Журнал…" and "Забыть сохранённый ключ…" of the
  // context menu: the row's record.
  void innRequested(const ServerPtr& server);
  void logsRequested(const ServerPtr& server);
  void forgetKeyRequested(const ServerPtr& server);
  // "📄 Журнал модуля" of the context menu: the row's record.
  void moduleJournalRequested(const ServerPtr& server);
  // "🔁 Перезапустить службу" of the context menu: these records.
  void restartServiceRequested(const std::vector<ServerPtr>& servers);
  // The editor's "📜 Журнал…", "Забыть старый ключ…" and "📄 Журнал модуля"
  // (EditServerDialog's signals, passed on).
  void editorLogsRequested(const ServerPtr& server, QWidget* over);
  void editorForgetKeyRequested(const ServerPtr& server, QPushButton* button);
  void editorModuleJournalRequested(const ServerPtr& server, QWidget* over);
  // Ctrl+Q.
  void quitRequested();
  // A redraw found no release information.
  void releaseNeeded();
  // The selection moved: "{name}: {reason}" when the first selected row's
  // last probe failed and left its reason, else "".
  void selectedFailureChanged(const QString& text);

 private:
  void onTableClick(const QPoint& viewportPos);
  bool onTableKey(QKeyEvent* event);
  void showContextMenu(const QPoint& globalPos, bool fromKeyboard);
  void editRecord(const ServerPtr& server);
  void onSelectionChanged();
  // The name column as wide as the longest name needs, within bounds.
  void fitNameColumn();
  // The records of the current row first, else of the first selected.
  ServerPtr currentServer() const;

  Registry& servers_;
  StatusCache& statusCache_;
  ReleaseCache& release_;
  GuiHost& ui_;
  ServersTree* table_ = nullptr;
  ServersModel* model_ = nullptr;
  ServersFilter* filter_ = nullptr;
  QLineEdit* filterEdit_ = nullptr;
  int nameWidth_ = 0;
  QLineEdit* nameEdit_ = nullptr;
  QLineEdit* ipEdit_ = nullptr;
  QLineEdit* portEdit_ = nullptr;
  QLineEdit* loginEdit_ = nullptr;
  QLineEdit* passwordEdit_ = nullptr;
  EditorActions editorActions_ = EditorActions::None;
};

}  // namespace tavrix
