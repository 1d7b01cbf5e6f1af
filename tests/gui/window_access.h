// How the GUI tests reach an App's window and the widgets of its tabs: the
// windows keep their widgets private, so the tests find them by object name.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>

#include "gui/app.h"
#include "gui/check_tab.h"
#include "gui/main_window.h"
#include "gui/servers_tab.h"
#include "gui/servers_tree.h"
#include "gui/settings_tab.h"

namespace tavrix::test {

inline MainWindow& window_of(App& app) { return dynamic_cast<MainWindow&>(app.ui()); }
inline ServersTab* servers_tab_of(App& app) { return window_of(app).serversTab(); }
inline CheckTab* check_tab_of(App& app) { return window_of(app).checkTab(); }
inline SettingsTab* settings_tab_of(App& app) { return window_of(app).settingsTab(); }
inline ServersTree* table_of(App& app) { return servers_tab_of(app)->table(); }

// The table's rows as it shows them (sorted and filtered), by view row and
// 0-based column.
inline int row_count(App& app) { return table_of(app)->model()->rowCount(); }
inline QModelIndex cell_index(App& app, int row, int column) { return table_of(app)->model()->index(row, column); }
inline QString cell_text(App& app, int row, int column) { return cell_index(app, row, column).data().toString(); }
inline QString cell_tip(App& app, int row, int column) {
  return cell_index(app, row, column).data(Qt::ToolTipRole).toString();
}
inline QRect row_rect(App& app, int row) { return table_of(app)->visualRect(cell_index(app, row, 0)); }
// Adds the row to the selection (as a Ctrl+click would, without the click).
inline void select_row(App& app, int row) {
  table_of(app)->selectionModel()->select(cell_index(app, row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
}
inline bool row_selected(App& app, int row) { return table_of(app)->selectionModel()->isRowSelected(row, {}); }
// Makes the row current and the only one selected (as a click would).
inline void set_current_row(App& app, int row) { table_of(app)->setCurrentIndex(cell_index(app, row, 0)); }
inline int selected_count(App& app) { return table_of(app)->selectionModel()->selectedRows().size(); }

// The child of `parent` with this object name; fails the test when missing.
template <typename T>
T* field(QWidget* parent, const char* name) {
  T* w = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << "no widget named " << name;
  return w;
}

}  // namespace tavrix::test
