// How the GUI tests reach an App's window and the widgets of its tabs: the
// windows keep their widgets private, so the tests find them by object name.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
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

// The child of `parent` with this object name; fails the test when missing.
template <typename T>
T* field(QWidget* parent, const char* name) {
  T* w = parent->findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(w, nullptr) << "no widget named " << name;
  return w;
}

}  // namespace tavrix::test
