// The main window: the three tabs over the status bar. It is the UI host of
// the rooms' operations (status bar, table redraw, message boxes, the
// selected server): that interface is the core's, and keeps the core's names.
#pragma once

#include <QMainWindow>
#include <filesystem>
#include <optional>

#include "gui/gui_host.h"

class QLabel;
class QPushButton;
class QTabWidget;

namespace tavrix {

class CheckTab;
class FileDialogs;
class ServersTab;
class SettingsTab;

// Whether a status text tells of an operation in progress: such texts end
// in an ellipsis ("Изменение ИНН на 10.0.0.1...", "Проверка 3/10…").
bool isProgressText(const QString& text);

class MainWindow : public QMainWindow, public GuiHost {
  Q_OBJECT
 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // Places the servers tab (App builds the tabs); it comes first and is
  // shown. The other two are asked for (laterTabsWanted) once the window has
  // first painted, so that it shows without waiting for them, or sooner when
  // one is needed (its tab chosen, or asked for below).
  void setTabs(ServersTab* servers);
  // The answer to laterTabsWanted: the later tabs take their empty pages'
  // places, then laterTabsBuilt is emitted.
  void placeLaterTabs(CheckTab* check, SettingsTab* settings);
  // Where the window's place and the table's column widths are kept: read
  // now (the window takes them where they fit a screen of this run), written
  // when the window closes.
  void useStateFile(std::filesystem::path file);
  // Writes the state file now.
  void saveState() const;
  // Builds the later tabs now if they are not yet.
  void buildTabs();
  bool tabsBuilt() const { return checkTab_ != nullptr; }

  ServersTab* serversTab() const { return serversTab_; }
  CheckTab* checkTab();
  SettingsTab* settingsTab();
  QTabWidget* tabs() const { return tabs_; }
  QLabel* statusBarLabel() const { return status_; }
  // "⏹ Остановить", at the status bar's right end while probes run.
  QPushButton* stopProbesButton() const { return stop_; }

  // Message boxes go here (real boxes unless a test installs its own).
  void setPrompts(Prompts* prompts) { prompts_ = prompts; }
  // File choosers likewise.
  void setFileDialogs(FileDialogs* dialogs) { fileDialogs_ = dialogs; }
  FileDialogs& fileDialogs() { return *fileDialogs_; }

  // --- The rooms' UI host (GuiHost over the core's UiHost). These names are
  // the core's interface, in the core's dialect; the window's own API is the
  // one above.
  QWidget* main_window() override { return this; }
  void set_status(const QString& text, bool repaint = false) override;
  void refresh_status_text() override;
  void refresh_server_row(const std::string& ip) override;
  void probe_batches_running(bool running) override;
  Prompts& prompts() override { return *prompts_; }
  std::optional<QString> selected_ip() override;
  std::vector<ServerPtr> selected_servers() override;
  void close_main_window() override;
  // --- end of the rooms' UI host

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 signals:
  // "⏹ Остановить": the running batches of probes end after their running probes.
  void stopProbesRequested();
  // The later tabs are needed now (once): a receiver builds them and hands
  // them to placeLaterTabs, or hands nothing when they can no longer be built.
  void laterTabsWanted();
  // The later tabs have taken their places.
  void laterTabsBuilt();

 private:
  QTabWidget* tabs_ = nullptr;
  QLabel* status_ = nullptr;
  QPushButton* stop_ = nullptr;
  ServersTab* serversTab_ = nullptr;
  CheckTab* checkTab_ = nullptr;
  SettingsTab* settingsTab_ = nullptr;
  void queueBuild();
  // buildTabs from a timer or a signal: a failure is contained there.
  void buildTabsContained();
  // The later tabs have not been asked for yet.
  bool laterPending_ = false;
  bool buildQueued_ = false;
  Prompts* prompts_;
  FileDialogs* fileDialogs_;
  void showStatus(const QString& text, bool repaint = false);
  // Whether the last text an operation set tells of one still running.
  bool operationRuns() const;
  // The failure reason of the selected row ("" when it has none).
  QString rowFailure_;
  // The text an operation set last.
  QString operationText_;
  std::filesystem::path stateFile_;
};

}  // namespace tavrix
