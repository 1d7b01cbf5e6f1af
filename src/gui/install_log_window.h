// The log window of one installation run: the run's lines, and a row where
// the user answers the installer's questions.
#pragma once

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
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
  void append_line(const QString& text);
  static constexpr int kLogKeepChars = 8 * 1024 * 1024;
  // "Отправить" and Enter: the entry's text as typed goes to the queue,
  // marked secret when the entry was masked.
  void send_answer();
  // "⏎ Enter": an empty answer, as the Enter key alone on the terminal.
  void send_enter();
  // Enables the answer row while a question waits for the user and the run
  // goes on, and masks the entry while that question asks for a password:
  // the question last told by the run's worker (through the queue).
  void follow_question();
  // The run's worker told this question (a queued call from its thread).
  void show_question(const Question& question);
  // "Прервать": the run stops at its next step; a running installer gets Ctrl-C.
  void request_stop();
  // The title names the server the run is at.
  void show_server(const QString& name, const QString& ip);
  // The run has ended: closing no longer asks anything.
  void run_finished();
  bool running() const { return running_; }
  // The interactive installer session runs: only then does closing the
  // window ask whether to stop. Before it (the download) and between
  // servers, closing takes the window off the screen and the run goes on.
  void installer_session(bool running);
  // The user closed the window while the run went on.
  bool dismissed() const { return dismissed_; }
  // The run's outcome for the status bar: how many of `servers` got the
  // module, and whether the run was stopped.
  QString outcome_text(int servers) const;

  static QString title_for(const QString& name, const QString& ip);

  QPlainTextEdit* log_area() const { return log_; }
  QLineEdit* entry() const { return entry_; }
  QPushButton* send_button() const { return send_; }
  QPushButton* enter_button() const { return enter_; }
  // The installer's last line beside the entry while a question waits.
  QLabel* question_label() const { return question_; }
  QPushButton* stop_button() const { return stop_button_; }
  QPushButton* close_button() const { return close_button_; }
  QLabel* note() const { return note_; }
  const std::shared_ptr<AnswerQueue>& answers() const { return answers_; }

  // The note's lines under the answer row.
  static QString note_text();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::shared_ptr<AnswerQueue> answers_;
  std::shared_ptr<StopRequest> stop_;
  Prompts* prompts_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QPushButton* close_button_ = nullptr;
  bool running_ = true;
  bool installer_running_ = false;
  bool dismissed_ = false;
  Question asked_;  // the question the run's worker told last
  void bring_back_if_asked();
  // Counted from the run's lines as they come.
  int installed_ = 0;
  bool stopped_ = false;
  // The log's lines; the document shows the final ones, then the one that
  // may still change, which takes its last `shown_tail_` characters.
  LogLines lines_{kInstallerTerminalColumns};
  int shown_tail_ = 0;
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
// and, where the desktop shows them, to a notification. `on_done`, when
// given, is called on the UI thread once the run has ended, with how it
// ended on each server it reached. A run that cannot start says why in an
// error box over the main window of `ui` (without `ui`, through `prompts`).
// UI thread.
InstallLogWindow* open_installation(InstallOps& ops, std::vector<ServerPtr> servers,
                                    Prompts* prompts = nullptr, GuiHost* ui = nullptr,
                                    std::function<void(std::vector<InstallOutcome>)> on_done = {});

// A desktop notification over the system tray, where there is one that
// shows messages; false when there is none.
bool notify_desktop(QObject* owner, const QString& title, const QString& text);

}  // namespace tavrix
