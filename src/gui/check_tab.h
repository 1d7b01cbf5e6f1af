// The code check tab: the mode, the code, the token of the online mode, the
// server of the offline mode and the result area. The checks themselves run
// elsewhere (checkRequested); their texts come back through appendResult.
#pragma once

#include <QString>
#include <QWidget>

#include "core/registry.h"
#include "core/settings.h"
#include "gui/gui_host.h"

class QComboBox;
class QGroupBox;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;

namespace tavrix {

inline const QString kCheckOnline = QStringLiteral("online");
inline const QString kCheckOffline = QStringLiteral("offline");

class CheckTab : public QWidget {
  Q_OBJECT
 public:
  CheckTab(Settings& settings, Registry& servers, GuiHost& ui, QWidget* parent = nullptr);

  // "online" or "offline"; setMode also sets the radio buttons and shows
  // the mode's frame.
  QString mode() const { return mode_; }
  void setMode(const QString& mode);
  // The code as typed (each shown group separator mark turned back into
  // U+001D), trimmed.
  QString code() const;
  // The offline server's text as typed or chosen ("name (ip)").
  QString selectedServer() const;

  // The result area: the checks clear it and append texts at its end.
  void clearResult();
  void appendResult(const QString& text);

  // Fills the server list from the registry, keeping the typed text.
  void updateServerList();
  void saveToken();
  // The token read from the credential store, unless the field was edited.
  void showLoadedToken(const QString& token);

 signals:
  // "Проверить".
  void checkRequested();

 private:
  void showModeFrame();
  void requestCheck();

  Settings& settings_;
  Registry& servers_;
  GuiHost& ui_;
  QString mode_ = kCheckOnline;
  QRadioButton* onlineRadio_ = nullptr;
  QRadioButton* offlineRadio_ = nullptr;
  QLineEdit* codeEdit_ = nullptr;
  QLineEdit* tokenEdit_ = nullptr;
  QGroupBox* onlineFrame_ = nullptr;
  QGroupBox* offlineFrame_ = nullptr;
  QComboBox* serverCombo_ = nullptr;
  QPlainTextEdit* resultArea_ = nullptr;
};

}  // namespace tavrix
