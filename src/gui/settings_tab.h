// The settings tab: update server, token, the module API's credential,
// release page, manual version, the two switches, how many probes run at
// once, the program's own update check, and the server list's export and
// import.
#pragma once

#include <QString>
#include <QWidget>

#include "core/settings.h"
#include "gui/gui_host.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace tavrix {

class SettingsTab : public QWidget {
  Q_OBJECT
 public:
  SettingsTab(Settings& settings, GuiHost& ui, QWidget* parent = nullptr);

  // "💾 Сохранить настройки": every field, trimmed, into the settings.
  void save();
  // The update server's address as typed.
  QString updateUrl() const;
  // The token read from the credential store, unless the field was edited.
  void showLoadedToken(const QString& token);
  // The module API's credential read from the store, likewise.
  void showLoadedApiAuth(const QString& auth);

 signals:
  // "🔍 Проверить обновление программы".
  void appUpdateCheckRequested();
  // "📤 Экспорт…" and "📥 Импорт…" of the server list.
  void exportServersRequested();
  void importServersRequested();

 private:
  // Shows why each refused value cannot be saved, at its field; true when
  // any is refused.
  bool refuseBadValues();

  Settings& settings_;
  GuiHost& ui_;
  QCheckBox* autoUpdateCheck_ = nullptr;
  QLineEdit* updateUrlEdit_ = nullptr;
  QLineEdit* tokenEdit_ = nullptr;
  QLineEdit* apiAuthEdit_ = nullptr;
  QLineEdit* downloadUrlEdit_ = nullptr;
  QLineEdit* manualVersionEdit_ = nullptr;
  QCheckBox* checkVersionsCheck_ = nullptr;
  QSpinBox* parallelProbesSpin_ = nullptr;
  QSpinBox* parallelInstallsSpin_ = nullptr;
  // The reasons a value is refused, each under its field.
  QLabel* updateUrlError_ = nullptr;
  QLabel* downloadUrlError_ = nullptr;
  QLabel* manualVersionError_ = nullptr;
};

}  // namespace tavrix
