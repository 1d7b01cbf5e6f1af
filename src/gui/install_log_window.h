// The log window of one installation run: the run's lines, and a row where
// the user answers the installer's questions.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <memory>

#include "core/registry.h"
#include "package_lifecycle/installation_run.h"
#include "package_lifecycle/installer_session.h"
#include "package_lifecycle/terminal_text.h"

namespace tavrix {

class InstallOps;
class Prompts;
class GuiHost;

class InstallLogWindow : public QWidget {
  Q_OBJECT
 public:
  // A top-level, non-modal window that deletes itself when closed. The
  // answer queue and the stop request are shared with the run's worker,
  // which may outlive it. `prompts` asks whether to stop when the window is
  // closed during the run (null: it just closes).
  explicit InstallLogWindow(std::shared_ptr<AnswerQueue> answers,
                            std::shared_ptr<StopRequest> stop = nullptr,
                            Prompts* prompts = nullptr);

  // Appends the text and a line feed at the end and scrolls there. Terminal
  // control sequences are left out; a text that begins with a carriage
  // return, or follows one that ended with it, writes over the last line.
  // The log keeps the last kLogKeepChars characters or so: older lines go.
  void appendLine(const QString& text);
  static constexpr int kLogKeepChars = 8 * 1024 * 1024;
  // "Отправить" and Enter: the entry's text as typed goes to the queue,
  // marked secret when the entry was masked.
  void sendAnswer();
  // "⏎ Enter": an empty answer, as the Enter key alone on the terminal.
  void sendEnter();
  // Enables the answer row while a question waits for the user and the run
  // goes on, and masks the entry while that question asks for a password:
  // the question last told by the run's worker (through the queue).
  void followQuestion();
  // The run's worker told this question (a queued call from its thread).
  void showQuestion(const Question& question);
  // "Прервать": the run stops at its next step; a running installer gets Ctrl-C.
  void requestStop();
  // The title names the server the run is at.
  void showServer(const QString& name, const QString& ip);
  // The run has ended: closing no longer asks anything.
  void setFinished();
  bool running() const { return running_; }
  // The interactive installer session runs: only then does closing the
  // window ask whether to stop. Before it (the download) and between
  // servers, closing takes the window off the screen and the run goes on.
  void setInstallerRunning(bool running);
  // The user closed the window while the run went on.
  bool dismissed() const { return dismissed_; }
  // The run's outcome for the status bar: how many of `servers` got the
  // module, and whether the run was stopped.
  QString outcomeText(int servers) const;

  static QString titleFor(const QString& name, const QString& ip);

  QPlainTextEdit* logArea() const { return log_; }
  QLineEdit* entry() const { return entry_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* enterButton() const { return enter_; }
  // The installer's last line beside the entry while a question waits.
  QLabel* questionLabel() const { return question_; }
  QPushButton* stopButton() const { return stopButton_; }
  QPushButton* closeButton() const { return closeButton_; }
  QLabel* note() const { return note_; }
  const std::shared_ptr<AnswerQueue>& answers() const { return answers_; }

  // The note's lines under the answer row.
  static QString noteText();

 signals:
  // The run has ended (on the UI thread, right before setFinished), with how
  // it ended on each server it reached.
  void runEnded(const std::vector<InstallOutcome>& outcomes);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::shared_ptr<AnswerQueue> answers_;
  std::shared_ptr<StopRequest> stop_;
  Prompts* prompts_ = nullptr;
  QPushButton* stopButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
  bool running_ = true;
  bool installerRunning_ = false;
  bool dismissed_ = false;
  Question asked_;  // the question the run's worker told last
  void bringBackIfAsked();
  // Counted from the run's lines as they come.
  int installed_ = 0;
  bool stopped_ = false;
  // The log's lines; the document shows the final ones, then the one that
  // may still change, which takes its last `shownTail_` characters.
  LogLines lines_{kInstallerTerminalColumns};
  int shownTail_ = 0;
  QPlainTextEdit* log_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QPushButton* send_ = nullptr;
  QPushButton* enter_ = nullptr;
  QLabel* question_ = nullptr;
  QLabel* note_ = nullptr;
};

// Opens a run's log window and starts the run on `servers` (in this order);
// returns at once with the window. The title names the server the run is
// at; closing the window while the installer session runs asks through
// `prompts` whether to stop it (null: it just closes). Closed at any other
// time during the run, the window goes off the screen and the run goes on
// (its stored log kept as always); it comes back when a question waits for
// the user, and at the run's end its outcome goes to the status bar of `ui`
// and, where the desktop shows them, to a notification; the window emits
// runEnded first. A run that cannot start says why in an error box over the
// main window of `ui` (without `ui`, through `prompts`); that box names the
// run's servers when the run is one of a fleet's runs at once. UI thread.
enum class RunAmong { Alone, Fleet };
InstallLogWindow* openInstallation(InstallOps& ops, std::vector<ServerPtr> servers,
                                   Prompts* prompts = nullptr, GuiHost* ui = nullptr,
                                   RunAmong among = RunAmong::Alone);

// A desktop notification over the system tray, where there is one that
// shows messages; false when there is none.
bool notifyDesktop(QObject* owner, const QString& title, const QString& text);

}  // namespace tavrix
