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
#include "package_lifecycle/installer_session.h"

namespace tavrix {

class InstallOps;

class InstallLogWindow : public QWidget {
 public:
  // A top-level, non-modal window that deletes itself when closed. The
  // answer queue is shared with the run's worker, which may outlive it.
  explicit InstallLogWindow(std::shared_ptr<AnswerQueue> answers);

  // Appends the text and a line feed at the end and scrolls there.
  void append_line(const QString& text);
  // "Отправить" and Enter: the entry's text as typed goes to the queue,
  // marked secret when the entry was masked.
  void send_answer();
  // Masks the entry while the run's installer waits for a password (the
  // queue's flag), and shows it again after. Called with every new line.
  void follow_question();

  QPlainTextEdit* log_area() const { return log_; }
  QLineEdit* entry() const { return entry_; }
  QPushButton* send_button() const { return send_; }
  QLabel* note() const { return note_; }
  const std::shared_ptr<AnswerQueue>& answers() const { return answers_; }

  // The note's lines under the answer row.
  static QString note_text();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::shared_ptr<AnswerQueue> answers_;
  QPlainTextEdit* log_ = nullptr;
  QLineEdit* entry_ = nullptr;
  QPushButton* send_ = nullptr;
  QLabel* note_ = nullptr;
};

// Opens a run's log window and starts the run on `servers` (in this order);
// returns at once with the window. Lines that arrive after the window was
// closed are dropped. UI thread.
InstallLogWindow* open_installation(InstallOps& ops, std::vector<ServerPtr> servers);

}  // namespace tavrix
