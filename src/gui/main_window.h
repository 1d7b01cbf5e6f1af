// The main window: the three tabs over the status bar. It is the UI host of
// the rooms' operations (status bar, table redraw, message boxes, the
// selected server).
#pragma once

#include <QMainWindow>

#include "core/ui.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace tavrix {

class CheckTab;
class FileDialogs;
class ServersTab;
class SettingsTab;

class MainWindow : public QMainWindow, public UiHost {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Places the tabs (App builds them); the servers tab comes first and is shown.
  void setTabs(ServersTab* servers, CheckTab* check, SettingsTab* settings);

  ServersTab* serversTab() const { return serversTab_; }
  CheckTab* checkTab() const { return checkTab_; }
  SettingsTab* settingsTab() const { return settingsTab_; }
  QTabWidget* tabs() const { return tabs_; }
  QLabel* statusBarLabel() const { return status_; }
  // "⏹ Остановить", at the status bar's right end while probes run.
  QPushButton* stopProbesButton() const { return stop_; }

  // Message boxes go here (real boxes unless a test installs its own).
  void setPrompts(Prompts* prompts) { prompts_ = prompts; }
  // File choosers likewise.
  void setFileDialogs(FileDialogs* dialogs) { fileDialogs_ = dialogs; }
  FileDialogs& fileDialogs() { return *fileDialogs_; }

  // UiHost
  QWidget* main_window() override { return this; }
  void set_status(const QString& text, bool repaint = false) override;
  void refresh_status_text() override;
  void refresh_server_row(const std::string& ip) override;
  void probe_batches_running(bool running) override;
  Prompts& prompts() override { return *prompts_; }
  std::optional<QString> selected_ip() override;
  void close_main_window() override;

 signals:
  // "⏹ Остановить": the running batches of probes end after their running probes.
  void stopProbesRequested();

 private:
  QTabWidget* tabs_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* stop_ = nullptr;
  ServersTab* serversTab_ = nullptr;
  CheckTab* checkTab_ = nullptr;
  SettingsTab* settingsTab_ = nullptr;
  Prompts* prompts_;
  FileDialogs* fileDialogs_;
  // The failure reason of the selected row as last put into the status bar.
  QString rowFailureShown_;
};

}  // namespace tavrix
